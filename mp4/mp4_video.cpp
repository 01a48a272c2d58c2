// Video intake: parameter sets from the first frame, the file head, one length-prefixed sample
// per frame, and the sample's time, size, offset and key status in the task's tables.
#include <cstring>
#include <limits>

#include "mp4/mp4_internal.h"

namespace {

constexpr int64_t kMaxVideoGap = 2160000;  // one hour at 600 units per second
constexpr uint32_t kFallbackGap = 24;      // 40 ms, for gaps that are negative or too long

enum class UnitCheck { Ok, Empty, NoStartCode };

// A unit is usable when it is at least 4 bytes, has a start code and at least its NAL header
// byte after it.
UnitCheck CheckUnit(const uint8_t* unit, uint32_t length, uint32_t& startCode) {
    startCode = 0;
    if (!unit || length < 4) return UnitCheck::Empty;
    startCode = mp4::StartCodeLength(unit);
    if (startCode == 0) return UnitCheck::NoStartCode;
    return length > startCode ? UnitCheck::Ok : UnitCheck::Empty;
}

// Where a frame lands in the time-to-sample table; worked out before anything is written.
struct VideoTimeStep {
    int32_t iTime = 0;   // the frame time in uiTimeScale units after the first frame
    uint32_t uiGap = 0;  // gap to the previous frame
};

VideoTimeStep NextVideoTime(const Mp4MuxerTask& task, int32_t frameTimeMs) {
    VideoTimeStep step;
    if (task.uiVideoFrameNum == 0) return step;
    // Frame times wrap like the 32-bit millisecond counter they come from.
    uint32_t elapsed = static_cast<uint32_t>(frameTimeMs) - static_cast<uint32_t>(task.iFirstTime);
    if (task.uiVideoFrameNum == 1) {
        uint32_t time = elapsed * mp4::kVideoTimeScale / 1000;
        step.iTime = static_cast<int32_t>(time);
        step.uiGap = time >= kMaxVideoGap ? kFallbackGap : time;
        return step;
    }
    // Split into whole seconds and the rest so the product cannot overflow.
    int32_t signedElapsed = static_cast<int32_t>(elapsed);
    int64_t time = static_cast<int64_t>(signedElapsed / 1000) * mp4::kVideoTimeScale +
                   static_cast<int64_t>(signedElapsed % 1000) * mp4::kVideoTimeScale / 1000;
    int64_t gap = time - task.iLastTime;
    step.iTime = static_cast<int32_t>(time);
    step.uiGap = (gap > kMaxVideoGap || gap < 0) ? kFallbackGap : static_cast<uint32_t>(gap);
    return step;
}

void RecordVideoTime(Mp4MuxerTask& task, const VideoTimeStep& step, int32_t frameTimeMs) {
    auto& runs = task.astVideoStts;
    if (task.uiVideoFrameNum == 0) {
        task.iFirstTime = frameTimeMs;
        task.iLastTime = 0;
        task.uiVideoDuration = 0;
        runs.assign(1, Mp4SttsRun{0, 0});
        return;
    }
    task.iLastTime = step.iTime;
    if (task.uiVideoFrameNum == 1)
        runs.back() = {1, step.uiGap};
    else
        mp4::AddSttsSample(runs, step.uiGap);
    task.uiVideoDuration += runs.back().uiDelta;
}

// Checks every unit of the frame before any byte is written, so that a bad unit never leaves
// part of a frame in the file. Sets the sample size and whether the frame holds a key picture.
bool ScanFrame(const Mp4MuxerTask& task, uint32_t count, const uint8_t* const* units,
               const uint32_t* lengths, uint64_t& sampleSize, bool& keyFrame) {
    sampleSize = 0;
    keyFrame = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t startCode = 0;
        UnitCheck check = CheckUnit(units[i], lengths[i], startCode);
        if (check == UnitCheck::Empty) return false;
        if (check == UnitCheck::NoStartCode) continue;  // not written
        if (mp4::UnitKind(task.uiCodec, units[i][startCode]) == NalKind::KeyPicture)
            keyFrame = true;
        sampleSize += 4 + (lengths[i] - startCode);
    }
    return true;
}

// Creates the file and writes its head. 0, or -4 / -5 after logging.
int32_t StartFile(Mp4MuxerTask& task) {
    task.hFileHandle = task.hGivenFile ? task.hGivenFile : std::fopen(task.acFileName, "wb");
    task.hGivenFile = nullptr;
    if (!task.hFileHandle) {
        Mp4Muxer_Log("task[%p] %s open fail", static_cast<void*>(&task), task.acFileName);
        return -4;
    }
    uint8_t head[mp4::kFileHeadSize];
    mp4::WriteFileHead(head);
    if (!Mp4Muxer_FwriteCache(&task, head, mp4::kFtypSize) ||
        !Mp4Muxer_FwriteCache(&task, head + mp4::kFtypSize, mp4::kFileHeadSize - mp4::kFtypSize)) {
        Mp4Muxer_Log("task[%p] write ftyp error", static_cast<void*>(&task));
        return -5;
    }
    return 0;
}

// Writes each unit as a 4-byte big-endian length and its bytes after the start code.
int32_t WriteUnits(Mp4MuxerTask& task, uint32_t count, const uint8_t* const* units,
                   const uint32_t* lengths) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t startCode = mp4::StartCodeLength(units[i]);
        if (startCode == 0) continue;
        uint32_t payload = lengths[i] - startCode;
        uint8_t prefix[4];
        mp4::put_u32be(prefix, payload);
        if (!Mp4Muxer_FwriteCache(&task, prefix, 4)) {
            Mp4Muxer_Log("1---Mp4Muxer_FwriteCache is error\n");
            return -5;
        }
        if (!Mp4Muxer_FwriteCache(&task, units[i] + startCode, payload)) {
            Mp4Muxer_Log("2---Mp4Muxer_FwriteCache is error\n");
            return -5;
        }
    }
    return 0;
}

}  // namespace

