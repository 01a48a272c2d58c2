// Checks files against the manifest of their folder: each listed file is there, a regular file
// with its listed size and SHA-256, and, for the kinds that decode, decodes from start to end
// with as many pictures as listed. A folder is also checked for what its manifest does not
// account for: lines that cannot be read, files that no line names, part files. Shared by the
// command line's `verify` and any window that offers the check.
//
// The folder may come from someone else: a file is read only as a regular file of the folder
// (no symbolic link, no FIFO), and only as the kind its name says this program writes, with the
// demuxer of that kind alone, which may open nothing else:
//   .mp4  an MP4 file (H.264 or H.265 video), decoded;
//   .jpg  a JPEG picture, decoded;
//   .raw  the payloads of the recording's frames as the device sent them, video and audio back
//         to back: no stream that a decoder reads, so it is judged by its size and SHA-256.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct VerifyResult {
    std::filesystem::path file;
    bool ok = false;
    std::string problem;  // what is wrong; empty when ok
};

class CManifestVerifier {
public:
    using Report = std::function<void(const VerifyResult&)>;

    // `path` is a file (checked against its folder's manifest) or a folder (every file its
    // manifest lists, the latest line of a file counting, then every manifest line that cannot
    // be read, every file that no line names and every part file). Each result goes to `report`
    // as soon as it is known. The manifest is read line by line: a file's check keeps nothing per
    // line, a folder's check the name of each file listed and a pointer per line. False, with
    // `error` set, when there is no manifest, it is not a regular file, or it lists nothing to
    // check.
    static bool Verify(const std::filesystem::path& path, const Report& report, std::string& error);
    // The same, collected.
    static std::vector<VerifyResult> Verify(const std::filesystem::path& path, std::string& error);

    // Whether the file decodes to its end as the kind its name says; `pictures` counts the
    // decoded video pictures (a picture file counts as one). An empty text when it does, else
    // what went wrong.
    static std::string DecodeProblem(const std::filesystem::path& file, uint32_t& pictures);
};
