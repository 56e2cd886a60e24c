# The showcase with a deflate-coded grey TIFF of a few kilobytes as its first texture's picture,
# played and drawn by the real programs as a user meets them:
#   cmake -DMAKE_GIZMO=<compressed_picture_gizmo> -DPLAYER=<player> -DRENDER=<render>
#         -DMODELLER_RUN=<modeller-run> -DGIZMO_RUN=<gizmo-run> -DGIZMO=<showcase>
#         -DWORK=<scratch folder> -P compressed_picture_test.cmake
# Each program runs within an address space of 1 GiB (ADDRESS_KIB) and ends with status 0,
# telling the texture budget's decision on its error stream:
#   8000 x 8000 (256 MB decoded): never drawable within the budget, so refused from its header
#     and kept unread; the rest of the scene is drawn;
#   6000 x 6000 (144 MB decoded): drawn, its blurred and magnified levels up to the budget and
#     the full-size level where they would pass it, told once.

cmake_policy(VERSION 3.20)
set(ADDRESS_KIB 1048576)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(make_gizmo side name)
    execute_process(COMMAND ${MAKE_GIZMO} ${GIZMO} ${WORK}/${name} ${side}
        RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "no gizmo of ${side} x ${side}: ${err}")
    endif()
    file(SIZE ${WORK}/${name} bytes)
    if(bytes GREATER 1000000)
        message(FATAL_ERROR "${name} takes ${bytes} bytes, not under 1 MB")
    endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/bounded_run.cmake)

make_gizmo(8000 refused.kvp)
make_gizmo(6000 budgeted.kvp)

set(texture "texture \"Showcase planks\"")
set(unread "refused\\.kvp: the texture image of ${texture} could not be read: its picture's size 8000 x 8000 takes 795 MiB decoded and built at full size, more than the texture budget of 700 MiB\n")
set(told "${texture}: drawing its 6000 x 6000 picture would pass the texture budget of 700 MiB; it is drawn from its full-size level where a blurred or magnified one would pass it\n")

run_bounded("player, 8000" "^orbelle: playing without sound[^\n]*\n?orbelle: ${unread}orbelle: played 1 frames|^orbelle: ${unread}"
    ${PLAYER} refused.kvp --headless --mute --frames 1 --out frames-refused)
run_bounded("render, 8000" "^render: ${unread}$"
    ${RENDER} --scene refused.kvp --out refused.tif)
file(WRITE ${WORK}/nothing.script "KVSelectAll\n")
run_bounded("modeller-run, 8000" "^modeller-run: ${unread}$"
    ${MODELLER_RUN} --scene refused.kvp --frame refused-modeller.tif nothing.script)
file(MAKE_DIRECTORY ${WORK}/frames-gizmo-refused ${WORK}/frames-gizmo-budgeted)
run_bounded("gizmo-run, 8000" "^gizmo-run: ${unread}$"
    ${GIZMO_RUN} refused.kvp --frames 1 --images frames-gizmo-refused)

run_bounded("player, 6000" "orbelle: ${told}"
    ${PLAYER} budgeted.kvp --headless --mute --frames 2 --out frames-budgeted)
run_bounded("render, 6000" "^render: ${told}$"
    ${RENDER} --scene budgeted.kvp --out budgeted.tif)
run_bounded("modeller-run, 6000" "modeller-run: ${told}"
    ${MODELLER_RUN} --scene budgeted.kvp --frame budgeted-modeller.tif nothing.script)
run_bounded("gizmo-run, 6000" "^gizmo-run: ${told}$"
    ${GIZMO_RUN} budgeted.kvp --frames 2 --images frames-gizmo-budgeted)
file(REMOVE_RECURSE ${WORK})
