#include "chat/DizeZuzuList.h"

#include <QCloseEvent>
#include <QListWidget>

TDizeZuzuList::TDizeZuzuList(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("DizeZuzuList"));
    setFixedSize(154, 208);

    UserList = new QListWidget(this);
    UserList->setObjectName(QStringLiteral("UserList"));
    UserList->setGeometry(8, 8, 137, 193);
    UserList->setSortingEnabled(false);
    UserList->setUniformItemSizes(true);
    // Item height 13: the rows are sized by a style sheet rule, which the
    // check list box of the original design fixed in pixels.
    UserList->setStyleSheet(QStringLiteral("QListWidget::item { height: 13px; }"));
}

void TDizeZuzuList::closeEvent(QCloseEvent* event) {
    event->accept();
    emit Closed();
}
