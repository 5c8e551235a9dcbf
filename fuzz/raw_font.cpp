// The LED sign's RAW font file, read into the glyph table and drawn.
// The input is a few settings, a text, and the font file itself:
//   byte 0 pitch, byte 1 LED spacing, byte 2 text length n, n bytes of text,
//   then the font file (of any length).
#include <QApplication>
#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "controls/ui/LetreroDigital.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFolder.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzFolder folder;
    if (size < 3) return 0;
    const auto pitch = static_cast<TLetreroDigital::TFPitchFnt>(data[0] % 4);
    const int spacing = 1 + data[1] % 3;
    const std::size_t textLength = std::min<std::size_t>(data[2], size - 3);
    const QByteArray text(reinterpret_cast<const char*>(data + 3),
                          static_cast<qsizetype>(textLength));
    const QByteArray font(reinterpret_cast<const char*>(data + 3 + textLength),
                          static_cast<qsizetype>(size - 3 - textLength));
    FuzzFolder::write(QStringLiteral("font.raw"), font);

    TLetreroDigital sign;
    sign.resize(60, 40);
    const TLetreroDigital::TablaFuente before = sign.Tabla();
    sign.SetTAMg(pitch);
    sign.SetAx(spacing);
    sign.SetAy(spacing);
    sign.SetCadena(text);
    sign.SetFont("font.raw");

    // The file's bytes replace the glyphs they cover, and only those.
    const auto covered = std::min<std::size_t>(font.size(), TLetreroDigital::TablaSize);
    FUZZ_CHECK(std::memcmp(sign.Tabla().data(), font.constData(), covered) == 0);
    FUZZ_CHECK(
        std::equal(sign.Tabla().begin() + covered, sign.Tabla().end(), before.begin() + covered));

    sign.DibujaLD(true);
    for (int i = 0; i < 24; ++i) sign.OnTimerHandler();
    FUZZ_CHECK(sign.Surface().size() == sign.size());
    return 0;
}
