#include "decoder/yuy2.h"

#include <cstddef>
#include <cstring>

#if ORTIVEL_HAVE_SSE2
#include <immintrin.h>
#endif

namespace ortivel {
namespace {

// Pixel pairs from column x to the end of the row, by the per-pixel rule; an odd last pixel gets
// its Y and the U of its chroma column (its V would lie beyond the row).
void ConvertRowTail(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t x,
                    int32_t width) {
    for (; x + 1 < width; x += 2) {
        uint8_t* out = dst + 2 * x;
        out[0] = y[x];
        out[1] = u[x / 2];
        out[2] = y[x + 1];
        out[3] = v[x / 2];
    }
    if (x < width) {
        dst[2 * x] = y[x];
        dst[2 * x + 1] = u[x / 2];
    }
}

void ConvertRowPortable(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                        int32_t width) {
    const int32_t pairs = width / 2;
    for (int32_t m = 0; m < pairs; ++m) {
        // One 32-bit store per pair, assembled in little-endian byte order.
        const uint32_t quad = uint32_t{y[2 * m]} | uint32_t{u[m]} << 8 |
                              uint32_t{y[2 * m + 1]} << 16 | uint32_t{v[m]} << 24;
        std::memcpy(dst + 4 * m, &quad, 4);
    }
    ConvertRowTail(y, u, v, dst, pairs * 2, width);
}

// Walks the picture in row pairs (the two rows share one chroma row) and hands each output row to
// the row converter; an odd last row is converted alone.
template <typename RowPairFn>
void ForEachRowPair(const uint8_t* pY, int32_t nYStride, const uint8_t* pU, const uint8_t* pV,
                    uint8_t* pDst, int32_t nWidth, int32_t nHeight, int32_t nDstStride,
                    RowPairFn convertPair) {
    if (!pY || !pU || !pV || !pDst || nWidth <= 0 || nHeight <= 0) return;
    const ptrdiff_t yStride = nYStride, chromaStride = nYStride / 2, dstStride = nDstStride;
    for (int32_t row = 0; row < nHeight; row += 2) {
        const uint8_t* y0 = pY + row * yStride;
        const uint8_t* u = pU + (row / 2) * chromaStride;
        const uint8_t* v = pV + (row / 2) * chromaStride;
        uint8_t* d0 = pDst + row * dstStride;
        const bool pair = row + 1 < nHeight;
        convertPair(y0, pair ? y0 + yStride : nullptr, u, v, d0, pair ? d0 + dstStride : nullptr,
                    nWidth);
    }
}

}  // namespace

void PlanarToPackedYuy2Portable(const uint8_t* pY, int32_t nYStride, const uint8_t* pU,
                                const uint8_t* pV, uint8_t* pDst, int32_t nWidth, int32_t nHeight,
                                int32_t nDstStride) {
    ForEachRowPair(pY, nYStride, pU, pV, pDst, nWidth, nHeight, nDstStride,
                   [](const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                      uint8_t* d0, uint8_t* d1, int32_t width) {
                       ConvertRowPortable(y0, u, v, d0, width);
                       if (y1) ConvertRowPortable(y1, u, v, d1, width);
                   });
}

#if ORTIVEL_HAVE_SSE2
namespace {

inline void Store(uint8_t* dst, __m128i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), value);
}
inline __m128i Load16(const uint8_t* src) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
}
inline __m128i Load8(const uint8_t* src) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
}

// 16 luma samples with 8 interleaved chroma pairs (U0 V0 ... U7 V7) into 32 output bytes.
inline void Interleave16(const uint8_t* y, __m128i chromaPairs, uint8_t* dst) {
    const __m128i luma = Load16(y);
    Store(dst, _mm_unpacklo_epi8(luma, chromaPairs));
    Store(dst + 16, _mm_unpackhi_epi8(luma, chromaPairs));
}

// One or two output rows sharing a chroma row: 32 pixels per step with one load of 16 U and 16 V
// samples for both rows, then at most one step of 16, then the per-pixel tail.
void ConvertRowPairSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                        uint8_t* d0, uint8_t* d1, int32_t width) {
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m128i us = Load16(u + x / 2), vs = Load16(v + x / 2);
        const __m128i pairsLo = _mm_unpacklo_epi8(us, vs), pairsHi = _mm_unpackhi_epi8(us, vs);
        Interleave16(y0 + x, pairsLo, d0 + 2 * x);
        Interleave16(y0 + x + 16, pairsHi, d0 + 2 * x + 32);
        if (y1) {
            Interleave16(y1 + x, pairsLo, d1 + 2 * x);
            Interleave16(y1 + x + 16, pairsHi, d1 + 2 * x + 32);
        }
    }
    if (x + 16 <= width) {
        const __m128i pairs = _mm_unpacklo_epi8(Load8(u + x / 2), Load8(v + x / 2));
        Interleave16(y0 + x, pairs, d0 + 2 * x);
        if (y1) Interleave16(y1 + x, pairs, d1 + 2 * x);
        x += 16;
    }
    ConvertRowTail(y0, u, v, d0, x, width);
    if (y1) ConvertRowTail(y1, u, v, d1, x, width);
}

