// Measures the inbox listing and the find over it with many messages,
// against bare loops over the same folder measured in the same run:
//  1. the time from the inbox button to the first screen of rows drawn,
//     against a bare readdir loop over the folder's names, one that also
//     asks each name's modification time (what the order of arrival needs),
//     and one that reads every file's two header lines, as a whole listing did;
//  2. the longest stall of the user-interface thread meanwhile, as the
//     lateness of a 1 ms timer, against the same timer over as long a span
//     of the idle window (what the machine's load alone gives);
//  3. the memory the listing adds over an empty inbox;
//  4. the find: the index built off that thread, then one keystroke at a
//     time, each until the narrowed listing is in the view, against a bare
//     scan of the same bytes in memory; and the longest stall while typing,
//     against the idle window's;
//  5. the memory of the listing and the find's index together, in bytes a
//     message;
//  6. `zaravu --find` over the same folder: its peak memory against its own
//     start-up (the same command over an empty box) and `grep -ril`'s over
//     the same files.
// Each size runs in a process of its own, so that its memory is its own.
//
//   listing_bench [files...]   (default 1000 100000 1000000)
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/ListingFind.h"
#include "app/ui/ListingView.h"
#include "bench/support/BenchTiming.h"
#include "mail/BackgroundWorker.h"
#include "mail/FindIndex.h"
#include "mail/FolderListing.h"
#include "platform/ui/Application.h"
#include "tests/support/BoxesHarness.h"

namespace {

using bench::millisOf;

struct Program : testing_support::BoxesHarness {
    Program()
        : BoxesHarness({.usersCfg = "10.0.0.1 Mar\xED"
                                    "a Jos\xE9\n10.0.0.2 Almac\xE9n\n"
                                    "10.0.0.3 Recepci\xF3n\n"}) {}
};

double cpuMillis() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
           usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

double residentMb() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The longest lateness of a 1 ms timer while it runs.
class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0 && now - m_last - 1000000 > m_worst) {
                m_worst = now - m_last - 1000000;
                m_worstAt = m_last;
            }
            m_last = now;
        });
    }
    void start() {
        m_worst = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    double stop() {
        m_timer.stop();
        return static_cast<double>(m_worst) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_worst = 0;
    qint64 m_worstAt = 0;

public:
    // When the longest stall began, in ms after start().
    double worstAt() const { return static_cast<double>(m_worstAt) / 1e6; }
};

const char* const kWords[] = {"reuni\xF3n", "a\xF1o",     "ping\xFCino", "caf\xE9",  "informe",
                              "ventas",     "Almac\xE9n", "pedido",      "\xC1rbol", "factura"};

void writeInbox(int files) {
    char path[256];
    char body[512];
    for (int i = 0; i < files; ++i) {
        std::snprintf(path, sizeof path, "inbox/2002-%02d-%02d @ %02d.%02d'%03d.txt",
                      1 + i / 86400 % 12, 1 + i / 3600 % 28, i / 60 % 24, i % 60, i % 1000);
        const int length = std::snprintf(
            body, sizeof body,
            "10.0.0.%d\r\n%s %d\r\nHola, le escribo por el %s del %d.\r\nUn saludo,\r\n%s\r\n",
            1 + i % 5, kWords[i % 10], i, kWords[(i / 10) % 10], i % 997, kWords[(i / 100) % 10]);
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, body, static_cast<size_t>(length)) != length)
            std::fprintf(stderr, "cannot write %s\n", path);
        if (fd >= 0) ::close(fd);
    }
}

// The least a listing can do: the folder's names.
int bareNames(const char* folder) {
    int names = 0;
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return 0;
    while (dirent* entry = ::readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length >= 4 && strcasecmp(entry->d_name + length - 4, ".txt") == 0) ++names;
    }
    ::closedir(dir);
    return names;
}

// The least a listing in the order of arrival can do: the names and each
// one's modification time, asked of the folder as its entry is read.
int bareNamesAndTimes(const char* folder) {
    int names = 0;
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return 0;
    std::int64_t sum = 0;
    while (dirent* entry = ::readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length < 4 || strcasecmp(entry->d_name + length - 4, ".txt") != 0) continue;
        struct statx info {};
        if (::statx(::dirfd(dir), entry->d_name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                    STATX_TYPE | STATX_MTIME, &info) == 0) {
            sum += info.stx_mtime.tv_nsec;
            ++names;
        }
    }
    ::closedir(dir);
    return sum >= 0 ? names : 0;
}

