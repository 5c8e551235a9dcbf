// maskgen: how long the generation of a skin's shape takes, against a bare
// pass over the same picture that only finds the runs. Without arguments it
// times the generation without the preview (as the designer's scripted mode
// runs it) on the main window's skin and on a 2000 x 2000 picture of many
// runs, once as it is repeated and once with its result on pages fresh from
// the system, and times the row scan and the union without the window. With
// --preview it also times the interactive generation, window shown and
// preview painted row by row (run it on a real display or Xvfb).
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "skin/MaskScan.h"
#include "skin/design/maskgenerator.h"

namespace {

const QRgb kTransparent = qRgb(90, 255, 132);

// The least work that finds every run: one pass over the pixels, in the
// same format the generation reads, counting the runs it passes.
long long bareRuns(const QImage& image, QRgb t) {
    const bool direct =
        image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
    const QImage rgb = direct ? image : image.convertToFormat(QImage::Format_ARGB32);
    const QRgb cut = t & RGB_MASK;
    const int width = rgb.width();
    long long runs = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        int x = 0;
        while (x < width) {
            while (x < width && (line[x] & RGB_MASK) == cut) ++x;
            if (x == width) break;
            ++runs;
            while (x < width && (line[x] & RGB_MASK) != cut) ++x;
        }
    }
    return runs;
}

// The project's row scan alone: the runs of every row as rectangles, with
// nothing united.
long long rowScanOnly(const QImage& image, QRgb t) {
    long long runs = 0;
    for (int y = 0; y < image.height(); ++y) runs += mask_scan::rowRuns(image, y, t).size();
    return runs;
}

// The row scan and the union, as the generation calls them, without the
// generator window around them.
int scanAndUnite(const QImage& image, QRgb t) {
    mask_scan::MaskBuilder builder;
    for (int y = 0; y < image.height(); ++y) builder.addRow(y, mask_scan::rowRuns(image, y, t));
    return builder.region().rectCount();
}

// Runs of 1 to 12 pixels and gaps of 1 to 6, different on every row.
QImage manyRuns(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(20021);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        int x = 0;
        while (x < side) {
            const int run = int(random.bounded(1, 13));
            for (int i = 0; i < run && x < side; ++i) line[x++] = qRgb(200, 30, 30);
            const int gap = int(random.bounded(1, 7));
            for (int i = 0; i < gap && x < side; ++i) line[x++] = kTransparent;
        }
    }
    return image;
}

double medianMs(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// One timed series, each sample right after a bare pass over the same
// picture, so that its ratio holds even when the machine's load changes
// from one series to the next.
struct Series {
    std::vector<double> bare;
    std::vector<double> timed;
    double ms() const { return medianMs(timed); }
    double ratio() const { return medianMs(timed) / medianMs(bare); }
};

struct Figures {
    Series rowScan;
    Series scanAndUnion;
    Series generation;
    Series freshGeneration;  // empty where the allocator cannot be asked
    long long runs = 0;
    int rectangles = 0;
};

// Gives the heap's free pages back to the system, so that the next large
// allocation is served by fresh pages, as in a process's first generation of
// a large shape. Fresh pages cost a page fault each, which on some machines
// is as much as the whole region's construction.
bool releaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
    return true;
#else
    return false;
#endif
}

double msSince(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

Figures measure(const QImage& image, int repeats) {
    Figures f;
    TFormMaskGenerator generator;
    generator.SaveOriginalRegionData();
    generator.SetPreview(false);
    generator.SetPanelColor(kTransparent);
    QElapsedTimer clock;
    const auto barePass = [&](Series& series) {
        clock.start();
        f.runs = bareRuns(image, kTransparent);
        series.bare.push_back(msSince(clock));
    };
    // The generation as a user repeats it: each one first releases the
    // region of the one before, whose memory it can then use again.
    for (int i = 0; i < repeats; ++i) {
        barePass(f.rowScan);
        clock.restart();
        if (rowScanOnly(image, kTransparent) != f.runs) std::fprintf(stderr, "run counts differ\n");
        f.rowScan.timed.push_back(msSince(clock));

        barePass(f.generation);
        generator.Image1->SetBitmap(image);
        clock.restart();
        generator.SpeedButton3Click(nullptr);
        f.generation.timed.push_back(msSince(clock));
        f.rectangles = generator.FMaskResult ? generator.FMaskResult->rectCount() : 0;
    }
    // Scan and union alone, apart from the loop above so that its regions do
    // not change what memory the generation finds.
    for (int i = 0; i < repeats; ++i) {
        barePass(f.scanAndUnion);
        clock.restart();
        if (scanAndUnite(image, kTransparent) != f.rectangles)
            std::fprintf(stderr, "rectangle counts differ\n");
        f.scanAndUnion.timed.push_back(msSince(clock));
    }
    // The generation with every page of its result fresh from the system.
    for (int i = 0; i < repeats; ++i) {
        generator.FMaskResult.reset();
        generator.Image1->SetBitmap(image);
        barePass(f.freshGeneration);
        if (!releaseFreeMemory()) {
            f.freshGeneration = Series();
            break;
        }
        clock.restart();
        generator.SpeedButton3Click(nullptr);
        f.freshGeneration.timed.push_back(msSince(clock));
    }
    return f;
}

void print(const char* name, const QImage& image, const Figures& f) {
    std::printf("%s, %d x %d: %lld runs, %d rectangles\n", name, image.width(), image.height(),
                f.runs, f.rectangles);
    std::printf("  bare run pass           %8.2f ms\n", medianMs(f.generation.bare));
    const auto line = [](const char* what, const Series& series) {
        if (series.timed.empty()) return;
        std::printf("  %-23s %8.2f ms  (ratio %.2f)\n", what, series.ms(), series.ratio());
    };
    line("row scan only", f.rowScan);
    line("row scan and union", f.scanAndUnion);
    line("generation", f.generation);
    line("generation, fresh pages", f.freshGeneration);
}

}  // namespace

int main(int argc, char** argv) {
    const bool preview = argc > 1 && std::strcmp(argv[1], "--preview") == 0;
    if (!preview && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QImage skin(QStringLiteral(":/skin/boxes.bmp"));
    if (skin.isNull()) {
        std::fprintf(stderr, "maskgen: the main window's skin is not in the resources\n");
        return 1;
    }
    const QImage many = manyRuns(2000);
    std::printf(
        "Generation without the preview (median of the runs), against bare run scans "
        "done alongside:\n");
    print("main window skin", skin, measure(skin, 41));
    print("2000 x 2000, many runs", many, measure(many, 15));

    if (preview) {
        // What a user waits for: the window shown, one row painted at a time.
        TFormMaskGenerator generator;
        generator.SaveOriginalRegionData();
        generator.Image1->SetBitmap(skin);
        generator.SetPanelColor(kTransparent);
        generator.show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300) QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        generator.SpeedButton3Click(nullptr);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        std::printf(
            "Interactive generation with the preview, main window skin: %.1f ms "
            "(%.3f ms per row, %d rows)\n",
            ms, ms / skin.height(), skin.height());
    }
    return 0;
}
