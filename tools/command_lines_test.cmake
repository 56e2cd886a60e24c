# The command lines of the ten programs as a user meets them:
#   cmake -DPLAYER=<orbelle> -DRENDER=<render> -DMODELLER_RUN=<modeller-run>
#         -DGIZMO_RUN=<gizmo-run> -DACCURACY=<accuracy> -DSCENECOPY=<scenecopy>
#         -DSCENEDUMP=<scenedump> -DGEOMDUMP=<geomdump> -DBOTGROW=<botgrow> -DBOTDUMP=<botdump>
#         -DSCENE=<a scene file> -DWORK=<scratch folder> -P command_lines_test.cmake
# --help says, on the standard output with status 0, the usage, what the program does, its
# arguments and its exit statuses; a wrong command line ends every program with status 64
# (EX_USAGE) and the usage on the error stream; a frame size outside each side's 8 to 8192 is
# a wrong command line for both programs that take one, refused before anything is read.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/nothing.script "")
set(failures "")

macro(run)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY ${ARGN}
        RESULT_VARIABLE got_status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
endmacro()

# name|program|a line of its arguments in the help|a wrong command line (words apart by ",")
set(programs
    "orbelle|${PLAYER}|  --frames N  |--frames,x"
    "render|${RENDER}|  --size WxH  |--scene,${SCENE}"
    "modeller-run|${MODELLER_RUN}|  --frame OUT  |--size,0x10,${WORK}/nothing.script"
    "gizmo-run|${GIZMO_RUN}|  --frames N  |${SCENE}"
    "accuracy|${ACCURACY}|  --steps N  |--steps,0,fifty"
    "scenecopy|${SCENECOPY}|  OUT  |${SCENE},${WORK}/out.kvr,3"
    "scenedump|${SCENEDUMP}|  FILE  |${SCENE},${SCENE}"
    "geomdump|${GEOMDUMP}|  FILE  |${SCENE},${SCENE}"
    "botgrow|${BOTGROW}|  --draw STROKES FILE  |--draw,${SCENE}"
    "botdump|${BOTDUMP}|  --roundtrip OUT  |--roundtrip")
foreach(entry IN LISTS programs)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 program)
    list(GET parts 2 argument)
    list(GET parts 3 wrong)
    string(REPLACE "," ";" wrong "${wrong}")

    foreach(word -h --help)
        run(${program} ${word})
        if(NOT got_status STREQUAL "0" OR NOT err STREQUAL "")
            string(APPEND failures "${name} ${word}: status ${got_status}, errors [${err}]\n")
        endif()
        # The usage, then a paragraph that says what the program does.
        if(NOT out MATCHES "^usage: ${name} [^\n]*\n([^\n]+\n)*\n[A-Z][a-z]+s ")
            string(APPEND failures "${name} ${word}: no usage and description in [${out}]\n")
        endif()
        string(FIND "${out}" "${argument}" at)
        if(at LESS 0)
            string(APPEND failures "${name} ${word}: the help says nothing of [${argument}]\n")
        endif()
        if(NOT out MATCHES "\nExit status: [^\n]*0 [^$]*;[ \n]64 a wrong command[ \n]line[ .]")
            string(APPEND failures "${name} ${word}: no exit statuses in [${out}]\n")
        endif()
    endforeach()

    run(${program} ${wrong})
    if(NOT got_status STREQUAL "64")
        string(APPEND failures "${name} ${wrong}: exit status ${got_status}, expected 64\n")
    endif()
    if(NOT err MATCHES "usage: ${name} " OR NOT out STREQUAL "")
        string(APPEND failures "${name} ${wrong}: output [${out}], errors [${err}]\n")
    endif()
endforeach()

# Frame sizes: each side 8 to 8192. Sizes beyond it (once an abort, or gigabytes for one frame)
# are refused from the command line, before the scene is read: nothing is written.
foreach(size -5x5 5x-5 2147483647x2147483647 16384x16384 8193x8 0x10 7x100 640 640x480x2 +8x8)
    run(${RENDER} --scene ${SCENE} --size ${size} --out ${WORK}/frame.tif)
    if(NOT got_status STREQUAL "64"
       OR NOT err MATCHES "^render: --size [^\n]*: a frame size is WxH, each side a whole number from 8 to 8192\nusage: render ")
        string(APPEND failures "render --size ${size}: status ${got_status}, errors [${err}]\n")
    endif()
    run(${MODELLER_RUN} --scene ${SCENE} --size ${size} --frame ${WORK}/frame.tif
        ${WORK}/nothing.script)
    if(NOT got_status STREQUAL "64"
       OR NOT err MATCHES "^modeller-run: --size [^\n]*: a frame size is WxH, each side a whole number from 8 to 8192\nusage: modeller-run ")
        string(APPEND failures
               "modeller-run --size ${size}: status ${got_status}, errors [${err}]\n")
    endif()
    if(EXISTS ${WORK}/frame.tif)
        string(APPEND failures "--size ${size}: a frame was written\n")
        file(REMOVE ${WORK}/frame.tif)
    endif()
endforeach()
# The least and the largest side both draw. The widest frame's light maps would pass the
# light-map budget: they are cast within it, and each program says so once.
macro(expect_budget_notices program size)
    string(REGEX MATCHALL "would pass the light-map budget of 704 MiB" told "${err}")
    list(LENGTH told told_count)
    set(expected_count 0)
    if(${size} STREQUAL "8192x8")
        set(expected_count 1)
    endif()
    if(NOT told_count EQUAL expected_count)
        string(APPEND failures
               "${program} --size ${size}: ${told_count} light-map notices, errors [${err}]\n")
    endif()
endmacro()
foreach(size 8x8 8192x8)
    run(${RENDER} --scene ${SCENE} --size ${size} --out ${WORK}/frame.tif)
    if(NOT got_status STREQUAL "0" OR NOT EXISTS ${WORK}/frame.tif)
        string(APPEND failures "render --size ${size}: status ${got_status}, errors [${err}]\n")
    endif()
    expect_budget_notices(render size)
    file(REMOVE ${WORK}/frame.tif)
    run(${MODELLER_RUN} --scene ${SCENE} --size ${size} --frame ${WORK}/frame.tif
        ${WORK}/nothing.script)
    if(NOT got_status STREQUAL "0" OR NOT EXISTS ${WORK}/frame.tif)
        string(APPEND failures
               "modeller-run --size ${size}: status ${got_status}, errors [${err}]\n")
    endif()
    expect_budget_notices(modeller-run size)
    file(REMOVE ${WORK}/frame.tif)
endforeach()

file(REMOVE_RECURSE ${WORK})
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
