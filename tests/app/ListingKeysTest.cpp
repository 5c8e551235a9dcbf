// The listing's keys move through messages, not through cells.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/ui/ListingView.h"
#include "tests/support/LogicSupport.h"

using namespace testing_support;

TEST(ListingKeys, EveryKeyKeepsTheCurrentCellOnTheRowsFirstColumn) {
    WorkFolder folder;
    for (const char* name :
         {"2002-05-12 @ 14.30'001.txt", "2002-05-12 @ 14.31'002.txt", "2002-05-12 @ 14.32'003.txt"})
        folder.write(QStringLiteral("inbox/") + QString::fromLatin1(name),
                     "10.0.0.2\r\nHola\r\nx\r\n");
    ListingView view;
    view.resize(353, 313);
    QSignalSpy listed(view.listing(), &ListingModel::listed);
    view.listing()->list("inbox\\");
    ASSERT_TRUE(listed.wait());
    ASSERT_EQ(view.rowCount(), 3);
    view.show();
    view.setFocus();
    view.setCurrentCell(1, 0);

    struct Step {
        Qt::Key key;
        int row;
    };
    const Step steps[] = {{Qt::Key_End, 2},  {Qt::Key_Right, 2}, {Qt::Key_Home, 0},
                          {Qt::Key_Down, 1}, {Qt::Key_Left, 1},  {Qt::Key_PageDown, 2},
                          {Qt::Key_Up, 1}};
    for (const Step& step : steps) {
        QTest::keyClick(&view, step.key);
        EXPECT_EQ(view.currentRow(), step.row) << step.key;
        EXPECT_EQ(view.currentColumn(), 0) << step.key;
    }
}
