#pragma once

// PackBits coding of one row of bytes, as libtiff's own PackBits coder codes a scanline, byte
// for byte, so that a frame file coded here is the file libtiff would write.
//
// The row is read as runs of equal bytes. A run of two or more is coded as a run (counts above
// 128 as runs of 128 and the rest); single bytes gather into literals of at most 128 bytes.
// A run of exactly two that follows a literal and is followed by a single byte is folded into
// the literal when the literal has room for three more bytes; a run of 129 or more leaves
// its last byte as a literal of its own when 128 divides the rest.

#include <cstddef>
#include <cstdint>
#include <span>

// The most bytes PackBitsEncodeRow writes for a row of size bytes.
constexpr std::size_t PackBitsRowBound(std::size_t size) { return 2 * size + 2; }

// Codes row into out (room for PackBitsRowBound(row.size()) bytes) and returns the bytes
// written.
std::size_t PackBitsEncodeRow(std::span<const std::uint8_t> row, std::uint8_t* out);
