// Fuzz input: byte 0 picks the video codec (H.264 or H.265), byte 1 the audio (AAC from its ADTS
// headers, or A-law, mu-law or PCM at a rate from the next two bytes), two bytes each for the
// picture width and height; then frames, each one byte (bit 0: audio, else video), a time step in
// milliseconds in two little-endian bytes, and a payload preceded by its length in two bytes.
// Video payloads are cut into NAL units as the download cuts them; one byte after the last frame
// is the frame rate given to Close. Every call returns; the file is closed and removed.
#include <cstdlib>

#include "download/download_rules.h"
#include "fuzz_input.h"
#include "fuzz_views.h"
#include "mp4/mp4_muxer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    FuzzInput input(data, size);
    const uint32_t codec = input.Byte() & 1 ? MP4_CODEC_H265 : MP4_CODEC_H264;
    const uint8_t audio = input.Byte() % 4;
    const uint16_t width = input.Le16(), height = input.Le16();
    const std::string file = (ScratchFolder() / "fuzz.mp4").string();
    const uint32_t task = Mp4Muxer_Create(file.c_str());
    if (task == 0) std::abort();  // every earlier input closed its task
    Mp4Muxer_SetVideoInfo(task, codec, width, height);
    if (audio != 0) {
        static const uint32_t kTypes[] = {MP4_AUDIO_ALAW, MP4_AUDIO_ULAW, MP4_AUDIO_PCM};
        Mp4Muxer_SetAudioType(task, kTypes[audio - 1], input.Le16());
    }
    int32_t time = 0;
    while (input.Left() > 1) {
        const bool isAudio = input.Byte() & 1;
        time += input.Le16();
        const std::span<const uint8_t> payload = input.Piece();
        if (isAudio) {
            Mp4Muxer_InputAudio(task, payload.data(), static_cast<uint32_t>(payload.size()));
            continue;
        }
        VideoUnits units;
        SplitVideoUnits(payload, units);
        if (units.count > 0) Mp4Muxer_InputVideo(task, units.count, units.data, units.length, time);
    }
    Mp4Muxer_Close(task, input.Byte());
    if (!ScratchHoldsOnlyFiles()) std::abort();
    return 0;
}
