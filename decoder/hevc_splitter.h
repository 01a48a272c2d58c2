// Cuts an H.265 byte stream into the pieces the H.265 decoder hands to the codec: each parameter
// set on its own, each picture's slices together.
#pragma once

#include <cstdint>

namespace ortivel {

// Length of the piece at the start of data. A byte-by-byte scan with a window of the last four
// bytes looks for a three-byte start code 00 00 01 and the first byte of the NAL unit header after
// it (forbidden bit and top layer-id bit ignored). It cuts just before the start code of
//  - a slice whose first_slice_segment_in_pic_flag is set, once the piece holds a slice or a
//    parameter set;
//  - a video, sequence or picture parameter set, once the piece holds a parameter set and no slice.
// Without a cut the piece is all of size. 0 when data is null or size is 4 or less (the decoder
// then flushes the codec). Of a four-byte start code 00 00 00 01 the first zero stays with the
// previous piece.
uint32_t NextPieceLength(const uint8_t* data, uint32_t size);

}  // namespace ortivel
