// The task table and the operations every intake step shares: create, look up, set the stream
// parameters, the single write step and the log.
#include "mp4/mp4_muxer.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>

#include "mp4/mp4_internal.h"

namespace {

// Slot records are allocated the first time a slot is needed, reused by every later task in
// that slot and never freed (a task may still be in use while the process ends). Lookups read a
// slot without the mutex, so the pointers are atomic.
std::atomic<Mp4MuxerTask*> g_apMp4MuxerTask[MP4_MUXER_MAX_TASKS];
// Guards the search for a free slot and the claiming of it; nothing else locks.
std::mutex g_mp4MuxerTableMutex;
// Where the log goes (null: standard output).
std::atomic<Mp4MuxerLogSink> g_pfnMp4MuxerLogSink{nullptr};

// First reservation of each sample table: 24 minutes of 25 fps video without reallocating.
constexpr size_t kInitialTableEntries = 36000;

void ResetTask(Mp4MuxerTask& task, uint32_t newId, const char* pcFileName, size_t nameLength) {
    task.hFileHandle = nullptr;
    task.hGivenFile = nullptr;
    task.uiCodec = MP4_CODEC_NONE;
    task.usWidth = task.usHeight = 0;
    task.uiVpsLen = task.uiSpsLen = task.uiPpsLen = 0;
    std::memset(task.aucParm, 0, sizeof task.aucParm);
    task.usChannels = 0;
    task.usSampleBits = 16;
    task.uiAudioType = MP4_AUDIO_AAC;
    task.uiSampleRate = 0;
    task.uiAacProfile = 0;
    task.uiTimeScale = mp4::kVideoTimeScale;
    task.uiMovieDuration = task.uiVideoDuration = task.uiAudioDuration = 0;
    std::memset(task.acFileName, 0, sizeof task.acFileName);
    std::memcpy(task.acFileName, pcFileName, nameLength + 1);
    task.ullFileOffset = mp4::kFileHeadSize;
    task.uiBufferSizeDb = 0;
    task.uiVideoFrameNum = task.uiAudioFrameNum = 0;
    task.uiFrameRate = mp4::kDefaultFrameRate;
    task.iLastTime = task.iFirstTime = 0;
    // Clearing keeps the capacity a slot's earlier tasks reached: no allocation per sample.
    task.astVideoStts.clear();
    task.astAudioStts.clear();
    task.stVideoStss.Reset("stss", false);
    task.stVideoStsz.Reset("stsz", true);
    task.stVideoStco.Reset();
    task.stAudioStsz.Reset("stsz", true);
    task.stAudioStco.Reset();
    task.uiTaskId.store(newId, std::memory_order_relaxed);
    task.bUsed.store(1, std::memory_order_release);
}

}  // namespace

void Mp4TableImage::Reset(const char* type, bool withSampleSize) {
    uiHeaderSize = withSampleSize ? 20 : 16;
    if (aucBox.capacity() < uiHeaderSize + 4 * kInitialTableEntries)
        aucBox.reserve(uiHeaderSize + 4 * kInitialTableEntries);
    aucBox.assign(uiHeaderSize, 0);
    std::memcpy(aucBox.data() + 4, type, 4);
    uiEntryCount = 0;
}

void Mp4TableImage::AppendU32(uint32_t value) {
    size_t at = aucBox.size();
    aucBox.resize(at + 4);
    mp4::put_u32be(aucBox.data() + at, value);
    ++uiEntryCount;
}

std::span<const uint8_t> Mp4TableImage::Finish() {
    mp4::put_u32be(aucBox.data(), static_cast<uint32_t>(aucBox.size()));
    mp4::put_u32be(aucBox.data() + uiHeaderSize - 4, uiEntryCount);
    return aucBox;
}

void Mp4ChunkOffsetTable::Reset() {
    Mp4TableImage::Reset("stco", false);
    bWide = false;
}

void Mp4ChunkOffsetTable::Append(uint64_t offset) {
    if (!bWide && offset > UINT32_MAX) Widen();
    if (!bWide) {
        AppendU32(static_cast<uint32_t>(offset));
        return;
    }
    size_t at = aucBox.size();
    aucBox.resize(at + 8);
    mp4::put_u64be(aucBox.data() + at, offset);
    ++uiEntryCount;
}

// Rewrites the 32-bit entries gathered so far as 64-bit ones and renames the box `co64`.
void Mp4ChunkOffsetTable::Widen() {
    std::vector<uint8_t> wide(uiHeaderSize + 8 * static_cast<size_t>(uiEntryCount));
    std::memcpy(wide.data(), aucBox.data(), uiHeaderSize);
    std::memcpy(wide.data() + 4, "co64", 4);
    for (uint32_t i = 0; i < uiEntryCount; ++i)
        mp4::put_u64be(wide.data() + uiHeaderSize + 8 * i,
                       mp4::get_u32be(aucBox.data() + uiHeaderSize + 4 * i));
    wide.reserve(2 * wide.size());
    aucBox = std::move(wide);
    bWide = true;
}

