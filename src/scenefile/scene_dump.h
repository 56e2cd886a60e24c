#pragma once

// A loaded scene as JSON text, for the scenedump tool and for tests that compare whole
// scenes: the reader's result, the file version and scale, the camera, the lights, the
// settings, the groups and the objects. Numbers are written in their shortest form that reads
// back to the same double; a NaN or an infinity is written as null, which JSON can carry.

#include <cstdint>
#include <string>

class QDocumentBase;
class QToadObj;
struct SceneSettings;

// The JSON object of the document after LoadSceneFile returned result. The view's camera and
// lights are included when the document has a view. Never fails (std::bad_alloc).
std::string SceneDumpJson(const QDocumentBase& document, const SceneSettings& settings,
                          std::int32_t result);

// The JSON object of one bot, one line: its name and file name, morph settings, parameter
// rows, shape values, sliders, custom primitives and texture containers (shape type,
// parameter count and bytes), settings, view state, seed points, texture index in its
// document's list (-1 for none) and the sizes of its pictures (-1 for none). Never fails
// (std::bad_alloc).
std::string BotDumpJson(const QToadObj& bot);
