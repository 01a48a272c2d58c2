// `mirovan-cli verify PATH`: checks a file, or every file of a folder, against the folder's
// manifest; one line per file on standard output, as it is checked. Every name is shown through
// the terminal escaping, so no name can paint over a line or forge one.
#include <cstdio>

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/name_text.h"
#include "download/manifest_verifier.h"

int RunVerify(const CliOptions& options) {
    std::string error;
    bool allOk = true;
    const bool checked = CManifestVerifier::Verify(
        options.names[0],
        [&](const VerifyResult& r) {
            const std::string file = TerminalText(r.file.string());
            if (r.ok)
                std::printf("OK      %s\n", file.c_str());
            else
                std::printf("FAILED  %s: %s\n", file.c_str(), TerminalText(r.problem).c_str());
            allOk &= r.ok;
        },
        error);
    if (!checked) {
        CliError(TerminalText(options.names[0]) + ": " + TerminalText(error));
        return kExitFailed;
    }
    return allOk ? kExitOk : kExitFailed;
}
