// Fuzz input: the body of a record-list reply. The main window's core fills its list from it, the
// download takes that list as its rows, and each name goes where names go: the recording's
// length for the slider, the timeline's spans, the output file name, an output file created in a
// scratch folder. Checked: at most 1024 rows and no more than arrived, names of at most 50 bytes,
// file names without separators, control characters or dot runs, every file inside the folder, and
// a timeline whose spans, gaps, hits and view stay inside their bounds.
#include <cstdlib>
#include <mutex>

#include "download/download_core.h"
#include "download/download_rules.h"
#include "fuzz_input.h"
#include "fuzz_views.h"
#include "playback/mirovan_core.h"
#include "playback/timeline_model.h"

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

// The names on a timeline of the years the calendar conversion takes: every span is a positive
// length, the gaps are ordered and inside the range, a span's start hits a span holding it, and
// the view stays inside the range however it is zoomed and panned.
void CheckTimeline(const std::vector<std::string>& names) {
    constexpr int64_t kRangeStart = 0, kRangeEnd = 32503680000;  // 1970 to 3000
    CTimelineModel model;
    model.SetRecords(kRangeStart, kRangeEnd, names);
    for (const TimelineSpan& span : model.Spans()) {
        Check(span.start < span.end && span.row >= 0 && span.row < static_cast<int>(names.size()));
        if (span.start < kRangeStart || span.start >= kRangeEnd) continue;
        const auto hit = model.HitTest(span.start);
        Check(hit.has_value() && hit->offsetSeconds >= 0);
    }
    int64_t previousEnd = kRangeStart;
    for (const TimelineGap& gap : model.Gaps()) {
        Check(gap.start >= previousEnd && gap.start < gap.end && gap.end <= kRangeEnd);
        previousEnd = gap.end;
    }
    for (const double factor : {1e-9, 0.5, 3.0, 1e9}) {
        const int64_t anchor = model.Spans().empty() ? 0 : model.Spans().front().start;
        model.ZoomAt(factor, anchor);
        model.PanBy(anchor % 100000);
        Check(model.ViewStart() >= kRangeStart && model.ViewEnd() <= kRangeEnd &&
              model.ViewEnd() - model.ViewStart() >= CTimelineModel::kMinViewSeconds);
    }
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
    Check(core.Records().size() == view.names.size());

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
    CheckTimeline(view.names);

    // The record list on its own, whatever its count says.
    RecordList list;
    ReadRecordList(data, size, list);
    for (int i = -1; i <= kMaxRecords; ++i) Check(RecordName(list, i).size() <= kFileNameSize);
    return 0;
}
