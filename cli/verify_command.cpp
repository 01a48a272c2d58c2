// `mirovan-cli verify PATH`: checks a file, or every file of a folder, against the folder's
// manifest; one line per file on standard output.
#include <cstdio>

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "download/manifest_verifier.h"

int RunVerify(const CliOptions& options) {
    std::string error;
    const std::vector<VerifyResult> results = CManifestVerifier::Verify(options.names[0], error);
    if (results.empty()) {
        CliError(options.names[0] + ": " + error);
        return kExitFailed;
    }
    bool allOk = true;
    for (const VerifyResult& r : results) {
        if (r.ok)
            std::printf("OK      %s\n", r.file.c_str());
        else
            std::printf("FAILED  %s: %s\n", r.file.c_str(), r.problem.c_str());
        allOk &= r.ok;
    }
    return allOk ? kExitOk : kExitFailed;
}
