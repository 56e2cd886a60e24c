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
endforeach()
file(MAKE_DIRECTORY "${OUT}/shapes")
golden_run(COMMAND "${GIZMO_RUN}" "${scenes}/shapes.kvr" --frames 2 --images "${OUT}/shapes"
           STDOUT "shapes/frames.jsonl")
