// The main window by keyboard and for screen readers: the tab order over the
// skin's buttons and the views' fields, the shortcuts, the way to the chat
// user list, and every control's accessible name.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <mutex>

#include "app/ui/Boxes.h"
#include "app/ui/ListingView.h"
#include "app/ui/MailAttachments.h"
#include "chat/ui/DizeZuzuList.h"
#include "controls/ui/actimg.h"
#include "mail/FolderAdvice.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"

namespace {

// On a compositor the user list is a pop-up, which never has the keyboard:
// while it should, the main window's keys go to it, but for the shortcuts,
// which the main window keeps (F6 back, Escape to hide).
class KeysToUserList : public QObject {
public:
    KeysToUserList(QWidget* from, QWidget* to) : QObject(from), m_from(from), m_to(to) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
        if (!key || !watched->isWidgetType() || m_to.isNull() || !m_to->isVisible()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() != m_from) return false;
        QCoreApplication::sendEvent(m_to, event);
        return true;
    }

private:
    QWidget* m_from;
    QPointer<QWidget> m_to;
};

// The two windows read as windows, the skin as the picture it is.
QAccessibleInterface* windowsAccessible(const QString& className, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("TBoxes") || className == QLatin1String("TDizeZuzuList"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("TCoolForm"))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    return nullptr;
}

void addShortcut(QWidget* window, const QKeySequence& keys, std::function<void()> run) {
    auto* shortcut = new QShortcut(keys, window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window,
                     [run = std::move(run)] { application::guarded(run); });
}

}  // namespace

void TBoxes::CreateKeyboard() {
    // The way round: the views' buttons, the fields of the view on screen
    // (hidden ones are passed over), then the reading arrows and the hide
    // button last.
    // The attachments and the answer buttons follow the button of the view.
    const std::vector<QWidget*> order = {ActiveImage1,
                                         ActiveImage2,
                                         ActiveImage3,
                                         ActiveImage7,
                                         para,
                                         asunto,
                                         Mensaje,
                                         Enviar,
                                         AdjuntosNuevos->Adjuntar(),
                                         AdjuntosNuevos->Lista(),
                                         AdjuntosNuevos->Quitar(),
                                         AdjuntosLeidos->Lista(),
                                         AdjuntosLeidos->Guardar(),
                                         AdjuntosLeidos->Abrir(),
                                         Responder,
                                         Reenviar,
                                         AllBox,
                                         DizeZuzu,
                                         LineChat,
                                         ActiveImage5,
                                         ActiveImage6,
                                         ActiveImage4};
    for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
    // Arrows move through the listing's rows; Tab leaves it.
    AllBox->setTabKeyNavigation(false);
    // The compose view is the one on screen at start: its recipient has the keys.
    para->setFocus();

    addShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_N), [this] {
        ActiveImage1Click(ActiveImage1);
        para->setFocus();
    });
    addShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_1),
                [this] { ActiveImage2Click(ActiveImage2); });
    addShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_2),
                [this] { ActiveImage3Click(ActiveImage3); });
    addShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_3),
                [this] { ActiveImage7Click(ActiveImage7); });
    addShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_4), [this] { SentBoxClick(this); });
    // The inbox's current message unread again; the last message deleted back.
    addShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_U), [this] { MarkCurrentUnread(); });
    addShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { UndoDelete(); });
    addShortcut(this, QKeySequence(Qt::Key_Escape), [this] { ActiveImage4Click(ActiveImage4); });
    // The about box is also on the tray's menu, which not every panel lets
    // the keyboard reach.
    addShortcut(this, QKeySequence(Qt::Key_F1), [this] { Acercade1Click(nullptr); });
    // The tray's menu from the window, where the keys reach it on any panel:
    // the context-menu key and Shift+F10, at the control that has the keys.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        addShortcut(this, keys, [this] {
            const QWidget* at = focusWidget() != nullptr ? focusWidget() : this;
            PopupMenu1->popup(at->mapToGlobal(at->rect().center()));
        });
    }
    addShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_D), [this] { DiscoveryClick(this); });
    // The chat's history, in a window of its own over this one.
    addShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_H), [this] { HistoryClick(this); });
    // F6 goes between the chat line and the user list beside it, where Space
    // ticks the user under the cursor; Escape there hides as here.
    addShortcut(this, QKeySequence(Qt::Key_F6), [this] {
        const bool inList = m_keysToList != nullptr && m_userList && m_userList->isVisible();
        delete m_keysToList;
        m_keysToList = nullptr;
        if (inList)
            LineChat->setFocus(Qt::ShortcutFocusReason);
        else
            FocusUserList();
    });
    if (m_userList) {
        addShortcut(m_userList, QKeySequence(Qt::Key_F6), [this] {
            activateWindow();
            LineChat->setFocus(Qt::ShortcutFocusReason);
        });
        addShortcut(m_userList, QKeySequence(Qt::Key_Escape),
                    [this] { ActiveImage4Click(ActiveImage4); });
        addShortcut(m_userList, QKeySequence(Qt::CTRL | Qt::Key_D),
                    [this] { DiscoveryClick(this); });
    }
}

