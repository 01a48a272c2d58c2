/*
 * Writes a fixed set of demonstration recordings into a folder: four encoded video files, each
 * with an audio track, and one JPEG picture, all showing a generated test picture. MakeDemo
 * creates the folder and scales each item's size and length by the settings. It runs a fresh
 * DemoWriter per item and stops at the first failure, deleting the half-written file. For video,
 * WriteVideoFile picks the muxer from the file's extension, opens the encoders and their streams
 * and writes the header. For each frame it draws the picture, encodes it and tops the audio up to
 * the frame's end, then flushes both encoders and writes the trailer. Each file name starts with a
 * time of day, which the catalogue's name parsing reads as that time on the day of the scan.
 */
#include "devicesim/demo_maker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "media/av_holders.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace fs = std::filesystem;

namespace {

enum class DemoVideo { H264, H265, Jpeg };
enum class DemoAudio { None, Aac, G711A, G711U };

// The extension of fileName chooses the container. startSecondOfDay is the same time as the name's
// prefix and feeds only the drawn clock. seconds is not used for the picture, and label is drawn
// as the third text line.
struct DemoItem {
    const char* fileName;
    DemoVideo video;
    int width, height;
    DemoAudio audio;
    int seconds;
    int startSecondOfDay;
    const char* label;
};

// Drives the 1/25 time base, the key-frame interval, the bar's sweep and the drawn clock, which
// advances 40 ms a frame; the encoder option strings repeat it as 25.
constexpr int kFrameRate = 25;

// Covers both video codecs at two sizes, the three audio encoders and three containers; sizes and
// lengths here are before MakeDemo scales them.
const DemoItem kItems[] = {
    {"09-00-00 H264 1920x1080 AAC.mp4", DemoVideo::H264, 1920, 1080, DemoAudio::Aac, 12, 9 * 3600,
     "H264 1920x1080"},
    {"09-20-00 H265 1920x1080 G711A.mkv", DemoVideo::H265, 1920, 1080, DemoAudio::G711A, 8,
     9 * 3600 + 20 * 60, "H265 1920x1080"},
    {"10-00-00 H264 640x360 G711U.mkv", DemoVideo::H264, 640, 360, DemoAudio::G711U, 30, 10 * 3600,
     "H264 640x360"},
    {"10-30-00 H265 640x360 AAC.ts", DemoVideo::H265, 640, 360, DemoAudio::Aac, 20,
     10 * 3600 + 30 * 60, "H265 640x360"},
    {"11-00-00 Picture 1920x1080.jpg", DemoVideo::Jpeg, 1920, 1080, DemoAudio::None, 0, 11 * 3600,
     "1920x1080"},
};

using av::CodecContextPtr;
using av::FramePtr;
using av::PacketPtr;

// ---------------------------------------------------------------------------------------------
// The test picture: a scrolling gradient, a sweeping bar that crosses the picture once a second,
// a bouncing square, and the recording's time of day, frame number and format in large digits.

// 5 x 7 glyphs, one byte per row, the low five bits from left to right.
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows;
};
// Characters without an entry, the space among them, are skipped by DrawText but still take their
// width, so "H264 1920x1080" keeps a gap at its space.
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};

