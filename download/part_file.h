// A downloaded file is written under a name of its own, "<name><ext>.part", and takes its final
// name "<name><ext>" only once it is whole (or stopped and still readable). So a file that failed
// half way never sits under a name that looks finished, and a folder read later (by a person or
// by the skip-existing rule) tells complete files from partial ones by their names. Neither the
// part file nor the final file ever replaces a file that is already there.
//
// The folder may be one that someone else can write to. So the part file is written only through
// the descriptor it was created with, never opened again by its name (which may meanwhile be a
// symbolic link to a file elsewhere), and it takes its final name only while that name is still
// this very file. Its bytes reach the disk before it is named, so a power cut never leaves a
// final name over missing bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

class CPartFile {
public:
    static constexpr std::string_view kPartSuffix = ".part";

    CPartFile() = default;
    ~CPartFile();
    CPartFile(CPartFile&& other) noexcept;
    CPartFile& operator=(CPartFile&& other) noexcept;
    CPartFile(const CPartFile&) = delete;
    CPartFile& operator=(const CPartFile&) = delete;

    // Creates "<safe name><ext>.part" in `folder` exclusively (" (2)", " (3)" ... before the
    // extension when the name is taken) and returns a stream over it for writing ("wb+"), which
    // the caller closes; null when it cannot be created. Forgets any earlier part file without
    // touching it.
    FILE* Create(const std::filesystem::path& folder, std::string_view recordName,
                 std::string_view ext);

    bool Reserved() const { return reserved_; }
    const std::filesystem::path& PartPath() const { return part_; }
    // The part file's own descriptor, for a writer that takes one; -1 when none is reserved.
    int Descriptor() const { return descriptor_; }

    // Once every stream over the file is closed: puts its bytes on the disk and gives it the
    // first free name of "<safe name><ext>", "<safe name> (2)<ext>", ... False when it cannot be
    // renamed (it then stays a part file) or when the part file's name no longer is the file
    // written (another program replaced it: then nothing takes a final name). The final path is
    // in FinalPath() afterwards.
    bool Publish();
    const std::filesystem::path& FinalPath() const { return final_; }

    // Removes the part file (a file that cannot be read, or holds nothing), when its name is
    // still the file written.
    void Discard();
    // Leaves the part file as it is: what it holds can still be read, but it is not whole.
    void Keep();

    // Size of the part file; 0 when none is reserved.
    uint64_t PartSize() const;

private:
    void Release();

    std::filesystem::path folder_;
    std::string recordName_;
    std::string ext_;
    std::filesystem::path part_;
    std::filesystem::path final_;
    int descriptor_ = -1;
    bool reserved_ = false;
};
