#include "download/export_writer.h"

#include <algorithm>
#include <vector>

#include "download/new_file.h"
#include "download/record_span.h"
#include "media/aac.h"
#include "media/annexb.h"

namespace {

constexpr AVRational kMs{1, 1000};
// Video frames held back at most while waiting to learn whether the part has audio.
constexpr size_t kMaxHeldVideo = 75;
// Video frames that wait for their decode time: more than any B-frame reordering spans.
constexpr size_t kReorderFrames = 16;
constexpr int64_t kCueMs = 1000;

// The text track's sample description after its box header: no display flags, centred at the
// bottom, transparent background, a default box, one style (font 1, 18 pt, white) and a font
// table naming "Sans".
const uint8_t kTextSampleEntry[] = {
    0,    0,    0,    0,                        // display flags
    1,    0xFF,                                 // horizontal: centre; vertical: bottom
    0,    0,    0,    0,                        // background colour RGBA
    0,    0,    0,    0,    0,   0,   0,   0,   // text box: top, left, bottom, right
    0,    0,    0,    0,    0,   1,   0,   18,  // style: start, end, font id 1, face flags, size
    0xFF, 0xFF, 0xFF, 0xFF,                     // text colour RGBA
    0,    0,    0,    17,   'f', 't', 'a', 'b', 0, 1,  // font table, one entry
    0,    1,    4,    'S',  'a', 'n', 's',             // font 1: "Sans"
};

bool IsG711(uint16_t codec) {
    return codec == CODEC_G711A || codec == CODEC_G711U;
}

// The parameter sets of a key frame, each behind a four-byte start code.
std::vector<uint8_t> ParameterSets(uint16_t codec, std::span<const uint8_t> payload) {
    const NalCodec nalCodec = codec == CODEC_H265 ? NalCodec::H265 : NalCodec::H264;
    std::vector<uint8_t> sets;
    ForEachNalUnit(payload, [&](const NalUnit& unit) {
        if (unit.bytes.empty() || !IsParameterSet(ClassifyNal(nalCodec, unit.bytes[0]))) return;
        sets.insert(sets.end(), {0, 0, 0, 1});
        sets.insert(sets.end(), unit.bytes.begin(), unit.bytes.end());
    });
    return sets;
}

bool SetExtradata(AVCodecParameters* par, const uint8_t* data, size_t size) {
    par->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return false;
    std::copy(data, data + size, par->extradata);
    par->extradata_size = static_cast<int>(size);
    return true;
}

size_t AdtsHeaderSize(std::span<const uint8_t> frame) {
    if (frame.size() < 7 || frame[0] != 0xFF || (frame[1] & 0xF0) != 0xF0) return 0;
    return (frame[1] & 1) ? 7 : 9;  // protection absent: no CRC
}

}  // namespace

ExportSound SoundOf(const ExportFrame& audio) {
    ExportSound sound;
    const std::span<const uint8_t> frame(audio.payload);
    const size_t header = AdtsHeaderSize(frame);
    if (IsG711(audio.info.codec) || header == 0 || header >= frame.size()) return sound;
    sound.aac = true;
    sound.objectType = ((frame[2] >> 6) & 3) + 1;
    sound.frequencyIndex = (frame[2] >> 2) & 0xF;
    sound.channels = ((frame[2] & 1) << 2) | ((frame[3] >> 6) & 3);
    return sound;
}

CExportWriter::CExportWriter(std::filesystem::path path, int64_t originMs, bool timestamps,
                             int descriptor)
    : path_(std::move(path)),
      originMs_(originMs),
      timestamps_(timestamps),
      descriptor_(descriptor) {}

CExportWriter::~CExportWriter() = default;

bool CExportWriter::Fail(const std::string& why) {
    failed_ = true;
    if (error_.empty()) error_ = why;
    return false;
}

bool CExportWriter::Write(ExportFrame frame) {
    if (failed_) return false;
    if (frame.video) {
        videoSeen_ = true;
        if (lastVideoMs_ && frame.wallMs > *lastVideoMs_)
            frameStepMs_ = std::min(frameStepMs_.value_or(INT64_MAX), frame.wallMs - *lastVideoMs_);
        if (!lastVideoMs_ || frame.wallMs > maxVideoMs_) maxVideoMs_ = frame.wallMs;
        lastVideoMs_ = frame.wallMs;
    } else if (!videoSeen_ || (started_ && !audio_)) {
        return true;  // audio before the video, or a part without an audio track
    }
    if (!started_) {
        const bool audioKnown = !frame.video;
        held_.push_back(std::move(frame));
        const auto videos =
            std::count_if(held_.begin(), held_.end(), [](const ExportFrame& f) { return f.video; });
        return audioKnown || static_cast<size_t>(videos) >= kMaxHeldVideo ? Start() : true;
    }
    if (!frame.video) return MuxAudio(frame);
    pendingPts_.insert(frame.wallMs);
    reorder_.push_back(std::move(frame));
    return reorder_.size() <= kReorderFrames || MuxVideo(std::nullopt);
}

