// The name of a snapshot file: the wall-clock time of its picture in the recording.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "Mirovan 2030-05-07 10-00-02.480": the recording's start, read from its name, plus the
// picture's frame time since the recording's first frame (both in milliseconds of the stream's
// clock; a first frame time of 0 counts as none). "Mirovan snapshot" when the name carries no
// start time. The text holds no character that a file name may not.
std::string SnapshotBaseName(std::string_view recordName, uint32_t firstFrameMs,
                             uint32_t pictureMs);
