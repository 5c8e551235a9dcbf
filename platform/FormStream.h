#pragma once

#include <QByteArray>
#include <QIODevice>
#include <functional>
#include <stdexcept>
#include <vector>

// Form definitions: a form and its components as named objects with named
// properties, kept as a resource and read when the form is created. The text
// layout is described in docs/forms.md; binary properties are framed with
// their byte count. Parsing and writing are exact inverses on what the writer
// produces, so saving a loaded form gives back the same bytes.
namespace form_stream {

// A form definition that cannot be read, or a property that its component
// does not have.
class FormError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FormValue {
    enum class Kind { Integer, Identifier, String, Binary };
    Kind kind = Kind::Integer;
    qint64 integer = 0;
    QByteArray bytes;  // identifier, string (Windows-1252) or binary content

    static FormValue ofInteger(qint64 value) { return {Kind::Integer, value, {}}; }
    static FormValue ofIdentifier(const QByteArray& name) { return {Kind::Identifier, 0, name}; }
    static FormValue ofBoolean(bool value) { return ofIdentifier(value ? "True" : "False"); }
    static FormValue ofString(const QByteArray& text) { return {Kind::String, 0, text}; }
    static FormValue ofBinary(const QByteArray& data) { return {Kind::Binary, 0, data}; }

    // The typed readings; each throws FormError when the value has another kind.
    qint64 toInteger() const;
    bool toBoolean() const;
    QByteArray toString() const;

    bool operator==(const FormValue&) const = default;
};

struct FormProperty {
    QByteArray name;
    FormValue value;
    bool operator==(const FormProperty&) const = default;
};

struct FormObject {
    QByteArray name;
    QByteArray className;
    std::vector<FormProperty> properties;
    std::vector<FormObject> children;

    const FormObject* child(const QByteArray& childName) const;
    bool operator==(const FormObject&) const = default;
};

FormObject parse(const QByteArray& text);  // throws FormError
QByteArray write(const FormObject& object);

// The definer of extra, binary properties that a component reads and writes
// itself ("Mask2"): the component names each one with its two procedures.
class TFiler {
public:
    using ReadProc = std::function<void(QIODevice&)>;
    using WriteProc = std::function<void(QIODevice&)>;
    virtual ~TFiler() = default;
    virtual void DefineBinaryProperty(const QByteArray& name, const ReadProc& reader,
                                      const WriteProc& writer, bool hasData) = 0;
};

// A component that a form definition can carry.
class FormComponent {
public:
    virtual ~FormComponent() = default;
    // Sets one published property; false for a name the component does not have.
    virtual bool ReadProperty(const QByteArray& name, const FormValue& value) = 0;
    // Appends the published properties to store, in their order.
    virtual void WriteProperties(std::vector<FormProperty>& out) = 0;
    // Names the binary properties the component streams itself.
    virtual void DefineProperties(TFiler& filer) { (void)filer; }
};

// Reads the properties of a definition into a component, in the order they
// are stored. A binary property goes to the reader that the component
// defines for its name; any other to ReadProperty. An unknown name throws.
void readComponent(FormComponent& component, const FormObject& definition);

// The published properties of the component, then its defined ones.
void writeComponent(FormComponent& component, FormObject& definition);

}  // namespace form_stream
