# Frames of the render tool: every shape type (point sampled, with smooth edges, outlined, with
# broad highlights, as ids), the stars behind them, textured parts, incremental ticks of
# moving parts, and the tool's older inputs (a scene file and a part block with its dumps).
set(shapes --scene "${scenes}/shapes.kvr" --size 160x120)
golden_run(COMMAND "${RENDER}" ${shapes} --out "${OUT}/shapes.tif"
           --ids "${OUT}/shapes_ids.txt" --depth "${OUT}/shapes_depth.txt")
golden_run(COMMAND "${RENDER}" ${shapes} --edges smooth --out "${OUT}/shapes_smooth.tif")
golden_run(COMMAND "${RENDER}" ${shapes} --edges outlines --out "${OUT}/shapes_outlines.tif")
golden_run(COMMAND "${RENDER}" ${shapes} --highlights broad --out "${OUT}/shapes_broad.tif")
golden_run(COMMAND "${RENDER}" ${shapes} --picture ids --out "${OUT}/shapes_idpicture.tif")
# Three parts move across their neighbours and the wall for four ticks.
golden_run(COMMAND "${RENDER}" ${shapes} --animate 4 --move 0,14,28 --step 0.6,-0.4,-0.2
           --out "${OUT}/shapes_ticks.tif")
golden_run(COMMAND "${RENDER}" ${shapes} --animate 2 --move 8 --step -0.5,0,0 --edges smooth
           --out "${OUT}/shapes_smooth_ticks.tif")
golden_run(COMMAND "${RENDER}" --scene "${scenes}/textured.kvr" --size 160x120
           --out "${OUT}/textured.tif")
golden_run(COMMAND "${RENDER}" --scene "${SOURCE}/tests/data/scenefile/corpus/good_scene.kvr"
           --size 64x48 --out "${OUT}/good_scene.tif")
set(block "${SOURCE}/tests/data/geometry/part_block/counted_surfaces.bin")
golden_run(COMMAND "${RENDER}" --blocks "${block}" --size 64x48 --eye 0,0,-60 --focal 80
           --out "${OUT}/counted_surfaces.tif" --ids "${OUT}/counted_surfaces_ids.txt"
           --depth "${OUT}/counted_surfaces_depth.txt"
           --surfaces "${OUT}/counted_surfaces_surfaces.txt")

# Every part of the shapes scene shows in the frame: an id is (part index + 1) x 32 + surface,
# and the scene's parts 0 to 28 are shape types 1 to 29, part 29 the wall.
file(READ "${OUT}/shapes_ids.txt" ids)
string(FIND "${ids}" "\n" size_line_end)  # the first line is the size
string(SUBSTRING "${ids}" ${size_line_end} -1 ids)
string(REGEX MATCHALL "[0-9]+" ids "${ids}")
list(REMOVE_DUPLICATES ids)
set(seen "")
foreach(id IN LISTS ids)
    math(EXPR part "${id} / 32 - 1")
    list(APPEND seen ${part})
endforeach()
foreach(part RANGE 0 29)
    if(NOT part IN_LIST seen)
        math(EXPR type "${part} + 1")
        message(FATAL_ERROR "part ${part} (shape type ${type}, or the wall) is not in the frame")
    endif()
endforeach()
