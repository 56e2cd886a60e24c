#pragma once

// What the scene tests compare: a file's bytes and a loaded scene's dump.

#include "scenefile/loaded_scene.h"
#include "scenefile/scene_dump.h"

#include <fstream>
#include <iterator>
#include <string>

namespace scene_test {

inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Dump(const LoadedScene& scene) {
    return SceneDumpJson(scene.document, scene.settings, scene.result);
}

}  // namespace scene_test
