#include <gtest/gtest.h>

#include "chat/ChatPane.h"

TEST(ChatPane, IncomingLinesAndNotesReadAsTheWindowShowsThem) {
    EXPECT_EQ(chat::incomingLine("Sala Norte", "hola"), QByteArray("Sala Norte> hola"));
    EXPECT_EQ(chat::incomingLine("10.0.0.5", ""), QByteArray("10.0.0.5> "));
    EXPECT_EQ(chat::failureNote("Almacen"), QByteArray(">>>> Almacen Desconectado "));
}

TEST(ChatPane, TheFirstLineGoesOnlyWhenAnIncomingLineMakesItExactlyTwoHundred) {
    const std::pair<int, bool> cases[] = {{4, false},  {198, false}, {199, false},
                                          {200, true}, {201, false}, {250, false}};
    for (const auto& [lines, drops] : cases) EXPECT_EQ(chat::dropsFirstLine(lines), drops) << lines;
}

TEST(ChatPane, ControlBytesShowInCaretNotationOnOneLine) {
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"plain text", "plain text"},
        {QByteArray("a\0b", 3), "a^@b"},
        {"uno\r\ndos", "uno^M^Jdos"},
        {"\x1b[31m", "^[[31m"},
        {"\x7f", "^?"},
        {"\x01\x1f", "^A^_"},
        {"tab\tstays", "tab\tstays"},
        // Windows-1252 above 7F is text, not control: euro sign, diaeresis.
        {"\x80 \xA8 \xF1", "\x80 \xA8 \xF1"},
        {"", ""},
    };
    for (const auto& [bytes, shown] : cases) {
        EXPECT_EQ(chat::visibleLine(bytes), shown) << bytes.toHex().constData();
    }
}
