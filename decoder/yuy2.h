// Planar YUV to packed 4:2:2 (YUY2 byte order Y0 U Y1 V): pure byte interleaving, no colour
// arithmetic. For each pixel pair (x, x + 1) of row y the output holds Y[y][x], U[y / 2][x / 2],
// Y[y][x + 1], V[y / 2][x / 2].
#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#define ORTIVEL_HAVE_SSE2 1
#else
#define ORTIVEL_HAVE_SSE2 0
#endif
// The AVX2 variant needs per-function target attributes and the CPU feature query of GCC/Clang.
#if ORTIVEL_HAVE_SSE2 && defined(__GNUC__)
#define ORTIVEL_HAVE_AVX2 1
#else
#define ORTIVEL_HAVE_AVX2 0
#endif

namespace ortivel {

// Converts a planar 4:2:0 picture. Chroma rows are taken yStride / 2 apart and hold
// (width + 1) / 2 samples; there are (height + 1) / 2 of them. Writes exactly width * 2 bytes of
// each of the height destination rows, dstStride apart. Any width and height (odd ones too);
// nothing for a width or height of 0 or less.
void PlanarToPackedYuy2(const uint8_t* pY, int32_t nYStride, const uint8_t* pU, const uint8_t* pV,
                        uint8_t* pDst, int32_t nWidth, int32_t nHeight, int32_t nDstStride);

// The two implementations behind it, producing identical bytes; exposed for tests and benchmarks.
void PlanarToPackedYuy2Portable(const uint8_t* pY, int32_t nYStride, const uint8_t* pU,
                                const uint8_t* pV, uint8_t* pDst, int32_t nWidth, int32_t nHeight,
                                int32_t nDstStride);
#if ORTIVEL_HAVE_SSE2
// AVX2 variant used when the processor has it (32-byte stores); null pointer when it has not.
using PlanarToPackedYuy2Fn = void (*)(const uint8_t*, int32_t, const uint8_t*, const uint8_t*,
                                      uint8_t*, int32_t, int32_t, int32_t);
PlanarToPackedYuy2Fn PlanarToPackedYuy2Avx2();
void PlanarToPackedYuy2Sse2(const uint8_t* pY, int32_t nYStride, const uint8_t* pU,
                            const uint8_t* pV, uint8_t* pDst, int32_t nWidth, int32_t nHeight,
                            int32_t nDstStride);
#endif

// Any other 8-bit planar layout (4:2:2, 4:4:4, 4:4:0, 4:1:1, grey): output row y takes chroma row
// y >> chromaShiftY, and pixel pair m takes chroma column (2 * m) >> chromaShiftX, so 4:2:2 keeps
// all its chroma and 4:4:4 keeps the chroma of each pair's first pixel. With pU or pV null the
// chroma bytes are 128 (grey). With shifts 1 and 1 and chromaStride = yStride / 2 it gives the same
// bytes as PlanarToPackedYuy2.
void AnyPlanarToPackedYuy2(const uint8_t* pY, int32_t nYStride, const uint8_t* pU,
                           const uint8_t* pV, int32_t nChromaStride, int32_t nChromaShiftX,
                           int32_t nChromaShiftY, uint8_t* pDst, int32_t nWidth, int32_t nHeight,
                           int32_t nDstStride);

}  // namespace ortivel
