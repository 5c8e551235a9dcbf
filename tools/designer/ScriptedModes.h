#pragma once

#include <QByteArray>
#include <QRect>
#include <QRgb>
#include <QString>
#include <optional>
#include <stdexcept>

#include "platform/design/DesignRegistry.h"

// The designer's non-interactive modes, so that the shapes of the project's
// forms are made by the same generation as in the mask generator window and
// can be checked byte for byte.
namespace scripted {

class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "R,G,B" with each part 0..255; nothing for anything else.
std::optional<QRgb> parseColour(const QByteArray& text);

struct MaskSummary {
    int rectangles = 0;
    QRect bound;
    quint32 storedSize = 0;  // N of the stored "Mask2"
};

// Sets the Mask of a skin component of the form from a bitmap and a
// transparent colour, by the generator's own generation without its
// preview, and saves the form. Throws ScriptError or form_stream::FormError.
MaskSummary setMask(design::ComponentRegistry& registry, const QString& formPath,
                    const QByteArray& component, const QString& bitmapPath, QRgb transparent);

// Writes the stored "Mask2" bytes (N, then N bytes) of a component of the
// form to a file, as the definition holds them.
quint32 dumpMask(const QString& formPath, const QByteArray& component, const QString& outPath);

}  // namespace scripted
