/*
 * Carries a form definition between a file, a tree of FormObject and a live widget. readFormFile
 * parses the bytes into the tree, loadForm passes each child to the factory and lets the component
 * read its own properties, and saveForm builds such a tree back from a list of components. Nothing
 * is kept between calls, and failures come out as FormError.
 */
#include "platform/ui/FormLoader.h"

#include <QFile>

namespace form_loader {

using form_stream::FormError;
using form_stream::FormObject;
using form_stream::FormValue;

void loadForm(QWidget& form, const FormObject& definition, const ComponentFactory& create) {
    for (const FormObject& child : definition.children) {
        form_stream::FormComponent* component = create(child);
        if (!component) {
            throw FormError("Class " + child.className.toStdString() + " of " +
                            child.name.toStdString() + " is not known here");
        }
        form_stream::readComponent(*component, child);
    }
    // Taken after the components have loaded, so a dimension the definition leaves out stays as it
    // is: a 400 by 300 form given just ClientWidth 500 becomes 500 by 300.
    QSize client = form.size();
    for (const form_stream::FormProperty& property : definition.properties) {
        if (property.name == "ClientWidth") {
            client.setWidth(int(property.value.toInteger()));
        } else if (property.name == "ClientHeight") {
            client.setHeight(int(property.value.toInteger()));
        } else {
            // Thrown before the resize below, so the size gathered so far is dropped while the
            // components stay loaded.
            throw FormError("Property " + definition.name.toStdString() + "." +
                            property.name.toStdString() + " does not exist");
        }
    }
    // A borderless form's geometry is its client area.
    form.resize(client);
}

FormObject saveForm(const QWidget& form, const QByteArray& name, const QByteArray& className,
                    const std::vector<StoredComponent>& components) {
    FormObject definition{name, className, {}, {}};
    definition.properties.push_back({"ClientWidth", FormValue::ofInteger(form.width())});
    definition.properties.push_back({"ClientHeight", FormValue::ofInteger(form.height())});
    // The order of this list becomes the order in which loadForm creates the components again.
    for (const StoredComponent& stored : components) {
        FormObject child{stored.name, stored.className, {}, {}};
        form_stream::writeComponent(*stored.component, child);
        definition.children.push_back(std::move(child));
    }
    return definition;
}

FormObject readFormFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FormError("cannot read the form definition " + path.toStdString());
    }
    return form_stream::parse(file.readAll());
}

}  // namespace form_loader
