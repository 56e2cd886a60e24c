#pragma once

// A small part block for tests that read records by their offset: count records of shape type
// 3 (a box), each 92 bytes with three parameters. Record i has id 100 + i, the word at byte 44
// 700 + i, position (10 (i + 1), 0, 5) and parameters (2 (i + 1), 4, 6).

#include "core/byte_order.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"

#include <cstdint>
#include <vector>

inline constexpr std::uint32_t BoxRecordBytes = PartRecordFixedBytes + 12;

inline std::vector<std::uint8_t> BoxPartBlock(std::uint32_t count) {
    std::vector<std::uint8_t> bytes(PartBlockHeaderBytes + count * BoxRecordBytes, 0);
    PartBlockWriteHeader(bytes.data());
    StoreU32LE(bytes.data() + PartBlockPartCountOffset, count);
    StoreU32LE(bytes.data() + PartBlockRecordBytesOffset, count * BoxRecordBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* r = bytes.data() + PartBlockHeaderBytes + i * BoxRecordBytes;
        StoreI32LE(r + PartRecordShapeTypeOffset, 3);
        StoreI32LE(r + PartRecordParamCountOffset, 3);
        StoreU32LE(r + PartRecordPartIdOffset, 100 + i);
        StoreU32LE(r + PartRecordAux44Offset, 700 + i);
        PartRecordSetPosition(r, Vec3{10.0 * (i + 1), 0.0, 5.0});
        PartRecordSetParamVec3(r, 0, Vec3{2.0 * (i + 1), 4.0, 6.0});
    }
    return bytes;
}
