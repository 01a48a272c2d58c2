// The H.265 access-unit splitter on hand-made byte sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decoder/hevc_splitter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A NAL unit with a three-byte start code (four with `longStartCode`), the two header bytes for
// `type`, and a payload whose first byte is `firstPayloadByte` (for slices its top bit is
// first_slice_segment_in_pic_flag).
Bytes Nal(int type, uint8_t firstPayloadByte = 0x80, bool longStartCode = false) {
    Bytes nal;
    if (longStartCode) nal.push_back(0);
    nal.insert(nal.end(), {0, 0, 1, uint8_t(type << 1), 0x01, firstPayloadByte, 0x11, 0x22});
    return nal;
}

constexpr int kVps = 32, kSps = 33, kPps = 34, kIdr = 19, kTrail = 1, kSei = 39, kAud = 35;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Lengths of the successive pieces of the whole input.
std::vector<uint32_t> Pieces(const Bytes& input) {
    std::vector<uint32_t> lengths;
    uint32_t offset = 0;
    while (offset < input.size()) {
        const uint32_t length =
            ortivel::NextPieceLength(input.data() + offset, uint32_t(input.size()) - offset);
        lengths.push_back(length);
        if (length == 0) break;
        offset += length;
    }
    return lengths;
}

TEST(DecoderSplitter, KeyFrameGivesEachParameterSetAloneThenTheSlices) {
    const Bytes vps = Nal(kVps), sps = Nal(kSps), pps = Nal(kPps), idr = Nal(kIdr);
    const Bytes input = Join({vps, sps, pps, idr, Nal(kTrail, 0x00)});
    EXPECT_EQ(Pieces(input), (std::vector<uint32_t>{8, 8, 8, 16}));
}

TEST(DecoderSplitter, CutsOnlyBeforeTheFirstSliceOfAPicture) {
    // Second slice continues the picture (flag clear), third starts a new one (flag set).
    const Bytes input = Join({Nal(kTrail, 0x80), Nal(kTrail, 0x40), Nal(kTrail, 0x80)});
    EXPECT_EQ(Pieces(input), (std::vector<uint32_t>{16, 8}));
}

TEST(DecoderSplitter, ParameterSetAfterSlicesStaysWithThem) {
    const Bytes input = Join({Nal(kTrail), Nal(kPps), Nal(kSps), Nal(kTrail, 0x40)});
    EXPECT_EQ(Pieces(input), (std::vector<uint32_t>{32}));
}

TEST(DecoderSplitter, OtherNalUnitsNeverCut) {
    // Delimiter and SEI stay with the parameter set before them; SEI after a slice stays too.
    const Bytes input = Join({Nal(kAud), Nal(kPps), Nal(kSei), Nal(kIdr), Nal(kSei)});
    EXPECT_EQ(Pieces(input), (std::vector<uint32_t>{24, 16}));
}

TEST(DecoderSplitter, FourByteStartCodeLeavesItsFirstZeroWithThePreviousPiece) {
    const Bytes input = Join({Nal(kVps, 0x80, true), Nal(kSps, 0x80, true), Nal(kIdr, 0x80, true)});
    // Pieces: 00 + VPS(8) + 00, SPS(8) + 00, IDR(8).
    EXPECT_EQ(Pieces(input), (std::vector<uint32_t>{10, 9, 8}));
    EXPECT_EQ(input[9], 0);  // the cut falls between the two zero bytes before 00 01
    EXPECT_EQ(input[10], 0);
    EXPECT_EQ(input[11], 0);
    EXPECT_EQ(input[12], 1);
}

TEST(DecoderSplitter, SliceAtTheStartIsNotCut) {
    EXPECT_EQ(Pieces(Nal(kIdr, 0x80)), (std::vector<uint32_t>{8}));
}

TEST(DecoderSplitter, ForbiddenBitAndTopLayerBitAreIgnored) {
    Bytes forbidden = Join({Nal(kVps), Nal(kSps), Nal(kIdr)});
    forbidden[3] |= 0x80;   // VPS header with forbidden_zero_bit set
    forbidden[11] |= 0x81;  // SPS header with forbidden bit and top nuh_layer_id bit set
    EXPECT_EQ(Pieces(forbidden), (std::vector<uint32_t>{8, 8, 8}));
}

TEST(DecoderSplitter, ShortOrMissingInputGivesAFlushPiece) {
    const Bytes four = {0, 0, 1, 0x40};
    EXPECT_EQ(ortivel::NextPieceLength(four.data(), 4), 0u);
    EXPECT_EQ(ortivel::NextPieceLength(four.data(), 1), 0u);
    EXPECT_EQ(ortivel::NextPieceLength(four.data(), 0), 0u);
    EXPECT_EQ(ortivel::NextPieceLength(nullptr, 100), 0u);
    const Bytes five = {0, 0, 1, 0x40, 1};
    EXPECT_EQ(ortivel::NextPieceLength(five.data(), 5), 5u);
}

TEST(DecoderSplitter, StartCodeAtTheVeryEndDoesNotReadPastTheInput) {
    // A slice start code whose payload byte lies beyond the input: no cut, no read past it.
    Bytes input = Join({Nal(kIdr)});
    input.insert(input.end(), {0, 0, 1, uint8_t(kTrail << 1), 0x01});
    Bytes exact(input.begin(), input.end());
    EXPECT_EQ(ortivel::NextPieceLength(exact.data(), uint32_t(exact.size())),
              uint32_t(exact.size()));
}

}  // namespace
