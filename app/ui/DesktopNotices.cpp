#include "app/ui/DesktopNotices.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWindow>
#include <exception>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "chat/ChatNotices.h"
#include "mail/MessageFile.h"
#include "platform/Clock.h"
#include "platform/DesktopNotifier.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"

namespace desktop_notices {
namespace {

constexpr int kTitleChars = 80;
constexpr int kSubjectChars = 200;

// The chat's bursts live as long as the window, as one of its children.
class ChatNoticeState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    chat::ChatNotices notices;
};

chat::ChatNotices& chatNotices(TBoxes& boxes) {
    auto* state = boxes.findChild<ChatNoticeState*>(QString(), Qt::FindDirectChildrenOnly);
    if (state == nullptr) state = new ChatNoticeState(&boxes);
    return state->notices;
}

// Shows the window on the inbox with the message `name` open, as a double
// click on its row does; without the row (deleted meanwhile) the inbox alone.
// The listing is read in the background: the message opens once it is in.
void openForReading(TBoxes& boxes, const QByteArray& name) {
    boxes.Properties1Click(&boxes);
    boxes.ActiveImage2Click(&boxes);
    ListingModel* listing = BoxesPage(boxes).AllBox()->listing();
    auto* once = new QObject(&boxes);
    // The open belongs to this showing of the inbox: a view put up before
    // the listing is in (a click on "Entrada" among them) ends it unused.
    QObject::connect(&boxes, &TBoxes::viewShown, once, [listing, once] {
        QObject::disconnect(listing, nullptr, once, nullptr);
        once->deleteLater();
    });
    QObject::connect(listing, &ListingModel::listed, once, [&boxes, listing, name, once] {
        QObject::disconnect(&boxes, nullptr, once, nullptr);
        once->deleteLater();
        const int row = listing->rowOf(name);
        if (row < 0 || boxes.view() != TBoxes::View::Inbox) return;
        BoxesPage(boxes).AllBox()->setCurrentCell(row, 0);
        boxes.AllBoxDblClick(BoxesPage(boxes).AllBox());
    });
}

void openChat(TBoxes& boxes) {
    boxes.Properties1Click(&boxes);
    if (!BoxesPage(boxes).DizeZuzu()->isVisible()) boxes.ActiveImage7Click(&boxes);
}

}  // namespace

void newMail(TBoxes& boxes, const QByteArray& name) {
    DesktopNotifier* notifier = boxes.environment().notifier;
    if (notifier == nullptr) return;
    QByteArrayList lines;
    try {
        lines = message_file::readLines(QByteArray(message_file::kInbox) + name);
    } catch (const std::exception&) {
        return;  // gone already: the inbox and the icon still tell
    }
    const QByteArray address = lines.value(0);
    const QString title =
        chat::noticeLine(win1252::decodeText(boxes.NameOfAddress(address)), kTitleChars);
    const QString subject = chat::noticeLine(win1252::decodeText(lines.value(1)), kSubjectChars);
    const QPointer<TBoxes> window(&boxes);
    notifier->notify(title, subject, [window, name] {
        if (window) application::guarded([&] { openForReading(*window, name); });
    });
}

void chatLine(TBoxes& boxes, const QByteArray& address, const QByteArray& line) {
    DesktopNotifier* notifier = boxes.environment().notifier;
    if (notifier == nullptr) return;
    chat::ChatNotices& notices = chatNotices(boxes);
    if (chatOnScreen(boxes)) {
        notices.seen(address);
        return;
    }
    const QDateTime now = nowOf(boxes.environment().clock);
    const chat::ChatNotice notice = notices.add(address, boxes.NameOfAddress(address), line, now);
    const QPointer<TBoxes> window(&boxes);
    notifier->notifyReplacing(notice.tag, notice.title, notice.body, [window] {
        if (window) application::guarded([&] { openChat(*window); });
    });
}

void showWithoutActivating(TBoxes& boxes) {
    boxes.setAttribute(Qt::WA_ShowWithoutActivating, true);
    // Qt hands the attribute to the native window only when it creates it;
    // the skinned window has one from the start, so it is told directly,
    // for this show only.
    QWindow* window = boxes.windowHandle();
    if (window != nullptr) window->setProperty("_q_showWithoutActivating", true);
    boxes.show();
    if (window != nullptr) window->setProperty("_q_showWithoutActivating", false);
    boxes.setAttribute(Qt::WA_ShowWithoutActivating, false);
}

bool chatOnScreen(const TBoxes& boxes) {
    return boxes.isVisible() && !boxes.isMinimized() && BoxesPage(boxes).DizeZuzu()->isVisible();
}

}  // namespace desktop_notices

#include "DesktopNotices.moc"
