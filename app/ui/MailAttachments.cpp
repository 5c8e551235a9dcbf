#include "app/ui/MailAttachments.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include "app/ui/MessageOpener.h"
#include "app/ui/Questions.h"
#include "controls/ui/FocusMark.h"
#include "mail/MessageFile.h"
#include "platform/Paths.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"

namespace {

// The colour of the listing grid, so the list reads as part of the skin.
const QColor kListColour(82, 140, 214);

// Literals such as the one ending in \x85 are code page bytes too: there 0x85 is the ellipsis.
QString text(const QByteArray& bytes) {
    return win1252::toUnicode(bytes);
}

QListWidget* makeList(QWidget* window, const QString& accessibleName, const QRect& place) {
    auto* list = new QListWidget(window);
    list->setGeometry(place);
    list->setAccessibleName(accessibleName);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // One line of text per row, laid out as one: a thousand rows cost what
    // a few do, where a widget per row made the window grow and stall.
    list->setUniformItemSizes(true);
    list->setTextElideMode(Qt::ElideMiddle);  // the size at the end stays
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Smaller than the window's lettering, so a name and its size fit a row.
    QFont font = list->font();
    font.setPixelSize(11);
    list->setFont(font);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, kListColour);
    palette.setColor(QPalette::Window, kListColour);
    list->setPalette(palette);
    list->hide();
    return list;
}

// A push button that draws a mark while it has the focus: black and white
// dashes, seen on the blue panel, where the style's own is nearly lost.
class MarkedButton : public QPushButton {
public:
    MarkedButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
        focus_mark::followKeyboard();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        if (!hasFocus() || !focus_mark::keyboardInUse()) return;
        QPainter painter(this);
        focus_mark::paint(painter, rect());
    }
};

QPushButton* listButton(QWidget* window, QListWidget* list, const QString& caption,
                        const char* name, const QRect& place) {
    auto* button = new MarkedButton(caption, window);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    button->setFont(list->font());
    button->setEnabled(false);
    button->hide();
    return button;
}

// A row: what it shows, what a screen reader reads ("NAME (SIZE)") and its
// tip, and the block or file it stands for (-1: none).
void addRow(QListWidget* list, const QString& shown, const QString& spoken, int index) {
    auto* item = new QListWidgetItem(shown, list);
    item->setData(Qt::AccessibleTextRole, spoken);
    item->setToolTip(spoken);
    item->setData(Qt::UserRole, index);
}

QString sizeSuffix(qint64 bytes) {
    return QStringLiteral("(%1)").arg(text(attachment::sizeText(bytes)));
}

void fitBody(QPlainTextEdit* body, bool withList) {
    if (body != nullptr)
        body->setGeometry(withList ? attachment_layout::kShortBody : attachment_layout::kBody);
}

void fitReadingBody(QPlainTextEdit* body, bool withList) {
    if (body != nullptr)
        body->setGeometry(withList ? attachment_layout::kReadingShortBody
                                   : attachment_layout::kReadingBody);
}

QStringList localFiles(const QMimeData* data) {
    QStringList files;
    // An empty result tells eventFilter() that the drag brings no local files and may go on as
    // usual.
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

}  // namespace

// --- Composing -------------------------------------------------------------------

ComposeAttachments::ComposeAttachments(QWidget* window, QPlainTextEdit* body)
    : QObject(window), m_window(window), m_body(body) {
    m_adjuntar = new QPushButton(text("Adjuntar\x85"), window);
    m_adjuntar->setObjectName(QStringLiteral("Adjuntar"));
    m_adjuntar->setGeometry(80, 384, 95, 25);
    m_adjuntar->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    m_adjuntar->setAccessibleName(QStringLiteral("Adjuntar archivos"));
    m_adjuntar->setToolTip(QStringLiteral("Adjuntar archivos (Ctrl+Mayús+A), o arrástrelos aquí"));
    application::connectGuarded(m_adjuntar, &QPushButton::clicked, this,
                                [this] { AdjuntarClick(); });
    m_limite = new QLabel(QStringLiteral("hasta %1 en total").arg(attachment::boundText()), window);
    m_limite->setObjectName(QStringLiteral("Limite"));
    // In the field the chat line takes in its view, so it reads on the skin.
    m_limite->setGeometry(184, 384, 249, 25);
    m_limite->setIndent(6);
    m_limite->setAutoFillBackground(true);
    QPalette field = m_limite->palette();
    field.setColor(QPalette::Window, QColor(24, 40, 78));
    field.setColor(QPalette::WindowText, QColor(214, 226, 250));
    m_limite->setPalette(field);
    m_limite->setAccessibleName(QStringLiteral("Límite de los adjuntos"));
    m_limite->setAccessibleDescription(m_limite->text());
    m_lista = makeList(window, QStringLiteral("Archivos adjuntos"), attachment_layout::kList);
    m_lista->setObjectName(QStringLiteral("AdjuntosNuevos"));
    m_quitar = listButton(window, m_lista, QStringLiteral("Quitar"), "Quitar",
                          attachment_layout::kFirstButton);
    application::connectGuarded(m_quitar, &QPushButton::clicked, this,
                                [this] { removeAt(m_lista->currentRow()); });
    connect(m_lista, &QListWidget::currentRowChanged, this, [this] { followCurrent(); });
    followCurrent();
    m_adjuntar->hide();
    m_limite->hide();
    window->setAcceptDrops(true);
    // Files dropped anywhere on the compose view, the body field included,
    // which would otherwise paste their names as text.
    for (QObject* target :
         {static_cast<QObject*>(window), static_cast<QObject*>(body->viewport()),
          static_cast<QObject*>(m_lista->viewport()), static_cast<QObject*>(m_lista)})
        target->installEventFilter(this);
}

