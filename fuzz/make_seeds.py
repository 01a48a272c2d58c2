#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/TARGET beside its source (run from
anywhere; needs the ffmpeg command with libx264 and libx265). The seeds are small valid inputs of
each format, plus the faults a device is known to commit, so fuzzing starts from inputs that
reach deep.

    fuzz/make_seeds.py
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

MSG_RECORD_QUERY, MSG_FAST_PLAY, MSG_CONNECT_REPLY = 0x104, 0x10F, 0x107
MSG_STREAM_FRAME, MSG_DOWNLOAD_DATA, MSG_DOWNLOAD_REPLY = 0x109, 0x10C, 0x10D
MSG_DOWNLOAD_PICTURE = 0x113
KEY, VIDEO, AUDIO = 0x0E, 0x0B, 0x0D
H264, H265, G711A, AAC = 1, 5, 3, 4


def ffmpeg(args, out):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + args + [out], check=True)
    with open(out, "rb") as f:
        return f.read()


def split_at(stream, marker):
    """Access units of an Annex B stream that starts each one with an access unit delimiter."""
    parts, start = [], stream.find(marker)
    while start >= 0:
        end = stream.find(marker, start + len(marker))
        parts.append(stream[start:end if end >= 0 else len(stream)])
        start = end
    return parts


def adts_frames(stream):
    frames, i = [], 0
    while i + 7 <= len(stream):
        length = ((stream[i + 3] & 3) << 11) | (stream[i + 4] << 3) | (stream[i + 5] >> 5)
        frames.append(stream[i:i + length])
        i += length
    return frames


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def piece(b):
    return le16(len(b)) + b


def header(mtype, length, value=0):
    return struct.pack("<Iii", mtype, length, value)


def message(mtype, body=b"", value=0):
    return header(mtype, 12 + len(body), value) + body


def frame_body(kind, codec, payload, timestamp, width=64, height=64, rate=0):
    body = bytearray(44)
    body[3] = kind
    struct.pack_into("<I", body, 4, 32 + len(payload))
    struct.pack_into("<HHH", body, 20, codec, width, height)
    struct.pack_into("<I", body, 28, rate)
    struct.pack_into("<I", body, 36, timestamp)
    return bytes(body) + payload


def record_list(count, names):
    return struct.pack("<i", count) + b"".join(n[:50].ljust(50, b"\0") for n in names)


TARGETS = {"decoder": "decoder/corpus/decoder_fuzz", "link": "link/corpus/reader_fuzz",
           "list": "playback/corpus/record_list_fuzz",
           "frames": "playback/corpus/stream_frame_fuzz",
           "download": "download/corpus/download_saver_fuzz", "mp4": "mp4/corpus/mp4_intake_fuzz"}


