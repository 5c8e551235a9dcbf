/*
 * Holds a form definition as a live top-level widget plus a list of component entries, and turns
 * the two back into bytes. load builds both from a file, addComponent appends to them, serialize
 * walks the list in order, and save writes what serialize returns. An entry holds two pointers to
 * one object: its widget, which clears itself when the widget dies, and its streaming interface,
 * which does not. A class that gives no streamable widget is loaded as a placeholder, so its
 * properties survive a round trip.
 */
#include "tools/designer/FormDocument.h"

#include <QFile>
#include <QPainter>
#include <QSaveFile>

#include "platform/ui/FormLoader.h"

using form_stream::FormError;
using form_stream::FormObject;
using form_stream::FormProperty;
using form_stream::FormValue;

namespace {

// A component of a class this designer cannot create: its stored properties
// are kept in their order and written back byte for byte. It shows as a
// labelled frame where its Left, Top, Width and Height say, if it has them.
class StoredComponent : public QWidget, public form_stream::FormComponent {
public:
    StoredComponent(const QByteArray& className, QWidget* form)
        : QWidget(form), m_className(className) {
        // This size stands for whatever the definition does not give.
        setGeometry(0, 0, 64, 24);
        show();
    }

    // Keeps the property before looking at it, so repeated names and other kinds of value are kept
    // too. Integer positions also move the frame: Left = 10 and Width = 100 turn (0, 0, 64, 24)
    // into (10, 0, 100, 24), in whichever order they come, since moving keeps the size and
    // resizing keeps the corner.
    bool ReadProperty(const QByteArray& name, const FormValue& value) override {
        m_properties.push_back({name, value});
        if (value.kind == FormValue::Kind::Integer) {
            QRect area = geometry();
            if (name == "Left") area.moveLeft(int(value.integer));
            if (name == "Top") area.moveTop(int(value.integer));
            if (name == "Width") area.setWidth(int(value.integer));
            if (name == "Height") area.setHeight(int(value.integer));
            setGeometry(area);
        }
        return true;
    }
    // Writes the kept values, not the present geometry: moving the frame itself does not change
    // the saved definition.
    void WriteProperties(std::vector<FormProperty>& out) override {
        out.insert(out.end(), m_properties.begin(), m_properties.end());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Qt::DashLine);
        // A one-pixel pen draws the right and bottom lines just outside the rectangle, so it is
        // shrunk by one to stay within the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.drawText(rect(), Qt::AlignCenter, QString::fromLatin1(m_className));
    }

private:
    QByteArray m_className;
    std::vector<FormProperty> m_properties;
};

}  // namespace

FormDocument::FormDocument(design::ComponentRegistry& registry) : m_registry(registry) {}

FormDocument::~FormDocument() = default;

void FormDocument::load(const QString& path) {
    const FormObject definition = form_loader::readFormFile(path);
    // Built aside and taken over only when complete, so a definition that
    // fails half-way leaves the open form as it was.
    auto form = std::make_unique<QWidget>(nullptr, Qt::Window);
    form->setObjectName(QString::fromLatin1(definition.name));
    form->setWindowTitle(QString::fromLatin1(definition.name + ": " + definition.className));
    std::vector<Component> components;
    QWidget* surface = form.get();
    form_loader::loadForm(*form, definition,
                          [&](const FormObject& child) -> form_stream::FormComponent* {
                              Component entry{child.name, child.className, nullptr, nullptr, false};
                              QWidget* widget = m_registry.create(child.className, surface);
                              // The cast gives null both for a null widget and for a widget
                              // without the streaming interface, so either case ends in the
                              // placeholder. Deleting a null widget does nothing.
                              auto* stream = dynamic_cast<form_stream::FormComponent*>(widget);
                              if (stream) {
                                  entry.known = true;
                              } else {
                                  delete widget;
                                  auto* stored = new StoredComponent(child.className, surface);
                                  widget = stored;
                                  stream = stored;
                              }
                              widget->setObjectName(QString::fromLatin1(child.name));
                              entry.widget = widget;
                              entry.stream = stream;
                              // Entries follow the order in which the loader asks for the
                              // children, and serialize keeps that order.
                              components.push_back(entry);
                              return stream;
                          });
    // The list is replaced before the old form is deleted by the next assignment, so it never
    // holds stream pointers into a deleted form.
    m_components = std::move(components);
    m_form = std::move(form);
    m_name = definition.name;
    m_className = definition.className;
    m_path = path;
}

QByteArray FormDocument::serialize() const {
    if (!m_form) return {};
    std::vector<form_loader::StoredComponent> stored;
    // A component destroyed since it was added has a null widget here, while its raw stream
    // pointer would dangle. The widget is therefore tested before the stream is used.
    for (const Component& c : m_components) {
        if (c.widget) stored.push_back({c.name, c.className, c.stream});
    }
    return form_stream::write(form_loader::saveForm(*m_form, m_name, m_className, stored));
}

void FormDocument::save(const QString& path) const {
    const QByteArray bytes = serialize();
    // All or nothing: a failed save leaves the old definition in place.
    QSaveFile file(path);
    // The tests run from left to right: a failed open or a short write stops before commit, and
    // the temporary file is dropped with the QSaveFile.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw FormError("cannot write the form definition " + path.toStdString());
    }
}

// Compares names exactly, case included, and takes the first match.
QWidget* FormDocument::component(const QByteArray& name) const {
    for (const Component& c : m_components) {
        if (c.name == name) return c.widget;
    }
    return nullptr;
}

// Unlike load, makes no placeholder: a class without a streamable widget gives null and leaves the
// list unchanged.
QWidget* FormDocument::addComponent(const QByteArray& className) {
    if (!m_form) return nullptr;
    QWidget* widget = m_registry.create(className, m_form.get());
    auto* stream = dynamic_cast<form_stream::FormComponent*>(widget);
    if (!stream) {
        delete widget;
        return nullptr;
    }
    // A leading T is dropped: "TCoolForm" gives the base "CoolForm", and with CoolForm1 on the
    // form the new one becomes CoolForm2.
    const QByteArray base = className.startsWith('T') ? className.mid(1) : className;
    QByteArray name;
    for (int n = 1;; ++n) {
        name = base + QByteArray::number(n);
        if (!component(name)) break;
    }
    widget->setObjectName(QString::fromLatin1(name));
    // Qt keeps a child hidden when it is added to a parent that is already visible, so it is shown
    // explicitly.
    widget->show();
    m_components.push_back({name, className, widget, stream, true});
    return widget;
}