// What a whole listing did: the names, and every file's two header lines.
int bareHeads(const char* folder) {
    int rows = 0;
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return 0;
    char path[4096];
    char line[256];
    while (dirent* entry = ::readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length < 4 || strcasecmp(entry->d_name + length - 4, ".txt") != 0) continue;
        std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        FILE* file = std::fopen(path, "rb");
        if (file == nullptr) continue;
        for (int i = 0; i < 2 && std::fgets(line, sizeof line, file) != nullptr; ++i) {
        }
        std::fclose(file);
        ++rows;
    }
    ::closedir(dir);
    return rows;
}

// Waits until the listing is in and its rows have been drawn once.
class FirstScreen : public QObject {
public:
    explicit FirstScreen(ListingView* view) : m_view(view) {
        view->viewport()->installEventFilter(this);
    }
    void arm() { m_drawn = false; }
    bool drawn() const { return m_drawn; }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        // The rows of a first screen may come before the whole order has:
        // they are the listing's first rows all the same.
        if (event->type() == QEvent::Paint && !m_view->listing()->isEmpty()) m_drawn = true;
        return false;
    }

private:
    ListingView* m_view;
    bool m_drawn = false;
};

struct ChildRun {
    double peakMb = 0;
    double ms = 0;
    int lines = 0;
};

