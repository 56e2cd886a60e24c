# The showcase with a few bytes changed into values that size memory, played, drawn and saved by
# the real programs as a user meets them:
#   cmake -DPLAYER=<player> -DRENDER=<render> -DGIZMO_RUN=<gizmo-run>
#         -DMODELLER_RUN=<modeller-run> -DGIZMO=<showcase> -DWORK=<scratch folder>
#         -P sized_values_test.cmake
# Each program runs within an address space of 1 GiB (ADDRESS_KIB), ends with status 0 and tells
# the value read in place of the file's once, with the file, the value and the bound:
#   a star count of 2^31 - 1 (48 GB of stars) is read as 1,000,000;
#   a shadow density of 1e6 is read as 4, one that is no number as the default 1.25.
# modeller-run saves the scene it loaded, and the saved file holds the value read.

cmake_policy(VERSION 3.20)
set(ADDRESS_KIB 1048576)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

file(READ ${GIZMO} showcase)
set(stars "<Stars on=\"1\" n=\"3000\"")
set(density "rs=\"AAAAAA==\" sd=\"AAAAAA==\"")
string(FIND "${showcase}" "${stars}" at)
string(FIND "${showcase}" "${density}" at2)
if(at EQUAL -1 OR at2 EQUAL -1)
    message(FATAL_ERROR "${GIZMO} has no stars of 3000 or no shadow density of 0")
endif()
string(REPLACE "${stars}" "<Stars on=\"1\" n=\"2147483647\"" text "${showcase}")
file(WRITE ${WORK}/stars.kvp "${text}")
# 1e6 and a quiet NaN as little-endian single-precision floats in base64.
string(REPLACE "${density}" "rs=\"AAAAAA==\" sd=\"ACR0SQ==\"" text "${showcase}")
file(WRITE ${WORK}/dense.kvp "${text}")
string(REPLACE "${density}" "rs=\"AAAAAA==\" sd=\"AADAfw==\"" text "${showcase}")
file(WRITE ${WORK}/nan.kvp "${text}")

set(range "is out of range \\(above 0, at most 4\\); it is read as")
set(told_stars "stars\\.kvp: its star count 2147483647 is out of range \\(0 to 1,000,000\\); it is read as 1,000,000\n")
set(told_dense "dense\\.kvp: its shadow density 1e\\+06 ${range} 4\n")
set(told_nan "nan\\.kvp: its shadow density nan ${range} 1\\.25\n")
# The gizmo's window (1,024 pixels wide, in the player and gizmo-run) at density 4 passes the
# light-map budget: the maps are cast coarser, which the budget tells in a line of its own,
# about the window, not the file.
set(budget_dense ": light maps of [^\n]* would pass the light-map budget of 704 MiB; they are cast at [^\n]*\n")

include(${CMAKE_CURRENT_LIST_DIR}/bounded_run.cmake)

file(WRITE ${WORK}/nothing.script "")
foreach(name stars dense nan)
    set(told "${told_${name}}")
    set(player_budget "")
    set(run_budget "")
    if(DEFINED budget_${name})
        set(player_budget "orbelle${budget_${name}}")
        set(run_budget "gizmo-run${budget_${name}}")
    endif()
    run_bounded("player, ${name}"
        "^(orbelle: playing without sound[^\n]*\n)?orbelle: ${told}${player_budget}$"
        ${CMAKE_COMMAND} -E env --unset=DISPLAY
        ${PLAYER} ${name}.kvp --headless --mute --frames 1 --out frames-${name})
    run_bounded("render, ${name}" "^render: ${told}$"
        ${RENDER} --scene ${name}.kvp --out ${name}.tif)
    run_bounded("gizmo-run, ${name}" "^gizmo-run: ${told}${run_budget}$"
        ${GIZMO_RUN} ${name}.kvp --frames 2)
    run_bounded("modeller-run, ${name}" "^modeller-run: ${told}$"
        ${MODELLER_RUN} --scene ${name}.kvp --save saved-${name}.kvp nothing.script)
endforeach()

file(READ ${WORK}/saved-stars.kvp saved)
if(NOT saved MATCHES "<Stars on=\"1\" n=\"1000000\"")
    message(FATAL_ERROR "the saved scene does not hold the star count read")
endif()
# 4 and 1.25 as little-endian single-precision floats in base64.
file(READ ${WORK}/saved-dense.kvp saved)
if(NOT saved MATCHES "rs=\"[^\"]*\" sd=\"AACAQA==\"")
    message(FATAL_ERROR "the saved scene does not hold the shadow density read")
endif()
file(READ ${WORK}/saved-nan.kvp saved)
if(NOT saved MATCHES "rs=\"[^\"]*\" sd=\"AACgPw==\"")
    message(FATAL_ERROR "the saved scene does not hold the default shadow density")
endif()