bool CExportWriter::Commit() {
    if (failed_) return false;
    return started_ || Start();
}

bool CExportWriter::Start() {
    started_ = true;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", path_.string().c_str()) < 0 || !raw)
        return Fail("the MP4 muxer could not be made");
    output_.reset(raw);
    const auto key =
        std::find_if(held_.begin(), held_.end(), [](const ExportFrame& f) { return f.video; });
    if (key == held_.end() || !AddVideoStream(*key)) return Fail("the video cannot go into MP4");
    const auto audio =
        std::find_if(held_.begin(), held_.end(), [](const ExportFrame& f) { return !f.video; });
    if (audio != held_.end() && !AddAudioStream(*audio)) return false;
    if (timestamps_ && !AddTextStream()) return false;
    io_ = OpenDescriptorIo(descriptor_, true);
    if (!io_) return Fail("the file could not be opened for writing");
    UseDescriptorIo(output_.get(), io_.get());
    if (avformat_write_header(output_.get(), nullptr) < 0)
        return Fail("the MP4 header could not be written");
    std::deque<ExportFrame> held;
    held.swap(held_);
    for (ExportFrame& frame : held) {
        if (frame.video) {
            pendingPts_.insert(frame.wallMs);
            reorder_.push_back(std::move(frame));
            if (reorder_.size() > kReorderFrames && !MuxVideo(std::nullopt)) return false;
        } else if (audio_ && !MuxAudio(frame)) {
            return false;
        }
    }
    return true;
}

bool CExportWriter::AddVideoStream(const ExportFrame& key) {
    const uint16_t codec = key.info.codec;
    if (codec != CODEC_H264 && codec != CODEC_H265) return false;
    video_ = avformat_new_stream(output_.get(), nullptr);
    if (!video_) return false;
    AVCodecParameters* par = video_->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = codec == CODEC_H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    par->width = key.info.width;
    par->height = key.info.height;
    video_->time_base = {1, 90000};
    // Annex B parameter sets: the muxer writes them as avcC / hvcC and converts the frames.
    const std::vector<uint8_t> sets = ParameterSets(codec, key.payload);
    return !sets.empty() && SetExtradata(par, sets.data(), sets.size());
}

bool CExportWriter::AddAudioStream(const ExportFrame& audio) {
    // The MP4 muxer takes no G.711, and without an ADTS header nothing tells the configuration:
    // the part stays silent.
    const ExportSound sound = SoundOf(audio);
    if (!sound.aac) return true;
    const uint8_t config[2] = {
        static_cast<uint8_t>((sound.objectType << 3) | (sound.frequencyIndex >> 1)),
        static_cast<uint8_t>(((sound.frequencyIndex & 1) << 7) | (sound.channels << 3))};
    audio_ = avformat_new_stream(output_.get(), nullptr);
    if (!audio_) return Fail("the audio track could not be made");
    AVCodecParameters* par = audio_->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = static_cast<int>(AacSampleRate(static_cast<uint32_t>(sound.frequencyIndex)));
    av_channel_layout_default(&par->ch_layout, sound.channels > 0 ? sound.channels : 1);
    par->frame_size = 1024;
    audio_->time_base = {1, par->sample_rate > 0 ? par->sample_rate : 48000};
    sound_ = sound;
    return SetExtradata(par, config, sizeof config) || Fail("out of memory");
}

bool CExportWriter::AddTextStream() {
    text_ = avformat_new_stream(output_.get(), nullptr);
    if (!text_) return Fail("the text track could not be made");
    text_->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    text_->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
    text_->time_base = kMs;
    return SetExtradata(text_->codecpar, kTextSampleEntry, sizeof kTextSampleEntry) ||
           Fail("out of memory");
}

