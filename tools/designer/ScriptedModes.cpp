/*
 * Changes or extracts the mask of one component in a form file and reports its size. setMask works
 * on live components: it loads the form, lends the component's region and picture to the mask
 * generator, takes the result back and saves over the same file. dumpMask reads the parsed
 * definition alone and creates no component. Both report failure by exceptions, whereas
 * parseColour returns nothing for bad text.
 */
#include "tools/designer/ScriptedModes.h"

#include <QFile>
#include <QSaveFile>

#include "platform/RegionData.h"
#include "platform/ui/FormLoader.h"
#include "skin/design/maskgenerator.h"
#include "skin/ui/CoolForm.h"
#include "tools/designer/FormDocument.h"

namespace scripted {

// Spaces around a part are allowed, so "90, 255, 132" is accepted. An empty part fails as a
// number, and a trailing comma makes a fourth part.
std::optional<QRgb> parseColour(const QByteArray& text) {
    const QList<QByteArray> parts = text.split(',');
    if (parts.size() != 3) return std::nullopt;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int value = parts[i].trimmed().toInt(&ok);
        if (!ok || value < 0 || value > 255) return std::nullopt;
        rgb[i] = value;
    }
    return qRgb(rgb[0], rgb[1], rgb[2]);
}

MaskSummary setMask(design::ComponentRegistry& registry, const QString& formPath,
                    const QByteArray& component, const QString& bitmapPath, QRgb transparent) {
    FormDocument document(registry);
    document.load(formPath);
    // The cast is null for an unknown name and for a component of another class alike, so both
    // give the same error.
    auto* skin = qobject_cast<TCoolForm*>(document.component(component));
    if (!skin) {
        throw ScriptError("the form has no skin component " + component.toStdString());
    }
    // The editor's hand-over, with the generator's own generation; the
    // window is never shown and the preview is left out.
    TFormMaskGenerator generator;
    generator.SaveOriginalRegionData();
    generator.SetPreview(false);
    // The result starts as the region the component already holds and is read back after the
    // click.
    generator.FMaskResult = skin->GetRegion()->RegionHandle;
    generator.Image1->SetBitmap(skin->Picture());
    generator.OpenDialog1->FileName = bitmapPath;
    generator.SetPanelColor(transparent);
    generator.SpeedButton3Click(nullptr);
    skin->GetRegion()->RegionHandle = generator.FMaskResult;
    document.save(formPath);

    MaskSummary summary;
    if (generator.FMaskResult) {
        summary.rectangles = generator.FMaskResult->rectCount();
        summary.bound = generator.FMaskResult->boundingRect();
    }
    // The stored form begins with the four-byte count N, which is taken off here: 1000 stored
    // bytes give 996.
    summary.storedSize = quint32(region_data::toStored(generator.FMaskResult).size() - 4);
    return summary;
}

quint32 dumpMask(const QString& formPath, const QByteArray& component, const QString& outPath) {
    const form_stream::FormObject definition = form_loader::readFormFile(formPath);
    const form_stream::FormObject* child = definition.child(component);
    if (!child) throw ScriptError("the form has no component " + component.toStdString());
    const form_stream::FormProperty* mask = nullptr;
    for (const form_stream::FormProperty& property : child->properties) {
        // The search goes on after a match, so the last property of that name counts.
        if (property.name == "Mask2") mask = &property;
    }
    if (!mask || mask->value.kind != form_stream::FormValue::Kind::Binary) {
        throw ScriptError(component.toStdString() + " stores no Mask2");
    }
    QSaveFile out(outPath);
    const QByteArray& bytes = mask->value.bytes;
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        throw ScriptError("cannot write " + outPath.toStdString());
    }
    // The file gets the bytes whole, count included, but the returned N is worked out from their
    // length: 36 bytes give 32, and fewer than four give 0.
    return bytes.size() >= 4 ? quint32(bytes.size() - 4) : 0;
}

}  // namespace scripted