def write(target, name, data):
    folder = os.path.join(HERE, TARGETS[target])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    tmp = tempfile.mkdtemp()
    src = ["-f", "lavfi", "-i", "testsrc2=s=64x64:r=5:d=0.6"]
    h264 = split_at(ffmpeg(src + ["-c:v", "libx264", "-g", "3", "-bf", "0", "-pix_fmt", "yuv420p",
                                  "-bsf:v", "h264_metadata=aud=insert", "-f", "h264"],
                           os.path.join(tmp, "v.h264")), b"\0\0\0\1\x09")
    h265 = split_at(ffmpeg(src + ["-c:v", "libx265", "-x265-params",
                                  "keyint=3:bframes=0:log-level=error", "-pix_fmt", "yuv420p",
                                  "-bsf:v", "hevc_metadata=aud=insert", "-f", "hevc"],
                           os.path.join(tmp, "v.hevc")), b"\0\0\0\1\x46\x01")
    jpeg = ffmpeg(["-f", "lavfi", "-i", "testsrc2=s=16x16", "-frames:v", "1", "-f", "mjpeg"],
                  os.path.join(tmp, "p.jpg"))
    aac = adts_frames(ffmpeg(["-f", "lavfi", "-i", "sine=f=440:r=8000:d=0.3", "-c:a", "aac",
                              "-ac", "1", "-f", "adts"], os.path.join(tmp, "a.aac")))
    alaw = bytes(range(160))

    def kinds(units):
        return [KEY if i == 0 else VIDEO for i in range(len(units))]

    # Decoder: type, Init size (3: 64x64), frames.
    write("decoder", "h264", b"\0\3" + b"".join(piece(u) for u in h264))
    write("decoder", "h265", b"\1\3" + b"".join(piece(u) for u in h265))
    write("decoder", "mjpeg", b"\2\0" + piece(jpeg))

    # Receive procedure: reader, then the stream in pieces.
    names = [b"2030-05-06 10:00:00 - 2030-05-06 10:00:06 H264", b"2030-05-06 12:00:00 JPEG"]
    reply = message(MSG_RECORD_QUERY, record_list(2, names))
    write("link", "command-reply", b"\0" + piece(reply[:5]) + piece(reply[5:17]) + piece(reply[17:]))
    write("link", "command-faults",
          b"\0" + piece(message(0x777, b"12345678")) + piece(header(MSG_RECORD_QUERY, -12)) +
          piece(header(MSG_RECORD_QUERY, 8)) + piece(header(MSG_RECORD_QUERY, 70000)) +
          piece(message(MSG_FAST_PLAY, value=2)))
    frames = b"".join(message(MSG_STREAM_FRAME, frame_body(k, H264, u, 1000 + 200 * i))
                      for i, (k, u) in enumerate(zip(kinds(h264), h264)))
    write("link", "stream-bytewise", b"\1" + b"".join(piece(bytes([b])) for b in frames[:40]) +
          piece(frames[40:]))
    write("link", "stream-oversized", b"\1" + piece(header(MSG_STREAM_FRAME, 6220800 + 100)) +
          piece(bytes(64)) + piece(frames))
    write("link", "download", b"\2" + piece(message(MSG_DOWNLOAD_PICTURE, jpeg)) +
          piece(message(MSG_DOWNLOAD_DATA, frame_body(KEY, H264, h264[0], 1000))) +
          piece(message(MSG_DOWNLOAD_DATA)))
    write("link", "connect", b"\3" + piece(message(MSG_CONNECT_REPLY, value=12345)))
    write("link", "connect-split", b"\3" + piece(message(MSG_DOWNLOAD_REPLY)[:7]))
    write("link", "download-reply", b"\4" + piece(message(MSG_DOWNLOAD_REPLY, value=5120)))

    # Record-list replies.
    write("list", "list-two", record_list(2, names))
    write("list", "list-count-beyond", record_list(2000, names + [b"x" * 50]))
    write("list", "list-negative", record_list(-5, names))
    write("list", "list-hostile", record_list(4, [
        b"x" * 50, b"../../etc/passwd 2030-05-06 10:00:00", b"a/b\\c:d*e?f\x01g", b"....."]))
    write("list", "list-short", b"\3\0")

    # Stream frames: speed level, playing, bodies.
    stream = b"".join(piece(frame_body(k, H264, u, 1000 + 200 * i))
                      for i, (k, u) in enumerate(zip(kinds(h264), h264)))
    write("frames", "frames-h264", b"\0\1" + stream)
    write("frames", "frames-h265-fast", b"\3\1" + b"".join(
        piece(frame_body(k, H265, u, 1000 + 200 * i))
        for i, (k, u) in enumerate(zip(kinds(h265), h265))))
    write("frames", "frames-faults", b"\1\0" + piece(frame_body(AUDIO, G711A, alaw, 1000)) +
          piece(frame_body(KEY, H264, h264[0], 1000)[:60]) +
          piece(frame_body(KEY, H264, h264[0], 1000, width=65535, height=65535)) +
          piece(bytes(20)) + piece(frame_body(KEY, 9, h264[0], 1000)))

    # The download saver: save type, name, messages.
    def saver(kind, codec, units, audio_codec, audio):
        data = b""
        for i, (k, u) in enumerate(zip(kinds(units), units)):
            data += b"\0" + piece(frame_body(k, codec, u, 1000 + 200 * i))
            if i < len(audio):
                data += b"\0" + piece(frame_body(AUDIO, audio_codec, audio[i], 1000 + 200 * i,
                                                 rate=8000))
        return data + b"\0" + piece(b"")

    name = names[0]
    write("download", "mp4-h264-aac", b"\0" + bytes([len(name)]) + name +
          saver(KEY, H264, h264, AAC, aac))
    write("download", "mp4-h265-alaw", b"\0" + bytes([len(name)]) + name +
          saver(KEY, H265, h265, G711A, [alaw] * 3))
    write("download", "raw-h264", b"\1" + bytes([len(name)]) + name +
          saver(KEY, H264, h264, AAC, aac))
    write("download", "picture", b"\0\x05../..\1" + piece(jpeg))
    write("download", "too-large", b"\0\x02a/" + b"\0" + piece(frame_body(KEY, H264, h264[0], 1000))
          + b"\2" + piece(b"") + b"\3" + piece(b"xyz"))

    # The MP4 writer: codec, audio, width, height, frames, frame rate.
    def mp4(codec, audio, units, audio_frames, rate_bytes=b""):
        data = bytes([codec, audio]) + le16(64) + le16(64) + rate_bytes
        for i, u in enumerate(units):
            data += b"\0" + le16(200) + piece(u)
            if i < len(audio_frames):
                data += b"\1" + le16(0) + piece(audio_frames[i])
        return data + b"\x19"

    write("mp4", "h264-aac", mp4(0, 0, h264, aac))
    write("mp4", "h265-alaw", mp4(1, 1, h265, [alaw] * 3, le16(8000)))
    write("mp4", "h264-pcm", mp4(0, 3, h264, [alaw] * 3, le16(16000)))


if __name__ == "__main__":
    main()