// Runs a program in `folder` with its output counted, not kept: its peak
// resident memory (ru_maxrss, through a small launcher, so that none of this
// bench's own memory counts) and its time.
ChildRun runChild(const QString& folder, const std::vector<std::string>& arguments) {
    ChildRun run;
    int out[2];
    int peak[2];
    if (::pipe(out) != 0 || ::pipe(peak) != 0) return run;
    const std::string peakFd = std::to_string(peak[1]);
    const auto start = bench::Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::close(peak[0]);
        if (::chdir(QFile::encodeName(folder).constData()) != 0) ::_exit(127);
        std::vector<char*> argv = {const_cast<char*>(PEAK_OF), const_cast<char*>(peakFd.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(PEAK_OF, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(peak[1]);
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        run.lines += static_cast<int>(std::count(buffer, buffer + n, '\n'));
    ::close(out[0]);
    n = ::read(peak[0], buffer, sizeof buffer - 1);
    ::close(peak[0]);
    buffer[std::max<ssize_t>(n, 0)] = '\0';
    ::waitpid(child, nullptr, 0);
    run.ms = std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
    run.peakMb = std::atof(buffer) / 1024.0;
    return run;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

int measure(int argc, char** argv, int files) {
    QApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    std::printf("=== %d messages ===\n", files);
    Program program;
    TBoxes& boxes = program.b();
    boxes.show();
    FirstScreen screen(BoxesPage(boxes).AllBox());
    StallMeter stalls;

    // The empty box first: what the process holds without the listing.
    boxes.ActiveImage2Click(nullptr);
    waitFor([&] { return !BoxesPage(boxes).AllBox()->listing()->isReading(); });
    QTest::qWait(50);
    const double emptyMb = residentMb();

    std::printf("writing %d inbox files...\n", files);
    writeInbox(files);
    // Warm the folder in the page cache for both sides, as a box the user
    // opens again is.
    bareHeads("inbox");

    // 1. and 2. The first screen, and the longest stall until it and for
    // 200 ms after.
    std::vector<double> rowsInModel, idleStalls, wholes, firstScreens, worstStalls, bareNameTimes,
        bareTimedTimes, bareHeadTimes, scanTimes;
    double listedMb = 0;
    for (int round = 0; round < 5; ++round) {
        screen.arm();
        stalls.start();
        const double cpu0 = cpuMillis();
        QElapsedTimer clock;
        clock.start();
        double rowsIn = 0;
        const QMetaObject::Connection reset = QObject::connect(
            BoxesPage(boxes).AllBox()->listing(), &QAbstractItemModel::modelReset, [&] {
                if (rowsIn == 0 && !BoxesPage(boxes).AllBox()->listing()->isEmpty())
                    rowsIn = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            });
        boxes.ActiveImage2Click(nullptr);
        if (!waitFor([&] { return screen.drawn(); })) std::fprintf(stderr, "never drawn\n");
        QObject::disconnect(reset);
        rowsInModel.push_back(rowsIn);
        const double first = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        waitFor([&] { return !BoxesPage(boxes).AllBox()->listing()->isReading(); });
        wholes.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();  // the last rows drawn
        const double cpu = cpuMillis() - cpu0;
        worstStalls.push_back(stalls.stop());
        // The same span with nothing to do: what the machine's load alone gives.
        // (QTest::qWait sleeps in steps of 10 ms, so the loop is turned here.)
        stalls.start();
        QElapsedTimer idle;
        idle.start();
        waitFor([&] { return idle.elapsed() > static_cast<qint64>(wholes.back()); });
        idleStalls.push_back(stalls.stop());
        std::printf(
            "  round %d: first screen %.1f ms, whole %.1f ms, longest stall %.1f ms "
            "(idle: %.1f ms)\n",
            round, first, wholes.back(), worstStalls.back(), idleStalls.back());
        firstScreens.push_back(first);
        scanTimes.push_back(millisOf([&] { (void)folder_listing::scanArrivals("inbox\\"); }));
        int names = 0, heads = 0, timed = 0;
        const double bareCpu0 = cpuMillis();
        bareNameTimes.push_back(millisOf([&] { names = bareNames("inbox"); }));
        const double bareCpu = cpuMillis() - bareCpu0;
        bareTimedTimes.push_back(millisOf([&] { timed = bareNamesAndTimes("inbox"); }));
        bareHeadTimes.push_back(millisOf([&] { heads = bareHeads("inbox"); }));
        if (BoxesPage(boxes).AllBox()->rowCount() != files || names != files || heads != files ||
            timed != files)
            std::fprintf(stderr, "listed %d, %d, %d and %d rows of %d\n",
                         BoxesPage(boxes).AllBox()->rowCount(), names, timed, heads, files);
        if (round == 0)
            std::printf(
                "  first round: %.1f ms to the whole listing drawn, %.1f ms of CPU (both "
                "threads); the bare readdir loop %.1f ms of CPU\n",
                wholes.back(), cpu, bareCpu);
        // What this bench's own reads above left with the allocator is not
        // the listing's: it goes back to the system before the count.
        BackgroundWorker::handBackFreedMemory();
        listedMb = residentMb();
    }
    const double first = bench::median(firstScreens);
    const double bareN = bench::median(bareNameTimes);
    const double bareH = bench::median(bareHeadTimes);
    const double stall = *std::max_element(worstStalls.begin(), worstStalls.end());
    // A frame of a 60 Hz screen: the window system's next one.
    constexpr double kFrameMs = 1000.0 / 60;
    std::printf("listing %d inbox files, median of 5 rounds:\n", files);
    std::printf("  inbox button to the first screen drawn %8.1f ms\n", first);
    std::printf(
        "  bare readdir loop over the names       %8.1f ms, ratio %.2f (goal: <= 1.1 x "
        "readdir + one frame = %.1f ms: %s)\n",
        bareN, first / bareN, 1.1 * bareN + kFrameMs,
        first <= 1.1 * bareN + kFrameMs ? "met" : "NOT met");
    const double bareT = bench::median(bareTimedTimes);
    std::printf(
        "  bare readdir + statx of each name      %8.1f ms, ratio %.2f (what the order of "
        "arrival needs; 1.1 x it + one frame = %.1f ms: %s)\n",
        bareT, first / bareT, 1.1 * bareT + kFrameMs,
        first <= 1.1 * bareT + kFrameMs ? "met" : "NOT met");
    std::printf(
        "  the first screen's rows in the model   %8.1f ms, ratio %.2f (then the "
        "window system's next frame)\n",
        bench::median(rowsInModel), bench::median(rowsInModel) / bareN);
    std::printf("  the whole listing in order             %8.1f ms\n", bench::median(wholes));
    std::printf(
        "  the worker's read and whole sort alone %8.1f ms (names, times, sorted by "
        "arrival)\n",
        bench::median(scanTimes));
    {
        std::vector<double> reads, picks;
        for (int round = 0; round < 5; ++round) {
            NameTable names;
            reads.push_back(millisOf([&] { names = folder_listing::scanNames("inbox\\", 0); }));
            picks.push_back(millisOf([&] { (void)names.first(128); }));
        }
        BackgroundWorker::handBackFreedMemory();
        std::printf(
            "  the worker's read alone, unsorted      %8.1f ms, ratio %.2f; the 128 first "
            "names picked after it %.1f ms\n",
            bench::median(reads), bench::median(reads) / bareN, bench::median(picks));
    }
    std::printf("  bare loop reading every file's 2 lines %8.1f ms, ratio %.2f\n", bareH,
                first / bareH);
    std::printf("  longest stall of the window            %8.1f ms (goal <= 10)\n", stall);
    std::printf("  longest stall of the idle window       %8.1f ms, as long a span, same run\n",
                *std::max_element(idleStalls.begin(), idleStalls.end()));
    std::printf("  header lines read: %lld of %d rows\n",
                static_cast<long long>(BoxesPage(boxes).AllBox()->listing()->headsRead()), files);
    std::printf("  memory over an empty inbox             %8.1f MB (goal <= 20; %.1f -> %.1f)\n",
                listedMb - emptyMb, emptyMb, listedMb);
    std::printf("  one repaint of the listing's rows      %8.1f ms\n",
                millisOf([&] { BoxesPage(boxes).AllBox()->viewport()->repaint(); }));
    std::printf("  one repaint of the whole window        %8.1f ms\n",
                millisOf([&] { boxes.repaint(); }));
    // The last screen: only its rows are read.
    stalls.start();
    const double toEnd = millisOf([&] {
        BoxesPage(boxes).AllBox()->scrollToBottom();
        QCoreApplication::processEvents();
    });
    std::printf("  scrolled to the end: %.1f ms, longest stall %.1f ms, %lld heads read\n", toEnd,
                stalls.stop(),
                static_cast<long long>(BoxesPage(boxes).AllBox()->listing()->headsRead()));

    // 4. The find.
    ListingFind* find = boxes.Find();
    stalls.start();
    const double cpu0 = cpuMillis();
    QElapsedTimer indexClock;
    indexClock.start();
    QTest::keyClick(&boxes, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* field = find->field();
    if (!find->isOpen()) std::fprintf(stderr, "Ctrl+F did not open the find\n");
    // The index is ready once a search is answered.
    QTest::keyClick(field, Qt::Key_R);
    waitFor([&] { return find->answered() >= 1; }, 120000);
    const double indexMs = static_cast<double>(indexClock.nsecsElapsed()) / 1e6;
    const double indexCpu = cpuMillis() - cpu0;
    const double indexStall = stalls.stop();
    const double indexedMb = residentMb();
    std::printf("find over %d messages:\n", files);
    std::printf("  memory with the index                  %8.1f MB over the listed box\n",
                indexedMb - listedMb);
    const double perMessage = (indexedMb - emptyMb) * 1048576.0 / files;
    std::printf(
        "  listing + find index                   %8.1f bytes a message (listing %.1f, index "
        "%.1f; goal <= 48 together: %s)\n",
        perMessage, (listedMb - emptyMb) * 1048576.0 / files,
        (indexedMb - listedMb) * 1048576.0 / files,
        files < 100000     ? "pages, not messages, at this size"
        : perMessage <= 48 ? "met"
                           : "NOT met");
    std::printf(
        "  index built off the UI thread          %8.1f ms, %.1f ms of CPU, longest "
        "stall %.1f ms\n",
        indexMs, indexCpu, indexStall);

    // Bare: the same text as the index holds (the peer's display name for
    // its address, then the rest of the file), in memory, folded, searched
    // by memmem.
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(files));
    {
        const std::vector<address_book::Entry> book = boxes.AddressBook();
        const NameTable& names = *BoxesPage(boxes).AllBox()->listing()->names();
        for (qsizetype i = 0; i < names.size(); ++i) {
            QByteArray bytes =
                program.folder.read(QStringLiteral("inbox/") + QString::fromLatin1(names.name(i)));
            const qsizetype end = bytes.indexOf('\r');
            const QByteArray address = bytes.left(end);
            for (const address_book::Entry& entry : book)
                if (entry.address == address) bytes.replace(0, end, entry.name);
            texts.emplace_back(find_index::fold(bytes).toStdString());
        }
    }
    const QByteArray typed = "reunion 1";
    std::vector<double> keys, bares;
    // The stall is the window's from each keystroke to its narrowed
    // listing; the bare scan between keystrokes (first round only) is this
    // bench's own. Five rounds, each from "r" anew, and as many idle spans
    // as long as each round, for the baseline: the machine's load alone.
    constexpr int kTypingRounds = 5;
    std::vector<double> typingStalls, idleStalls2;
    for (int round = 0; round < kTypingRounds; ++round) {
        if (round > 0) {
            const quint64 before = find->answered();
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_R);
            waitFor([&] { return find->answered() > before; });
            QCoreApplication::processEvents();
        }
        double roundStall = 0;
        qint64 roundMs = 0;
        for (qsizetype k = 1; k < typed.size(); ++k) {
            const quint64 before = find->answered();
            QElapsedTimer clock;
            clock.start();
            stalls.start();
            QTest::keyClick(field, typed[k]);
            waitFor([&] { return find->answered() > before; });
            QCoreApplication::processEvents();  // the narrowed rows drawn
            roundStall = std::max(roundStall, stalls.stop());
            roundMs += clock.elapsed();
            keys.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            if (round > 0) continue;
            const std::string needle = find_index::fold(typed.left(k + 1)).trimmed().toStdString();
            int hits = 0;
            bares.push_back(millisOf([&] {
                for (const std::string& text : texts)
                    if (::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr)
                        ++hits;
            }));
            std::printf(
                "  \"%s\": %6.1f ms to the narrowed listing (%d rows), bare scan %5.1f ms\n",
                typed.left(k + 1).constData(), keys.back(),
                BoxesPage(boxes).AllBox()->listing()->isEmpty()
                    ? 0
                    : BoxesPage(boxes).AllBox()->rowCount(),
                bares.back());
            if (!BoxesPage(boxes).AllBox()->listing()->isEmpty() &&
                BoxesPage(boxes).AllBox()->rowCount() != hits)
                std::fprintf(stderr, "    the bare scan found %d\n", hits);
        }
        typingStalls.push_back(roundStall);
        stalls.start();
        QElapsedTimer idleTyping;
        idleTyping.start();
        waitFor([&] { return idleTyping.elapsed() > roundMs; });
        idleStalls2.push_back(stalls.stop());
    }
    const double worstKey = *std::max_element(keys.begin(), keys.end());
    const double typingStall = bench::median(typingStalls);
    std::printf(
        "  slowest keystroke %.1f ms (goal <= 100), median keystroke %.1f ms, ratio to its bare "
        "scan %.2f\n"
        "  longest stall while typing             %8.1f ms, median of %d rounds (goal <= 5: %s); "
        "the idle window's over as long spans %.1f ms\n"
        "  per round, typing / idle:",
        worstKey, bench::median(keys), bench::median(keys) / bench::median(bares), typingStall,
        kTypingRounds, typingStall <= 5 ? "met" : "NOT met", bench::median(idleStalls2));
    for (int round = 0; round < kTypingRounds; ++round)
        std::printf(" %.1f/%.1f", typingStalls[static_cast<std::size_t>(round)],
                    idleStalls2[static_cast<std::size_t>(round)]);
    std::printf(" ms\n");
    QTest::keyClick(field, Qt::Key_Escape);
    std::printf("  Escape: %d rows again\n", BoxesPage(boxes).AllBox()->rowCount());
    texts = {};

    // 6. `zaravu --find` as a separate process over the same folder.
    const QString here = program.folder.path();
    QTemporaryDir empty;
    QDir(empty.path()).mkpath(QStringLiteral("inbox"));
    QDir(empty.path()).mkpath(QStringLiteral("outbox"));
    const std::string zaravu = ZARAVU_PROGRAM;
    const std::vector<std::string> findVentas = {zaravu, "--dir", ".", "--find", "ventas"};
    (void)runChild(here, findVentas);  // warm
    const ChildRun startUp = runChild(empty.path(), findVentas);
    const ChildRun found = runChild(here, findVentas);
    const ChildRun grep = runChild(here, {"grep", "-ril", "ventas", "inbox"});
    std::printf("zaravu --find ventas over %d messages (%d lines; grep -ril: %d files):\n", files,
                found.lines, grep.lines);
    std::printf(
        "  peak memory                            %8.1f MB, %.1f MB over its own start-up "
        "(%.1f MB; goal <= 16 over: %s)\n",
        found.peakMb, found.peakMb - startUp.peakMb, startUp.peakMb,
        found.peakMb - startUp.peakMb <= 16 ? "met" : "NOT met");
    std::printf("  grep -ril over the same files          %8.1f MB, ratio %.2f\n", grep.peakMb,
                found.peakMb / grep.peakMb);
    std::printf(
        "  time                                   %8.1f ms; grep -ril %.1f ms, ratio %.2f\n",
        found.ms, grep.ms, found.ms / grep.ms);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Large blocks in mappings of their own, as app/ui/Startup.cpp sets it
    // at the program's start.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], "--one") == 0)
        return measure(1, argv, std::max(100, std::atoi(argv[2])));
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 100000, 1000000};
    int failed = 0;
    for (const int files : sizes) {
        std::fflush(stdout);
        const std::string count = std::to_string(files);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/proc/self/exe", argv[0], "--one", count.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
