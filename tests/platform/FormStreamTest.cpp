/*
 * Checks the text format for form definitions in both directions, and how components are filled
 * from a definition and written back to one. A sample object tree and its exact text serve as the
 * reference for write() and parse(); other tests give parse() looser, broken or cut-off text. A
 * recording component then shows which properties reach it, in which order, and which ones it
 * contributes when written.
 */
#include <gtest/gtest.h>

#include <QIODevice>

#include "platform/FormStream.h"

using namespace form_stream;

namespace {

// Covers each kind of value that the tests use, a negative number and a nested object. It has to
// stay in step with kSampleText, as the tests compare the two in both directions.
FormObject sample() {
    FormObject child{"CoolForm1", "TCoolForm", {}, {}};
    child.properties.push_back({"left", FormValue::ofInteger(0)});
    child.properties.push_back({"Picture.Source", FormValue::ofString(":/skin/boxes.bmp")});
    child.properties.push_back({"Draggable", FormValue::ofBoolean(true)});
    child.properties.push_back({"Mask2", FormValue::ofBinary(QByteArray::fromHex("00000000"))});
    FormObject form{"Boxes", "TBoxes", {}, {}};
    form.properties.push_back({"ClientWidth", FormValue::ofInteger(481)});
    form.properties.push_back({"Offset", FormValue::ofInteger(-12)});
    form.properties.push_back({"Caption", FormValue::ofString("It's \xE9t\xE9\r\n#1")});
    form.children.push_back(child);
    return form;
}

// The caption shows the rules for text: a quote is doubled, and control bytes stand outside the
// quotes as decimal numbers, so CR and LF become #13#10. The number sign inside quotes is plain
// text, which is why '#1' does not mean byte 1. Each level indents by two spaces, and an object's
// properties come before its children.
const QByteArray kSampleText =
    "object Boxes: TBoxes\n"
    "  ClientWidth = 481\n"
    "  Offset = -12\n"
    "  Caption = 'It''s \xE9t\xE9'#13#10'#1'\n"
    "  object CoolForm1: TCoolForm\n"
    "    left = 0\n"
    "    Picture.Source = ':/skin/boxes.bmp'\n"
    "    Draggable = True\n"
    "    Mask2 = binary 4 {\n"
    "      00000000\n"
    "    }\n"
    "  end\n"
    "end\n";

}  // namespace

TEST(FormStream, WritesTheDocumentedLayout) {
    EXPECT_EQ(write(sample()), kSampleText);
}

TEST(FormStream, ParsingThenWritingGivesTheSameBytes) {
    // Comparing the tree as well as the text matters: a mistake made alike in reading and writing
    // would pass the second check alone.
    EXPECT_EQ(parse(kSampleText), sample());
    EXPECT_EQ(write(parse(kSampleText)), kSampleText);
}

TEST(FormStream, BinaryPropertiesOfAnyLengthSurvive) {
    for (int length : {0, 1, 31, 32, 33, 100}) {
        QByteArray data;
        // The cast keeps the low eight bits, so i = 7 gives 259 and thus byte 3. The values vary
        // and include zeros and bytes above 127.
        for (int i = 0; i < length; ++i) data.append(char(i * 37));
        FormObject object{"F", "TF", {{"Data", FormValue::ofBinary(data)}}, {}};
        const QByteArray text = write(object);
        // For length 0 this checks that an empty block comes back as an empty binary value and is
        // not lost.
        EXPECT_EQ(parse(text), object) << length;
        EXPECT_EQ(write(parse(text)), text) << length;
    }
}

TEST(FormStream, ReadsLooserLayoutToo) {
    // Mixes CRLF, missing spaces, hex digits in both cases and a block on a single line. Text may
    // also join a quoted part and a numbered byte: 'a'#9 is "a" and a tab.
    const FormObject read = parse("object A:TA\r\n X=binary 2{0a 0B}\r\n Y = 'a'#9\r\nend\r\n");
    // An ASSERT, because the indexes below would be out of range with fewer properties.
    ASSERT_EQ(read.properties.size(), 2u);
    EXPECT_EQ(read.properties[0].value, FormValue::ofBinary(QByteArray("\x0A\x0B", 2)));
    EXPECT_EQ(read.properties[1].value, FormValue::ofString("a\t"));
}

