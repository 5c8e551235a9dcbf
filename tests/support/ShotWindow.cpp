#include "tests/support/ShotWindow.h"

#include <QToolTip>
#include <cstdio>

#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "platform/ui/Application.h"

namespace testing_support {

ShotWindow::ShotWindow(const BoxesSetup& setup) : BoxesHarness(setup) {
    application::setTitle("Zaravu!!!");
    b().move(20, 20);
    b().show();
}

void ShotWindow::showCellTip(int row, int column) const {
    const ListingView* view = BoxesPage(b()).AllBox();
    const QModelIndex cell = view->listing()->index(row, column);
    QToolTip::showText(view->viewport()->mapToGlobal(view->visualRect(cell).center()),
                       cell.data(Qt::ToolTipRole).toString(), view->viewport());
}

void sayReady() {
    std::printf("ready\n");
    // A pipe is block-buffered, so unflushed text would not reach its reader yet.
    std::fflush(stdout);
}

}  // namespace testing_support
