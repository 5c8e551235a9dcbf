// What each handshake on 6713 asks of the pins (is the address pinned, and
// if not, pin it on first use), from 20,000 new loopback addresses, as a
// flood of connections makes it: the cost of the first and of the last 1,000
// questions, and how large clave/conocidos.txt grew. The baseline, in the same
// run, is a store that pins every new address without bound, as every
// handshake once did.
//
//   trust_bench [addresses]   (default 20000)
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "mail/SecureMailSender.h"
#include "transport/TrustStore.h"

namespace {

constexpr int kWindow = 1000;

struct Run {
    double firstUs = 0;  // a question, over the first kWindow addresses
    double lastUs = 0;   // over the last kWindow
    qint64 fileBytes = 0;
};

QByteArray addressOf(int i) {
    return "127." + QByteArray::number((i >> 16) & 0xff) + '.' +
           QByteArray::number((i >> 8) & 0xff) + '.' + QByteArray::number((i & 0xff) + 1);
}

// `pin` makes the first-use pin of an address that has none.
template <typename Pin>
Run flood(TrustStore& trust, const QString& clave, int addresses, Pin pin) {
    Run run;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < addresses; ++i) {
        if (i == addresses - kWindow) start = std::chrono::steady_clock::now();
        const QByteArray address = addressOf(i);
        if (!trust.pinned(address)) pin(address);
        if (i == kWindow - 1 || i == addresses - 1) {
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count() /
                kWindow;
            (i == kWindow - 1 ? run.firstUs : run.lastUs) = us;
        }
    }
    run.fileBytes = QFileInfo(clave + QStringLiteral("/conocidos.txt")).size();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int addresses = argc > 1 ? std::max(std::atoi(argv[1]), 2 * kWindow) : 20000;
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("now/clave"));
    QDir(folder.path()).mkpath(QStringLiteral("before/clave"));
    // The book names one workstation; the flood comes from other addresses.
    const QString book = folder.path() + QStringLiteral("/users.cfg");
    QFile file(book);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write("10.0.0.1 Recepcion\r\n");
    file.close();

    const QString nowClave = folder.path() + QStringLiteral("/now/clave");
    const auto now = secure_mail::trustStore(nowClave, {book});
    const QString beforeClave = folder.path() + QStringLiteral("/before/clave");
    const auto before = secure_mail::trustStore(beforeClave, {book});
    const QByteArray key = "SHA256:" + QByteArray(64, 'a');
    // The baseline appends a pin for every new address, as the store did
    // before pins were kept to the book's addresses.
    const Run baseline = flood(*before, beforeClave, addresses, [&](const QByteArray& address) {
        QFile known(beforeClave + QStringLiteral("/conocidos.txt"));
        if (known.open(QIODevice::WriteOnly | QIODevice::Append))
            known.write(address + ' ' + key + "\r\n");
    });
    const Run bounded = flood(*now, nowClave, addresses,
                              [&](const QByteArray& address) { now->pinFirstUse(address, key); });
    std::printf("%d handshakes from new addresses; a question's cost, first and last %d\n",
                addresses, kWindow);
    std::printf("%-34s %10s %10s %8s %14s\n", "", "first", "last", "ratio", "conocidos.txt");
    std::printf("%-34s %8.2f us %8.2f us %8.2f %12lld B\n", "every address pinned (baseline)",
                baseline.firstUs, baseline.lastUs, baseline.lastUs / baseline.firstUs,
                static_cast<long long>(baseline.fileBytes));
    std::printf("%-34s %8.2f us %8.2f us %8.2f %12lld B\n", "only the book's addresses",
                bounded.firstUs, bounded.lastUs, bounded.lastUs / bounded.firstUs,
                static_cast<long long>(bounded.fileBytes));
    std::printf("last question, bounded against baseline: %.3f\n",
                bounded.lastUs / baseline.lastUs);
    return 0;
}
