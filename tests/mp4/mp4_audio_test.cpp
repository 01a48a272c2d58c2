// Audio intake: the ADTS header rules, AAC configuration, G.711 and PCM runs, sample entries,
// audio before the first video frame, and ADTS frames with a CRC.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "mp4/mp4_muxer.h"
#include "mp4_test_util.h"

using namespace mp4test;
using testing_support::ReadFileBytes;

namespace {

// Builds the prefix the muxer puts before its log lines ("task[", the task's address from Address,
// then "] "), so the CaptureLog results can be compared exactly.
std::string Self(uint32_t id) {
    return "task[" + Address(GetMp4MuxerById(id)) + "] ";
}

// A function-local static, so the fixture's video packets are read once and shared by every test
// in this file; the returned reference stays valid for the whole run.
const std::vector<MediaPacket>& Video() {
    static const auto frames = VideoFrames(H264AacFixture());
    return frames;
}
// The fixture's AAC packets, each an ADTS frame whose 7-byte header ExpectedAudio strips and
// InputAac leaves out of the sample.
const std::vector<MediaPacket>& Aac() {
    static const auto frames = AudioFrames(H264AacFixture());
    return frames;
}

// A task that has taken the first video frame, so audio is accepted.
uint32_t TaskWithVideo(const fs::path& out) {
    uint32_t id = NewTask(out);
    // The first video frame goes in at time 0 and must return a positive value.
    EXPECT_GT(InputFrame(id, Video()[0].data, 0), 0);
    return id;
}

// An AAC frame of the fixture under a different ADTS header.
Bytes WithAdts(const Bytes& adtsFrame, int profile, int frequencyIndex, int channels,
               bool crc = false) {
    // Keeps only the raw AAC payload: the fixture's frames are taken to carry a plain 7-byte
    // header with no CRC.
    Bytes payload(adtsFrame.begin() + 7, adtsFrame.end());
    // frame_length counts the header as well: 7 bytes, or 9 when a 2-byte CRC follows; a 300-byte
    // payload gives 307, or 309 with a CRC.
    size_t length = payload.size() + (crc ? 9 : 7);
    // 0xFF and the high nibble of byte 1 are the syncword, and the low bit of byte 1 is
    // protection_absent (0xF1 no CRC, 0xF0 CRC). Byte 2 holds profile, frequency index and the top
    // channel bit; byte 3 the low channel bits and length bits 12..11; byte 4 length bits 10..3;
    // byte 5 the low 3 length bits then 0x1F. For length 307: byte 4 = 38, byte 5 = (3 << 5) |
    // 0x1F = 0x7F.
    Bytes frame = {0xFF,
                   uint8_t(crc ? 0xF0 : 0xF1),
                   uint8_t((profile << 6) | (frequencyIndex << 2) | (channels >> 2)),
                   uint8_t(((channels & 3) << 6) | ((length >> 11) & 3)),
                   uint8_t(length >> 3),
                   uint8_t(((length & 7) << 5) | 0x1F),
                   0xFC};
    // The two CRC bytes are arbitrary; the CRC test expects them to stay out of the sample.
    if (crc) frame.insert(frame.end(), {0x12, 0x34});
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Goes through the id-based entry point, which picks the AAC or G.711 path from the task's audio
// type; the result is dropped.
void InputAudio(uint32_t id, const Bytes& frame) {
    Mp4Muxer_InputAudio(id, frame.data(), uint32_t(frame.size()));
}

// The sample description of trak#1, the audio track (trak#0 is video).
const std::string kEntry = "moov/trak#1/mdia/minf/stbl/stsd/";

TEST(Mp4AudioTest, FirstAdtsHeaderSetsTheTrack) {
    struct Case {
        int frequencyIndex;
        uint32_t sampleRate;
        // AudioSpecificConfig is 5 bits of object type (2 for LC, profile 1 plus one), 4 bits of
        // frequency index, 4 bits of channels and 3 zero bits: index 3 gives 00010 0011 0010 000 =
        // 0x1190, index 4 gives 0x1210.
        uint16_t audioSpecificConfig;
    } cases[] = {{3, 48000, 0x1190}, {4, 44100, 0x1210}};
    TempDir dir("mp4-audio");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleRate);
        // Each case writes the same path again through a new task.
        fs::path out = dir / "aac.mp4";
        uint32_t id = TaskWithVideo(out);
        Mp4MuxerTask* task = GetMp4MuxerById(id);
        // An unknown sampling index is refused and the next header is read afresh.
        Bytes bad = WithAdts(Aac()[0].data, 1, 13, 2);
        int32_t result = 0;
        EXPECT_EQ(CaptureLog([&] { result = Mp4Muxer_InputAac(task, bad.data(), bad.size()); }),
                  Self(id) + "aac audio may err");
        // -4 marks this refusal, apart from the -1 and -3 of the length and syncword checks below.
        EXPECT_EQ(result, -4);
        // A sample rate still at 0 shows the refused header left no track settings behind.
        EXPECT_EQ(task->uiSampleRate, 0u);
        for (size_t i = 0; i < 20; ++i)
            InputAudio(id, WithAdts(Aac()[i].data, 1, c.frequencyIndex, 2));
        // Later headers are not read again.
        InputAudio(id, WithAdts(Aac()[20].data, 1, 8, 2));
        // After the index-8 frame the rate is still the case's own, so only the first accepted
        // header sets the track.
        EXPECT_EQ(task->uiAacProfile, 1u);
        EXPECT_EQ(task->uiSampleRate, c.sampleRate);
        EXPECT_EQ(task->usChannels, 2u);
        EXPECT_GT(Mp4Muxer_Close(id, 25), 0);

        Bytes file = ReadFileBytes(out);
        auto esds = FindBox(file, kEntry + "mp4a/esds");
        ASSERT_TRUE(esds);
        // A 39-byte esds puts the two-byte AudioSpecificConfig at offset 34.
        EXPECT_EQ(esds->size, 39u);
        EXPECT_EQ(U16At(file, esds->offset + 34), c.audioSpecificConfig);
        auto mp4a = FindBox(file, kEntry + "mp4a");
        // 75 bytes are the 36-byte audio entry (as in the G.711 case) plus the 39-byte esds.
        EXPECT_EQ(mp4a->size, 75u);
        // The entry's sample rate is 16.16 fixed point, hence the shift.
        EXPECT_EQ(U32At(file, mp4a->offset + 32), c.sampleRate << 16);
        EXPECT_EQ(SttsRuns(file, "moov/trak#1/mdia/minf/stbl/stts"),
                  (std::vector<std::pair<uint32_t, uint32_t>>{{21, 1024}}));
        // The mdhd duration at offset 24 is in samples: 21 frames of 1024 give 21504.
        EXPECT_EQ(U32At(file, FindBox(file, "moov/trak#1/mdia/mdhd")->offset + 24), 21u * 1024);
        auto audio = Probe(out, "a:0");
        EXPECT_EQ(audio["sample_rate"], std::to_string(c.sampleRate));
        EXPECT_EQ(audio["channels"], "2");
        EXPECT_EQ(audio["profile"], "LC");
        // The refused frame is not among the 21 packets.
        EXPECT_EQ(audio["nb_read_packets"], "21");
        EXPECT_EQ(DecodeErrors(out), "");
    }
}

