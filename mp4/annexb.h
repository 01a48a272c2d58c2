// Splits an Annex B byte stream (units separated by 00 00 01 or 00 00 00 01 start codes) into
// its NAL units. Shared by everything that cuts video payloads: the downloader feeding the MP4
// writer, the device simulator and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

struct NalUnit {
    std::span<const uint8_t> bytes;  // without the start code
    size_t startCodeLength = 0;      // 3 or 4; 0 for bytes before the first start code
};

// Calls visit(const NalUnit&) for each unit in order. Bytes before the first start code, if any,
// are reported as a unit with startCodeLength 0. Empty units (two start codes in a row) are
// skipped. Trailing zero bytes that belong to the next start code are not part of a unit.
template <typename Visit>
void ForEachNalUnit(std::span<const uint8_t> stream, Visit&& visit) {
    const uint8_t* data = stream.data();
    const size_t size = stream.size();
    size_t unitStart = 0;
    size_t unitStartCode = 0;
    size_t i = 0;
    auto emit = [&](size_t end) {
        if (end > unitStart)
            visit(NalUnit{stream.subspan(unitStart, end - unitStart), unitStartCode});
    };
    while (i + 3 <= size) {
        // Jump to the next 01 byte (memchr is far faster than a byte loop on large payloads),
        // then look back for the two zeros of a start code.
        const void* one = std::memchr(data + i + 2, 1, size - i - 2);
        if (!one) break;
        size_t j = static_cast<size_t>(static_cast<const uint8_t*>(one) - data);
        if (data[j - 1] != 0 || data[j - 2] != 0) {
            i = j - 1;
            continue;
        }
        i = j - 2;
        size_t codeStart = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
        if (codeStart < unitStart) codeStart = unitStart;  // 00 00 00 01 right after a code
        emit(codeStart);
        unitStartCode = i + 3 - codeStart;
        unitStart = i + 3;
        i += 3;
    }
    emit(size);
}

inline std::vector<NalUnit> SplitNalUnits(std::span<const uint8_t> stream) {
    std::vector<NalUnit> units;
    ForEachNalUnit(stream, [&](const NalUnit& unit) { units.push_back(unit); });
    return units;
}

inline int H264NalType(std::span<const uint8_t> nal) {
    return nal.empty() ? -1 : nal[0] & 0x1F;
}
inline int H265NalType(std::span<const uint8_t> nal) {
    return nal.empty() ? -1 : (nal[0] >> 1) & 0x3F;
}
