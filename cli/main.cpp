// mirovan-cli: lists, downloads and snapshots the recordings of a device without a window.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "link/connection.h"

namespace {

int RunCommand(const std::vector<std::string>& args) {
    std::string error;
    const auto options = ParseCliOptions(args, error);
    if (!options) {
        CliError(error);
        std::fprintf(stderr, "%s", CliUsage(args.empty() ? "" : args[0]).c_str());
        return kExitUsage;
    }
    if (options->help) {
        std::printf("%s", CliUsage(options->command).c_str());
        return kExitOk;
    }
    if (!StartSockets()) {
        CliError("the sockets library did not start");
        return kExitFailed;
    }
    if (options->command == "list") return RunList(*options);
    if (options->command == "snapshot") return RunSnapshot(*options);
    if (options->command == "export") return RunExport(*options);
    if (options->command == "verify") return RunVerify(*options);
    return RunDownload(*options);
}

// A command whose output did not all reach standard output has failed, whatever it did besides:
// a script reading it would take a cut list for the whole.
int CheckedOutput(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    if (flushed && !std::ferror(stdout)) return status;
    CliError(std::string("the output could not be written") +
             (flushError != 0 ? std::string(": ") + std::strerror(flushError) : ""));
    return status == kExitOk ? kExitFailed : status;
}

}  // namespace

int main(int argc, char** argv) {
    IgnoreBrokenPipe();
    return CheckedOutput(RunCommand(std::vector<std::string>(argv + 1, argv + argc)));
}
