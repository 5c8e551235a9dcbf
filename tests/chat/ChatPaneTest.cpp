#include <gtest/gtest.h>

#include "chat/ChatPane.h"

TEST(ChatPane, IncomingLinesAndNotesReadAsTheWindowShowsThem) {
    EXPECT_EQ(chat::IncomingLine("Sala Norte", "hola"), QByteArray("Sala Norte> hola"));
    EXPECT_EQ(chat::IncomingLine("10.0.0.5", ""), QByteArray("10.0.0.5> "));
    EXPECT_EQ(chat::FailureNote("Almacen"), QByteArray(">>>> Almacen Desconectado "));
}

TEST(ChatPane, TheFirstLineGoesOnlyWhenAnIncomingLineMakesItExactlyTwoHundred) {
    const std::pair<int, bool> cases[] = {{4, false},  {198, false}, {199, false},
                                          {200, true}, {201, false}, {250, false}};
    for (const auto& [lines, drops] : cases) EXPECT_EQ(chat::DropsFirstLine(lines), drops) << lines;
}

TEST(ChatPane, ControlBytesShowAsVisibleSymbolsOnOneLine) {
    struct Case {
        QByteArray bytes;
        QString shown;
    };
    const Case cases[] = {
        {"plain text", QStringLiteral("plain text")},
        {QByteArray("a\0b", 3), QString::fromUtf8("a\u2400b")},
        {"uno\r\ndos", QString::fromUtf8("uno\u240d\u240ados")},
        {"\x1b[31m", QString::fromUtf8("\u241b[31m")},
        {"\x7f", QString::fromUtf8("\u2421")},
        {"\x01\x1f", QString::fromUtf8("\u2401\u241f")},
        {"tab\tstays", QStringLiteral("tab\tstays")},
        // Windows-1252 above 7F is text, not control: euro sign, diaeresis.
        {"\x80 \xA8 \xF1", QString::fromUtf8("\u20ac \u00a8 \u00f1")},
    };
    for (const Case& c : cases) {
        const QString shown = chat::PaneText(c.bytes);
        EXPECT_EQ(shown, c.shown) << c.bytes.toHex().constData();
        EXPECT_FALSE(shown.contains(QLatin1Char('\n')) || shown.contains(QLatin1Char('\r')));
    }
}
