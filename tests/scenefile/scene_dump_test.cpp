/*
 * Loads a scene holding awkward values (an escaped group parameter, a NaN object parameter, an
 * infinite light brightness, a tab and a byte above 0x7F in object text) and checks the JSON that
 * SceneDumpJson makes from the document and settings. The JSON must hold the values as read, write
 * non-finite numbers as null, escape quotes, backslashes and control or high characters, and end
 * with a newline.
 */
#include "scenefile/scene_dump.h"

#include "model/q_document_base.h"
#include "scene_test_encoder.h"
#include "scenefile/scene_file_reader.h"
#include "scenefile/scene_settings.h"
#include "support/temp_folder.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace scene_test;

TEST(SceneDumpJson, WritesTheSceneAsReadWithSafeTextAndNumbers) {
    TempFolder folder;
    SceneText scene;
    scene.viewElements =
        "<Groups><Group name=\"[Default]\"/><Group name=\"Flip\" "
        "parms=\"&lt;Flip id=&quot;1&quot;/&gt;\"/></Groups>";
    scene.objects = Obj(2, 9, {100.0f, 0, 0}, {0.5f, std::nanf("")},
                        I("c", 255) + I("gi", 1) + I("t", "a\\b&#9;\xE9"));
    scene.lights = "<Lights><L" + I("on", 1) + A("i", INFINITY) + "/></Lights>";
    QDocumentBase document;
    QRenderView view(&document);
    view.viewSettings.lights.RemoveAll();
    SceneSettings settings;
    const std::int16_t result =
        LoadSceneFile(document, folder.WriteFile("dump.kvr", scene.Text()), &settings);
    ASSERT_EQ(result, SceneLoaded);
    const std::string json = SceneDumpJson(document, settings, result);
    // The dump leads with the result code (0 here, the SceneLoaded value just asserted), the
    // version 2.1 read as 210 and the default scale 100.
    EXPECT_EQ(json.rfind("{\"result\":0,\"version\":210,\"scale\":100,", 0), 0u) << json;
    EXPECT_NE(json.find("\"brightness\":null"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"name\":\"Flip\",\"parms\":\"<Flip id=\\\"1\\\"/>\"}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"objects\":[{\"index\":0,\"type\":2,\"flags\":32,\"tint\":0,\"id\":9,"
                        "\"colour\":255,\"derivedColour\":0,\"glowColour\":16777215,\"glow\":1,"),
              std::string::npos)
        << json;
    // Lengths are divided by the scale: position 100 becomes 1, and the parameter 0.5 becomes the
    // float nearest 0.005, printed with its double digits.
    EXPECT_NE(json.find("\"position\":[1,0,0],\"rotation\":[0,0,0],"
                        "\"parameters\":[0.004999999888241291,null],\"extension\":\"\","),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"group\":1,\"texture\":-1,\"bot\":-1,\"an\":0,\"mo\":[0,0,0],"
                        "\"text\":\"a\\\\b\\u0009\\u00e9\"}],\"textures\":[]}"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.back(), '\n');
}

}  // namespace
