// A folder that someone else can write to, while this program writes and checks files in it:
// a part file swapped for a symbolic link to a file elsewhere, a manifest that is a link or a
// FIFO, a manifest that lists links, playlists and names with control characters, and a folder
// holding what no line accounts for. Nothing outside the folder is ever written, read as if it
// were a listed file, or reported OK.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "download/download_manifest.h"
#include "download/download_rules.h"
#include "download/export_writer.h"
#include "download/manifest_verifier.h"
#include "download/part_file.h"
#include "download/sha256.h"
#include "fixtures.h"
#include "mp4/mp4_muxer.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;

// A short H.264 stream (Annex B) and the same as an MP4 file.
fs::path AnnexBFixture() {
    return testing_support::Fixture(
        "hostile_clip.h264",
        "-f lavfi -i testsrc=s=64x48:r=5 -t 1 -c:v libx264 -pix_fmt yuv420p -g 5 -f h264");
}
fs::path Mp4Fixture() {
    return testing_support::Fixture(
        "hostile_clip.mp4", "-f lavfi -i testsrc=s=64x48:r=5 -t 1 -c:v libx264 -pix_fmt yuv420p");
}
fs::path TsFixture() {
    return testing_support::Fixture(
        "hostile_segment.ts",
        "-f lavfi -i testsrc=s=64x48:r=5 -t 1 -c:v libx264 -pix_fmt yuv420p -f mpegts");
}

std::string Text(const fs::path& file) {
    const auto bytes = ReadFileBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A folder to write in and, beside it, a file of someone else's that must stay as it is.
struct Folders {
    testing_support::TempDir root{"hostile"};
    fs::path folder = root / "downloads";
    fs::path victim = root / "elsewhere.txt";
    Folders() {
        fs::create_directories(folder);
        WriteText(victim, "someone else's file");
    }
};

// ---- Writing: the part file swapped for a link before its writer writes ----

// Each writer of a saved file, writing what it writes into the part file's stream (which it
// closes) or descriptor.
struct Writer {
    const char* name;
    const char* ext;
    std::function<void(FILE* stream, const CPartFile& part)> write;
};

const Writer kWriters[] = {
    {"raw or JPEG bytes", ".raw",
     [](FILE* stream, const CPartFile&) {
         std::fputs("payloads", stream);
         std::fclose(stream);
     }},
    {"the MP4 writer", ".mp4",
     [](FILE* stream, const CPartFile& part) {
         const uint32_t task = Mp4Muxer_CreateOnFile(stream, part.PartPath().string().c_str());
         ASSERT_NE(task, 0u);
         Mp4Muxer_SetVideoInfo(task, MP4_CODEC_H264, 64, 48);
         const std::vector<uint8_t> stream264 = ReadFileBytes(AnnexBFixture());
         VideoUnits units;
         SplitVideoUnits(stream264, units);
         EXPECT_GT(Mp4Muxer_InputVideo(task, units.count, units.data, units.length, 0), 0);
         EXPECT_GT(Mp4Muxer_Close(task, 5), 0);
     }},
    {"the export's MP4 muxer", ".mp4",
     [](FILE* stream, const CPartFile& part) {
         std::fclose(stream);
         CExportWriter writer(part.PartPath(), 0, false, part.Descriptor());
         ExportFrame key;
         key.key = true;
         key.info.codec = CODEC_H264;
         key.info.width = 64;
         key.info.height = 48;
         key.payload = ReadFileBytes(AnnexBFixture());
         ASSERT_TRUE(writer.Write(std::move(key))) << writer.Error();
         EXPECT_TRUE(writer.Finish(1000)) << writer.Error();
     }},
};

TEST(HostileFolder, APartFileSwappedForALinkNeverWritesOutsideNorTakesAFinalName) {
    for (const Writer& writer : kWriters) {
        for (const bool swapped : {true, false}) {
            SCOPED_TRACE(std::string(writer.name) + (swapped ? ", swapped" : ", left alone"));
            Folders f;
            CPartFile part;
            FILE* stream = part.Create(f.folder, "12:30:45", writer.ext);
            ASSERT_TRUE(stream);
            if (swapped) {
                fs::remove(part.PartPath());
                fs::create_symlink(f.victim, part.PartPath());
            }
            writer.write(stream, part);
            const bool published = part.Publish();
            EXPECT_EQ(Text(f.victim), "someone else's file");
            const fs::path final = f.folder / (std::string("12_30_45") + writer.ext);
            if (swapped) {
                EXPECT_FALSE(published);
                EXPECT_FALSE(fs::exists(fs::symlink_status(final)));
            } else {
                ASSERT_TRUE(published);
                EXPECT_EQ(part.FinalPath(), final);
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(final)));
                EXPECT_GT(fs::file_size(final), 0u);
            }
        }
    }
}

