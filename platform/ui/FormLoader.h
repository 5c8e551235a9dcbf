#pragma once

#include <QWidget>
#include <functional>

#include "platform/FormStream.h"

// Puts a form definition onto a form widget and takes it off again.
namespace form_loader {

// Creates the component that a child object of the definition describes and
// parents it on the form, or returns null for one the form does not know
// (loading then fails).
using ComponentFactory = std::function<form_stream::FormComponent*(const form_stream::FormObject&)>;

// Reads a form definition: each component is created and parented first,
// then its properties are read in their stored order; the form's own
// properties (ClientWidth, ClientHeight) are applied after all components,
// so the stored client size wins over one that a component set while
// loading. Throws form_stream::FormError; what was read before stays.
void loadForm(QWidget& form, const form_stream::FormObject& definition,
              const ComponentFactory& create);

struct StoredComponent {
    QByteArray name;
    QByteArray className;
    form_stream::FormComponent* component;
};

// The definition of a form as it stands: its client size, then its components.
form_stream::FormObject saveForm(const QWidget& form, const QByteArray& name,
                                 const QByteArray& className,
                                 const std::vector<StoredComponent>& components);

// Reads a definition file (a resource path or a native file path).
form_stream::FormObject readFormFile(const QString& path);

}  // namespace form_loader
