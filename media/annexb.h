// Splits an Annex B byte stream (units separated by 00 00 01 or 00 00 00 01 start codes) into
// its NAL units, and tells what kind of unit a NAL unit header names. Shared by everything that
// cuts or sorts video payloads: the MP4 writer, the downloader feeding it, the media reader, the
// benchmarks and the tests.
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

enum class NalCodec { H264, H265 };

// nal_unit_type from the first byte of a NAL unit header: its low five bits in H.264, bits 1 to 6
// in H.265.
constexpr int NalType(NalCodec codec, uint8_t header) {
    return codec == NalCodec::H264 ? header & 0x1F : (header >> 1) & 0x3F;
}

enum class NalKind { Other, KeyPicture, Vps, Sps, Pps };

// What a unit is, from the first byte of its header. H.264 counts IDR slices (type 5) as key
// pictures; H.265 counts every random access picture (BLA, IDR and CRA, types 16 to 21): encoders
// mark their random-access points with any of them.
constexpr NalKind ClassifyNal(NalCodec codec, uint8_t header) {
    const int type = NalType(codec, header);
    if (codec == NalCodec::H264) {
        if (type == 5) return NalKind::KeyPicture;
        return type == 7 ? NalKind::Sps : type == 8 ? NalKind::Pps : NalKind::Other;
    }
    if (type >= 16 && type <= 21) return NalKind::KeyPicture;
    if (type == 32) return NalKind::Vps;
    return type == 33 ? NalKind::Sps : type == 34 ? NalKind::Pps : NalKind::Other;
}

constexpr bool IsParameterSet(NalKind kind) {
    return kind == NalKind::Vps || kind == NalKind::Sps || kind == NalKind::Pps;
}
