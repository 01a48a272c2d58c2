// Fuzz input: byte 0 is the speed level (as a signed byte), byte 1 says whether a recording is
// playing; then media frame bodies as the stream connection delivers them, each preceded by its
// length in two little-endian bytes. Each body goes through the decode-and-display step as the
// stream receiver runs it: the frame fields' checks, the decoder made for the frame's codec and
// size, the decoder, and the renderer into a small video area. Each body is a buffer of exactly
// its length, so a read past it is caught.
#include <vector>

#include "fuzz_input.h"
#include "fuzz_views.h"
#include "playback/mirovan_core.h"

namespace {

class SmallVideoArea : public IVideoTarget {
public:
    VideoSize AreaSize() const override { return {64, 48}; }
    VideoFrameExchange& Frames() override { return frames_; }
    void FrameReady() override {}

private:
    VideoFrameExchange frames_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietMirovanView view;
    static SmallVideoArea area;
    FuzzInput input(data, size);
    CMirovanCore core(view, &area);
    core.m_nSpeedLevel = static_cast<int8_t>(input.Byte());
    core.m_nPlayState = input.Byte() & 1;
    while (input.Left() >= 2) {
        const std::span<const uint8_t> piece = input.Piece();
        std::vector<uint8_t> body(piece.begin(), piece.end());
        core.DecodeFrame(body.data(), body.size());
    }
    return 0;
}
