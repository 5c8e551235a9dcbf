#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "app/ui/MailAttachments.h"
#include "app/ui/MessageOpener.h"
#include "mail/Attachment.h"
#include "mail/MessageFile.h"
#include "platform/Win1252.h"
#include "tests/support/AttachmentBlock.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace testing_support;

namespace {

// The order matters: entry 0 is this machine, so mail sent to it lands in the same program's
// inbox, and entry 1 is the peer that most of the tests use as sender. The tests refer to both by
// index in the recipient list.
const QByteArray kUsers = "127.0.0.1 Yo mismo\n10.0.0.2 Maria Pia\n";
// The reading view's date and the quoting line are expected to agree with this name: 2002-05-12 @
// 14.30 shows as 12/05/2002 14.30. The message text itself holds no date.
const QString kName = QStringLiteral("2002-05-12 @ 14.30'457.txt");

struct Program : BoxesHarness {
    Program() : BoxesHarness({.usersCfg = kUsers, .fixedClock = true}) {}
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
};

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Values cover 0
// to 255, which puts line ends, zeros and non-ASCII bytes through the attachment encoding.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& c : bytes) c = static_cast<char>(generator.bounded(256));
    return bytes;
}

// The button of this caption beside a list of attachments, with row `row`
// made current; none when it does not act on that row.
QPushButton* rowButton(QListWidget* list, int row, const QString& caption) {
    list->setCurrentRow(row);
    for (QPushButton* button :
         list->parentWidget()->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        if (button->text() == caption && !button->isHidden() && button->isEnabled()) return button;
    return nullptr;
}

QString rowText(QListWidget* list, int row) {
    const QListWidgetItem* item = list->item(row);
    return item != nullptr ? item->text() : QString();
}

// Answers the question boxes with the button of this caption: those open
// when answerOpen() is called (a question is open when the call that asks
// returns), and those the event loop finds open.
class Answer : public QObject {
public:
    explicit Answer(QString caption) : m_caption(std::move(caption)) {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &Answer::answerOpen);
        m_timer.start();
    }
    void answerOpen() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) continue;
            texts << box->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == m_caption) button->click();
        }
    }
    QStringList texts;

private:
    QString m_caption;
    QTimer m_timer;
};

// What QDesktopServices was asked to open.
class OpenRecorder : public QObject {
    Q_OBJECT
public:
    // Takes over "file" URLs for the whole application, so no desktop viewer starts during the
    // test. The handler is found by its slot name, which is why this class needs Q_OBJECT and the
    // moc include at the end. The destructor has to unregister it, or Qt would keep a handler
    // whose object is gone.
    OpenRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Plays a drag as two synchronous events that share one QMimeData, which has to outlive both. The
// enter event comes first, as in a real drag, and must be accepted for the drop to make sense. A
// failed ASSERT only leaves this helper; the calling test goes on.
void dropFiles(QWidget* target, const QStringList& files) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : files) urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
}

void openFirstInboxRow(Program& p) {
    p.b().ActiveImage2Click(nullptr);
    ASSERT_TRUE(p.waitListed());
    BoxesPage(p.b()).AllBox()->setCurrentCell(0, 0);
    p.b().AllBoxDblClick(nullptr);
}

}  // namespace

// --- Composing -------------------------------------------------------------------

// Files chosen and dropped go out with the message, arrive whole and are
// offered back; a file taken out again stays behind.
TEST(AttachCompose, DroppedAndChosenFilesArriveWhole) {
    Program p;
    const QByteArray photo = randomBytes(3 * attachment::kBytesPerLine + 11);
    p.folder.write(QStringLiteral("foto.jpg"), photo);
    p.folder.write(QStringLiteral("nota.txt"), "quitada");
    p.folder.write(QStringLiteral("hoja.csv"), "a;b\r\n1;2\r\n");
    p.b().show();
    p.compose(0, QStringLiteral("Fotos"), QStringLiteral("Van dos."));
    ComposeAttachments& files = *BoxesPage(p.b()).AdjuntosNuevos();
    EXPECT_TRUE(files.Adjuntar()->isVisible());
    EXPECT_TRUE(files.Limite()->text().contains(QStringLiteral("45 MiB")));
    dropFiles(BoxesPage(p.b()).Mensaje()->viewport(), {p.path(QStringLiteral("foto.jpg"))});
    files.add({p.path(QStringLiteral("nota.txt")), p.path(QStringLiteral("hoja.csv"))});
    ASSERT_EQ(files.Lista()->count(), 3);
    EXPECT_TRUE(files.Lista()->isVisible());
    EXPECT_TRUE(BoxesPage(p.b()).Mensaje()->toPlainText() ==
                QStringLiteral("Van dos."));  // no names pasted
    EXPECT_LT(BoxesPage(p.b()).Mensaje()->height(), attachment_layout::kBody.height());
    QPushButton* remove = rowButton(files.Lista(), 1, QStringLiteral("Quitar"));
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(remove->accessibleName().isEmpty());
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return files.Lista()->count() == 2; }));
    EXPECT_TRUE(rowText(files.Lista(), 1).startsWith(QStringLiteral("hoja.csv")));

    p.clickEnviar();
    ASSERT_TRUE(waitUntil([&] { return p.folder.files(QStringLiteral("inbox")).size() == 1; }));
    EXPECT_EQ(files.Lista()->count(), 0);  // sent: the compose view starts empty
    openFirstInboxRow(p);
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(), QStringLiteral("Van dos."));
    ReadingAttachments& got = *BoxesPage(p.b()).AdjuntosLeidos();
    ASSERT_EQ(got.Lista()->count(), 2);
    EXPECT_TRUE(got.Lista()->isVisible());
    EXPECT_EQ(rowText(got.Lista(), 0), QStringLiteral("foto.jpg  (22,0 KiB)"));
    ASSERT_NE(rowButton(got.Lista(), 0, win1252::toUnicode("Guardar\x85")), nullptr);
    ASSERT_NE(rowButton(got.Lista(), 0, QStringLiteral("Abrir")), nullptr);
    ASSERT_TRUE(got.saveAs(0, p.path(QStringLiteral("copia.jpg"))));
    EXPECT_EQ(p.folder.read(QStringLiteral("copia.jpg")), photo);
    ASSERT_TRUE(got.saveAs(1, p.path(QStringLiteral("copia.csv"))));
    EXPECT_EQ(p.folder.read(QStringLiteral("copia.csv")), QByteArray("a;b\r\n1;2\r\n"));
}

