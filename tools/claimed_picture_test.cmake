# A texture picture of 140 bytes whose header claims 20,852,480 x 15 pixels (a fax-coded TIFF,
# all rows white) in a gizmo's scene, read by the real program as a user meets it:
#   cmake -DSCENEDUMP=<scenedump> -DGIZMO=<a gizmo with raw texture pictures>
#         -DWORK=<scratch folder> -P claimed_picture_test.cmake
# The picture is refused from its header, with the size it claims, within an address space
# far smaller than the bitmaps a decode would make; the rest of the scene loads.

cmake_policy(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

set(claim "SUkqAAgAAAAIAAABBAABAAAAAC8+AQEBBAABAAAADwAAAAIBAwABAAAAAQAAAAMBAwABAAAABAAAAAYBAwABAAAAAAAAABEBBAABAAAAbgAAABYBBAABAAAADwAAABcBBAABAAAAHgAAAAAAAAD///////////////////////////////////////8=")
file(READ ${GIZMO} scene)
string(FIND "${scene}" "<ImgBuf" start)
string(FIND "${scene}" "</ImgBuf>" end)
if(start EQUAL -1 OR end EQUAL -1)
    message(FATAL_ERROR "${GIZMO} holds no picture")
endif()
string(SUBSTRING "${scene}" 0 ${start} before)
string(SUBSTRING "${scene}" ${end} -1 after)
file(WRITE ${WORK}/claim.kvp "${before}<ImgBuf>${claim}${after}")

execute_process(COMMAND sh -c "ulimit -v 150000 && exec \"$0\" \"$@\"" ${SCENEDUMP} claim.kvp
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 60)
file(REMOVE_RECURSE ${WORK})
set(reason "scenedump: claim\\.kvp: the texture image of texture \"[^\"]*\" could not be read: its picture's size 20852480 x 15 is no texture's\n")
if(NOT status STREQUAL "0" OR NOT err MATCHES "^${reason}$" OR NOT out MATCHES "\"result\":0")
    message(FATAL_ERROR "status ${status}, error stream [${err}]")
endif()
