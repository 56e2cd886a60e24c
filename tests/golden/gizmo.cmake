# The bundled gizmo and the test gizmos played by gizmo-run with scripted keys: 300 frames of
# printed poses, scores and sounds each, and the first frames drawn (the paddles swinging,
# the ball falling, their shadows); the shapes scene as a gizmo of parts that stand still.
set(gizmos
    "demo|${SOURCE}/gizmos/demo.kvp"
    "flipper_table|${SOURCE}/tests/data/gizmo/flipper_table.kvr"
    "slider_table|${SOURCE}/tests/data/gizmo/slider_table.kvr")
foreach(entry IN LISTS gizmos)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 file)
    golden_run(COMMAND "${GIZMO_RUN}" "${file}" --frames 300 --keys 2:1,40:1,90:1,200:1
               STDOUT "${name}.jsonl")
    file(MAKE_DIRECTORY "${OUT}/${name}")
    golden_run(COMMAND "${GIZMO_RUN}" "${file}" --frames 6 --keys 2:1 --images "${OUT}/${name}"
               STDOUT "${name}/frames.jsonl")
    # Drawing the frames leaves the motion alone: the drawn run prints the long one's first
    # lines (its frames and their sounds).
    file(STRINGS "${OUT}/${name}/frames.jsonl" drawn)
    list(LENGTH drawn lines)
    file(STRINGS "${OUT}/${name}.jsonl" long LIMIT_COUNT ${lines})
    if(NOT long STREQUAL drawn)
        message(FATAL_ERROR "${name}: the run that draws its frames moves otherwise")
    endif()
endforeach()
file(MAKE_DIRECTORY "${OUT}/shapes")
golden_run(COMMAND "${GIZMO_RUN}" "${scenes}/shapes.kvr" --frames 2 --images "${OUT}/shapes"
           STDOUT "shapes/frames.jsonl")
# The bundled bot gizmo, whose bot the program grew (gizmos/make_sprout.py): its first frame
# drawn, the six ducts coloured from their preset gradient.
file(MAKE_DIRECTORY "${OUT}/sprout")
golden_run(COMMAND "${GIZMO_RUN}" "${SOURCE}/gizmos/sprout.kvp" --frames 1 --images "${OUT}/sprout"
           STDOUT "sprout/frames.jsonl")