TEST(AttachCompose, ShortcutOpensTheFileDialog) {
    Program p;
    p.folder.write(QStringLiteral("elegido.pdf"), "%PDF");
    p.b().show();
    p.b().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.b()));
    p.compose(0, QStringLiteral("x"), QString());
    QTest::keyClick(&p.b(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    // The dialog is open beside the window; the test answers it as the user would.
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return dialog != nullptr;
    }));
    dialog->selectFile(p.path(QStringLiteral("elegido.pdf")));
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(
        waitUntil([&] { return BoxesPage(p.b()).AdjuntosNuevos()->Lista()->count() == 1; }));
    EXPECT_EQ(BoxesPage(p.b()).AdjuntosNuevos()->paths(),
              QStringList{p.path(QStringLiteral("elegido.pdf"))});
}

// Over the bound nothing is added, and a file grown past it after being
// chosen stops the send before anything is written.
TEST(AttachCompose, OverTheBoundNothingIsWritten) {
    Program p;
    p.b().show();
    p.compose(0, QStringLiteral("grande"), QStringLiteral("cuerpo"));
    const QString big = p.path(QStringLiteral("grande.iso"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(attachment::kMaxFileBytes + 1));  // sparse: no bytes written
    }
    {
        MessageBoxCatcher boxes;
        BoxesPage(p.b()).AdjuntosNuevos()->add({big});
        boxes.closeOpen();
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("45 MiB")));
    }
    EXPECT_EQ(BoxesPage(p.b()).AdjuntosNuevos()->Lista()->count(), 0);

    const QString grows = p.path(QStringLiteral("crece.bin"));
    p.folder.write(QStringLiteral("crece.bin"), "poco");
    BoxesPage(p.b()).AdjuntosNuevos()->add({grows});
    ASSERT_EQ(BoxesPage(p.b()).AdjuntosNuevos()->Lista()->count(), 1);
    {
        QFile file(grows);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(attachment::kMaxFileBytes + 1));
    }
    MessageBoxCatcher boxes;
    p.clickEnviar();
    boxes.closeOpen();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("No se ha guardado nada")));
    EXPECT_TRUE(p.folder.files(QStringLiteral("outbox")).isEmpty());
    EXPECT_EQ(BoxesPage(p.b()).asunto()->text(),
              QStringLiteral("grande"));  // the form stays as it was
}

// --- Reading ---------------------------------------------------------------------

