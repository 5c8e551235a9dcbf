/*
 * Gives the designer's property list its default editor and the row cell that shows it. The cell
 * asks its editor for the value text and, once at construction, for its attributes; a click on the
 * dialog button runs Edit and then reads the text again. Values are read from the component afresh
 * each time, so nothing here caches them.
 */
#include "platform/design/PropertyEditor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVariant>

#include "platform/Win1252.h"
#include "platform/ui/Application.h"

namespace design {

TPropertyEditor::TPropertyEditor(QObject* component, const QMetaProperty& property)
    : m_component(component), m_property(property) {}

TPropertyEditor::~TPropertyEditor() = default;

void TPropertyEditor::Edit() {}

TPropertyAttributes TPropertyEditor::GetAttributes() const {
    return {};
}

QByteArray TPropertyEditor::getname() const {
    return QByteArray(m_property.name());
}

QByteArray TPropertyEditor::GetValue() const {
    QByteArray type(m_property.typeName());
    // Decided from the type name alone, without reading the value: "TFont*" shows as "(TFont)".
    if (type.endsWith('*')) return "(" + type.chopped(1).trimmed() + ")";
    const QVariant value = GetPropertyValue();
    // Tested before the string conversion, which would also accept a bool but write it in lower
    // case.
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? "True" : "False";
    if (value.canConvert<QString>()) return win1252::fromUnicode(value.toString());
    return "(" + type + ")";
}

QVariant TPropertyEditor::GetPropertyValue() const {
    // The component is held weakly; once it is destroyed this gives an invalid QVariant.
    return m_component ? m_property.read(m_component) : QVariant();
}

void TPropertyEditor::Modified() {
    emit modified();
}

TPropertyEditorCell::TPropertyEditorCell(std::unique_ptr<TPropertyEditor> editor, QWidget* parent)
    : QWidget(parent), m_editor(std::move(editor)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 0, 0);
    layout->setSpacing(2);
    m_value = new QLabel(this);
    layout->addWidget(m_value, 1);
    if (m_editor->GetAttributes().testFlag(paDialog)) {
        m_button = new QToolButton(this);
        m_button->setText(QStringLiteral("..."));
        m_button->setObjectName(QStringLiteral("dialogButton"));
        layout->addWidget(m_button);
        connect(m_button, &QToolButton::clicked, this, [this] {
            // Edit may run a modal window; the row can be rebuilt meanwhile.
            QPointer<TPropertyEditorCell> self(this);
            // An exception from Edit ends in the error box, so the refresh below still runs and
            // shows whatever Edit had changed by then.
            application::guarded([this] { m_editor->Edit(); });
            if (self) refresh();
        });
    }
    refresh();
}

TPropertyEditorCell::~TPropertyEditorCell() = default;

void TPropertyEditorCell::refresh() {
    m_value->setText(win1252::toUnicode(m_editor->GetValue()));
}

}  // namespace design
