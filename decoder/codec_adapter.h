// The one place that drives libavcodec: an H.264, H.265 or JPEG decoder instance behind the few
// operations the decoder classes need (create for a size, feed, drain, flush, picture record,
// version texts). Nothing else in the library touches AVCodecContext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/av_holders.h"

namespace ortivel {

enum class CodecKind { H264, Hevc, Mjpeg };

// Chroma layout of a decoded picture, as the JPEG decoder reports it: 0 for planar 4:2:0, 1 to 4
// for the other layouts, 5 when there is no picture we can convert.
enum ChromaLayout : int32_t {
    kLayout420 = 0,
    kLayout422 = 1,
    kLayout444 = 2,
    kLayout440 = 3,
    kLayoutOther = 4,  // 4:1:1, 4:1:0, grey
    kLayoutNone = 5,
};

// One decoded picture: 8-bit planes, valid until the next call on the adapter.
struct CodecPicture {
    const uint8_t* pY = nullptr;
    const uint8_t* pU = nullptr;  // null for a grey picture
    const uint8_t* pV = nullptr;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nYStride = 0;
    int32_t nChromaStride = 0;
    int32_t nChromaShiftX = 0;  // log2 of the horizontal chroma subsampling
    int32_t nChromaShiftY = 0;  // log2 of the vertical chroma subsampling
    int32_t nLayout = kLayoutNone;
};

// Picture sizes the codecs are set up for (the range the original codec kits accept).
constexpr int32_t kMinCodecDimension = 8;
constexpr int32_t kMaxCodecDimension = 8192;

// Pictures up to 1080p (1920 x 1088) decode on the calling thread alone, which keeps up with
// them easily. Larger ones share the rows of each picture among up to kMaxDecoderThreads slice
// threads, one a core: on one thread a 4K H.265 key frame takes about twice as long as on four,
// and that time is the delay before the first picture of a stream.
constexpr int64_t kOneThreadMaxPixels = int64_t{1920} * 1088;
constexpr unsigned kMaxDecoderThreads = 4;
int DecoderThreadsFor(int32_t width, int32_t height);

// What one exchange with libavcodec came to: the send-packet / receive-frame contract.
enum class CodecStatus {
    Ok,          // the frame was taken, or a picture came out
    NeedsInput,  // AVERROR(EAGAIN): no picture until the codec is fed more
    Drained,     // AVERROR_EOF: every picture of the ended stream is out
    Failed,      // any other negative result; LastError() says what it was
};

class CodecAdapter {
public:
    // A decoder instance for pictures of up to maxWidth x maxHeight. Null when it cannot be made,
    // with `error` saying which step failed (size out of range, no such decoder, allocation,
    // opening the codec, the H.265 parser).
    static std::unique_ptr<CodecAdapter> Create(CodecKind kind, int32_t maxWidth, int32_t maxHeight,
                                                std::string& error);
    // Whether libavcodec offers a decoder for the kind.
    static bool Available(CodecKind kind);
    // Version text of the codec library, e.g. "libavcodec 59.37.100 (h264)".
    static std::string VersionText(CodecKind kind);
    // Release name of the codec library build.
    static std::string ReleaseText();

    ~CodecAdapter();
    CodecAdapter(const CodecAdapter&) = delete;
    CodecAdapter& operator=(const CodecAdapter&) = delete;

    // Hands the codec one whole frame (an H.264 access unit, one JPEG picture). An empty frame
    // means end of stream: the codec then gives out every picture it still holds, after which it
    // accepts a new stream. Failed when the codec rejected the frame.
    CodecStatus SendFrame(const uint8_t* data, size_t size);

    // Byte stream in pieces of any size (H.265): the parser takes bytes up to the end of the next
    // access unit and passes each complete access unit to the codec. Returns how many bytes it
    // took; call again with the rest, collecting pictures in between.
    size_t SendStream(const uint8_t* data, size_t size);
    // The caller's input ends here for now: the access unit the parser holds goes to the codec,
    // so a stream without reordering gets its picture back at once.
    void EndStreamInput();
    // End of stream: as EndStreamInput, then the codec gives out every picture it holds.
    void FlushStream();

    // The next decoded picture (Ok); NeedsInput when the codec wants more input, Drained once an
    // ended stream has given out everything (the codec then takes a new stream). Pictures in a
    // format we cannot convert come out with nLayout == kLayoutNone.
    CodecStatus ReceivePicture(CodecPicture& picture);

    // The last failure as "<libavcodec call>: <FFmpeg's error text>"; empty while none happened.
    const std::string& LastError() const { return m_lastError; }

private:
    CodecAdapter() = default;
    CodecStatus SendPacket(const uint8_t* data, size_t size);
    // Names EAGAIN and EOF; keeps any other negative result's text as the last error.
    CodecStatus StatusOf(int result, const char* call);

    CodecKind m_kind = CodecKind::H264;
    av::CodecContextPtr m_context;
    av::ParserPtr m_parser;  // H.265 only
    av::FramePtr m_frame;
    av::PacketPtr m_packet;
    bool m_bDraining = false;       // end of stream sent, pictures not yet all given out
    uint64_t m_accessUnitsOut = 0;  // access units the H.265 parser has completed
    // The parser reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past its input, so stream bytes
    // are parsed from this copy with zeroed padding rather than from the caller's buffer.
    std::vector<uint8_t> m_padded;
    std::string m_lastError;
};

}  // namespace ortivel
