// The library's export table, factory and decoder life cycle through the C ABI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "fixtures.h"
#include "reference.h"

namespace {

using namespace decoder_test;

TEST(DecoderLibrary, ExportsExactlyTheFourFunctions) {
    const char* binDir = std::getenv("MIROVAN_BIN_DIR");
    ASSERT_TRUE(binDir);
    const auto result = testing_support::RunCommand(
        "nm -D --defined-only " + testing_support::Quote(std::string(binDir) + "/libortivel.so"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::set<std::string> names;
    std::istringstream lines(result.output);
    std::string address, kind, name;
    while (lines >> address >> kind >> name) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"new_decoder", "delete_decoder",
                                            "InitDecoderGlobalLock", "DeleteDecoderGlobalLock"}));
}

TEST(DecoderLibrary, FactoryKnowsOnlyTheThreeTypes) {
    for (int32_t type : {3, -1, 100}) EXPECT_EQ(new_decoder(type), nullptr) << type;
    for (int32_t type : {DECODER_H264, DECODER_H265, DECODER_MJPEG}) {
        CDecoder* decoder = new_decoder(type);
        EXPECT_NE(decoder, nullptr) << type;
        delete_decoder(decoder);
    }
    delete_decoder(nullptr);
}

TEST(DecoderLibrary, GlobalLockCallsAreHarmlessInAnyOrder) {
    DeleteDecoderGlobalLock();
    DeleteDecoderGlobalLock();
    InitDecoderGlobalLock();
    DecoderPtr decoder = MakeDecoder(DECODER_H264, 64, 64);
    EXPECT_TRUE(decoder);
    DeleteDecoderGlobalLock();
    DeleteDecoderGlobalLock();
}

// A decoder that was never set up (or whose Init failed) takes frames without answering.
TEST(DecoderLibrary, DecoderWithoutInitWritesNothing) {
    const auto stream = StreamFixture("dec_h264_576.h264", 704, 576, 6,
                                      "-c:v libx264 -preset ultrafast -bf 0 -g 3");
    const Bytes frame = AccessUnits(stream).at(0);
    const Bytes jpeg = testing_support::ReadFileBytes(testing_support::Fixture(
        "dec_420.jpg",
        "-f lavfi -i testsrc2=size=352x288 -frames:v 1 -pix_fmt yuvj420p -c:v mjpeg -q:v 3"));
    for (int32_t type : {DECODER_H264, DECODER_H265, DECODER_MJPEG}) {
        DecoderPtr decoder(new_decoder(type));
        ASSERT_TRUE(decoder);
        uint8_t sentinel = 0;
        uint8_t* picture = &sentinel;
        int32_t width = -7, height = -7;
        const Bytes& data = type == DECODER_MJPEG ? jpeg : frame;
        EXPECT_EQ(decoder->Decode(data.data(), uint32_t(data.size()), &picture, &width, &height),
                  type == DECODER_MJPEG ? 1 : 0);
        EXPECT_EQ(picture, &sentinel) << type;
        EXPECT_EQ(width, -7);
        EXPECT_EQ(height, -7);
    }
}

TEST(DecoderLibrary, InitFailsOutsideTheCodecsSizeRange) {
    for (int32_t type : {DECODER_H264, DECODER_H265, DECODER_MJPEG}) {
        for (auto [width, height] :
             {std::pair{0, 0}, {-16, 16}, {16, 7}, {8193, 64}, {64, 1 << 30}}) {
            CDecoder* decoder = new_decoder(type);
            ASSERT_NE(decoder, nullptr);
            EXPECT_FALSE(decoder->Init(width, height)) << type << " " << width << "x" << height;
            delete_decoder(decoder);
        }
        DecoderPtr decoder = MakeDecoder(type, 8, 8);
        EXPECT_TRUE(decoder) << type;
    }
}

// The picture pointer stays valid across a Resize to the current size: buffer and codec are
// kept, so the next frame of the group still decodes into the same buffer. The H.264 buffer is
// 16-byte aligned, its shift byte in front.
TEST(DecoderLibrary, ResizeToTheSameSizeKeepsBufferAndCodec) {
    const auto stream = StreamFixture("dec_h264_576.h264", 704, 576, 6,
                                      "-c:v libx264 -preset ultrafast -bf 0 -g 3");
    const auto units = AccessUnits(stream);
    const auto reference = ReferencePictures(stream, 704, 576, "yuv420p", 1, 1);
    DecoderPtr decoder = MakeDecoder(DECODER_H264, 704, 576);
    ASSERT_TRUE(decoder);
    const DecodeOutcome first = DecodeOnce(decoder.get(), units[0]);
    ASSERT_TRUE(first.delivered);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first.picture) % 16, 0u);
    EXPECT_GE(first.picture[-1], 1);
    EXPECT_LE(first.picture[-1], 16);

    EXPECT_EQ(decoder->Resize(704, 576), 0);
    const DecodeOutcome second = DecodeOnce(decoder.get(), units[1]);
    ASSERT_TRUE(second.delivered);
    EXPECT_EQ(second.picture, first.picture);
    EXPECT_TRUE(second.pictureBytes == reference[1]);

    // A Resize to another size starts afresh: the decoder answers at the stream's size again
    // once a key frame arrives (withheld first, since the sizes differ).
    EXPECT_EQ(decoder->Resize(352, 288), 0);
    const DecodeOutcome keyFrame = DecodeOnce(decoder.get(), units[3]);
    EXPECT_EQ(keyFrame.width, 704);
    EXPECT_FALSE(keyFrame.delivered);
    EXPECT_TRUE(DecodeOnce(decoder.get(), units[4]).pictureBytes == reference[4]);
}

}  // namespace
