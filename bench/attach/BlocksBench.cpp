// How the reading of a message's blocks grows with their number: messages of
// 32,000, 64,000 and 128,000 empty blocks (the last one 22.5 MB), each read
// as the reading view reads it (split into lines, then attachment::read),
// against the baseline of splitting the same bytes into lines alone, in the
// same run. Linear reading keeps the ratio flat as the blocks double.
//   blocks_bench [ROUNDS]
#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

#include "mail/Attachment.h"
#include "mail/MessageFile.h"

namespace {

QByteArray messageOf(int blocks) {
    const QByteArray sha = QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex();
    QByteArray message = "10.0.0.2\r\nMuchos\r\nhola\r\n";
    for (int n = 0; n < blocks; ++n)
        message += QByteArray(attachment::kBeginLine) + "\r\nNombre: vacio-" +
                   QByteArray::number(n) + ".txt\r\nTama\xF1o: 0\r\nSHA-256: " + sha + "\r\n\r\n" +
                   attachment::kEndLine + "\r\n";
    return message;
}

// The best of `rounds` runs of `work`, in milliseconds.
template <typename Work>
double bestMs(int rounds, Work work) {
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = std::max(1, app.arguments().value(1).toInt());
    std::printf("%8s %10s %12s %12s %8s\n", "blocks", "MB", "split ms", "read ms", "ratio");
    for (const int blocks : {32000, 64000, 128000}) {
        const QByteArray message = messageOf(blocks);
        qsizetype listed = 0;
        const double split =
            bestMs(rounds, [&] { listed += message_file::splitLines(message).size(); });
        const double read = bestMs(rounds, [&] {
            QByteArrayList lines = message_file::splitLines(message);
            lines.remove(0, 2);
            const attachment::Reading reading = attachment::read(lines);
            listed += static_cast<qsizetype>(reading.blocks.size()) + reading.beyondBound;
        });
        std::printf("%8d %10.1f %12.1f %12.1f %8.2f\n", blocks,
                    static_cast<double>(message.size()) / 1e6, split, read, read / split);
    }
    return 0;
}
