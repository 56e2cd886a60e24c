# Renders a scene and fails unless at least MIN_PERCENT percent of the frame's pixels are opaque (the
# parts cover them): the tool prints the count on its last line.
#   cmake -DTOOL=... -DARGS="..." -DOUT=... -DPIXELS=n -DMIN_PERCENT=10 -P render_shows_parts.cmake
separate_arguments(args UNIX_COMMAND "${ARGS}")
file(REMOVE "${OUT}")
execute_process(COMMAND "${TOOL}" ${args} --out "${OUT}" RESULT_VARIABLE result
                OUTPUT_VARIABLE printed)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "render exited with ${result}")
endif()
if(NOT printed MATCHES "opaque pixels ([0-9]+)")
    message(FATAL_ERROR "render printed no count of opaque pixels: ${printed}")
endif()
set(opaque ${CMAKE_MATCH_1})
math(EXPR least "${PIXELS} * ${MIN_PERCENT} / 100")
if(opaque LESS least)
    message(FATAL_ERROR "${opaque} opaque pixels of ${PIXELS}, fewer than ${least}: ${printed}")
endif()
