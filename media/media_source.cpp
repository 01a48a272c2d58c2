/*
 * Reads a media file packet by packet. H.264 and H.265 video comes out as Annex B units, with the
 * latest parameter sets put before key frames that lack them. AAC audio gains an ADTS header when
 * the stream has a configuration of at least two bytes, G.711 passes as it is, and a JPEG file
 * yields one picture. Impl holds the libav demuxer, the Annex B filter and the reading state;
 * NextInFileOrder interleaves filtered video and audio in file order, and Next, Rewind and
 * SeekToKeyFrame are built on it. A seek leaves the key frame it found in pendingKeyFrame and sets
 * an audio floor, so Next hands that frame out first and drops earlier audio.
 */
#include "media/media_source.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "media/aac.h"
#include "media/annexb.h"
#include "media/av_holders.h"

extern "C" {
#include <libavutil/parseutils.h>
}

namespace {

// Any codec other than H264 maps to H265; OpenAv only ever sets these two.
NalCodec NalCodecOf(VideoCodec codec) {
    return codec == VideoCodec::H264 ? NalCodec::H264 : NalCodec::H265;
}

// AudioSpecificConfig fields needed for an ADTS header.
struct AacConfig {
    // The defaults stand for AAC LC, index 4 of the table (44100 Hz) and two channels, and hold
    // when the stream gives nothing better.
    int objectType = 2;
    int frequencyIndex = 4;
    int channelConfig = 2;
};

// The stream's sample rate and channel count come first (an unknown rate keeps index 4); two or
// more config bytes then override all three fields: 5 bits object type, 4 bits frequency index, 4
// bits channel configuration. Example: bytes 0x12 0x10 give type 2, index ((0x12&7)<<1)|(0x10>>7)
// = 4 and channels (0x10>>3)&0xF = 2.
AacConfig ParseAudioSpecificConfig(const uint8_t* asc, int size, int sampleRate, int channels) {
    AacConfig config;
    if (int index = AacFrequencyIndex(static_cast<uint32_t>(sampleRate)); index >= 0)
        config.frequencyIndex = index;
    config.channelConfig = channels;
    if (asc && size >= 2) {
        config.objectType = asc[0] >> 3;
        config.frequencyIndex = ((asc[0] & 7) << 1) | (asc[1] >> 7);
        config.channelConfig = (asc[1] >> 3) & 0xF;
    }
    return config;
}

// The 13-bit frame length counts the 7 header bytes and is split over bytes 3 to 5. Example: a
// 200-byte payload gives 207, so byte 4 is 207>>3 = 25 and byte 5 is ((207&7)<<5)|0x1F = 0xFF. The
// trailing 0x1F and 0xFC bits mark the buffer fullness as variable and one raw data block per
// frame.
void AppendAdtsHeader(std::vector<uint8_t>& out, const AacConfig& config, size_t payloadSize) {
    size_t frameLength = payloadSize + 7;
    int profile = std::clamp(config.objectType - 1, 0, 3);
    uint8_t header[7] = {
        0xFF,
        0xF1,  // MPEG-4, layer 0, no CRC
        static_cast<uint8_t>((profile << 6) | (config.frequencyIndex << 2) |
                             ((config.channelConfig >> 2) & 1)),
        static_cast<uint8_t>(((config.channelConfig & 3) << 6) | ((frameLength >> 11) & 3)),
        static_cast<uint8_t>((frameLength >> 3) & 0xFF),
        static_cast<uint8_t>(((frameLength & 7) << 5) | 0x1F),
        0xFC,
    };
    out.insert(out.end(), header, header + 7);
}

}  // namespace

struct MediaSource::Impl {
    std::filesystem::path path;
    MediaStreamInfo info;
    av::InputPtr format;
    av::BsfPtr annexb;
    // One packet is reused for every demuxer read and filter output, so each use ends by
    // unreferencing it.
    av::PacketPtr packet{av_packet_alloc()};
    int videoIndex = -1;
    int audioIndex = -1;
    bool audioNeedsAdts = false;
    // Set once the end-of-stream flush went into the filter; until OpenAv or ResetPipeline clears
    // it, reading stops when the filter is empty.
    bool filterDrained = false;
    // Raw .h264/.h265 streams carry no times: frames are then timed by their number and the
    // frame rate, and the file is read again from its start to get back to a point.
    bool untimed = false;
    // Counts video packets taken from the filter since the last Restart; it times untimed streams.
    int64_t videoFramesRead = 0;
    AacConfig aac;
    // Each parameter set keeps a four-byte start code, ready to be put before a key frame.
    std::vector<uint8_t> parameterSets;          // latest parameter sets seen, Annex B
    int64_t audioFloorMs = -1;                   // after a seek: audio before this time is skipped
    std::optional<MediaPacket> pendingKeyFrame;  // found by a seek, handed out next
    bool jpeg = false;
    bool jpegSent = false;