// A part file that is discarded after its name was swapped takes the link away, never the file
// it points to.
TEST(HostileFolder, DiscardingASwappedPartFileLeavesTheLinkedFile) {
    Folders f;
    CPartFile part;
    std::fclose(part.Create(f.folder, "x", ".mp4"));
    fs::remove(part.PartPath());
    fs::create_symlink(f.victim, part.PartPath());
    part.Discard();
    EXPECT_EQ(Text(f.victim), "someone else's file");
}

// ---- The manifest ----

ManifestEntry EntryFor(const fs::path& file, const std::string& name, uint32_t frames = 0) {
    const auto digest = DigestFile(file);
    EXPECT_TRUE(digest) << file;
    ManifestEntry entry;
    entry.file = name;
    entry.recording = name;
    entry.size = digest ? digest->size : 0;
    entry.sha256 = digest ? digest->sha256 : "";
    entry.frames = frames;
    entry.status = CDownloadManifest::kComplete;
    return entry;
}

// Writes the manifest's lines by hand, so they can list what Record never would.
void WriteManifest(const fs::path& folder, const std::vector<std::string>& lines) {
    std::ofstream out(folder / CDownloadManifest::kFileName, std::ios::binary);
    for (const std::string& line : lines) out << line << "\n";
}

TEST(HostileFolder, AManifestThatIsALinkIsNeverWrittenThrough) {
    Folders f;
    WriteText(f.folder / "a.raw", "payloads");
    fs::create_symlink(f.victim, f.folder / CDownloadManifest::kFileName);
    EXPECT_FALSE(CDownloadManifest(f.folder).Record(f.folder / "a.raw", "a", 1, "complete"));
    EXPECT_EQ(Text(f.victim), "someone else's file");
}

// ---- Verify ----

std::vector<VerifyResult> VerifyFolder(const fs::path& folder, std::string& error) {
    error.clear();
    return CManifestVerifier::Verify(folder, error);
}

// Each listed file that must not count as a file of the folder: it is reported, never OK.
TEST(HostileFolder, VerifyReportsEveryListedFileThatIsNotAFileOfTheFolderAsWritten) {
    struct Case {
        const char* what;
        std::string name;
        std::function<ManifestEntry(const Folders&)> make;
        const char* problem;
    };
    const Case cases[] = {
        {"a link to an MP4 elsewhere", "clip.mp4",
         [](const Folders& f) {
             fs::copy_file(Mp4Fixture(), f.root / "clip.mp4");
             fs::create_symlink(f.root / "clip.mp4", f.folder / "clip.mp4");
             return EntryFor(f.root / "clip.mp4", "clip.mp4");
         },
         "not a regular file"},
        {"a playlist of segments elsewhere, named .mp4", "list.mp4",
         [](const Folders& f) {
             WriteText(f.folder / "list.mp4",
                       "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nfile://" +
                           TsFixture().string() + "\n#EXT-X-ENDLIST\n");
             return EntryFor(f.folder / "list.mp4", "list.mp4");
         },
         "cannot be opened as a media file"},
        {"a FIFO", "pipe.mp4",
         [](const Folders& f) {
             EXPECT_EQ(mkfifo((f.folder / "pipe.mp4").c_str(), 0600), 0);
             ManifestEntry entry = EntryFor(Mp4Fixture(), "pipe.mp4");
             return entry;
         },
         "not a regular file"},
        {"a name cut at a NUL", std::string("clip.mp4\0.raw", 13),
         [](const Folders& f) {
             fs::copy_file(Mp4Fixture(), f.folder / "clip.mp4");
             return EntryFor(f.folder / "clip.mp4", std::string("clip.mp4\0.raw", 13));
         },
         "control character"},
        {"a name with an escape sequence", "a\x1b[2K\rb.raw",
         [](const Folders& f) {
             WriteText(f.folder / "a\x1b[2K\rb.raw", "payloads");
             return EntryFor(f.folder / "a\x1b[2K\rb.raw", "a\x1b[2K\rb.raw");
         },
         "control character"},
        {"a name of another kind", "notes.txt",
         [](const Folders& f) {
             WriteText(f.folder / "notes.txt", "text");
             return EntryFor(f.folder / "notes.txt", "notes.txt");
         },
         "not a kind of file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folders f;
        WriteManifest(f.folder, {CDownloadManifest::ToJsonLine(c.make(f))});
        std::string error;
        const auto results = VerifyFolder(f.folder, error);
        ASSERT_FALSE(results.empty()) << error;
        EXPECT_EQ(results[0].file, f.folder / c.name);
        EXPECT_FALSE(results[0].ok);
        EXPECT_NE(results[0].problem.find(c.problem), std::string::npos) << results[0].problem;
        EXPECT_EQ(Text(f.victim), "someone else's file");
    }
}

// A manifest that is no regular file is refused at once (a FIFO would make the check wait for
// ever); so is a link to a manifest elsewhere.
TEST(HostileFolder, VerifyRefusesAManifestThatIsNoRegularFile) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link");
        Folders f;
        const fs::path manifest = f.folder / CDownloadManifest::kFileName;
        if (fifo) {
            ASSERT_EQ(mkfifo(manifest.c_str(), 0600), 0);
        } else {
            WriteManifest(f.root, {});
            fs::create_symlink(f.root / CDownloadManifest::kFileName, manifest);
        }
        std::string error;
        EXPECT_TRUE(VerifyFolder(f.folder, error).empty());
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
}

