// The pieces of the download that keep a folder honest: part files that take their final name
// without replacing anything, the manifest's lines, and the SHA-256 they carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "download/download_manifest.h"
#include "download/part_file.h"
#include "download/sha256.h"
#include "download/skip_existing.h"
#include "files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;

// The final name is the first free one; a file that was there, or that took the name while the
// part file was written, stays as it was.
TEST(PartFile, TakesTheFirstFreeFinalNameAndNeverReplacesAFile) {
    testing_support::TempDir folder{"dl-part"};
    std::ofstream(folder / "12_30_45.mp4") << "earlier";
    CPartFile part;
    FILE* file = part.Create(folder, "12:30:45", ".mp4");
    ASSERT_TRUE(file);
    std::fputs("new", file);
    std::fclose(file);
    EXPECT_EQ(part.PartPath(), folder / "12_30_45.mp4.part");
    std::ofstream(folder / "12_30_45 (2).mp4") << "taken meanwhile";
    ASSERT_TRUE(part.Publish());
    EXPECT_EQ(part.FinalPath(), folder / "12_30_45 (3).mp4");
    EXPECT_EQ(ReadFileBytes(folder / "12_30_45.mp4").size(), 7u);
    EXPECT_EQ(ReadFileBytes(folder / "12_30_45 (2).mp4").size(), 15u);
    EXPECT_EQ(ReadFileBytes(part.FinalPath()).size(), 3u);
    EXPECT_FALSE(fs::exists(part.PartPath()));

    CPartFile failed;
    std::fclose(failed.Create(folder, "gone", ".raw"));
    failed.Discard();
    EXPECT_FALSE(fs::exists(folder / "gone.raw.part"));
}

// The line of a whole downloaded recording saved as "RECORDING.mp4"; the rest stays unlisted.
ManifestEntry CompleteEntry(const std::string& recording, uint64_t size, std::string sha256,
                            uint32_t frames) {
    ManifestEntry entry;
    entry.file = recording + ".mp4";
    entry.recording = recording;
    entry.size = size;
    entry.sha256 = std::move(sha256);
    entry.frames = frames;
    entry.status = CDownloadManifest::kComplete;
    return entry;
}

TEST(Sha256, MatchesTheKnownDigests) {
    testing_support::TempDir folder{"dl-sha"};
    struct Case {
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const CSha256::Engine engine : {CSha256::Engine::Fastest, CSha256::Engine::Portable}) {
        for (const Case& c : cases) {
            std::ofstream(folder / "f", std::ios::binary) << c.bytes;
            const auto digest = DigestFile(folder / "f", engine);
            ASSERT_TRUE(digest);
            EXPECT_EQ(digest->sha256, c.digest);
            EXPECT_EQ(digest->size, c.bytes.size());
        }
    }
}

// Varied bytes given in pieces of any length (inside a block, across blocks, many blocks at
// once) hash as when given at once, and the processor's SHA instructions agree with the
// portable code.
TEST(Sha256, PiecesOfAnyLengthHashAsOneAndBothEnginesAgree) {
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 7);
    auto hash = [&](CSha256::Engine engine, std::initializer_list<size_t> pieces) {
        CSha256 sha(engine);
        size_t at = 0;
        for (size_t turn = 0; at < bytes.size(); ++turn) {
            const size_t take =
                std::min(*(pieces.begin() + turn % pieces.size()), bytes.size() - at);
            sha.Update(bytes.data() + at, take);
            at += take;
        }
        return sha.Finish();
    };
    const auto expected = hash(CSha256::Engine::Portable, {bytes.size()});
    for (const CSha256::Engine engine : {CSha256::Engine::Fastest, CSha256::Engine::Portable}) {
        EXPECT_EQ(hash(engine, {bytes.size()}), expected);
        EXPECT_EQ(hash(engine, {1, 63, 64, 65, 200, 4096 + 3}), expected);
    }
}

// Any name comes back byte for byte: UTF-8 text, quotes, control characters, stray bytes.
TEST(Manifest, LinesKeepEveryNameExactlyAndPassOverWhatTheyDoNotKnow) {
    for (const std::string& name :
         {std::string("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa5"),
          std::string("a\"b\\c\nd\te\x7f"), std::string("bad \xff\xc3 \xed\xa0\x80 end", 14)}) {
        const ManifestEntry e = CompleteEntry(name, 123, std::string(64, 'a'), 150);
        const std::string line = CDownloadManifest::ToJsonLine(e);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const auto back = CDownloadManifest::FromJsonLine(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->file, e.file);
        EXPECT_EQ(back->recording, e.recording);
        EXPECT_EQ(back->size, 123u);
        EXPECT_EQ(back->frames, 150u);
    }
    const auto later = CDownloadManifest::FromJsonLine(
        R"({"file":"x.mp4","device":{"ip":"10.0.0.1","ports":[1,2]},"recording":"x",)"
        R"("size":5,"sha256":"ab","version":"2.0","t":1.5,"ok":true,"status":"complete"})");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->recording, "x");
    EXPECT_EQ(later->status, "complete");
    for (const char* broken :
         {"", "{\"file\":\"x.mp4\",\"recording\":\"x\",\"si", "[1]", "{}",
          R"({"file":1,"recording":"x","size":5})", R"({"file":"x","recording":"x","size":"5"})",
          R"({"file":"x","recording":"x","size":-5})"})
        EXPECT_FALSE(CDownloadManifest::FromJsonLine(broken)) << broken;
    const auto oddTypes = CDownloadManifest::FromJsonLine(
        R"({"file":"x","recording":"x","size":5,"sha256":7,"frames":"a","status":null})");
    ASSERT_TRUE(oddTypes);
    EXPECT_EQ(oddTypes->sha256, "");
    EXPECT_EQ(oddTypes->frames, 0u);
}

