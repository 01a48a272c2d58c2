// Fuzz input: byte 0 picks the decoder type, byte 1 the size given to Init, then frames, each
// preceded by its length in two little-endian bytes (cut short at the end of the input). The
// decoder takes every frame and then an empty one, as at the end of a stream.
#include <cstddef>
#include <cstdint>

#include "decoder/ortivel.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int32_t kSizes[][2] = {{352, 288}, {704, 576}, {1920, 1088}, {64, 64}};
    FuzzInput input(data, size);
    const int32_t type = input.Byte() % 3;
    const int32_t* initSize = kSizes[input.Byte() % 4];
    CDecoder* decoder = new_decoder(type);
    if (!decoder) return 0;
    if (decoder->Init(initSize[0], initSize[1])) {
        while (input.Left() >= 2) {
            const std::span<const uint8_t> frame = input.Piece();
            uint8_t* picture = nullptr;
            int32_t width = 0, height = 0;
            decoder->Decode(frame.data(), uint32_t(frame.size()), &picture, &width, &height);
            if (picture) {
                // Touch the first and the last byte of the picture: both must lie in its buffer.
                volatile uint8_t edges = picture[0] ^ picture[size_t(width) * height * 2 - 1];
                (void)edges;
            }
        }
        uint8_t* picture = nullptr;
        int32_t width = 0, height = 0;
        decoder->Decode(nullptr, 0, &picture, &width, &height);
    }
    delete_decoder(decoder);
    return 0;
}
