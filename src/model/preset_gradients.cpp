/*
 * Lists a folder's preset gradient files and reads each one under a size cap. Each file is decoded
 * as a TIFF with channel order abgr, and the pictures at least two pixels wide and one high are
 * kept, in sorted name order.
 */
#include "model/preset_gradients.h"

#include "core/private_block.h"
#include "imaging/image_file.h"
#include "platform/file_bytes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// A preset picture is a small strip; anything larger is not one of ours.
constexpr std::size_t MostPresetBytes = 4u << 20;

// The name must be longer than prefix and extension together, so a bare "Gradient-.tif" is not a
// preset.
bool IsPresetName(const std::string& name) {
    return name.size() > PresetGradientPrefix.size() + PresetGradientExtension.size() &&
           name.starts_with(PresetGradientPrefix) && name.ends_with(PresetGradientExtension);
}

}  // namespace

std::vector<GradientPicture> LoadPresetGradients(std::string_view folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads turn a missing folder or a failed step into the end of the listing
    // instead of an exception.
    for (std::filesystem::directory_iterator it(std::filesystem::path(folder), error), end;
         !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (IsPresetName(name)) names.push_back(std::move(name));
    }
    // The names are compared as byte strings, and this order fixes which file takes which gradient
    // value.
    std::sort(names.begin(), names.end());
    std::vector<GradientPicture> pictures;
    for (const std::string& name : names) {
        FileBytes file;
        // The read is given the MostPresetBytes cap; a read that reports any error leaves the file
        // out.
        if (file.Read(std::string(folder) + "/" + name, MostPresetBytes) != FileOpenError::None) {
            continue;
        }
        const auto bytes = file.Bytes();
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t samples = 0;
        PrivateBlockPtr<std::uint8_t> pixels(
            DecodeTiffFromMemory(bytes.data(), static_cast<std::int32_t>(bytes.size()), "abgr",
                                 width, height, samples, GradientPictureRefusal));
        if (pixels == nullptr || width < 2 || height < 1) continue;
        GradientPicture picture;
        picture.width = width;
        picture.height = height;
        picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        std::memcpy(picture.pixels.data(), pixels.get(), picture.pixels.size() * 4);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}