#if ORTIVEL_HAVE_AVX2
// 32 pixels of one or two rows per step with 32-byte stores. The byte unpacks work within each
// 128-bit half, so the halves are put back in order with a cross-lane permute before storing.
__attribute__((target("avx2"))) void ConvertRowPairAvx2(const uint8_t* y0, const uint8_t* y1,
                                                        const uint8_t* u, const uint8_t* v,
                                                        uint8_t* d0, uint8_t* d1, int32_t width) {
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m128i us = Load16(u + x / 2), vs = Load16(v + x / 2);
        // Lane 0: chroma pairs of pixels 0-15, lane 1: of pixels 16-31.
        const __m256i pairs =
            _mm256_set_m128i(_mm_unpackhi_epi8(us, vs), _mm_unpacklo_epi8(us, vs));
        for (int r = 0; r < 2; ++r) {
            const uint8_t* y = r ? y1 : y0;
            if (!y) break;
            uint8_t* d = (r ? d1 : d0) + 2 * x;
            const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
            const __m256i lo = _mm256_unpacklo_epi8(luma, pairs);  // pixels 0-7 | 16-23
            const __m256i hi = _mm256_unpackhi_epi8(luma, pairs);  // pixels 8-15 | 24-31
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                                _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32),
                                _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }
    // Clean upper register halves before the SSE2 code: the compiler leaves them dirty on a tail
    // call, and SSE2 code after that runs at less than half its speed.
    _mm256_zeroupper();
    ConvertRowPairSse2(y0 + x, y1 ? y1 + x : nullptr, u + x / 2, v + x / 2, d0 + 2 * x,
                       d1 ? d1 + 2 * x : nullptr, width - x);
}

void PlanarToPackedYuy2Avx2Impl(const uint8_t* pY, int32_t nYStride, const uint8_t* pU,
                                const uint8_t* pV, uint8_t* pDst, int32_t nWidth, int32_t nHeight,
                                int32_t nDstStride) {
    ForEachRowPair(pY, nYStride, pU, pV, pDst, nWidth, nHeight, nDstStride, ConvertRowPairAvx2);
}

#endif  // ORTIVEL_HAVE_AVX2

}  // namespace

PlanarToPackedYuy2Fn PlanarToPackedYuy2Avx2() {
#if ORTIVEL_HAVE_AVX2
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported ? PlanarToPackedYuy2Avx2Impl : nullptr;
#else
    return nullptr;
#endif
}

void PlanarToPackedYuy2Sse2(const uint8_t* pY, int32_t nYStride, const uint8_t* pU,
                            const uint8_t* pV, uint8_t* pDst, int32_t nWidth, int32_t nHeight,
                            int32_t nDstStride) {
    ForEachRowPair(pY, nYStride, pU, pV, pDst, nWidth, nHeight, nDstStride, ConvertRowPairSse2);
}
#endif

void PlanarToPackedYuy2(const uint8_t* pY, int32_t nYStride, const uint8_t* pU, const uint8_t* pV,
                        uint8_t* pDst, int32_t nWidth, int32_t nHeight, int32_t nDstStride) {
#if ORTIVEL_HAVE_SSE2
    static const PlanarToPackedYuy2Fn best =
        PlanarToPackedYuy2Avx2() ? PlanarToPackedYuy2Avx2() : PlanarToPackedYuy2Sse2;
    best(pY, nYStride, pU, pV, pDst, nWidth, nHeight, nDstStride);
#else
    PlanarToPackedYuy2Portable(pY, nYStride, pU, pV, pDst, nWidth, nHeight, nDstStride);
#endif
}

void AnyPlanarToPackedYuy2(const uint8_t* pY, int32_t nYStride, const uint8_t* pU,
                           const uint8_t* pV, int32_t nChromaStride, int32_t nChromaShiftX,
                           int32_t nChromaShiftY, uint8_t* pDst, int32_t nWidth, int32_t nHeight,
                           int32_t nDstStride) {
    if (!pY || !pDst || nWidth <= 0 || nHeight <= 0) return;
    const bool grey = !pU || !pV;
    for (int32_t row = 0; row < nHeight; ++row) {
        const uint8_t* y = pY + row * ptrdiff_t{nYStride};
        const ptrdiff_t chromaRow = (row >> nChromaShiftY) * ptrdiff_t{nChromaStride};
        uint8_t* dst = pDst + row * ptrdiff_t{nDstStride};
        for (int32_t x = 0; x < nWidth; ++x) {
            const int32_t column = (x & ~1) >> nChromaShiftX;
            const uint8_t* chroma = (x & 1) ? pV : pU;
            dst[2 * x] = y[x];
            dst[2 * x + 1] = grey ? uint8_t{128} : chroma[chromaRow + column];
        }
    }
}

}  // namespace ortivel
