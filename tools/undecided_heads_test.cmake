# Files whose first MiB never gets as far as the end of the root's start tag, through the real
# programs, as a user meets them:
#   cmake -DSCENEDUMP=<scenedump> -DGEOMDUMP=<geomdump> -DBOTDUMP=<botdump> -DRENDER=<render>
#         -DSCENE=<a scene file> -DWORK=<scratch folder> -P undecided_heads_test.cmake
# Each file is 255 MiB (its head, then zeros or blanks): each program must refuse it with the
# reason from its start, within an address space far smaller than the file, so reading it
# whole fails the case. A scene with a long comment before its root still loads.

cmake_policy(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures "")

# A file of 255 MiB that begins with head.
function(make_file name head)
    file(WRITE ${WORK}/${name} "${head}")
    execute_process(COMMAND truncate -s 255M ${WORK}/${name})
endfunction()

string(REPEAT " " 2097152 blanks)
make_file(blanks.kvr "${blanks}")
make_file(comment.kvr "<?xml version=\"1.0\"?>\n<!-- ")
make_file(instruction.kvr "<?xml version=\"1.0\" ")
make_file(doctype.kvr "<!DOCTYPE KVXMLFile [ <!ENTITY a \"")
make_file(start_tag.kvr "<KVXMLFile version=\"2.1\" ")
make_file(name.kvr "<KVXMLFile")
make_file(bot.kvtd "<Toad name=\"")
make_file(zeros.blk "")

set(within "within its first 1,048,576 bytes")
set(unloadable "Cannot load file\\. File is invalid, currently open or corrupt\\.")
set(cases
    "SCENEDUMP|blanks.kvr|1|scenedump: ${unloadable} \\(blanks\\.kvr: not a scene file \\(no element starts ${within}\\)\\)"
    "SCENEDUMP|comment.kvr|1|scenedump: ${unloadable} \\(comment\\.kvr: not a scene file \\(a comment does not end ${within}\\)\\)"
    "SCENEDUMP|instruction.kvr|1|\\(instruction\\.kvr: not a scene file \\(a processing instruction does not end ${within}\\)\\)"
    "SCENEDUMP|doctype.kvr|1|\\(doctype\\.kvr: not a scene file \\(the document type declaration does not end ${within}\\)\\)"
    "SCENEDUMP|start_tag.kvr|1|\\(start_tag\\.kvr: not a scene file \\(the start tag <KVXMLFile> does not end ${within}\\)\\)"
    "GEOMDUMP|comment.kvr|2|geomdump: ${unloadable} \\(comment\\.kvr: not a scene file \\(a comment does not end ${within}\\)\\)"
    "GEOMDUMP|name.kvr|2|\\(name\\.kvr: not a scene file \\(the first element's name does not end ${within}\\)\\)"
    "BOTDUMP|bot.kvtd|1|botdump: Cannot load the bot file \\(bot\\.kvtd: not a bot file \\(the start tag <Toad> does not end ${within}\\)\\)"
    "RENDER|zeros.blk|1|render: cannot read zeros\\.blk: not a part block")

# Runs the program in an address space of 150 MB (the file is 255 MiB).
macro(run)
    execute_process(COMMAND sh -c "ulimit -v 150000 && exec \"$0\" \"$@\"" ${ARGN}
        WORKING_DIRECTORY ${WORK} RESULT_VARIABLE got_status OUTPUT_QUIET
        ERROR_VARIABLE err TIMEOUT 60)
endmacro()

foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 program)
    list(GET parts 1 name)
    list(GET parts 2 status)
    list(GET parts 3 reason)
    if(program STREQUAL "RENDER")
        run(${RENDER} --blocks ${name} --out ${name}.tif)
    else()
        run(${${program}} ${name})
    endif()
    if(NOT got_status STREQUAL "${status}" OR NOT err MATCHES "${reason}")
        string(APPEND failures "${program} ${name}: status ${got_status}, error stream [${err}]\n")
    endif()
endforeach()

# A comment of 200 KiB between the declaration and the root, and a document type declaration:
# the scene still loads.
file(READ ${SCENE} scene)
string(FIND "${scene}" "<KVXMLFile" root)
string(SUBSTRING "${scene}" 0 ${root} declaration)
string(SUBSTRING "${scene}" ${root} -1 rest)
string(REPEAT "a comment " 20480 words)
file(WRITE ${WORK}/commented.kvr
     "${declaration}<!-- ${words} -->\n<!DOCTYPE KVXMLFile [ <!ENTITY x \"y\"> ]>\n${rest}")
run(${SCENEDUMP} commented.kvr)
if(NOT got_status STREQUAL "0")
    string(APPEND failures "a scene after a long comment: status ${got_status} [${err}]\n")
endif()

file(REMOVE_RECURSE ${WORK})
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
