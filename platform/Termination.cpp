#include "platform/Termination.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <ctime>

namespace termination {
namespace {

int g_pipe[2] = {-1, -1};
// The end the handler writes to once the event loop can read it; -1 before.
std::atomic<int> g_wake{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
// How long the event loop has to end the process after a request.
std::atomic<int> g_graceMs{kGraceMs};
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");
// The deadline's timer, made before any request can come: timer_settime()
// may be called in a signal handler, timer_create() may not.
timer_t g_deadline{};
std::atomic<bool> g_hasDeadline{false};

constexpr char kForced[] =
    "zaravu: la ventana no ha terminado a tiempo; el programa termina sin esperarla\n";

// The grace is over: the process ends here, whatever its threads are doing.
void onDeadline(int) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kForced, sizeof kForced - 1);
    ::_exit(0);
}

void onSignal(int) {
    // Only async-signal-safe work here: the event loop does the rest.
    const int wake = g_wake.load();
    if (wake < 0 || g_requested.exchange(true)) ::_exit(0);
    // The deadline is a timer of the kernel's: it fires whether or not the
    // user-interface thread ever reads the notice written below.
    if (g_hasDeadline.load()) {
        const int grace = g_graceMs.load();
        itimerspec deadline = {};
        deadline.it_value.tv_sec = grace / 1000;
        deadline.it_value.tv_nsec = static_cast<long>(grace % 1000) * 1000000;
        ::timer_settime(g_deadline, 0, &deadline, nullptr);
    } else {
        ::alarm(static_cast<unsigned>((g_graceMs.load() + 999) / 1000));
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &byte, 1);
}

void handleSignals() {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

void handleDeadline() {
    struct sigaction action = {};
    action.sa_handler = onDeadline;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    if (::timer_create(CLOCK_MONOTONIC, &event, &g_deadline) == 0) g_hasDeadline.store(true);
}

}  // namespace

void endOnSignals() {
    handleSignals();
}

void quitOnSignals(int graceMs) {
    g_graceMs.store(graceMs);
    if (g_pipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) return;
    auto* notifier =
        new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(g_pipe[1], &byte, 1);
        // exit() rather than quit(): it also ends the loop of a message box
        // that is open.
        QCoreApplication::exit(0);
    });
    handleDeadline();
    g_wake.store(g_pipe[0]);
    handleSignals();
}

}  // namespace termination
