#pragma once

// SHA-256 (FIPS 180-4) of a byte run, as the tools print it to identify generated data: the
// digest as 64 lowercase hexadecimal digits, the form sha256sum and CMake's file(SHA256) give.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The 32-byte digest of count bytes; a null pointer with a zero count is the empty input.
std::array<std::uint8_t, 32> Sha256(const void* bytes, std::size_t count);

// The digest of count bytes as 64 lowercase hexadecimal digits.
std::string Sha256Hex(const void* bytes, std::size_t count);
