// Fuzz input: the body of a record-list reply. The main window's core fills its list from it, the
// download takes that list as its rows, and each name goes where names go: the recording's
// length for the slider, the output file name, an output file created in a scratch folder.
// Checked: at most 1024 rows and no more than arrived, names of at most 50 bytes, file names
// without separators, control characters or dot runs, and every file inside the folder.
#include <cstdlib>
#include <mutex>

#include "download/download_core.h"
#include "download/download_rules.h"
#include "fuzz_input.h"
#include "fuzz_views.h"
#include "playback/mirovan_core.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsSafeFileName(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos) return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || std::string_view(":/\\<>\"|?*").find(c) != std::string::npos)
            return false;
    }
    return true;
}

// Output files are made for the first few names only: each costs a few system calls.
constexpr size_t kFilesMade = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietMirovanView view;
    static QuietDownloadView downloadView;
    static CDownloadCore download(downloadView);  // made once: it starts a receive thread
    static SharedSocket noCommand{kNoSocket};
    static CommandChannel noChannel{noCommand};

    CMirovanCore core(view, nullptr);
    core.FillRecordList({data, size});
    const size_t arrived = size < 4 ? 0 : (size - 4) / kFileNameSize;
    Check(view.names.size() <= std::min<size_t>(kMaxRecords, arrived));
    Check(core.Records().count == static_cast<int32_t>(view.names.size()));

    Check(download.SetRecords(core.Records(), noChannel));
    Check(downloadView.rows == view.names);

    for (size_t i = 0; i < view.names.size(); ++i) {
        const std::string& name = view.names[i];
        Check(name.size() <= kFileNameSize && name.find('\0') == std::string::npos);
        core.ApplyRecordDuration(name);
        const std::string safe = SafeFileName(name);
        Check(IsSafeFileName(safe));
        if (i < kFilesMade) {
            std::filesystem::path path;
            if (FILE* file = CreateOutputFile(ScratchFolder(), name, ".mp4", path)) {
                std::fclose(file);
                Check(path.parent_path() == ScratchFolder());
            }
        }
    }
    Check(ScratchHoldsOnlyFiles());

    // The record list on its own, whatever its count says.
    RecordList list;
    ReadRecordList(data, size, list);
    for (int i = -1; i <= kMaxRecords; ++i) Check(RecordName(list, i).size() <= kFileNameSize);
    return 0;
}
