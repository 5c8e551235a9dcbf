// maskmake: writes the form definition of a skinned form from its skin bitmap.
// The shape is made by the generation rule (every maximal run of pixels of a
// row that are not the transparent colour), and the form is saved the way a
// designer saves it, through the skin component itself, so the file is the
// same bytes that a loaded form writes back.
//
//   maskmake --bitmap assets/skin/boxes.bmp --picture :/skin/boxes.bmp
//            --transparent 90,255,132 --form Boxes --class TBoxes
//            --client 481x424 --output assets/forms/Boxes.form

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QImageReader>
#include <QWidget>
#include <cstdio>

#include "platform/FormStream.h"
#include "platform/RegionData.h"
#include "platform/Win1252.h"
#include "platform/ui/FormLoader.h"
#include "skin/MaskScan.h"
#include "skin/ui/CoolForm.h"

namespace {

int failure(const QString& text) {
    std::fprintf(stderr, "maskmake: %s\n", qPrintable(text));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a skinned form's definition."));
    parser.addHelpOption();
    const QCommandLineOption bitmap(QStringLiteral("bitmap"), QStringLiteral("skin bitmap to scan"),
                                    QStringLiteral("file"));
    const QCommandLineOption picture(QStringLiteral("picture"),
                                     QStringLiteral("picture path stored in the form (default: "
                                                    "the bitmap's bytes are embedded)"),
                                     QStringLiteral("path"));
    const QCommandLineOption transparent(QStringLiteral("transparent"),
                                         QStringLiteral("transparent colour, R,G,B"),
                                         QStringLiteral("rgb"));
    const QCommandLineOption form(QStringLiteral("form"), QStringLiteral("form name"),
                                  QStringLiteral("name"));
    const QCommandLineOption className(QStringLiteral("class"), QStringLiteral("form class"),
                                       QStringLiteral("name"));
    const QCommandLineOption client(QStringLiteral("client"),
                                    QStringLiteral("client size WxH (default: the bitmap's)"),
                                    QStringLiteral("size"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("file to write"),
                                    QStringLiteral("file"));
    parser.addOptions({bitmap, picture, transparent, form, className, client, output});
    parser.process(app);
    for (const QCommandLineOption& required : {bitmap, transparent, form, className, output}) {
        if (!parser.isSet(required))
            return failure(QStringLiteral("--") + required.names().first() +
                           QLatin1String(" is needed"));
    }

    const QImage skin = QImageReader(parser.value(bitmap)).read();
    if (skin.isNull()) return failure(QStringLiteral("cannot read ") + parser.value(bitmap));

    const QStringList rgb = parser.value(transparent).split(QLatin1Char(','));
    if (rgb.size() != 3) return failure(QStringLiteral("--transparent takes R,G,B"));
    const QRgb cut = qRgb(rgb[0].toInt(), rgb[1].toInt(), rgb[2].toInt());

    QWidget window;
    auto* cool = new TCoolForm(&window);
    cool->SetDesigning(true);
    cool->SetParent(&window);
    cool->SetPicture(skin);
    // The shape is set after the picture, whose change hook discards a held one.
    cool->GetRegion()->RegionHandle = mask_scan::maskRegion(skin, cut);

    QSize size = skin.size();
    if (parser.isSet(client)) {
        const QStringList wh = parser.value(client).split(QLatin1Char('x'));
        if (wh.size() != 2) return failure(QStringLiteral("--client takes WxH"));
        size = QSize(wh[0].toInt(), wh[1].toInt());
    }
    window.resize(size);

    form_stream::FormObject definition = form_loader::saveForm(
        window, parser.value(form).toLatin1(), parser.value(className).toLatin1(),
        {{"CoolForm1", "TCoolForm", cool}});
    if (parser.isSet(picture)) {
        // Stored by its path (a resource path is not readable by this tool).
        for (form_stream::FormProperty& property : definition.children[0].properties) {
            if (property.name == "Picture.Data") {
                property = {"Picture.Source", form_stream::FormValue::ofString(
                                                  win1252::fromUnicode(parser.value(picture)))};
            }
        }
    }

    QFile out(parser.value(output));
    if (!out.open(QIODevice::WriteOnly) || out.write(form_stream::write(definition)) < 0) {
        return failure(QStringLiteral("cannot write ") + parser.value(output));
    }
    qsizetype runs = 0;
    for (int y = 0; y < skin.height(); ++y) runs += mask_scan::rowRuns(skin, y, cut).size();
    const QRegion& region = *cool->GetRegion()->RegionHandle;
    const QRect bound = region.boundingRect();
    std::printf("%s: %lld runs in %d rows, %lld rectangles, N = %lld, bound (%d, %d, %d, %d)\n",
                qPrintable(parser.value(output)), static_cast<long long>(runs), skin.height(),
                static_cast<long long>(region_data::normalForm(region).size()),
                static_cast<long long>(region_data::toRgnData(region).size()), bound.left(),
                bound.top(), bound.left() + bound.width(), bound.top() + bound.height());
    return 0;
}