TEST(Mp4AudioTest, AacFramesThatAreRefused) {
    TempDir dir("mp4-audio");
    fs::path out = dir / "limits.mp4";
    uint32_t id = TaskWithVideo(out);
    Mp4MuxerTask* task = GetMp4MuxerById(id);
    const std::string self = Self(id);
    // A bare ADTS header with no payload.
    Bytes header(Aac()[0].data.begin(), Aac()[0].data.begin() + 7);
    Bytes notAdts = Aac()[0].data;
    // 0xEF leaves the second syncword nibble as 0xE, so the 12-bit sync check fails.
    notAdts[1] = 0xEF;
    // The logged write length is the input length minus 7: 7 bytes give 0 and 0 bytes give -7.
    // Both are refused with -1 and logged as a length, not as a syncword fault.
    struct Case {
        const char* name;
        const uint8_t* data;
        uint32_t length;
        int32_t result;
        std::string log;
    } cases[] = {
        {"header only", header.data(), 7, -1, self + "uiWriteLen [0] "},
        {"empty", nullptr, 0, -1, self + "uiWriteLen [-7] "},
        {"no syncword", notAdts.data(), uint32_t(notAdts.size()), -3,
         self + "the audio is not aac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = 0;
        EXPECT_EQ(CaptureLog([&] { result = Mp4Muxer_InputAac(task, c.data, c.length); }), c.log);
        EXPECT_EQ(result, c.result);
    }
    // None of the three refusals counted a frame.
    EXPECT_EQ(task->uiAudioFrameNum, 0u);
    // Eight bytes make a one-byte sample.
    Bytes eight = header;
    eight.push_back(0x5A);
    // The return is the number of payload bytes written.
    EXPECT_EQ(Mp4Muxer_InputAac(task, eight.data(), 8), 1);
    EXPECT_GT(Mp4Muxer_Close(id, 25), 0);
    Bytes file = ReadFileBytes(out);
    EXPECT_EQ(Entries32(file, "moov/trak#1/mdia/minf/stbl/stsz"), std::vector<uint32_t>{1});
    EXPECT_EQ(Probe(out, "a:0")["nb_read_packets"], "1");
}

TEST(Mp4AudioTest, AudioBeforeTheFirstVideoFrameIsDropped) {
    TempDir dir("mp4-audio");
    fs::path out = dir / "early.mp4";
    uint32_t id = NewTask(out);
    // Before any video frame, audio is logged and dropped.
    EXPECT_EQ(CaptureLog([&] { InputAudio(id, Aac()[0].data); }),
              Self(id) + "please to get a i frame");
    EXPECT_EQ(GetMp4MuxerById(id)->uiAudioFrameNum, 0u);
    // For the first frame the return is the file offset just past its sample (32 bytes of head
    // plus the sample), which is where the next sample starts.
    int32_t head = InputFrame(id, Video()[0].data, 0);
    ASSERT_GT(head, 0);
    // Audio frames 0 and 1 are never given again: frames 2..9 go in around video frames 1..4,
    // which makes the eight audio samples.
    for (size_t i = 1; i < 5; ++i) {
        InputAudio(id, Aac()[2 * i].data);
        InputAudio(id, Aac()[2 * i + 1].data);
        ASSERT_GT(InputFrame(id, Video()[i].data, int32_t(40 * i)), 0);
    }
    ASSERT_GT(Mp4Muxer_Close(id, 25), 0);
    Bytes file = ReadFileBytes(out);
    auto videoOffsets = Entries32(file, "moov/trak#0/mdia/minf/stbl/stco");
    auto audioOffsets = Entries32(file, "moov/trak#1/mdia/minf/stbl/stco");
    ASSERT_EQ(audioOffsets.size(), 8u);
    // 32 is the head: ftyp followed by the mdat header.
    EXPECT_EQ(videoOffsets[0], 32u);
    EXPECT_EQ(audioOffsets[0], uint32_t(head));  // right behind the first video sample
    std::vector<MediaPacket> taken(Aac().begin() + 2, Aac().begin() + 10);
    EXPECT_TRUE(SameBytes(AudioBack(out), ExpectedAudio(taken, true)));
    EXPECT_EQ(DecodeErrors(out), "");
}

TEST(Mp4AudioTest, G711AndPcmRuns) {
    using Runs = std::vector<std::pair<uint32_t, uint32_t>>;
    // Runs are (count, delta) pairs, and equal neighbouring deltas merge: 320, 160, 160, 320 gives
    // {1,320},{2,160},{1,320}. A-law and mu-law have one sample per byte; PCM has two bytes per
    // sample, so 640 bytes give a delta of 320.
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint32_t> frameBytes;
        Runs runs;
        const char* entry;
        const char* codecName;
    } cases[] = {
        {"A-law", MP4_AUDIO_ALAW, {320, 320, 320, 320, 320}, {{5, 320}}, "alaw", "pcm_alaw"},
        {"A-law, changing",
         MP4_AUDIO_ALAW,
         {320, 160, 160, 320},
         {{1, 320}, {2, 160}, {1, 320}},
         "alaw",
         "pcm_alaw"},
        {"mu-law", MP4_AUDIO_ULAW, {160, 160, 160}, {{3, 160}}, "ulaw", "pcm_mulaw"},
        {"PCM", MP4_AUDIO_PCM, {640, 640, 640, 640}, {{4, 320}}, "sowt", "pcm_s16le"},
    };
    TempDir dir("mp4-audio");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path out = dir / "g711.mp4";
        uint32_t id = NewTask(out);
        EXPECT_EQ(CaptureLog([&] { Mp4Muxer_SetAudioType(id, c.type, 8000); }),
                  "tast[" + Address(GetMp4MuxerById(id)) + "] audiotype[" + std::to_string(c.type) +
                      "] set ok");
        Bytes all;
        uint32_t samples = 0;
        for (size_t i = 0; i < c.frameBytes.size(); ++i) {
            // A video frame goes first each round, so the audio after it is accepted.
            ASSERT_GT(InputFrame(id, Video()[i].data, int32_t(40 * i)), 0);
            Bytes frame(c.frameBytes[i]);
            // The pattern shifts with the frame index (wrapping in uint8_t), so the byte
            // comparison at the end catches frames that come back out of order.
            for (size_t b = 0; b < frame.size(); ++b) frame[b] = uint8_t(b * 7 + i);
            EXPECT_EQ(Mp4Muxer_InputG711(GetMp4MuxerById(id), frame.data(), frame.size()),
                      int32_t(frame.size()));
            all.insert(all.end(), frame.begin(), frame.end());
            samples += c.type == MP4_AUDIO_PCM ? c.frameBytes[i] / 2 : c.frameBytes[i];
        }
        ASSERT_GT(Mp4Muxer_Close(id, 25), 0);
        Bytes file = ReadFileBytes(out);
        EXPECT_EQ(SttsRuns(file, "moov/trak#1/mdia/minf/stbl/stts"), c.runs);
        // stsz keeps byte sizes, not sample counts.
        EXPECT_EQ(Entries32(file, "moov/trak#1/mdia/minf/stbl/stsz"), c.frameBytes);
        auto entry = FindBox(file, kEntry + c.entry);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->size, 36u);                     // no esds
        EXPECT_EQ(U16At(file, entry->offset + 24), 1);   // channelcount
        EXPECT_EQ(U16At(file, entry->offset + 26), 16);  // samplesize
        EXPECT_EQ(U32At(file, entry->offset + 32), 8000u << 16);
        auto mdhd = FindBox(file, "moov/trak#1/mdia/mdhd");
        // The media time scale is the rate passed to SetAudioType.
        EXPECT_EQ(U32At(file, mdhd->offset + 20), 8000u);
        // The duration in samples: A-law 5 × 320 = 1600, PCM 4 × 640 / 2 = 1280.
        EXPECT_EQ(U32At(file, mdhd->offset + 24), samples);
        auto audio = Probe(out, "a:0");
        EXPECT_EQ(audio["codec_name"], c.codecName);
        EXPECT_EQ(audio["sample_rate"], "8000");
        EXPECT_EQ(audio["channels"], "1");
        EXPECT_EQ(audio["nb_read_packets"], std::to_string(c.frameBytes.size()));
        EXPECT_EQ(DecodeErrors(out), "");
        // The G.711 and PCM bytes come back unchanged.
        EXPECT_TRUE(SameBytes(AudioBack(out), all));
    }
}

