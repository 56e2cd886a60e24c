/*
 * Tests ShapeLibrary, which reads the object files in a folder and keeps, for each shape type, the
 * first readable preset record. It gathers the kept records into one part block behind a 20-byte
 * header and loads that block into its own SceneGeometry. ByType maps a type to the preset's byte
 * offset in the block and to its index among the presets, not among the files. UpdatePart writes
 * an incoming record's values over the preset of the same type while the preset keeps its
 * parameter count, and it reports false when the values give no shape.
 */
#include "geometry/shape_library.h"

#include "core/byte_order.h"
#include "geometry/geometry_dump.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "geometry/primitive_record.h"
#include "geometry/scene_geometry.h"
#include "part_block_builder.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using part_block_test::MakeBlock;
using part_block_test::Record;

// Copies the block's bytes into a string so it can be written as a file.
std::string Bytes(const std::vector<std::uint8_t>& block) {
    return std::string(reinterpret_cast<const char*>(block.data()), block.size());
}

// The object files read by the process's registered reader: binary part blocks, placed at
// 1 / scene scale when read, so sizes of 100 come out as 1.
struct LibraryFolder {
    TempFolder folder;

    LibraryFolder() {
        // The first file holds a sphere and a box; this 1 by 1 by 1 box becomes the box preset, so
        // the box in the third file adds nothing.
        folder.WriteFile("a_sphere.kvr", Bytes(MakeBlock({Record(ShapeType::Sphere, {100}),
                                                          Record(ShapeType::Box, {1, 1, 1})})));
        // An empty file; like the record-less block at 409, it adds no preset.
        folder.WriteFile("b_empty.kvr", "");
        folder.WriteFile("c_box.kvr", Bytes(MakeBlock({Record(ShapeType::Box, {100, 200, 50})})));
        folder.WriteFile("d_sphere.kvr", Bytes(MakeBlock({Record(ShapeType::Sphere, {300})})));
        folder.WriteFile("e_no_records.kvr", Bytes(MakeBlock({})));
        folder.WriteFile("f_cylinder.kvr",
                         Bytes(MakeBlock({Record(ShapeType::Cylinder, {200, 50})})));
        // Not an object file; nothing in the results comes from it.
        folder.WriteFile("notes.txt", "not an object file");
    }
};

TEST(ShapeLibrary, KeepsTheFirstReadablePresetOfEachType) {
    LibraryFolder files;
    ShapeLibrary library(files.folder.Str());
    // The empty and unreadable files do not make the load fail.
    EXPECT_EQ(library.LoadResult(), 0);

    // The empty and record-less files and the second sphere add nothing; the indices count
    // the presets, not the files.
    const std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>> expected{
        {1, {20, 0}}, {3, {20 + 84, 1}}, {2, {20 + 84 + 92, 2}}};
    // Records take 80 bytes plus 4 per parameter: sphere 84, box 92, cylinder 88, placed after the
    // 20-byte header in that order.
    ASSERT_EQ(library.ByType().size(), expected.size());
    for (const auto& [type, preset] : library.ByType()) {
        SCOPED_TRACE(type);
        EXPECT_EQ(preset.offset, expected.at(type).first);
        EXPECT_EQ(preset.index, expected.at(type).second);
        // The record at each offset carries the type it is filed under.
        EXPECT_EQ(static_cast<std::int32_t>(PartRecordShapeType(library.Block() + preset.offset)),
                  type);
    }
    const std::uint8_t* block = library.Block();
    EXPECT_EQ(LoadI32LE(block + PartBlockPartCountOffset), 3);
    // The header's record byte count covers the three records, 264 bytes, and the whole block is
    // that plus the header, 284 bytes.
    EXPECT_EQ(LoadU32LE(block + PartBlockRecordBytesOffset), 84u + 92u + 88u);
    EXPECT_EQ(library.BlockBytes(), 20u + 84u + 92u + 88u);
    EXPECT_TRUE(PartBlockIsWellFormed(block, library.BlockBytes()));
    // The sphere's size of 100 reads back as 1.
    EXPECT_FLOAT_EQ(PartRecordParam(block + 20, 0), 1.0f);
    EXPECT_EQ(library.Geometry().PartCount(), 3);
}

TEST(ShapeLibrary, BlockReloadsToTheSameGeometry) {
    LibraryFolder files;
    ShapeLibrary library(files.folder.Str());
    // A separate copy, so the reload takes its records from its own buffer.
    std::vector<std::uint8_t> copy(library.Block(), library.Block() + library.BlockBytes());
    SceneGeometry reloaded;
    ASSERT_EQ(LoadPartBlock(reloaded, copy.data(), static_cast<std::uint32_t>(copy.size()), true,
                            nullptr, PartIdHandling::OffsetByIdBase),
              0);
    // Loading the library's block into a fresh container, with ids offset by idBase, gives the
    // same dump as the library's own geometry.
    EXPECT_EQ(GeometryDumpJson(reloaded), GeometryDumpJson(library.Geometry()));
}