TEST(AttachReading, ADamagedBlockStaysTextAndIsMarked) {
    Program p;
    const QByteArray lying = attachmentBlock("roto.bin", "contenido", "99");
    p.folder.write(QStringLiteral("inbox/") + kName, "10.0.0.2\r\nAdjunto\r\nmira\r\n" + lying +
                                                         attachmentBlock("bien.txt", "sano", "4"));
    p.b().show();
    openFirstInboxRow(p);
    ReadingAttachments& got = *BoxesPage(p.b()).AdjuntosLeidos();
    ASSERT_EQ(got.Lista()->count(), 2);
    EXPECT_EQ(rowText(got.Lista(), 0), win1252::toUnicode("roto.bin: adjunto da\xF1"
                                                          "ado (el tama\xF1o no coincide)"));
    EXPECT_EQ(rowButton(got.Lista(), 0, QStringLiteral("Abrir")), nullptr);
    EXPECT_NE(rowButton(got.Lista(), 1, QStringLiteral("Abrir")), nullptr);
    // The damaged block reads as any peer without attachments shows it.
    EXPECT_EQ(
        BoxesPage(p.b()).Mensaje()->toPlainText(),
        QStringLiteral("mira\n") + win1252::toUnicode(lying.trimmed())
                                       .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Nothing was written anywhere by reading it.
    EXPECT_EQ(QDir(p.folder.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("users.cfg")});
}

// A message too large to read at once is read beside the window, which says
// so meanwhile and then shows the body and its files; a view shown before
// the read ends keeps what it shows.
TEST(AttachReading, ALargeMessageIsReadBesideTheWindow) {
    Program p;
    p.folder.write(QStringLiteral("grande.bin"), randomBytes(2 * MessageOpener::kReadAtOnceBytes));
    {
        QFile message(p.folder.path() + QStringLiteral("/inbox/") + kName);
        ASSERT_TRUE(message.open(QIODevice::WriteOnly));
        attachment::writeMessage(
            message, message_file::composedBytes("10.0.0.2", "Grande", "linea 1"),
            attachment::sourcesOf({p.folder.path() + QStringLiteral("/grande.bin")}));
    }
    p.b().show();
    openFirstInboxRow(p);
    EXPECT_TRUE(p.b().Opener()->busy());
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(),
              QStringLiteral("Abriendo el mensaje\u2026"));
    EXPECT_EQ(BoxesPage(p.b()).Label2()->text(), QStringLiteral("Asunto:  Grande"));
    EXPECT_FALSE(BoxesPage(p.b()).Responder()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !p.b().Opener()->busy(); }));
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(), QStringLiteral("linea 1"));
    ASSERT_EQ(BoxesPage(p.b()).AdjuntosLeidos()->Lista()->count(), 1);
    EXPECT_NE(rowButton(BoxesPage(p.b()).AdjuntosLeidos()->Lista(), 0, QStringLiteral("Abrir")),
              nullptr);
    EXPECT_TRUE(BoxesPage(p.b()).Responder()->isVisible());
    EXPECT_TRUE(BoxesPage(p.b()).Fecha()->isVisible());

    // Gone to the compose view before the read ends: the draft stays.
    openFirstInboxRow(p);
    ASSERT_TRUE(p.b().Opener()->busy());
    p.b().ActiveImage1Click(nullptr);
    QTest::keyClicks(BoxesPage(p.b()).Mensaje(), QStringLiteral("borrador"));
    ASSERT_TRUE(waitUntil([&] { return !p.b().Opener()->busy(); }));
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(), QStringLiteral("borrador"));
    EXPECT_FALSE(BoxesPage(p.b()).AdjuntosLeidos()->Lista()->isVisible());
    EXPECT_FALSE(BoxesPage(p.b()).Responder()->isVisible());
}

TEST(AttachReading, SavingAsksBeforeReplacing) {
    Program p;
    p.folder.write(QStringLiteral("inbox/") + kName,
                   "10.0.0.2\r\nA\r\n" + attachmentBlock("a.txt", "nuevo", "5"));
    p.folder.write(QStringLiteral("a.txt"), "viejo");
    openFirstInboxRow(p);
    ReadingAttachments& got = *BoxesPage(p.b()).AdjuntosLeidos();
    {
        Answer back(QStringLiteral("Volver"));
        EXPECT_FALSE(got.saveAs(0, p.path(QStringLiteral("a.txt"))));
        back.answerOpen();
        ASSERT_EQ(back.texts.size(), 1);
    }
    EXPECT_EQ(p.folder.read(QStringLiteral("a.txt")), QByteArray("viejo"));
    Answer replace(QStringLiteral("Reemplazar"));
    EXPECT_FALSE(got.saveAs(0, p.path(QStringLiteral("a.txt"))));  // it asks first
    replace.answerOpen();
    ASSERT_EQ(replace.texts.size(), 1);
    EXPECT_EQ(p.folder.read(QStringLiteral("a.txt")), QByteArray("nuevo"));
}

TEST(AttachReading, TheSaveDialogOffersTheSafeName) {
    Program p;
    p.folder.write(QStringLiteral("inbox/") + kName,
                   "10.0.0.2\r\nA\r\n" + attachmentBlock("../../con.txt", "x", "1"));
    openFirstInboxRow(p);
    BoxesPage(p.b()).AdjuntosLeidos()->GuardarClick(0);
    // The dialog is open beside the window; the test reads what it offers.
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return dialog != nullptr;
    }));
    const QString offered = dialog->selectedFiles().value(0);
    dialog->reject();
    EXPECT_EQ(QFileInfo(offered).fileName(), QStringLiteral("_con.txt"));
}

