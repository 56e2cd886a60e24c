# Scene files written by the round trip (scenecopy, as the modeller's save commands write a
# loaded scene): the golden scenes, the gizmos and a scene with bots in every save mode.
# Reading a written file and writing it again gives the same bytes.
set(inputs
    "shapes|${scenes}/shapes.kvr"
    "textured|${scenes}/textured.kvr"
    "demo|${SOURCE}/gizmos/demo.kvp"
    "flipper_table|${SOURCE}/tests/data/gizmo/flipper_table.kvr"
    "slider_table|${SOURCE}/tests/data/gizmo/slider_table.kvr"
    "good_scene|${SOURCE}/tests/data/scenefile/corpus/good_scene.kvr"
    "scaled_scene|${SOURCE}/tests/data/scenefile/corpus/scaled_scene.kvr")
foreach(entry IN LISTS inputs)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 file)
    golden_run(COMMAND "${SCENECOPY}" "${file}" "${OUT}/${name}.kvr")
    golden_run(COMMAND "${SCENECOPY}" "${OUT}/${name}.kvr" "${OUT}/${name}.again")
    golden_expect_same("${name}.kvr" "${name}.again" "a written scene read and written again")
    file(REMOVE "${OUT}/${name}.again")
endforeach()
foreach(mode IN ITEMS 1 2)
    golden_run(COMMAND "${SCENECOPY}" "${SOURCE}/tests/data/scenefile/corpus/good_scene.kvr"
               "${OUT}/good_scene_mode${mode}.kvr" ${mode})
endforeach()
