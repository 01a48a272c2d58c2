#include "download/download_rules.h"

#include <cerrno>
#include <cstring>

#include "download/new_file.h"

// The one place the download cuts video payloads; the splitter is the MP4 writer's.
#include "media/annexb.h"

namespace fs = std::filesystem;

namespace {

bool RefusedInFileName(unsigned char c) {
    return c < 0x20 || c == 0x7F || std::strchr(":/\\<>\"|?*", c) != nullptr;
}

std::string AsciiUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The port number of COM and LPT device names: a digit, or a superscript one, two or three as
// UTF-8 or as a single byte of the Windows Latin-1 code page.
bool IsPortNumber(std::string_view text) {
    static constexpr std::string_view kNumbers[] = {
        "0", "1", "2",    "3",    "4",    "5",        "6",        "7",
        "8", "9", "\xB9", "\xB2", "\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    for (std::string_view number : kNumbers) {
        if (text == number) return true;
    }
    return false;
}

// Windows opens the device of a reserved name in every folder, whatever the case, the extension
// and the spaces around the part before the first dot: "nul.mp4" and "Com1 .raw" are devices.
bool IsReservedDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.front() == ' ') stem.remove_prefix(1);
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    const std::string upper = AsciiUpper(stem);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (upper == device) return true;
    }
    const std::string_view port = std::string_view(upper).substr(0, 3);
    return (port == "COM" || port == "LPT") && IsPortNumber(std::string_view(upper).substr(3));
}

bool OnlyDots(std::string_view name) {
    return !name.empty() && name.find_first_not_of('.') == std::string_view::npos;
}

}  // namespace

std::string SafeFileName(std::string_view recordName) {
    std::string name(recordName);
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (RefusedInFileName(c)) {
            name[i] = '_';
        } else if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') {
            // A dot run of any length, e.g. "..", turns into underscores as a whole.
            while (i < name.size() && name[i] == '.') name[i++] = '_';
            --i;
        }
    }
    if (name.empty()) return "_";
    // "." is the folder itself, and any name of dots alone a hidden or special file.
    if (OnlyDots(name)) return std::string(name.size(), '_');
    if (IsReservedDeviceName(name)) return "_" + name;
    return name;
}

fs::path NumberedPath(const fs::path& folder, const std::string& safeBase, int copy,
                      std::string_view ext) {
    std::string name = safeBase;
    if (copy > 1) name += " (" + std::to_string(copy) + ")";
    name += ext;
    return folder / fs::path(name);
}

FILE* CreateOutputFile(const fs::path& folder, std::string_view recordName, std::string_view ext,
                       fs::path& path) {
    const std::string base = SafeFileName(recordName);
    for (int copy = 1; copy <= kMaxNameCopies; ++copy) {
        path = NumberedPath(folder, base, copy, ext);
        // Fails with EEXIST instead of replacing a file that is already there.
        if (FILE* file = OpenNewFile(path)) return file;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

void SplitVideoUnits(std::span<const uint8_t> payload, VideoUnits& units) {
    units.count = 0;
    const uint8_t* end = payload.data() + payload.size();
    ForEachNalUnit(payload, [&](const NalUnit& unit) {
        if (unit.startCodeLength == 0) return;  // bytes before the first start code
        const uint8_t* start = unit.bytes.data() - 3;
        if (units.count == kMaxUnitsPerFrame) {
            // Beyond 16 units the last one takes the rest of the payload.
            units.length[kMaxUnitsPerFrame - 1] =
                static_cast<uint32_t>(end - units.data[kMaxUnitsPerFrame - 1]);
            return;
        }
        units.data[units.count] = start;
        units.length[units.count] = static_cast<uint32_t>(unit.bytes.size() + 3);
        ++units.count;
    });
}

void CountFrameForRate(uint32_t time, uint32_t& frameCount, int32_t& frameRate) {
    if (frameRate > 0) return;
    if (time < 1000) {
        ++frameCount;
    } else {
        frameRate = static_cast<int32_t>(frameCount);
        frameCount = 0;
    }
}

std::optional<int> ProgressPercent(uint64_t bytesReceived, int32_t fileSizeKiB) {
    if (fileSizeKiB <= 0) return std::nullopt;
    const uint64_t percent = bytesReceived * 100 / (static_cast<uint64_t>(fileSizeKiB) * 1024);
    return static_cast<int>(percent > 100 ? 100 : percent);
}

std::string PercentText(int percent) {
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    return text;
}

std::string FileSizeText(int32_t sizeKiB) {
    char text[32];
    std::snprintf(text, sizeof text, "%.02f M", sizeKiB / 1000.0);
    return text;
}

SelectAllBox SelectAllAfterClick(SelectAllBox shown) {
    return shown == kBoxTicked ? kBoxEmpty : kBoxTicked;
}

SelectAllBox SelectAllFor(int ticked, int rows) {
    if (ticked == rows) return kBoxTicked;
    return ticked == 0 ? kBoxEmpty : kBoxSome;
}

bool IsWritableVideoPayload(std::span<const uint8_t> payload) {
    if (payload.size() <= 4) return false;
    VideoUnits units;
    SplitVideoUnits(payload, units);
    return units.count > 0;
}