TEST(AttachReading, OpenGoesThroughAPrivateFolder) {
    Program p;
    p.folder.write(QStringLiteral("inbox/") + kName,
                   "10.0.0.2\r\nA\r\n" + attachmentBlock("plano.pdf", "%PDF-1.4", "8") +
                       attachmentBlock("../plano.txt", "otro", "4"));
    openFirstInboxRow(p);
    OpenRecorder recorder;
    ReadingAttachments& got = *BoxesPage(p.b()).AdjuntosLeidos();
    QTest::mouseClick(rowButton(got.Lista(), 0, QStringLiteral("Abrir")), Qt::LeftButton);
    const QString second = got.AbrirClick(1);
    ASSERT_EQ(recorder.opened.size(), 2);
    const QString first = recorder.opened[0].toLocalFile();
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("plano.pdf"));
    EXPECT_EQ(recorder.opened[1].toLocalFile(), second);
    EXPECT_TRUE(first.startsWith(got.openFolder() + QLatin1Char('/')));
    EXPECT_TRUE(second.startsWith(got.openFolder() + QLatin1Char('/')));
    QFile opened(first);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll(), QByteArray("%PDF-1.4"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(got.openFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Nothing went into the working folder.
    EXPECT_FALSE(QFileInfo::exists(p.path(QStringLiteral("plano.pdf"))));
}

namespace {

// What the desktop's own handler did with what it was given: the real
// xdg-open, in a desktop environment of the test's own (its data, its
// configuration), whose handler for every type logs the file it got and,
// as a file manager that trusts desktop entries does, runs an entry's Exec.
class RealDesktop : public QObject {
    Q_OBJECT
public:
    RealDesktop() {
        const QString root = m_root.path();
        QDir(root).mkpath(QStringLiteral("data/applications"));
        QDir(root).mkpath(QStringLiteral("config"));
        write(QStringLiteral("runner.sh"), "#!/bin/sh\necho \"$1\" >> " +
                                               QFile::encodeName(handledPath()) +
                                               "\ngrep '^Exec=' \"$1\" | cut -d= -f2- | sh\n");
        QFile(m_root.filePath(QStringLiteral("runner.sh")))
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
        QByteArray types;
        QByteArray defaults = "[Default Applications]\n";
        for (const char* type : {"text/plain", "text/html", "application/x-desktop",
                                 "application/x-shellscript", "image/png", "application/pdf"}) {
            types += QByteArray(type) + ';';
            defaults += QByteArray(type) + "=runner.desktop\n";
        }
        write(QStringLiteral("data/applications/runner.desktop"),
              "[Desktop Entry]\nType=Application\nName=Runner\nExec=" +
                  QFile::encodeName(m_root.filePath(QStringLiteral("runner.sh"))) +
                  " %f\nMimeType=" + types + "\n");
        write(QStringLiteral("config/mimeapps.list"), defaults);
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    }
    ~RealDesktop() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QString markerPath() const { return m_root.filePath(QStringLiteral("ran")); }
    QString handledPath() const { return m_root.filePath(QStringLiteral("handled")); }
    QStringList handled() const {
        QFile file(handledPath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

public slots:
    // What QDesktopServices does on a desktop without a portal: xdg-open on
    // the file, which here waits for the handler.
    void open(const QUrl& url) {
        QProcess xdgOpen;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));  // only looked at
        environment.insert(QStringLiteral("HOME"), m_root.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           m_root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"),
                           m_root.filePath(QStringLiteral("none")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           m_root.filePath(QStringLiteral("config")));
        xdgOpen.setProcessEnvironment(environment);
        xdgOpen.start(QStringLiteral("xdg-open"), {url.toLocalFile()});
        xdgOpen.waitForFinished();
    }

private:
    void write(const QString& name, const QByteArray& bytes) {
        QFile file(m_root.filePath(name));
        if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    }
    QTemporaryDir m_root;
};

}  // namespace

// Nothing received runs by being opened: a desktop entry, a script or a web
// page, by its name or by its content, never reaches the desktop's handler;
// "Abrir" offers to save it instead. A document does reach it.
TEST(AttachReading, OpenNeverHandsOverWhatCouldRun) {
    Program p;
    RealDesktop desktop;
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Factura\nExec=touch " +
                             QFile::encodeName(desktop.markerPath()) + "\n";
    const QByteArray script = "#!/bin/sh\ntouch " + QFile::encodeName(desktop.markerPath()) + "\n";
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/"
        "p+hUJgAAAABJRU5ErkJggg==");
    struct Case {
        QByteArray name;
        QByteArray bytes;
    } hostile[] = {
        {"factura.desktop", entry},
        {"factura.txt", entry},  // an entry by its content
        {"instalar.sh", script},
        {"foto.png", script},  // a script by its content
        {"pagina.html", "<html><script>alert(1)</script></html>"},
    };
    QByteArray body = "10.0.0.2\r\nA\r\n";
    for (const Case& c : hostile)
        body += attachmentBlock(c.name, c.bytes, QByteArray::number(c.bytes.size()));
    body += attachmentBlock("plano.png", png, QByteArray::number(png.size()));
    p.folder.write(QStringLiteral("inbox/") + kName, body);
    openFirstInboxRow(p);
    ReadingAttachments& got = *BoxesPage(p.b()).AdjuntosLeidos();
    ASSERT_EQ(got.Lista()->count(), 6);
    for (int row = 0; row < 5; ++row) {
        Answer back(QStringLiteral("Volver"));
        QTest::mouseClick(rowButton(got.Lista(), row, QStringLiteral("Abrir")), Qt::LeftButton);
        back.answerOpen();
        ASSERT_EQ(back.texts.size(), 1) << row;
        EXPECT_TRUE(back.texts[0].contains(QStringLiteral("podría ser un programa")));
    }
    EXPECT_TRUE(desktop.handled().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(desktop.markerPath()));
    const QString opened = got.AbrirClick(5);
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(desktop.handled(), QStringList{opened});
    // The copy handed over can be read, never run.
    EXPECT_EQ(QFileInfo(opened).permissions() &
                  (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther),
              QFileDevice::Permissions());
}

// A message of more blocks than one carries: the first thousand are listed
// as rows of text, a last row says how many stayed text, and the buttons
// beside the list act on the current row.
TEST(AttachReading, ManyBlocksListAsRowsOfText) {
    Program p;
    QByteArray body = "10.0.0.2\r\nMuchos\r\nhola\r\n";
    for (qsizetype n = 0; n < attachment::kMaxBlocks + 7; ++n)
        body += attachmentBlock("f" + QByteArray::number(n) + ".txt", "x", "1");
    body += attachmentBlock("ultimo.txt", "fin", "3");  // past the bound: text
    p.folder.write(QStringLiteral("inbox/") + kName, body);
    p.b().show();
    openFirstInboxRow(p);
    QListWidget* list = BoxesPage(p.b()).AdjuntosLeidos()->Lista();
    ASSERT_EQ(list->count(), attachment::kMaxBlocks + 1);
    for (int row = 0; row < list->count(); ++row)
        ASSERT_EQ(list->itemWidget(list->item(row)), nullptr) << row;
    EXPECT_EQ(rowText(list, 999), QStringLiteral("f999.txt  (1 byte)"));
    EXPECT_EQ(rowText(list, 1000), QStringLiteral("8 bloques más quedan como texto"));
    EXPECT_EQ(list->item(1000)->toolTip(),
              QStringLiteral("8 bloques más quedan como texto: un mensaje lleva hasta 1.000 "
                             "adjuntos."));
    EXPECT_EQ(rowButton(list, 1000, QStringLiteral("Abrir")), nullptr);
    EXPECT_TRUE(BoxesPage(p.b()).Mensaje()->toPlainText().endsWith(
        QStringLiteral("-----END ZARAVU ATTACHMENT-----")));
    EXPECT_TRUE(
        BoxesPage(p.b()).Mensaje()->toPlainText().contains(QStringLiteral("Nombre: ultimo.txt")));
    ASSERT_TRUE(BoxesPage(p.b()).AdjuntosLeidos()->saveAs(998, p.path(QStringLiteral("f998.txt"))));
    EXPECT_TRUE(QFileInfo(p.path(QStringLiteral("f998.txt"))).isFile());
}

// Saving takes the blocks the reading view found while the file is as it
// was (size, time, inode): here an earlier block was renamed in place to the
// saved one's name, which a new reading would call "nombre repetido".
TEST(AttachReading, SavingUsesWhatTheOpeningRead) {
    Program p;
    const QString message = QStringLiteral("inbox/") + kName;
    p.folder.write(message, "10.0.0.2\r\nA\r\n" + attachmentBlock("a1.txt", "uno", "3") +
                                attachmentBlock("a2.txt", "dos", "3"));
    openFirstInboxRow(p);
    const QString path = p.path(message);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        bytes.replace("Nombre: a1.txt", "Nombre: a2.txt");
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    MessageBoxCatcher boxes;
    ASSERT_TRUE(BoxesPage(p.b()).AdjuntosLeidos()->saveAs(1, p.path(QStringLiteral("copia.txt"))))
        << boxes.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(p.folder.read(QStringLiteral("copia.txt")), QByteArray("dos"));
}

// Each row reads "NAME (SIZE)" to a screen reader, each button beside the
// list is a push button named for the row it acts on and draws a focus mark
// in black and white, and the bound's label gives its text.
TEST(AttachReading, RowsAndButtonsAreNamedForScreenReaders) {
    Program p;
    p.folder.write(QStringLiteral("inbox/") + kName,
                   "10.0.0.2\r\nA\r\n" + attachmentBlock("plano.png", "12345", "5") +
                       attachmentBlock("roto.bin", "x", "9"));
    p.b().show();
    p.b().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.b()));
    openFirstInboxRow(p);
    ReadingAttachments& got = *BoxesPage(p.b()).AdjuntosLeidos();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(got.Lista());
    ASSERT_NE(list, nullptr);
    QStringList rows;
    for (int i = 0; i < list->childCount(); ++i) rows << list->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(rows.contains(QStringLiteral("plano.png (5 bytes)")))
        << rows.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(
        rows.contains(win1252::toUnicode("roto.bin: adjunto da\xF1"
                                         "ado (el tama\xF1o no coincide)")));
    // In the window's tree, beside the list, named for the current row.
    got.Lista()->setCurrentRow(0);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&p.b());
    QStringList buttons;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* child = window->child(i);
        if (child->role() == QAccessible::Button && !child->state().invisible)
            buttons << child->text(QAccessible::Name);
    }
    EXPECT_TRUE(buttons.contains(QStringLiteral("Guardar el adjunto plano.png (5 bytes)")));
    EXPECT_TRUE(buttons.contains(QStringLiteral("Abrir el adjunto plano.png (5 bytes)")));
    got.Guardar()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return got.Guardar()->hasFocus(); }));
    // The mark is the keyboard's: a key is what the user last pressed.
    QTest::keyClick(got.Guardar(), Qt::Key_Shift);
    const QImage shot = got.Guardar()->grab().toImage();
    int black = 0;
    int white = 0;
    for (int x = 0; x < shot.width(); ++x) {
        const QRgb pixel = shot.pixel(x, 1);
        black += pixel == qRgb(0, 0, 0) ? 1 : 0;
        white += pixel == qRgb(255, 255, 255) ? 1 : 0;
    }
    EXPECT_GT(black, shot.width() / 5);  // dashes of both along the edge
    EXPECT_GT(white, shot.width() / 5);

    p.b().ActiveImage1Click(nullptr);
    BoxesPage(p.b()).AdjuntosNuevos()->add({p.path(QStringLiteral("users.cfg"))});
    QAccessibleInterface* bound =
        QAccessible::queryAccessibleInterface(BoxesPage(p.b()).AdjuntosNuevos()->Limite());
    EXPECT_EQ(bound->text(QAccessible::Name), QStringLiteral("Límite de los adjuntos"));
    EXPECT_EQ(bound->text(QAccessible::Description), QStringLiteral("hasta 45 MiB en total"));
    QAccessibleInterface* remove =
        QAccessible::queryAccessibleInterface(BoxesPage(p.b()).AdjuntosNuevos()->Quitar());
    EXPECT_EQ(remove->role(), QAccessible::Button);
    EXPECT_TRUE(remove->text(QAccessible::Name)
                    .startsWith(QStringLiteral("Quitar el adjunto users.cfg (")));
}

