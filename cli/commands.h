// The commands of mirovan-cli; each returns the program's exit status.
#pragma once

#include "cli/cli_options.h"

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int RunList(const CliOptions& options);
int RunDownload(const CliOptions& options);
int RunSnapshot(const CliOptions& options);
int RunExport(const CliOptions& options);
int RunVerify(const CliOptions& options);
