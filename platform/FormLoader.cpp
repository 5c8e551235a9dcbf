/*
 * Moves a form between its stored definition and live components. Loading asks the caller's
 * factory for a component per child, lets formstream fill it, then sizes the form; saving builds
 * the same tree in reverse. Only direct children are passed to the factory, and problems are
 * reported by throwing FormError.
 */
#include "platform/FormLoader.h"

#include <QFile>

namespace formloader {

using formstream::FormError;
using formstream::FormObject;
using formstream::FormValue;

// A failure can leave the form half loaded: children made before the throw are not undone here,
// and the size is applied only at the very end.
void loadForm(QWidget& form, const FormObject& definition, const ComponentFactory& create) {
    for (const FormObject& child : definition.children) {
        formstream::FormComponent* component = create(child);
        if (!component) {
            throw FormError("Class " + child.className.toStdString() + " of " +
                            child.name.toStdString() + " is not known here");
        }
        formstream::readComponent(*component, child);
    }
    // Starts from the present size, so a definition that gives only ClientWidth leaves the height
    // as it was.
    QSize client = form.size();
    for (const formstream::FormProperty& property : definition.properties) {
        if (property.name == "ClientWidth") {
            client.setWidth(int(property.value.toInteger()));
        } else if (property.name == "ClientHeight") {
            client.setHeight(int(property.value.toInteger()));
        } else {
            throw FormError("Property " + definition.name.toStdString() + "." +
                            property.name.toStdString() + " does not exist");
        }
    }
    // A borderless form's geometry is its client area.
    form.resize(client);
}

// Children are stored in the order of `components`, which is also the order in which loadForm will
// create them.
FormObject saveForm(const QWidget& form, const QByteArray& name, const QByteArray& className,
                    const std::vector<StoredComponent>& components) {
    FormObject definition{name, className, {}, {}};
    definition.properties.push_back({"ClientWidth", FormValue::ofInteger(form.width())});
    definition.properties.push_back({"ClientHeight", FormValue::ofInteger(form.height())});
    for (const StoredComponent& stored : components) {
        FormObject child{stored.name, stored.className, {}, {}};
        formstream::writeComponent(*stored.component, child);
        definition.children.push_back(std::move(child));
    }
    return definition;
}

FormObject readFormFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FormError("cannot read the form definition " + path.toStdString());
    }
    return formstream::parse(file.readAll());
}

}  // namespace formloader
