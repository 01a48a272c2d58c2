// A downloaded file is written under a name of its own, "<name><ext>.part", and takes its final
// name "<name><ext>" only once it is whole (or stopped and still readable). So a file that failed
// half way never sits under a name that looks finished, and a folder read later (by a person or
// by the skip-existing rule) tells complete files from partial ones by their names. Neither the
// part file nor the final file ever replaces a file that is already there.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

class CPartFile {
public:
    static constexpr std::string_view kPartSuffix = ".part";

    // Creates "<safe name><ext>.part" in `folder` exclusively (" (2)", " (3)" ... before the
    // extension when the name is taken) and returns it open for writing ("wb+"); null when it
    // cannot be created. Forgets any earlier part file without touching it.
    FILE* Create(const std::filesystem::path& folder, std::string_view recordName,
                 std::string_view ext);

    bool Reserved() const { return reserved_; }
    const std::filesystem::path& PartPath() const { return part_; }

    // Gives the part file the first free name of "<safe name><ext>", "<safe name> (2)<ext>", ...
    // False when it cannot be renamed (it then stays a part file). The final path is in
    // FinalPath() afterwards.
    bool Publish();
    const std::filesystem::path& FinalPath() const { return final_; }

    // Removes the part file (a file that cannot be read, or holds nothing).
    void Discard();
    // Leaves the part file as it is: what it holds can still be read, but it is not whole.
    void Keep() { reserved_ = false; }

    // Size of the part file on disk; 0 when it cannot be read.
    uint64_t PartSize() const;

private:
    std::filesystem::path folder_;
    std::string recordName_;
    std::string ext_;
    std::filesystem::path part_;
    std::filesystem::path final_;
    bool reserved_ = false;
};
