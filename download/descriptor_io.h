// libavformat's I/O over a file that is already open, instead of a name it would open itself:
// a muxer writes into the very file that was reserved (download/part_file.h), and a demuxer
// reads the very file that was checked to be a regular one, never what a name points to
// meanwhile. Such a context opens nothing else either: a demuxer given it may not open other
// files or addresses (a playlist's segments, a reference to other media).
#pragma once

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

struct DescriptorIoFree {
    void operator()(AVIOContext* io) const;
};
using DescriptorIoPtr = std::unique_ptr<AVIOContext, DescriptorIoFree>;

// A context over `descriptor` (which it neither owns nor closes) for writing or for reading,
// seekable; null when it cannot be made. Its `error` tells of a failed write.
DescriptorIoPtr OpenDescriptorIo(int descriptor, bool write);

// Sets `format` to use `io` and to open nothing by itself (no nested opens, file protocol only).
void UseDescriptorIo(AVFormatContext* format, AVIOContext* io);
