// The MP4 writer: turns one recording's H.264 / H.265 frames (Annex B NAL units) and its AAC,
// G.711 or PCM audio frames into one ISO base media file. A fixed table of 32 tasks; one task
// writes one file. Samples are appended to a single `mdat` as they arrive; the sample tables are
// kept in the task and written as `moov` when the task is closed.
//
// Calling order for one file: Mp4Muxer_Create, Mp4Muxer_SetVideoInfo, (Mp4Muxer_SetAudioType for
// G.711 or PCM), Mp4Muxer_InputVideo / Mp4Muxer_InputAudio once per frame in arrival order,
// Mp4Muxer_Close. Calls on one task must not overlap; different tasks may be fed from different
// threads. Failures return negative codes and are reported through Mp4Muxer_Log.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

// Video codecs (`uiCodec`).
enum : uint32_t { MP4_CODEC_NONE = 0, MP4_CODEC_H264 = 11, MP4_CODEC_H265 = 12 };
// Audio types (`uiAudioType`).
enum : uint32_t { MP4_AUDIO_ULAW = 1, MP4_AUDIO_ALAW = 2, MP4_AUDIO_AAC = 3, MP4_AUDIO_PCM = 4 };

inline constexpr uint32_t MP4_MUXER_MAX_TASKS = 32;
inline constexpr uint32_t MP4_MUXER_PARM_SIZE = 1024;
inline constexpr uint32_t MP4_MUXER_NAME_SIZE = 256;
// Samples one track may take. The sample tables grow as needed; this bound keeps every count,
// every table and the whole `moov` box within their 32-bit size fields, and the size of `moov`
// within the signed 32-bit result of Mp4Muxer_Close.
inline constexpr uint32_t MP4_MUXER_MAX_SAMPLES = 0x02000000;

// One run of the time-to-sample table: uiCount samples of uiDelta each (host order).
struct Mp4SttsRun {
    uint32_t uiCount;
    uint32_t uiDelta;
};

// A sample table held as the box it becomes: 32-bit size, type, version and flags, for `stsz` a
// sample_size of 0, the entry count, then the entries in big-endian order as samples arrive.
// Finish() fills in size and count; the bytes are then copied into `moov` unchanged.
class Mp4TableImage {
public:
    void Reset(const char* type, bool withSampleSize);
    void AppendU32(uint32_t value);
    uint32_t EntryCount() const { return uiEntryCount; }
    size_t BoxSize() const { return aucBox.size(); }
    std::span<const uint8_t> Finish();

protected:
    std::vector<uint8_t> aucBox;
    uint32_t uiEntryCount = 0;
    size_t uiHeaderSize = 0;
};

// Chunk offsets: a 32-bit `stco` while every offset fits, turned into a 64-bit `co64` (once, in
// place) by the first offset at or beyond 4 GiB.
class Mp4ChunkOffsetTable : public Mp4TableImage {
public:
    void Reset();
    void Append(uint64_t offset);
    bool IsWide() const { return bWide; }

private:
    void Widen();
    bool bWide = false;
};

struct Mp4MuxerTask {
    std::atomic<uint32_t> uiTaskId{0};  // id of the task that holds the slot
    FILE* hFileHandle = nullptr;        // null until the first video frame is accepted
    FILE* hGivenFile = nullptr;         // the stream Mp4Muxer_CreateOnFile was given, until then
    std::atomic<uint8_t> bUsed{0};      // 1 while a task holds the slot
    uint32_t uiCodec = 0;               // MP4_CODEC_*
    uint16_t usWidth = 0;
    uint16_t usHeight = 0;
    uint32_t uiVpsLen = 0;  // 0 for H.264
    uint32_t uiSpsLen = 0;
    uint32_t uiPpsLen = 0;
    uint8_t aucParm[MP4_MUXER_PARM_SIZE] = {};  // VPS, SPS, PPS back to back, no start codes
    uint16_t usChannels = 0;
    uint16_t usSampleBits = 0;
    uint32_t uiAudioType = 0;      // MP4_AUDIO_*
    uint32_t uiSampleRate = 0;     // also the audio media time scale; 0 until known
    uint32_t uiAacProfile = 0;     // ADTS profile field (audio object type minus one)
    uint32_t uiTimeScale = 0;      // movie and video time scale, 600
    uint32_t uiMovieDuration = 0;  // uiTimeScale units, set at close
    uint32_t uiVideoDuration = 0;  // sum of the video sample durations, uiTimeScale units
    uint32_t uiAudioDuration = 0;  // sum of the audio sample durations, audio samples
    char acFileName[MP4_MUXER_NAME_SIZE] = {};
    // Bytes in the file so far: where the next sample starts. 64-bit so that a file may pass
    // 4 GiB (it then gets `co64` and a 64-bit `mdat` size at close).
    uint64_t ullFileOffset = 0;
    uint32_t uiBufferSizeDb = 0;  // bufferSizeDB of `esds`; stays 0
    uint32_t uiVideoFrameNum = 0;
    uint32_t uiAudioFrameNum = 0;
    uint32_t uiFrameRate = 0;  // frame rate used at close; 15 until set
    int32_t iLastTime = 0;     // latest video sample, uiTimeScale units after the first
    int32_t iFirstTime = 0;    // first video sample, milliseconds

