# The player's command line as a user meets it, run as a process:
#   cmake -DPLAYER=<orbelle> -DDEMO=<demo.kvp> -DWORK=<scratch folder> -P command_line_test.cmake
# Each case checks the exit status, what goes to the standard output and error streams, and
# whether the frame folder is made.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/notes.kvp "These are notes, not a scene.\n")
file(MAKE_DIRECTORY ${WORK}/folder.kvp)
execute_process(COMMAND mkfifo ${WORK}/pipe.kvp)
set(failures "")

# run(NAME STATUS OUT_REGEX ERR_REGEX ARGS...): the player with ARGS (no display, muted).
function(run name status out_regex err_regex)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY ${PLAYER} ${ARGN}
        RESULT_VARIABLE got_status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
    if(NOT got_status STREQUAL status)
        string(APPEND failures "${name}: exit status ${got_status}, expected ${status}\n")
    endif()
    if(NOT out MATCHES "${out_regex}")
        string(APPEND failures "${name}: standard output [${out}] does not match [${out_regex}]\n")
    endif()
    if(NOT err MATCHES "${err_regex}")
        string(APPEND failures "${name}: standard error [${err}] does not match [${err_regex}]\n")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(statuses "\nExit status: 0 the player ran[^\n]*; 1 [^$]*; 64 a wrong command line; 74 the standard output could not be written\\.\n$")
run(help 0 "^usage: orbelle .*--version +print the version.*${statuses}" "^$" --help)
run(help-short 0 "^usage: orbelle .*--version +print the version.*${statuses}" "^$" -h)
run(version 0 "^orbelle [0-9]+\\.[0-9]+\\.[0-9]+\n$" "^$" --version)
run(bad-option 64 "^$" "unknown option --fast\nusage: orbelle" --fast)
run(bad-short-option 64 "^$" "unknown option -q\nusage: orbelle" ${DEMO} -q)
run(bad-frames 64 "^$" "usage: orbelle" ${DEMO} --frames -1)

# A failed load keeps the system's message, then names the path and the reason; it makes
# no frame folder.
foreach(case
        "missing|${WORK}/missing.kvp|no such file"
        "folder|${WORK}/folder.kvp|a folder, not a file"
        "not-a-scene|${WORK}/notes.kvp|not a scene file"
        "pipe|${WORK}/pipe.kvp|a named pipe")
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    list(GET parts 2 reason)
    run(${name} 1 "^$" "Cannot load a scene file\n${path}: ${reason}"
        ${path} --mute --out ${WORK}/frames-${name})
    if(EXISTS ${WORK}/frames-${name})
        string(APPEND failures "${name}: the failed load made its frame folder\n")
    endif()
endforeach()

# --frames N writes N frames, into a folder made for them.
run(frames 0 "played 7 frames, score [0-9]+\norbelle: wrote 7 frames to ${WORK}/run/frames\n$"
    "playing without a window" ${DEMO} --mute --frames 7 --out ${WORK}/run/frames)
file(GLOB written ${WORK}/run/frames/*.tif)
list(LENGTH written count)
if(NOT count EQUAL 7)
    string(APPEND failures "frames: ${count} frame files for --frames 7\n")
endif()

# Without a sound device the player says so in one line of its own, and the sound library
# says nothing. (A machine with sound plays instead and prints nothing about it.)
run(sound 0 "played 1 frames" "^orbelle: playing without a window: [^\n]*\n(orbelle: playing without sound: [^\n]*\n)?$"
    ${DEMO} --frames 1 --out ${WORK}/sound-frames)

file(REMOVE_RECURSE ${WORK})
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