// Linear search; null for a character with no glyph.
const Glyph* FindGlyph(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

// Clips the rectangle to the frame, then fills Y at full resolution and U and V at half resolution
// both ways, as 4:2:0 needs. Chroma rows run from y0 / 2 up to (y1 + 1) / 2, so an odd last row
// still reaches its chroma row. Chroma columns start at x0 / 2 and span (x1 - x0 + 1) / 2: x0 = 4
// and w = 5 give columns 2 to 4. A rectangle clipped away gives counts of zero or less, for which
// fill_n writes nothing.
void FillRect(AVFrame* f, int x0, int y0, int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    int x1 = std::min(f->width, x0 + w), y1 = std::min(f->height, y0 + h);
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    for (int yy = y0; yy < y1; ++yy) std::fill_n(f->data[0] + yy * f->linesize[0] + x0, x1 - x0, y);
    for (int yy = y0 / 2; yy < (y1 + 1) / 2; ++yy) {
        std::fill_n(f->data[1] + yy * f->linesize[1] + x0 / 2, (x1 - x0 + 1) / 2, u);
        std::fill_n(f->data[2] + yy * f->linesize[2] + x0 / 2, (x1 - x0 + 1) / 2, v);
    }
}

// Draws `text` at (x, y) with each glyph pixel `scale` pixels wide, on a dark box.
void DrawText(AVFrame* f, int x, int y, int scale, const std::string& text) {
    // Each glyph is 5 columns plus one blank, so characters sit 6 × scale apart. The box reaches
    // one scale beyond the text on every side and is 9 × scale tall for 7 glyph rows. Y 16 and 235
    // are video-range black and white; 128 is neutral chroma.
    int advance = 6 * scale;
    FillRect(f, x - scale, y - scale, advance * static_cast<int>(text.size()) + scale, 9 * scale,
             16, 128, 128);
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph* glyph = FindGlyph(text[i]);
        if (!glyph) continue;
        // 0x10 >> col tests bit 4 for the leftmost column and bit 0 for the fifth; each set bit
        // becomes a scale × scale white square.
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (glyph->rows[row] & (0x10 >> col))
                    FillRect(f, x + static_cast<int>(i) * advance + col * scale, y + row * scale,
                             scale, scale, 235, 128, 128);
    }
}

// Splits milliseconds of the day into fields and wraps the hour at 24: 32400040 ms gives
// "09:00:00.040".
std::string TimeOfDayText(int64_t millisOfDay) {
    int64_t s = millisOfDay / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(s / 3600 % 24),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60),
                  static_cast<int>(millisOfDay % 1000));
    return text;
}

void DrawTestPicture(AVFrame* f, int frameIndex, const DemoItem& item) {
    // Every luma and chroma sample is written on each call, so a reused frame needs no clearing.
    const int w = f->width, h = f->height;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + y * f->linesize[0];
        for (int x = 0; x < w; ++x)
            row[x] = static_cast<uint8_t>(40 + ((x * 256 / w + frameIndex * 3 + y / 8) & 127));
    }
    // The chroma planes hold (h + 1) / 2 rows of (w + 1) / 2 samples; U rises down the picture and
    // V falls across it, each by less than 64.
    for (int y = 0; y < (h + 1) / 2; ++y) {
        uint8_t* u = f->data[1] + y * f->linesize[1];
        uint8_t* v = f->data[2] + y * f->linesize[2];
        for (int x = 0; x < (w + 1) / 2; ++x) {
            u[x] = static_cast<uint8_t>(96 + (y * 64 / h));
            v[x] = static_cast<uint8_t>(160 - (x * 64 / w));
        }
    }
    // A bar that crosses the picture exactly once a second.
    int barX = (frameIndex % kFrameRate) * w / kFrameRate;
    FillRect(f, barX, 0, std::max(2, w / 100), h, 200, 90, 200);
    // A square bouncing between the edges.
    int side = h / 5;
    // Scaling by w - side and h - side keeps the square inside. The horizontal cycle takes 4 s
    // (100 frames) and the vertical one 8/3 s.
    double phase = frameIndex / static_cast<double>(kFrameRate * 4);
    int sx = static_cast<int>((w - side) * (0.5 + 0.5 * std::sin(phase * 2 * M_PI)));
    int sy = static_cast<int>((h - side) * (0.5 + 0.5 * std::cos(phase * 3 * M_PI)));
    FillRect(f, sx, sy, side, side, 180, 60, 110);

    // Text scale follows the height: 1080 rows give 12 and 360 give 4, never below 2. Lines start
    // 2, 12 and 22 scales down, and their 9-scale boxes, starting one scale above, meet edge to
    // edge.
    int scale = std::max(2, h / 90);
    // Frame i shows the item's start plus i × 40 ms: frame 25 of the 09:00:00 item reads
    // 09:00:01.000.
    int64_t millis = static_cast<int64_t>(item.startSecondOfDay) * 1000 +
                     static_cast<int64_t>(frameIndex) * 1000 / kFrameRate;
    char number[16];
    std::snprintf(number, sizeof number, "#%06d", frameIndex);
    DrawText(f, 2 * scale, 2 * scale, scale, TimeOfDayText(millis));
    DrawText(f, 2 * scale, 12 * scale, scale, number);
    DrawText(f, 2 * scale, 22 * scale, scale, item.label);
}

