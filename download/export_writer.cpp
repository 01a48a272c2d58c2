#include "download/export_writer.h"

#include <algorithm>

#include "download/record_span.h"
#include "media/aac.h"
#include "media/annexb.h"

namespace {

constexpr AVRational kMs{1, 1000};
// Video frames held back at most while waiting to learn whether the part has audio.
constexpr size_t kMaxHeldVideo = 75;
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
    if (!frame.video) return Mux(frame, 0);
    // The last video frame waits for the next one, which gives its duration.
    bool ok = true;
    if (!held_.empty()) {
        const int64_t duration = frame.wallMs - held_.back().wallMs;
        if (duration > 0 && duration < 10000) lastVideoDurationMs_ = duration;
        ok = Mux(held_.back(), std::max<int64_t>(duration, 1));
        held_.clear();
    }
    held_.push_back(std::move(frame));
    return ok;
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
    for (ExportFrame& frame : held)
        if (!Write(std::move(frame))) return false;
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
    audioCodec_ = audio.info.codec;
    if (IsG711(audioCodec_)) return true;  // the MP4 muxer takes no G.711: the part stays silent
    const std::span<const uint8_t> frame(audio.payload);
    const size_t header = AdtsHeaderSize(frame);
    if (header == 0) return true;  // not ADTS: nothing tells its configuration
    const int objectType = ((frame[2] >> 6) & 3) + 1;
    const int frequencyIndex = (frame[2] >> 2) & 0xF;
    const int channels = ((frame[2] & 1) << 2) | ((frame[3] >> 6) & 3);
    const uint8_t config[2] = {static_cast<uint8_t>((objectType << 3) | (frequencyIndex >> 1)),
                               static_cast<uint8_t>(((frequencyIndex & 1) << 7) | (channels << 3))};
    audio_ = avformat_new_stream(output_.get(), nullptr);
    if (!audio_) return Fail("the audio track could not be made");
    AVCodecParameters* par = audio_->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = static_cast<int>(AacSampleRate(static_cast<uint32_t>(frequencyIndex)));
    av_channel_layout_default(&par->ch_layout, channels > 0 ? channels : 1);
    par->frame_size = 1024;
    audio_->time_base = {1, par->sample_rate > 0 ? par->sample_rate : 48000};
    audioIsAdts_ = true;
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

bool CExportWriter::Mux(const ExportFrame& frame, int64_t durationMs) {
    if (frame.video) {
        if (!WriteCuesBefore(frame.wallMs)) return false;
        if (frame.wallMs >= originMs_) ++videoFrames_;
        return Send(video_, frame.payload.data(), frame.payload.size(), frame.wallMs, durationMs,
                    frame.key);
    }
    if (!audio_) return true;
    std::span<const uint8_t> data(frame.payload);
    if (audioIsAdts_) {
        const size_t header = AdtsHeaderSize(data);
        if (header == 0 || header >= data.size()) return true;  // not a frame of this track
        data = data.subspan(header);
    }
    const int64_t duration = 1024 * 1000 / std::max(audio_->codecpar->sample_rate, 1);
    return Send(audio_, data.data(), data.size(), frame.wallMs, duration, true);
}

bool CExportWriter::WriteCuesBefore(int64_t wallMs) {
    if (!text_) return true;
    while (originMs_ + nextCueMs_ <= wallMs) {
        const std::string text =
            LocalTimeText(static_cast<std::time_t>((originMs_ + nextCueMs_) / 1000));
        std::vector<uint8_t> sample = {static_cast<uint8_t>(text.size() >> 8),
                                       static_cast<uint8_t>(text.size() & 0xFF)};
        sample.insert(sample.end(), text.begin(), text.end());
        if (!Send(text_, sample.data(), sample.size(), originMs_ + nextCueMs_, kCueMs, true))
            return false;
        nextCueMs_ += kCueMs;
    }
    return true;
}

bool CExportWriter::Send(AVStream* stream, const uint8_t* data, size_t size, int64_t wallMs,
                         int64_t durationMs, bool key) {
    av::PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(size)) < 0)
        return Fail("out of memory");
    std::copy(data, data + size, packet->data);
    packet->stream_index = stream->index;
    packet->pts = packet->dts = av_rescale_q(wallMs - originMs_, kMs, stream->time_base);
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
    if (!held_.empty()) {
        const ExportFrame last = held_.back();
        held_.clear();
        const int64_t duration = std::clamp<int64_t>(endMs - last.wallMs, 1, lastVideoDurationMs_);
        if (!Mux(last, duration)) return false;
    }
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
