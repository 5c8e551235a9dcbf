#include "app/ui/Boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "app/Credits.h"
#include "app/Status.h"
#include "app/ui/Contrast.h"
#include "app/ui/DesktopNotices.h"
#include "app/ui/ListingFind.h"
#include "app/ui/ListingView.h"
#include "app/ui/MailAttachments.h"
#include "app/ui/MessageOpener.h"
#include "chat/ui/DizeZuzuList.h"
#include "chat/ui/PaneAppender.h"
#include "controls/ui/actimg.h"
#include "discovery/ui/DiscoveryWindow.h"
#include "mail/AddressBook.h"
#include "mail/DeliveryState.h"
#include "mail/MessageFile.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "platform/ui/FormLoader.h"
#include "transport/SecureIdentity.h"

#ifndef ZARAVU_VERSION
#error "ZARAVU_VERSION comes from the project's version in CMake"
#endif

namespace {

// Colour 14060626 of the form: red 82, green 140, blue 214.
const QColor kControlColour(82, 140, 214);

QFont verdanaBold13() {
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}

void paintBackground(QWidget* widget, const QColor& base, const QColor& text = Qt::black) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Window, base);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    widget->setPalette(palette);
}

}  // namespace

TBoxes::TBoxes(TDizeZuzuList* userListWindow, const BoxesEnvironment& environment, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      // Both servers listen from here on; the session reads the book.
      m_session(std::make_unique<Session>(environment)),
      m_userList(userListWindow),
      m_environment(environment) {
    // The ports as the session resolved them.
    static_cast<SessionSettings&>(m_environment) = m_session->settings();
    ConnectSession();
    // The window and its members.
    CreateControls();
    // No box shown.
    currentBox = Box::None;
    // The tray icon, with the picture and tip of listening (status 0).
    UpdateTrayIcon(NotifyIcon::Add);
    UpdateTrayIcon(NotifyIcon::Modify);
    // The address book, which names the recipients and the chat users.
    LoadUsers();
    // The chat user list gets the same names in the same order, none ticked,
    // so that row i of the list is entry i of the book.
    FillUserList({});
    // Who is there, beside each name of the chat user list.
    CreatePresence();
    AttachUserList();
    CreateDiscovery();
    CreateHistoryAccess();
}

TBoxes::~TBoxes() {
    FormDestroy(this);
    // The session ends while every member of the window is still whole; what
    // its ending tells is no longer the window's.
    m_session->disconnect(this);
    m_session->SetChatList({});
    m_session.reset();
}

void TBoxes::CreateControls() {
    setObjectName(QStringLiteral("Boxes"));
    setWindowTitle(QStringLiteral("Boxes"));
    setFixedSize(481, 424);
    setFont(verdanaBold13());

    CreateSkin();
    CreateButtons();

    Label1 = new QLabel(QStringLiteral("Para:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(80, 72, 353, 16);
    Label2 = new QLabel(QStringLiteral("Asunto:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(80, 112, 353, 16);
    for (QLabel* label : {Label1, Label2}) {
        label->setAutoFillBackground(false);
        label->setTextFormat(Qt::PlainText);
    }

    para = new QComboBox(this);
    para->setObjectName(QStringLiteral("para"));
    para->setGeometry(144, 72, 201, 24);
    para->setEditable(true);  // a drop-down combo box: a list with a text of its own
    para->setInsertPolicy(QComboBox::NoInsert);
    para->setStyleSheet(QStringLiteral("QComboBox QAbstractItemView::item { height: 16px; }"));
    paintBackground(para, kControlColour);

    Enviar = new QPushButton(QStringLiteral("&Enviar"), this);
    Enviar->setObjectName(QStringLiteral("Enviar"));
    Enviar->setGeometry(352, 72, 75, 25);
    application::connectGuarded(Enviar, &QPushButton::clicked, this,
                                [this] { EnviarClick(Enviar); });

    asunto = new QLineEdit(this);
    asunto->setObjectName(QStringLiteral("asunto"));
    asunto->setGeometry(144, 104, 281, 24);

    Mensaje = new QPlainTextEdit(this);
    Mensaje->setObjectName(QStringLiteral("Mensaje"));
    Mensaje->setGeometry(80, 138, 345, 239);
    paintBackground(Mensaje, Qt::white);

    AllBox = new ListingView(this);
    AllBox->setObjectName(QStringLiteral("AllBox"));
    AllBox->setGeometry(80, 64, 353, 313);
    AllBox->horizontalHeader()->hide();
    AllBox->verticalHeader()->hide();
    const int widths[] = {55, 107, 198, 147};
    for (int column = 0; column < 4; ++column) AllBox->setColumnWidth(column, widths[column]);
    AllBox->setShowGrid(false);
    // Horizontal lines only, between the rows.
    AllBox->setStyleSheet(QStringLiteral("QTableView::item { border-bottom: 1px solid #2c4c78; }"));
    AllBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AllBox->setSelectionBehavior(QAbstractItemView::SelectRows);
    AllBox->setSelectionMode(QAbstractItemView::SingleSelection);
    AllBox->setFont(verdanaBold13());
    paintBackground(AllBox, kControlColour);
    AllBox->listing()->setNameOfAddress(
        [this](const QByteArray& address) { return NameOfAddress(address); });
    AllBox->setCurrentCell(0, 0);
    AllBox->hide();
    application::connectGuarded(AllBox, &QAbstractItemView::doubleClicked, this,
                                [this] { AllBoxDblClick(AllBox); });
    AllBox->installEventFilter(this);
    AllBox->setContextMenuPolicy(Qt::CustomContextMenu);
    application::connectGuarded(AllBox, &QWidget::customContextMenuRequested, this,
                                [this](const QPoint& position) { AllBoxContextMenu(position); });
    m_find = new ListingFind(this, AllBox);
    m_opener = new MessageOpener(this);
    // The outbox's delivery marks go on its rows once they are read, and
    // its rows are measured again when the column's width changed.
    connect(AllBox->listing(), &ListingModel::listed, this, [this] {
        if (m_view == View::Outbox) ShowDelivery();
    });
    connect(AllBox, &ListingView::deliveryWidthChanged, this, [this] {
        if (m_view == View::Outbox) ShowDelivery();
    });

    DizeZuzu = new QPlainTextEdit(this);
    DizeZuzu->setObjectName(QStringLiteral("DizeZuzu"));
    DizeZuzu->setGeometry(80, 64, 353, 313);
    DizeZuzu->setFont(verdanaBold13());
    paintBackground(DizeZuzu, kControlColour, Qt::yellow);
    DizeZuzu->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DizeZuzu->setReadOnly(true);
    // Lines come and go for as long as the program runs; an undo history of
    // them would only grow.
    DizeZuzu->setUndoRedoEnabled(false);
    DizeZuzu->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    for (const QByteArray& line : {credits::bannerLine(), credits::webLine(),
                                   QByteArray("DizeZuzu (- conected -)"), QByteArray(25, '-')}) {
        DizeZuzu->appendPlainText(win1252::toUnicode(line));
    }
    StartChatHistory();
    DizeZuzu->hide();

    LineChat = new QLineEdit(this);
    LineChat->setObjectName(QStringLiteral("LineChat"));
    LineChat->setGeometry(184, 384, 249, 24);
    LineChat->hide();
    LineChat->installEventFilter(this);

    CreateTrayImages();
    CreateMenu();

    NewMessage = new QTimer(this);
    NewMessage->setObjectName(QStringLiteral("NewMessage"));
    NewMessage->setTimerType(Qt::PreciseTimer);
    NewMessage->setInterval(3000);
    application::connectGuarded(NewMessage, &QTimer::timeout, this,
                                [this] { NewMessageTimer(NewMessage); });

    if (m_session->HasKeyFolder()) CreateKeyActions();
    CreateReadingExtras();

    // Recipient, subject, body, then the button: a Tab too many never lands
    // on "Enviar" before the message is written.
    Mensaje->setTabChangesFocus(true);
    CreateKeyboard();
    NameControls();
    // What the form leaves free reads for everyone; the panels themselves
    // turn only when the desktop asks for high contrast.
    const bool high = contrast::desktopAsksHigh();
    contrast::applyTo({para, AllBox, AdjuntosNuevos->Lista(), AdjuntosLeidos->Lista()}, high);
    contrast::applyTo({DizeZuzu}, high, Qt::yellow);
    if (m_userList) contrast::applyTo({m_userList->UserList}, false);

    if (m_environment.notifyIcon != nullptr) {
        application::connectGuarded(m_environment.notifyIcon, &NotifyIcon::mouseMessage, this,
                                    [this](int code) { TrayMessage(code); });
    }
}

void TBoxes::CreateSkin() {
    // The skin component paints the window and gives it its shape. It is
    // parented first, then its properties are read, the picture before the
    // stored region "Mask2"; the form's client size comes last. A definition
    // that cannot be read (a missing skin bitmap among it) leaves the window
    // rectangular and unskinned at its client size.
    try {
        form_loader::loadForm(*this,
                              form_loader::readFormFile(QStringLiteral(":/forms/Boxes.form")),
                              [this](const form_stream::FormObject& child) -> TCoolForm* {
                                  if (child.name != "CoolForm1" || child.className != "TCoolForm") {
                                      return nullptr;
                                  }
                                  CoolForm1 = new TCoolForm(this);
                                  CoolForm1->setObjectName(QStringLiteral("CoolForm1"));
                                  CoolForm1->SetParent(this);
                                  return CoolForm1;
                              });
    } catch (const std::exception&) {
    }
    if (CoolForm1 == nullptr) {
        CoolForm1 = new TCoolForm(this);
        CoolForm1->setObjectName(QStringLiteral("CoolForm1"));
        CoolForm1->SetParent(this);
    }
    resize(481, 424);
    // Beneath every other control.
    CoolForm1->lower();
    application::connectGuarded(CoolForm1, &TCoolForm::OnMouseUp, this,
                                [this] { CoolForm1MouseUp(CoolForm1); });
}

void TBoxes::CreateButtons() {
    struct Button {
        TActiveImage** member;
        const char* name;
        QRect geometry;
        const char* hint;
        const char* glyphs;  // the pictures ":/skin/<glyphs>_normal.png" and so on
        void (TBoxes::*click)(QObject*);
    };
    const Button buttons[] = {
        {&ActiveImage1,
         "ActiveImage1",
         {79, 0, 70, 53},
         "Mensaje nuevo",
         "newmsg",
         &TBoxes::ActiveImage1Click},
        {&ActiveImage2,
         "ActiveImage2",
         {1, 60, 70, 53},
         "Bandeja de Entrada",
         "inbox",
         &TBoxes::ActiveImage2Click},
        {&ActiveImage3,
         "ActiveImage3",
         {0, 132, 70, 53},
         "Bandeja de Salida",
         "outbox",
         &TBoxes::ActiveImage3Click},
        {&ActiveImage4,
         "ActiveImage4",
         {442, 9, 35, 35},
         "Ocultar panel",
         "hide",
         &TBoxes::ActiveImage4Click},
        {&ActiveImage5,
         "ActiveImage5",
         {442, 293, 35, 35},
         "Mensaje anterior",
         "previous",
         &TBoxes::ActiveImage5Click},
        {&ActiveImage6,
         "ActiveImage6",
         {442, 372, 35, 35},
         "Mensaje siguiente",
         "next",
         &TBoxes::ActiveImage6Click},
        {&ActiveImage7,
         "ActiveImage7",
         {443, 332, 35, 35},
         "Establecer preferencias...",
         "chat",
         &TBoxes::ActiveImage7Click},
    };
    for (const Button& b : buttons) {
        auto* button = new TActiveImage(this);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setGeometry(b.geometry);
        button->SetHint(win1252::toUnicode(b.hint));
        const QString glyph = QStringLiteral(":/skin/%1_").arg(QLatin1String(b.glyphs));
        button->SetGlyphNormal(QImage(glyph + QLatin1String("normal.png")));
        button->SetGlyphOver(QImage(glyph + QLatin1String("over.png")));
        button->SetGlyphPress(QImage(glyph + QLatin1String("press.png")));
        // Glyphs before AutoSize, as the form streams them: the button takes
        // its normal glyph's size.
        button->SetAutoSize(true);
        const auto click = b.click;
        application::connectGuarded(button, &TActiveImage::OnClick, this,
                                    [this, click](QObject* Sender) { (this->*click)(Sender); });
        *b.member = button;
    }
}

void TBoxes::CreateTrayImages() {
    imagenOn = QIcon(QPixmap(QStringLiteral(":/skin/imagenOn.png")));
    imagenOFF = QIcon(QPixmap(QStringLiteral(":/skin/imagenOFF.png")));
}

void TBoxes::CreateMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Properties1 = PopupMenu1->addAction(QStringLiteral("&Propiedades"));
    Properties1->setObjectName(QStringLiteral("Properties1"));
    PopupMenu1->setDefaultAction(Properties1);
    Acercade1 = PopupMenu1->addAction(QStringLiteral("Acerca de..."));
    Acercade1->setObjectName(QStringLiteral("Acercade1"));
    N2 = PopupMenu1->addSeparator();
    N2->setObjectName(QStringLiteral("N2"));
    Shutdown1 = PopupMenu1->addAction(QStringLiteral("&Salir"));
    Shutdown1->setObjectName(QStringLiteral("Shutdown1"));
    application::connectGuarded(Properties1, &QAction::triggered, this,
                                [this] { Properties1Click(Properties1); });
    application::connectGuarded(Acercade1, &QAction::triggered, this,
                                [this] { Acercade1Click(Acercade1); });
    application::connectGuarded(Shutdown1, &QAction::triggered, this,
                                [this] { Shutdown1Click(Shutdown1); });

    OutboxMenu = new QMenu(this);
    OutboxMenu->setObjectName(QStringLiteral("OutboxMenu"));
    RetryNow1 = OutboxMenu->addAction(QStringLiteral("Reintentar ahora"));
    RetryNow1->setObjectName(QStringLiteral("RetryNow1"));
    DeleteOutbox1 = OutboxMenu->addAction(QStringLiteral("Borrar"));
    DeleteOutbox1->setObjectName(QStringLiteral("DeleteOutbox1"));
    CheckReach1 = OutboxMenu->addAction(win1252::toUnicode("Comprobar conexi\xF3n"));
    CheckReach1->setObjectName(QStringLiteral("CheckReach1"));
    application::connectGuarded(RetryNow1, &QAction::triggered, this,
                                [this] { RetryNow1Click(RetryNow1); });
    application::connectGuarded(DeleteOutbox1, &QAction::triggered, this,
                                [this] { DeleteOutbox1Click(DeleteOutbox1); });
    application::connectGuarded(CheckReach1, &QAction::triggered, this,
                                [this] { CheckReach1Click(CheckReach1); });
}

void TBoxes::ConnectSession() {
    Session* session = m_session.get();
    // The session's handlers report their errors as the window's do.
    connect(session, &Session::failure, this,
            [](const QByteArray& what) { application::reportError(what.constData()); });
    connect(session, &Session::statusChanged, this, [this] { UpdateTrayIcon(NotifyIcon::Modify); });
    connect(session, &Session::mailStored, this, [this](const QByteArray& name) {
        desktop_notices::newMail(*this, name);
        // Enabling it while it runs does not restart its countdown.
        if (OutOfView() && !NewMessage->isActive()) NewMessage->start();
    });
    connect(session, &Session::unreadChanged, this, [this](const QByteArray& name) {
        if (AllBox->listing()->folder() == message_file::kInbox)
            AllBox->listing()->unreadChanged(name);
    });
    connect(session, &Session::sendingProgress, this,
            [this](const QByteArray& name, int percent) { ShowSendingProgress(name, percent); });
    connect(session, &Session::delivered, this, [this](const QByteArray& name) {
        // Delivered: it leaves the outbox listing in view at once.
        if (m_view == View::Outbox && AllBox->listing()->folder() == message_file::kOutbox)
            AllBox->listing()->removeName(name);
    });
    connect(session, &Session::deliveryChanged, this, [this] {
        if (m_view == View::Outbox) ShowDelivery();
    });
    connect(session, &Session::outboxAsked, this, [this] {
        Properties1Click(this);
        ActiveImage3Click(this);
    });
    connect(session, &Session::chatLine, this,
            [this](const QByteArray& line, bool incoming) { m_paneAppender->add(line, incoming); });
    connect(session, &Session::chatArrived, this,
            [this](const QByteArray& from, const QByteArray& text) {
                desktop_notices::chatLine(*this, from, text);
            });
    connect(session, &Session::bookChanged, this,
            [this](const std::vector<address_book::Entry>& previous) { BookChanged(previous); });
    connect(session, &Session::presenceChanged, this, [this](int i) { ShowPresence(i); });
    connect(session, &Session::presenceRenewed, this, [this] {
        if (m_discoveryWindow != nullptr) m_discoveryWindow->refresh();
    });
    // The command line's "show": as Properties1Click.
    connect(session, &Session::showRequested, this, [this] { Properties1Click(this); });

    ChatList list;
    list.count = [this] { return m_userList ? m_userList->UserList->count() : 0; };
    list.isTicked = [this](int i) {
        const QListWidgetItem* item = m_userList ? m_userList->UserList->item(i) : nullptr;
        return item != nullptr && item->checkState() == Qt::Checked;
    };
    list.tick = [this](int i) {
        if (QListWidgetItem* item = m_userList ? m_userList->UserList->item(i) : nullptr)
            item->setCheckState(Qt::Checked);
    };
    list.untick = [this](int i) {
        if (QListWidgetItem* item = m_userList ? m_userList->UserList->item(i) : nullptr)
            item->setCheckState(Qt::Unchecked);
    };
    list.text = [this](int i) {
        const QListWidgetItem* item = m_userList ? m_userList->UserList->item(i) : nullptr;
        return item != nullptr ? win1252::encodeText(item->text()) : QByteArray();
    };
    session->SetChatList(std::move(list));
}

void TBoxes::FormDestroy(QObject* /*Sender*/) {
    if (m_destroyed) return;
    m_destroyed = true;
    m_session->End();
    UpdateTrayIcon(NotifyIcon::Delete);
}

// --- Status and tray icon -------------------------------------------------

QByteArray TBoxes::StatusText() const {
    return status::StatusText(m_session->status());
}

const QIcon& TBoxes::CurrentTrayIcon() const {
    return status::showsNewMessagesIcon(m_session->status()) ? imagenOFF : imagenOn;
}

void TBoxes::UpdateTrayIcon(int action) {
    NotifyIcon* icon = m_environment.notifyIcon;
    if (icon == nullptr) return;
    // The desktop's refusals are not reported: the program goes on without
    // the icon or with the old one.
    if (action == NotifyIcon::Modify) {
        icon->notify(NotifyIcon::Modify, CurrentTrayIcon(), TrayTip());
    } else {
        icon->notify(static_cast<NotifyIcon::Action>(action), QIcon(), QByteArray());
    }
}

QByteArray TBoxes::TrayTip() const {
    return m_session->TrayTip();
}

void TBoxes::TrayMessage(int mouseMessage) {
    switch (mouseMessage) {
        case NotifyIcon::kLeftDoubleClick:
            Properties1Click(this);
            break;
        case NotifyIcon::kRightButtonUp: {
            const std::optional<QPoint> cursor = m_environment.notifyIcon != nullptr
                                                     ? m_environment.notifyIcon->cursorPosition()
                                                     : std::nullopt;
            if (cursor) {
                // Forward first, so that the menu closes when the user clicks elsewhere.
                raise();
                activateWindow();
                PopupMenu1->popup(*cursor);
            } else {
                show();
                raise();
                activateWindow();
            }
            break;
        }
        default:
            break;
    }
}

void TBoxes::Properties1Click(QObject* /*Sender*/) {
    show();
    // Shown but covered by another window is not in view: bring it forward.
    raise();
    activateWindow();
}

void TBoxes::Acercade1Click(QObject* /*Sender*/) {
    QByteArray text = credits::aboutText(ZARAVU_VERSION);
    if (!OwnFingerprint().isEmpty())
        text += "\n\nHuella de este equipo:\n" + secure_identity::grouped(OwnFingerprint());
    application::showMessage(text);
}

void TBoxes::Shutdown1Click(QObject* /*Sender*/) {
    close();
}

void TBoxes::FormCloseQuery(QObject* /*Sender*/) {
    // Closing the principal window is what ends the program.
    if (m_userList) m_userList->End();
}

void TBoxes::closeEvent(QCloseEvent* event) {
    FormCloseQuery(this);
    event->accept();
}

void TBoxes::ActiveImage4Click(QObject* /*Sender*/) {
    // Without a notification area a hidden window could not be reached
    // again: it is minimised instead.
    if (m_environment.notifyIcon != nullptr && !m_environment.notifyIcon->available())
        showMinimized();
    else
        hide();
    if (m_userList && m_userList->isVisible()) m_userList->hide();
    if (m_userList) m_userList->ForgetDismissal();
}

void TBoxes::ChatTo(const QByteArray& line, const std::vector<int>& recipients) {
    m_session->ChatTo(line, recipients);
}

// --- Address book -----------------------------------------------------------

void TBoxes::LoadUsers() {
    FillUsers(m_session->AddressBook());
    // A combo box selects its first item by itself; no recipient is chosen
    // until the user picks one.
    para->setCurrentIndex(-1);
}

void TBoxes::FillUsers(const std::vector<address_book::Entry>& book) {
    for (const address_book::Entry& entry : book) para->addItem(win1252::decodeText(entry.name));
    ShowAddressBookNote();
}

std::vector<address_book::Entry> TBoxes::AddressBook() const {
    return m_session->AddressBook();
}

QByteArray TBoxes::NameOfAddress(const QByteArray& address) const {
    return m_session->NameOfAddress(address);
}

// --- Keys and mouse, routed to the handlers ----------------------------------

bool TBoxes::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (watched == AllBox && enter) {
            char typed = 13;
            application::guarded([&] { AllBoxKeyPress(AllBox, typed); });
            return true;
        }
        if (watched == LineChat && enter) {
            char typed = 13;
            application::guarded([&] { LineChatKeyPress(LineChat, typed); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