// ---------------------------------------------------------------------------------------------
// Encoding and muxing.

class DemoWriter {
public:
    // Keeps a reference to the item, so the item must outlive the writer; MakeDemo passes entries
    // of kItems, which live for the whole program. One writer produces one file.
    DemoWriter(const DemoItem& item, int width, int height, int seconds)
        : item_(item), width_(width), height_(height), seconds_(seconds) {}

    bool WriteVideoFile(const fs::path& path, std::string& error);
    bool WriteJpeg(const fs::path& path, std::string& error);

private:
    bool OpenVideoEncoder(std::string& error);
    bool OpenAudioEncoder(std::string& error);
    bool AddStream(AVCodecContext* codec, AVStream*& stream, std::string& error);
    bool Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, std::string& error);
    bool WriteAudioUpTo(int64_t videoFrameEnd, std::string& error);
    FramePtr MakeVideoFrame(AVPixelFormat format);

    const DemoItem& item_;
    int width_, height_, seconds_;
    av::OutputPtr output_;
    CodecContextPtr video_, audio_;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    // Samples already handed to the encoder; with the audio time base of one sample, this is also
    // the next audio frame's pts.
    int64_t audioSamples_ = 0;
};

FramePtr DemoWriter::MakeVideoFrame(AVPixelFormat format) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width_;
    frame->height = height_;
    // Alignment 0 lets the library choose line sizes; a buffer failure gives a null frame, which
    // callers report as out of memory.
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    return frame;
}

bool DemoWriter::OpenVideoEncoder(std::string& error) {
    bool h265 = item_.video == DemoVideo::H265;
    const AVCodec* codec = avcodec_find_encoder_by_name(h265 ? "libx265" : "libx264");
    if (!codec) {
        error = std::string("this FFmpeg has no ") + (h265 ? "libx265" : "libx264") + " encoder";
        return false;
    }
    video_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = video_.get();
    c->width = width_;
    c->height = height_;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, kFrameRate};
    c->framerate = AVRational{kFrameRate, 1};
    c->gop_size = kFrameRate;  // a key frame every second, so seeks land close to their target
    // With no B-frames, packets come out in input order, so timestamps follow the frame index.
    c->max_b_frames = 0;
    // About two bits per pixel each second: 1920 × 1080 gives about 4.1 Mbit/s and 640 × 360 about
    // 0.46.
    c->bit_rate = static_cast<int64_t>(width_) * height_ * 2;
    // Reads output_, so the output context must exist first; the flag must be set before
    // avcodec_open2 for the codec setup to go into the header.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (h265) {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        // keyint and min-keyint 25 with scenecut 0 give exactly one key frame every 25 frames,
        // matching gop_size.
        av_opt_set(c->priv_data, "x265-params",
                   "keyint=25:min-keyint=25:scenecut=0:bframes=0:log-level=error", 0);
    } else {
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        av_opt_set(c->priv_data, "x264-params", "keyint=25:min-keyint=25:scenecut=0:bframes=0", 0);
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        error = "cannot open the video encoder";
        return false;
    }
    // Called only after the encoder is open, so the copied parameters include what opening set.
    return AddStream(c, videoStream_, error);
}

bool DemoWriter::OpenAudioEncoder(std::string& error) {
    // Any audio other than Aac and G711A falls to mu-law; None never gets here, because
    // WriteVideoFile checks for it first.
    const char* name = item_.audio == DemoAudio::Aac     ? "aac"
                       : item_.audio == DemoAudio::G711A ? "pcm_alaw"
                                                         : "pcm_mulaw";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        error = std::string("this FFmpeg has no ") + name + " encoder";
        return false;
    }
    audio_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = audio_.get();
    bool aac = item_.audio == DemoAudio::Aac;
    // AAC at 48 kHz in planar float, G.711 at 8 kHz in 16-bit samples, all mono.
    c->sample_rate = aac ? 48000 : 8000;
    c->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    c->bit_rate = aac ? 64000 : 64000;
    av_channel_layout_default(&c->ch_layout, 1);
    c->time_base = AVRational{1, c->sample_rate};
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        error = std::string("cannot open the ") + name + " encoder";
        return false;
    }
    return AddStream(c, audioStream_, error);
}

