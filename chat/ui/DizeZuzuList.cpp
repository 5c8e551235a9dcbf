#include "chat/ui/DizeZuzuList.h"

#include <QApplication>
#include <QCloseEvent>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QWindow>

#include "chat/ui/UserListAccessible.h"

namespace {

constexpr int kMarkSize = 9;

}  // namespace

TDizeZuzuList::TDizeZuzuList(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("DizeZuzuList"));
    setFixedSize(154, 208);
    // The chat line has the keys while the list is read: the tips of the
    // names must show in a window that is not the active one.
    setAttribute(Qt::WA_AlwaysShowToolTips);

    UserList = new QListWidget(this);
    UserList->setObjectName(QStringLiteral("UserList"));
    UserList->setGeometry(8, 8, 137, 193);
    UserList->setSortingEnabled(false);
    UserList->setUniformItemSizes(true);
    UserList->setIconSize(QSize(kMarkSize, kMarkSize));
    // Item height 13: the rows are sized by a style sheet rule, which the
    // check list box of the original design fixed in pixels.
    UserList->setStyleSheet(QStringLiteral("QListWidget::item { height: 13px; }"));
    user_list_accessible::install(UserList);
    connect(qApp, &QGuiApplication::focusWindowChanged, this,
            &TDizeZuzuList::ComeBackAfterDismissal);
}

QIcon TDizeZuzuList::PresenceMark(presence::State state) {
    QPixmap mark(kMarkSize, kMarkSize);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0.5, 0.5, kMarkSize - 1.0, kMarkSize - 1.0);
    switch (state) {
        case presence::State::Reachable:  // a green light: Zaravu answers there
            painter.setPen(QPen(QColor(20, 110, 40), 1));
            painter.setBrush(QColor(60, 190, 80));
            painter.drawEllipse(disc);
            break;
        case presence::State::Refused:  // amber: the machine is on, Zaravu is not
            painter.setPen(QPen(QColor(150, 95, 0), 1));
            painter.setBrush(QColor(245, 170, 30));
            painter.drawEllipse(disc);
            break;
        case presence::State::Silent:  // an empty ring: nobody there
            painter.setPen(QPen(QColor(120, 120, 120), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
            break;
        case presence::State::UnknownName:  // a red cross: the name leads nowhere
            painter.setPen(QPen(QColor(200, 30, 30), 2, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(1.5, 1.5), QPointF(kMarkSize - 1.5, kMarkSize - 1.5));
            painter.drawLine(QPointF(kMarkSize - 1.5, 1.5), QPointF(1.5, kMarkSize - 1.5));
            break;
        case presence::State::Unknown:
            break;
    }
    painter.end();
    return QIcon(mark);
}

void TDizeZuzuList::ShowPresence(int index, const presence::PeerState& peer) {
    QListWidgetItem* item = UserList->item(index);
    if (item == nullptr) return;
    // Only the picture and the tip: the text stays the display name, which
    // the chat's notes quote, and the tick stays the user's.
    item->setIcon(PresenceMark(peer.state));
    item->setToolTip(presence::tooltipText(peer));
    // Screen readers read the presence as the name's description.
    item->setData(Qt::AccessibleDescriptionRole, item->toolTip());
}

void TDizeZuzuList::End() {
    m_ending = true;
    close();
}

void TDizeZuzuList::closeEvent(QCloseEvent* event) {
    event->accept();
    if (m_popUp && !m_ending) {
        // Nobody asked for this close: a pop-up has no close of its own.
        m_dismissed = m_dismissed || isVisible();
        return;
    }
    emit Closed();
}

void TDizeZuzuList::ComeBackAfterDismissal(QWindow* focused) {
    if (!m_dismissed || focused == nullptr || windowHandle() == nullptr) return;
    if (focused != windowHandle()->transientParent()) return;
    m_dismissed = false;
    show();
}

void TDizeZuzuList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) emit Shown();
}
