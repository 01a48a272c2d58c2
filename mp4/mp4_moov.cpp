// Closing a task: settle the video timing, build `moov` in one buffer (one function per box,
// each writing at the current position and returning its size; a parent fills in its own size
// last), append it after the media data and patch the size of `mdat`.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "mp4/mp4_internal.h"

namespace {

constexpr uint32_t kBoxTime = 0x21436587;  // creation and modification time of every box
constexpr uint16_t kLanguageUnd = 0x55C4;

// Appends big-endian fields to a buffer sized in advance. A write that would not fit is dropped
// and remembered, so the buffer can never be overrun.
class BoxWriter {
public:
    BoxWriter(uint8_t* data, size_t capacity) : data_(data), capacity_(capacity) {}
    size_t Position() const { return pos_; }
    bool Overflowed() const { return overflowed_; }

    void U8(uint8_t v) { Put(&v, 1); }
    void U16(uint16_t v) {
        uint8_t b[2];
        mp4::put_u16be(b, v);
        Put(b, 2);
    }
    void U24(uint32_t v) {
        uint8_t b[4];
        mp4::put_u32be(b, v);
        Put(b + 1, 3);
    }
    void U32(uint32_t v) {
        uint8_t b[4];
        mp4::put_u32be(b, v);
        Put(b, 4);
    }
    void Fourcc(const char* type) { Put(type, 4); }
    void Bytes(std::span<const uint8_t> bytes) { Put(bytes.data(), bytes.size()); }
    void Zeros(size_t count) {
        if (!Fits(count)) return;
        std::memset(data_ + pos_, 0, count);
        pos_ += count;
    }
    // Starts a box: a size to be filled in by End, then the type.
    size_t Begin(const char* type) {
        size_t start = pos_;
        U32(0);
        Fourcc(type);
        return start;
    }
    size_t BeginFull(const char* type, uint32_t versionAndFlags) {
        size_t start = Begin(type);
        U32(versionAndFlags);
        return start;
    }
    // Fills in the size of the box started at `start` and returns it.
    uint32_t End(size_t start) {
        uint32_t size = static_cast<uint32_t>(pos_ - start);
        if (!overflowed_) mp4::put_u32be(data_ + start, size);
        return size;
    }

private:
    bool Fits(size_t count) {
        if (overflowed_ || count > capacity_ - pos_) overflowed_ = true;
        return !overflowed_;
    }
    void Put(const void* bytes, size_t count) {
        if (!Fits(count)) return;
        std::memcpy(data_ + pos_, bytes, count);
        pos_ += count;
    }
    uint8_t* data_;
    size_t capacity_;
    size_t pos_ = 0;
    bool overflowed_ = false;
};

void WriteMatrix(BoxWriter& w) {
    for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) w.U32(v);
}

uint32_t WriteMvhd(BoxWriter& w, const Mp4MuxerTask& t) {
    size_t start = w.BeginFull("mvhd", 0);
    w.U32(kBoxTime);
    w.U32(kBoxTime);
    w.U32(t.uiTimeScale);
    w.U32(t.uiMovieDuration);
    w.U32(0x00010000);  // rate 1.0
    w.U16(0x0100);      // volume 1.0
    w.Zeros(10);
    WriteMatrix(w);
    w.Zeros(24);  // pre_defined
    w.U32(0);     // next_track_ID
    return w.End(start);
}

uint32_t WriteTkhd(BoxWriter& w, const Mp4MuxerTask& t, bool audio) {
    size_t start = w.BeginFull("tkhd", 0x000001);  // enabled
    w.U32(kBoxTime);
    w.U32(kBoxTime);
    w.U32(audio ? 2 : 1);  // track_ID
    w.U32(0);
    w.U32(t.uiVideoDuration);  // both tracks: the video duration in movie units
    w.Zeros(8);
    w.U16(0);  // layer
    w.U16(0);  // alternate_group
    w.U16(audio ? 0x0100 : 0);
    w.U16(0);
    WriteMatrix(w);
    w.U32(audio ? 0 : uint32_t{t.usWidth} << 16);
    w.U32(audio ? 0 : uint32_t{t.usHeight} << 16);
    return w.End(start);
}