void ComposeAttachments::setShown(bool shown) {
    m_shown = shown;
    m_adjuntar->setVisible(shown);
    m_limite->setVisible(shown);
    m_lista->setVisible(shown && !m_paths.isEmpty());
    m_quitar->setVisible(shown && !m_paths.isEmpty());
    if (shown) fitBody(m_body, !m_paths.isEmpty());
}

void ComposeAttachments::followCurrent() {
    const int row = m_lista->currentRow();
    m_quitar->setEnabled(row >= 0);
    m_quitar->setAccessibleName(
        row >= 0 ? QStringLiteral("Quitar el adjunto %1")
                       .arg(m_lista->item(row)->data(Qt::AccessibleTextRole).toString())
                 : QStringLiteral("Quitar el adjunto elegido"));
}

void ComposeAttachments::add(const QStringList& paths) {
    qint64 total = 0;
    for (const attachment::Source& source : sources()) total += source.size;
    QByteArrayList refused;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const QString full = info.absoluteFilePath();
        // Paths are compared in absolute form, so a relative and an absolute name of one file
        // count once; a repeat is passed over without a message. Links are not resolved, so a link
        // and its target count as two.
        if (m_paths.contains(full)) continue;
        const QByteArray name = attachment::headerName(info.fileName());
        if (!info.isFile() || !info.isReadable()) {
            refused << "\xAB" + name + "\xBB no es un archivo que se pueda leer.";
            continue;
        }
        // A total equal to the bound still fits. A refusal does not end the loop: with 10 bytes
        // left, a file of 12 is refused and a later one of 7 is added.
        if (total + info.size() > attachment::kMaxFileBytes) {
            refused << "\xAB" + name + "\xBB (" + attachment::sizeText(info.size()) +
                           ") no cabe: los adjuntos de un mensaje suman hasta " +
                           win1252::fromUnicode(attachment::boundText()) + ".";
            continue;
        }
        total += info.size();
        m_paths << full;
    }
    // The list is redrawn before the message box, so the files taken are in place while the
    // refusals are read.
    refill();
    if (!refused.isEmpty()) application::showMessage(refused.join('\n'));
}

void ComposeAttachments::removeAt(int row) {
    if (row < 0 || row >= m_paths.size()) return;
    m_paths.removeAt(row);
    refill();
    if (m_paths.isEmpty()) return;
    // The keyboard stays on the list, at the row that took the removed one's place.
    m_lista->setCurrentRow(std::min<int>(row, static_cast<int>(m_paths.size()) - 1));
}

void ComposeAttachments::clear() {
    m_paths.clear();
    refill();
}

std::vector<attachment::Source> ComposeAttachments::sources() const {
    return attachment::sourcesOf(m_paths);
}

void ComposeAttachments::AdjuntarClick() {
    // Opened window-modal: the window's event loop goes on, and the choice
    // comes back through the signal.
    auto* dialog = new QFileDialog(m_window, QStringLiteral("Adjuntar archivos"),
                                   QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& chosen) {
        if (!chosen.isEmpty()) add(chosen);
    });
    dialog->open();
}

void ComposeAttachments::refill() {
    m_lista->clear();
    const std::vector<attachment::Source> files = sources();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QString name = text(files[i].name);
        const QString size = sizeSuffix(files[i].size);
        addRow(m_lista, name + QStringLiteral("  ") + size, name + QLatin1Char(' ') + size,
               static_cast<int>(i));
    }
    if (!files.empty()) m_lista->setCurrentRow(0);
    followCurrent();
    setShown(m_shown);
}

