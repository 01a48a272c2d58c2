// libavcodec's SIMD code loads and stores the planes it decodes into with aligned instructions:
// every plane pointer and row size must be a multiple of av_cpu_max_align() (32 with AVX2, 64
// with AVX-512), or decoding crashes on the first aligned access. For each codec the library
// decodes, at sizes from the smallest to 4K, the test checks every decoded picture's planes
// against that contract, and then decodes the same stream through the library's C ABI and
// compares each delivered picture with ffmpeg's own decode.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include "decoder/codec_adapter.h"
#include "fixtures.h"
#include "reference.h"

namespace {

using namespace decoder_test;
using ortivel::CodecAdapter;
using ortivel::CodecKind;
using ortivel::CodecPicture;
using ortivel::CodecStatus;

struct PlaneCase {
    CodecKind kind;
    int width, height;
};

const char* CodecName(CodecKind kind) {
    switch (kind) {
        case CodecKind::H264:
            return "h264";
        case CodecKind::Hevc:
            return "h265";
        case CodecKind::Mjpeg:
            return "mjpeg";
    }
    return "";
}

std::string CaseName(const PlaneCase& c) {
    return std::string(CodecName(c.kind)) + "_" + std::to_string(c.width) + "x" +
           std::to_string(c.height);
}

std::ostream& operator<<(std::ostream& out, const PlaneCase& c) {
    return out << CaseName(c);
}

int32_t DecoderType(CodecKind kind) {
    return kind == CodecKind::H264   ? DECODER_H264
           : kind == CodecKind::Hevc ? DECODER_H265
                                     : DECODER_MJPEG;
}

// Two pictures (a key frame and one predicted from it) of H.264 or H.265, one JPEG picture.
// testsrc2 makes even sizes only; an odd JPEG is cropped from the next even size.
struct Stream {
    std::vector<Bytes> frames;
    std::vector<Bytes> reference;
};

Stream MakeStream(const PlaneCase& c) {
    const std::string name = "planes_" + CaseName(c);
    Stream stream;
    if (c.kind == CodecKind::Mjpeg) {
        const std::string size = std::to_string(c.width) + ":" + std::to_string(c.height);
        const auto jpeg = testing_support::Fixture(
            name + ".jpg", "-f lavfi -i testsrc2=size=" + std::to_string(c.width + c.width % 2) +
                               "x" + std::to_string(c.height + c.height % 2) +
                               " -frames:v 1 -vf crop=" + size +
                               ":0:0:exact=1 -pix_fmt yuvj420p -c:v mjpeg -q:v 3");
        stream.frames.push_back(testing_support::ReadFileBytes(jpeg));
        stream.reference = ReferencePictures(jpeg, c.width, c.height, "yuvj420p", 1, 1);
        return stream;
    }
    const bool h264 = c.kind == CodecKind::H264;
    const std::string encoder =
        h264 ? "-c:v libx264 -preset ultrafast -bf 0 -g 2"
             : "-c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=0:keyint=2";
    const auto file =
        StreamFixture(name + (h264 ? ".h264" : ".hevc"), c.width, c.height, 2, encoder);
    stream.frames = AccessUnits(file);
    stream.reference = ReferencePictures(file, c.width, c.height, "yuv420p", 1, 1);
    return stream;
}

bool Aligned(const void* pointer, size_t alignment) {
    return reinterpret_cast<uintptr_t>(pointer) % alignment == 0;
}

void ExpectPlanesAligned(const CodecPicture& picture) {
    const size_t alignment = av_cpu_max_align();
    EXPECT_TRUE(Aligned(picture.pY, alignment)) << static_cast<const void*>(picture.pY);
    EXPECT_TRUE(Aligned(picture.pU, alignment)) << static_cast<const void*>(picture.pU);
    EXPECT_TRUE(Aligned(picture.pV, alignment)) << static_cast<const void*>(picture.pV);
    EXPECT_EQ(picture.nYStride % alignment, 0u) << picture.nYStride;
    EXPECT_EQ(picture.nChromaStride % alignment, 0u) << picture.nChromaStride;
}

// Feeds one frame as the library's decoders do; H.265 goes through the stream parser.
void Feed(CodecAdapter& adapter, CodecKind kind, const Bytes& frame) {
    if (kind != CodecKind::Hevc) {
        EXPECT_EQ(adapter.SendFrame(frame.data(), frame.size()), CodecStatus::Ok)
            << adapter.LastError();
        return;
    }
    for (size_t done = 0; done < frame.size();) {
        const size_t taken = adapter.SendStream(frame.data() + done, frame.size() - done);
        ASSERT_GT(taken, 0u);
        done += taken;
    }
    adapter.EndStreamInput();
}

class DecoderPicturePlanes : public testing::TestWithParam<PlaneCase> {};

TEST_P(DecoderPicturePlanes, AlignedForSimdAndDecodedLikeFfmpeg) {
    const PlaneCase& c = GetParam();
    const Stream stream = MakeStream(c);
    ASSERT_FALSE(stream.frames.empty());
    ASSERT_EQ(stream.reference.size(), stream.frames.size());

    std::string error;
    const auto adapter = CodecAdapter::Create(c.kind, c.width, c.height, error);
    ASSERT_TRUE(adapter) << error;
    size_t pictures = 0;
    for (const Bytes& frame : stream.frames) {
        Feed(*adapter, c.kind, frame);
        CodecPicture picture;
        while (adapter->ReceivePicture(picture) == CodecStatus::Ok) {
            SCOPED_TRACE(testing::Message() << "picture " << pictures);
            ++pictures;
            ASSERT_NE(picture.nLayout, ortivel::kLayoutNone);
            ExpectPlanesAligned(picture);
        }
    }
    EXPECT_EQ(pictures, stream.frames.size());

    DecoderPtr decoder = MakeDecoder(DecoderType(c.kind), c.width, c.height);
    ASSERT_TRUE(decoder);
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const DecodeOutcome out = DecodeOnce(decoder.get(), stream.frames[i]);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        ASSERT_TRUE(out.delivered);
        EXPECT_TRUE(out.pictureBytes == stream.reference[i]);
    }
}

// The smallest size each encoder makes (x265 needs 16x16 and fails on some small sizes such as
// 34x18), sizes that are no multiple of the codecs' blocks (odd ones where JPEG allows), and the
// common ones up to 4K.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DecoderPicturePlanes,
    testing::Values(PlaneCase{CodecKind::H264, 8, 8}, PlaneCase{CodecKind::H264, 16, 16},
                    PlaneCase{CodecKind::H264, 50, 30}, PlaneCase{CodecKind::H264, 640, 360},
                    PlaneCase{CodecKind::H264, 1920, 1080}, PlaneCase{CodecKind::H264, 3840, 2160},
                    PlaneCase{CodecKind::Hevc, 16, 16}, PlaneCase{CodecKind::Hevc, 50, 30},
                    PlaneCase{CodecKind::Hevc, 640, 360}, PlaneCase{CodecKind::Hevc, 1920, 1080},
                    PlaneCase{CodecKind::Hevc, 3840, 2160}, PlaneCase{CodecKind::Mjpeg, 8, 8},
                    PlaneCase{CodecKind::Mjpeg, 33, 17}, PlaneCase{CodecKind::Mjpeg, 640, 360},
                    PlaneCase{CodecKind::Mjpeg, 1921, 1081},
                    PlaneCase{CodecKind::Mjpeg, 3840, 2160}),
    [](const testing::TestParamInfo<PlaneCase>& info) { return CaseName(info.param); });

}  // namespace