TEST(ShapeLibrary, EmptyOrMissingFolderGivesAnEmptyLibrary) {
    TempFolder empty;
    // A folder with no files and one that does not exist give the same result.
    for (const std::string& folder : {empty.Str(), empty.Str() + "/missing"}) {
        SCOPED_TRACE(folder);
        ShapeLibrary library(folder);
        // The block is the 20-byte header alone, with no parts and the flags byte at 0xC0.
        EXPECT_EQ(library.BlockBytes(), 20u);
        EXPECT_EQ(LoadI32LE(library.Block() + PartBlockPartCountOffset), 0);
        EXPECT_EQ(library.Block()[PartBlockFlagsOffset], 0xC0);
        EXPECT_EQ(library.Geometry().PartCount(), 0);
        EXPECT_TRUE(library.ByType().empty());
        const PartRecordPtr sphere = NewPrimitive1(1, 0, 0, Vec3{}, ColourFromBytes(0, 0, 0));
        // With no sphere preset to update, UpdatePart still reports true.
        EXPECT_TRUE(library.UpdatePart(sphere.get()));
    }
}

TEST(ShapeLibrary, UpdatePartKeepsThePresetsSizeAndCounts) {
    LibraryFolder files;
    ShapeLibrary library(files.folder.Str());
    // The box preset, read through this pointer after each update.
    const std::uint8_t* box = library.Block() + library.ByType().at(3).offset;
    // A snapshot of the cylinder record, which follows the box at 20 + 84 + 92 bytes.
    const std::vector<std::uint8_t> after(library.Block() + 20 + 84 + 92,
                                          library.Block() + library.BlockBytes());

    // A longer record: only the preset's three parameters are taken, and the record after
    // the box stays as it was.
    std::vector<std::uint8_t> longer(80 + 4 * 5 + 8, 0);
    // A 108-byte record: 80 bytes, five parameters of 4 bytes with the values 0.5 to 4.5, then 8
    // extension bytes.
    StoreI32LE(longer.data() + PartRecordShapeTypeOffset, 3);
    StoreI32LE(longer.data() + PartRecordParamCountOffset, 5);
    StoreU32LE(longer.data() + PartRecordExtensionBytesOffset, 8);
    PartRecordSetPosition(longer.data(), Vec3{1, 2, 3});
    for (std::int32_t i = 0; i < 5; ++i) PartRecordSetParam(longer.data(), i, 0.5f + i);
    EXPECT_TRUE(library.UpdatePart(longer.data()));
    // The preset keeps three parameters and no extension bytes, takes parameter 2 as 2.5 and takes
    // the position.
    EXPECT_EQ(PartRecordParamCount(box), 3);
    EXPECT_EQ(LoadU32LE(box + PartRecordExtensionBytesOffset), 0u);
    EXPECT_FLOAT_EQ(PartRecordParam(box, 2), 2.5f);
    EXPECT_EQ(PartRecordPosition(box).y, 2.0);
    // The cylinder record after the box is unchanged byte for byte.
    EXPECT_EQ(std::memcmp(after.data(), library.Block() + 20 + 84 + 92, after.size()), 0);

    // A shorter record: its one parameter is taken, the others stay the preset's.
    std::vector<std::uint8_t> shorter(80 + 4, 0);
    StoreI32LE(shorter.data() + PartRecordShapeTypeOffset, 3);
    StoreI32LE(shorter.data() + PartRecordParamCountOffset, 1);
    PartRecordSetParam(shorter.data(), 0, 0.25f);
    EXPECT_TRUE(library.UpdatePart(shorter.data()));
    EXPECT_EQ(PartRecordParamCount(box), 3);
    // Parameter 0 becomes 0.25, while parameter 1 keeps the 1.5 written by the longer record.
    EXPECT_FLOAT_EQ(PartRecordParam(box, 0), 0.25f);
    EXPECT_FLOAT_EQ(PartRecordParam(box, 1), 1.5f);

    // Values that give no shape are reported.
    std::vector<std::uint8_t> broken = shorter;
    PartRecordSetParam(broken.data(), 0, std::numeric_limits<float>::quiet_NaN());
    // A NaN in parameter 0 makes UpdatePart report false.
    EXPECT_FALSE(library.UpdatePart(broken.data()));
}

}  // namespace
