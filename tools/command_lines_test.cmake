# The command lines of the ten programs as a user meets them:
#   cmake -DPLAYER=<orbelle> -DRENDER=<render> -DMODELLER_RUN=<modeller-run>
#         -DGIZMO_RUN=<gizmo-run> -DACCURACY=<accuracy> -DSCENECOPY=<scenecopy>
#         -DSCENEDUMP=<scenedump> -DGEOMDUMP=<geomdump> -DBOTGROW=<botgrow> -DBOTDUMP=<botdump>
#         -DSCENE=<a scene file> -DWORK=<scratch folder> -P command_lines_test.cmake
# --help says, on the standard output with status 0, the usage, what the program does, its
# arguments and its exit statuses (74 for a standard output that cannot be written among them);
# a wrong command line ends every program with status 64 (EX_USAGE) and the usage on the error
# stream, an option the program does not know ("--no-such-option", "-q") before a command line
# it takes included; "--" ends the options, so a file whose name starts with "-" is read after
# it or as "./-name"; a frame size outside each side's 8 to 8192 is a wrong command line for
# both programs that take one, refused before anything is read.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/nothing.script "")
set(failures "")

macro(run)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY ${ARGN}
        RESULT_VARIABLE got_status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60
        WORKING_DIRECTORY ${WORK})
endmacro()

# name|program|a line of its arguments in the help|a wrong command line|a command line it
# takes (words apart by ",")
set(programs
    "orbelle|${PLAYER}|  --frames N  |--frames,x|${SCENE},--headless,--frames,1"
    "render|${RENDER}|  --size WxH  |--scene,${SCENE}|--scene,${SCENE},--out,${WORK}/frame.tif"
    "modeller-run|${MODELLER_RUN}|  --frame OUT  |--size,0x10,${WORK}/nothing.script|${WORK}/nothing.script"
    "gizmo-run|${GIZMO_RUN}|  --frames N  |${SCENE}|${SCENE},--frames,1"
    "accuracy|${ACCURACY}|  --steps N  |--steps,0,fifty|fifty"
    "scenecopy|${SCENECOPY}|  OUT  |${SCENE},${WORK}/out.kvr,3|${SCENE},${WORK}/out.kvr"
    "scenedump|${SCENEDUMP}|  FILE  |${SCENE},${SCENE}|${SCENE}"
    "geomdump|${GEOMDUMP}|  FILE  |${SCENE},${SCENE}|${SCENE}"
    "botgrow|${BOTGROW}|  --draw STROKES FILE  |--draw,${SCENE}|${SCENE}"
    "botdump|${BOTDUMP}|  --roundtrip OUT  |--roundtrip|${SCENE}")
foreach(entry IN LISTS programs)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 program)
    list(GET parts 2 argument)
    list(GET parts 3 wrong)
    list(GET parts 4 taken)
    string(REPLACE "," ";" wrong "${wrong}")
    string(REPLACE "," ";" taken "${taken}")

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
        if(NOT out MATCHES "\nExit status: [^\n]*0 [^$]*;[ \n]64 a wrong command[ \n]line[^;]*;[ \n]74 the standard[ \n]output[ \n]could[ \n]not[ \n]be[ \n]written[ .]")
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

    # An option the program does not know is never read as a file, wherever it stands.
    foreach(unknown --no-such-option -q)
        foreach(line IN ITEMS "${unknown};${taken}" "${taken};${unknown}")
            run(${program} ${line})
            if(NOT got_status STREQUAL "64" OR NOT err MATCHES "usage: ${name} "
               OR NOT out STREQUAL "")
                string(APPEND failures
                       "${name} ${line}: status ${got_status}, output [${out}], errors [${err}]\n")
            endif()
        endforeach()
    endforeach()
endforeach()

# A file whose name starts with "-" is read after "--" and as "./-name", never bare.
file(COPY_FILE ${SCENE} ${WORK}/-scene.kvr)
# name|program[|the words after the file]
foreach(entry
        "scenedump|${SCENEDUMP}"
        "geomdump|${GEOMDUMP}"
        "botdump|${BOTDUMP}"
        "scenecopy|${SCENECOPY}|${WORK}/copy.kvr")
    string(REPLACE "|" ";" parts "${entry}")
    list(POP_FRONT parts name program)
    set(after ${parts})
    foreach(line IN ITEMS "--;-scene.kvr" "./-scene.kvr")
        run(${program} ${line} ${after})
        if(NOT got_status STREQUAL "0")
            string(APPEND failures "${name} ${line}: status ${got_status}, errors [${err}]\n")
        endif()
    endforeach()
    run(${program} -scene.kvr ${after})
    if(NOT got_status STREQUAL "64")
        string(APPEND failures "${name} -scene.kvr: status ${got_status}, expected 64\n")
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
