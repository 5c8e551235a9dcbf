// Runs on a real X server (started by ShapeOnX11Test): shows a skinned window
// and compares what the screen shows with the window's stored region. Inside
// the region the screen must show the window's own painting; outside it, the
// black root window behind (the server runs with -br). Exit 0 when both hold,
// 1 when not, 77 when the window to check is not available in this build.
//
//   coolform_shape_probe fixture|boxes [screenshot.png]

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>

#include "app/ui/Boxes.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/RegionData.h"
#include "platform/ui/FormLoader.h"
#include "skin/MaskScan.h"
#include "skin/ui/CoolForm.h"

namespace {

const QPoint kWindowAt(37, 23);

// An elliptic skin with a hole, 60 x 40, drawn on the transparent colour.
QImage ellipseSkin() {
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(qRgb(90, 255, 132));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 40, 40));
    painter.drawEllipse(QRect(0, 0, 60, 40));
    painter.setBrush(QColor(90, 255, 132));
    painter.drawRect(QRect(25, 15, 10, 10));
    painter.setBrush(QColor(240, 220, 40));
    painter.drawRect(QRect(10, 18, 8, 4));
    return image;
}

// Checks the screen against the region, in the window's coordinates. The X
// server shows the shape once it has handled the window's requests, so the
// screen is looked at again until it shows it, for at most five seconds.
int compare(QWidget& window, const QRegion& region, const QString& screenshot) {
    const QPoint origin = window.geometry().topLeft();
    QImage screen;
    int outsideWrong = 0, insideWrong = 0, inside = 0, insideLit = 0;
    // Inside, a caret or a hover may blink between the two grabs: allow a few.
    const auto look = [&] {
        const QImage own = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        screen = window.screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        outsideWrong = insideWrong = inside = insideLit = 0;
        for (int y = 0; y < window.height(); ++y) {
            for (int x = 0; x < window.width(); ++x) {
                const QRgb shown = screen.pixel(origin + QPoint(x, y)) & RGB_MASK;
                if (region.contains(QPoint(x, y))) {
                    ++inside;
                    if (shown != 0) ++insideLit;
                    if (shown != (own.pixel(x, y) & RGB_MASK)) ++insideWrong;
                } else if (shown != 0) {
                    ++outsideWrong;
                }
            }
        }
        return inside > 0 && insideLit > inside / 2 && insideWrong <= inside / 200 &&
               outsideWrong == 0;
    };
    const bool ok = QTest::qWaitFor(look, 5000);
    if (!screenshot.isEmpty()) screen.save(screenshot);
    std::printf("window at %d,%d size %dx%d; region %lld rectangles, bound (%d, %d, %d, %d)\n",
                origin.x(), origin.y(), window.width(), window.height(),
                static_cast<long long>(region_data::normalForm(region).size()),
                region.boundingRect().left(), region.boundingRect().top(),
                region.boundingRect().right() + 1, region.boundingRect().bottom() + 1);
    std::printf(
        "inside: %d pixels, %d lit, %d differ from the window's painting; "
        "outside: %d pixels not the root's black\n",
        inside, insideLit, insideWrong, outsideWrong);
    return ok ? 0 : 1;
}

int fixture(const QString& screenshot) {
    QTemporaryDir dir;
    const QString bmp = dir.filePath(QStringLiteral("skin.bmp"));
    const QImage skin = ellipseSkin();
    skin.save(bmp, "BMP");
    const QRegion region = mask_scan::maskRegion(skin, qRgb(90, 255, 132));

    form_stream::FormObject cool{"CoolForm1", "TCoolForm", {}, {}};
    cool.properties = {{"Picture.Source", form_stream::FormValue::ofString(bmp.toLocal8Bit())},
                       {"Mask2", form_stream::FormValue::ofBinary(region_data::toStored(region))}};
    form_stream::FormObject definition{"Probe", "TProbe", {}, {cool}};
    definition.properties = {{"ClientWidth", form_stream::FormValue::ofInteger(64)},
                             {"ClientHeight", form_stream::FormValue::ofInteger(44)}};

    QWidget window;
    form_loader::loadForm(window, definition, [&](const form_stream::FormObject&) {
        auto* component = new TCoolForm(&window);
        component->SetParent(&window);
        return component;
    });
    window.move(kWindowAt);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    return compare(window, region, screenshot);
}

int boxes(const QString& screenshot) {
    if (!QFile::exists(QStringLiteral(":/forms/Boxes.form"))) {
        std::printf("the main window's form definition is not built in\n");
        return 77;
    }
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QFile users(QStringLiteral("users.cfg"));
    users.open(QIODevice::WriteOnly);
    users.write("127.0.0.1 Uno\r\n");
    users.close();
    QDir().mkdir(QStringLiteral("inbox"));
    QDir().mkdir(QStringLiteral("outbox"));

    BoxesEnvironment environment;
    // Port 0: free ports, and each channel posts to its own server.
    environment.mailPort = environment.peerMailPort = 0;
    environment.chatPort = environment.peerChatPort = 0;
    TDizeZuzuList userList;
    TBoxes window(&userList, environment);
    auto* cool = window.findChild<TCoolForm*>(QStringLiteral("CoolForm1"));
    if (!cool || !cool->GetRegion()->RegionHandle) {
        std::printf("the main window holds no stored region\n");
        return 1;
    }
    const QRegion region = *cool->GetRegion()->RegionHandle;
    window.move(kWindowAt);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    return compare(window, region, screenshot);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    const QString screenshot = args.value(2);
    if (mode == QLatin1String("fixture")) return fixture(screenshot);
    if (mode == QLatin1String("boxes")) return boxes(screenshot);
    std::fprintf(stderr, "usage: coolform_shape_probe fixture|boxes [screenshot.png]\n");
    return 2;
}
