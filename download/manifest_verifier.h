// Checks files against the manifest of their folder: each listed file is there with its listed
// size and SHA-256, and decodes from start to end with as many pictures as listed. Shared by
// the command line's `verify` and any window that offers the check.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct VerifyResult {
    std::filesystem::path file;
    bool ok = false;
    std::string problem;  // what is wrong; empty when ok
};

class CManifestVerifier {
public:
    // `path` is a file (checked against its folder's manifest) or a folder (every file its
    // manifest lists; the latest line of a file counts). Nothing, with `error` set, when there
    // is no manifest or it does not list the file.
    static std::vector<VerifyResult> Verify(const std::filesystem::path& path, std::string& error);

    // Whether the file decodes to its end; `pictures` counts the decoded video pictures (a
    // picture file counts as one). An empty text when it does, else what went wrong.
    static std::string DecodeProblem(const std::filesystem::path& file, uint32_t& pictures);
};
