#pragma once

#include <QByteArray>
#include <QFlags>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "platform/design/DesignRegistry.h"

class QLabel;
class QToolButton;

// The designer's property editors: an editor object works on one property of
// one component; the property list asks it how the property is edited and
// shows its dialog button. Design time only.
namespace design {

enum TPropertyAttribute {
    paValueList = 0x01,      // a list of values to pick from
    paSubProperties = 0x02,  // the property unfolds into sub-properties
    paDialog = 0x04,         // a "..." button calls Edit
    paMultiSelect = 0x08,    // the property can be edited on several components at once
    paReadOnly = 0x10,       // the value text cannot be typed over
};
Q_DECLARE_FLAGS(TPropertyAttributes, TPropertyAttribute)
Q_DECLARE_OPERATORS_FOR_FLAGS(TPropertyAttributes)

class TPropertyEditor : public QObject {
    Q_OBJECT
public:
    TPropertyEditor(QObject* component, const QMetaProperty& property);
    ~TPropertyEditor() override;

    // What the dialog button does; the base has no dialog.
    virtual void Edit();
    virtual TPropertyAttributes GetAttributes() const;
    // The property's name as the list shows it.
    virtual QByteArray getname() const;
    // The value column's text; the base gives the designer's default text:
    // the class name in brackets for an object, the value's text otherwise.
    virtual QByteArray GetValue() const;

    QObject* GetComponent() const { return m_component; }
    const QMetaProperty& GetProperty() const { return m_property; }
    // The property's current value on the component.
    QVariant GetPropertyValue() const;

    // Tells the designer that the component changed and the form needs saving.
    void Modified();

signals:
    void modified();

private:
    QPointer<QObject> m_component;
    QMetaProperty m_property;
};

// The value cell of a property row: the editor's value text and, when the
// editor has paDialog, the "..." button that calls its Edit. The cell owns
// its editor, so an editor lives as long as its row.
class TPropertyEditorCell : public QWidget {
    Q_OBJECT
public:
    TPropertyEditorCell(std::unique_ptr<TPropertyEditor> editor, QWidget* parent);
    ~TPropertyEditorCell() override;

    TPropertyEditor* editor() const { return m_editor.get(); }
    // Null when the editor has no dialog.
    QToolButton* dialogButton() const { return m_button; }
    // Shows the editor's value text again, after an Edit.
    void refresh();

private:
    std::unique_ptr<TPropertyEditor> m_editor;
    QLabel* m_value = nullptr;
    QToolButton* m_button = nullptr;
};

// The registry's factory for an editor class: each row gets its own editor.
template <class Editor>
PropertyEditorFactory editorFactory() {
    return [](QObject* component, const QMetaProperty& property, QWidget* parent) -> QWidget* {
        return new TPropertyEditorCell(std::make_unique<Editor>(component, property), parent);
    };
}

}  // namespace design