// Everything the manifest does not account for is named: a line that cannot be read, a file no
// line names, a part file; the files that are fine stay OK.
TEST(HostileFolder, VerifyOfAFolderNamesWhatNoLineAccountsFor) {
    Folders f;
    WriteText(f.folder / "a.raw", "payloads");
    WriteText(f.folder / "unlisted.mp4", "left by a crash");
    WriteText(f.folder / "b.mp4.part", "half");
    const std::string line = CDownloadManifest::ToJsonLine(EntryFor(f.folder / "a.raw", "a.raw"));
    WriteManifest(f.folder, {line, line.substr(0, line.size() / 2), ""});
    std::string error;
    const auto results = VerifyFolder(f.folder, error);
    std::map<fs::path, std::string> problems;
    for (const VerifyResult& r : results) problems[r.file] = r.ok ? "OK" : r.problem;
    EXPECT_EQ(problems.size(), 4u) << error;
    EXPECT_EQ(problems[f.folder / "a.raw"], "OK");
    EXPECT_NE(problems[f.folder / CDownloadManifest::kFileName].find("line 2 cannot be read"),
              std::string::npos);
    EXPECT_NE(problems[f.folder / "unlisted.mp4"].find("no manifest line names it"),
              std::string::npos);
    EXPECT_NE(problems[f.folder / "b.mp4.part"].find("a part file"), std::string::npos);
}

// The check of one file takes its latest line, however that line writes the name (escaped, in
// hexadecimal, among lines of other files).
TEST(HostileFolder, VerifyOfAFileTakesItsLatestLineHoweverItWritesTheName) {
    const std::string sha = *[] {
        testing_support::TempDir scratch{"hostile-sha"};
        WriteText(scratch / "p", "payloads");
        return std::optional<std::string>(DigestFile(scratch / "p")->sha256);
    }();
    const std::string right =
        R"(,"recording":"r","size":8,"sha256":")" + sha + R"(","status":"complete"})";
    const std::string wrong =
        R"(,"recording":"r","size":9,"sha256":")" + sha + R"(","status":"complete"})";
    const std::string other = R"({"file":"b.raw")" + wrong;
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool ok;
    } cases[] = {
        {"plain, last right",
         {R"({"file":"a.raw")" + wrong, other, R"({"file":"a.raw")" + right},
         true},
        {"plain, last wrong",
         {R"({"file":"a.raw")" + right, other, R"({"file":"a.raw")" + wrong},
         false},
        {"escaped, last wrong",
         {R"({"file":"a.raw")" + right, R"({"file":"a.raw")" + wrong},
         false},
        {"escaped, last right", {R"({"file":"a.raw")" + wrong, R"({"file":"a.raw")" + right}, true},
        {"in hexadecimal, last wrong",
         {R"({"file":"a.raw")" + right, R"({"file":"x","file_hex":"612e726177")" + wrong},
         false},
        {"in hexadecimal, last right",
         {R"({"file":"a.raw")" + wrong, R"({"file":"x","file_hex":"612e726177")" + right},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folders f;
        WriteText(f.folder / "a.raw", "payloads");
        WriteManifest(f.folder, c.lines);
        std::string error;
        const auto results = CManifestVerifier::Verify(f.folder / "a.raw", error);
        ASSERT_EQ(results.size(), 1u) << error;
        EXPECT_EQ(results[0].ok, c.ok) << results[0].problem;
    }
}

// A raw file holds the payloads as the device sent them, video and audio back to back: judged
// by its bytes, it is OK whatever a decoder would make of it, and changed it is not.
TEST(HostileFolder, VerifyJudgesARawFileByWhatWasWritten) {
    Folders f;
    std::vector<uint8_t> raw = ReadFileBytes(AnnexBFixture());
    const uint8_t adts[] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x10, 0x04};
    raw.insert(raw.begin() + static_cast<long>(raw.size() / 2), std::begin(adts), std::end(adts));
    std::ofstream(f.folder / "rec.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    WriteManifest(f.folder,
                  {CDownloadManifest::ToJsonLine(EntryFor(f.folder / "rec.raw", "rec.raw", 5))});
    std::string error;
    auto results = VerifyFolder(f.folder, error);
    ASSERT_EQ(results.size(), 1u) << error;
    EXPECT_TRUE(results[0].ok) << results[0].problem;

    raw[raw.size() / 3] ^= 0x80;
    std::ofstream(f.folder / "rec.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    results = VerifyFolder(f.folder, error);
    ASSERT_EQ(results.size(), 1u) << error;
    EXPECT_NE(results[0].problem.find("SHA-256 differs"), std::string::npos) << results[0].problem;
}

}  // namespace