// A name that is not UTF-8 is written as the command line writes one: readable text with U+FFFD
// for each stray byte, and the exact bytes beside it in hexadecimal, which the reader prefers.
TEST(Manifest, ANameThatIsNotUtf8GetsItsBytesInHex) {
    const std::string name = "x\xff\xfey";
    const std::string line = CDownloadManifest::ToJsonLine(CompleteEntry(name, 5, "ab", 1));
    EXPECT_EQ(line, R"({"file":"x��y.mp4","file_hex":"78fffe792e6d7034",)"
                    R"("recording":"x��y","recording_hex":"78fffe79",)"
                    R"("size":5,"sha256":"ab","frames":1,"status":"complete"})");
    const auto edited = CDownloadManifest::FromJsonLine(
        R"({"file":"f","recording":"shown","recording_hex":"41ff","size":5})");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->recording, "A\xff");
}

// The quick reading of a line's file agrees with the whole reading on every kind of line: the
// file an entry lists, and nothing for a line that reads as no entry.
TEST(Manifest, TheFileOfALineReadsAsTheWholeLineReadsIt) {
    const std::vector<std::string> lines = {
        CDownloadManifest::ToJsonLine(CompleteEntry("x\xff\xfey", 5, "ab", 1)),
        CDownloadManifest::ToJsonLine(CompleteEntry("a\"b\\c\nd", 5, "ab", 1)),
        R"({"file":"a.mp4","recording":"r","size":5})",
        R"({"file":"a.mp4","recording":"r","size":5,"file":"b.mp4"})",
        R"({"file":"a.mp4","recording":"r","size":5,"file":7})",
        R"({"file":"a.mp4","recording":"r","size":5,"size":"5"})",
        R"({"file":"a.mp4","recording":"r","size":-5})",
        R"({"file":"a.mp4","recording":"r","size":5.5})",
        R"({"file":"a.mp4","file_hex":"6263","recording":"r","size":5})",
        R"({"file":"a.mp4","file_hex":"00","recording":"r","size":5})",
        R"({"file":"a.mp4","file_hex":"zz","recording":"r","size":5})",
        R"({"file":"a.mp4","kind":"export","size":5})",
        R"({"file":"a.mp4","kind":"other","size":5})",
        R"({"file":"a.mp4","recording":{"file":"b"},"size":5})",
        R"({"x":{"file":"b.mp4","recording":"r","size":5},"recording":"r","size":5})",
        R"({"file":"a\u0000b.mp4","recording":"r","size":5})",
        R"({"file":"a.mp4","recording":"r","size":5} x)",
        R"({"file":"a.mp4","recording":"r","si)",
        R"(["a.mp4"])",
        R"("a.mp4")",
        "",
        "{\"file\":\"\xff.mp4\",\"recording\":\"r\",\"size\":5}",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const auto whole = CDownloadManifest::FromJsonLine(line);
        const auto file = CDownloadManifest::FileOfJsonLine(line);
        ASSERT_EQ(file.has_value(), whole.has_value());
        if (whole) EXPECT_EQ(*file, whole->file);
    }
}

// Skipped only when listed complete and the file is still as listed.
TEST(SkipExisting, OnlyAFileListedCompleteAndUnchangedCounts) {
    testing_support::TempDir folder{"dl-skip"};
    CDownloadManifest manifest(folder);
    auto save = [&](const std::string& name, const std::string& bytes, const char* status) {
        std::ofstream(folder / (name + ".mp4"), std::ios::binary) << bytes;
        ASSERT_TRUE(manifest.Record(folder / (name + ".mp4"), name, 1, status));
    };
    save("whole", "frames", CDownloadManifest::kComplete);
    save("stopped", "fra", CDownloadManifest::kStopped);
    save("changed", "frames", CDownloadManifest::kComplete);
    std::ofstream(folder / "changed.mp4", std::ios::binary) << "FRAMES";  // same size
    save("removed", "frames", CDownloadManifest::kComplete);
    fs::remove(folder / "removed.mp4");
    std::ofstream(folder / "unlisted.mp4") << "frames";
    {  // a line cut short by a crash, then a line of another run
        std::ofstream(manifest.Path(), std::ios::app) << R"({"file":"cut.mp4","recor)";
    }
    save("after", "frames", CDownloadManifest::kComplete);

    CSkipExisting skip(folder);
    EXPECT_TRUE(skip.HasCompleteFile("whole"));
    EXPECT_TRUE(skip.HasCompleteFile("after"));
    for (const char* name : {"stopped", "changed", "removed", "unlisted", "cut"})
        EXPECT_FALSE(skip.HasCompleteFile(name)) << name;
}

}  // namespace
