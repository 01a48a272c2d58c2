// The Annex B splitter: the cases that matter, and random streams (dense in zeros and ones)
// against a plain byte-by-byte reading of the same rules. The NAL classifier: each kind of unit
// of both codecs by its header byte.
#include <gtest/gtest.h>

#include <random>

#include "media/annexb.h"

namespace {

using Bytes = std::vector<uint8_t>;
struct Unit {
    Bytes bytes;
    size_t startCode;
    bool operator==(const Unit&) const = default;
};

std::vector<Unit> Split(const Bytes& stream) {
    std::vector<Unit> units;
    ForEachNalUnit(stream, [&](const NalUnit& nal) {
        units.push_back({Bytes(nal.bytes.begin(), nal.bytes.end()), nal.startCodeLength});
    });
    return units;
}

// The rules read one byte at a time.
std::vector<Unit> SplitSlowly(const Bytes& d) {
    std::vector<Unit> units;
    size_t unitStart = 0, startCode = 0;
    auto emit = [&](size_t end) {
        if (end > unitStart)
            units.push_back({Bytes(d.begin() + unitStart, d.begin() + end), startCode});
    };
    for (size_t i = 0; i + 3 <= d.size();) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            size_t codeStart = std::max(i > 0 && d[i - 1] == 0 ? i - 1 : i, unitStart);
            emit(codeStart);
            startCode = i + 3 - codeStart;
            unitStart = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    emit(d.size());
    return units;
}

TEST(AnnexBTest, Cases) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Unit> units;
    } cases[] = {
        {"empty", {}, {}},
        {"3- and 4-byte codes",
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB},
         {{{0x67, 0xAA}, 4}, {{0x68, 0xBB}, 3}}},
        {"bytes before the first code", {0x55, 0, 0, 1, 0x65}, {{{0x55}, 0}, {{0x65}, 3}}},
        {"two codes in a row", {0, 0, 1, 0, 0, 1, 0x41}, {{{0x41}, 3}}},
        {"trailing zeros belong to the next code",
         {0, 0, 1, 0x41, 0, 0, 0, 0, 1, 0x42},
         {{{0x41, 0}, 3}, {{0x42}, 4}}},
        {"code at the very end", {0, 0, 1, 0x41, 0, 0, 1}, {{{0x41}, 3}}},
        {"01 without zeros", {0, 0, 1, 0x41, 1, 0, 1, 0x01}, {{{0x41, 1, 0, 1, 1}, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Split(c.stream), c.units);
    }
}

TEST(AnnexBTest, RandomStreamsSplitLikeTheByteByByteRules) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        Bytes stream(random() % 64);
        for (uint8_t& b : stream) b = uint8_t(random() % 4 == 0 ? random() : random() % 2);
        ASSERT_EQ(Split(stream), SplitSlowly(stream)) << "round " << round;
    }
}

// Header bytes as encoders write them: forbidden bit clear, H.264 nal_ref_idc set where the type
// has one, H.265 layer id 0 (its low bit lives in the first byte) and nuh_layer_id bit set once.
TEST(NalClassifierTest, KindsOfBothCodecs) {
    struct Case {
        NalCodec codec;
        uint8_t header;
        int type;
        NalKind kind;
    } cases[] = {
        {NalCodec::H264, 0x65, 5, NalKind::KeyPicture},  // IDR slice
        {NalCodec::H264, 0x41, 1, NalKind::Other},       // non-IDR slice
        {NalCodec::H264, 0x67, 7, NalKind::Sps},
        {NalCodec::H264, 0x68, 8, NalKind::Pps},
        {NalCodec::H264, 0x06, 6, NalKind::Other},        // SEI
        {NalCodec::H264, 0x09, 9, NalKind::Other},        // access unit delimiter
        {NalCodec::H265, 0x02, 1, NalKind::Other},        // trailing picture
        {NalCodec::H265, 0x20, 16, NalKind::KeyPicture},  // BLA
        {NalCodec::H265, 0x26, 19, NalKind::KeyPicture},  // IDR
        {NalCodec::H265, 0x2A, 21, NalKind::KeyPicture},  // CRA
        {NalCodec::H265, 0x2C, 22, NalKind::Other},       // reserved, not a key picture
        {NalCodec::H265, 0x40, 32, NalKind::Vps},
        {NalCodec::H265, 0x42, 33, NalKind::Sps},
        {NalCodec::H265, 0x44, 34, NalKind::Pps},
        {NalCodec::H265, 0x45, 34, NalKind::Pps},    // layer id bit set
        {NalCodec::H265, 0x46, 35, NalKind::Other},  // access unit delimiter
        {NalCodec::H265, 0x4E, 39, NalKind::Other},  // prefix SEI
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.codec == NalCodec::H264 ? "H.264 " : "H.265 ") << int(c.header));
        EXPECT_EQ(NalType(c.codec, c.header), c.type);
        EXPECT_EQ(ClassifyNal(c.codec, c.header), c.kind);
        const bool parameterSet =
            c.kind == NalKind::Vps || c.kind == NalKind::Sps || c.kind == NalKind::Pps;
        EXPECT_EQ(IsParameterSet(c.kind), parameterSet);
    }
}

}  // namespace
