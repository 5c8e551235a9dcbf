// Delivering a message with one attachment of 1, 10 and 40 MiB between two
// main windows across a link (bench/attach/across_link.sh makes it), against
// a bare sender of the same pairs to the same receiver in the same run: a
// blocking POSIX client, one connection per pair, as the wire asks.
// Memory at both ends: the peak resident size above the size just before
// the send, as a share of the message's size.
//
//   attach_bench receive WORK
//   attach_bench send WORK RECEIVER_WORK RECEIVER_PID RECEIVER_ADDRESS [ROUNDS]
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/evp.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/ui/Boxes.h"
#include "bench/support/BareExchange.h"
#include "bench/support/BenchTiming.h"
#include "mail/Attachment.h"
#include "mail/MessageFile.h"
#include "mail/Receiver.h"
#include "platform/ui/Application.h"
#include "tests/e2e/E2EPeerSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitTransmitted.h"
#include "transport/NMMsg.h"

namespace {

using bench::field;
using bench::median;
using bench::millisOf;

// A figure of /proc/PID/status in bytes ("VmRSS", "VmHWM").
qint64 statusBytes(const QString& pid, const char* key) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith(key)) continue;
        return line.mid(qsizetype(qstrlen(key)) + 1).trimmed().split(' ').value(0).toLongLong() *
               1024;
    }
    return -1;
}

// Starts a new peak at the present size.
void resetPeak(const QString& pid) {
    QFile file(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (file.open(QIODevice::WriteOnly)) file.write("5");
}

void writeRandom(const QString& path, qint64 size) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (qint64 done = 0; done < size; done += chunk.size()) {
        for (qsizetype i = 0; i < chunk.size(); i += 4) {
            const quint32 word = generator.generate();
            std::memcpy(chunk.data() + i, &word, 4);
        }
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - done));
    }
}

void clearInbox(const QString& receiverWork) {
    QDir inbox(QDir(receiverWork).filePath(QStringLiteral("inbox")));
    for (const QString& name : inbox.entryList({QStringLiteral("*.txt")}, QDir::Files))
        inbox.remove(name);
}

// The same pairs as the window posts, from a blocking client.
bool bareSend(const sockaddr_in& to, const QByteArray& messagePath, const QByteArray& from) {
    const QByteArrayList lines = message_file::readLines(messagePath);
    char reply[17] = {};
    auto post = [&](const QByteArray& name, const QByteArray& text) {
        return bench::barePostTo(to, field(name) + field(text), reply, true) &&
               QByteArray(reply, 16).contains("OK");
    };
    if (!post(receiver::kBeginMessage, from)) return false;
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!post(from, lines[i])) return false;
    return post(receiver::kEndMessage, "m.txt");
}

// What the save of a message with this file costs at memory speed: the file
// read whole, its SHA-256 and its base64 in lines, nothing written.
double memorySpeedMillis(const QString& path) {
    return millisOf([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return;
        const QByteArray bytes = file.readAll();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(bytes.constData(), static_cast<std::size_t>(bytes.size()), digest, &length,
                   EVP_sha256(), nullptr);
        QByteArray encoded(bytes.size() / 3 * 4 + 4 + bytes.size() / attachment::kBytesPerLine * 2,
                           Qt::Uninitialized);
        auto* to = reinterpret_cast<unsigned char*>(encoded.data());
        for (qsizetype at = 0; at < bytes.size(); at += attachment::kBytesPerLine) {
            const auto* from = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
            const qsizetype n = std::min(attachment::kBytesPerLine, bytes.size() - at);
            to += EVP_EncodeBlock(to, from, static_cast<int>(n));
        }
        if (digest[0] == 0 && to == nullptr) std::fprintf(stderr, "unreachable\n");
    });
}

int receive(const QString& work) {
    e2e::PeerWindow window(work);
    // The script's own pid for this process is a shell's: the sender reads
    // this one's peak.
    QFile pid(QStringLiteral("pid"));
    if (pid.open(QIODevice::WriteOnly))
        pid.write(QByteArray::number(QCoreApplication::applicationPid()));
    pid.close();
    e2e::touch(QStringLiteral("ready"));
    // The event loop turns freely; the test support's wait would turn it
    // only every few milliseconds and pace the replies.
    QEventLoop loop;
    QTimer stop;
    QObject::connect(&stop, &QTimer::timeout, &loop, [&loop] {
        if (QFile::exists(QStringLiteral("stop"))) loop.quit();
    });
    stop.start(100);
    loop.exec();
    return 0;
}

