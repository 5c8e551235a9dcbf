#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/FormStream.h"
#include "platform/design/DesignRegistry.h"

// A form definition open in the designer: the form as designed (a top-level
// widget holding live components of the registered classes) and what is
// needed to write it back. Components of classes the designer does not know
// are kept as they were stored and written back unchanged.
class FormDocument {
public:
    explicit FormDocument(design::ComponentRegistry& registry);
    ~FormDocument();
    FormDocument(const FormDocument&) = delete;
    FormDocument& operator=(const FormDocument&) = delete;

    // Reads a definition file; throws form_stream::FormError. A document that
    // was open before is closed first.
    void load(const QString& path);
    // The definition as the form now stands.
    QByteArray serialize() const;
    // Writes serialize() to a file; throws form_stream::FormError.
    void save(const QString& path) const;

    const QString& path() const { return m_path; }
    const QByteArray& formName() const { return m_name; }
    const QByteArray& formClass() const { return m_className; }
    // The designed form; null before load.
    QWidget* form() const { return m_form.get(); }

    struct Component {
        QByteArray name;
        QByteArray className;
        QPointer<QWidget> widget;
        form_stream::FormComponent* stream = nullptr;
        bool known = false;  // a live component of a registered class
    };
    const std::vector<Component>& components() const { return m_components; }
    QWidget* component(const QByteArray& name) const;

    // Drops a new component of a registered class onto the form, named after
    // its class ("CoolForm1", "CoolForm2", ...). Throws what the component's
    // parenting throws; returns null for an unknown class.
    QWidget* addComponent(const QByteArray& className);

private:
    design::ComponentRegistry& m_registry;
    QString m_path;
    QByteArray m_name;
    QByteArray m_className;
    std::unique_ptr<QWidget> m_form;
    std::vector<Component> m_components;
};
