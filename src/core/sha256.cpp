/*
 * Computes the SHA-256 digest of a byte run. Sha256 passes each whole 64-byte block to Compress,
 * which folds it into an eight-word state, then pads the remaining bytes into one or two final
 * blocks and writes the state out big-endian. Sha256Hex formats that digest.
 */
#include "core/sha256.h"

#include <bit>
#include <cstring>

namespace {

// One constant per round of Compress, added in round order.
constexpr std::array<std::uint32_t, 64> RoundConstants{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Runs the compression function over one 64-byte block.
void Compress(std::array<std::uint32_t, 8>& h, const std::uint8_t* block) {
    // The first 16 schedule words are the block read big-endian; the rest are expanded from
    // earlier words.
    std::array<std::uint32_t, 64> w{};
    for (int i = 0; i < 16; ++i) {
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 =
            std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 =
            std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The rounds work on a copy, which is added back into h only after all 64.
    std::array<std::uint32_t, 8> v = h;
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t e = v[4];
        const std::uint32_t a = v[0];
        const std::uint32_t t1 = v[7] + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +
                                 ((e & v[5]) ^ (~e & v[6])) + RoundConstants[i] + w[i];
        const std::uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) +
                                 ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
        // Each round shifts the eight registers by one, with new values entering at 0 and 4.
        v = {t1 + t2, a, v[1], v[2], v[3] + t1, e, v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i) h[i] += v[i];
}

}  // namespace

std::array<std::uint8_t, 32> Sha256(const void* bytes, std::size_t count) {
    std::array<std::uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    std::size_t done = 0;
    // done never exceeds count, so count - done cannot wrap; a zero count compresses no whole
    // block.
    for (; count - done >= 64; done += 64) Compress(h, data + done);
    // The tail, the 0x80 marker and the bit length, in one or two final blocks.
    std::array<std::uint8_t, 128> tail{};
    const std::size_t rest = count - done;
    // The guard keeps a null pointer with a zero count away from memcpy.
    if (rest > 0) std::memcpy(tail.data(), data + done, rest);
    tail[rest] = 0x80;
    // The tail needs rest bytes, the 0x80 marker and 8 length bytes: rest 55 fills exactly 64,
    // rest 56 needs 128.
    const std::size_t tailBytes = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(count) * 8;
    for (int i = 0; i < 8; ++i) {
        // The bit count goes big-endian into the last 8 bytes of the tail.
        tail[tailBytes - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    Compress(h, tail.data());
    if (tailBytes == 128) Compress(h, tail.data() + 64);
    std::array<std::uint8_t, 32> digest{};
    for (int i = 0; i < 32; ++i) {
        // Each state word is written high byte first.
        digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

std::string Sha256Hex(const void* bytes, std::size_t count) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const std::uint8_t b : Sha256(bytes, count)) {
        // The high nibble comes first, two digits per byte, giving 64 digits.
        text += Digits[b >> 4];
        text += Digits[b & 15];
    }
    return text;
}
