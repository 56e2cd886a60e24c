# Saves through the real programs, as a user meets them:
#   cmake -DPLAYER=<orbelle> -DRENDER=<render> -DSCENECOPY=<scenecopy>
#         -DMODELLER_RUN=<modeller-run> -DBOTGROW=<botgrow> -DSCENE=<a scene file>
#         -DBOT_SCENE=<a scene with bots> -DGIZMO=<a gizmo> -DWORK=<scratch folder>
#         -P saves_test.cmake
# 1. Every program that saves refuses a target that is not a regular file (a named pipe, a
#    socket, a device node of the test's own), named directly or through a link: its status is
#    not 0, its error stream names the file and what it is, and the target is still what it
#    was. No program waits on the pipe.
# 2. A link that another user planted in a sticky folder others may write to is not followed:
#    root's private file it names is untouched.
# 3. The player's frames replace earlier frames as every save does: a frame keeps its owner,
#    group, mode and access list, a frame with another hard link is told of, and runs killed
#    while writing frames leave no temporaries but, rarely, one of a frame they were replacing,
#    which the next save of that frame removes.
# 4. A new file gets the mode and access list a file touch makes there gets.
# 5. A file whose name is as long as names go is saved over.
# The superuser's cases (the device node, the other user, the owner) are skipped, with a note,
# only when the test does not run as the superuser; run as the superuser, a case that cannot
# be set up fails.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures "")

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(is_root FALSE)
if(uid STREQUAL "0")
    set(is_root TRUE)
endif()

macro(run)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY ${ARGN}
        RESULT_VARIABLE got_status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
endmacro()

# must(WHAT COMMAND...): a set-up step that has to succeed.
function(must what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE error
                    OUTPUT_VARIABLE output)
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "cannot ${what}: ${ARGN}: ${status} ${error}")
    endif()
endfunction()