TEST(AttachReading, TheListingMarksMessagesWithAttachments) {
    Program p;
    p.folder.write(QStringLiteral("inbox/a.txt"),
                   "10.0.0.2\r\nCon\r\n" + attachmentBlock("a", "a", "1"));
    p.folder.write(QStringLiteral("inbox/b.txt"), "10.0.0.2\r\nSin\r\nnada\r\n");
    p.folder.write(QStringLiteral("outbox/c.txt"),
                   "10.0.0.2\r\nSale\r\n" + attachmentBlock("c", "c", "1"));
    // The tip as the grid's model gives it.
    auto tip = [&p](int row, int column) {
        const QAbstractItemModel* model = BoxesPage(p.b()).AllBox()->model();
        return model->data(model->index(row, column), Qt::ToolTipRole).toString();
    };
    p.b().ActiveImage2Click(nullptr);
    ASSERT_TRUE(p.waitListed());
    EXPECT_EQ(BoxesPage(p.b()).AllBox()->model()->columnCount(), 4);
    EXPECT_EQ(p.cell(0, 2), QStringLiteral("Con"));
    EXPECT_TRUE(tip(0, 2).contains(QStringLiteral("<img")));
    EXPECT_TRUE(tip(0, 2).contains(QStringLiteral("Con")));
    EXPECT_FALSE(tip(1, 2).contains(QStringLiteral("<img")));
    // The outbox's tips keep the mark beside what they tell of the delivery.
    p.b().ActiveImage3Click(nullptr);
    ASSERT_TRUE(p.waitListed());
    EXPECT_TRUE(tip(0, 2).contains(QStringLiteral("<img")));
    EXPECT_FALSE(tip(0, 1).contains(QStringLiteral("<img")));
}

