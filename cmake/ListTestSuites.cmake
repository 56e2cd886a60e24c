# Writes OUT: one CTest test for each GoogleTest suite of the test binary BINARY, labelled
# LABEL and named "LABEL:Suite". Run after each link of the binary (orbelle_add_test_suites).
execute_process(COMMAND "${BINARY}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                TIMEOUT 60)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${BINARY} could not list its tests (${status}): ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(count 0)
foreach(line IN LISTS lines)
    # A suite line starts at the margin and ends its name with a dot; a typed suite follows it
    # with its parameter as a comment. The test lines under it are indented.
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        set(name "${LABEL}:${suite}")
        string(APPEND script
            "add_test([==[${name}]==] [==[${BINARY}]==] [==[--gtest_filter=${suite}.*]==])\n"
            "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==])\n")
        math(EXPR count "${count} + 1")
    endif()
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "${BINARY} listed no test suite")
endif()
file(WRITE "${OUT}" "${script}")
