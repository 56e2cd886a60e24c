# Runs one group of golden outputs and compares the SHA-256 of every file it wrote with the
# group's committed list, <group>.sha256 beside this script ("HASH  NAME" lines, sorted by
# name). With UPDATE on, writes the list instead.
#
#   cmake -DGROUP=render|gizmo|scenes|bots -DSOURCE=<source tree> -DOUT=<folder>
#         -DRENDER=<render> -DGIZMO_RUN=<gizmo-run> -DSCENECOPY=<scenecopy>
#         -DBOTGROW=<botgrow> [-DUPDATE=ON]
#         -P golden.cmake
#
# UPDATE is also on when the environment sets ORBELLE_GOLDEN_UPDATE=1 (scripts/update-golden
# runs the tests so).
#
# The group's runs are in <group>.cmake: each writes its files into OUT through the functions
# below. The list of the files found (hashes of this run) is also left in OUT.sha256, so two
# builds' runs can be compared with each other.
cmake_minimum_required(VERSION 3.25)
foreach(var IN ITEMS GROUP SOURCE OUT RENDER GIZMO_RUN SCENECOPY BOTGROW)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "golden.cmake: ${var} is not set")
    endif()
endforeach()
set(golden_dir "${CMAKE_CURRENT_LIST_DIR}")
set(scenes "${golden_dir}/scenes")
if("$ENV{ORBELLE_GOLDEN_UPDATE}" STREQUAL "1")
    set(UPDATE ON)
endif()
file(REMOVE_RECURSE "${OUT}" "${OUT}.sha256")
file(MAKE_DIRECTORY "${OUT}")

# Runs a command (the tool and its arguments) and fails unless it exits with 0; with
# STDOUT name, what it prints becomes the file OUT/name.
function(golden_run)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "STDOUT" "COMMAND")
    set(stdout)
    if(arg_STDOUT)
        set(stdout OUTPUT_FILE "${OUT}/${arg_STDOUT}")
    else()
        set(stdout OUTPUT_QUIET)
    endif()
    execute_process(COMMAND ${arg_COMMAND} ${stdout} RESULT_VARIABLE result
                    ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        list(JOIN arg_COMMAND " " line)
        message(FATAL_ERROR "exited with ${result}: ${line}\n${errors}")
    endif()
endfunction()

# Fails unless the two files of OUT hold the same bytes.
function(golden_expect_same a b why)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/${a}" "${OUT}/${b}"
                    RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
        message(FATAL_ERROR "${a} and ${b} differ: ${why}")
    endif()
endfunction()

include("${golden_dir}/${GROUP}.cmake")

file(GLOB_RECURSE written LIST_DIRECTORIES false RELATIVE "${OUT}" "${OUT}/*")
list(SORT written)
if(NOT written)
    message(FATAL_ERROR "the ${GROUP} group wrote no files")
endif()
set(actual "")
foreach(name IN LISTS written)
    file(SHA256 "${OUT}/${name}" hash)
    string(APPEND actual "${hash}  ${name}\n")
endforeach()
file(WRITE "${OUT}.sha256" "${actual}")

set(committed "${golden_dir}/${GROUP}.sha256")
if(UPDATE)
    file(WRITE "${committed}" "${actual}")
    list(LENGTH written count)
    message(STATUS "wrote ${committed} (${count} files)")
    return()
endif()
if(NOT EXISTS "${committed}")
    message(FATAL_ERROR "${committed} is missing (scripts/update-golden writes it)")
endif()
file(STRINGS "${committed}" expected_lines)
set(problems "")
set(expected_names "")
foreach(line IN LISTS expected_lines)
    if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
        message(FATAL_ERROR "${committed}: not a hash line: ${line}")
    endif()
    set(hash "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    list(APPEND expected_names "${name}")
    if(NOT EXISTS "${OUT}/${name}")
        string(APPEND problems "  not written: ${name}\n")
        continue()
    endif()
    file(SHA256 "${OUT}/${name}" got)
    if(NOT got STREQUAL hash)
        string(APPEND problems "  changed: ${name} (expected ${hash}, got ${got})\n")
    endif()
endforeach()
foreach(name IN LISTS written)
    if(NOT name IN_LIST expected_names)
        string(APPEND problems "  not in the list: ${name}\n")
    endif()
endforeach()
if(problems)
    message(FATAL_ERROR "the ${GROUP} group's files differ from ${committed}:\n${problems}"
                        "The files are in ${OUT}. If the change is meant, run scripts/update-golden "
                        "with the reason.")
endif()
