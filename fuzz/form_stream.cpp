// Form definitions as text, before any component sees them.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCheck.h"
#include "platform/FormStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    form_stream::FormObject form;
    try {
        form = form_stream::parse(text);
    } catch (const form_stream::FormError&) {
        return 0;  // refused with the form error, as a broken resource is
    }
    // Whatever was accepted is written canonically: the written text reads
    // back as the same objects and writes the same bytes.
    const QByteArray written = form_stream::write(form);
    form_stream::FormObject again;
    try {
        again = form_stream::parse(written);
    } catch (const form_stream::FormError&) {
        FUZZ_CHECK(!"the writer's own text was refused");
    }
    FUZZ_CHECK(again == form);
    FUZZ_CHECK(form_stream::write(again) == written);
    return 0;
}