bool ComposeAttachments::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (m_shown && (type == QEvent::DragEnter || type == QEvent::DragMove)) {
        auto* drag = static_cast<QDropEvent*>(event);
        if (!localFiles(drag->mimeData()).isEmpty()) {
            drag->acceptProposedAction();
            return true;
        }
    }
    if (m_shown && type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList files = localFiles(drop->mimeData());
        if (!files.isEmpty()) {
            drop->acceptProposedAction();
            application::guarded([&] { add(files); });
            return true;
        }
    }
    if (watched == m_lista && type == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        removeAt(m_lista->currentRow());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// --- Reading ---------------------------------------------------------------------

ReadingAttachments::ReadingAttachments(QWidget* window, QPlainTextEdit* body,
                                       const MessageOpener* opener)
    : QObject(window), m_window(window), m_body(body), m_opener(opener) {
    m_lista =
        makeList(window, QStringLiteral("Adjuntos del mensaje"), attachment_layout::kReadingList);
    m_lista->setObjectName(QStringLiteral("AdjuntosLeidos"));
    m_guardar = listButton(window, m_lista, text("Guardar\x85"), "Guardar",
                           attachment_layout::kReadingFirstButton);
    m_abrir = listButton(window, m_lista, QStringLiteral("Abrir"), "Abrir",
                         attachment_layout::kReadingSecondButton);
    application::connectGuarded(m_guardar, &QPushButton::clicked, this,
                                [this] { GuardarClick(currentBlock()); });
    application::connectGuarded(m_abrir, &QPushButton::clicked, this,
                                [this] { AbrirClick(currentBlock()); });
    connect(m_lista, &QListWidget::currentRowChanged, this, [this] { followCurrent(); });
    followCurrent();
}

// Destroying m_openFolder deletes the temporary folder and the copies in it, which is
// QTemporaryDir's default.
ReadingAttachments::~ReadingAttachments() = default;

void ReadingAttachments::showFor(const QByteArray& systemPath, const attachment::Reading& reading) {
    m_path = systemPath;
    m_blocks = reading.blocks;
    m_lista->clear();
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        const attachment::Found& block = m_blocks[i];
        const QString name = text(block.name);
        if (!block.intact) {
            const QString damaged = name + text(
                                               ": adjunto da\xF1"
                                               "ado (" +
                                               block.problem + ")");
            addRow(m_lista, damaged, damaged, -1);
            continue;
        }
        const QString size = sizeSuffix(block.size);
        addRow(m_lista, name + QStringLiteral("  ") + size, name + QLatin1Char(' ') + size,
               static_cast<int>(i));
    }
    if (reading.beyondBound > 0) {
        // The row shows the sentence's first half, which fits; its tip and
        // a screen reader give it whole.
        const QString note = text(attachment::beyondBoundText(reading.beyondBound));
        addRow(m_lista, note.section(QLatin1Char(':'), 0, 0), note, -1);
    }
    const bool any = m_lista->count() > 0;
    if (any) m_lista->setCurrentRow(0);
    followCurrent();
    m_lista->setVisible(any);
    m_guardar->setVisible(any);
    m_abrir->setVisible(any);
    fitReadingBody(m_body, any);
}

void ReadingAttachments::hide() {
    m_blocks.clear();
    m_lista->clear();
    m_lista->hide();
    m_guardar->hide();
    m_abrir->hide();
    followCurrent();
    fitBody(m_body, false);
}

int ReadingAttachments::currentBlock() const {
    const QListWidgetItem* item = m_lista->currentItem();
    return item != nullptr ? item->data(Qt::UserRole).toInt() : -1;
}

void ReadingAttachments::followCurrent() {
    const int index = currentBlock();
    const QString name =
        index >= 0 ? m_lista->currentItem()->data(Qt::AccessibleTextRole).toString() : QString();
    m_guardar->setEnabled(index >= 0);
    m_abrir->setEnabled(index >= 0);
    m_guardar->setAccessibleName(index >= 0 ? QStringLiteral("Guardar el adjunto %1").arg(name)
                                            : QStringLiteral("Guardar el adjunto elegido"));
    m_abrir->setAccessibleName(index >= 0 ? QStringLiteral("Abrir el adjunto %1").arg(name)
                                          : QStringLiteral("Abrir el adjunto elegido"));
}

