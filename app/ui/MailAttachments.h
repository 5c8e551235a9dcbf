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

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTemporaryDir;
class QWidget;

// Where the attachments sit in the main window: under the body field, which
// gives up the list's height while there are any.
namespace attachment_layout {
inline constexpr QRect kBody{80, 138, 345, 239};
inline constexpr QRect kList{80, 309, 345, 68};
inline constexpr QRect kShortBody{80, 138, 345, 239 - 72};
}  // namespace attachment_layout

// The compose view's attachments: "Adjuntar…" (also Ctrl+Shift+A), files
// dropped onto the view, and their list with a way to take each out again.
// The files are only looked at here; they are read when the message is sent.
class ComposeAttachments : public QObject {
    Q_OBJECT
public:
    ComposeAttachments(QWidget* window, QPlainTextEdit* body);

    QPushButton* Adjuntar = nullptr;
    QLabel* Limite = nullptr;  // states the bound
    QListWidget* Lista = nullptr;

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

    QPointer<QWidget> m_window;
    QPointer<QPlainTextEdit> m_body;
    QStringList m_paths;
    bool m_shown = false;
};

// The reading view's attachments: each intact one with "Guardar…" and
// "Abrir", each damaged one marked "adjunto dañado". Nothing is written
// until the user asks.
class ReadingAttachments : public QObject {
    Q_OBJECT
public:
    ReadingAttachments(QWidget* window, QPlainTextEdit* body);
    ~ReadingAttachments() override;

    QListWidget* Lista = nullptr;

    // Lists the blocks of the message file `systemPath`; an empty list hides.
    void showFor(const QByteArray& systemPath, const std::vector<attachment::Found>& blocks);
    void hide();
    const std::vector<attachment::Found>& blocks() const { return m_blocks; }

    // "Guardar…": a save dialog offering the attachment's safe name; a file
    // that exists is replaced only when the user says so.
    void GuardarClick(int index);
    // Saves block `index` as `target`, asking before replacing a file;
    // false (and a message box) when it was not saved.
    bool saveAs(int index, const QString& target);
    // "Abrir": saved into a private temporary folder, then handed to the
    // desktop's handler. Returns the file handed over, "" when none.
    QString AbrirClick(int index);
    // Where "Abrir" saves, made on first use and removed with the window.
    QString openFolder() const;
    // Copies in that folder of the intact blocks of `reading`, read from
    // `lines` (the message's body lines), for a forward. A block that cannot
    // be copied is reported and left out.
    QStringList copiesForForwarding(const QByteArrayList& lines,
                                    const attachment::Reading& reading);

private:
    // Where a copy of a block named `name` goes in that folder; "" when
    // the folder cannot be made.
    QString privateTarget(const QByteArray& name, QString* error);
    QString privateCopy(int index, QString* error);
    bool save(int index, const QString& target, bool replace, QString* error) const;

    QPointer<QWidget> m_window;
    QPointer<QPlainTextEdit> m_body;
    QByteArray m_path;
    std::vector<attachment::Found> m_blocks;
    std::unique_ptr<QTemporaryDir> m_openFolder;
    int m_opened = 0;
};

// The listing's mark of a message that carries attachments: a paperclip
// before the subject's tip, the grid's columns unchanged.
namespace attachment_mark {
// The tip `plain` (shown as plain text) with the paperclip before it.
QString withPaperclip(const QString& plain);
}  // namespace attachment_mark
