# Bad inputs through the real programs, as a user meets them:
#   cmake -DPLAYER=<orbelle> -DRENDER=<render> -DSCENEDUMP=<scenedump> -DGIZMO_RUN=<gizmo-run>
#         -DMODELLER_RUN=<modeller-run> -DBOTGROW=<botgrow> -DSCENECOPY=<scenecopy>
#         -DGEOMDUMP=<geomdump> -DBOTDUMP=<botdump> -DGIZMO=<a gizmo of 2,500 bytes
#         or more with raw 128 x 128 texture pictures> -DBOT=<a bot file>
#         -DWORK=<scratch folder> -P bad_inputs_test.cmake
# Each program is given each bad file; each case checks the exit status, that the error
# stream gives the program's message with the path and the reason, and that the program wrote
# nothing (no frame, picture, scene or folder). A file that cannot be opened at all is told by
# the tools with its path and the reason alone.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures "")

# The bad files and the reason each must be refused with.
execute_process(COMMAND head -c 2500 ${GIZMO} OUTPUT_FILE ${WORK}/cut.kvr)
file(WRITE ${WORK}/empty.kvr "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<KVXMLFile version=\"2.1\"/>\r\n")
file(WRITE ${WORK}/notes.kvr "These are notes, not a scene.\n")
file(COPY_FILE ${BOT} ${WORK}/bot.kvr)
set(cases
    "cut|${WORK}/cut.kvr|ends before the root element closes \\(2,500 bytes\\)"
    "empty|${WORK}/empty.kvr|holds no scene"
    "notes|${WORK}/notes.kvr|not a scene file \\(it does not begin with an XML element\\)"
    "bot|${WORK}/bot.kvr|not a scene file \\(its first element is <Toad>, not <KVXMLFile>\\)")
set(unloadable "Cannot load file\\. File is invalid, currently open or corrupt\\.")

# check(NAME STATUS ERR_REGEX OUTPUT...): the last run's status and error stream; none of
# the outputs may exist.
function(check name status err_regex)
    if(NOT got_status STREQUAL "${status}")
        string(APPEND failures "${name}: exit status ${got_status}, expected ${status}\n")
    endif()
    if(NOT err MATCHES "${err_regex}")
        string(APPEND failures "${name}: error stream [${err}] does not match [${err_regex}]\n")
    endif()
    foreach(output ${ARGN})
        if(EXISTS ${output})
            string(APPEND failures "${name}: ${output} was written\n")
        endif()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

macro(run)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY ${ARGN}
        RESULT_VARIABLE got_status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
endmacro()

file(WRITE ${WORK}/nothing.script "")
file(MAKE_DIRECTORY ${WORK}/images)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    list(GET parts 2 reason)

    run(${PLAYER} ${path} --headless --mute --frames 2 --out ${WORK}/frames-${name})
    check(player-${name} 1 "Cannot load a scene file\n${path}: ${reason}\n" ${WORK}/frames-${name})

    run(${RENDER} --scene ${path} --out ${WORK}/${name}.tif)
    check(render-${name} 1 "^render: ${unloadable} \\(${path}: ${reason}\\)\n$" ${WORK}/${name}.tif)

    run(${SCENEDUMP} ${path})
    if(name STREQUAL "empty")
        set(status 2)
    else()
        set(status 1)
    endif()
    check(scenedump-${name} ${status} "^scenedump: ${unloadable} \\(${path}: ${reason}\\)\n$")

    run(${GIZMO_RUN} ${path} --frames 2 --images ${WORK}/images)
    check(gizmo-run-${name} 1 "^gizmo-run: Cannot load a scene file \\(${path}: ${reason}\\)\n$"
          ${WORK}/images/frame_0000.tif)

    run(${MODELLER_RUN} --scene ${path} --save ${WORK}/${name}-saved.kvr ${WORK}/nothing.script)
    check(modeller-run-${name} 1 "^modeller-run: ${unloadable} \\(${path}: ${reason}\\)\n$"
          ${WORK}/${name}-saved.kvr)

    # The modeller's bot regeneration reads the scene as the modeller does.
    run(${BOTGROW} --regen ${path} ${WORK}/${name}-regen.kvr)
    if(got_status STREQUAL "0")
        string(APPEND failures "botgrow-${name}: exit status 0\n")
    endif()
    check(botgrow-${name} "${got_status}" "botgrow: ${unloadable} \\(${path}: ${reason}\\)\n"
          ${WORK}/${name}-regen.kvr)
endforeach()

# Files a tool cannot open at all (missing, in a missing folder, a folder, a named pipe, one its
# user may not read): each tool that reads scenes leads with the path and the system's reason,
# says nothing of an invalid or corrupt file, ends with status 1 and writes nothing.
file(MAKE_DIRECTORY ${WORK}/unopened/folder.kvr)
execute_process(COMMAND mkfifo ${WORK}/unopened/pipe.kvr)
file(WRITE ${WORK}/unopened/private.kvr "<?xml version=\"1.0\"?>\n<KVXMLFile version=\"2.1\"/>\n")
file(CHMOD ${WORK}/unopened/private.kvr PERMISSIONS OWNER_WRITE)
set(unopened_cases
    "missing|${WORK}/unopened/missing.kvr|No such file or directory"
    "no-folder|${WORK}/unopened/none/missing.kvr|No such file or directory"
    "folder|${WORK}/unopened/folder.kvr|Is a directory"
    "pipe|${WORK}/unopened/pipe.kvr|a named pipe, not a regular file")
# The superuser reads any file: the unreadable one is tried as the user nobody, when that user
# can run the programs from here.
set(as_user "")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
    find_program(setpriv setpriv)
    if(setpriv)
        set(as_user ${setpriv} --reuid=nobody --regid=nogroup --clear-groups)
        execute_process(COMMAND ${as_user} ${SCENEDUMP} --help RESULT_VARIABLE usable
                        OUTPUT_QUIET ERROR_QUIET)
        if(usable STREQUAL "0")
            file(CHMOD ${WORK}/unopened PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                 WORLD_READ WORLD_WRITE WORLD_EXECUTE)
            list(APPEND unopened_cases "denied|${WORK}/unopened/private.kvr|Permission denied")
        else()
            message(STATUS "skipped the unreadable file: nobody cannot run the programs here")
        endif()
    endif()
else()
    list(APPEND unopened_cases "denied|${WORK}/unopened/private.kvr|Permission denied")
endif()
foreach(case IN LISTS unopened_cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    list(GET parts 2 reason)
    set(user "")
    if(name STREQUAL "denied")
        set(user ${as_user})
    endif()
    set(told "${path}: ${reason}\n$")
    set(out_file ${WORK}/unopened/${name}-out.kvr)
    foreach(tool
            "scenecopy|${SCENECOPY};${path};${out_file}"
            "render|${RENDER};--scene;${path};--out;${WORK}/unopened/${name}.tif"
            "scenedump|${SCENEDUMP};${path}"
            "geomdump|${GEOMDUMP};${path}"
            "botdump|${BOTDUMP};${path}"
            "botgrow|${BOTGROW};--regen;${path};${out_file}")
        string(FIND "${tool}" "|" bar)
        string(SUBSTRING "${tool}" 0 ${bar} short)
        math(EXPR bar "${bar} + 1")
        string(SUBSTRING "${tool}" ${bar} -1 command)
        run(${user} ${command})
        check(${short}-unopened-${name} 1 "^${short}: ${told}" ${out_file}
              ${WORK}/unopened/${name}.tif)
        if(err MATCHES "invalid|corrupt")
            string(APPEND failures "${short}-unopened-${name}: [${err}] calls the file invalid\n")
        endif()
    endforeach()
endforeach()

# A bot file that is no bot, given to the bot grower.
run(${BOTGROW} ${WORK}/notes.kvr)
check(botgrow-notes-bot 1 "botgrow: Cannot load the bot file \\(${WORK}/notes.kvr: ")

# A scene whose texture picture cannot be read still plays and draws, and says which image
# and why.
file(READ ${GIZMO} textured)
string(REGEX REPLACE "<ImgBuf Width=\"128\" Height=\"128\">[^<]*</ImgBuf>"
       "<ImgBuf Width=\"128\" Height=\"128\">AAAA</ImgBuf>" broken "${textured}")
if(broken STREQUAL textured)
    string(APPEND failures "texture: ${GIZMO} holds no raw 128 x 128 picture to break\n")
endif()
file(WRITE ${WORK}/texture.kvr "${broken}")
set(unread "${WORK}/texture.kvr: the texture image [^\n]+ could not be read: it holds 3 bytes where 128 x 128 pixels take 65536\n")
run(${PLAYER} ${WORK}/texture.kvr --headless --mute --frames 1 --out ${WORK}/frames-texture)
check(player-texture 0 "orbelle: ${unread}")
run(${RENDER} --scene ${WORK}/texture.kvr --out ${WORK}/texture.tif)
check(render-texture 0 "^render: ${unread}")
run(${GIZMO_RUN} ${WORK}/texture.kvr --frames 1)
check(gizmo-run-texture 0 "^gizmo-run: ${unread}")

# -h is --help: the usage on the standard output, status 0.
foreach(program ${PLAYER} ${RENDER} ${SCENEDUMP} ${GIZMO_RUN} ${MODELLER_RUN})
    foreach(word -h --help)
        run(${program} ${word})
        get_filename_component(short ${program} NAME)
        check(${short}${word} 0 "^$")
        if(NOT out MATCHES "^usage: ")
            string(APPEND failures "${short} ${word}: standard output [${out}] is no usage\n")
        endif()
    endforeach()
endforeach()

file(REMOVE_RECURSE ${WORK})
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