    bool OpenAv(std::string& error);
    bool Reopen();
    void ResetPipeline();
    bool Restart();
    int64_t StartMs(const AVStream* st) const;
    int64_t RelativeMs(int64_t ts, const AVStream* st) const;
    bool NextVideoFromFilter(MediaPacket& out);
    void FinishVideo(MediaPacket& out);
    void MakeAudio(const AVPacket& pkt, MediaPacket& out);
    bool NextInFileOrder(MediaPacket& out);
};

bool MediaSource::Impl::OpenAv(std::string& error) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.string().c_str(), nullptr, nullptr) < 0) {
        error = "cannot open " + path.string();
        return false;
    }
    // The holder owns the demuxer from here, so every later failure closes it.
    format.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) {
        error = "cannot read stream info of " + path.string();
        return false;
    }
    info = MediaStreamInfo{};
    annexb.reset();
    // A negative index means no such stream; unsupported codecs below set it negative too.
    videoIndex = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audioIndex = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (videoIndex >= 0) {
        const AVStream* st = raw->streams[videoIndex];
        const AVCodecParameters* par = st->codecpar;
        const char* filterName = nullptr;
        if (par->codec_id == AV_CODEC_ID_H264) {
            info.videoCodec = VideoCodec::H264;
            filterName = "h264_mp4toannexb";
        } else if (par->codec_id == AV_CODEC_ID_HEVC) {
            info.videoCodec = VideoCodec::H265;
            filterName = "hevc_mp4toannexb";
        } else {
            videoIndex = -1;
        }
        if (filterName) {
            info.width = par->width;
            info.height = par->height;
            // When the frame rate cannot be guessed, 25 fps is used, which untimed streams then
            // time their frames by.
            AVRational rate = av_guess_frame_rate(raw, const_cast<AVStream*>(st), nullptr);
            info.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
            AVBSFContext* bsf = nullptr;
            if (av_bsf_alloc(av_bsf_get_by_name(filterName), &bsf) < 0) {
                error = "no Annex B filter";
                return false;
            }
            annexb.reset(bsf);
            // The filter turns the container's length-prefixed units into start-code units and
            // needs the stream's parameters and time base before av_bsf_init.
            avcodec_parameters_copy(bsf->par_in, par);
            bsf->time_base_in = st->time_base;
            if (av_bsf_init(bsf) < 0) {
                error = "cannot start the Annex B filter";
                return false;
            }
        }
    }
    if (audioIndex >= 0) {
        const AVCodecParameters* par = raw->streams[audioIndex]->codecpar;
        switch (par->codec_id) {
            case AV_CODEC_ID_AAC:
                info.audioCodec = AudioCodec::Aac;
                break;
            case AV_CODEC_ID_PCM_ALAW:
                info.audioCodec = AudioCodec::G711A;
                break;
            case AV_CODEC_ID_PCM_MULAW:
                info.audioCodec = AudioCodec::G711U;
                break;
            default:
                audioIndex = -1;
                break;
        }
        if (audioIndex >= 0) {
            info.sampleRate = par->sample_rate;
            info.channels = par->ch_layout.nb_channels;
            // Without a stored configuration the packets are taken to carry their own headers and
            // pass through unchanged.
            audioNeedsAdts = info.audioCodec == AudioCodec::Aac && par->extradata_size >= 2;
            aac = ParseAudioSpecificConfig(par->extradata, par->extradata_size, par->sample_rate,
                                           info.channels);
        }
    }
    if (videoIndex < 0 && audioIndex < 0) {
        error = path.string() + " has no H.264, H.265, AAC or G.711 stream";
        return false;
    }
    // The duration is in microseconds: 12,500,000 becomes 12500 ms.
    if (raw->duration > 0) info.durationMs = raw->duration / (AV_TIME_BASE / 1000);
    // With no duration given, av_parse_time reads the tag as a date; the result is whole seconds
    // since the Unix epoch.
    if (const AVDictionaryEntry* tag = av_dict_get(raw->metadata, "creation_time", nullptr, 0)) {
        int64_t micros = 0;
        if (av_parse_time(&micros, tag->value, 0) == 0 && micros > 0)
            info.creationTime = micros / 1000000;
    }
    filterDrained = false;
    return true;
}

// The error text is dropped; reopening also resets the stream info and rebuilds the filter.
bool MediaSource::Impl::Reopen() {
    std::string error;
    format.reset();
    return OpenAv(error);
}

void MediaSource::Impl::ResetPipeline() {
    // Flushing drops units from before the jump, which would otherwise come out after it.
    if (annexb) av_bsf_flush(annexb.get());
    filterDrained = false;
    audioFloorMs = -1;
    pendingKeyFrame.reset();
}

