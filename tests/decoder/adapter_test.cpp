// The codec adapter's answers: which step of Create failed, EAGAIN and EOF told apart from
// failures, and a failure's text kept for the debug output.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "decoder/codec_adapter.h"

namespace {

using ortivel::CodecAdapter;
using ortivel::CodecKind;
using ortivel::CodecPicture;
using ortivel::CodecStatus;

TEST(CodecAdapterCreate, SaysWhichStepFailed) {
    struct Case {
        CodecKind kind;
        int32_t width, height;
        const char* error;  // "" when the adapter is made
    } cases[] = {
        {CodecKind::H264, 64, 64, ""},
        {CodecKind::Hevc, 8, 8192, ""},
        {CodecKind::Mjpeg, 8192, 8, ""},
        {CodecKind::H264, 7, 64, "picture size 7x64 is outside 8 to 8192"},
        {CodecKind::Hevc, 64, 8193, "picture size 64x8193 is outside 8 to 8192"},
        {CodecKind::Mjpeg, 0, 0, "picture size 0x0 is outside 8 to 8192"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        std::string error;
        auto adapter = CodecAdapter::Create(c.kind, c.width, c.height, error);
        EXPECT_EQ(adapter != nullptr, *c.error == 0);
        EXPECT_EQ(error, c.error);
        if (adapter) {
            EXPECT_EQ(adapter->LastError(), "");
        }
    }
}

// One thread up to 1080p; above it slice threads, one a core, at most four.
TEST(CodecAdapterThreads, SliceThreadsAbove1080p) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int many = std::min(cores, static_cast<int>(ortivel::kMaxDecoderThreads));
    struct Case {
        int32_t width, height;
        int threads;
    } cases[] = {{8, 8, 1},          {1920, 1080, 1},    {1920, 1088, 1},   {1088, 1920, 1},
                 {1920, 1090, many}, {3840, 2160, many}, {8192, 8192, many}};
    for (const Case& c : cases) {
        EXPECT_EQ(ortivel::DecoderThreadsFor(c.width, c.height), c.threads)
            << c.width << "x" << c.height;
    }
}

// Before any input the codec wants input; an ended stream drains to EOF and the codec then takes
// a new stream. None of these is a failure, so no error text is kept.
TEST(CodecAdapterStatus, EagainAndEofAreNamedNotFailures) {
    std::string error;
    auto adapter = CodecAdapter::Create(CodecKind::H264, 64, 64, error);
    ASSERT_TRUE(adapter) << error;
    CodecPicture picture;
    EXPECT_EQ(adapter->ReceivePicture(picture), CodecStatus::NeedsInput);
    EXPECT_EQ(adapter->SendFrame(nullptr, 0), CodecStatus::Ok);
    EXPECT_EQ(adapter->ReceivePicture(picture), CodecStatus::Drained);
    EXPECT_EQ(adapter->ReceivePicture(picture), CodecStatus::NeedsInput)
        << "ready for a new stream";
    EXPECT_EQ(adapter->LastError(), "");
}

// A frame the codec rejects is Failed, with libavcodec's call and FFmpeg's text for the error.
TEST(CodecAdapterStatus, RejectedFrameKeepsItsErrorText) {
    std::string error;
    auto adapter = CodecAdapter::Create(CodecKind::Mjpeg, 64, 64, error);
    ASSERT_TRUE(adapter) << error;
    const std::vector<uint8_t> notJpeg(500, 0x5A);
    EXPECT_EQ(adapter->SendFrame(notJpeg.data(), notJpeg.size()), CodecStatus::Failed);
    EXPECT_EQ(adapter->LastError(),
              "avcodec_send_packet: Invalid data found when processing input");
}

}  // namespace