uint32_t WriteMdhd(BoxWriter& w, uint32_t timeScale, uint32_t duration) {
    size_t start = w.BeginFull("mdhd", 0);
    w.U32(kBoxTime);
    w.U32(kBoxTime);
    w.U32(timeScale);
    w.U32(duration);
    w.U16(kLanguageUnd);
    w.U16(0);
    return w.End(start);
}

uint32_t WriteHdlr(BoxWriter& w, const char* handler) {
    size_t start = w.BeginFull("hdlr", 0);
    w.U32(0);  // pre_defined
    w.Fourcc(handler);
    w.Zeros(12);
    w.Fourcc("peln");
    w.Fourcc("aqur");
    w.Zeros(3);
    return w.End(start);
}

uint32_t WriteVmhd(BoxWriter& w) {
    size_t start = w.BeginFull("vmhd", 1);
    w.U16(0);  // graphicsmode
    w.Zeros(6);
    return w.End(start);
}

uint32_t WriteSmhd(BoxWriter& w) {
    size_t start = w.BeginFull("smhd", 0);
    w.U16(0);  // balance
    w.U16(0);
    return w.End(start);
}

uint32_t WriteDinf(BoxWriter& w) {
    size_t dinf = w.Begin("dinf");
    size_t dref = w.BeginFull("dref", 0);
    w.U32(1);
    size_t url = w.BeginFull("url ", 1);  // media data in this file
    w.End(url);
    w.End(dref);
    return w.End(dinf);
}

// The SPS from its first NAL header byte; bytes past its end read as zero, so a short SPS can
// never make the configuration read beyond it.
uint8_t SpsByte(std::span<const uint8_t> sps, size_t index) {
    return index < sps.size() ? sps[index] : 0;
}

uint32_t WriteAvcC(BoxWriter& w, std::span<const uint8_t> sps, std::span<const uint8_t> pps) {
    size_t start = w.Begin("avcC");
    w.U8(1);                // configurationVersion
    w.U8(SpsByte(sps, 1));  // profile
    w.U8(SpsByte(sps, 2));  // profile compatibility
    w.U8(SpsByte(sps, 3));  // level
    w.U8(0xFF);             // 4-byte lengths
    w.U8(0xE1);             // one SPS
    w.U16(static_cast<uint16_t>(sps.size()));
    w.Bytes(sps);
    w.U8(1);  // one PPS
    w.U16(static_cast<uint16_t>(pps.size()));
    w.Bytes(pps);
    return w.End(start);
}

}  // namespace

