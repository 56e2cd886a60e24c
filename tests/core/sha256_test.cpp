/*
 * Checks Sha256Hex, which hashes a byte range into a lowercase hex digest, against known digests,
 * including lengths on either side of where padding needs a second block, and checks that a null
 * pointer with length zero hashes as the empty input.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The standard's examples and sha256sum's digests of runs around the block and padding
// boundaries (55, 56, 64 bytes of 'a') and of a million 'a'.
TEST(Sha256, DigestsMatchTheStandardsExamplesAndBoundaryLengths) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // On failure only the input size is printed, which keeps the million-byte case readable.
        EXPECT_EQ(Sha256Hex(c.input.data(), c.input.size()), c.digest) << c.input.size();
    }
    EXPECT_EQ(Sha256Hex(nullptr, 0), cases[0].digest);
}

}  // namespace
