#include "cli/stop_signals.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> g_stopSignal{0};
std::atomic<bool> g_stopRequested{false};
std::atomic<int> g_lastMomentPipe{-1};  // write end; the step's thread reads the other
static_assert(std::atomic<int>::is_always_lock_free);  // touched from a signal handler
static_assert(std::atomic<bool>::is_always_lock_free);

std::mutex g_stepMutex;
std::function<void()> g_lastMomentStep;

extern "C" void NoteStopSignal(int signal) {
    int none = 0;
    if (g_stopSignal.compare_exchange_strong(none, signal)) {
        g_stopRequested = true;
        return;
    }
    // The second one: the user means now. The step, if any, runs on its thread and ends the
    // program; the handler itself only wakes it (write is safe in a signal handler).
    const int fd = g_lastMomentPipe.load();
    const unsigned char number = static_cast<unsigned char>(signal);
    if (fd < 0 || write(fd, &number, 1) != 1) std::_Exit(ExitStatusForSignal(signal));
}

void RunLastMomentStep(int readEnd) {
    unsigned char number = 0;
    while (read(readEnd, &number, 1) != 1) {
    }
    {
        std::lock_guard lock(g_stepMutex);
        if (g_lastMomentStep) g_lastMomentStep();
    }
    std::_Exit(ExitStatusForSignal(number));
}

}  // namespace

void IgnoreBrokenPipe() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void CatchStopSignals() {
    std::signal(SIGINT, NoteStopSignal);
    std::signal(SIGTERM, NoteStopSignal);
}

int StopSignal() {
    return g_stopSignal.load();
}

const std::atomic<bool>& StopRequested() {
    return g_stopRequested;
}

void SetLastMomentStep(std::function<void()> step) {
    {
        std::lock_guard lock(g_stepMutex);
        g_lastMomentStep = std::move(step);
    }
    if (g_lastMomentPipe.load() >= 0) return;
    int ends[2];
    if (pipe(ends) != 0) return;  // without it a second signal ends the program at once
    std::thread(RunLastMomentStep, ends[0]).detach();
    g_lastMomentPipe = ends[1];
}

int ExitStatusForSignal(int signal) {
    return 128 + signal;
}

const char* SignalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    return "a signal";
}
