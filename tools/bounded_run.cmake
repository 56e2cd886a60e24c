# run_bounded(WHAT EXPECTED COMMAND...) for the tests that run the real programs within a bound
# on their address space: runs the command in WORK within ADDRESS_KIB KiB of address space (both
# set by the including script) and fails the test unless it ends with status 0 and its error
# stream matches the regular expression EXPECTED.

function(run_bounded what expected)
    execute_process(COMMAND sh -c "ulimit -v ${ADDRESS_KIB} && exec \"$0\" \"$@\"" ${ARGN}
        WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
        TIMEOUT 120)
    if(NOT status STREQUAL "0" OR NOT err MATCHES "${expected}")
        message(FATAL_ERROR "${what}: status ${status}, error stream [${err}]")
    endif()
endfunction()
