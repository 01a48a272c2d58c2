// Signals that ask a command to stop, taken on a normal thread. The handler only notes the
// signal; the command looks at StopSignal() where it can stop cleanly (a download stops as the
// dialog's Stop does). A second signal ends the program at once, with that signal's status,
// after the command's last-moment step (SetLastMomentStep) has run.
#pragma once

#include <atomic>
#include <functional>

// SIGPIPE is ignored, so a closed output pipe turns into a failed write that the command
// reports instead of ending the program.
void IgnoreBrokenPipe();

// From now on SIGINT and SIGTERM are noted instead of ending the program.
void CatchStopSignals();

// The first stop signal that arrived, or 0.
int StopSignal();

// True once a stop signal arrived: a stop flag for waits that look at one (a query's exchange).
const std::atomic<bool>& StopRequested();

// What must still happen when a second signal ends the program at once (removing a file that
// is being written, say). It runs on a thread of its own, never inside the signal handler; the
// program then ends with the second signal's status. An empty step ends it at once.
void SetLastMomentStep(std::function<void()> step);

// The exit status for a command ended by `signal`: 128 + its number (130 for SIGINT, 143 for
// SIGTERM), as a shell reports a program killed by it.
int ExitStatusForSignal(int signal);

// "SIGINT", "SIGTERM", or "a signal".
const char* SignalName(int signal);
