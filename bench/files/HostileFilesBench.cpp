// Hostile files in the user's own folders, measured against the plain case in
// the same run:
//  1. Reading the address book: users.cfg as a link to a sparse file of
//     1 GiB, as the program reads it (its first MiB) and whole (as it was
//     read before the bound, once: it takes 1 GiB of memory for a moment),
//     against a book of 45 entries.
//  2. Showing a day's history in a plain text view, as the history window
//     does: a tail whose lines include one of 200 KB, read as the program
//     reads it (each line cut to chat_history::kLineBytes) and whole (as it
//     was before the cut), against the same tail without the long line; each
//     time is the read, the view's edit and a paint of the view at its end
//     (where the long line shows).
// Prints the figures and their ratios. Runs on QT_QPA_PLATFORM (offscreen
// unless set).
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "chat/ChatHistory.h"
#include "chat/ChatPane.h"
#include "mail/AddressBook.h"
#include "platform/Win1252.h"

namespace {

double millis(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The best of `runs`, so that a busy machine's pauses stay out of it.
double best(int runs, const std::function<void()>& work) {
    double fastest = 1e300;
    for (int i = 0; i < runs; ++i) fastest = std::min(fastest, millis(work));
    return fastest;
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The lines as the pane takes them, then a paint of its end.
void showInPane(const QByteArrayList& lines) {
    QPlainTextEdit pane;
    pane.resize(340, 300);
    pane.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    pane.show();
    QString text;
    for (const QByteArray& line : lines)
        text += win1252::toUnicode(chat::visibleLine(line)) + QChar::LineFeed;
    pane.setPlainText(text);
    pane.moveCursor(QTextCursor::End);
    pane.ensureCursorVisible();
    pane.grab();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) return 1;

    // 1. The book.
    QByteArray entries;
    for (int i = 1; i <= 45; ++i)
        entries += "10.0.0." + QByteArray::number(i) + " Puesto " + QByteArray::number(i) + "\n";
    const QString plain = folder.filePath(QStringLiteral("plain.cfg"));
    const QString sparse = folder.filePath(QStringLiteral("sparse.cfg"));
    const QString link = folder.filePath(QStringLiteral("users.cfg"));
    if (!write(plain, entries)) return 1;
    const int fd =
        ::open(QFile::encodeName(sparse).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::pwrite(fd, entries.constData(), entries.size(), 0) != entries.size() ||
        ::ftruncate(fd, off_t{1} << 30) != 0)
        return 1;
    ::close(fd);
    if (!QFile::link(sparse, link)) return 1;
    std::size_t taken = 0;
    const double plainMs = best(20, [&] { taken = address_book::LoadUsers(plain).size(); });
    std::fprintf(stderr, "(the bound is said once on standard error:)\n");
    const double sparseMs = best(20, [&] { taken = address_book::LoadUsers(link).size(); });
    const double wholeBookMs = best(1, [&] {
        QFile file(link);
        if (file.open(QIODevice::ReadOnly)) taken = address_book::parseUsers(file.readAll()).size();
    });
    std::printf("book of 45 entries:              %8.3f ms\n", plainMs);
    std::printf(
        "link to a sparse 1 GiB file:     %8.3f ms  (%.1f x; %zu entries, at most 1 MiB read)\n",
        sparseMs, sparseMs / plainMs, taken);
    std::printf("the same link read whole:        %8.3f ms  (%.1f x)\n", wholeBookMs,
                wholeBookMs / plainMs);

    // 2. The history's tail in the pane.
    QByteArray tail;
    for (int i = 0; i < 190; ++i)
        tail += "09.00." + QByteArray::number(i % 60).rightJustified(2, '0') + " Ana> linea " +
                QByteArray::number(i) + "\r\n";
    const QByteArray longLine = "09.59.59 Ana> " + QByteArray(200 * 1000, 'x') + "\r\n";
    const QString shortDay = folder.filePath(QStringLiteral("2002-05-11.txt"));
    const QString longDay = folder.filePath(QStringLiteral("2002-05-12.txt"));
    if (!write(shortDay, tail) || !write(longDay, tail + longLine)) return 1;
    const double shortMs = best(5, [&] { showInPane(chat_history::lastLines(shortDay, 195)); });
    const double cutMs = best(5, [&] { showInPane(chat_history::lastLines(longDay, 195)); });
    const double wholeMs = best(3, [&] {
        QByteArrayList lines = tail.split('\n');
        lines.append(longLine.chopped(2));
        showInPane(lines);
    });
    std::printf("history of 190 short lines:      %8.3f ms\n", shortMs);
    std::printf("the same and one of 200 KB, cut: %8.3f ms  (%.1f x)\n", cutMs, cutMs / shortMs);
    std::printf("the same, the 200 KB line whole: %8.3f ms  (%.1f x)\n", wholeMs,
                wholeMs / shortMs);
    return 0;
}