bool MediaSource::Impl::Restart() {
    ResetPipeline();
    videoFramesRead = 0;
    // Raw streams cannot always seek; opening the file again always starts at its beginning.
    if (!untimed && av_seek_frame(format.get(), -1, 0, AVSEEK_FLAG_BACKWARD) >= 0) return true;
    return Reopen();
}

// Milliseconds from the start of the file: both streams count from the file's common start, so
// audio and video stay aligned when one of them begins later.
int64_t MediaSource::Impl::StartMs(const AVStream* st) const {
    // The file's common start, in microseconds, comes before the stream's own. Example: a file
    // starting at 1.2 s puts audio with pts 1.5 s at 300 ms.
    if (format->start_time != AV_NOPTS_VALUE)
        return av_rescale_q(format->start_time, AV_TIME_BASE_Q, AVRational{1, 1000});
    if (st->start_time != AV_NOPTS_VALUE)
        return av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000});
    return 0;
}

// A missing time gives 0, and times before the start are clamped to 0.
int64_t MediaSource::Impl::RelativeMs(int64_t ts, const AVStream* st) const {
    if (ts == AV_NOPTS_VALUE) return 0;
    int64_t ms = av_rescale_q(ts, st->time_base, AVRational{1, 1000});
    return std::max<int64_t>(0, ms - StartMs(st));
}

// When a packet holds parameter sets, they replace all stored ones and the packet stays as it is;
// a key frame without any gets the stored sets put in front.
void MediaSource::Impl::FinishVideo(MediaPacket& out) {
    // Every key frame carries the parameter sets, so any key frame can start a decode.
    bool hasParameterSets = false;
    std::vector<uint8_t> seen;
    ForEachNalUnit(out.data, [&](const NalUnit& nal) {
        if (!nal.bytes.empty() &&
            IsParameterSet(ClassifyNal(NalCodecOf(info.videoCodec), nal.bytes[0]))) {
            hasParameterSets = true;
            static const uint8_t kStartCode[] = {0, 0, 0, 1};
            seen.insert(seen.end(), kStartCode, kStartCode + 4);
            seen.insert(seen.end(), nal.bytes.begin(), nal.bytes.end());
        }
    });
    if (hasParameterSets) {
        parameterSets = std::move(seen);
    } else if (out.keyFrame && !parameterSets.empty()) {
        out.data.insert(out.data.begin(), parameterSets.begin(), parameterSets.end());
    }
}

bool MediaSource::Impl::NextVideoFromFilter(MediaPacket& out) {
    // A negative result means the filter wants more input or is drained.
    if (av_bsf_receive_packet(annexb.get(), packet.get()) < 0) return false;
    const AVStream* st = format->streams[videoIndex];
    int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : pts;
    out.kind = MediaKind::Video;
    out.keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    // Once a packet has neither time, the source stays untimed for good.
    if (pts == AV_NOPTS_VALUE) untimed = true;
    if (untimed) {
        // Example: frame 45 at 30 fps is stamped 45*1000/30 = 1500 ms, for both presentation and
        // decoding.
        out.timestampMs = static_cast<int64_t>(videoFramesRead * 1000 / info.frameRate);
        out.decodeTimestampMs = out.timestampMs;
    } else {
        out.timestampMs = RelativeMs(pts, st);
        out.decodeTimestampMs = RelativeMs(dts, st);
    }
    ++videoFramesRead;
    // The bytes are copied out so the packet can be unreferenced and reused.
    out.data.assign(packet->data, packet->data + packet->size);
    av_packet_unref(packet.get());
    FinishVideo(out);
    return true;
}

void MediaSource::Impl::MakeAudio(const AVPacket& pkt, MediaPacket& out) {
    const AVStream* st = format->streams[audioIndex];
    int64_t pts = pkt.pts != AV_NOPTS_VALUE ? pkt.pts : pkt.dts;
    out.kind = MediaKind::Audio;
    out.keyFrame = false;
    out.timestampMs = RelativeMs(pts, st);
    out.decodeTimestampMs = out.timestampMs;
    // The caller's packet is reused, so old data is cleared before the optional header.
    out.data.clear();
    if (audioNeedsAdts) AppendAdtsHeader(out.data, aac, pkt.size);
    out.data.insert(out.data.end(), pkt.data, pkt.data + pkt.size);
}