// --- Dates, answering, forwarding --------------------------------------------------

TEST(AttachReading, TheReadingViewGivesTheWholeDateAndWho) {
    Program p;
    p.folder.write(QStringLiteral("inbox/") + kName, "10.0.0.2\r\nHola\r\nuno\r\n");
    p.folder.write(QStringLiteral("outbox/") + kName, "10.0.0.2\r\nSale\r\ndos");
    p.b().show();
    openFirstInboxRow(p);
    EXPECT_EQ(BoxesPage(p.b()).Label1()->text(), QStringLiteral("De:     Maria Pia"));
    EXPECT_EQ(BoxesPage(p.b()).Fecha()->text(), QStringLiteral("Fecha:  12/05/2002 14.30"));
    EXPECT_TRUE(BoxesPage(p.b()).Fecha()->isVisible());
    EXPECT_TRUE(BoxesPage(p.b()).Responder()->isVisible());
    EXPECT_TRUE(BoxesPage(p.b()).Reenviar()->isVisible());
    EXPECT_FALSE(BoxesPage(p.b()).AdjuntosLeidos()->Lista()->isVisible());  // no attachments
    p.b().ActiveImage3Click(nullptr);
    ASSERT_TRUE(p.waitListed());
    p.b().AllBoxDblClick(nullptr);
    EXPECT_EQ(BoxesPage(p.b()).Label1()->text(), QStringLiteral("Para:   Maria Pia"));
    EXPECT_FALSE(BoxesPage(p.b()).Responder()->isVisible());  // nothing to answer in the outbox
    EXPECT_FALSE(BoxesPage(p.b()).Reenviar()->isVisible());
    p.b().ActiveImage1Click(nullptr);
    EXPECT_FALSE(BoxesPage(p.b()).Fecha()->isVisible());
}