bool CExportWriter::MuxAudio(const ExportFrame& frame) {
    if (!audio_) return true;
    // A frame of another configuration has no place in this track (the caller starts a new part
    // for a recording whose sound differs); one that goes back in time neither.
    if (SoundOf(frame) != sound_) return true;
    if (lastAudioMs_ && frame.wallMs <= *lastAudioMs_) return true;
    lastAudioMs_ = frame.wallMs;
    const std::span<const uint8_t> data =
        std::span<const uint8_t>(frame.payload).subspan(AdtsHeaderSize(frame.payload));
    const int64_t duration = 1024 * 1000 / std::max(audio_->codecpar->sample_rate, 1);
    return Send(audio_, data.data(), data.size(), frame.wallMs, frame.wallMs, duration, true);
}

// Writes the oldest waiting video frame. Its decode time is the earliest presentation time not
// yet used, less the reorder delay measured on the part's first frames; `endMs` (at the end)
// bounds the last frame's duration.
bool CExportWriter::MuxVideo(std::optional<int64_t> endMs) {
    if (!reorderDelayMs_) {
        std::vector<int64_t> sorted(pendingPts_.begin(), pendingPts_.end());
        int64_t delay = 0;
        for (size_t i = 0; i < reorder_.size() && i < sorted.size(); ++i)
            delay = std::max(delay, sorted[i] - reorder_[i].wallMs);
        reorderDelayMs_ = delay;
    }
    ExportFrame frame = std::move(reorder_.front());
    reorder_.pop_front();
    const int64_t displaySlot = *pendingPts_.begin();
    pendingPts_.erase(pendingPts_.begin());
    int64_t dts = displaySlot - *reorderDelayMs_;
    if (lastDtsMs_) dts = std::max(dts, *lastDtsMs_ + 1);
    const int64_t pts = std::max(frame.wallMs, dts);  // a frame shown out of its turn
    lastDtsMs_ = dts;
    int64_t duration = FrameStepMs();
    if (!pendingPts_.empty()) {
        duration = std::max<int64_t>(*pendingPts_.begin() - displaySlot, 1);
    } else if (endMs) {
        duration = std::clamp<int64_t>(*endMs - pts, 1, FrameStepMs());
    }
    if (!WriteCuesBefore(pts)) return false;
    if (pts >= originMs_) ++videoFrames_;
    return Send(video_, frame.payload.data(), frame.payload.size(), pts, dts, duration, frame.key);
}

bool CExportWriter::WriteCuesBefore(int64_t wallMs) {
    if (!text_) return true;
    while (originMs_ + nextCueMs_ <= wallMs) {
        const int64_t cueMs = originMs_ + nextCueMs_;
        const std::string text = LocalTimeText(static_cast<std::time_t>(cueMs / 1000));
        std::vector<uint8_t> sample = {static_cast<uint8_t>(text.size() >> 8),
                                       static_cast<uint8_t>(text.size() & 0xFF)};
        sample.insert(sample.end(), text.begin(), text.end());
        if (!Send(text_, sample.data(), sample.size(), cueMs, cueMs, kCueMs, true)) return false;
        nextCueMs_ += kCueMs;
    }
    return true;
}

bool CExportWriter::Send(AVStream* stream, const uint8_t* data, size_t size, int64_t ptsMs,
                         int64_t dtsMs, int64_t durationMs, bool key) {
    av::PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(size)) < 0)
        return Fail("out of memory");
    std::copy(data, data + size, packet->data);
    packet->stream_index = stream->index;
    packet->pts = av_rescale_q(ptsMs - originMs_, kMs, stream->time_base);
    packet->dts = av_rescale_q(dtsMs - originMs_, kMs, stream->time_base);
    packet->duration = av_rescale_q(durationMs, kMs, stream->time_base);
    if (key) packet->flags |= AV_PKT_FLAG_KEY;
    if (av_interleaved_write_frame(output_.get(), packet.get()) < 0)
        return Fail("a frame could not be written");
    return true;
}

bool CExportWriter::Finish(int64_t endMs) {
    if (finished_) return true;
    if (failed_) return false;
    if (!started_ && !Start()) return false;
    if (failed_) return false;
    while (!reorder_.empty())
        if (!MuxVideo(endMs)) return false;
    // Cues up to the end, the last one cut at the end.
    if (text_) {
        if (!WriteCuesBefore(endMs - 1)) return false;
    }
    if (av_write_trailer(output_.get()) < 0) return Fail("the MP4 index could not be written");
    avio_flush(io_.get());
    if (io_->error < 0) return Fail("the file could not be written");
    finished_ = true;
    return true;
}
