#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "mail/Attachment.h"

class MessageOpener;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTemporaryDir;
class QWidget;

// Where the attachments sit in the main window: under the body field, which
// gives up the list's height while there are any. The list holds one line
// of text per file; the buttons beside it act on its current row.
namespace attachment_layout {
inline constexpr QRect kBody{80, 138, 345, 239};
inline constexpr QRect kList{80, 309, 269, 68};
inline constexpr QRect kFirstButton{353, 309, 72, 22};
inline constexpr QRect kSecondButton{353, 333, 72, 22};
inline constexpr QRect kShortBody{80, 138, 345, 239 - 72};
// The reading view keeps the work area's last rows for its answer buttons,
// which would otherwise cover the skin's lettering below it.
inline constexpr int kAnswerRow = 30;
inline constexpr QRect kReadingBody = kBody.adjusted(0, 0, 0, -kAnswerRow);
inline constexpr QRect kReadingList = kList.translated(0, -kAnswerRow);
inline constexpr QRect kReadingFirstButton = kFirstButton.translated(0, -kAnswerRow);
inline constexpr QRect kReadingSecondButton = kSecondButton.translated(0, -kAnswerRow);
inline constexpr QRect kReadingShortBody = kShortBody.adjusted(0, 0, 0, -kAnswerRow);
// Where the answer buttons sit: the row under the reading view's body.
inline constexpr int kAnswerTop = kBody.bottom() + 1 - kAnswerRow + 3;
}  // namespace attachment_layout

// The compose view's attachments: "Adjuntar…" (also Ctrl+Shift+A), files
// dropped onto the view, and their list with a way to take each out again.
// The files are only looked at here; they are read when the message is sent.
class ComposeAttachments : public QObject {
    Q_OBJECT
public:
    ComposeAttachments(QWidget* window, QPlainTextEdit* body);

    QPushButton* Adjuntar() const { return m_adjuntar; }
    QLabel* Limite() const { return m_limite; }  // states the bound
    QListWidget* Lista() const { return m_lista; }
    QPushButton* Quitar() const { return m_quitar; }  // takes out the current row's file

    // Shows the controls (the compose view) or hides them (any other view).
    void setShown(bool shown);
    // Adds files to the list. A file that is not a plain readable file, or
    // one that would take the total over the bound, is refused with a
    // message box naming it and the bound; the others are added.
    void add(const QStringList& paths);
    void removeAt(int row);
    void clear();
    QStringList paths() const { return m_paths; }
    // The files as they go into the message, each with its header's name.
    std::vector<attachment::Source> sources() const;

    // Ctrl+Shift+A's and the button's file dialog.
    void AdjuntarClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refill();
    void followCurrent();

    QPushButton* m_adjuntar = nullptr;
    QLabel* m_limite = nullptr;
    QListWidget* m_lista = nullptr;
    QPushButton* m_quitar = nullptr;
    QPointer<QWidget> m_window;
    QPointer<QPlainTextEdit> m_body;
    QStringList m_paths;
    bool m_shown = false;
};

// The reading view's attachments: a row per block, "NAME  (SIZE)" for an
// intact one and "NAME: adjunto dañado (WHY)" for a damaged one, and a last
// row saying how many blocks past the bound stayed text; "Guardar…" and
// "Abrir" act on the current row when it is an intact block. Nothing is
// written until the user asks.
class ReadingAttachments : public QObject {
    Q_OBJECT
public:
    // `opener` remembers what the reading view read, so that saving need not
    // read and check every block again.
    ReadingAttachments(QWidget* window, QPlainTextEdit* body, const MessageOpener* opener);
    ~ReadingAttachments() override;

    QListWidget* Lista() const { return m_lista; }
    QPushButton* Guardar() const { return m_guardar; }
    QPushButton* Abrir() const { return m_abrir; }

    // Lists the blocks of the message file `systemPath`; no rows hide it.
    void showFor(const QByteArray& systemPath, const attachment::Reading& reading);
    void hide();
    const std::vector<attachment::Found>& blocks() const { return m_blocks; }

    // "Guardar…": a save dialog offering the attachment's safe name; a file
    // that exists is replaced only when the user says so.
    void GuardarClick(int index);
    // Saves block `index` as `target`: true when it is saved at once, false
    // (and a message box) when it cannot be. A file that exists is replaced
    // only when the user says so: the question is open when this returns
    // false, and the block is saved after the answer.
    bool saveAs(int index, const QString& target);
    // "Abrir": saved into a private temporary folder, then handed to the
    // desktop's handler when it is data a viewer shows (attachment_opening::canOpen); anything
    // else is never handed over: a box offers to save it instead. Returns
    // the file handed over, "" when none.
    QString AbrirClick(int index);
    // Where "Abrir" saves, made on first use and removed with the window.
    QString openFolder() const;
    // Copies in that folder of the intact blocks of `reading`, read from
    // `lines` (the message's body lines), for a forward. A block that cannot
    // be copied is reported and left out.
    QStringList copiesForForwarding(const QByteArrayList& lines,
                                    const attachment::Reading& reading);

private:
    QListWidget* m_lista = nullptr;
    QPushButton* m_guardar = nullptr;
    QPushButton* m_abrir = nullptr;
    // Where a copy of a block named `name` goes in that folder; "" when
    // the folder cannot be made.
    QString privateTarget(const QByteArray& name, QString* error);
    QString privateCopy(int index, QString* error);
    bool save(int index, const QString& target, bool replace, QString* error) const;
    int currentBlock() const;
    void followCurrent();

    QPointer<QWidget> m_window;
    QPointer<QPlainTextEdit> m_body;
    const MessageOpener* m_opener = nullptr;
    QByteArray m_path;
    std::vector<attachment::Found> m_blocks;
    std::unique_ptr<QTemporaryDir> m_openFolder;
    int m_opened = 0;
};

// Whether "Abrir" hands the file at `path` to the desktop: only when both
// its name and its first bytes say it is data that a viewer shows (a
// picture, sound, video, PDF, plain text, an office document, an archive),
// so that nothing received runs by being opened: no desktop entry, script,
// program or web page, whatever it is named.
namespace attachment_opening {
bool canOpen(const QString& path);
}  // namespace attachment_opening

// The listing's mark of a message that carries attachments: a paperclip
// before the subject's tip, the grid's columns unchanged.
namespace attachment_mark {
// The tip `plain` (shown as plain text) with the paperclip before it.
QString withPaperclip(const QString& plain);
}  // namespace attachment_mark
