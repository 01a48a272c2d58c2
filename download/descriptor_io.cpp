/*
 * Lets FFmpeg demuxers and muxers read and write a file descriptor that is already open, instead
 * of opening paths themselves. OpenDescriptorIo wraps the descriptor in an AVIOContext whose
 * callbacks go to ReadSome, WriteAll, SeekTo and SizeOf. UseDescriptorIo attaches that context to
 * a format context and refuses any further opens.
 */
#include "download/descriptor_io.h"

#include <cerrno>
#include <cstdio>

#include "download/new_file.h"

namespace {

constexpr int kBufferSize = 1 << 16;

int Descriptor(void* opaque) {
    // The descriptor travels as the opaque pointer, widened through intptr_t.
    return static_cast<int>(reinterpret_cast<intptr_t>(opaque));
}

int ReadPacket(void* opaque, uint8_t* data, int size) {
    const int64_t got = ReadSome(Descriptor(opaque), data, static_cast<size_t>(size));
    if (got < 0) return AVERROR(EIO);
    // A read of 0 bytes becomes AVERROR_EOF, because FFmpeg expects that code rather than 0 at end
    // of data.
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

int WritePacket(void* opaque, uint8_t* data, int size) {
    return WriteAll(Descriptor(opaque), data, static_cast<size_t>(size)) ? size : AVERROR(EIO);
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
    const int fd = Descriptor(opaque);
    // AVSEEK_SIZE asks for the size rather than a move. AVSEEK_FORCE is masked off so SeekTo sees
    // only the plain whence.
    if (whence & AVSEEK_SIZE) return SizeOf(fd);
    const int64_t at = SeekTo(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(EIO) : at;
}

// A nested open asked for by a demuxer or muxer: refused, whatever it names.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

}  // namespace

void DescriptorIoFree::operator()(AVIOContext* io) const {
    if (!io) return;
    // Frees io->buffer rather than the buffer first allocated, since FFmpeg may have replaced it.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

DescriptorIoPtr OpenDescriptorIo(int descriptor, bool write) {
    if (descriptor < 0) return nullptr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return nullptr;
    void* opaque = reinterpret_cast<void*>(static_cast<intptr_t>(descriptor));
    AVIOContext* io =
        avio_alloc_context(buffer, kBufferSize, write ? 1 : 0, opaque,
                           write ? nullptr : &ReadPacket, write ? &WritePacket : nullptr, &Seek);
    if (!io) {
        av_free(buffer);
        return nullptr;
    }
    return DescriptorIoPtr(io);
}

void UseDescriptorIo(AVFormatContext* format, AVIOContext* io) {
    format->pb = io;
    // AVFMT_FLAG_CUSTOM_IO keeps FFmpeg from closing pb. The DescriptorIoPtr stays its owner and
    // must outlive the format context's use of it.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = &RefuseOpen;
    av_freep(&format->protocol_whitelist);
    format->protocol_whitelist = av_strdup("file");
}
