/*
 * Encodes bytes to padded Base64 with a CR LF after each 76 characters, and decodes it back. The
 * encoder writes whole three-byte groups through Base64EncodeGroup, pads a one- or two-byte tail
 * by hand, and breaks lines in one lambda that counts output characters. All three decoders share
 * DecodeEach, which walks the text and hands each byte to a callback: a vector, a bounded buffer
 * that keeps counting, or a full decode copied out in whole elements.
 */
#include "core/base64.h"

#include "core/check.h"

#include <cstring>

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

std::uint32_t Reverse(char c) { return Base64ReverseTable[static_cast<std::uint8_t>(c)]; }

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    // Groups of four output characters, rounded up: 4 bytes give 2 groups, the second padded.
    const std::size_t groupCount = (n + 2) / 3;
    std::string out;
    // Room for every group plus CR LF after each 19 groups: 57 bytes give 19 groups, 76 characters
    // and one CR LF, 78 in all.
    out.reserve(groupCount * 4 + (groupCount / (Base64LineLength / 4)) * 2);
    std::size_t lineCount = 0;
    std::size_t i = 0;
    auto emitGroup = [&](char c0, char c1, char c2, char c3) {
        const char group[4] = {c0, c1, c2, c3};
        out.append(group, 4);
        lineCount += 4;
        // The break follows every full line, so an output that ends on a full line ends with CR
        // LF.
        if (lineCount == Base64LineLength) {
            out.append("\r\n", 2);
            lineCount = 0;
        }
    };
    for (; i + 3 <= n; i += 3) {
        char group[4];
        Base64EncodeGroup(bytes.data() + i, group);
        emitGroup(group[0], group[1], group[2], group[3]);
    }
    if (n - i == 1) {
        const std::uint32_t b0 = bytes[i];
        // One leftover byte fills two characters, its low two bits moved to the top of the second:
        // 0x4D gives "TQ==".
        emitGroup(Base64Alphabet[b0 >> 2], Base64Alphabet[(b0 & 3) << 4], '=', '=');
    } else if (n - i == 2) {
        const std::uint32_t b0 = bytes[i], b1 = bytes[i + 1];
        emitGroup(Base64Alphabet[b0 >> 2], Base64Alphabet[((b0 & 3) << 4) | (b1 >> 4)],
                  Base64Alphabet[(b1 & 15) << 2], '=');
    }
    return out;
}

std::string BytesToBase64(const void* bytes, std::size_t count) {
    if (bytes == nullptr) return {};
    return Base64Encode(std::span(static_cast<const std::uint8_t*>(bytes), count));
}

namespace {

// Decodes the text, handing each byte to emit in order (see Base64Decode for what a
// malformed text yields).
template <typename Emit>
void DecodeEach(std::string_view text, Emit&& emit) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (IsLineBreak(text[i])) {
            ++i;
            continue;
        }
        // A whole group with no break or padding inside is the common case.
        if (i + 4 <= n) {
            const std::uint32_t d0 = Reverse(text[i]), d1 = Reverse(text[i + 1]);
            const std::uint32_t d2 = Reverse(text[i + 2]), d3 = Reverse(text[i + 3]);
            // A character outside the alphabet, including '=', CR and LF, maps to 0xFFFFFFFF and
            // sends the group to the path below.
            if (((d0 | d1 | d2 | d3) & 0xFFFFFFC0u) == 0) {
                emit(static_cast<std::uint8_t>((d0 << 2) | (d1 >> 4)));
                emit(static_cast<std::uint8_t>((d1 << 4) | (d2 >> 2)));
                emit(static_cast<std::uint8_t>((d2 << 6) | d3));
                i += 4;
                continue;
            }
        }
        // A group needs two characters to yield its first byte; a lone trailing one yields
        // nothing rather than a byte made up from past the end of the text.
        if (n - i < 2) break;
        const std::uint32_t d0 = Reverse(text[i]);
        const std::uint32_t d1 = Reverse(text[i + 1]);
        i += 2;
        // Tracing "TQ==": 'T' is 19 and 'Q' is 16, giving (19 << 2) | 1 = 0x4D; the '=' then stops
        // decoding.
        emit(static_cast<std::uint8_t>((d0 << 2) | ((d1 >> 4) & 3)));
        if (i < n && IsLineBreak(text[i])) ++i;
        // Padding ends the whole decode, not only the group, so anything after the first '=' is
        // ignored.
        if (i >= n || text[i] == '=') break;
        const std::uint32_t d2 = Reverse(text[i]);
        ++i;
        emit(static_cast<std::uint8_t>((d1 << 4) | ((d2 >> 2) & 15)));
        if (i < n && IsLineBreak(text[i])) ++i;
        if (i >= n || text[i] == '=') break;
        const std::uint32_t d3 = Reverse(text[i]);
        ++i;
        emit(static_cast<std::uint8_t>((d2 << 6) | d3));
    }
}

}  // namespace

std::vector<std::uint8_t> Base64Decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Three bytes per four characters plus room for a partial group.
    out.reserve(text.size() / 4 * 3 + 3);
    DecodeEach(text, [&](std::uint8_t byte) { out.push_back(byte); });
    return out;
}

std::size_t Base64DecodeInto(std::string_view text, std::uint8_t* destination,
                             std::size_t capacityBytes) {
    std::size_t count = 0;
    DecodeEach(text, [&](std::uint8_t byte) {
        // Bytes past the capacity are counted but not written, so the result tells whether the
        // buffer was large enough.
        if (count < capacityBytes) destination[count] = byte;
        ++count;
    });
    return count;
}

std::size_t Base64ToBytes(std::string_view text, void* destination, std::size_t capacityBytes,
                          std::size_t elementSize) {
    ORBELLE_CHECK(elementSize > 0);
    if (text.empty()) return 0;
    const std::vector<std::uint8_t> bytes = Base64Decode(text);
    std::size_t count = bytes.size() < capacityBytes ? bytes.size() : capacityBytes;
    // Only whole elements are copied: a capacity of 10 and a 12-byte decode with elementSize 4
    // copy 8.
    count -= count % elementSize;
    if (count > 0) std::memcpy(destination, bytes.data(), count);
    return count;
}
