// Fuzz input: byte 0 picks the save type (bit 0: raw instead of MP4); then a recording name (its
// length in one byte, at most 50, then its bytes); then what the download connection delivers
// for that file, each message as one byte for its kind (data, picture, a frame too long for the
// reader's buffer, anything else) and a body preceded by its length in two little-endian bytes.
// An empty data body is the device's end-of-file marker. The receive side takes each message as
// the receive thread does: the media frame checks, the NAL split into the MP4 writer or the raw
// file, the picture file, the file names. At the end of the input the file ends as at an end
// marker; every file made must lie directly in the scratch folder.
#include <cstdlib>
#include <string>
#include <vector>

#include "download/download_core.h"
#include "fuzz_input.h"
#include "fuzz_views.h"

// The transfer thread's part in a file, without a device: asking for one file and its end.
struct DownloadSaverProbe {
    static void BeginFile(CDownloadCore& core, bool raw, const std::string& name) {
        core.m_bDownloading = 1;
        core.m_iSaveType = raw ? 1 : 0;
        {
            std::lock_guard lock(core.m_lock);
            core.m_saveFolder = ScratchFolder();
        }
        core.BeginFile(0, name);
    }
    static void Take(CDownloadCore& core, const ReceivedMessage& message) {
        core.TakeMessage(message, kDownloadBufferSize);
    }
    static void EndDownload(CDownloadCore& core) {
        core.m_bDownloading = 0;
        std::lock_guard lock(core.m_lock);
        core.m_bFileActive = false;
    }
};

namespace {

// A message as the download reader hands it on.
ReceivedMessage Delivered(uint32_t type, std::vector<uint8_t>& body) {
    ReceivedMessage message;
    message.status = ReceiveStatus::Message;
    message.header = {type, static_cast<int32_t>(kHeaderSize + body.size()), 0};
    message.body = {body.data(), body.size()};
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietDownloadView view;
    static DownloadTimings timings = [] {
        DownloadTimings quick;
        quick.endPauseMs = 0;
        return quick;
    }();
    static CDownloadCore core(view, timings);  // made once: it starts a receive thread
    FuzzInput input(data, size);
    const bool raw = input.Byte() & 1;
    const std::span<const uint8_t> name = input.Bytes(input.Byte() % (kFileNameSize + 1));
    DownloadSaverProbe::BeginFile(core, raw, std::string(name.begin(), name.end()));

    while (!input.Empty()) {
        const uint8_t kind = input.Byte() % 4;
        const std::span<const uint8_t> piece = input.Piece();
        std::vector<uint8_t> body(piece.begin(), piece.end());
        switch (kind) {
            case 0:
                DownloadSaverProbe::Take(core, Delivered(MSG_DOWNLOAD_DATA, body));
                break;
            case 1:
                DownloadSaverProbe::Take(core, Delivered(MSG_DOWNLOAD_PICTURE, body));
                break;
            case 2: {
                ReceivedMessage tooLong;
                tooLong.status = ReceiveStatus::Dropped;
                tooLong.header = {MSG_DOWNLOAD_DATA, static_cast<int32_t>(kDownloadBufferSize + 1),
                                  0};
                DownloadSaverProbe::Take(core, tooLong);
                break;
            }
            default: {
                ReceivedMessage other;
                other.status = ReceiveStatus::Dropped;
                other.header = {MSG_STREAM_FRAME, static_cast<int32_t>(kHeaderSize + body.size()),
                                0};
                DownloadSaverProbe::Take(core, other);
                break;
            }
        }
    }
    std::vector<uint8_t> none;
    DownloadSaverProbe::Take(core, Delivered(MSG_DOWNLOAD_DATA, none));
    DownloadSaverProbe::EndDownload(core);
    if (!ScratchHoldsOnlyFiles()) std::abort();
    return 0;
}
