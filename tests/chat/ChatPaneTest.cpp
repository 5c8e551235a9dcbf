#include <gtest/gtest.h>

#include <vector>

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

namespace {

// The pane as it was, line by line: each line appended at once, the first
// dropped when an incoming line makes exactly 200.
QByteArrayList oneByOne(QByteArrayList pane, const std::vector<std::pair<QByteArray, bool>>& adds) {
    for (const auto& [line, incoming] : adds) {
        pane.push_back(line);
        if (incoming && chat::dropsFirstLine(static_cast<int>(pane.size()))) pane.removeFirst();
    }
    return pane;
}

QByteArrayList batched(QByteArrayList pane, const std::vector<std::pair<QByteArray, bool>>& adds) {
    chat::PaneBatch batch;
    for (const auto& [line, incoming] : adds)
        batch.add(line, incoming, static_cast<int>(pane.size()));
    const int expectedLines = batch.paneLines();
    const chat::PaneBatch::Edit edit = batch.take();
    EXPECT_TRUE(batch.empty());
    pane = pane.mid(edit.dropFirst) + edit.lines;
    EXPECT_EQ(static_cast<int>(pane.size()), expectedLines);
    return pane;
}

}  // namespace

// Lines gathered in one turn of the event loop and shown together leave the
// pane exactly as showing each at once did, the 199/200 rule included.
TEST(ChatPane, ABatchOfLinesLeavesThePaneAsLinesShownOneByOne) {
    struct Case {
        int before;
        int incoming;  // incoming lines in the batch
        int ownEvery;  // every n-th line of the batch is an own line (0: none)
    };
    const Case cases[] = {{4, 1, 0},    {198, 1, 0},   {199, 1, 0},    {200, 1, 0},
                          {199, 5, 0},  {150, 300, 0}, {199, 5000, 0}, {4, 400, 3},
                          {196, 10, 2}, {199, 3, 1},   {230, 50, 0},   {1, 250, 0}};
    for (const Case& c : cases) {
        QByteArrayList pane;
        for (int i = 0; i < c.before; ++i) pane.push_back("antes " + QByteArray::number(i));
        std::vector<std::pair<QByteArray, bool>> adds;
        for (int i = 0; i < c.incoming; ++i) {
            if (c.ownEvery > 0 && i % c.ownEvery == 0)
                adds.push_back({"propia " + QByteArray::number(i), false});
            adds.push_back({"Ana> " + QByteArray::number(i), true});
        }
        EXPECT_EQ(batched(pane, adds), oneByOne(pane, adds))
            << c.before << " lines, " << c.incoming << " incoming, own every " << c.ownEvery;
    }
}
