// Runs on a real X server (started by GeneratorOnX11Test): shows the mask
// generator with a picture and checks what the screen shows. Exit 0 when
// every check holds, 1 when one does not.
//
//   generator_x11_probe shape|preview [screenshot.png]
//
// shape:   inside the window's shape (skin region and picture rectangle) the
//          screen shows the window's painting; outside, the root's black.
// preview: part-way through a generation, the rows done show their preview
//          (white kept, black cut) on the screen, the rows not yet done still
//          show the picture; at the end the window has closed.
#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "skin/design/maskgenerator.h"

namespace {

const QRgb kTransparent = qRgb(90, 255, 132);
const QPoint kWindowAt(29, 17);

// 220 x 180: the transparent colour with a disc, a bar to the right edge
// and a hole; wider and higher than the skin, so the picture sticks out.
QImage picture() {
    QImage image(220, 180, QImage::Format_RGB32);
    image.fill(kTransparent);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 60, 200));
    painter.drawEllipse(QRect(10, 10, 150, 150));
    painter.setBrush(QColor(220, 180, 40));
    painter.drawRect(QRect(100, 70, 120, 20));
    painter.setBrush(QColor(kTransparent));
    painter.drawRect(QRect(60, 60, 20, 20));
    return image;
}

QImage screenShot() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// The X server shows a shape once it has handled the window's requests, so
// the screen is looked at again until it shows it, for at most five seconds.
int shape(TFormMaskGenerator& generator, const QString& path) {
    const QRegion region = generator.mask();
    QImage screen;
    int inside = 0, insideWrong = 0, outsideWrong = 0;
    // The counts below tell what the screen showed last.
    (void)QTest::qWaitFor(
        [&] {
            screen = screenShot();
            const QImage own = generator.grab().toImage().convertToFormat(QImage::Format_RGB32);
            inside = insideWrong = outsideWrong = 0;
            for (int y = 0; y < generator.height(); ++y) {
                for (int x = 0; x < generator.width(); ++x) {
                    const QRgb shown = screen.pixel(kWindowAt + QPoint(x, y)) & RGB_MASK;
                    if (region.contains(QPoint(x, y))) {
                        ++inside;
                        if (shown != (own.pixel(x, y) & RGB_MASK)) ++insideWrong;
                    } else if (shown != 0) {
                        ++outsideWrong;
                    }
                }
            }
            return inside > 0 && insideWrong <= inside / 200 && outsideWrong == 0;
        },
        5000);
    if (!path.isEmpty()) screen.save(path);
    std::printf(
        "window %dx%d, shape bound (%d, %d, %d, %d); inside %d, %d differ; outside %d lit\n",
        generator.width(), generator.height(), region.boundingRect().left(),
        region.boundingRect().top(), region.boundingRect().right() + 1,
        region.boundingRect().bottom() + 1, inside, insideWrong, outsideWrong);
    const bool sized = generator.size() == QSize(31 + 220, 30 + 180);
    return sized && inside > 0 && insideWrong <= inside / 200 && outsideWrong == 0 ? 0 : 1;
}

int preview(TFormMaskGenerator& generator, const QString& path) {
    const QImage source = picture();
    const int stopAt = 90;
    int wrongDone = 0, wrongPending = 0;
    bool looked = false;
    generator.OnRowDone = [&](int y) {
        if (y != stopAt) return;
        looked = true;
        const QPoint origin = kWindowAt + generator.Image1->pos();
        QImage screen;
        // Until the screen shows the rows drawn so far, for at most five seconds.
        (void)QTest::qWaitFor(
            [&] {
                screen = screenShot();
                wrongDone = wrongPending = 0;
                for (int row = 0; row < source.height(); ++row) {
                    for (int x = 0; x < source.width(); ++x) {
                        const QRgb shown = screen.pixel(origin + QPoint(x, row)) & RGB_MASK;
                        const QRgb original = source.pixel(x, row) & RGB_MASK;
                        if (row <= stopAt) {
                            const QRgb want = original == (kTransparent & RGB_MASK) ? 0 : 0xFFFFFF;
                            if (shown != want) ++wrongDone;
                        } else if (shown != original) {
                            ++wrongPending;
                        }
                    }
                }
                return wrongDone == 0 && wrongPending == 0;
            },
            5000);
        if (!path.isEmpty()) screen.save(path);
    };
    generator.SpeedButton3Click(nullptr);
    std::printf(
        "after row %d: %d pixels of done rows and %d of pending rows show wrong; "
        "window %s\n",
        stopAt, wrongDone, wrongPending, generator.isVisible() ? "open" : "closed");
    return looked && wrongDone == 0 && wrongPending == 0 && !generator.isVisible() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString path = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    TFormMaskGenerator generator;
    generator.SaveOriginalRegionData();
    generator.Image1->SetBitmap(picture());
    generator.SetPanelColor(kTransparent);
    generator.move(kWindowAt);
    generator.show();
    if (!QTest::qWaitForWindowExposed(&generator)) return 1;
    if (mode == QLatin1String("shape")) return shape(generator, path);
    if (mode == QLatin1String("preview")) return preview(generator, path);
    return 2;
}