void TBoxes::FocusUserList() {
    if (!m_userList || !m_userList->isVisible()) return;
    if (m_userList->UserList->currentRow() < 0 && m_userList->UserList->count() > 0)
        m_userList->UserList->setCurrentRow(0);
    if (m_userList->windowType() == Qt::ToolTip) {
        m_keysToList = new KeysToUserList(this, m_userList->UserList);
        m_userList->UserList->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    m_userList->activateWindow();
    m_userList->UserList->setFocus(Qt::ShortcutFocusReason);
}

void TBoxes::NameControls() {
    static std::once_flag windows;
    std::call_once(windows, [] { QAccessible::installFactory(windowsAccessible); });
    const struct {
        TActiveImage* button;
        const char* name;
    } buttons[] = {
        {ActiveImage1, "Nuevo mensaje"},     {ActiveImage2, "Bandeja de entrada"},
        {ActiveImage3, "Bandeja de salida"}, {ActiveImage7, "DizeZuzu"},
        {ActiveImage4, "Ocultar"},           {ActiveImage5, "Mensaje anterior"},
        {ActiveImage6, "Mensaje siguiente"},
    };
    for (const auto& b : buttons) b.button->setAccessibleName(win1252::toUnicode(b.name));
    CoolForm1->setAccessibleName(QStringLiteral("Zaravu"));
    CoolForm1->setAccessibleDescription(win1252::toUnicode("Arrastre para mover la ventana"));
    // The fields by their labels; the labels point at them too.
    Label1->setBuddy(para);
    Label2->setBuddy(asunto);
    para->setAccessibleName(QStringLiteral("Para"));
    if (para->lineEdit() != nullptr) para->lineEdit()->setAccessibleName(QStringLiteral("Para"));
    asunto->setAccessibleName(QStringLiteral("Asunto"));
    Mensaje->setAccessibleName(QStringLiteral("Mensaje"));
    AllBox->setAccessibleName(QStringLiteral("Mensajes"));
    DizeZuzu->setAccessibleName(win1252::toUnicode("Conversaci\xF3n"));
    LineChat->setAccessibleName(win1252::toUnicode("L\xEDnea para DizeZuzu"));
    setAccessibleName(QStringLiteral("Zaravu: Boxes"));
    if (m_userList) {
        m_userList->setAccessibleName(QStringLiteral("Usuarios de DizeZuzu"));
        m_userList->UserList->setAccessibleName(QStringLiteral("Usuarios"));
    }
}

void TBoxes::ShowAddressBookNote() {
    // A first start has nobody to write to: the compose view says what to
    // write into which file, where a desktop user, who never sees standard
    // error, looks first.
    Mensaje->setPlaceholderText(m_session->userCount() == 0
                                    ? folder_advice::emptyAddressBookAdvice(QDir::currentPath())
                                    : QString());
}
