// Audio intake: one sample per audio frame, right behind the sample before it in `mdat`. AAC
// frames lose their ADTS header (read once for the track's parameters); G.711 and PCM frames
// are written as they come.
#include <limits>

#include "mp4/mp4_internal.h"

namespace {

constexpr uint32_t kAdtsHeaderSize = 7;
constexpr uint32_t kAdtsCrcSize = 2;

// A sample may be taken while its count and the track duration still fit their 32-bit fields.
bool AudioTrackHasRoom(const Mp4MuxerTask& task, uint32_t duration) {
    return task.uiAudioFrameNum < MP4_MUXER_MAX_SAMPLES &&
           uint64_t{task.uiAudioDuration} + duration <= UINT32_MAX;
}

// Appends the payload to the file and records it as the next audio sample.
int32_t WriteAudioSample(Mp4MuxerTask& task, const uint8_t* payload, uint32_t length,
                         uint32_t duration) {
    if (!Mp4Muxer_FwriteCache(&task, payload, length)) return -5;
    mp4::AddSttsSample(task.astAudioStts, duration);
    task.uiAudioDuration += duration;
    ++task.uiAudioFrameNum;
    task.stAudioStco.Append(task.ullFileOffset);
    task.ullFileOffset += length;
    task.stAudioStsz.AppendU32(length);
    return static_cast<int32_t>(length);
}

}  // namespace

void Mp4Muxer_InputAudio(uint32_t uiTaskId, const uint8_t* pucData, uint32_t uiLen) {
    Mp4MuxerTask* task = GetMp4MuxerById(uiTaskId);
    if (!task) return;
    // A file always starts with video: audio before the first accepted video frame is dropped.
    if (task->uiVideoFrameNum == 0) {
        Mp4Muxer_Log("task[%p] please to get a i frame", static_cast<void*>(task));
        return;
    }
    if (task->uiAudioType == MP4_AUDIO_AAC)
        Mp4Muxer_InputAac(task, pucData, uiLen);
    else
        Mp4Muxer_InputG711(task, pucData, uiLen);
}

int32_t Mp4Muxer_InputAac(Mp4MuxerTask* pTask, const uint8_t* pucData, uint32_t uiLen) {
    void* self = pTask;
    int64_t length = pucData && uiLen <= std::numeric_limits<int32_t>::max() ? uiLen : 0;
    int64_t payload = length - kAdtsHeaderSize;
    if (payload <= 0) {
        Mp4Muxer_Log("task[%p] uiWriteLen [%d] ", self, static_cast<int>(payload));
        return -1;
    }
    if (pucData[0] != 0xFF || pucData[1] < 0xF0) {
        Mp4Muxer_Log("task[%p] the audio is not aac", self);
        return -3;
    }
    // protection_absent 0: a CRC follows the header. It is not part of the raw AAC frame, so it
    // is dropped with the header.
    uint32_t headerSize = kAdtsHeaderSize;
    if ((pucData[1] & 0x01) == 0) {
        headerSize += kAdtsCrcSize;
        payload -= kAdtsCrcSize;
        if (payload <= 0) {
            Mp4Muxer_Log("task[%p] uiWriteLen [%d] ", self, static_cast<int>(payload));
            return -1;
        }
    }
    if (!AudioTrackHasRoom(*pTask, mp4::kAacSamplesPerFrame)) {
        Mp4Muxer_Log("task[%p] have too many audio frame", self);
        return -2;
    }
    if (pTask->uiSampleRate == 0) {
        pTask->uiAacProfile = pucData[2] >> 6;
        pTask->usChannels = static_cast<uint16_t>(((pucData[2] & 0x01) << 2) | (pucData[3] >> 6));
        pTask->usSampleBits = 16;
        pTask->uiSampleRate = AacSampleRate((pucData[2] >> 2) & 0x0F);
        if (pTask->uiSampleRate == 0) {
            Mp4Muxer_Log("task[%p] aac audio may err", self);
            return -4;
        }
    }
    return WriteAudioSample(*pTask, pucData + headerSize, static_cast<uint32_t>(payload),
                            mp4::kAacSamplesPerFrame);
}

int32_t Mp4Muxer_InputG711(Mp4MuxerTask* pTask, const uint8_t* pucData, uint32_t uiLen) {
    void* self = pTask;
    uint32_t samples = 0;
    switch (pTask->uiAudioType) {
        case MP4_AUDIO_ULAW:
        case MP4_AUDIO_ALAW:
            samples = uiLen;
            break;
        case MP4_AUDIO_PCM:
            samples = uiLen / 2;
            break;
        default:
            Mp4Muxer_Log("task[%p] audio type[%u] error", self, pTask->uiAudioType);
            return 0;
    }
    if (!pucData || uiLen == 0 || uiLen > std::numeric_limits<int32_t>::max()) {
        Mp4Muxer_Log("task[%p] audio data len error", self);
        return -2;
    }
    if (!AudioTrackHasRoom(*pTask, samples)) {
        Mp4Muxer_Log("task[%p] have too many audio frame g711", self);
        return -2;
    }
    return WriteAudioSample(*pTask, pucData, uiLen, samples);
}
