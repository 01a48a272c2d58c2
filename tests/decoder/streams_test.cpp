// Real streams through the library's C ABI: every delivered picture must equal, byte for byte,
// ffmpeg's own decode of the same stream interleaved into packed 4:2:2.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "fixtures.h"
#include "media/annexb.h"
#include "reference.h"

namespace {

using namespace decoder_test;

const std::string kH264 = "-c:v libx264 -preset ultrafast -bf 0";
const std::string kH265 = "-c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=0";

struct StreamCase {
    const char* name;
    int32_t type;
    int width, height, frames;
    std::string encoder;
    int initWidth, initHeight;  // what the playback path passes to Init
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) {
    return out << c.name;
}

class DecoderStreams : public testing::TestWithParam<StreamCase> {};

// Without B-frames each call gives back the picture it fed. When the codec reports a size other
// than Init's (1080 rows for an H.264 decoder made with 1088), that first picture is withheld and
// the decoder goes on with the next, which only decodes because the codec kept its state.
TEST_P(DecoderStreams, EveryPictureComesBackInItsCallAndMatchesFfmpeg) {
    const StreamCase& c = GetParam();
    const auto stream = StreamFixture(c.name, c.width, c.height, c.frames, c.encoder);
    const auto units = AccessUnits(stream);
    const auto reference = ReferencePictures(stream, c.width, c.height, "yuv420p", 1, 1);
    ASSERT_EQ(units.size(), size_t(c.frames));
    ASSERT_EQ(reference.size(), size_t(c.frames));

    DecoderPtr decoder = MakeDecoder(c.type, c.initWidth, c.initHeight);
    ASSERT_TRUE(decoder);
    const bool sizeChangesFirst = c.initWidth != c.width || c.initHeight != c.height;
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const DecodeOutcome out = DecodeOnce(decoder.get(), units[i]);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        if (i == 0 && sizeChangesFirst) {
            EXPECT_FALSE(out.delivered);
            continue;
        }
        ASSERT_TRUE(out.delivered);
        EXPECT_TRUE(out.pictureBytes == reference[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, DecoderStreams,
    testing::Values(
        StreamCase{"dec_h264_1080.h264", DECODER_H264, 1920, 1080, 3, kH264 + " -g 3", 1920, 1088},
        StreamCase{"dec_h264_576.h264", DECODER_H264, 704, 576, 6, kH264 + " -g 3", 704, 576},
        StreamCase{"dec_h265_1080.hevc", DECODER_H265, 1920, 1080, 3, kH265 + ":keyint=3", 1920,
                   1080},
        // Three slices per picture: the splitter keeps a picture's slices together.
        StreamCase{"dec_h265_576.hevc", DECODER_H265, 704, 576, 6, kH265 + ":keyint=3:slices=3",
                   704, 576},
        // Pictures larger than 1080p are decoded by several threads, each taking slices.
        StreamCase{"dec_h264_2160.h264", DECODER_H264, 3840, 2160, 3,
                   kH264 + " -g 3 -x264-params slices=4", 3840, 2160},
        StreamCase{"dec_h264_2880.h264", DECODER_H264, 5120, 2880, 2,
                   kH264 + " -g 2 -x264-params slices=4", 5120, 2880},
        StreamCase{"dec_h265_2160.hevc", DECODER_H265, 3840, 2160, 3, kH265 + ":keyint=3", 3840,
                   2160}),
    [](const testing::TestParamInfo<StreamCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A stream that changes its picture size at a key frame: the key frame that reports the new size
// is withheld, and the rest of its group decodes and is delivered at the new size.
class DecoderSizeChange : public testing::TestWithParam<int32_t> {};

TEST_P(DecoderSizeChange, RestOfTheGroupDecodesAtTheNewSize) {
    const bool h264 = GetParam() == DECODER_H264;
    const std::string extension = h264 ? ".h264" : ".hevc";
    const std::string encoder = h264 ? kH264 + " -g 3" : kH265 + ":keyint=3";
    const auto first = StreamFixture("dec_size_a" + extension, 704, 576, 3, encoder);
    const auto second = StreamFixture("dec_size_b" + extension, 352, 288, 3, encoder);
    const auto firstRef = ReferencePictures(first, 704, 576, "yuv420p", 1, 1);
    const auto secondRef = ReferencePictures(second, 352, 288, "yuv420p", 1, 1);

    DecoderPtr decoder = MakeDecoder(GetParam(), 704, 576);
    ASSERT_TRUE(decoder);
    const auto firstUnits = AccessUnits(first);
    for (size_t i = 0; i < firstUnits.size(); ++i) {
        const DecodeOutcome out = DecodeOnce(decoder.get(), firstUnits[i]);
        ASSERT_TRUE(out.delivered) << i;
        EXPECT_TRUE(out.pictureBytes == firstRef[i]) << i;
    }
    const auto secondUnits = AccessUnits(second);
    for (size_t i = 0; i < secondUnits.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "second stream frame " << i);
        const DecodeOutcome out = DecodeOnce(decoder.get(), secondUnits[i]);
        EXPECT_EQ(out.width, 352);
        EXPECT_EQ(out.height, 288);
        if (i == 0) {
            EXPECT_FALSE(out.delivered);
            continue;
        }
        ASSERT_TRUE(out.delivered);
        EXPECT_TRUE(out.pictureBytes == secondRef[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecoderSizeChange, testing::Values(DECODER_H264, DECODER_H265),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             return info.param == DECODER_H264 ? "H264" : "H265";
                         });

// With B-frames the codec holds pictures back; each call drains what it can, and a call with no
// data ends the stream and drains the rest, the caller seeing the last. The decoder then takes
// a new stream.
TEST(DecoderH264, EmptyFrameDrainsHeldPicturesAndANewStreamFollows) {
    const auto stream = StreamFixture("dec_h264_bframes.h264", 352, 288, 8,
                                      "-c:v libx264 -preset ultrafast -bf 2 -g 8");
    const auto units = AccessUnits(stream);
    const auto reference = ReferencePictures(stream, 352, 288, "yuv420p", 1, 1);
    ASSERT_EQ(reference.size(), 8u);
    DecoderPtr decoder = MakeDecoder(DECODER_H264, 352, 288);
    ASSERT_TRUE(decoder);

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        size_t delivered = 0;
        for (const Bytes& unit : units) {
            const DecodeOutcome out = DecodeOnce(decoder.get(), unit);
            if (!out.delivered) continue;
            ASSERT_LT(delivered, reference.size());
            EXPECT_TRUE(out.pictureBytes == reference[delivered]) << delivered;
            ++delivered;
        }
        EXPECT_LT(delivered, reference.size()) << "a B-frame stream holds pictures back";
        const DecodeOutcome drained = DecodeOnce(decoder.get(), nullptr, 0);
        ASSERT_TRUE(drained.delivered);
        EXPECT_TRUE(drained.pictureBytes == reference.back());
        EXPECT_FALSE(DecodeOnce(decoder.get(), nullptr, 0).delivered) << "nothing left";
    }
}

// Start of the first video coding NAL unit (type 0 to 31) in an access unit.
size_t FirstSliceOffset(const Bytes& unit) {
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 &&
            NalType(NalCodec::H265, unit[i + 3]) < 32)
            return i;
    }
    return unit.size();
}

// Input that does not come one access unit per call: two pictures in one call (the caller sees
// the second), and a key frame's parameter sets in one call with its slices in the next.
TEST(DecoderH265, PiecesOfAnyGroupingDecode) {
    const auto stream =
        StreamFixture("dec_h265_576.hevc", 704, 576, 6, kH265 + ":keyint=3:slices=3");
    const auto units = AccessUnits(stream);
    const auto reference = ReferencePictures(stream, 704, 576, "yuv420p", 1, 1);
    ASSERT_EQ(units.size(), 6u);
    DecoderPtr decoder = MakeDecoder(DECODER_H265, 704, 576);
    ASSERT_TRUE(decoder);

    Bytes twoPictures = units[0];
    twoPictures.insert(twoPictures.end(), units[1].begin(), units[1].end());
    DecodeOutcome out = DecodeOnce(decoder.get(), twoPictures);
    ASSERT_TRUE(out.delivered);
    EXPECT_TRUE(out.pictureBytes == reference[1]);
    EXPECT_TRUE(DecodeOnce(decoder.get(), units[2]).pictureBytes == reference[2]);

    const Bytes& keyFrame = units[3];
    const size_t slices = FirstSliceOffset(keyFrame);
    ASSERT_GT(slices, 0u);
    ASSERT_LT(slices, keyFrame.size());
    out = DecodeOnce(decoder.get(), keyFrame.data(), uint32_t(slices));
    EXPECT_FALSE(out.delivered);
    EXPECT_EQ(out.width, 0) << "parameter sets alone make no picture";
    out = DecodeOnce(decoder.get(), keyFrame.data() + slices, uint32_t(keyFrame.size() - slices));
    ASSERT_TRUE(out.delivered);
    EXPECT_TRUE(out.pictureBytes == reference[3]);
    for (size_t i = 4; i < units.size(); ++i)
        EXPECT_TRUE(DecodeOnce(decoder.get(), units[i]).pictureBytes == reference[i]) << i;
}

// Four bytes or fewer make the decoder flush the codec; a zero length does nothing at all.
TEST(DecoderH265, ShortInputsFlushAndZeroLengthDoesNothing) {
    const auto stream =
        StreamFixture("dec_h265_576.hevc", 704, 576, 6, kH265 + ":keyint=3:slices=3");
    const auto units = AccessUnits(stream);
    const auto reference = ReferencePictures(stream, 704, 576, "yuv420p", 1, 1);
    DecoderPtr decoder = MakeDecoder(DECODER_H265, 704, 576);
    ASSERT_TRUE(decoder);
    EXPECT_TRUE(DecodeOnce(decoder.get(), units[0]).pictureBytes == reference[0]);
    const uint8_t four[4] = {0, 0, 0, 1};
    EXPECT_FALSE(DecodeOnce(decoder.get(), four, 4).delivered);
    EXPECT_FALSE(DecodeOnce(decoder.get(), nullptr, 100).delivered);
    EXPECT_FALSE(DecodeOnce(decoder.get(), four, 0).delivered);
    // After a flush the codec starts afresh: the next key frame decodes.
    EXPECT_TRUE(DecodeOnce(decoder.get(), units[3]).pictureBytes == reference[3]);
    EXPECT_TRUE(DecodeOnce(decoder.get(), units[4]).pictureBytes == reference[4]);
}

// Collects what FFmpeg's libraries log at the level they would print, for as long as it lives.
class CapturedFfmpegLog {
public:
    CapturedFfmpegLog() {
        lines().clear();
        av_log_set_callback(&Capture);
    }
    ~CapturedFfmpegLog() { av_log_set_callback(&av_log_default_callback); }
    const std::vector<std::string>& Lines() const { return lines(); }

private:
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    static void Capture(void* source, int level, const char* format, va_list args) {
        if (level > av_log_get_level()) return;
        char line[1024];
        int printPrefix = 1;
        av_log_format_line(source, level, format, args, line, sizeof line, &printPrefix);
        lines().push_back(line);
    }
};

// A clean stream plays without a word on standard error: no access unit goes to the parser or the
// codec without a picture in it, at the end of each call or at the end of the stream.
TEST(DecoderH265, CleanStreamLogsNothing) {
    const auto stream =
        StreamFixture("dec_h265_576.hevc", 704, 576, 6, kH265 + ":keyint=3:slices=3");
    const auto units = AccessUnits(stream);
    ASSERT_EQ(units.size(), 6u);
    DecoderPtr decoder = MakeDecoder(DECODER_H265, 704, 576);
    ASSERT_TRUE(decoder);
    int delivered = 0;
    std::vector<std::string> logged;
    {
        const CapturedFfmpegLog log;
        for (const Bytes& unit : units) delivered += DecodeOnce(decoder.get(), unit).delivered;
        logged = log.Lines();
    }
    EXPECT_EQ(delivered, 6);
    EXPECT_EQ(logged, std::vector<std::string>{});
}

// JPEG pictures of each chroma layout; every one is delivered, converted by the byte rule with its
// own subsampling, whatever its size relative to Init's (a larger one gets a larger buffer).
struct JpegCase {
    const char* name;
    const char* pixelFormat;
    int width, height, shiftX, shiftY;
};

std::ostream& operator<<(std::ostream& out, const JpegCase& c) {
    return out << c.name;
}

class DecoderJpeg : public testing::TestWithParam<JpegCase> {};

TEST_P(DecoderJpeg, PictureMatchesFfmpegDecode) {
    const JpegCase& c = GetParam();
    // testsrc2 makes even sizes only; odd ones are cropped from the next even size.
    const std::string size = std::to_string(c.width) + ":" + std::to_string(c.height);
    const auto jpeg = testing_support::Fixture(
        c.name, "-f lavfi -i testsrc2=size=" + std::to_string(c.width + 1) + "x" +
                    std::to_string(c.height + 1) + " -frames:v 1 -vf crop=" + size +
                    ":0:0:exact=1 -pix_fmt " + c.pixelFormat + " -c:v mjpeg -q:v 3");
    const auto reference =
        ReferencePictures(jpeg, c.width, c.height, c.pixelFormat, c.shiftX, c.shiftY);
    ASSERT_EQ(reference.size(), 1u);
    const Bytes data = testing_support::ReadFileBytes(jpeg);

    DecoderPtr decoder = MakeDecoder(DECODER_MJPEG, 352, 288);
    ASSERT_TRUE(decoder);
    for (int repeat = 0; repeat < 2; ++repeat) {
        const DecodeOutcome out = DecodeOnce(decoder.get(), data);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        ASSERT_TRUE(out.delivered);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(out.picture) % 16, 0u);
        EXPECT_TRUE(out.pictureBytes == reference[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DecoderJpeg,
    testing::Values(JpegCase{"dec_420.jpg", "yuvj420p", 352, 288, 1, 1},
                    JpegCase{"dec_422.jpg", "yuvj422p", 352, 288, 1, 0},
                    JpegCase{"dec_444.jpg", "yuvj444p", 352, 288, 0, 0},
                    JpegCase{"dec_420_odd_larger.jpg", "yuvj420p", 355, 291, 1, 1},
                    JpegCase{"dec_422_smaller.jpg", "yuvj422p", 176, 144, 1, 0}),
    [](const testing::TestParamInfo<JpegCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace
