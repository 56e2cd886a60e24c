# Text from hostile files and names, through the real programs, as a user meets it:
#   cmake -DPLAYER=<orbelle> -DRENDER=<render> -DSCENEDUMP=<scenedump> -DSCENECOPY=<scenecopy>
#         -DGIZMO_RUN=<gizmo-run> -DMODELLER_RUN=<modeller-run> -DACCURACY=<accuracy>
#         -DGIZMO=<a gizmo file> -DWORK=<scratch folder> -P hostile_messages_test.cmake
# A message quotes what a file says (its first element, its version, a script's verb) and the
# paths it was given with control bytes shown as escapes, never as bytes a terminal obeys, and
# a word as long as the file cut to a few dozen bytes. A path that cannot be reached says why
# (a loop of links), and a version or a camera that is no number is refused as such.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures "")
string(ASCII 27 esc)
string(ASCII 7 bel)
set(declaration "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n")
set(unloadable "Cannot load file\\. File is invalid, currently open or corrupt\\.")

macro(run)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY ${ARGN}
        RESULT_VARIABLE got_status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
endmacro()

# check(NAME STATUS ERR_REGEX): the last run's status and error stream, which holds no escape
# or bell byte and stays short.
function(check name status err_regex)
    if(NOT got_status STREQUAL "${status}")
        string(APPEND failures "${name}: exit status ${got_status}, expected ${status}\n")
    endif()
    string(LENGTH "${err}" length)
    if(length GREATER 2000)
        string(APPEND failures "${name}: an error stream of ${length} bytes\n")
    else()
        if(NOT err MATCHES "${err_regex}")
            string(APPEND failures "${name}: error stream [${err}] does not match [${err_regex}]\n")
        endif()
        if(err MATCHES "[${esc}${bel}]")
            string(APPEND failures "${name}: raw control bytes in the error stream [${err}]\n")
        endif()
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

# A first element that sets the terminal's title, rings and clears the screen, through every
# program that reads scenes.
set(title "${esc}]0;owned${bel}${esc}[2J")
file(WRITE ${WORK}/title.kvr "${declaration}<${title}>\r\n</x>\r\n")
set(path ${WORK}/title.kvr)
set(reason "not a scene file \\(its first element is <\\\\x1b\\]0;owned\\\\x07\\\\x1b\\[2J>, not <KVXMLFile>\\)")
run(${SCENEDUMP} ${path})
check(scenedump-title 1 "^scenedump: ${unloadable} \\(${path}: ${reason}\\)\n$")
run(${SCENECOPY} ${path} ${WORK}/copy.kvr)
check(scenecopy-title 1 "^scenecopy: ${unloadable} \\(${path}: ${reason}\\)\n$")
run(${RENDER} --scene ${path} --out ${WORK}/title.tif)
check(render-title 1 "^render: ${unloadable} \\(${path}: ${reason}\\)\n$")
run(${GIZMO_RUN} ${path} --frames 1)
check(gizmo-run-title 1 "^gizmo-run: Cannot load a scene file \\(${path}: ${reason}\\)\n$")
run(${PLAYER} ${path} --headless --mute --frames 1 --out ${WORK}/frames)
check(player-title 1 "Cannot load a scene file\n${path}: ${reason}\n")
file(WRITE ${WORK}/nothing.script "")
run(${MODELLER_RUN} --scene ${path} ${WORK}/nothing.script)
check(modeller-run-title 1 "^modeller-run: ${unloadable} \\(${path}: ${reason}\\)\n$")

# Such bytes in the name of the file (a reset and a bell: a bracket would split no list here).
set(named "${WORK}/${esc}c${bel}.kvr")
file(WRITE ${named} "${declaration}<${title}>\r\n</x>\r\n")
run(${SCENEDUMP} ${named})
check(scenedump-name 1 "^scenedump: ${unloadable} \\(${WORK}/\\\\x1bc\\\\x07\\.kvr: ")
run(${PLAYER} ${named} --headless --mute --frames 1 --out ${WORK}/frames)
check(player-name 1 "Cannot load a scene file\n${WORK}/\\\\x1bc\\\\x07\\.kvr: ")
run(${SCENEDUMP} ${WORK}/missing${esc}c.kvr)
check(scenedump-missing-name 1 "^scenedump: ${WORK}/missing\\\\x1bc\\.kvr: No such file or directory\n$")

# The objects' version, and a long first element: quoted with escapes, or cut.
file(WRITE ${WORK}/objects.kvr "${declaration}<KVXMLFile version=\"2.1\"><KVR version=\"${title}\" flags=\"192\"></KVR></KVXMLFile>\r\n")
run(${SCENEDUMP} ${WORK}/objects.kvr)
check(scenedump-objects-version 1 "its objects' version \"\\\\x1b\\]0;owned\\\\x07\\\\x1b\\[2J\" is not a small whole number\\)\n$")
string(REPEAT "n" 3000 long)
file(WRITE ${WORK}/long.kvr "${declaration}<${long}>\r\n")
run(${SCENEDUMP} ${WORK}/long.kvr)
check(scenedump-long 1 "its first element is <n+\\.\\.\\. \\(3,000 bytes\\)>, not <KVXMLFile>\\)\\)\n$")

# A script's unknown verb of 15 MiB, and one with a title escape.
string(REPEAT "w" 1048576 word)
string(REPEAT "${word}" 15 word)
file(WRITE ${WORK}/long.script "${word} x=1\n")
set(word "")
run(${MODELLER_RUN} ${WORK}/long.script)
check(modeller-run-long-verb 1 "^modeller-run: ${WORK}/long\\.script: line 1: unknown event \"w+\\.\\.\\. \\(15,728,640 bytes\\)\"\n$")
file(WRITE ${WORK}/title.script "tool 1\n${title} x=1\n")
run(${MODELLER_RUN} ${WORK}/title.script)
check(modeller-run-title-verb 1 "line 2: unknown event \"\\\\x1b\\]0;owned\\\\x07\\\\x1b\\[2J\"\n$")

# A scene version that is no number is refused, not read as version 0 or the least integer.
foreach(version nan -inf)
    file(WRITE ${WORK}/version.kvr "${declaration}<KVXMLFile version=\"${version}\"><KVR version=\"3\" flags=\"192\"></KVR></KVXMLFile>\r\n")
    run(${SCENEDUMP} ${WORK}/version.kvr)
    check(scenedump-version-${version} 1 "^scenedump: ${unloadable} \\(${WORK}/version\\.kvr: its version \"${version}\" is not a finite number\\)\n$")
    run(${PLAYER} ${WORK}/version.kvr --headless --mute --frames 1 --out ${WORK}/frames)
    check(player-version-${version} 1 "Cannot load a scene file\n${WORK}/version\\.kvr: its version \"${version}\" is not a finite number\n")
endforeach()

# A loop of links is told as one, by every program, with the path.
execute_process(COMMAND ln -s loop.kvp ${WORK}/loop.kvp)
set(loop_path "${WORK}/loop\\.kvp")
set(loop "${loop_path}: Too many levels of symbolic links")
run(${PLAYER} ${WORK}/loop.kvp --headless --mute --frames 1 --out ${WORK}/frames)
check(player-loop 1 "Cannot load a scene file\n${loop}\n")
run(${GIZMO_RUN} ${WORK}/loop.kvp --frames 1)
check(gizmo-run-loop 1 "^gizmo-run: Cannot load a scene file \\(${loop}\\)\n$")
run(${ACCURACY} ${WORK}/loop.kvp)
check(accuracy-loop 1 "^accuracy: Cannot load a scene file \\(${loop}\\)\n$")
run(${RENDER} --scene ${WORK}/loop.kvp --out ${WORK}/loop.tif)
check(render-loop 1 "^render: ${loop}\n$")
run(${SCENEDUMP} ${WORK}/loop.kvp)
check(scenedump-loop 1 "^scenedump: ${loop}\n$")
file(WRITE ${WORK}/texture.script "KVCreateDefaultTiledTexture path=${WORK}/loop.kvp\n")
run(${MODELLER_RUN} ${WORK}/texture.script)
if(NOT out MATCHES "\"Default texture file: ${loop_path} not found or could not be opened\\. \\(the file cannot be read or is no texture file: Too many levels of symbolic links\\)\"")
    string(APPEND failures "modeller-run-texture-loop: reply [${out}]\n")
endif()

# A gizmo whose camera position is no number: the player and the render tool say so.
file(READ ${GIZMO} gizmo)
string(REPLACE "py=\"AAAWRA==\"" "py=\"AADAfw==\"" nan_camera "${gizmo}")
if(nan_camera STREQUAL gizmo)
    string(APPEND failures "camera: ${GIZMO} holds no camera height to replace\n")
endif()
file(WRITE ${WORK}/nan-camera.kvp "${nan_camera}")
run(${RENDER} --scene ${WORK}/nan-camera.kvp --out ${WORK}/nan-camera.tif)
check(render-nan-camera 1 "^render: ${WORK}/nan-camera\\.kvp: the camera's position is not a finite number\n$")
run(${PLAYER} ${WORK}/nan-camera.kvp --headless --mute --frames 1 --out ${WORK}/frames)
check(player-nan-camera 1 "The camera's position is not a finite number\n${WORK}/nan-camera\\.kvp")

file(REMOVE_RECURSE ${WORK})
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
