#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QMetaObject>
#include <QMetaProperty>
#include <functional>
#include <vector>

class QObject;
class QWidget;

// What the form designer knows of the components: the palette pages with the
// component classes on them, and the property editors. Design time only; the
// program never links it. Published properties are the classes' Q_PROPERTYs.
namespace design {

// Creates a component as a child of the given parent (the form being edited).
using ComponentFactory = std::function<QWidget*(QWidget* parent)>;

struct ComponentClass {
    QByteArray name;  // the class name, "TLetreroDigital"
    QByteArray page;  // the palette page
    const QMetaObject* metaObject = nullptr;
    ComponentFactory create;
};

// Creates the editor of one property of one component, as a child of parent.
using PropertyEditorFactory =
    std::function<QWidget*(QObject* component, const QMetaProperty& property, QWidget* parent)>;

class ComponentRegistry {
public:
    // The registry that the designer reads and every unit's Register fills.
    static ComponentRegistry& global();

    // Places a class on a page; registering a class name again moves it.
    void registerComponent(ComponentClass component);
    template <class T>
    void registerComponent(const QByteArray& page) {
        registerComponent({QByteArray(T::staticMetaObject.className()), page, &T::staticMetaObject,
                           [](QWidget* parent) -> QWidget* { return new T(parent); }});
    }

    // Pages in the order they were first used.
    QByteArrayList pages() const;
    // The classes on a page, in the order they were registered.
    std::vector<const ComponentClass*> componentsOn(const QByteArray& page) const;
    const ComponentClass* find(const QByteArray& className) const;
    // A new component of a registered class, or null for an unknown name.
    QWidget* create(const QByteArray& className, QWidget* parent) const;

    // An editor for properties of the given type name (QMetaProperty::typeName),
    // limited to one component class and its descendants (empty: any class)
    // and to one property name (empty: any property). The most specific
    // registration wins; between equals, the later one.
    void registerPropertyEditor(const QByteArray& propertyType, const QByteArray& componentClass,
                                const QByteArray& propertyName, PropertyEditorFactory editor);
    // The editor for one property of a component, or an empty function.
    PropertyEditorFactory findPropertyEditor(const QObject& component,
                                             const QMetaProperty& property) const;

    void clear();

private:
    struct EditorEntry {
        QByteArray propertyType;
        QByteArray componentClass;
        QByteArray propertyName;
        PropertyEditorFactory editor;
    };
    std::vector<ComponentClass> m_components;
    QByteArrayList m_pages;
    std::vector<EditorEntry> m_editors;
};

// The properties a designer lists for a class: the designable Q_PROPERTYs
// that the class and its bases declare below Qt's own QWidget and QObject.
std::vector<QMetaProperty> publishedProperties(const QMetaObject& metaObject);

}  // namespace design
