// Form definitions as text, before any component sees them.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCheck.h"
#include "platform/FormStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    formstream::FormObject form;
    try {
        form = formstream::parse(text);
    } catch (const formstream::FormError&) {
        return 0;  // refused with the form error, as a broken resource is
    }
    // Whatever was accepted is written canonically: the written text reads
    // back as the same objects and writes the same bytes.
    const QByteArray written = formstream::write(form);
    formstream::FormObject again;
    try {
        again = formstream::parse(written);
    } catch (const formstream::FormError&) {
        FUZZ_CHECK(!"the writer's own text was refused");
    }
    FUZZ_CHECK(again == form);
    FUZZ_CHECK(formstream::write(again) == written);
    return 0;
}