bool DemoWriter::AddStream(AVCodecContext* codec, AVStream*& stream, std::string& error) {
    stream = avformat_new_stream(output_.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, codec) < 0) {
        error = "cannot add a stream to the output";
        return false;
    }
    // The muxer may replace this time base in avformat_write_header, which is why Encode rescales
    // every packet.
    stream->time_base = codec->time_base;
    return true;
}

bool DemoWriter::Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame,
                        std::string& error) {
    // A null frame puts the encoder into draining; the loop below then runs until AVERROR_EOF.
    if (avcodec_send_frame(codec, frame) < 0) {
        error = "the encoder refused a frame";
        return false;
    }
    PacketPtr packet(av_packet_alloc());
    while (true) {
        int got = avcodec_receive_packet(codec, packet.get());
        // EAGAIN means the encoder wants more input before its next packet; it and EOF both end
        // the call as success.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) {
            error = "the encoder failed";
            return false;
        }
        av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Buffers packets from both streams so they reach the file in timestamp order; one packet
        // object serves every receive.
        if (av_interleaved_write_frame(output_.get(), packet.get()) < 0) {
            error = "cannot write to the output file";
            return false;
        }
    }
}

// Audio: a quiet 440 Hz tone with a short higher beep at the start of every second.
bool DemoWriter::WriteAudioUpTo(int64_t endSample, std::string& error) {
    AVCodecContext* c = audio_.get();
    // If the encoder sets no frame size, 20 ms chunks are used: 160 samples at 8000 Hz.
    int frameSize = c->frame_size > 0 ? c->frame_size : c->sample_rate / 50;
    // Only whole frames are sent, so audio can run ahead of endSample by less than one frame; the
    // next call continues from there.
    while (audioSamples_ < endSample) {
        FramePtr frame(av_frame_alloc());
        frame->format = c->sample_fmt;
        frame->sample_rate = c->sample_rate;
        frame->nb_samples = frameSize;
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0) {
            error = "out of memory";
            return false;
        }
        for (int i = 0; i < frameSize; ++i) {
            int64_t n = audioSamples_ + i;
            // The first tenth of each second is the 880 Hz beep: 4800 of 48000 samples, or 800 of
            // 8000.
            bool beep = n % c->sample_rate < c->sample_rate / 10;
            double sample = 0.2 * std::sin(2 * M_PI * (beep ? 880.0 : 440.0) * n / c->sample_rate);
            // Mono uses only plane 0 in either format; float samples stay within ±0.2, and 16-bit
            // ones within ±6553.
            if (c->sample_fmt == AV_SAMPLE_FMT_FLTP)
                reinterpret_cast<float*>(frame->data[0])[i] = static_cast<float>(sample);
            else
                reinterpret_cast<int16_t*>(frame->data[0])[i] =
                    static_cast<int16_t>(sample * 32767);
        }
        // pts is taken before the increment, so frames follow each other without gaps.
        frame->pts = audioSamples_;
        audioSamples_ += frameSize;
        if (!Encode(c, audioStream_, frame.get(), error)) return false;
    }
    return true;
}

