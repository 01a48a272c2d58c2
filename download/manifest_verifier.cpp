#include "download/manifest_verifier.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "download/descriptor_io.h"
#include "download/download_manifest.h"
#include "download/name_json.h"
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

// Checks the file `name` against its line, which `readLine` reads in full only once the file is
// there to compare (a manifest of many files that are gone costs no more than their names).
VerifyResult Check(const fs::path& folder, const std::string& name,
                   const std::function<std::optional<ManifestEntry>()>& readLine) {
    VerifyResult result{folder / name, false, ""};
    if (HoldsControlCharacter(name)) {
        result.problem = "the manifest names it with a control character (or NUL) in its name";
        return result;
    }
    if (!IsPlainName(name)) {
        result.problem = "the manifest names it outside its folder";
        return result;
    }
    const FileKind kind = KindOf(name);
    if (kind == FileKind::Unknown) {
        result.problem = "not a kind of file this program saves (.mp4, .raw, .jpg)";
        return result;
    }
    const int descriptor = OpenRegularFile(result.file);
    if (descriptor < 0) {
        result.problem = OpenProblem(errno);
        return result;
    }
    const std::optional<ManifestEntry> line = readLine();
    const std::optional<FileDigest> digest =
        line ? DigestDescriptor(descriptor) : std::optional<FileDigest>();
    if (!line) {
        result.problem = "its manifest line cannot be read";
    } else if (!digest) {
        result.problem = "cannot be read";
    } else if (digest->size != line->size) {
        result.problem = "size is " + std::to_string(digest->size) + " bytes, the manifest lists " +
                         std::to_string(line->size);
    } else if (digest->sha256 != line->sha256) {
        result.problem = "SHA-256 differs from the manifest (the file was changed)";
    } else if (kind != FileKind::Raw) {
        // The bytes just hashed, decoded: the same open file, whatever its name points to now.
        uint32_t pictures = 0;
        result.problem = DecodeDescriptor(descriptor, kind, pictures);
        if (result.problem.empty() && line->frames != 0 && pictures != line->frames)
            result.problem = "decodes to " + std::to_string(pictures) +
                             " pictures, the manifest lists " + std::to_string(line->frames);
    }
    CloseDescriptor(descriptor);
    result.ok = result.problem.empty();
    return result;
}

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

bool VerifyFile(const fs::path& path, const fs::path& dir, const CDownloadManifest& manifest,
                const CManifestVerifier::Report& report, std::string& error) {
    CManifestLines lines(manifest.Path());
    const std::string wanted = path.filename().string();
    std::optional<ManifestEntry> latest;
    // A line can name the file only if it holds the name as JSON writes it unescaped, or an
    // escape, or a name in hexadecimal: the other lines need no reading (a name that JSON must
    // escape, or that is not UTF-8, reads every line).
    const bool plain = IsValidUtf8(wanted) && !HoldsControlCharacter(wanted) &&
                       wanted.find_first_of("\"\\") == std::string::npos;
    const std::string quoted = "\"" + wanted + "\"";
    bool tooLong = false;
    for (std::string line; lines.Next(line, tooLong);) {
        if (tooLong) continue;
        if (plain && line.find(quoted) == std::string::npos &&
            line.find('\\') == std::string::npos && line.find("_hex\"") == std::string::npos)
            continue;
        if (CDownloadManifest::FileOfJsonLine(line) != wanted) continue;
        latest = CDownloadManifest::FromJsonLine(line);
    }
    if (lines.Failed()) {
        error = "the manifest cannot be read (" + manifest.Path().string() + ")";
        return false;
    }
    if (!latest) {
        error = "the manifest does not list " + wanted;
        return false;
    }
    report(Check(dir, latest->file, [&] { return latest; }));
    return true;
}

bool VerifyFolder(const fs::path& dir, const CDownloadManifest& manifest,
                  const CManifestVerifier::Report& report, std::string& error) {
    // First reading: the latest line of each file, and the lines that read as no entry. Each
    // line keeps a pointer: to its file's name (kept once, in latestLine) while it is that file's
    // latest line, to kUnreadable, or none.
    static const std::string kUnreadable;
    std::unordered_map<std::string, size_t> latestLine;
    std::vector<const std::string*> lineFile;
    {
        CManifestLines lines(manifest.Path());
        bool tooLong = false;
        for (std::string line; lines.Next(line, tooLong);) {
            const size_t number = lineFile.size();
            lineFile.push_back(nullptr);
            if (!tooLong && IsBlank(line)) continue;
            auto file = tooLong ? std::nullopt : CDownloadManifest::FileOfJsonLine(line);
            if (!file) {
                lineFile[number] = &kUnreadable;
                continue;
            }
            auto [at, added] = latestLine.try_emplace(std::move(*file), number);
            if (!added) {
                lineFile[at->second] = nullptr;
                at->second = number;
            }
            lineFile[number] = &at->first;  // a node's key stays where it is
        }
        if (lines.Failed()) {
            error = "the manifest cannot be read (" + manifest.Path().string() + ")";
            return false;
        }
    }
    if (lineFile.empty()) {
        error = "the manifest lists no files";
        return false;
    }
    // Second reading: each latest line checked as it comes, read in full only when its file is
    // there; the other lines are passed over unread.
    {
        CManifestLines lines(manifest.Path());
        bool tooLong = false;
        size_t number = 0;
        for (std::string line; lines.Next(line, tooLong) && number < lineFile.size(); ++number) {
            if (lineFile[number] == &kUnreadable) {
                report({manifest.Path(), false,
                        "line " + std::to_string(number + 1) +
                            " cannot be read (cut short, or not a manifest line)"});
            } else if (lineFile[number]) {
                report(Check(dir, *lineFile[number],
                             [&] { return CDownloadManifest::FromJsonLine(line); }));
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
