#pragma once

// The modeller's undo check for tests: a current modeller document with a sized render view,
// and the round trip save, operation, save, undo, save, redo, save. The file saved after the
// undo must equal the one saved before the operation byte for byte, and the file saved after
// the redo the one saved after it.

#include "model/q_document_base.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "scenefile/scene_file_writer.h"
#include "support/temp_folder.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace modeller_test {

// A modeller document, current while the scene lives, with a render view sized on pixels of
// its own.
struct ModellerScene {
    explicit ModellerScene(std::int32_t width = 64, std::int32_t height = 48)
        : pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u) {
        SetCurrentDocument(&document);
        view.InitViewBuffers(width * 4, pixels.data(), width, height, true);
    }
    ~ModellerScene() {
        if (CurrentDocument() == &document) SetCurrentDocument(nullptr);
    }
    ModellerScene(const ModellerScene&) = delete;
    ModellerScene& operator=(const ModellerScene&) = delete;

    QKVAction& Action() { return *MouseActionOf(document); }

    // Sends an event of type from the view through the action's event entry.
    std::int32_t Send(KVEvent& event) {
        event.view = &view;
        return Action().HandleEvent(&event);
    }

    // The scene as the modeller saves it (everything, with the action's scene settings).
    std::string SaveText(const TempFolder& folder, const std::string& name) {
        const std::string path = (folder.Path() / name).string();
        EXPECT_EQ(SaveSceneFile(document, path, SceneSaveMode::Everything, &Action().sceneSettings),
                  SceneSaved);
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    QDocumentBase document;
    QRenderView view{&document};
    std::vector<std::uint32_t> pixels;
};

// Where two saves part: the offset of the first differing byte with the text around it in
// each; empty when they are equal.
inline std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) return {};
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t from = at > 80 ? at - 80 : 0;
    return "first difference at byte " + std::to_string(at) + ":\n" + a.substr(from, 240) +
           "\n---- against ----\n" + b.substr(from, 240);
}

// The four saves of one round trip.
struct UndoRoundTrip {
    std::string before;
    std::string after;
    std::string undone;
    std::string redone;
};

// Saves the scene, runs operation, saves, undoes, saves, redoes and saves; expects the
// operation to change the saved file, the undo to give back the file before it byte for byte
// and the redo the file after it. Returns the four saves.
inline UndoRoundTrip ExpectUndoRoundTrip(ModellerScene& scene,
                                         const std::function<void()>& operation) {
    TempFolder folder;
    UndoRoundTrip trip;
    trip.before = scene.SaveText(folder, "before.kvr");
    operation();
    trip.after = scene.SaveText(folder, "after.kvr");
    EXPECT_TRUE(scene.document.Undo());
    trip.undone = scene.SaveText(folder, "undone.kvr");
    EXPECT_TRUE(scene.document.Redo());
    trip.redone = scene.SaveText(folder, "redone.kvr");
    EXPECT_NE(trip.after, trip.before) << "the operation changed nothing that is saved";
    EXPECT_TRUE(trip.undone == trip.before)
        << "undo did not give back the file before; " << FirstDifference(trip.before, trip.undone);
    EXPECT_TRUE(trip.redone == trip.after)
        << "redo did not give back the file after; " << FirstDifference(trip.after, trip.redone);
    return trip;
}

// The same with an event sent through the event entry as the operation; expects result.
inline UndoRoundTrip ExpectUndoRoundTrip(ModellerScene& scene, KVEvent& event,
                                         std::int32_t result = 0) {
    return ExpectUndoRoundTrip(scene, [&] { EXPECT_EQ(scene.Send(event), result); });
}

}  // namespace modeller_test