namespace {

// Claims the first free slot (creating its record if needed) for a new task; 0 when none.
uint32_t ClaimSlot(const char* pcFileName, size_t nameLength) {
    std::lock_guard<std::mutex> lock(g_mp4MuxerTableMutex);
    for (uint32_t slot = 0; slot < MP4_MUXER_MAX_TASKS; ++slot) {
        Mp4MuxerTask* task = g_apMp4MuxerTask[slot].load(std::memory_order_acquire);
        if (task && task->bUsed.load(std::memory_order_acquire)) continue;
        if (!task) {
            task = new (std::nothrow) Mp4MuxerTask;
            if (!task) return 0;
            task->uiTaskId.store(slot, std::memory_order_relaxed);
            g_apMp4MuxerTask[slot].store(task, std::memory_order_release);
        }
        uint32_t newId = task->uiTaskId.load(std::memory_order_relaxed) + MP4_MUXER_MAX_TASKS;
        ResetTask(*task, newId, pcFileName, nameLength);
        return newId;
    }
    return 0;
}

}  // namespace

uint32_t Mp4Muxer_Create(const char* pcFileName) {
    size_t nameLength = pcFileName ? std::strlen(pcFileName) : 0;
    if (nameLength == 0 || nameLength >= MP4_MUXER_NAME_SIZE) {
        Mp4Muxer_Log("file name length err %u", static_cast<unsigned>(nameLength + 1));
        return 0;
    }
    uint32_t id = ClaimSlot(pcFileName, nameLength);
    if (id == 0) Mp4Muxer_Log("mp4 muxer have full");
    return id;
}

uint32_t Mp4Muxer_CreateOnFile(FILE* hFile, const char* pcName) {
    if (!hFile) return 0;
    const uint32_t id = Mp4Muxer_Create(pcName);
    if (id == 0) {
        std::fclose(hFile);
        return 0;
    }
    GetMp4MuxerById(id)->hGivenFile = hFile;
    return id;
}

Mp4MuxerTask* GetMp4MuxerById(uint32_t uiTaskId) {
    Mp4MuxerTask* task =
        g_apMp4MuxerTask[uiTaskId % MP4_MUXER_MAX_TASKS].load(std::memory_order_acquire);
    if (task && task->bUsed.load(std::memory_order_acquire) == 1 &&
        task->uiTaskId.load(std::memory_order_relaxed) == uiTaskId)
        return task;
    Mp4Muxer_Log("tast[%p] taskid[%u] not found", static_cast<void*>(task), uiTaskId);
    return nullptr;
}

void Mp4Muxer_SetVideoInfo(uint32_t uiTaskId, uint32_t uiCodec, uint16_t usWidth,
                           uint16_t usHeight) {
    Mp4MuxerTask* task = GetMp4MuxerById(uiTaskId);
    if (!task) return;
    task->uiCodec = uiCodec;
    task->usWidth = usWidth;
    task->usHeight = usHeight;
}

void Mp4Muxer_SetAudioType(uint32_t uiTaskId, uint32_t uiAudioType, uint32_t uiSampleRate) {
    Mp4MuxerTask* task = GetMp4MuxerById(uiTaskId);
    if (!task) return;
    task->uiAudioType = uiAudioType;
    task->uiSampleRate = uiSampleRate;
    task->usChannels = 1;
    task->usSampleBits = 16;
    Mp4Muxer_Log("tast[%p] audiotype[%d] set ok", static_cast<void*>(task),
                 static_cast<int>(uiAudioType));
}

bool Mp4Muxer_FwriteCache(Mp4MuxerTask* pTask, const void* pData, uint32_t uiLen) {
    if (!pTask->hFileHandle) {
        Mp4Muxer_Log("task[%p] hFileHandle is null", static_cast<void*>(pTask));
        return false;
    }
    size_t written = std::fwrite(pData, 1, uiLen, pTask->hFileHandle);
    // The flush is checked as well: a buffered write "succeeds" even on a full disk, and only
    // the flush reports that the bytes never reached the file.
    if (written != uiLen || std::fflush(pTask->hFileHandle) != 0) {
        Mp4Muxer_Log("task[%p] hFileHandle[%p]  write data have error,uiDataLen[%d], uiSize[%d]",
                     static_cast<void*>(pTask), static_cast<void*>(pTask->hFileHandle),
                     static_cast<int>(uiLen), static_cast<int>(uiLen));
        std::fclose(pTask->hFileHandle);
        pTask->hFileHandle = nullptr;
        return false;
    }
    return true;
}

void Mp4Muxer_Log(const char* pcFormat, ...) {
    va_list args;
    va_start(args, pcFormat);
    const Mp4MuxerLogSink sink = g_pfnMp4MuxerLogSink.load();
    if (sink == nullptr) {
        std::vprintf(pcFormat, args);
    } else {
        char message[512];  // every message of the writer is far shorter; a longer one is cut
        std::vsnprintf(message, sizeof message, pcFormat, args);
        sink(message);
    }
    va_end(args);
}

void Mp4Muxer_SetLogSink(Mp4MuxerLogSink sink) {
    g_pfnMp4MuxerLogSink.store(sink);
}

namespace mp4 {

void WriteFileHead(uint8_t* head) {
    put_u32be(head, kFtypSize);
    std::memcpy(head + 4, "ftypisom", 8);
    put_u32be(head + 12, 1);  // minor version
    std::memcpy(head + 16, "isomavc1", 8);
    put_u32be(head + kMdatSizeOffset, 0);  // set at close
    std::memcpy(head + 28, "mdat", 4);
}

void AddSttsSample(std::vector<Mp4SttsRun>& runs, uint32_t duration) {
    if (!runs.empty() && runs.back().uiDelta == duration)
        ++runs.back().uiCount;
    else
        runs.push_back({1, duration});
}

}  // namespace mp4
