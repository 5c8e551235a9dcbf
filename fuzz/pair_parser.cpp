// The server's framing of one connection: two fields, each four decimal
// digits of length and that many bytes, arriving in chunks cut anywhere.
// The input is two bytes that seed the cuts, then the connection's bytes.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCheck.h"
#include "transport/PairParser.h"

namespace {

using transport::PairParser;

// What the framing means, read in one piece and written as plainly as it is
// described: the reference the chunked parser is held to.
struct Reading {
    PairParser::State state = PairParser::State::NeedMore;
    QByteArray from, msg;
    std::size_t taken = 0;
};

Reading reference(const QByteArray& stream) {
    Reading r;
    QByteArray* fields[2] = {&r.from, &r.msg};
    std::size_t at = 0;
    const auto size = static_cast<std::size_t>(stream.size());
    for (QByteArray* field : fields) {
        int length = 0;
        for (int digit = 0; digit < 4; ++digit, ++at) {
            if (at == size) {
                r.taken = at;
                return r;
            }
            const char c = stream[static_cast<qsizetype>(at)];
            if (c < '0' || c > '9') {
                r.state = PairParser::State::Malformed;
                r.taken = at;
                return r;
            }
            length = length * 10 + (c - '0');
        }
        const std::size_t available = std::min<std::size_t>(length, size - at);
        *field = stream.mid(static_cast<qsizetype>(at), static_cast<qsizetype>(available));
        at += available;
        if (available < static_cast<std::size_t>(length)) {
            r.taken = at;
            return r;
        }
    }
    r.state = PairParser::State::Complete;
    r.taken = at;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::uint32_t seed = (std::uint32_t(data[0]) << 8 | data[1]) + 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 2),
                            static_cast<qsizetype>(size - 2));

    // Fed as a socket hands bytes over: chunks of 0 to 63 bytes, cut where the
    // seed says, until the parser stops taking them.
    PairParser parser;
    std::size_t taken = 0;
    const auto total = static_cast<std::size_t>(stream.size());
    while (taken < total && parser.state() == PairParser::State::NeedMore) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const std::size_t chunk = std::min<std::size_t>(seed % 64, total - taken);
        const std::size_t took = parser.feed(stream.constData() + taken, chunk);
        FUZZ_CHECK(took <= chunk);
        // A parser that still needs more takes every byte it is given.
        if (parser.state() == PairParser::State::NeedMore) FUZZ_CHECK(took == chunk);
        taken += took;
        if (took < chunk) break;
    }

    const Reading expected = reference(stream);
    FUZZ_CHECK(parser.state() == expected.state);
    FUZZ_CHECK(taken == expected.taken);
    FUZZ_CHECK(parser.started() == (total > 0));
    if (expected.state == PairParser::State::Complete) {
        FUZZ_CHECK(parser.from() == expected.from);
        FUZZ_CHECK(parser.msg() == expected.msg);
        // Once complete, nothing more is taken.
        FUZZ_CHECK(parser.feed("0001x", 5) == 0);
        FUZZ_CHECK(parser.state() == PairParser::State::Complete);
    }
    if (expected.state == PairParser::State::Malformed) FUZZ_CHECK(parser.feed("0", 1) == 0);
    return 0;
}
