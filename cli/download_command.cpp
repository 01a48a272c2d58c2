// `mirovan-cli download`: fetches recordings one by one as the download dialog does.
#include "cli/cli_session.h"
#include "cli/commands.h"

int RunDownload(const CliOptions& /*options*/) {
    CliError("download is not available in this build yet");
    return kExitFailed;
}