# The kind of file at path, not following a link, as stat names it ("fifo", "socket",
# "character special file", "regular file", ...).
function(kind_of path out_var)
    execute_process(COMMAND stat -c %F ${path} OUTPUT_VARIABLE kind
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(${out_var} "${kind}" PARENT_SCOPE)
endfunction()

# check(NAME ERR_REGEX): the last run failed, and said why in ERR_REGEX.
function(check name err_regex)
    if(got_status STREQUAL "0" OR NOT got_status MATCHES "^[0-9]+$")
        string(APPEND failures "${name}: exit status ${got_status}, expected a failure\n")
    endif()
    if(NOT err MATCHES "${err_regex}")
        string(APPEND failures "${name}: error stream [${err}] does not match [${err_regex}]\n")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

# 1. Targets that are no regular file.
set(special ${WORK}/special)
file(MAKE_DIRECTORY ${special})
file(WRITE ${WORK}/nothing.script "")
set(kinds pipe socket)
foreach(extension kvr tif)
    must("make a named pipe" mkfifo ${special}/pipe.${extension})
    must("make a socket" perl -MIO::Socket::UNIX
         -e "IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0], Listen => 1) or die $!"
         ${special}/socket.${extension})
endforeach()
set(reason_pipe "a named pipe, not a regular file")
set(reason_socket "a socket, not a regular file")
if(is_root)
    foreach(extension kvr tif)
        # A node of the test's own with the null device's numbers: never the system's.
        must("make a device node" mknod ${special}/device.${extension} c 1 3)
    endforeach()
    list(APPEND kinds device)
    set(reason_device "a character device, not a regular file")
else()
    message(STATUS "NOTE: not the superuser: no device node, no other user's link or file")
endif()

foreach(kind IN LISTS kinds)
    foreach(extension kvr tif)
        file(CREATE_LINK ${kind}.${extension} ${special}/to-${kind}.${extension} SYMBOLIC)
    endforeach()
    foreach(form direct link)
        if(form STREQUAL "direct")
            set(name ${kind})
            set(why "${name}\\.(kvr|tif): ${reason_${kind}}")
        else()
            set(name to-${kind})
            set(why "${name}\\.(kvr|tif): it leads to [^\n]*/${kind}\\.(kvr|tif), ${reason_${kind}}")
        endif()
        kind_of(${special}/${kind}.kvr scene_kind)
        kind_of(${special}/${kind}.tif image_kind)

        run(${SCENECOPY} ${SCENE} ${special}/${name}.kvr)
        check(scenecopy-${name} "^scenecopy: Could not save file\\. [^\n]*\\([^\n]*${why}\\)\n$")

        run(${MODELLER_RUN} --scene ${SCENE} --save ${special}/${name}.kvr ${WORK}/nothing.script)
        check(modeller-run-save-${name} "modeller-run: Could not save file\\. [^\n]*\\([^\n]*${why}\\)\n")

        run(${MODELLER_RUN} --scene ${SCENE} --frame ${special}/${name}.tif ${WORK}/nothing.script)
        check(modeller-run-frame-${name} "modeller-run: [^\n]*\\([^\n]*${why}\\)\n")

        run(${BOTGROW} --regen ${BOT_SCENE} ${special}/${name}.kvr)
        check(botgrow-regen-${name} "botgrow: Could not save file\\. [^\n]*\\([^\n]*${why}\\)\n")

        run(${RENDER} --scene ${SCENE} --size 64x48 --out ${special}/${name}.tif)
        check(render-${name} "render: cannot save [^\n]*\\([^\n]*${why}\\)\n")

        # The player's first frame file is the special file, or a link to it.
        set(frames ${WORK}/frames-${name})
        file(MAKE_DIRECTORY ${frames})
        file(CREATE_LINK ${special}/${name}.tif ${frames}/frame_000001.tif SYMBOLIC)
        run(${PLAYER} ${GIZMO} --headless --mute --frames 2 --out ${frames})
        check(player-${name} "orbelle: [^\n]*frame_000001\\.tif: [^\n]*\\([^\n]*${reason_${kind}}\\)\n")
        file(GLOB written ${frames}/*)
        if(NOT written STREQUAL "${frames}/frame_000001.tif")
            string(APPEND failures "player-${name}: the frames folder holds [${written}]\n")
        endif()

        kind_of(${special}/${kind}.kvr scene_kind_after)
        kind_of(${special}/${kind}.tif image_kind_after)
        if(NOT scene_kind_after STREQUAL scene_kind OR NOT image_kind_after STREQUAL image_kind)
            string(APPEND failures "${name}: the ${kind} became [${scene_kind_after}] [${image_kind_after}]\n")
        endif()
    endforeach()
endforeach()
file(GLOB left ${special}/*)
list(LENGTH left left_count)
list(LENGTH kinds kind_count)
math(EXPR expected "4 * ${kind_count}")
if(NOT left_count EQUAL expected)
    string(APPEND failures "special targets: the folder holds [${left}]\n")
endif()

if(is_root)
    # 2. nobody's link in a sticky folder others may write to, naming root's private file.
    set(sticky ${WORK}/sticky)
    set(victim ${WORK}/victim)
    file(MAKE_DIRECTORY ${sticky} ${victim})
    must("open the work folder" chmod 755 ${WORK})
    must("make the sticky folder" chmod 1777 ${sticky})
    file(WRITE ${victim}/secret.conf "root's own\n")
    file(WRITE ${victim}/secret.tif "root's own\n")
    must("close the victim's folder" chmod 700 ${victim})
    must("close the victim's file" chmod 600 ${victim}/secret.conf ${victim}/secret.tif)
    execute_process(COMMAND id -gn nobody OUTPUT_VARIABLE nobody_group
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    must("plant nobody's links" setpriv --reuid=nobody --regid=${nobody_group} --clear-groups
         ln -s ${victim}/secret.conf ${victim}/secret.tif ${sticky}/)
    set(refusal "the link [^\n]*/sticky/secret\\.(conf|tif) is nobody's, in a sticky folder others may write to: only the folder's owner's links and the saving user's own are followed there")
    run(${SCENECOPY} ${SCENE} ${sticky}/secret.conf)
    check(scenecopy-sticky "^scenecopy: Could not save file\\. [^\n]*\\([^\n]*${refusal}\\)\n$")
    run(${RENDER} --scene ${SCENE} --size 64x48 --out ${sticky}/secret.tif)
    check(render-sticky "render: cannot save [^\n]*\\([^\n]*${refusal}\\)\n")
    foreach(file secret.conf secret.tif)
        file(READ ${victim}/${file} kept)
        execute_process(COMMAND stat -c "%U %a" ${victim}/${file} OUTPUT_VARIABLE owner
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT kept STREQUAL "root's own\n" OR NOT owner STREQUAL "root 600")
            string(APPEND failures "sticky: ${file} became [${owner}] [${kept}]\n")
        endif()
    endforeach()

    # 3. Frames written over nobody's frames keep them nobody's, in their mode; the one with a
    # second hard link is told of; the access list of another stays.
    set(frames ${WORK}/frames-owned)
    run(${PLAYER} ${GIZMO} --headless --mute --frames 3 --out ${frames})
    if(NOT got_status STREQUAL "0")
        string(APPEND failures "player-owned: the first run failed: ${got_status} ${err}\n")
    endif()
    must("give the frames to nobody" chown nobody:${nobody_group} ${frames}/frame_000001.tif
         ${frames}/frame_000002.tif ${frames}/frame_000003.tif)
    must("narrow the frames" chmod 640 ${frames}/frame_000001.tif ${frames}/frame_000002.tif)
    must("link a frame" ln ${frames}/frame_000002.tif ${frames}/kept.tif)
    must("give a frame an access list" setfacl -m u:daemon:rw-,g::r--,m::rw-
         ${frames}/frame_000003.tif)
    execute_process(COMMAND getfacl -c ${frames}/frame_000003.tif OUTPUT_VARIABLE list_before
                    ERROR_QUIET)
    file(SHA256 ${frames}/kept.tif kept_before)
    run(${PLAYER} ${GIZMO} --headless --mute --frames 3 --out ${frames})
    if(NOT got_status STREQUAL "0" OR NOT err MATCHES "orbelle: [^\n]*/frame_000002\\.tif: saved, but 1 other hard link keeps the old contents\n")
        string(APPEND failures "player-owned: status ${got_status}, error stream [${err}]\n")
    endif()
    execute_process(COMMAND stat -c "%U:%G %a" ${frames}/frame_000001.tif ${frames}/frame_000002.tif
                    ${frames}/frame_000003.tif OUTPUT_VARIABLE owners)
    if(NOT owners STREQUAL "nobody:${nobody_group} 640\nnobody:${nobody_group} 640\nnobody:${nobody_group} 664\n")
        string(APPEND failures "player-owned: the frames are now [${owners}]\n")
    endif()
    execute_process(COMMAND getfacl -c ${frames}/frame_000003.tif OUTPUT_VARIABLE list_after
                    ERROR_QUIET)
    if(NOT list_after STREQUAL list_before OR NOT list_before MATCHES "user:daemon:rw-")
        string(APPEND failures "player-owned: the access list [${list_before}] became [${list_after}]\n")
    endif()
    file(SHA256 ${frames}/kept.tif kept_after)
    if(NOT kept_after STREQUAL kept_before)
        string(APPEND failures "player-owned: the other hard link changed\n")
    endif()
endif()

# Runs killed while they write frames (new ones, and ones over an earlier run's) leave no
# temporaries beside them.
set(frames ${WORK}/frames-killed)
file(MAKE_DIRECTORY ${frames})
# A slow start (a sanitizer build on a loaded machine) may write no frame in the first runs'
# time, so the runs go on, each given longer, until frames are there to be written over.
set(written_count 0)
foreach(delay 0.3 0.5 0.7 0.9 1.1 1.3 0.4 0.6 0.8 1.0 1.2 1.4 2 3 5 8 13)
    if(delay GREATER_EQUAL 2 AND written_count GREATER_EQUAL 2)
        break()
    endif()
    execute_process(COMMAND timeout -s KILL ${delay} ${PLAYER} ${GIZMO} --headless --mute
                            --frames 100000 --out ${frames}
                    RESULT_VARIABLE killed OUTPUT_QUIET ERROR_QUIET)
    if(NOT killed STREQUAL "137" AND NOT killed STREQUAL "Subprocess killed")
        string(APPEND failures "killed runs: a run ended with ${killed}, not by the kill\n")
    endif()
    file(GLOB written ${frames}/frame_*.tif)
    list(LENGTH written written_count)
endforeach()
# A frame's temporary has no name until it is complete, and a new frame is linked in under its
# own name; one that replaces an earlier run's frame is named beside it for the rename, so a kill
# in the instant between the two leaves that name. The next save of the same frame removes it.
file(GLOB temporaries ${frames}/*.tmp-*)
if(written_count LESS 2)
    string(APPEND failures "killed runs: ${written_count} frames written\n")
endif()
set(last_index -1)
foreach(temporary IN LISTS temporaries)
    string(REGEX REPLACE "\\.tmp-[A-Za-z0-9]+$" "" replaced ${temporary})
    string(REGEX MATCH "frame_([0-9]+)\\.tif$" matched ${replaced})
    if(NOT EXISTS ${replaced} OR NOT matched)
        string(APPEND failures "killed runs: a temporary of no frame it replaced: ${temporary}\n")
    else()
        math(EXPR index "1${CMAKE_MATCH_1} - 1000000")
        if(index GREATER last_index)
            set(last_index ${index})
        endif()
    endif()
endforeach()
if(last_index GREATER_EQUAL 0)
    math(EXPR count "${last_index} + 1")
    execute_process(COMMAND ${PLAYER} ${GIZMO} --headless --mute --frames ${count} --out ${frames}
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
    file(GLOB left ${frames}/*.tmp-*)
    if(NOT status STREQUAL "0" OR left)
        string(APPEND failures "killed runs: a run saving the frames again (status ${status}) "
                               "left temporaries: [${left}]\n")
    endif()
endif()

# 4. A new file gets what the kernel gives any new file in its folder, as touch's does: in a
#    folder whose default access list keeps its files private a saved file is private whatever
#    the umask, and a user the list names keeps write.
function(access_of path out_var)
    execute_process(COMMAND stat -c %a ${path} OUTPUT_VARIABLE mode)
    execute_process(COMMAND getfacl -cp ${path} OUTPUT_VARIABLE list ERROR_QUIET)
    set(${out_var} "${mode}${list}" PARENT_SCOPE)
endfunction()
set(defaults_private "u::rw-,g::---,o::---")
set(defaults_shared "u::rw-,u:daemon:rw-,g::r--,m::rw-,o::---")
foreach(kind private shared)
    set(folder ${WORK}/new-${kind})
    file(MAKE_DIRECTORY ${folder})
    must("give a folder a default access list" setfacl -d -m ${defaults_${kind}} ${folder})
    foreach(mask 022 000)
        must("touch a file" sh -c "umask ${mask} && touch '${folder}/touched-${mask}'")
        access_of(${folder}/touched-${mask} touched)
        if(NOT touched MATCHES "^(600|660)\n")
            string(APPEND failures "new-${kind}-${mask}: touch made [${touched}]\n")
        endif()
        set(umasked sh -c "umask ${mask} && exec \"$0\" \"$@\"")
        run(${umasked} ${SCENECOPY} ${SCENE} ${folder}/scene-${mask}.kvr)
        run(${umasked} ${RENDER} --scene ${SCENE} --size 64x48 --out ${folder}/frame-${mask}.tif)
        foreach(made scene-${mask}.kvr frame-${mask}.tif)
            access_of(${folder}/${made} saved)
            if(NOT saved STREQUAL touched)
                string(APPEND failures "new-${kind}: ${made} got [${saved}], touch [${touched}]\n")
            endif()
        endforeach()
    endforeach()
endforeach()

# 5. A file whose name is as long as names go is saved over, as often as it is saved, and the
#    saves leave nothing beside it.
string(REPEAT "n" 250 long)
file(MAKE_DIRECTORY ${WORK}/long)
foreach(time first second)
    run(${SCENECOPY} ${SCENE} ${WORK}/long/${long}.kvr)
    if(NOT got_status STREQUAL "0")
        string(APPEND failures "long-name: scenecopy's ${time} save: ${got_status} [${err}]\n")
    endif()
    run(${RENDER} --scene ${SCENE} --size 64x48 --out ${WORK}/long/${long}.tif)
    if(NOT got_status STREQUAL "0")
        string(APPEND failures "long-name: render's ${time} save: ${got_status} [${err}]\n")
    endif()
endforeach()
file(GLOB left RELATIVE ${WORK}/long ${WORK}/long/*)
if(NOT left STREQUAL "${long}.kvr;${long}.tif")
    string(APPEND failures "long-name: the folder holds [${left}]\n")
endif()

file(REMOVE_RECURSE ${WORK})
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