int32_t Mp4Muxer_GetParm(Mp4MuxerTask* pTask, uint32_t uiNalNum, const uint8_t* const* ppucNal,
                         const uint32_t* puiNalLen) {
    struct Found {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
    } vps, sps, pps;
    bool keyPicture = false;
    for (uint32_t i = 0; i < uiNalNum && !keyPicture; ++i) {
        uint32_t startCode = 0;
        switch (CheckUnit(ppucNal[i], puiNalLen[i], startCode)) {
            case UnitCheck::Empty:
                Mp4Muxer_Log("task[%p] have empty nal", static_cast<void*>(pTask));
                return -3;
            case UnitCheck::NoStartCode:
                Mp4Muxer_Log("task[%p] nal err", static_cast<void*>(pTask));
                return -3;
            case UnitCheck::Ok:
                break;
        }
        Found unit{ppucNal[i] + startCode, puiNalLen[i] - startCode};
        switch (mp4::UnitKind(pTask->uiCodec, ppucNal[i][startCode])) {
            case NalKind::KeyPicture:
                keyPicture = true;
                break;
            case NalKind::Vps:
                vps = unit;
                break;
            case NalKind::Sps:
                sps = unit;
                break;
            case NalKind::Pps:
                pps = unit;
                break;
            case NalKind::Other:
                break;
        }
    }
    bool needVps = pTask->uiCodec == MP4_CODEC_H265;
    if (!keyPicture || !sps.data || !pps.data || (needVps && !vps.data)) {
        Mp4Muxer_Log("task[%p] the first frame is not a iframe", static_cast<void*>(pTask));
        return 0;
    }
    if (uint64_t{vps.length} + sps.length + pps.length > MP4_MUXER_PARM_SIZE) {
        Mp4Muxer_Log("task[%p] parm too len %u %u %u", static_cast<void*>(pTask), pps.length,
                     sps.length, vps.length);
        return 0;
    }
    pTask->uiVpsLen = vps.length;
    pTask->uiSpsLen = sps.length;
    pTask->uiPpsLen = pps.length;
    uint8_t* out = pTask->aucParm;
    for (const Found& set : {vps, sps, pps}) {
        if (set.length) std::memcpy(out, set.data, set.length);
        out += set.length;
    }
    return 1;
}

int32_t Mp4Muxer_InputVideo(uint32_t uiTaskId, uint32_t uiNalNum, const uint8_t* const* ppucNal,
                            const uint32_t* puiNalLen, int32_t iTime) {
    Mp4MuxerTask* task = GetMp4MuxerById(uiTaskId);
    if (!task) {
        Mp4Muxer_Log("GetMp4MuxerById is error\n");
        return -1;
    }
    void* self = task;
    if (task->uiVideoFrameNum >= MP4_MUXER_MAX_SAMPLES) {
        Mp4Muxer_Log("task[%p] have too many video frame %u ", self, task->uiVideoFrameNum);
        return -2;
    }
    if (!ppucNal || !puiNalLen || uiNalNum == 0) {
        Mp4Muxer_Log("task[%p] have no nalu ", self);
        return -3;
    }
    const bool firstFrame = task->uiVideoFrameNum == 0;
    if (firstFrame) {
        int32_t parm = Mp4Muxer_GetParm(task, uiNalNum, ppucNal, puiNalLen);
        if (parm <= 0) {
            Mp4Muxer_Log("Mp4Muxer_GetParm is error\n");
            return parm;
        }
    }
    uint64_t sampleSize = 0;
    bool keyFrame = false;
    if (!ScanFrame(*task, uiNalNum, ppucNal, puiNalLen, sampleSize, keyFrame)) {
        Mp4Muxer_Log("task[%p] have empty nal", self);
        return -3;
    }
    // The sample size field is 32-bit and the result of this call a signed 32-bit count.
    if (sampleSize > std::numeric_limits<int32_t>::max() - mp4::kFileHeadSize) {
        Mp4Muxer_Log("task[%p] frame too large %llu ", self,
                     static_cast<unsigned long long>(sampleSize));
        return -3;
    }
    VideoTimeStep step = NextVideoTime(*task, iTime);
    if (uint64_t{task->uiVideoDuration} + step.uiGap > UINT32_MAX) {
        Mp4Muxer_Log("task[%p] have too many video frame %u ", self, task->uiVideoFrameNum);
        return -2;
    }
    int32_t written = 0;
    if (firstFrame) {
        if (int32_t result = StartFile(*task); result < 0) return result;
        written = mp4::kFileHeadSize;
    }
    if (int32_t result = WriteUnits(*task, uiNalNum, ppucNal, puiNalLen); result < 0) return result;

    // Every byte of the sample is in the file: record it.
    RecordVideoTime(*task, step, iTime);
    ++task->uiVideoFrameNum;
    if (keyFrame) task->stVideoStss.AppendU32(task->uiVideoFrameNum);
    task->stVideoStco.Append(task->ullFileOffset);
    task->ullFileOffset += sampleSize;
    task->stVideoStsz.AppendU32(static_cast<uint32_t>(sampleSize));
    return written + static_cast<int32_t>(sampleSize);
}
