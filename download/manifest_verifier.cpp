#include "download/manifest_verifier.h"

#include <map>
#include <system_error>

#include "download/download_manifest.h"
#include "download/sha256.h"
#include "media/av_holders.h"

namespace fs = std::filesystem;

namespace {

std::string AvText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Receives every picture the decoder has ready; an error text when one is damaged.
std::string Drain(AVCodecContext* decoder, AVFrame* frame, uint32_t& pictures) {
    while (true) {
        const int got = avcodec_receive_frame(decoder, frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return "";
        if (got < 0) return "a picture does not decode (" + AvText(got) + ")";
        const bool damaged =
            frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT);
        av_frame_unref(frame);
        if (damaged) return "picture " + std::to_string(pictures + 1) + " is damaged";
        ++pictures;
    }
}

VerifyResult Check(const fs::path& folder, const ManifestEntry& entry) {
    VerifyResult result{folder / entry.file, false, ""};
    std::error_code error;
    if (!fs::is_regular_file(result.file, error)) {
        result.problem = "missing";
        return result;
    }
    const auto digest = DigestFile(result.file);
    if (!digest) {
        result.problem = "cannot be read";
    } else if (digest->size != entry.size) {
        result.problem = "size is " + std::to_string(digest->size) + " bytes, the manifest lists " +
                         std::to_string(entry.size);
    } else if (digest->sha256 != entry.sha256) {
        result.problem = "SHA-256 differs from the manifest (the file was changed)";
    } else {
        uint32_t pictures = 0;
        result.problem = CManifestVerifier::DecodeProblem(result.file, pictures);
        if (result.problem.empty() && entry.frames != 0 && pictures != entry.frames)
            result.problem = "decodes to " + std::to_string(pictures) +
                             " pictures, the manifest "
                             "lists " +
                             std::to_string(entry.frames);
    }
    result.ok = result.problem.empty();
    return result;
}

}  // namespace

std::string CManifestVerifier::DecodeProblem(const fs::path& file, uint32_t& pictures) {
    pictures = 0;
    AVFormatContext* rawInput = nullptr;
    if (avformat_open_input(&rawInput, file.string().c_str(), nullptr, nullptr) < 0)
        return "cannot be opened as a media file (cut short?)";
    av::InputPtr input(rawInput);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return "holds no readable streams";
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return "holds no video";
    const AVCodecParameters* par = input->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    av::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), par) < 0)
        return "its video codec is not known here";
    decoder->err_recognition |= AV_EF_EXPLODE;
    decoder->thread_count = 0;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return "its video decoder cannot start";
    av::PacketPtr packet(av_packet_alloc());
    av::FramePtr frame(av_frame_alloc());
    int read = 0;
    while ((read = av_read_frame(input.get(), packet.get())) >= 0) {
        std::string problem;
        if (packet->stream_index == stream) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                problem = "picture " + std::to_string(pictures + 1) + " does not decode";
            else
                problem = Drain(decoder.get(), frame.get(), pictures);
        }
        av_packet_unref(packet.get());
        if (!problem.empty()) return problem;
    }
    if (read != AVERROR_EOF) return "cannot be read to its end (" + AvText(read) + ")";
    avcodec_send_packet(decoder.get(), nullptr);
    return Drain(decoder.get(), frame.get(), pictures);
}

std::vector<VerifyResult> CManifestVerifier::Verify(const fs::path& path, std::string& error) {
    std::error_code ec;
    const bool folder = fs::is_directory(path, ec);
    const fs::path dir = folder ? path : path.parent_path().empty() ? "." : path.parent_path();
    const CDownloadManifest manifest(dir);
    if (!fs::exists(manifest.Path(), ec)) {
        error = "no manifest (" + manifest.Path().string() + ")";
        return {};
    }
    // The latest line of each file, in the order files were first listed.
    std::vector<std::string> order;
    std::map<std::string, ManifestEntry> latest;
    for (ManifestEntry& entry : manifest.Load()) {
        if (!folder && entry.file != path.filename().string()) continue;
        if (!latest.count(entry.file)) order.push_back(entry.file);
        latest[entry.file] = std::move(entry);
    }
    if (order.empty()) {
        error = folder ? "the manifest lists no files"
                       : "the manifest does not list " + path.filename().string();
        return {};
    }
    std::vector<VerifyResult> results;
    for (const std::string& file : order) {
        // Only a plain name in this folder counts: a line never points elsewhere.
        const fs::path name(file);
        if (name.filename() != name || name == "." || name == "..") {
            results.push_back({dir / name, false, "the manifest names it outside its folder"});
            continue;
        }
        results.push_back(Check(dir, latest[file]));
    }
    return results;
}
