/*
 * Builds one part block from a folder of preset files and loads it into the library's own
 * SceneGeometry. Each shape type gets one part, taken from the base record of the first file read
 * for that type. UpdatePart then copies an incoming record onto that type's preset and rebuilds
 * the part in place. SetPresetFileSource must be called before construction; without both
 * callbacks the block holds only its header.
 */
#include "geometry/shape_library.h"

#include "core/byte_order.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "geometry/part_shape_build.h"
#include "geometry/scene_geometry.h"

#include <algorithm>
#include <cstring>

namespace {

PresetFolderLister folderLister = nullptr;
PresetFileReader fileReader = nullptr;

}  // namespace

void SetPresetFileSource(PresetFolderLister lister, PresetFileReader reader) {
    folderLister = lister;
    fileReader = reader;
}

ShapeLibrary::ShapeLibrary(std::string_view folder) : geometry(std::make_unique<SceneGeometry>()) {
    std::vector<std::uint8_t> bytes(PartBlockHeaderBytes, 0);
    PartBlockWriteHeader(bytes.data());
    std::vector<std::string> names;
    if (folderLister != nullptr && fileReader != nullptr && folderLister(folder, names) == 0) {
        std::int32_t count = 0;
        for (const std::string& name : names) {
            std::vector<PrivateBlockPtr<std::uint8_t>> records;
            std::string path(folder);
            path += '/';
            path += name;
            // Files that fail to read, come back empty or start with a null record are skipped.
            if (fileReader(records, path) != 0 || records.empty() || !records.front()) continue;
            const std::uint8_t* first = records.front().get();
            const auto type = static_cast<std::int32_t>(PartRecordShapeType(first));
            // When two files give the same type, the first in the lister's order wins.
            if (byType.contains(type)) continue;
            const std::uint32_t size = PartRecordBaseBytes(first);
            // Offsets count from the block's start, so the first preset sits at
            // PartBlockHeaderBytes.
            const auto offset = static_cast<std::int32_t>(bytes.size());
            bytes.insert(bytes.end(), first, first + size);
            // Only the base record is taken, so it must not announce an extension.
            StoreU32LE(bytes.data() + offset + PartRecordExtensionBytesOffset, 0);
            // The index is the part's position in the block, which UpdatePart passes to
            // BuildPartShape.
            byType.emplace(type, Preset{offset, count});
            ++count;
        }
        StoreI32LE(bytes.data() + PartBlockPartCountOffset, count);
        StoreU32LE(bytes.data() + PartBlockRecordBytesOffset,
                   static_cast<std::uint32_t>(bytes.size() - PartBlockHeaderBytes));
    }
    blockBytes = static_cast<std::uint32_t>(bytes.size());
    block = PrivateAllocBlock<std::uint8_t>(blockBytes);
    std::memcpy(block.get(), bytes.data(), blockBytes);
    loadResult = LoadPartBlock(*geometry, block.get(), blockBytes, true, nullptr,
                               PartIdHandling::OffsetByIdBase);
}

ShapeLibrary::~ShapeLibrary() = default;

bool ShapeLibrary::UpdatePart(const std::uint8_t* record) {
    const auto found = byType.find(static_cast<std::int32_t>(PartRecordShapeType(record)));
    // A type without a preset is ignored and reported as success.
    if (found == byType.end()) return true;
    std::uint8_t* preset = block.get() + found->second.offset;
    const std::int32_t presetCount = PartRecordParamCount(preset);
    // For example, a preset of 5 parameters and a record of 8 copies 5; a negative record count
    // copies only the fixed bytes.
    const std::int32_t shared = std::min(presetCount, std::max(PartRecordParamCount(record), 0));
    std::memcpy(preset, record, PartRecordFixedBytes + 4 * static_cast<std::size_t>(shared));
    // The memcpy wrote the record's count, so the preset's own count is restored to keep the
    // record within its slot.
    StoreI32LE(preset + PartRecordParamCountOffset, presetCount);
    StoreU32LE(preset + PartRecordExtensionBytesOffset, 0);
    return BuildPartShape(*geometry, preset, found->second.index,
                          PartBuildOptions{.keepMarks = true}) >= 0;
}