TEST(FormStream, MalformedDefinitionsThrow) {
    const char* cases[] = {
        "",
        "object A: TA\n",                                    // no end
        "object A TA\nend\n",                                // no colon
        "object A: TA\n  X = \nend\n",                       // no value
        "object A: TA\n  X = 'open\nend\n",                  // unterminated text
        "object A: TA\n  X = #300\nend\n",                   // byte out of range
        "object A: TA\n  X = binary 3 {\n 0102\n }\nend\n",  // fewer bytes than framed
        "object A: TA\n  X = binary 1 {\n 0102\n }\nend\n",  // more bytes than framed
        "object A: TA\n  X = binary 1 {\n 0\n }\nend\n",     // half a byte
        "object A: TA\n  X = binary 1 {\n zz\n }\nend\n",    // not hex
        "object A: TA\n  X = binary 1 {\n 01\n",             // unterminated binary
        "object A: TA\n  X = binary -1 {\n }\nend\n",        // negative length
        "object A: TA\n  X = 99999999999999999999\nend\n",   // number out of range
        "object A: TA\nend\nobject B: TB\nend\n",            // two roots
    };
    for (const char* text : cases) EXPECT_THROW(parse(text), FormError) << text;

    // A hundred objects inside one another, each properly ended. Nothing but the depth can be the
    // reason for the refusal, which keeps nested input from exhausting the stack.
    QByteArray deep;
    for (int i = 0; i < 100; ++i) deep += "object A: TA\n";
    for (int i = 0; i < 100; ++i) deep += "end\n";
    EXPECT_THROW(parse(deep), FormError);
}

TEST(FormStream, EveryCutOfADefinitionIsRefusedWithoutHarm) {
    // "end" cut to "en" or less leaves an object open; every shorter cut fails too.
    for (qsizetype length = 0; length < kSampleText.size() - 1; ++length) {
        EXPECT_THROW(parse(kSampleText.left(length)), FormError) << length;
    }
}

namespace {

// Records what reaches it, in order.
class Recorder : public FormComponent {
public:
    bool ReadProperty(const QByteArray& name, const FormValue& value) override {
        // Returning false tells the caller that the component does not know the name.
        if (name == "Unknown") return false;
        seen.push_back(name + "=" + QByteArray::number(value.toInteger()));
        return true;
    }
    void WriteProperties(std::vector<FormProperty>& out) override {
        out.push_back({"Count", FormValue::ofInteger(7)});
    }
    // Serves reading and writing alike: the filer gets both functions and uses the one for its
    // direction. The last argument says whether there is data to write, so "Never" stays out of
    // the written form.
    void DefineProperties(TFiler& filer) override {
        filer.DefineBinaryProperty(
            "Blob", [this](QIODevice& in) { seen.push_back("Blob:" + in.readAll().toHex()); },
            [](QIODevice& out) { out.write("\x01\x02", 2); }, true);
        filer.DefineBinaryProperty(
            "Never", [this](QIODevice&) { seen.push_back("Never"); },
            [](QIODevice& out) { out.write("x"); }, false);
    }
    // One log for both kinds of property, so its order shows how the calls were interleaved.
    std::vector<QByteArray> seen;
};

}  // namespace

TEST(FormStream, ComponentsReadTheirPropertiesInStoredOrder) {
    const FormObject def =
        parse("object R: TR\n  A = 1\n  Blob = binary 1 {\n FF\n }\n  B = 2\nend\n");
    Recorder recorder;
    // Blob stands between A and B in the text and must be read there, not before or after the
    // ordinary properties. Its byte FF is logged as "ff" because toHex() gives lower case.
    readComponent(recorder, def);
    EXPECT_EQ(recorder.seen, (std::vector<QByteArray>{"A=1", "Blob:ff", "B=2"}));
}

TEST(FormStream, AnUnknownPropertyThrows) {
    Recorder recorder;
    EXPECT_THROW(readComponent(recorder, parse("object R: TR\n  Unknown = 1\nend\n")), FormError);
    // A binary value under a name that no reader claims is an ordinary property.
    EXPECT_THROW(readComponent(recorder, parse("object R: TR\n  A = binary 0 {\n }\nend\n")),
                 FormError);
}

TEST(FormStream, DefinedPropertiesAreWrittenAfterThePublishedOnesWhenTheyHaveData) {
    Recorder recorder;
    // The caller supplies the name and class; writeComponent() adds the properties.
    FormObject out{"R", "TR", {}, {}};
    writeComponent(recorder, out);
    EXPECT_EQ(write(out), "object R: TR\n  Count = 7\n  Blob = binary 2 {\n    0102\n  }\nend\n");
}