bool ReadingAttachments::save(int index, const QString& target, bool replace,
                              QString* error) const {
    if (index < 0 || index >= static_cast<int>(m_blocks.size())) return false;
    // The lines are read again for the data; saveTo checks the block's size
    // and SHA-256 as it writes. The blocks are taken apart again only when
    // the file changed since the reading view read it.
    QByteArrayList lines = message_file::readLines(m_path);
    lines.remove(0, std::min<qsizetype>(2, lines.size()));
    const MessageOpener::Opened* known =
        m_opener != nullptr ? m_opener->remembered(m_path) : nullptr;
    const attachment::Reading reading = known != nullptr
                                            ? attachment::Reading{{}, known->reading.blocks, 0}
                                            : attachment::read(lines);
    const attachment::Found& shown = m_blocks[static_cast<std::size_t>(index)];
    for (const attachment::Found& block : reading.blocks) {
        if (block.firstLine == shown.firstLine && block.name == shown.name)
            return attachment::saveTo(lines, block, target, replace, error);
    }
    *error = QStringLiteral("El mensaje ha cambiado: el adjunto ya no está.");
    return false;
}

bool ReadingAttachments::saveAs(int index, const QString& target) {
    const auto store = [this, index, target](bool replace) {
        QString error;
        if (save(index, target, replace, &error)) return true;
        application::showMessage(win1252::fromUnicode(error));
        return false;
    };
    if (QFileInfo::exists(target)) {
        // Nothing is written until the user answers.
        const QPointer<ReadingAttachments> self(this);
        questions::askThenDo(
            m_window, QStringLiteral("«%1» ya existe. ¿Reemplazarlo por el adjunto?").arg(target),
            QStringLiteral("Reemplazar"), QStringLiteral("Volver"), [self, store] {
                if (self) store(true);
            });
        return false;
    }
    return store(false);
}

