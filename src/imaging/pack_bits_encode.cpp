#include "imaging/pack_bits_encode.h"

#include <algorithm>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::uint64_t LowBits = 0x0101010101010101u;
constexpr std::uint64_t HighBits = 0x8080808080808080u;

std::uint64_t Load8(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The index of the first zero byte of word, 8 when none. The lowest flag of the classic test is
// exact: a false flag only ever sits above a true one.
std::size_t FirstZeroByte(std::uint64_t word) {
    const std::uint64_t flags = (word - LowBits) & ~word & HighBits;
    return flags == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// How many bytes from p on equal *p (at least 1).
std::size_t RunLength(const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint64_t pattern = LowBits * *p;
    const std::uint8_t* q = p + 1;
    while (end - q >= 8) {
        const std::uint64_t differs = Load8(q) ^ pattern;
        if (differs != 0) {
            return static_cast<std::size_t>(q - p) +
                   static_cast<std::size_t>(std::countr_zero(differs)) / 8;
        }
        q += 8;
    }
    while (q < end && *q == *p) ++q;
    return static_cast<std::size_t>(q - p);
}

// How many bytes from p on are single (each differs from the byte after it, or is the row's
// last); 0 when p starts a run.
std::size_t SingleLength(const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t* q = p;
    while (end - q >= 9) {
        const std::size_t equal = FirstZeroByte(Load8(q) ^ Load8(q + 1));
        if (equal < 8) return static_cast<std::size_t>(q - p) + equal;
        q += 8;
    }
    while (q + 1 < end && q[0] != q[1]) ++q;
    return static_cast<std::size_t>(q - p) + (q + 1 == end ? 1 : 0);
}

enum class PackState { Base, Literal, Run, LiteralRun };

}  // namespace

std::size_t PackBitsEncodeRow(std::span<const std::uint8_t> row, std::uint8_t* out) {
    const std::uint8_t* bp = row.data();
    const std::uint8_t* const end = bp + row.size();
    std::uint8_t* op = out;
    std::uint8_t* lastLiteral = nullptr;  // the count byte of the literal being gathered
    PackState state = PackState::Base;
    // A literal's count byte holds its length less one, 127 when full.
    const auto startLiteral = [&](std::uint8_t b) {
        lastLiteral = op;
        *op++ = 0;
        *op++ = b;
    };
    const auto putRun = [&](std::size_t n, std::uint8_t b) {
        *op++ = static_cast<std::uint8_t>(1 - static_cast<int>(n));
        *op++ = b;
    };
    while (bp < end) {
        // Single bytes, taken as a stretch: each extends the literal or starts the next.
        if (state != PackState::LiteralRun) {
            std::size_t singles = SingleLength(bp, end);
            while (singles > 0) {
                if (state != PackState::Literal) {
                    startLiteral(*bp++);
                    --singles;
                    state = PackState::Literal;
                    continue;
                }
                const std::size_t take = std::min<std::size_t>(singles, 127u - *lastLiteral);
                std::memcpy(op, bp, take);
                op += take;
                bp += take;
                singles -= take;
                *lastLiteral = static_cast<std::uint8_t>(*lastLiteral + take);
                if (*lastLiteral == 127) state = PackState::Base;
            }
            if (bp == end) break;
        }
        const std::uint8_t b = *bp;
        std::size_t n = RunLength(bp, end);
        bp += n;
        for (;;) {
            if (state == PackState::LiteralRun) {
                // A run of two between a literal and a single byte joins the literal.
                if (n == 1 && op[-2] == 0xFF && *lastLiteral < 126) {
                    *lastLiteral = static_cast<std::uint8_t>(*lastLiteral + 2);
                    state = *lastLiteral == 127 ? PackState::Base : PackState::Literal;
                    op[-2] = op[-1];
                } else {
                    state = PackState::Run;
                }
                continue;
            }
            if (n == 1) {
                if (state == PackState::Literal) {
                    *op++ = b;
                    *lastLiteral = static_cast<std::uint8_t>(*lastLiteral + 1);
                    if (*lastLiteral == 127) state = PackState::Base;
                } else {
                    startLiteral(b);
                    state = PackState::Literal;
                }
                break;
            }
            state = state == PackState::Literal ? PackState::LiteralRun : PackState::Run;
            if (n > 128) {
                putRun(128, b);
                n -= 128;
                continue;
            }
            putRun(n, b);
            break;
        }
    }
    return static_cast<std::size_t>(op - out);
}
