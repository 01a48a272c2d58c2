// SHA-256 of a file's bytes, for the download manifest: it tells a file that is still as it was
// saved from one that was cut short or changed since.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

class CSha256 {
public:
    // Which code hashes the blocks: the processor's SHA instructions where it has them (x86),
    // else the portable code. The portable one can be asked for, so it is checked on any machine.
    enum class Engine { Fastest, Portable };
    static bool HasShaInstructions();

    explicit CSha256(Engine engine = Engine::Fastest);
    void Update(const uint8_t* data, size_t length);
    std::array<uint8_t, 32> Finish();

private:
    void Blocks(const uint8_t* data, size_t count);
    void PortableBlock(const uint8_t* block);

    bool useShaInstructions_;
    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingLength_ = 0;
    uint64_t totalLength_ = 0;
};

// The file's SHA-256 as 64 lower-case hex digits, and its size; nothing when it cannot be read
// or is no regular file (a symbolic link is not followed, a FIFO is not waited on).
struct FileDigest {
    uint64_t size = 0;
    std::string sha256;
};
std::optional<FileDigest> DigestFile(const std::filesystem::path& path,
                                     CSha256::Engine engine = CSha256::Engine::Fastest);
// The same for an open file, read from its current position to its end.
std::optional<FileDigest> DigestDescriptor(int descriptor,
                                           CSha256::Engine engine = CSha256::Engine::Fastest);
