// mirovan-cli: lists, downloads and snapshots the recordings of a device without a window.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "link/connection.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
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
    return RunDownload(*options);
}
