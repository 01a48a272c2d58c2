// Helpers of the decoder library tests: fixtures made with the ffmpeg CLI, reference pictures
// from ffmpeg's own decode, and one Decode call as the program makes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoder/ortivel.h"

namespace decoder_test {

using Bytes = std::vector<uint8_t>;

// A stream fixture of `frames` testsrc2 pictures at width x height, made by `encoder` (ffmpeg
// arguments after the input, e.g. "-c:v libx264 -preset ultrafast").
std::filesystem::path StreamFixture(const std::string& name, int width, int height, int frames,
                                    const std::string& encoder);

// The video access units of a stream file, as the device sends them.
std::vector<Bytes> AccessUnits(const std::filesystem::path& stream);

// ffmpeg's own decode of `stream` as planar frames of `pixelFormat` (yuv420p, yuvj422p, ...),
// each interleaved into packed 4:2:2 by the byte rule: output row y takes chroma row
// y >> shiftY, pixel pair m chroma column 2m >> shiftX (4:2:0: shifts 1 and 1).
std::vector<Bytes> ReferencePictures(const std::filesystem::path& stream, int width, int height,
                                     const std::string& pixelFormat, int shiftX, int shiftY);

// What one Decode call gave back.
struct DecodeOutcome {
    int32_t result = -1;  // Decode's own result: 0 for H.264 and H.265, 1 for JPEG
    int32_t width = 0;
    int32_t height = 0;
    bool delivered = false;  // a picture pointer came back
    const uint8_t* picture = nullptr;
    Bytes pictureBytes;  // copy of the packed picture when delivered
};

// Calls Decode with zeroed out-parameters, as the playback path does.
DecodeOutcome DecodeOnce(CDecoder* decoder, const uint8_t* data, uint32_t length);
inline DecodeOutcome DecodeOnce(CDecoder* decoder, const Bytes& data) {
    return DecodeOnce(decoder, data.data(), uint32_t(data.size()));
}

// Owns a decoder made by new_decoder.
struct DecoderDeleter {
    void operator()(CDecoder* decoder) const { delete_decoder(decoder); }
};
using DecoderPtr = std::unique_ptr<CDecoder, DecoderDeleter>;
DecoderPtr MakeDecoder(int32_t type, int32_t width, int32_t height);

}  // namespace decoder_test