void ReadingAttachments::GuardarClick(int index) {
    if (index < 0 || index >= static_cast<int>(m_blocks.size())) return;
    const QString offered =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
            .filePath(
                text(attachment::safeFileName(m_blocks[static_cast<std::size_t>(index)].name)));
    // The dialog does not ask about an existing file: saveAs does, after it.
    auto* dialog = new QFileDialog(m_window, QStringLiteral("Guardar adjunto"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setDirectory(QFileInfo(offered).absolutePath());
    dialog->selectFile(offered);
    connect(dialog, &QFileDialog::fileSelected, this, [this, index](const QString& target) {
        if (!target.isEmpty()) saveAs(index, target);
    });
    dialog->open();
}

QString ReadingAttachments::openFolder() const {
    return m_openFolder ? m_openFolder->path() : QString();
}

QString ReadingAttachments::privateTarget(const QByteArray& name, QString* error) {
    if (!m_openFolder) {
        // Only this user can look into it (QTemporaryDir makes it 0700).
        m_openFolder = std::make_unique<QTemporaryDir>(
            QDir(QDir::tempPath()).filePath(QStringLiteral("zaravu-adjuntos-XXXXXX")));
        if (!m_openFolder->isValid()) {
            // Dropped so that the next call tries again instead of using a folder that was never
            // made.
            m_openFolder.reset();
            *error = QStringLiteral("No se puede crear una carpeta temporal para el adjunto.");
            return {};
        }
    }
    // A folder per copy, so two attachments of one name never meet.
    const QString folder = QDir(m_openFolder->path()).filePath(QString::number(++m_opened));
    // m_opened has gone up even if this fails, so no folder number is given twice; copies of two
    // files called a.txt land in, say, 3/a.txt and 4/a.txt.
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("No se puede crear la carpeta %1.").arg(folder);
        return {};
    }
    return QDir(folder).filePath(text(attachment::safeFileName(name)));
}

QString ReadingAttachments::privateCopy(int index, QString* error) {
    if (index < 0 || index >= static_cast<int>(m_blocks.size())) return {};
    const QString target = privateTarget(m_blocks[static_cast<std::size_t>(index)].name, error);
    // The folder was just made for this copy, so there is nothing to replace and save() gets
    // false.
    return !target.isEmpty() && save(index, target, false, error) ? target : QString();
}

QString ReadingAttachments::AbrirClick(int index) {
    QString error;
    QString target = privateCopy(index, &error);
    if (target.isEmpty()) {
        if (!error.isEmpty()) application::showMessage(win1252::fromUnicode(error));
        return {};
    }
    if (!attachment_opening::canOpen(target)) {
        // Never handed over: the desktop might run it. The copy goes, and
        // the user may save it and look at it as the file it is.
        QFile::remove(target);
        const QString name = QFileInfo(target).fileName();
        const QPointer<ReadingAttachments> self(this);
        questions::askThenDo(
            m_window,
            QStringLiteral("«%1» no es un documento que Zaravu abra: podría ser un programa, "
                           "un guion o una página web y ejecutarse. ¿Guardarlo en una "
                           "carpeta?")
                .arg(name),
            text("Guardar\x85"), QStringLiteral("Volver"), [self, index] {
                if (self) self->GuardarClick(index);
            });
        return {};
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(target));
    return target;
}

// Writes the intact blocks to private copies and returns their paths. `reading` must come from
// these very `lines`, since blocks are found in them by position. The paths hold only while this
// object lives.
QStringList ReadingAttachments::copiesForForwarding(const QByteArrayList& lines,
                                                    const attachment::Reading& reading) {
    QStringList copies;
    for (const attachment::Found& block : reading.blocks) {
        if (!block.intact) continue;
        // Declared per block, so one failure is reported and the others are still copied.
        QString error;
        const QString target = privateTarget(block.name, &error);
        if (!target.isEmpty() && attachment::saveTo(lines, block, target, false, &error))
            copies << target;
        else if (!error.isEmpty())
            application::showMessage(win1252::fromUnicode(error));
    }
    return copies;
}

// --- What "Abrir" hands over -------------------------------------------------------

namespace attachment_opening {
namespace {

// Kinds of files whose viewers show them and run nothing of theirs.
bool isData(const QMimeType& type) {
    const QString name = type.name();
    if (name == QLatin1String("image/svg+xml")) return false;  // may carry script
    for (const char* family : {"image/", "audio/", "video/", "font/"})
        if (name.startsWith(QLatin1String(family))) return true;
    for (const char* office :
         {"application/vnd.oasis.opendocument.", "application/vnd.openxmlformats-officedocument."})
        if (name.startsWith(QLatin1String(office))) return true;
    for (const char* exact :
         {"text/plain", "text/csv", "application/pdf", "application/rtf", "application/msword",
          "application/vnd.ms-excel", "application/vnd.ms-powerpoint", "application/x-ole-storage",
          "application/zip", "application/gzip", "application/x-tar",
          "application/x-compressed-tar", "application/x-7z-compressed", "application/x-zerosize"})
        if (name == QLatin1String(exact)) return true;
    return false;
}

}  // namespace

bool canOpen(const QString& path) {
    const QMimeDatabase database;
    const QMimeType byName = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    const QMimeType byContent = database.mimeTypeForFile(path, QMimeDatabase::MatchContent);
    // A handler is chosen by the name, by the content or by both: each that
    // tells something must tell data, and one of them must tell.
    const bool nameUnknown = byName.isDefault();
    const bool contentUnknown = byContent.isDefault();
    if (nameUnknown && contentUnknown) return false;
    return (nameUnknown || isData(byName)) && (contentUnknown || isData(byContent));
}

}  // namespace attachment_opening

// --- The listing's mark ----------------------------------------------------------

namespace attachment_mark {
namespace {

// Drawn, not taken from a font: the usual fonts of a desktop lack the
// paperclip character, and a tip shows whatever it is given.
QByteArray paperclipPng() {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 60), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath clip;
    // One stroke, each arc beginning where the line before it ends: down to (9.5, 11.5), round the
    // bottom to (6.5, 11.5), up to y 3.5, over the top to x 11.5, down to y 12, round to x 4.5 and
    // up to y 5. Angles run counter-clockwise in Qt, so -180 turns clockwise.
    clip.moveTo(9.5, 5.0);
    clip.lineTo(9.5, 11.5);
    clip.arcTo(6.5, 10.0, 3.0, 3.0, 0.0, -180.0);
    clip.lineTo(6.5, 3.5);
    clip.arcTo(6.5, 1.0, 5.0, 5.0, 180.0, -180.0);
    clip.lineTo(11.5, 12.0);
    clip.arcTo(4.5, 8.5, 7.0, 7.0, 0.0, -180.0);
    clip.lineTo(4.5, 5.0);
    painter.drawPath(clip);
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

}  // namespace

QString withPaperclip(const QString& plain) {
    // Built at the first call and kept, so the picture is drawn and encoded once.
    static const QString image = QStringLiteral("<img src=\"data:image/png;base64,%1\"> ")
                                     .arg(QString::fromLatin1(paperclipPng().toBase64()));
    // Escaping comes first; done after the replacement, it would turn the break tags into visible
    // text.
    QString escaped = plain.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"white-space:pre\">") + image + escaped +
           QStringLiteral("</p>");
}

}  // namespace attachment_mark