TEST(Answer, RespondQuotesTheMessageForItsSender) {
    struct Case {
        QByteArray subject;
        QString answered;
    } cases[] = {
        {"Hola", QStringLiteral("Re: Hola")},
        {"Re: Hola", QStringLiteral("Re: Hola")},
        {"RE:Hola", QStringLiteral("RE:Hola")},
        {"", QStringLiteral("Re: ")},
    };
    for (const Case& c : cases) {
        Program p;
        p.folder.write(QStringLiteral("inbox/") + kName, "10.0.0.2\r\n" + c.subject +
                                                             "\r\nlinea 1\r\n\r\nlinea 3\r\n" +
                                                             attachmentBlock("f.bin", "f", "1"));
        p.b().show();
        p.b().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&p.b()));
        openFirstInboxRow(p);
        // A button's shortcut clicks it as the mouse would, a moment later.
        QTest::keyClick(&p.b(), Qt::Key_R, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return BoxesPage(p.b()).para()->isVisible(); }))
            << c.subject.constData();
        EXPECT_EQ(BoxesPage(p.b()).para()->currentIndex(), 1);
        EXPECT_EQ(BoxesPage(p.b()).asunto()->text(), c.answered);
        EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(),
                  win1252::toUnicode("\nEl 12/05/2002 a las 14.30, Maria Pia escribi\xF3:\n"
                                     "> linea 1\n> \n> linea 3"));
        EXPECT_EQ(BoxesPage(p.b()).Mensaje()->textCursor().position(), 0);
        EXPECT_EQ(BoxesPage(p.b()).AdjuntosNuevos()->Lista()->count(),
                  0);  // an answer carries no files
    }
}

// An answer takes what the reading view read while the file is as it was
// then, and reads it again once it changed.
TEST(Answer, AFileChangedSinceItWasShownIsReadAgain) {
    Program p;
    p.folder.write(QStringLiteral("inbox/") + kName, "10.0.0.2\r\nHola\r\nprimero\r\n");
    p.b().show();
    openFirstInboxRow(p);
    ASSERT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(), QStringLiteral("primero"));
    p.folder.write(QStringLiteral("inbox/") + kName, "10.0.0.2\r\nOtro\r\nlo que vino luego\r\n");
    p.b().ResponderClick(nullptr);
    EXPECT_EQ(BoxesPage(p.b()).asunto()->text(), QStringLiteral("Re: Otro"));
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(),
              win1252::toUnicode("\nEl 12/05/2002 a las 14.30, Maria Pia escribi\xF3:\n"
                                 "> lo que vino luego"));
}

TEST(Answer, AnUnknownSenderIsSaidAndLeftToChoose) {
    Program p;
    p.folder.write(QStringLiteral("inbox/") + kName, "10.9.9.9\r\nHola\r\nx\r\n");
    openFirstInboxRow(p);
    BoxesPage(p.b()).para()->setCurrentIndex(0);
    MessageBoxCatcher boxes;
    QTest::mouseClick(BoxesPage(p.b()).Responder(), Qt::LeftButton);
    boxes.closeOpen();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("10.9.9.9")));
    EXPECT_EQ(BoxesPage(p.b()).para()->currentIndex(), -1);
    EXPECT_TRUE(BoxesPage(p.b()).para()->currentText().isEmpty());
    EXPECT_TRUE(BoxesPage(p.b()).Mensaje()->toPlainText().startsWith(
        QStringLiteral("\nEl 12/05/2002 a las 14.30, 10.9.9.9 escribi")));
}

