/*
 * Reads and writes form definitions as text: nested "object Name: Class ... end" blocks holding
 * properties and child objects. Parser turns text into a FormObject tree by recursive descent, and
 * writeObject turns a tree back into text. Between the tree and live components stand
 * readComponent and writeComponent, which pass plain properties directly and binary ones through a
 * TFiler, so that one DefineProperties method of a component serves both directions. Errors of
 * syntax, type or unknown property are thrown as FormError.
 */
#include "platform/FormStream.h"

#include <QBuffer>

namespace form_stream {
namespace {

// The root has depth 0 and depth 32 is still accepted, so 33 objects can stand one inside another.
// The limit bounds the recursion of Parser::object; writeObject does not check it.
constexpr int kMaxDepth = 32;                    // nesting of objects
constexpr qint64 kMaxBinary = 64 * 1024 * 1024;  // bytes of one binary property
constexpr int kHexBytesPerLine = 32;

[[noreturn]] void fail(int line, const QByteArray& what) {
    throw FormError(
        ("form definition, line " + QByteArray::number(line) + ": " + what).toStdString());
}

bool isIdentStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
// The dot belongs to a name, so a dotted property such as "Font.Size" is read as one word.
bool isIdentChar(char c) {
    return isIdentStart(c) || (c >= '0' && c <= '9') || c == '.';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Keeps a reference to the text, not a copy, so the text must outlive the parser. The methods
// share one position and one line number and move strictly forward, except where object() steps
// back over a word.
class Parser {
public:
    explicit Parser(const QByteArray& text) : m_text(text) {}

    FormObject document() {
        FormObject root = object(0);
        skipSpace();
        if (!atEnd()) fail(m_line, "text after the last \"end\"");
        return root;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // The '\0' given at the end is no letter, digit, blank or quote, so callers can test the next
    // character without checking for the end first.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }

    // The one place that counts lines. This works because no other method steps over a line break:
    // string() refuses one and binary() skips blanks before each digit.
    void skipSpace() {
        while (!atEnd() && isSpace(peek())) {
            if (peek() == '\n') ++m_line;
            ++m_pos;
        }
    }

    QByteArray identifier() {
        skipSpace();
        if (!isIdentStart(peek())) fail(m_line, "a name was expected");
        const qsizetype start = m_pos;
        while (!atEnd() && isIdentChar(peek())) ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    void expect(char c) {
        skipSpace();
        if (peek() != c) fail(m_line, QByteArray("\"") + c + "\" was expected");
        ++m_pos;
    }

    // Properties and children may be mixed in the text, but they land in two separate lists, so
    // only the order within each list is kept. "end" and "object" are taken as keywords first and
    // cannot be property names.
    FormObject object(int depth) {
        if (depth > kMaxDepth) fail(m_line, "objects nested too deeply");
        if (identifier() != "object") fail(m_line, "\"object\" was expected");
        FormObject result;
        result.name = identifier();
        expect(':');
        result.className = identifier();
        for (;;) {
            skipSpace();
            // The nested call expects to read the word "object" itself, so the position before
            // that word is kept and restored.
            const qsizetype mark = m_pos;
            const int markLine = m_line;
            const QByteArray word = identifier();
            if (word == "end") return result;
            if (word == "object") {
                m_pos = mark;
                m_line = markLine;
                result.children.push_back(object(depth + 1));
                continue;
            }
            expect('=');
            result.properties.push_back({word, value()});
        }
    }

    // Skips no blanks, so the caller must already stand on the sign or digit; that is why "# 13"
    // is refused inside a text.
    qint64 integer() {
        const qsizetype start = m_pos;
        if (peek() == '-') ++m_pos;
        if (!isDigit(peek())) fail(m_line, "a number was expected");
        while (!atEnd() && isDigit(peek())) ++m_pos;
        bool ok = false;
        const qint64 result = m_text.mid(start, m_pos - start).toLongLong(&ok);
        if (!ok) fail(m_line, "number out of range");
        return result;
    }

    // The first character decides the kind: a sign or digit gives an integer, a quote or '#' a
    // text, and a word an identifier unless it is "binary".
    FormValue value() {
        skipSpace();
        const char c = peek();
        if (c == '-' || isDigit(c)) return FormValue::ofInteger(integer());
        if (c == '\'' || c == '#') return FormValue::ofString(string());
        const QByteArray word = identifier();
        if (word == "binary") return FormValue::ofBinary(binary());
        return FormValue::ofIdentifier(word);
    }

    // 'quoted' parts with '' for a quote, joined with #nn for single bytes.
    QByteArray string() {
        QByteArray result;
        for (;;) {
            if (peek() == '\'') {
                ++m_pos;
                for (;;) {
                    if (atEnd() || peek() == '\n') fail(m_line, "unterminated text");
                    const char ch = m_text[m_pos++];
                    if (ch == '\'') {
                        // A quote right after a quote stands for one quote and the text goes on;
                        // otherwise the part is closed. So 'it''s' yields the four bytes it's.
                        if (peek() != '\'') break;
                        ++m_pos;
                    }
                    result.append(ch);
                }
            } else if (peek() == '#') {
                ++m_pos;
                const qint64 code = integer();
                if (code < 0 || code > 255) fail(m_line, "byte out of range");
                result.append(static_cast<char>(code));
            } else {
                // Parts must touch: 'a'#13#10'b' gives four bytes, but a blank after 'a' already
                // ends the text.
                return result;
            }
        }
    }

    // binary <count> { hex digits }
    QByteArray binary() {
        skipSpace();
        const qint64 count = integer();
        // Checked before the reserve below, so that a huge count in the text cannot ask for that
        // much memory.
        if (count < 0 || count > kMaxBinary) fail(m_line, "binary length out of range");
        expect('{');
        QByteArray result;
        result.reserve(count);
        // The first digit of a byte waits here, and -1 means none is waiting. For "4A", 4 waits,
        // then 4 * 16 + 10 gives 74. Blanks may stand even between the two digits.
        int high = -1;
        for (;;) {
            skipSpace();
            if (atEnd()) fail(m_line, "unterminated binary property");
            const char ch = m_text[m_pos++];
            if (ch == '}') break;
            const int digit = hexDigit(ch);
            if (digit < 0) fail(m_line, "a hex digit was expected");
            if (high < 0) {
                high = digit;
                continue;
            }
            if (result.size() == count) fail(m_line, "more bytes than the binary length");
            result.append(static_cast<char>(high * 16 + digit));
            high = -1;
        }
        // A digit still waiting means an odd number of digits: "binary 2 { 4A F }" fails here.
        if (high >= 0 || result.size() != count) fail(m_line, "fewer bytes than the binary length");
        return result;
    }

    const QByteArray& m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
};

// Writes a text the way Parser::string reads it: control bytes as #nn outside the quotes, quotes
// doubled, and bytes from 0x80 up left raw. The text it's followed by a line feed becomes
// 'it''s'#10.
QByteArray quoted(const QByteArray& text) {
    if (text.isEmpty()) return "''";
    QByteArray out;
    bool open = false;
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F) {
            if (open) out.append('\'');
            open = false;
            out.append('#').append(QByteArray::number(byte));
            continue;
        }
        // Reopening the quote after a #nn also keeps a following digit apart: a line feed and then
        // 5 give #10'5', not #105.
        if (!open) out.append('\'');
        open = true;
        out.append(ch);
        if (ch == '\'') out.append('\'');
    }
    if (open) out.append('\'');
    return out;
}

// Names, classes and identifiers go out unchecked, so they must already have the form
// Parser::identifier accepts if the text is to be read back.
void writeObject(const FormObject& object, int depth, QByteArray& out) {
    const QByteArray indent(2 * depth, ' ');
    out += indent + "object " + object.name + ": " + object.className + "\n";
    for (const FormProperty& property : object.properties) {
        out += indent + "  " + property.name + " = ";
        const FormValue& v = property.value;
        switch (v.kind) {
            case FormValue::Kind::Integer:
                out += QByteArray::number(v.integer);
                break;
            case FormValue::Kind::Identifier:
                out += v.bytes;
                break;
            case FormValue::Kind::String:
                out += quoted(v.bytes);
                break;
            case FormValue::Kind::Binary:
                out += "binary " + QByteArray::number(v.bytes.size()) + " {\n";
                // The breaks are only for the reader's eye: 70 bytes make lines of 32, 32 and 6,
                // and an empty value makes none.
                for (qsizetype at = 0; at < v.bytes.size(); at += kHexBytesPerLine) {
                    out += indent + "    " + v.bytes.mid(at, kHexBytesPerLine).toHex().toUpper() +
                           "\n";
                }
                out += indent + "  }";
                break;
        }
        out += "\n";
    }
    for (const FormObject& child : object.children) writeObject(child, depth + 1, out);
    out += indent + "end\n";
}

// Hands one named binary property to the reader that the component defines for it.
class ReadingFiler : public TFiler {
public:
    ReadingFiler(const QByteArray& name, const QByteArray& data) : m_name(name), m_data(data) {}
    void DefineBinaryProperty(const QByteArray& name, const ReadProc& reader, const WriteProc&,
                              bool) override {
        // A component announces its binary properties one after another, and those with another
        // name are passed over. If none matches, handled() stays false and readComponent tries
        // ReadProperty instead.
        if (name != m_name || !reader) return;
        QBuffer buffer;
        buffer.setData(m_data);
        buffer.open(QIODevice::ReadOnly);
        reader(buffer);
        m_handled = true;
    }
    bool handled() const { return m_handled; }

private:
    QByteArray m_name;
    QByteArray m_data;
    bool m_handled = false;
};

// The counterpart of ReadingFiler: it runs the writer of each binary property that has data and
// appends the bytes to the caller's list, which must outlive it.
class WritingFiler : public TFiler {
public:
    explicit WritingFiler(std::vector<FormProperty>& out) : m_out(out) {}
    void DefineBinaryProperty(const QByteArray& name, const ReadProc&, const WriteProc& writer,
                              bool hasData) override {
        if (!hasData || !writer) return;
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        writer(buffer);
        m_out.push_back({name, FormValue::ofBinary(buffer.data())});
    }

private:
    std::vector<FormProperty>& m_out;
};

}  // namespace

qint64 FormValue::toInteger() const {
    if (kind != Kind::Integer) throw FormError("a number was expected");
    return integer;
}

// The match is exact, so "true" or the integer 1 throws.
bool FormValue::toBoolean() const {
    if (kind == Kind::Identifier && bytes == "True") return true;
    if (kind == Kind::Identifier && bytes == "False") return false;
    throw FormError("True or False was expected");
}

QByteArray FormValue::toString() const {
    if (kind != Kind::String) throw FormError("a text was expected");
    return bytes;
}

// Looks at direct children only and returns the first of that name, or null. The pointer leads
// into this object's own list, so it holds only while that list is unchanged.
const FormObject* FormObject::child(const QByteArray& childName) const {
    for (const FormObject& c : children) {
        if (c.name == childName) return &c;
    }
    return nullptr;
}

FormObject parse(const QByteArray& text) {
    return Parser(text).document();
}

QByteArray write(const FormObject& object) {
    QByteArray out;
    writeObject(object, 0, out);
    return out;
}

// Properties are applied in their stored order, and a throw leaves the earlier ones applied.
void readComponent(FormComponent& component, const FormObject& definition) {
    for (const FormProperty& property : definition.properties) {
        if (property.value.kind == FormValue::Kind::Binary) {
            ReadingFiler filer(property.name, property.value.bytes);
            component.DefineProperties(filer);
            if (filer.handled()) continue;
        }
        bool known = false;
        try {
            known = component.ReadProperty(property.name, property.value);
        } catch (const FormError& error) {
            // The value's own error, such as "a number was expected", does not say where it arose,
            // so the component and property names are put before it.
            throw FormError(definition.name.toStdString() + "." + property.name.toStdString() +
                            ": " + error.what());
        }
        if (!known) {
            throw FormError("Property " + definition.name.toStdString() + "." +
                            property.name.toStdString() + " does not exist");
        }
    }
}

void writeComponent(FormComponent& component, FormObject& definition) {
    // Plain properties are written before the binary ones, so readComponent will also meet them in
    // that order.
    component.WriteProperties(definition.properties);
    WritingFiler filer(definition.properties);
    component.DefineProperties(filer);
}

}  // namespace form_stream
