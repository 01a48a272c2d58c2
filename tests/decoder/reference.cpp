/*
 * Helpers for the decoder tests. StreamFixture has the ffmpeg CLI encode testsrc2 pictures, and
 * AccessUnits splits such a file into its video packets. ReferencePictures turns ffmpeg's raw
 * planar decode into the packed Y U Y V bytes that a delivered picture is compared against.
 * DecodeOnce and MakeDecoder wrap the library's C ABI: MakeDecoder pairs new_decoder with Init,
 * and DecodeOnce records one Decode call's results.
 */
#include "reference.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/media_source.h"

namespace decoder_test {

namespace fs = std::filesystem;
using testing_support::Fixture;
using testing_support::Quote;

fs::path StreamFixture(const std::string& name, int width, int height, int frames,
                       const std::string& encoder) {
    // Every fixture starts from the same yuv420p source at 25 frames per second, and the caller's
    // encoder arguments come after it.
    return Fixture(name, "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                             std::to_string(height) + ":rate=25 -frames:v " +
                             std::to_string(frames) + " -pix_fmt yuv420p " + encoder);
}

std::vector<Bytes> AccessUnits(const fs::path& stream) {
    std::vector<Bytes> units;
    for (MediaPacket& packet : ReadAllPackets(stream, MediaKind::Video))
        units.push_back(std::move(packet.data));
    return units;
}

std::vector<Bytes> ReferencePictures(const fs::path& stream, int width, int height,
                                     const std::string& pixelFormat, int shiftX, int shiftY) {
    const fs::path raw = Fixture(
        stream.filename().string() + "." + pixelFormat + ".yuv",
        "-i " + Quote(stream) + " -fps_mode passthrough -pix_fmt " + pixelFormat + " -f rawvideo");
    const Bytes planes = testing_support::ReadFileBytes(raw);
    // This is ceiling division by 2 to the power of the shift. A width of 5 with shift 1 gives
    // (5+1)>>1 = 3 chroma columns, so the last odd pixel keeps its own sample.
    const int chromaWidth = (width + (1 << shiftX) - 1) >> shiftX;
    const int chromaHeight = (height + (1 << shiftY) - 1) >> shiftY;
    const size_t lumaBytes = size_t(width) * height,
                 chromaBytes = size_t(chromaWidth) * chromaHeight;
    const size_t frameBytes = lumaBytes + 2 * chromaBytes;
    std::vector<Bytes> pictures;
    // Only whole frames are taken, so a truncated tail in the raw file is dropped.
    for (size_t start = 0; start + frameBytes <= planes.size(); start += frameBytes) {
        const uint8_t* y = planes.data() + start;
        const uint8_t* u = y + lumaBytes;
        const uint8_t* v = u + chromaBytes;
        Bytes packed(size_t(width) * height * 2);
        for (int row = 0; row < height; ++row) {
            for (int x = 0; x < width; ++x) {
                // x & ~1 points both pixels of a pair at the pair's first column before shifting.
                // With shift 0 (4:4:4), pixel 3 reads column 2, the chroma of the pair's first
                // pixel.
                const size_t chroma = size_t(row >> shiftY) * chromaWidth + ((x & ~1) >> shiftX);
                uint8_t* pixel = &packed[(size_t(row) * width + x) * 2];
                pixel[0] = y[size_t(row) * width + x];
                pixel[1] = (x & 1) ? v[chroma] : u[chroma];
            }
        }
        pictures.push_back(std::move(packed));
    }
    return pictures;
}

DecodeOutcome DecodeOnce(CDecoder* decoder, const uint8_t* data, uint32_t length) {
    DecodeOutcome outcome;
    uint8_t* picture = nullptr;
    outcome.result = decoder->Decode(data, length, &picture, &outcome.width, &outcome.height);
    // picture starts null, so it is non-null only when Decode set it.
    if (picture) {
        outcome.delivered = true;
        outcome.picture = picture;
        // The bytes are copied at once so that they survive later Decode calls on the same
        // decoder.
        outcome.pictureBytes.assign(picture, picture + size_t(outcome.width) * outcome.height * 2);
    }
    return outcome;
}

DecoderPtr MakeDecoder(int32_t type, int32_t width, int32_t height) {
    DecoderPtr decoder(new_decoder(type));
    // When Init fails the pointer is emptied, and reset releases the decoder through
    // delete_decoder.
    if (decoder && !decoder->Init(width, height)) decoder.reset();
    return decoder;
}

}  // namespace decoder_test