TEST(Mp4AudioTest, G711FramesThatAreRefused) {
    TempDir dir("mp4-audio");
    uint32_t id = TaskWithVideo(dir / "refused.mp4");
    Mp4MuxerTask* task = GetMp4MuxerById(id);
    // 160 zero bytes, not an ADTS syncword.
    const uint8_t frame[160] = {};
    // Never set: the task stays AAC and G.711 bytes fail the ADTS check.
    EXPECT_EQ(CaptureLog([&] { Mp4Muxer_InputAudio(id, frame, sizeof frame); }),
              Self(id) + "the audio is not aac");
    // Writes a type directly into the task, bypassing SetAudioType, so that InputG711 meets a type
    // it does not handle and returns 0.
    task->uiAudioType = 5;
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(Mp4Muxer_InputG711(task, frame, sizeof frame), 0); }),
              Self(id) + "audio type[5] error");
    // A valid type but a zero length returns -2.
    task->uiAudioType = MP4_AUDIO_ALAW;
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(Mp4Muxer_InputG711(task, frame, 0), -2); }),
              Self(id) + "audio data len error");
    EXPECT_EQ(task->uiAudioFrameNum, 0u);
    ASSERT_GT(Mp4Muxer_Close(id, 25), 0);
    // Only the first video frame reached the file, and none of the audio.
    EXPECT_EQ(Probe(dir / "refused.mp4", "v:0")["nb_read_packets"], "1");
}

