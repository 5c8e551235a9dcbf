// The stored region of a form ("Mask2"): N, then RGNDATA bytes.
#include <QByteArray>
#include <QRegion>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCheck.h"
#include "platform/RegionData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // As the form stream hands it over, and as RGNDATA alone.
    const auto stored = region_data::fromStored(bytes);
    const auto region = region_data::fromRgnData(bytes);
    for (const auto& read : {stored, region}) {
        if (!read) continue;
        // What is read is written in the normal form, which reads back as
        // the same region and writes the same bytes again.
        const QByteArray written = region_data::toRgnData(*read);
        const auto again = region_data::fromRgnData(written);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->xored(*read).isEmpty());
        FUZZ_CHECK(region_data::toRgnData(*again) == written);
        FUZZ_CHECK(region_data::fromStored(region_data::toStored(*read)).has_value());
    }
    return 0;
}