    std::vector<Mp4SttsRun> astVideoStts;  // gaps between frames; the last run is the open one
    Mp4TableImage stVideoStss;             // 1-based numbers of the key samples
    Mp4TableImage stVideoStsz;
    Mp4ChunkOffsetTable stVideoStco;
    std::vector<Mp4SttsRun> astAudioStts;
    Mp4TableImage stAudioStsz;
    Mp4ChunkOffsetTable stAudioStco;
};

// Opens a task for the output file pcFileName (created with the first accepted video frame).
// Returns the task id, or 0 when the name is empty or too long or all 32 slots are in use.
uint32_t Mp4Muxer_Create(const char* pcFileName);

// The same for a file the caller has already created: the task writes into the stream hFile
// (empty, open for writing) instead of opening a file by name, and closes it at Mp4Muxer_Close
// or after a write error. pcName names it in the log. 0 (hFile closed) when no slot is free.
uint32_t Mp4Muxer_CreateOnFile(FILE* hFile, const char* pcName);

// Codec MP4_CODEC_H264 or MP4_CODEC_H265 and picture size; before the first Mp4Muxer_InputVideo.
void Mp4Muxer_SetVideoInfo(uint32_t uiTaskId, uint32_t uiCodec, uint16_t usWidth,
                           uint16_t usHeight);

// Audio type MP4_AUDIO_ULAW, MP4_AUDIO_ALAW or MP4_AUDIO_PCM with its sample rate (one channel).
// A task on which this is never called takes AAC with the parameters of its first ADTS header.
void Mp4Muxer_SetAudioType(uint32_t uiTaskId, uint32_t uiAudioType, uint32_t uiSampleRate);

// One video frame: uiNalNum units, each with its Annex B start code included in its length.
// iTime is the frame time in milliseconds on any fixed origin. Returns the bytes written to the
// file by this call, 0 when a first frame cannot start the file, or a negative code:
// -1 task not found, -2 too many frames, -3 malformed units, -4 file not created, -5 write failed.
int32_t Mp4Muxer_InputVideo(uint32_t uiTaskId, uint32_t uiNalNum, const uint8_t* const* ppucNal,
                            const uint32_t* puiNalLen, int32_t iTime);

// Reads the parameter sets from the first frame. 1 stored, 0 cannot start a file, -3 malformed.
int32_t Mp4Muxer_GetParm(Mp4MuxerTask* pTask, uint32_t uiNalNum, const uint8_t* const* ppucNal,
                         const uint32_t* puiNalLen);

// One audio frame (ADTS AAC, or G.711 / PCM bytes as set by Mp4Muxer_SetAudioType). Dropped
// until the task has a video sample.
void Mp4Muxer_InputAudio(uint32_t uiTaskId, const uint8_t* pucData, uint32_t uiLen);

// Audio intake steps. Return payload bytes written, or 0 / negative (see Mp4Muxer_InputAudio).
int32_t Mp4Muxer_InputAac(Mp4MuxerTask* pTask, const uint8_t* pucData, uint32_t uiLen);
int32_t Mp4Muxer_InputG711(Mp4MuxerTask* pTask, const uint8_t* pucData, uint32_t uiLen);

// Finishes the file: video timing from uiFrameRate frames per second (0: from the frame times),
// `moov` appended, `mdat` size patched, file closed. The slot is freed whatever the outcome.
// Returns the size of `moov`, or -1 (task not found, no video, no open file), -5 (write or seek
// failed), -6 (no memory for `moov`).
int32_t Mp4Muxer_Close(uint32_t uiTaskId, uint32_t uiFrameRate);

// The task holding id uiTaskId, or null (logged).
Mp4MuxerTask* GetMp4MuxerById(uint32_t uiTaskId);

// The writer's one write step: writes and flushes uiLen bytes. On failure the file is closed and
// hFileHandle cleared. Returns true on success.
bool Mp4Muxer_FwriteCache(Mp4MuxerTask* pTask, const void* pData, uint32_t uiLen);

// printf-style text on standard output, as given (no newline or prefix added); a host that set a
// sink gets each message there instead.
#if defined(__GNUC__) || defined(__clang__)
#define MP4_MUXER_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define MP4_MUXER_PRINTF_FORMAT
#endif
void Mp4Muxer_Log(const char* pcFormat, ...) MP4_MUXER_PRINTF_FORMAT;

// Where Mp4Muxer_Log's messages go: `sink` is called with each formatted message (from the thread
// that logged it, possibly several at once); null, the default, is standard output. A program
// whose standard output carries results of its own routes the log elsewhere with this.
using Mp4MuxerLogSink = void (*)(const char* message);
void Mp4Muxer_SetLogSink(Mp4MuxerLogSink sink);