int send(const QStringList& args) {
    const QString& work = args[2];
    const QString& receiverWork = args[3];
    QString receiverPid = args[4];
    {
        QFile pid(QDir(args[3]).filePath(QStringLiteral("pid")));
        if (pid.open(QIODevice::ReadOnly)) receiverPid = QString::fromLatin1(pid.readAll());
    }
    const QByteArray address = args[5].toLatin1();
    const int rounds = args.size() > 6 ? args[6].toInt() : 3;
    e2e::PeerWindow window(work);
    TBoxes& boxes = *window.boxes;
    const QString self = QString::number(QCoreApplication::applicationPid());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(6711);
    ::inet_pton(AF_INET, address.constData(), &to.sin_addr);
    const QByteArray from = boxes.session().OutBox()->GetLocalIP();

    std::printf("%-7s %10s %10s %7s   %-22s %-22s %s\n", "file", "bare ms", "zaravu ms", "ratio",
                "sender peak/message", "receiver peak/message", "opening ms");
    QStringList attachRows;
    for (const int mebibytes : {1, 10, 40}) {
        const qint64 size = qint64(mebibytes) << 20;
        writeRandom(QStringLiteral("f.bin"), size);
        {
            QFile message(QStringLiteral("template.msg"));
            if (!message.open(QIODevice::WriteOnly)) return 1;
            attachment::writeMessage(message,
                                     message_file::composedBytes(address, "bench", "cuerpo"),
                                     attachment::sourcesOf({QStringLiteral("f.bin")}));
        }
        const qint64 messageSize = QFile(QStringLiteral("template.msg")).size();
        // What the reading view does on the user-interface thread when the
        // message is opened: its lines, and every block checked.
        const double reading = millisOf([] {
            QByteArrayList lines = message_file::readLines("template.msg");
            lines.remove(0, 2);
            if (attachment::read(lines).anyDamaged()) std::fprintf(stderr, "damaged\n");
        });
        std::vector<double> bare, ours, senderShare, receiverShare;
        std::vector<double> attached, saving, memorySpeed, attachSender, attachReceiver;
        for (int round = 0; round < rounds; ++round) {
            clearInbox(receiverWork);
            bare.push_back(millisOf([&] {
                if (!bareSend(to, "template.msg", from))
                    std::fprintf(stderr, "bare: not delivered\n");
            }));
            clearInbox(receiverWork);
            QFile::remove(QStringLiteral("outbox/m.txt"));
            QFile::copy(QStringLiteral("template.msg"), QStringLiteral("outbox/m.txt"));
            resetPeak(self);
            resetPeak(receiverPid);
            const qint64 senderIdle = statusBytes(self, "VmRSS:");
            const qint64 receiverIdle = statusBytes(receiverPid, "VmRSS:");
            ours.push_back(millisOf([&] {
                boxes.SendMessageFile("outbox\\m.txt");
                testing_support::waitTransmitted(boxes.session(), 600000);
            }));
            if (QFile::exists(QStringLiteral("outbox/m.txt")))
                std::fprintf(stderr, "zaravu: not delivered\n");
            senderShare.push_back(double(statusBytes(self, "VmHWM:") - senderIdle) /
                                  double(messageSize));
            receiverShare.push_back(double(statusBytes(receiverPid, "VmHWM:") - receiverIdle) /
                                    double(messageSize));
            // The same file as `zaravu --send --attach` hands it over: the
            // message saved into the outbox (digest, base64, the file, its
            // sync), then sent.
            clearInbox(receiverWork);
            memorySpeed.push_back(memorySpeedMillis(QStringLiteral("f.bin")));
            resetPeak(self);
            resetPeak(receiverPid);
            const qint64 senderBefore = statusBytes(self, "VmRSS:");
            const qint64 receiverBefore = statusBytes(receiverPid, "VmRSS:");
            QByteArray saved;
            double saveMs = 0;
            attached.push_back(millisOf([&] {
                saveMs = millisOf([&] {
                    saved =
                        "outbox\\" +
                        message_file::writeUnderFreeName("outbox\\", "a.txt", [&](QIODevice& part) {
                            attachment::writeMessage(
                                part, message_file::composedBytes(address, "bench", "cuerpo"),
                                attachment::sourcesOf({QStringLiteral("f.bin")}));
                        });
                });
                boxes.SendMessageFile(saved);
                testing_support::waitTransmitted(boxes.session(), 600000);
            }));
            saving.push_back(saveMs);
            if (QFile::exists(QStringLiteral("outbox/a.txt")))
                std::fprintf(stderr, "attach: not delivered\n");
            attachSender.push_back(double(statusBytes(self, "VmHWM:") - senderBefore) /
                                   double(messageSize));
            attachReceiver.push_back(double(statusBytes(receiverPid, "VmHWM:") - receiverBefore) /
                                     double(messageSize));
        }
        clearInbox(receiverWork);
        attachRows << QString::asprintf(
            "%3d MiB %10.0f %10.0f %7.2f   %8.0f %9.0f %7.2f   %-12.2f %-12.2f", mebibytes,
            median(bare), median(attached), median(attached) / median(bare), median(saving),
            median(memorySpeed), median(saving) / median(memorySpeed), median(attachSender),
            median(attachReceiver));
        const double b = median(bare);
        const double o = median(ours);
        std::printf("%3d MiB %10.0f %10.0f %7.2f   %-22.2f %-22.2f %.0f\n", mebibytes, b, o, o / b,
                    median(senderShare), median(receiverShare), reading);
        std::fflush(stdout);
    }
    std::printf("(medians of %d rounds; goals: ratio <= 1.15, peaks <= 1.2)\n\n", rounds);
    std::printf("%-7s %10s %10s %7s   %8s %9s %7s   %-12s %-12s\n", "--attach", "bare ms",
                "attach ms", "ratio", "save ms", "memory ms", "ratio", "sender peak",
                "receiver peak");
    for (const QString& row : attachRows) std::printf("%s\n", qPrintable(row));
    std::printf(
        "(attach: saved to the outbox and sent, against the bare sender; save: against "
        "SHA-256 and base64 in memory; peaks per message byte; goals: ratio <= 1.15, "
        "peaks <= 1.2)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Both ends as the program runs them: large blocks in mappings of their
    // own, as app/ui/Startup.cpp sets it at start.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    return e2e::runPeer(argc, argv,
                        "usage: attach_bench receive WORK | send WORK RECEIVER_WORK "
                        "RECEIVER_PID RECEIVER_ADDRESS [ROUNDS]",
                        [](const QStringList& args) {
                            if (args[1] == QLatin1String("receive")) return receive(args[2]);
                            if (args[1] == QLatin1String("send") && args.size() > 5)
                                return send(args);
                            std::fprintf(stderr, "unknown role\n");
                            return 2;
                        });
}
