#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QIODevice;

// Files carried inside a message as text any peer can store: after the
// body, one block per file of marker lines, three header lines, a blank
// line and the file in base64 lines short enough for one pair each. The
// layout is written down in docs/mail.md.
namespace attachment {

inline constexpr char kBeginLine[] = "-----BEGIN ZARAVU ATTACHMENT-----";
inline constexpr char kEndLine[] = "-----END ZARAVU ATTACHMENT-----";
inline constexpr char kNameHeader[] = "Nombre: ";
inline constexpr char kSizeHeader[] = "Tama\xF1o: ";
inline constexpr char kShaHeader[] = "SHA-256: ";
// 9,996 base64 characters carry 7,497 bytes, and leave a pair's 9,999 room.
inline constexpr qsizetype kBase64Line = 9996;
inline constexpr qsizetype kBytesPerLine = kBase64Line / 4 * 3;
// The files of one message together. Base64 makes them a third larger, so
// with the body and the headers the message stays within the 64 MiB a
// receiver stores.
inline constexpr qint64 kMaxFileBytes = qint64(45) << 20;
inline constexpr qint64 kMaxMessageBytes = qint64(64) << 20;
// The blocks one message carries. A reader takes apart this many and leaves
// any later one as text, so a message of countless tiny blocks costs what a
// thousand do; the writer refuses more files.
inline constexpr qsizetype kMaxBlocks = 1000;
// The longest name a file system keeps (bytes); a saved name leaves room in
// it for the suffix of the part file it is written under first.
inline constexpr qsizetype kMaxNameBytes = 255;
inline constexpr qsizetype kPartSuffixBytes = 21;  // ".zaravu-" 8 hex digits ".part"
// "45 MiB", where the window and the help state the bound.
QString boundText();

// --- Names ---------------------------------------------------------------------

// The header's name of a file: its bare name in Windows-1252, every character
// the code page lacks, and every control character, as "_".
QByteArray headerName(const QString& fileName);

// A name a file can be saved under in any folder: the last path component
// (after '/' or '\'), control bytes and the characters Windows forbids in
// names as "_", blanks and dots at the ends dropped, a reserved device name
// ("CON", "NUL", "COM1", ...) made "_" + name, nothing left "adjunto", cut
// to 200 bytes keeping the extension. Never "", "." or "..".
QByteArray safeFileName(const QByteArray& name);

// "1.234 bytes", "12,5 KiB", "3,2 MiB".
QByteArray sizeText(qint64 bytes);

// --- Writing -------------------------------------------------------------------

// A file chosen to go with a message.
struct Source {
    QString path;     // where it is read from
    QByteArray name;  // the header's name
    qint64 size = 0;  // as it was when chosen
};

// The bytes a block of `name` for a file of `size` bytes takes in the file.
qint64 blockBytes(const QByteArray& name, qint64 size);
// The stored size of a message of `headBytes` (address, subject and body
// as composed) with these files.
qint64 messageBytes(qint64 headBytes, const std::vector<Source>& files);

// Why these files cannot go with a message whose composed bytes are
// `headBytes` long (Spanish, Windows-1252), or "" when they can: a file
// that cannot be read, more than kMaxBlocks files, or a total over the bound. Looked at again
// before anything is written, since a file may have grown since it was chosen.
QByteArray refusal(qint64 headBytes, const std::vector<Source>& files);

// Names each chosen file for its header, so that no two blocks of a
// message share a name: a repeated one becomes "name-2.ext", "name-3.ext".
std::vector<Source> sourcesOf(const QStringList& paths);

// Writes a message as the composer does (`headBytes`), with one block per
// file after the body, to `out`, a file (the digest goes into the header
// once the file is read). Each file is read twice in chunks, once for the
// block and once to see that it did not change meanwhile, so memory stays
// bounded whatever its size. Throws std::runtime_error with the file
// layer's message, or when a file cannot be read or changed while it was
// attached.
void writeMessage(QIODevice& out, const QByteArray& headBytes, const std::vector<Source>& files);

// --- Reading -------------------------------------------------------------------

// One block as found in a message.
struct Found {
    QByteArray name;    // the header's name, as it came
    qint64 size = -1;   // the header's size; -1 when missing or not a number
    QByteArray sha256;  // the header's digest, as it came
    bool intact = false;
    QByteArray problem;       // why it is damaged (Spanish, Windows-1252)
    qsizetype firstLine = 0;  // the block's lines in the body: [firstLine, endLine)
    qsizetype endLine = 0;
    qsizetype firstData = 0;  // its base64 lines: [firstData, endData)
    qsizetype endData = 0;
};

// A message body with its blocks taken apart.
struct Reading {
    QByteArrayList text;        // the body without its intact blocks
    std::vector<Found> blocks;  // every block, intact or damaged, in order
    // Blocks past kMaxBlocks: left in the text, not looked into.
    qsizetype beyondBound = 0;
    bool anyDamaged() const;
};

// What the reading view and --extract say of the blocks past the bound
// (Spanish, Windows-1252): "1.234 bloques más quedan como texto: un mensaje
// lleva hasta 1.000 adjuntos."
QByteArray beyondBoundText(qsizetype blocks);

// Reads the body lines of a message (the file's lines after the address and
// the subject). A block is intact when its three headers are there, its
// base64 decodes, and the decoded bytes have the size and the SHA-256 its
// header gives; it is then taken out of the text. A damaged one stays in
// the text. A block that never closes is text, and listed as damaged; a
// second block of the same name (as saved) is damaged too. Each line is
// looked at once, so the time grows with the message's size; blocks past
// kMaxBlocks stay text and are only counted.
Reading read(const QByteArrayList& bodyLines);

// Whether a message file ends with a line that closes a block, as every
// message with attachments does (its blocks follow the body): for the
// listing's mark, which must be cheap, so only the last bytes are read.
// Whether the blocks are intact only reading the message tells.
bool carriesAttachments(const QByteArray& systemPath);
// The same test on a plain file open for reading, of `size` bytes.
bool endsWithBlock(int fd, qint64 size);

// Writes the decoded bytes of an intact block into `out`, checking size and
// SHA-256 again as it goes; false (with `error` in Spanish) when they do not
// match, and `out` then holds bytes that must be thrown away.
bool decodeTo(const QByteArrayList& bodyLines, const Found& block, QIODevice& out, QString* error);

// Saves an intact block as the file `target`: written beside it under a
// temporary name, checked, then moved into place, so a damaged block never
// leaves a file. Without `replace` an existing file is never touched (false,
// with `error`). The folder of `target` must exist.
bool saveTo(const QByteArrayList& bodyLines, const Found& block, const QString& target,
            bool replace, QString* error);

}  // namespace attachment