namespace mp4 {

void HevcProfileBytes(std::span<const uint8_t> sps, uint8_t out[12]) {
    std::memset(out, 0, 12);
    size_t gathered = 0;
    int zeros = 0;
    for (size_t i = 3; i < sps.size() && gathered < 12; ++i) {
        if (i >= 5 && zeros >= 2 && sps[i] == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = sps[i] == 0 ? zeros + 1 : 0;
        out[gathered++] = sps[i];
    }
}

}  // namespace mp4

namespace {

uint32_t WriteHvcC(BoxWriter& w, std::span<const uint8_t> vps, std::span<const uint8_t> sps,
                   std::span<const uint8_t> pps) {
    size_t start = w.Begin("hvcC");
    w.U8(1);  // configurationVersion
    uint8_t profile[12];
    mp4::HevcProfileBytes(sps, profile);
    w.Bytes(profile);
    w.U16(0xF000);  // min_spatial_segmentation_idc 0
    w.U8(0xFC);     // parallelismType 0
    w.U8(0xFD);     // chromaFormat 4:2:0
    w.U8(0xF8);     // bitDepthLumaMinus8 0
    w.U8(0xF8);     // bitDepthChromaMinus8 0
    w.U16(0);       // avgFrameRate
    w.U8(0x0F);     // one temporal layer, nested, 4-byte lengths
    w.U8(3);        // numOfArrays
    const std::pair<uint8_t, std::span<const uint8_t>> arrays[] = {
        {0x20, vps}, {0x21, sps}, {0x22, pps}};
    for (const auto& [type, unit] : arrays) {
        w.U8(type);
        w.U16(1);
        w.U16(static_cast<uint16_t>(unit.size()));
        w.Bytes(unit);
    }
    return w.End(start);
}

uint32_t WriteVisualSampleEntry(BoxWriter& w, const Mp4MuxerTask& t) {
    const bool hevc = t.uiCodec == MP4_CODEC_H265;
    size_t start = w.Begin(hevc ? "hev1" : "avc1");
    w.Zeros(6);
    w.U16(1);  // data_reference_index
    w.Zeros(16);
    w.U16(t.usWidth);
    w.U16(t.usHeight);
    w.U32(0x00480000);  // 72 dpi
    w.U32(0x00480000);
    w.U32(0);
    w.U16(1);  // frame_count
    w.Zeros(32);
    w.U16(0x0018);  // depth
    w.U16(0xFFFF);
    std::span<const uint8_t> vps(t.aucParm, t.uiVpsLen);
    std::span<const uint8_t> sps(t.aucParm + t.uiVpsLen, t.uiSpsLen);
    std::span<const uint8_t> pps(t.aucParm + t.uiVpsLen + t.uiSpsLen, t.uiPpsLen);
    if (hevc)
        WriteHvcC(w, vps, sps, pps);
    else
        WriteAvcC(w, sps, pps);
    return w.End(start);
}

uint16_t AudioSpecificConfig(const Mp4MuxerTask& t) {
    uint32_t objectType = (t.uiAacProfile + 1) & 0x1F;
    uint32_t frequencyIndex = static_cast<uint32_t>(AacFrequencyIndex(t.uiSampleRate)) & 0x0F;
    uint32_t channels = t.usChannels & 0x0F;
    return static_cast<uint16_t>((objectType << 11) | (frequencyIndex << 7) | (channels << 3));
}

uint32_t WriteEsds(BoxWriter& w, const Mp4MuxerTask& t) {
    size_t start = w.BeginFull("esds", 0);
    w.U8(0x03);  // ES_DescrTag
    w.U8(25);
    w.U16(0);  // ES_ID
    w.U8(0);
    w.U8(0x04);  // DecoderConfigDescrTag
    w.U8(17);
    w.U8(0x40);  // MPEG-4 audio
    w.U8(0x15);  // audio stream
    w.U24(t.uiBufferSizeDb);
    w.U32(0);    // maxBitrate
    w.U32(0);    // avgBitrate
    w.U8(0x05);  // DecSpecificInfoTag
    w.U8(2);
    w.U16(AudioSpecificConfig(t));
    w.U8(0x06);  // SLConfigDescrTag
    w.U8(1);
    w.U8(2);
    return w.End(start);
}

const char* AudioEntryType(uint32_t audioType) {
    switch (audioType) {
        case MP4_AUDIO_ULAW:
            return "ulaw";
        case MP4_AUDIO_ALAW:
            return "alaw";
        case MP4_AUDIO_PCM:
            return "sowt";
        default:
            return "mp4a";
    }
}

uint32_t WriteAudioSampleEntry(BoxWriter& w, const Mp4MuxerTask& t) {
    size_t start = w.Begin(AudioEntryType(t.uiAudioType));
    w.Zeros(6);
    w.U16(1);  // data_reference_index
    w.Zeros(8);
    w.U16(t.usChannels);
    w.U16(16);  // samplesize
    w.U16(0);
    w.U16(0);
    w.U32((t.uiSampleRate & 0xFFFF) << 16);  // 16.16; the full rate is the media time scale
    if (t.uiAudioType == MP4_AUDIO_AAC) WriteEsds(w, t);
    return w.End(start);
}

uint32_t WriteStsd(BoxWriter& w, const Mp4MuxerTask& t, bool audio) {
    size_t start = w.BeginFull("stsd", 0);
    w.U32(1);
    if (audio)
        WriteAudioSampleEntry(w, t);
    else
        WriteVisualSampleEntry(w, t);
    return w.End(start);
}

uint32_t WriteStts(BoxWriter& w, const std::vector<Mp4SttsRun>& runs) {
    size_t start = w.BeginFull("stts", 0);
    w.U32(static_cast<uint32_t>(runs.size()));
    for (const Mp4SttsRun& run : runs) {
        w.U32(run.uiCount);
        w.U32(run.uiDelta);
    }
    return w.End(start);
}

// Every sample is its own chunk.
uint32_t WriteStsc(BoxWriter& w) {
    size_t start = w.BeginFull("stsc", 0);
    w.U32(1);
    w.U32(1);  // first_chunk
    w.U32(1);  // samples_per_chunk
    w.U32(1);  // sample_description_index
    return w.End(start);
}

uint32_t WriteTable(BoxWriter& w, Mp4TableImage& table) {
    std::span<const uint8_t> box = table.Finish();
    w.Bytes(box);
    return static_cast<uint32_t>(box.size());
}

uint32_t WriteStbl(BoxWriter& w, Mp4MuxerTask& t, bool audio) {
    size_t start = w.Begin("stbl");
    WriteStsd(w, t, audio);
    WriteStts(w, audio ? t.astAudioStts : t.astVideoStts);
    if (!audio) WriteTable(w, t.stVideoStss);
    WriteStsc(w);
    WriteTable(w, audio ? t.stAudioStsz : t.stVideoStsz);
    WriteTable(w, audio ? t.stAudioStco : t.stVideoStco);
    return w.End(start);
}

uint32_t WriteMinf(BoxWriter& w, Mp4MuxerTask& t, bool audio) {
    size_t start = w.Begin("minf");
    if (audio)
        WriteSmhd(w);
    else
        WriteVmhd(w);
    WriteDinf(w);
    WriteStbl(w, t, audio);
    return w.End(start);
}

uint32_t WriteMdia(BoxWriter& w, Mp4MuxerTask& t, bool audio) {
    size_t start = w.Begin("mdia");
    if (audio)
        WriteMdhd(w, t.uiSampleRate, t.uiAudioDuration);
    else
        WriteMdhd(w, t.uiTimeScale, t.uiVideoDuration);
    WriteHdlr(w, audio ? "soun" : "vide");
    WriteMinf(w, t, audio);
    return w.End(start);
}

uint32_t WriteTrak(BoxWriter& w, Mp4MuxerTask& t, bool audio) {
    size_t start = w.Begin("trak");
    WriteTkhd(w, t, audio);
    WriteMdia(w, t, audio);
    return w.End(start);
}

uint32_t WriteMoov(BoxWriter& w, Mp4MuxerTask& t) {
    size_t start = w.Begin("moov");
    WriteMvhd(w, t);
    WriteTrak(w, t, false);
    if (t.uiAudioFrameNum > 0) WriteTrak(w, t, true);
    return w.End(start);
}

// Room for `moov`: the boxes of fixed size (under 2 KiB for both tracks) and the parameter
// sets, plus the actual size of every sample table.
constexpr size_t kMoovFixedRoom = 4096;
// The largest tables take 24 bytes per video sample (a time-to-sample run, a sync entry, a size
// and a 64-bit offset each) and 20 per audio sample; the close returns the size of `moov` as a
// signed 32-bit count, which a full pair of tracks must not exceed.
static_assert(uint64_t{MP4_MUXER_MAX_SAMPLES} * (24 + 20) + kMoovFixedRoom + MP4_MUXER_PARM_SIZE <=
              uint64_t{INT32_MAX});
size_t MoovCapacity(const Mp4MuxerTask& t) {
    size_t capacity = kMoovFixedRoom + t.uiVpsLen + t.uiSpsLen + t.uiPpsLen;
    capacity += 8 * (t.astVideoStts.size() + t.astAudioStts.size());
    capacity += t.stVideoStss.BoxSize() + t.stVideoStsz.BoxSize() + t.stVideoStco.BoxSize();
    capacity += t.stAudioStsz.BoxSize() + t.stAudioStco.BoxSize();
    return capacity;
}

// Rebuilds the video time-to-sample table for `rate` frames per second on the 600 time scale:
// a whole second of `rate` samples lasts exactly 600 units. False (table untouched) when the
// duration would not fit its 32-bit field.
bool RebuildVideoTiming(Mp4MuxerTask& t, uint32_t rate) {
    const uint32_t count = t.uiVideoFrameNum;
    const uint32_t delta = mp4::kVideoTimeScale / rate;
    const uint32_t remainder = mp4::kVideoTimeScale % rate;
    uint64_t duration = 0;
    if (remainder == 0)
        duration = uint64_t{delta} * count;
    else
        duration =
            uint64_t{count / rate} * mp4::kVideoTimeScale + uint64_t{delta + 1} * (count % rate);
    if (duration > UINT32_MAX) return false;

    auto& runs = t.astVideoStts;
    runs.clear();
    if (remainder == 0) {
        runs.push_back({count, delta});
    } else {
        for (uint32_t second = 0; second < count / rate; ++second) {
            runs.push_back({remainder, delta + 1});
            runs.push_back({rate - remainder, delta});
        }
        if (count % rate) runs.push_back({count % rate, delta + 1});
    }
    t.uiFrameRate = rate;
    t.uiVideoDuration = static_cast<uint32_t>(duration);
    return true;
}

void SettleVideoTiming(Mp4MuxerTask& t, uint32_t frameRate) {
    if (frameRate > 0 && RebuildVideoTiming(t, frameRate)) return;
    if (t.iLastTime != 0) {
        // The gathered gaps stand; the last frame lasts as long as the gap before it.
        ++t.astVideoStts.back().uiCount;
        return;
    }
    RebuildVideoTiming(t, mp4::kDefaultFrameRate);  // fits: 40 units per sample at most
}

// Sets the size of `mdat` in the file head. A media data box of 4 GiB or more needs a 64-bit
// size: the head is then rewritten as a 16-byte `ftyp` (no compatible brands) followed by a
// 16-byte `mdat` header with a 64-bit size, so every sample keeps its offset.
bool PatchMdatSize(Mp4MuxerTask& t) {
    void* self = &t;
    const uint64_t mdatSize = t.ullFileOffset - mp4::kMdatSizeOffset;
    uint8_t head[mp4::kFileHeadSize];
    long at = mp4::kMdatSizeOffset;
    uint32_t length = 4;
    if (mdatSize <= UINT32_MAX) {
        mp4::put_u32be(head, static_cast<uint32_t>(mdatSize));
    } else {
        at = 0;
        length = mp4::kFileHeadSize;
        mp4::put_u32be(head, 16);
        std::memcpy(head + 4, "ftypisom", 8);
        mp4::put_u32be(head + 12, 1);
        mp4::put_u32be(head + 16, 1);  // the size follows as 64 bits
        std::memcpy(head + 20, "mdat", 4);
        mp4::put_u64be(head + 24, t.ullFileOffset - 16);
    }
    if (std::fseek(t.hFileHandle, at, SEEK_SET) != 0) {
        Mp4Muxer_Log("task[%p] fseek error", self);
        std::fclose(t.hFileHandle);
        t.hFileHandle = nullptr;
        return false;
    }
    if (!Mp4Muxer_FwriteCache(&t, head, length)) {
        Mp4Muxer_Log("task[%p] write error iWriteLen[%d]", self, static_cast<int>(length));
        return false;
    }
    return true;
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

int32_t Mp4Muxer_Close(uint32_t uiTaskId, uint32_t uiFrameRate) {
    Mp4MuxerTask* task = GetMp4MuxerById(uiTaskId);
    if (!task) return -1;
    void* self = task;
    // Whatever happens below, the slot is free for the next task afterwards.
    auto freeSlot = [task](int32_t result) {
        if (task->hFileHandle) std::fclose(task->hFileHandle);
        if (task->hGivenFile) std::fclose(task->hGivenFile);
        task->hFileHandle = task->hGivenFile = nullptr;
        task->bUsed.store(0, std::memory_order_release);
        return result;
    };
    if (task->uiVideoFrameNum == 0 || !task->hFileHandle) {
        Mp4Muxer_Log("task[%p] write error %d %x", self, static_cast<int>(task->uiVideoFrameNum),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(task->hFileHandle)));
        return freeSlot(-1);
    }
    SettleVideoTiming(*task, uiFrameRate);

    const size_t capacity = MoovCapacity(*task);
    std::unique_ptr<uint8_t, FreeDeleter> moov(static_cast<uint8_t*>(std::malloc(capacity)));
    if (!moov) {
        Mp4Muxer_Log("task[%p] malloc moov error", self);
        return freeSlot(-6);
    }
    task->uiMovieDuration = task->uiVideoDuration;
    BoxWriter writer(moov.get(), capacity);
    const uint32_t moovSize = WriteMoov(writer, *task);
    if (writer.Overflowed()) {  // cannot happen: the capacity covers every table
        Mp4Muxer_Log("task[%p] malloc moov error", self);
        return freeSlot(-6);
    }
    if (!Mp4Muxer_FwriteCache(task, moov.get(), moovSize)) return freeSlot(-5);
    moov.reset();
    if (!PatchMdatSize(*task)) return freeSlot(-5);
    std::fclose(task->hFileHandle);
    task->hFileHandle = nullptr;
    return freeSlot(static_cast<int32_t>(moovSize));
}
