# orbelle_add_test_suites(target label): CTest runs target once for each of its GoogleTest
# suites, labelled label. A process per suite rather than per test: each start of a test binary
# (loading it, and under the sanitizers mapping their shadow memory) costs more than most of its
# tests, and a suite's tests share their fixtures' data and expectations anyway. The suites are
# listed after each link, so adding a test needs no edit here.
function(orbelle_add_test_suites target label)
    set(suites "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    set(include "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -DOUT=${suites}
                -DLABEL=${label} -P ${PROJECT_SOURCE_DIR}/cmake/ListTestSuites.cmake
        BYPRODUCTS ${suites}
        VERBATIM)
    file(WRITE "${include}"
        "if(EXISTS \"${suites}\")\n"
        "    include(\"${suites}\")\n"
        "else()\n"
        "    add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()