bool MediaSource::Impl::NextInFileOrder(MediaPacket& out) {
    while (true) {
        // Filtered video waiting in the filter is handed out before anything more is read from the
        // file.
        if (annexb && NextVideoFromFilter(out)) return true;
        if (filterDrained) return false;
        if (av_read_frame(format.get(), packet.get()) < 0) {
            if (!annexb) return false;
            // At the end of the file, a null packet makes the filter give up what it still holds;
            // the loop then takes it.
            av_bsf_send_packet(annexb.get(), nullptr);  // drain what the filter still holds
            filterDrained = true;
            continue;
        }
        AVPacket& pkt = *packet;
        if (pkt.stream_index == videoIndex) {
            // The filter takes the packet's data on success; on failure the packet is dropped.
            if (av_bsf_send_packet(annexb.get(), &pkt) < 0) av_packet_unref(&pkt);
        } else if (pkt.stream_index == audioIndex) {
            MakeAudio(pkt, out);
            av_packet_unref(&pkt);
            return true;
        } else {
            av_packet_unref(&pkt);
        }
    }
}

MediaSource::MediaSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaSource::~MediaSource() = default;

std::unique_ptr<MediaSource> MediaSource::Open(const std::filesystem::path& path,
                                               std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    std::string ext = path.extension().string();
    // JPEG files skip libav altogether: only their existence is checked, and the stream info stays
    // at its defaults.
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".jpg" || ext == ".jpeg") {
        impl->jpeg = true;
        if (!std::filesystem::is_regular_file(path)) {
            error = "cannot open " + path.string();
            return nullptr;
        }
        return std::unique_ptr<MediaSource>(new MediaSource(std::move(impl)));
    }
    if (!impl->OpenAv(error)) return nullptr;
    return std::unique_ptr<MediaSource>(new MediaSource(std::move(impl)));
}

const MediaStreamInfo& MediaSource::Info() const {
    return impl_->info;
}

bool MediaSource::Next(MediaPacket& out) {
    Impl& d = *impl_;
    if (d.jpeg) {
        if (d.jpegSent) return false;
        // The whole file goes out as one key frame at time 0, once until Rewind.
        std::ifstream in(d.path, std::ios::binary);
        out.kind = MediaKind::Video;
        out.keyFrame = true;
        out.timestampMs = 0;
        out.decodeTimestampMs = 0;
        out.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        d.jpegSent = true;
        return true;
    }
    if (d.pendingKeyFrame) {
        out = std::move(*d.pendingKeyFrame);
        d.pendingKeyFrame.reset();
        return true;
    }
    while (d.NextInFileOrder(out)) {
        // The audio floor holds until the next seek or rewind resets the pipeline.
        if (out.kind == MediaKind::Audio && out.timestampMs < d.audioFloorMs) continue;
        return true;
    }
    return false;
}

bool MediaSource::Rewind() {
    Impl& d = *impl_;
    // Clearing jpegSent lets a JPEG be read again.
    d.jpegSent = false;
    if (d.jpeg) return true;
    return d.Restart();
}

// keyFrameMs is expected to be a key frame's own time; a JPEG can only seek to 0, and a file
// without video cannot seek.
bool MediaSource::SeekToKeyFrame(int64_t keyFrameMs) {
    Impl& d = *impl_;
    if (d.jpeg) return keyFrameMs == 0 && Rewind();
    if (d.videoIndex < 0) return false;
    d.ResetPipeline();
    const AVStream* st = d.format->streams[d.videoIndex];
    // Example: 10000 ms in a file starting at 500 ms targets 10500 ms, converted to the stream's
    // time base.
    int64_t target = av_rescale_q(keyFrameMs + d.StartMs(st), AVRational{1, 1000}, st->time_base);
    bool sought = !d.untimed &&
                  av_seek_frame(d.format.get(), d.videoIndex, target, AVSEEK_FLAG_BACKWARD) >= 0;
    if (!sought && !d.Restart()) return false;
    // The demuxer lands on a key frame at or before the target when it can; otherwise read on
    // from the start of the file. Everything before the key frame is skipped.
    bool fromStart = !sought;
    MediaPacket packet;
    while (true) {
        if (!d.NextInFileOrder(packet)) return false;
        if (packet.kind != MediaKind::Video || !packet.keyFrame) continue;
        // The demuxer overshot, for example landing on a key frame at 12000 ms for 10000 ms: the
        // file is read again from its start, once.
        if (packet.timestampMs > keyFrameMs && !fromStart) {
            if (!d.Restart()) return false;
            fromStart = true;
            continue;
        }
        // Read from the start, the first key frame at or after the target is taken; audio read
        // during the scan is lost.
        if (packet.timestampMs < keyFrameMs) continue;
        d.pendingKeyFrame = std::move(packet);
        d.audioFloorMs = keyFrameMs;
        return true;
    }
}

// An unopenable file gives an empty list; each packet is copied because the reading packet is
// reused.
std::vector<MediaPacket> ReadAllPackets(const std::filesystem::path& path, MediaKind kind) {
    std::vector<MediaPacket> packets;
    std::string error;
    auto source = MediaSource::Open(path, error);
    if (!source) return packets;
    MediaPacket packet;
    while (source->Next(packet))
        if (packet.kind == kind) packets.push_back(packet);
    return packets;
}
