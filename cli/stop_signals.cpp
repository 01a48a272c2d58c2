#include "cli/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace {

std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);  // touched from a signal handler

extern "C" void NoteStopSignal(int signal) {
    int none = 0;
    if (!g_stopSignal.compare_exchange_strong(none, signal))
        std::_Exit(ExitStatusForSignal(signal));  // the second one: the user means now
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

int ExitStatusForSignal(int signal) {
    return 128 + signal;
}

const char* SignalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    return "a signal";
}
