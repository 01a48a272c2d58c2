/*
 * Computes SHA-256 as a stream. Update gathers bytes into 64-byte blocks in pending_ and hands
 * whole blocks to Blocks, which runs either the x86 SHA-instruction loop or PortableBlock on the
 * shared eight-word state_. Finish then pads the stream and reads the digest out. The engine is
 * fixed in the constructor, so both paths must leave state_ in the same word order between calls.
 * DigestDescriptor streams a descriptor through one hasher in 1 MiB reads and writes the digest as
 * hex; DigestFile opens and closes the file around it.
 */
#include "download/sha256.h"

#include "download/new_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define MIROVAN_SHA_X86 1
#include <immintrin.h>
#endif

namespace {

// The 64 SHA-256 round constants, one per round; the instruction path reads them four at a time at
// kRound + 4 * step.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Callers pass n from 2 to 25; an n of 0 would shift by 32, which is undefined for a 32-bit value.
uint32_t RotateRight(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

#ifdef MIROVAN_SHA_X86
// The blocks with the x86 SHA extensions, several times faster than the portable code. The state
// is kept as the instructions want it: ABEF and CDGH in two registers. Each step of the loop
// takes four message words and runs four rounds; from the fifth step on the words are computed
// from the last sixteen.
__attribute__((target("sha,sse4.1"))) void ShaInstructionBlocks(uint32_t* state,
                                                                const uint8_t* data, size_t count) {
    const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, data += 64) {
        // Kept for the feed-forward after the 64 rounds, as in PortableBlock.
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i words[4];  // the last four groups of message words, by step modulo 4
        for (int step = 0; step < 16; ++step) {
            __m128i group;
            if (step < 4) {
                group = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * step)), bigEndian);
            } else {
                // words[step & 3] still holds the group of step-4, and the next slots hold those
                // of step-3, -2 and -1. At step 5, back4 is words[1] from step 1 and back1 is
                // words[0] from step 4.
                const __m128i back4 = words[step & 3], back3 = words[(step + 1) & 3];
                const __m128i back2 = words[(step + 2) & 3], back1 = words[(step + 3) & 3];
                group = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(back4, back3),
                                                           _mm_alignr_epi8(back1, back2, 4)),
                                             back1);
            }
            // Overwrites the step-4 group, which no later step needs.
            words[step & 3] = group;
            __m128i input = _mm_add_epi32(
                group, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * step)));
            // Each sha256rnds2 runs two rounds on two of the group's four words, with the two
            // registers swapping roles, so the pair makes the four rounds of this step.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, input);
            input = _mm_shuffle_epi32(input, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, input);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // Undoes the packing done on entry, so state_ again holds the words in the order PortableBlock
    // and Finish use.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

}  // namespace

bool CSha256::HasShaInstructions() {
#ifdef MIROVAN_SHA_X86
    // Checked once per process; the static's initialisation is thread-safe, so concurrent hashers
    // share the answer.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
    }();
    return has;
#else
    return false;
#endif
}

// Portable always uses the portable code; Fastest falls back to it when the processor lacks the
// instructions. The state starts at the SHA-256 initial hash values.
CSha256::CSha256(Engine engine)
    : useShaInstructions_(engine == Engine::Fastest && HasShaInstructions()),
      state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// count is a number of 64-byte blocks; data must hold count * 64 bytes.
void CSha256::Blocks(const uint8_t* data, size_t count) {
#ifdef MIROVAN_SHA_X86
    if (useShaInstructions_) return ShaInstructionBlocks(state_.data(), data, count);
#endif
    for (; count > 0; --count, data += 64) PortableBlock(data);
}

void CSha256::PortableBlock(const uint8_t* block) {
    uint32_t w[64];
    // The block's bytes become sixteen big-endian words, and the schedule is then extended to 64.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
               uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 =
            RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 =
            RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        const uint32_t choice = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + choice + kRound[i] + w[i];
        const uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Feed-forward: the block's result is added into the running state.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

// On return pendingLength_ is always below 64. With 60 bytes pending and 10 given, 4 complete the
// pending block, which is hashed, and the other 6 become the new pending bytes.
void CSha256::Update(const uint8_t* data, size_t length) {
    totalLength_ += length;
    if (pendingLength_ > 0) {
        const size_t take = std::min(length, pending_.size() - pendingLength_);
        std::memcpy(pending_.data() + pendingLength_, data, take);
        pendingLength_ += take;
        data += take;
        length -= take;
        if (pendingLength_ < pending_.size()) return;
        Blocks(pending_.data(), 1);
        pendingLength_ = 0;
    }
    // Whole blocks straight from the caller's bytes; the rest waits for more.
    const size_t whole = length / pending_.size();
    Blocks(data, whole);
    data += whole * pending_.size();
    length -= whole * pending_.size();
    std::memcpy(pending_.data(), data, length);
    pendingLength_ = length;
}

// The bit count is taken before the padding, because the padding goes through Update and grows
// totalLength_. A 3-byte input ends in one block with 52 zeros. A 56-byte input needs two blocks,
// as the zeros run past 64 and on to 56 in the next block.
std::array<uint8_t, 32> CSha256::Finish() {
    const uint64_t bits = totalLength_ * 8;
    const uint8_t one = 0x80, zero = 0;
    Update(&one, 1);
    while (pendingLength_ != 56) Update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(length, 8);
    std::array<uint8_t, 32> digest;
    // The digest is the eight state words, each written big-endian.
    for (int i = 0; i < 32; ++i)
        digest[i] = static_cast<uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

// Reads until ReadSome gives 0; any negative result drops the whole digest. The descriptor stays
// open, so the caller closes it.
std::optional<FileDigest> DigestDescriptor(int descriptor, CSha256::Engine engine) {
    CSha256 sha(engine);
    FileDigest digest;
    std::vector<uint8_t> buffer(1 << 20);
    while (true) {
        const int64_t got = ReadSome(descriptor, buffer.data(), buffer.size());
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        sha.Update(buffer.data(), static_cast<size_t>(got));
        digest.size += static_cast<uint64_t>(got);
    }
    static const char* kHex = "0123456789abcdef";
    for (uint8_t byte : sha.Finish()) {
        digest.sha256 += kHex[byte >> 4];
        digest.sha256 += kHex[byte & 15];
    }
    return digest;
}

// The descriptor is closed whether or not the digest succeeded.
std::optional<FileDigest> DigestFile(const std::filesystem::path& path, CSha256::Engine engine) {
    const int descriptor = OpenRegularFile(path);
    if (descriptor < 0) return std::nullopt;
    auto digest = DigestDescriptor(descriptor, engine);
    CloseDescriptor(descriptor);
    return digest;
}