TEST(Answer, ForwardCopiesTheMessageAndItsFiles) {
    Program p;
    p.folder.write(QStringLiteral("inbox/") + kName, "10.0.0.2\r\nRv: Hola\r\nlinea 1\r\n" +
                                                         attachmentBlock("f.bin", "datos", "5") +
                                                         attachmentBlock("roto.bin", "x", "7"));
    p.b().show();
    p.b().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.b()));
    openFirstInboxRow(p);
    BoxesPage(p.b()).para()->setCurrentIndex(1);
    QTest::keyClick(&p.b(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return BoxesPage(p.b()).para()->isVisible(); }));
    EXPECT_EQ(BoxesPage(p.b()).para()->currentIndex(), -1);
    EXPECT_TRUE(BoxesPage(p.b()).para()->hasFocus());  // the recipient comes first
    EXPECT_EQ(BoxesPage(p.b()).asunto()->text(), QStringLiteral("Rv: Hola"));
    const QString damaged = win1252::toUnicode(attachmentBlock("roto.bin", "x", "7").trimmed())
                                .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(),
              QStringLiteral("---- Mensaje reenviado ----\nDe: Maria Pia\nFecha: 12/05/2002 a "
                             "las 14.30\nAsunto: Rv: Hola\n\nlinea 1\n") +
                  damaged);
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->textCursor().position(), 0);
    // The intact file goes along; the damaged one only as the text it is.
    ASSERT_EQ(BoxesPage(p.b()).AdjuntosNuevos()->Lista()->count(), 1);
    const QStringList files = BoxesPage(p.b()).AdjuntosNuevos()->paths();
    QFile copy(files.value(0));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("datos"));
}

// --- Progress --------------------------------------------------------------------

namespace {

// A mail peer that answers every pair at once but the one numbered `holdAt`,
// which it keeps until told; `held` runs when that pair is in.
struct HoldingPeer {
    explicit HoldingPeer(int holdAt) {
        // Port 0 lets the system pick a free port, which the test reads back with serverPort().
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, holdAt] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto* buffer = new QByteArray;
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, buffer, holdAt] {
                                     *buffer += socket->readAll();
                                     // A pair is two texts, each after a four-digit decimal
                                     // length. With "0003abc0002hi", from is 3, so 11 bytes must
                                     // be in before the second length can be read; that gives 2
                                     // and a total of 13. Until then the handler returns and waits
                                     // for more data. The buffer is not emptied after a pair, so
                                     // the count is right only while each connection brings a
                                     // single pair.
                                     const int from = buffer->left(4).toInt();
                                     if (buffer->size() < 8 + from) return;
                                     const int text = buffer->mid(4 + from, 4).toInt();
                                     if (buffer->size() < 8 + from + text) return;
                                     // Counting starts at 0, so holdAt 4 keeps the fifth pair.
                                     // Later pairs are answered at once, since the count has moved
                                     // past it.
                                     if (pairs++ == holdAt) {
                                         waiting = socket;
                                         // Deferred to the event loop so that this read handler
                                         // has returned before the callback runs, which may itself
                                         // wait and turn the loop.
                                         if (held) QTimer::singleShot(0, held);
                                         return;
                                     }
                                     socket->write("OK              ");
                                 });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                    delete buffer;
                    socket->deleteLater();
                });
            }
        });
    }
    void release() {
        // The QPointer becomes null when the socket is deleted, so releasing after a disconnect,
        // or before a pair was held, does nothing.
        if (waiting) waiting->write("OK              ");
    }
    QTcpServer server;
    int pairs = 0;
    QPointer<QTcpSocket> waiting;
    std::function<void()> held;
};

}  // namespace

TEST(Progress, TheOutboxRowTellsHowFarItIs) {
    // Opening pair, subject, four lines, closing pair: held at the third line.
    HoldingPeer peer(4);
    // The peer is built first because its port goes into the settings, and so it is destroyed
    // last, after the program that talks to it.
    BoxesHarness p(
        {.usersCfg = kUsers, .peerMailPort = peer.server.serverPort(), .fixedClock = true});
    p.b().show();
    QStringList seen;
    peer.held = [&] {
        p.b().ActiveImage3Click(nullptr);
        if (p.waitListed()) seen << p.cell(0, 4);
        // Outside the condition on purpose: if the listing fails, the held pair is still answered
        // and the sender is not left waiting.
        peer.release();
    };
    // Subject "p" and four lines of 100 give 401 bytes. With the third line held, 1 + 200 = 201
    // are out, which is 50.1 percent and shows as 50.
    const QString line(100, QLatin1Char('x'));
    p.compose(0, QStringLiteral("p"), QStringList(4, line).join(QLatin1Char('\n')));
    // No wait follows, so the checks below rely on this call turning the event loop until the
    // delivery has ended, the held callback included.
    p.clickEnviar();
    // Subject and two lines of 401 bytes were out when the third was held.
    EXPECT_EQ(seen, QStringList{QStringLiteral("enviando: 50 %")});
    EXPECT_TRUE(p.folder.files(QStringLiteral("outbox")).isEmpty());
    // Delivered: the row shows no progress any more.
    EXPECT_FALSE(p.cell(0, 4).startsWith(QStringLiteral("enviando")));
}

#include "AttachmentViewsTest.moc"