// An 88200 Hz track: the 16.16 sample rate field keeps the low 16 bits (88200 - 65536), the media
// time scale and the AudioSpecificConfig carry the real rate.
TEST(Mp4AudioTest, SampleRateAbove65535) {
    auto aac = AudioFrames(Aac88200Fixture());
    TempDir dir("mp4-audio");
    fs::path out = dir / "88200.mp4";
    uint32_t id = TaskWithVideo(out);
    for (const MediaPacket& frame : aac) InputAudio(id, frame.data);
    ASSERT_GT(Mp4Muxer_Close(id, 25), 0);
    Bytes file = ReadFileBytes(out);
    auto mp4a = FindBox(file, kEntry + "mp4a");
    ASSERT_TRUE(mp4a);
    EXPECT_EQ(U32At(file, mp4a->offset + 32), 22664u << 16);
    EXPECT_EQ(U32At(file, FindBox(file, "moov/trak#1/mdia/mdhd")->offset + 20), 88200u);
    // Object type 2, frequency index 1 and two channels: 00010 0001 0010 000 = 0x1090.
    EXPECT_EQ(U16At(file, FindBox(file, kEntry + "mp4a/esds")->offset + 34), 0x1090);
    auto audio = Probe(out, "a:0");
    EXPECT_EQ(audio["sample_rate"], "88200");
    EXPECT_EQ(audio["nb_read_packets"], std::to_string(aac.size()));
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_TRUE(SameBytes(AudioBack(out), ExpectedAudio(aac, true)));
}

// With protection_absent 0 a CRC follows the header; it is not part of the AAC frame.
TEST(Mp4AudioTest, AdtsCrcIsNotWrittenIntoTheSample) {
    TempDir dir("mp4-audio");
    fs::path out = dir / "crc.mp4";
    uint32_t id = TaskWithVideo(out);
    std::vector<MediaPacket> taken(Aac().begin(), Aac().begin() + 30);
    for (const MediaPacket& frame : taken) {
        // Frequency index 3 and two channels, each frame with a CRC.
        Bytes withCrc = WithAdts(frame.data, 1, 3, 2, true);
        // A 9-byte header, so the result is the original payload size, frame size minus 7.
        EXPECT_EQ(Mp4Muxer_InputAac(GetMp4MuxerById(id), withCrc.data(), withCrc.size()),
                  int32_t(frame.data.size() - 7));
    }
    ASSERT_GT(Mp4Muxer_Close(id, 25), 0);
    EXPECT_TRUE(SameBytes(AudioBack(out), ExpectedAudio(taken, true)));
    EXPECT_EQ(DecodeErrors(out), "");
}

}  // namespace
