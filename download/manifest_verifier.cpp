#include "download/manifest_verifier.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "download/descriptor_io.h"
#include "download/download_manifest.h"
#include "download/new_file.h"
#include "download/part_file.h"
#include "download/sha256.h"
#include "media/av_holders.h"

namespace fs = std::filesystem;

namespace {

// What a file of this program is, by its name.
enum class FileKind { Mp4, Picture, Raw, Unknown };

FileKind KindOf(const fs::path& name) {
    const std::string ext = name.extension().string();
    if (ext == ".mp4") return FileKind::Mp4;
    if (ext == ".jpg") return FileKind::Picture;
    if (ext == ".raw") return FileKind::Raw;
    return FileKind::Unknown;
}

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

// Decodes the open file from its start with the one demuxer of its kind.
std::string DecodeDescriptor(int descriptor, FileKind kind, uint32_t& pictures) {
    pictures = 0;
    if (SeekTo(descriptor, 0, SEEK_SET) != 0) return "cannot be read";
    const AVInputFormat* format = av_find_input_format(kind == FileKind::Mp4 ? "mp4" : "jpeg_pipe");
    DescriptorIoPtr io = OpenDescriptorIo(descriptor, false);
    AVFormatContext* rawInput = avformat_alloc_context();
    if (!format || !io || !rawInput) {
        avformat_free_context(rawInput);
        return "cannot be read (out of memory)";
    }
    UseDescriptorIo(rawInput, io.get());
    // The codecs this program writes; a demuxer probes no other decoder.
    rawInput->codec_whitelist =
        av_strdup("h264,hevc,mjpeg,aac,pcm_alaw,pcm_mulaw,pcm_s16le,pcm_s16be,mov_text");
    // On failure the context is freed by avformat_open_input.
    if (avformat_open_input(&rawInput, nullptr, format, nullptr) < 0)
        return "cannot be opened as a media file (cut short?)";
    av::InputPtr input(rawInput);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return "holds no readable streams";
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return "holds no video";
    const AVCodecParameters* par = input->streams[stream]->codecpar;
    const bool written = kind == FileKind::Mp4 ? par->codec_id == AV_CODEC_ID_H264 ||
                                                     par->codec_id == AV_CODEC_ID_HEVC
                                               : par->codec_id == AV_CODEC_ID_MJPEG;
    if (!written) return "its video is not of a codec this program saves";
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

// Why a file of the folder cannot be opened: it is not there, or not a regular file.
std::string OpenProblem(int error) {
    if (error == ENOENT) return "missing";
    if (error == EINVAL) return "not a regular file (a symbolic link, a folder or a FIFO)";
    return std::string("cannot be read (") + std::strerror(error) + ")";
}

bool HoldsControlCharacter(std::string_view name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// Only a plain name in this folder counts: a line never points elsewhere.
bool IsPlainName(const std::string& file) {
    const fs::path name(file);
    return !file.empty() && name.filename() == name && name != "." && name != "..";
}

VerifyResult Check(const fs::path& folder, const ManifestEntry& entry) {
    VerifyResult result{folder / entry.file, false, ""};
    if (HoldsControlCharacter(entry.file)) {
        result.problem = "the manifest names it with a control character (or NUL) in its name";
        return result;
    }
    if (!IsPlainName(entry.file)) {
        result.problem = "the manifest names it outside its folder";
        return result;
    }
    const FileKind kind = KindOf(entry.file);
    if (kind == FileKind::Unknown) {
        result.problem = "not a kind of file this program saves (.mp4, .raw, .jpg)";
        return result;
    }
    const int descriptor = OpenRegularFile(result.file);
    if (descriptor < 0) {
        result.problem = OpenProblem(errno);
        return result;
    }
    const auto digest = DigestDescriptor(descriptor);
    if (!digest) {
        result.problem = "cannot be read";
    } else if (digest->size != entry.size) {
        result.problem = "size is " + std::to_string(digest->size) + " bytes, the manifest lists " +
                         std::to_string(entry.size);
    } else if (digest->sha256 != entry.sha256) {
        result.problem = "SHA-256 differs from the manifest (the file was changed)";
    } else if (kind != FileKind::Raw) {
        // The bytes just hashed, decoded: the same open file, whatever its name points to now.
        uint32_t pictures = 0;
        result.problem = DecodeDescriptor(descriptor, kind, pictures);
        if (result.problem.empty() && entry.frames != 0 && pictures != entry.frames)
            result.problem = "decodes to " + std::to_string(pictures) +
                             " pictures, the manifest lists " + std::to_string(entry.frames);
    }
    CloseDescriptor(descriptor);
    result.ok = result.problem.empty();
    return result;
}

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// What each line of the manifest is to the check of a folder.
enum class LineRole : uint8_t { Superseded, Latest, Unreadable };

bool VerifyFile(const fs::path& path, const fs::path& dir, const CDownloadManifest& manifest,
                const CManifestVerifier::Report& report, std::string& error) {
    CManifestLines lines(manifest.Path());
    const std::string wanted = path.filename().string();
    std::optional<ManifestEntry> latest;
    bool tooLong = false;
    for (std::string line; lines.Next(line, tooLong);) {
        if (tooLong) continue;
        auto entry = CDownloadManifest::FromJsonLine(line);
        if (entry && entry->file == wanted) latest = std::move(entry);
    }
    if (lines.Failed()) {
        error = "the manifest cannot be read (" + manifest.Path().string() + ")";
        return false;
    }
    if (!latest) {
        error = "the manifest does not list " + wanted;
        return false;
    }
    report(Check(dir, *latest));
    return true;
}

bool VerifyFolder(const fs::path& dir, const CDownloadManifest& manifest,
                  const CManifestVerifier::Report& report, std::string& error) {
    // First reading: the latest line of each file, and the lines that read as no entry.
    std::unordered_map<std::string, size_t> latestLine;
    std::vector<LineRole> roles;
    {
        CManifestLines lines(manifest.Path());
        bool tooLong = false;
        for (std::string line; lines.Next(line, tooLong);) {
            const size_t number = roles.size();
            roles.push_back(LineRole::Superseded);
            if (!tooLong && IsBlank(line)) continue;
            auto entry = tooLong ? std::nullopt : CDownloadManifest::FromJsonLine(line);
            if (!entry) {
                roles[number] = LineRole::Unreadable;
                continue;
            }
            auto [at, added] = latestLine.try_emplace(std::move(entry->file), number);
            if (!added) {
                roles[at->second] = LineRole::Superseded;
                at->second = number;
            }
            roles[number] = LineRole::Latest;
        }
        if (lines.Failed()) {
            error = "the manifest cannot be read (" + manifest.Path().string() + ")";
            return false;
        }
    }
    if (latestLine.empty() && roles.empty()) {
        error = "the manifest lists no files";
        return false;
    }
    // Second reading: each latest line checked as it comes, the others passed over unparsed.
    {
        CManifestLines lines(manifest.Path());
        bool tooLong = false;
        size_t number = 0;
        for (std::string line; lines.Next(line, tooLong) && number < roles.size(); ++number) {
            if (roles[number] == LineRole::Unreadable) {
                report({manifest.Path(), false,
                        "line " + std::to_string(number + 1) +
                            " cannot be read (cut short, or not a manifest line)"});
            } else if (roles[number] == LineRole::Latest) {
                if (auto entry = CDownloadManifest::FromJsonLine(line)) report(Check(dir, *entry));
            }
        }
    }
    // What the folder holds that no line accounts for.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        const std::string name = file.filename().string();
        if (name == CDownloadManifest::kFileName) continue;
        std::error_code typeError;
        if (it->is_directory(typeError) && !it->is_symlink(typeError)) continue;
        if (name.ends_with(CPartFile::kPartSuffix))
            report({file, false, "a part file: a download or export that did not finish"});
        else if (!latestLine.count(name))
            report({file, false, "no manifest line names it"});
    }
    if (ec) report({dir, false, "the folder cannot be read to its end (" + ec.message() + ")"});
    return true;
}

}  // namespace

std::string CManifestVerifier::DecodeProblem(const fs::path& file, uint32_t& pictures) {
    pictures = 0;
    const FileKind kind = KindOf(file.filename());
    if (kind == FileKind::Unknown) return "not a kind of file this program saves";
    if (kind == FileKind::Raw) return "";  // a raw file holds no stream to decode
    const int descriptor = OpenRegularFile(file);
    if (descriptor < 0) return OpenProblem(errno);
    std::string problem = DecodeDescriptor(descriptor, kind, pictures);
    CloseDescriptor(descriptor);
    return problem;
}

bool CManifestVerifier::Verify(const fs::path& path, const Report& report, std::string& error) {
    std::error_code ec;
    const bool folder = fs::is_directory(path, ec);
    const fs::path dir = folder ? path : path.parent_path().empty() ? "." : path.parent_path();
    const CDownloadManifest manifest(dir);
    {
        CManifestLines probe(manifest.Path());
        if (!probe.IsOpen()) {
            error = errno == EINVAL
                        ? "the manifest is not a regular file (" + manifest.Path().string() + ")"
                        : "no manifest (" + manifest.Path().string() + ")";
            return false;
        }
    }
    return folder ? VerifyFolder(dir, manifest, report, error)
                  : VerifyFile(path, dir, manifest, report, error);
}

std::vector<VerifyResult> CManifestVerifier::Verify(const fs::path& path, std::string& error) {
    std::vector<VerifyResult> results;
    Verify(
        path, [&](const VerifyResult& r) { results.push_back(r); }, error);
    return results;
}
