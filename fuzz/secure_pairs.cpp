// The pairs a private-channel connection reads once its handshake is done:
// pairs framed as on the plain wire, one after another, in chunks cut
// anywhere. The input is two bytes that seed the cuts, then the decrypted
// bytes of the connection.
#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "fuzz/FuzzCheck.h"
#include "transport/PairStream.h"

namespace {

using transport::PairStream;
using Pair = std::pair<QByteArray, QByteArray>;

struct Reading {
    QList<Pair> pairs;
    bool malformed = false;
};

// Takes every pair there is; `chunks` cuts the bytes as the seed says.
Reading readAll(const QByteArray& stream, std::uint32_t seed, bool chunks) {
    Reading r;
    PairStream pairs;
    std::size_t at = 0;
    const auto total = static_cast<std::size_t>(stream.size());
    for (;;) {
        QByteArray from;
        QByteArray msg;
        const PairStream::Next next = pairs.next(from, msg);
        if (next == PairStream::Next::Malformed) {
            r.malformed = true;
            return r;
        }
        if (next == PairStream::Next::Pair) {
            FUZZ_CHECK(from.size() <= 9999 && msg.size() <= 9999);
            r.pairs.append({from, msg});
            continue;
        }
        if (at == total) return r;
        std::size_t chunk = total - at;
        if (chunks) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            chunk = std::min<std::size_t>(seed % 64 + 1, chunk);
        }
        pairs.append(stream.constData() + at, chunk);
        at += chunk;
        // What waits is at most one pair in the making and one chunk.
        FUZZ_CHECK(pairs.pendingBytes() <= 2 * (4 + 9999) + static_cast<qsizetype>(chunk));
    }
}

QByteArray framed(const Pair& pair) {
    return QByteArray::number(pair.first.size()).rightJustified(4, '0') + pair.first +
           QByteArray::number(pair.second.size()).rightJustified(4, '0') + pair.second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint32_t seed = (std::uint32_t(data[0]) << 8 | data[1]) + 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 2),
                            static_cast<qsizetype>(size - 2));
    const Reading whole = readAll(stream, seed, false);
    const Reading cut = readAll(stream, seed, true);
    // Where the chunks are cut changes nothing.
    FUZZ_CHECK(whole.pairs == cut.pairs);
    FUZZ_CHECK(whole.malformed == cut.malformed);
    // The pairs are the stream's bytes, in order, framed again.
    QByteArray again;
    for (const Pair& pair : whole.pairs) again += framed(pair);
    FUZZ_CHECK(stream.startsWith(again));
    return 0;
}
