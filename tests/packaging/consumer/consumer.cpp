// A program of someone else's, built against the installed Ortivel alone (find_package or
// pkg-config): makes each decoder, sets it up, feeds it a frame that holds no picture and
// releases it.
#include <ortivel.h>

#include <cstdio>

int main() {
    int failures = 0;
    InitDecoderGlobalLock();
    const int32_t types[] = {DECODER_H264, DECODER_H265, DECODER_MJPEG};
    for (int32_t type : types) {
        CDecoder* decoder = new_decoder(type);
        if (!decoder || !decoder->Init(64, 64)) {
            std::printf("decoder %d could not be made\n", static_cast<int>(type));
            ++failures;
            delete_decoder(decoder);
            continue;
        }
        const uint8_t junk[] = {0, 0, 0, 1, 0x09, 0xf0, 0x12, 0x34};
        uint8_t* picture = nullptr;
        int32_t width = 0, height = 0;
        decoder->Decode(junk, sizeof junk, &picture, &width, &height);
        if (picture) {
            std::printf("decoder %d made a picture of nothing\n", static_cast<int>(type));
            ++failures;
        }
        delete_decoder(decoder);
    }
    if (new_decoder(7) != nullptr) {
        std::printf("an unknown type gave a decoder\n");
        ++failures;
    }
    DeleteDecoderGlobalLock();
    std::puts(failures ? "FAILED" : "ok");
    return failures;
}
