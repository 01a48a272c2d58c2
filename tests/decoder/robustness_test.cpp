// Corrupt, truncated and random input: never a crash or a bad memory access (the tests run under
// AddressSanitizer and UndefinedBehaviorSanitizer), and the decoder still decodes a good stream
// afterwards.
#include <gtest/gtest.h>

#include <random>

#include "fixtures.h"
#include "reference.h"

namespace {

using namespace decoder_test;

struct BadInputCase {
    const char* name;
    int32_t type;
    std::string fixture;
    std::string ffmpegArgs;
};

std::vector<Bytes> GoodFrames(const BadInputCase& c) {
    const auto path = testing_support::Fixture(c.fixture, c.ffmpegArgs);
    if (c.type == DECODER_MJPEG) return {testing_support::ReadFileBytes(path)};
    return AccessUnits(path);
}

std::ostream& operator<<(std::ostream& out, const BadInputCase& c) {
    return out << c.name;
}

class DecoderBadInput : public testing::TestWithParam<BadInputCase> {};

TEST_P(DecoderBadInput, NeverCrashesAndRecovers) {
    const BadInputCase& c = GetParam();
    const std::vector<Bytes> good = GoodFrames(c);
    ASSERT_FALSE(good.empty());
    DecoderPtr decoder = MakeDecoder(c.type, 352, 288);
    ASSERT_TRUE(decoder);
    std::mt19937 random(1234);

    auto feed = [&](const Bytes& data) {
        const DecodeOutcome out = DecodeOnce(decoder.get(), data);
        if (out.delivered) {  // a delivered picture always has a plausible size
            EXPECT_GT(out.width, 0);
            EXPECT_GT(out.height, 0);
        }
    };
    for (int i = 0; i < 40; ++i) {  // random bytes, some after a start code
        Bytes junk(random() % 4000);
        for (auto& byte : junk) byte = uint8_t(random());
        if (i % 2 && junk.size() > 8) junk[0] = junk[1] = 0, junk[2] = 1;
        feed(junk);
    }
    for (const Bytes& frame : good) {  // truncated frames
        feed(Bytes(frame.begin(), frame.begin() + frame.size() / 2));
        feed(Bytes(frame.begin(), frame.begin() + std::min<size_t>(frame.size(), 5)));
    }
    for (int i = 0; i < 3; ++i) {  // frames with flipped bytes
        for (const Bytes& frame : good) {
            Bytes damaged = frame;
            for (int flips = 0; flips < 20; ++flips) damaged[random() % damaged.size()] ^= 0xFF;
            feed(damaged);
        }
    }
    feed(Bytes{});

    // The good stream again: its pictures come back (the first one may be withheld when the junk
    // left the decoder at another size).
    int delivered = 0;
    for (const Bytes& frame : good) delivered += DecodeOnce(decoder.get(), frame).delivered;
    if (c.type == DECODER_MJPEG) delivered += DecodeOnce(decoder.get(), good[0]).delivered;
    EXPECT_GE(delivered, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, DecoderBadInput,
    testing::Values(
        BadInputCase{"H264", DECODER_H264, "dec_bad_h264.h264",
                     "-f lavfi -i testsrc2=size=352x288 -frames:v 4 -pix_fmt yuv420p -c:v libx264 "
                     "-preset ultrafast -g 4"},
        BadInputCase{"H265", DECODER_H265, "dec_bad_h265.hevc",
                     "-f lavfi -i testsrc2=size=352x288 -frames:v 4 -pix_fmt yuv420p -c:v libx265 "
                     "-preset ultrafast -x265-params log-level=error:keyint=4"},
        BadInputCase{"Mjpeg", DECODER_MJPEG, "dec_bad.jpg",
                     "-f lavfi -i testsrc2=size=352x288 -frames:v 1 -pix_fmt yuvj420p -c:v mjpeg"}),
    [](const testing::TestParamInfo<BadInputCase>& info) { return info.param.name; });

// A chunk that is not a stream of the decoder's codec (a JPEG file, say), then a valid stream
// whose only key frame is its first access unit: the stream decodes from that first picture on,
// so nothing of the junk is left to swallow the key frame's parameter sets.
struct JunkThenStreamCase {
    const char* name;
    int32_t type;
    std::string fixture;
    std::string encoder;
};

std::ostream& operator<<(std::ostream& out, const JunkThenStreamCase& c) {
    return out << c.name;
}

class DecoderAfterJunk : public testing::TestWithParam<JunkThenStreamCase> {};

TEST_P(DecoderAfterJunk, ValidStreamDecodesFromItsFirstPicture) {
    const JunkThenStreamCase& c = GetParam();
    const Bytes jpeg = testing_support::ReadFileBytes(testing_support::Fixture(
        "dec_junk.jpg",
        "-f lavfi -i testsrc2=size=352x288 -frames:v 1 -pix_fmt yuvj420p -c:v mjpeg"));
    const auto stream = StreamFixture(c.fixture, 352, 288, 6, c.encoder);
    const auto units = AccessUnits(stream);
    const auto reference = ReferencePictures(stream, 352, 288, "yuv420p", 1, 1);
    ASSERT_EQ(units.size(), 6u);

    DecoderPtr decoder = MakeDecoder(c.type, 352, 288);
    ASSERT_TRUE(decoder);
    EXPECT_FALSE(DecodeOnce(decoder.get(), jpeg).delivered);
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const DecodeOutcome out = DecodeOnce(decoder.get(), units[i]);
        ASSERT_TRUE(out.delivered);
        EXPECT_TRUE(out.pictureBytes == reference[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, DecoderAfterJunk,
    testing::Values(JunkThenStreamCase{"H264", DECODER_H264, "dec_junk_then.h264",
                                       "-c:v libx264 -preset ultrafast -bf 0 -g 30"},
                    JunkThenStreamCase{"H265", DECODER_H265, "dec_junk_then.hevc",
                                       "-c:v libx265 -preset ultrafast -x265-params "
                                       "log-level=error:bframes=0:keyint=30"}),
    [](const testing::TestParamInfo<JunkThenStreamCase>& info) { return info.param.name; });

// A JPEG the codec rejects leaves every out-parameter as it was.
TEST(DecoderJpegCorrupt, RejectedPictureLeavesOutParametersAlone) {
    DecoderPtr decoder = MakeDecoder(DECODER_MJPEG, 352, 288);
    ASSERT_TRUE(decoder);
    const Bytes notJpeg(500, 0x5A);
    uint8_t sentinel = 0;
    uint8_t* picture = &sentinel;
    int32_t width = -3, height = -3;
    EXPECT_EQ(decoder->Decode(notJpeg.data(), uint32_t(notJpeg.size()), &picture, &width, &height),
              1);
    EXPECT_EQ(picture, &sentinel);
    EXPECT_EQ(width, -3);
    EXPECT_EQ(height, -3);
}

}  // namespace