bool DemoWriter::WriteVideoFile(const fs::path& path, std::string& error) {
    AVFormatContext* raw = nullptr;
    // The muxer is chosen from the path's extension.
    if (avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()) < 0 || !raw) {
        error = "no muxer for " + path.string();
        return false;
    }
    output_.reset(raw);
    if (!OpenVideoEncoder(error)) return false;
    // Every stream must exist before avformat_write_header runs.
    if (item_.audio != DemoAudio::None && !OpenAudioEncoder(error)) return false;
    if (avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        error = "cannot create " + path.string();
        return false;
    }
    if (avformat_write_header(raw, nullptr) < 0) {
        error = "cannot write the header of " + path.string();
        return false;
    }
    FramePtr picture = MakeVideoFrame(AV_PIX_FMT_YUV420P);
    if (!picture) {
        error = "out of memory";
        return false;
    }
    int frames = seconds_ * kFrameRate;
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold the previous frame's buffers; this gives the frame its own
        // before it is drawn over.
        if (av_frame_make_writable(picture.get()) < 0) {
            error = "out of memory";
            return false;
        }
        DrawTestPicture(picture.get(), i, item_);
        picture->pts = i;
        if (!Encode(video_.get(), videoStream_, picture.get(), error)) return false;
        // After each frame, audio is brought up to that frame's end: frame i ends at sample (i +
        // 1) × 1920 at 48 kHz, or (i + 1) × 320 at 8 kHz.
        if (audio_ &&
            !WriteAudioUpTo(static_cast<int64_t>(i + 1) * audio_->sample_rate / kFrameRate, error))
            return false;
    }
    // Video is drained first, then audio, so every buffered packet reaches the muxer before the
    // trailer.
    if (!Encode(video_.get(), videoStream_, nullptr, error)) return false;
    if (audio_ && !Encode(audio_.get(), audioStream_, nullptr, error)) return false;
    if (av_write_trailer(raw) < 0) {
        error = "cannot finish " + path.string();
        return false;
    }
    return true;
}

bool DemoWriter::WriteJpeg(const fs::path& path, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        error = "this FFmpeg has no JPEG encoder";
        return false;
    }
    CodecContextPtr jpeg(avcodec_alloc_context3(codec));
    AVCodecContext* c = jpeg.get();
    c->width = width_;
    c->height = height_;
    // The full-range 4:2:0 format the JPEG encoder takes.
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    c->time_base = AVRational{1, kFrameRate};
    // Fixed-quantiser mode at quantiser 3; the frame carries the same quality below.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 3;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        error = "cannot open the JPEG encoder";
        return false;
    }
    FramePtr picture = MakeVideoFrame(AV_PIX_FMT_YUVJ420P);
    if (!picture) {
        error = "out of memory";
        return false;
    }
    DrawTestPicture(picture.get(), 0, item_);
    picture->pts = 0;
    picture->quality = c->global_quality;
    PacketPtr packet(av_packet_alloc());
    // Only one receive is made; any negative result, EAGAIN included, counts as a failed encode.
    if (avcodec_send_frame(c, picture.get()) < 0 || avcodec_receive_packet(c, packet.get()) < 0) {
        error = "cannot encode the JPEG picture";
        return false;
    }
    // The packet bytes are written as they are, as the whole file.
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        error = "cannot create " + path.string();
        return false;
    }
    bool written =
        std::fwrite(packet->data, 1, packet->size, out) == static_cast<size_t>(packet->size);
    // fclose runs even after a short write, and a failing close also counts as a write error.
    written &= std::fclose(out) == 0;
    if (!written) error = "cannot write " + path.string();
    return written;
}

}  // namespace

bool MakeDemo(const fs::path& dir, std::string& error, const DemoSettings& settings,
              const std::function<void(const std::string&)>& progress) {
    std::error_code ec;
    // An existing folder is not an error.
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    int divisor = std::max(1, settings.sizeDivisor);
    for (const DemoItem& item : kItems) {
        fs::path path = dir / item.fileName;
        // Sizes stay even, as 4:2:0 encoders need.
        int width = item.width / divisor / 2 * 2;
        int height = item.height / divisor / 2 * 2;
        // A durationScale of 0.1 turns 12 s into 1 and 8 s into 1 (0.8 rounds up); the result is
        // never below 1. The picture's 0 becomes 1, which WriteJpeg does not use.
        int seconds =
            std::max(1, static_cast<int>(std::lround(item.seconds * settings.durationScale)));
        if (progress) progress(path.filename().string());
        DemoWriter writer(item, width, height, seconds);
        bool ok = item.video == DemoVideo::Jpeg ? writer.WriteJpeg(path, error)
                                                : writer.WriteVideoFile(path, error);
        if (!ok) {
            // Removes only the failing item's partial file, ignoring any error from the removal;
            // files written before it stay, and the later items are not tried.
            fs::remove(path, ec);
            error = path.filename().string() + ": " + error;
            return false;
        }
    }
    return true;
}
