#pragma once

// Object files for the modeller's tests, and the undo check of commands that also measure the
// shadow bounds again.

#include "core/colour.h"
#include "geometry/part_block.h"
#include "model/q_document_base.h"
#include "model/q_morvan_objects.h"
#include "support/temp_folder.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace modeller_test {

// Writes the part block of a document holding spheres at positions as a binary object file.
inline std::string WriteObjectFile(const TempFolder& folder, const std::string& name,
                                   const std::vector<Vec3>& positions) {
    QDocumentBase* current = CurrentDocument();
    std::string bytes;
    {
        QDocumentBase source;
        for (const Vec3& at : positions) {
            source.Objects()->AddShapeType1(0.25, ColourFromBytes(120, 130, 140), at);
        }
        const QMorvanObjects& objects = *source.Objects();
        bytes.assign(reinterpret_cast<const char*>(objects.Block()),
                     PartBlockHeaderBytes + objects.RecordBytes());
    }
    SetCurrentDocument(current);
    const std::string path = (folder.Path() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The saved scene without the measured shadow bounds (the Shadows element's cast radius and
// centre): the placement commands and new objects measure them again for the new scene, and they
// are view settings, which stay outside undo.
inline std::string WithoutShadowBounds(std::string text) {
    const std::size_t start = text.find("<Shadows ");
    if (start == std::string::npos) return text;
    const std::size_t end = text.find("/>", start);
    for (const std::string name : {" cast=\"", " cpx=\"", " cpy=\"", " cpz=\""}) {
        const std::size_t at = text.find(name, start);
        if (at == std::string::npos || at > end) continue;
        const std::size_t close = text.find('"', at + name.size());
        text.erase(at + name.size(), close - at - name.size());
    }
    return text;
}

// The undo round trip of event with the saves compared through filter, which leaves out
// what stays outside undo.
inline void ExpectFilteredRoundTrip(ModellerScene& scene, KVEvent& event,
                                    const std::function<std::string(std::string)>& filter) {
    TempFolder folder;
    const std::string before = filter(scene.SaveText(folder, "before.kvr"));
    EXPECT_EQ(scene.Send(event), 0);
    const std::string after = filter(scene.SaveText(folder, "after.kvr"));
    EXPECT_TRUE(scene.document.Undo());
    const std::string undone = filter(scene.SaveText(folder, "undone.kvr"));
    EXPECT_TRUE(scene.document.Redo());
    const std::string redone = filter(scene.SaveText(folder, "redone.kvr"));
    EXPECT_NE(after, before);
    EXPECT_TRUE(undone == before) << FirstDifference(before, undone);
    EXPECT_TRUE(redone == after) << FirstDifference(after, redone);
}

// The undo round trip of event with the shadow bounds left out of the comparison.
inline void ExpectPlacementRoundTrip(ModellerScene& scene, KVEvent& event) {
    ExpectFilteredRoundTrip(scene, event, WithoutShadowBounds);
}

}  // namespace modeller_test
