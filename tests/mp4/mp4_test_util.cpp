// The plain half of the MP4 test helpers: units, tasks, the writer's log, boxes and comparisons
// (also in the Windows build).
#include "mp4_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "files.h"
#include "media/annexb.h"
#include "mp4/mp4_muxer.h"

namespace mp4test {

// Copies each unit's bytes into a vector of its own and skips any unit reported with a zero start
// code length, so only payloads that followed a start code come back, in stream order.
std::vector<Bytes> NalPayloads(const Bytes& annexB) {
    std::vector<Bytes> units;
    ForEachNalUnit(annexB, [&](const NalUnit& unit) {
        if (unit.startCodeLength) units.emplace_back(unit.bytes.begin(), unit.bytes.end());
    });
    return units;
}

Bytes WithStartCode(const Bytes& payload, int startCodeLength) {
    // Builds startCodeLength - 1 zero bytes and then a 1, so 4 gives 00 00 00 01 and 3 gives 00 00
    // 01; startCodeLength must be at least 1, because 0 would wrap the size_t count.
    Bytes unit(startCodeLength - 1, 0);
    unit.push_back(1);
    unit.insert(unit.end(), payload.begin(), payload.end());
    return unit;
}

int32_t InputUnits(uint32_t taskId, const std::vector<Bytes>& units, int32_t timeMs) {
    std::vector<const uint8_t*> pointers;
    std::vector<uint32_t> lengths;
    for (const Bytes& unit : units) {
        pointers.push_back(unit.data());
        lengths.push_back(static_cast<uint32_t>(unit.size()));
    }
    return Mp4Muxer_InputVideo(taskId, static_cast<uint32_t>(units.size()), pointers.data(),
                               lengths.data(), timeMs);
}

int32_t InputFrame(uint32_t taskId, const Bytes& annexB, int32_t timeMs) {
    // Units handed over in place, each from its own start code, as the download code does.
    std::vector<const uint8_t*> pointers;
    std::vector<uint32_t> lengths;
    ForEachNalUnit(annexB, [&](const NalUnit& unit) {
        if (!unit.startCodeLength) return;
        // The pointer steps back into annexB itself, so nothing is copied: a unit with a 4-byte
        // start code and a 10-byte payload is passed as the address 4 bytes before the payload,
        // with length 14.
        pointers.push_back(unit.bytes.data() - unit.startCodeLength);
        lengths.push_back(static_cast<uint32_t>(unit.bytes.size() + unit.startCodeLength));
    });
    return Mp4Muxer_InputVideo(taskId, static_cast<uint32_t>(pointers.size()), pointers.data(),
                               lengths.data(), timeMs);
}

uint32_t NewTask(const fs::path& out, uint32_t codec, uint16_t width, uint16_t height) {
    uint32_t id = Mp4Muxer_Create(out.string().c_str());
    Mp4Muxer_SetVideoInfo(id, codec, width, height);
    return id;
}

std::string CaptureLog(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    // The flush moves text still held in stdio's buffer into the capture; without it, part of the
    // log could miss the returned string. With a log sink set, nothing reaches standard output and
    // the result is empty.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string Address(const void* task) {
    char text[32];
    // Using the same %p conversion as the log keeps the text equal to it, even for a null pointer,
    // whose %p form is left to the C library.
    std::snprintf(text, sizeof text, "%p", task);
    return text;
}

namespace {

// Where the children of a box begin, counted from the box start; 0 for a box without children.
size_t ChildrenOffset(const std::string& type) {
    // Children start after each box's header and fixed fields: 8 for plain containers, 8 more
    // (version, flags, entry count) for stsd and dref, 78 fixed sample-entry bytes for avc1 and
    // hev1, and 28 for mp4a.
    static const std::map<std::string, size_t> kOffsets = {
        {"moov", 8},  {"trak", 8},  {"mdia", 8},  {"minf", 8},  {"dinf", 8}, {"stbl", 8},
        {"stsd", 16}, {"dref", 16}, {"avc1", 86}, {"hev1", 86}, {"mp4a", 36}};
    auto it = kOffsets.find(type);
    // An unlisted type gives 0, so searching below it would scan from that box's own header; only
    // listed types work as parents in a path.
    return it == kOffsets.end() ? 0 : it->second;
}

std::optional<Box> FindChild(const Bytes& file, size_t begin, size_t end, const std::string& type,
                             int index) {
    // A size of 1 means a 64-bit size in the next 8 bytes and a 16-byte header. A size below the
    // header (0 included) or one running past end ends the search, which also keeps each step at
    // least 8 bytes.
    size_t at = begin;
    while (at + 8 <= end) {
        uint64_t size = U32At(file, at);
        size_t header = 8;
        if (size == 1) {
            size = (uint64_t{U32At(file, at + 8)} << 32) | U32At(file, at + 12);
            header = 16;
        }
        if (size < header || at + size > end) return std::nullopt;
        // The post-decrement runs only for a matching type, so index counts matches: index 1
        // passes over the first box of that type and returns the second.
        if (std::string(file.begin() + at + 4, file.begin() + at + 8) == type && index-- == 0)
            return Box{at, static_cast<size_t>(size)};
        at += size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Box> FindBox(const Bytes& file, const std::string& path) {
    size_t begin = 0;
    size_t end = file.size();
    std::optional<Box> box;
    std::stringstream parts(path);
    std::string part;
    // The first part is searched over the whole file, and each later part only among the children
    // of the box found before it. For "moov/trak#1/mdia", that is moov at the top, the second trak
    // inside moov, then mdia inside that trak. An empty path finds nothing, and std::stoi throws
    // on a '#' without digits.
    while (std::getline(parts, part, '/')) {
        int index = 0;
        if (auto hash = part.find('#'); hash != std::string::npos) {
            index = std::stoi(part.substr(hash + 1));
            part = part.substr(0, hash);
        }
        if (box) {
            std::string parentType(file.begin() + box->offset + 4, file.begin() + box->offset + 8);
            begin = box->offset + ChildrenOffset(parentType);
            end = box->offset + box->size;
        }
        box = FindChild(file, begin, end, part, index);
        if (!box) return std::nullopt;
    }
    return box;
}

uint32_t U32At(const Bytes& file, size_t offset) {
    return (uint32_t{file.at(offset)} << 24) | (uint32_t{file.at(offset + 1)} << 16) |
           (uint32_t{file.at(offset + 2)} << 8) | file.at(offset + 3);
}
uint16_t U16At(const Bytes& file, size_t offset) {
    return static_cast<uint16_t>((file.at(offset) << 8) | file.at(offset + 1));
}

std::vector<uint32_t> Entries32(const Bytes& file, const std::string& path) {
    std::vector<uint32_t> entries;
    auto box = FindBox(file, path);
    if (!box) {
        ADD_FAILURE() << "no box " << path;
        return entries;
    }
    bool stsz = U32At(file, box->offset + 4) == 0x7374737A;  // "stsz" has a sample_size first
    // A full box keeps version and flags after its 8-byte header, so the count sits at 12, or at
    // 16 after stsz's sample_size; the entries follow it, 4 bytes apart.
    size_t countAt = box->offset + (stsz ? 16 : 12);
    uint32_t count = U32At(file, countAt);
    for (uint32_t i = 0; i < count; ++i) entries.push_back(U32At(file, countAt + 4 + 4 * i));
    return entries;
}

std::vector<std::pair<uint32_t, uint32_t>> SttsRuns(const Bytes& file, const std::string& path) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    auto box = FindBox(file, path);
    if (!box) {
        ADD_FAILURE() << "no box " << path;
        return runs;
    }
    // Each entry is a sample count and then a delta, 8 bytes a pair, so {{10, 24}} means ten
    // samples 24 ticks apart.
    uint32_t count = U32At(file, box->offset + 12);
    for (uint32_t i = 0; i < count; ++i)
        runs.emplace_back(U32At(file, box->offset + 16 + 8 * i),
                          U32At(file, box->offset + 20 + 8 * i));
    return runs;
}

testing::AssertionResult SameUnits(const std::vector<Bytes>& got, const std::vector<Bytes>& want) {
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (got[i] != want[i])
            return testing::AssertionFailure() << "unit " << i << " differs (" << got[i].size()
                                               << " bytes, want " << want[i].size() << ")";
    if (got.size() != want.size())
        return testing::AssertionFailure() << got.size() << " units, want " << want.size();
    return testing::AssertionSuccess();
}

testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want) {
    // The four-iterator std::mismatch stops at the shorter end. Equality needs both ends reached
    // together; otherwise the position is the first differing byte, or the shorter length when one
    // is a prefix, so 10 bytes against 12 with the same start reports 10.
    auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    if (diff.first == got.end() && diff.second == want.end()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << got.size() << " bytes, want " << want.size()
                                       << "; first difference at " << (diff.first - got.begin());
}

}  // namespace mp4test
