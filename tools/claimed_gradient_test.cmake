# A bot file whose gradient picture (140 bytes, a fax-coded TIFF) claims 20,852,480 x 7
# pixels, grown by the real program as a user meets it:
#   cmake -DBOTGROW=<botgrow> -DBOT=<a bot file without a gradient> -DWORK=<scratch folder>
#         -P claimed_gradient_test.cmake
# The picture is refused from its header, with the file and the reason, within an address
# space far smaller than the 583 MB its pixels would take, and the bot grows as it does with a
# picture that does not decode (three zero bytes).

cmake_policy(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

set(claim "SUkqAAgAAAAIAAABBAABAAAAAC8+AQEBBAABAAAABwAAAAIBAwABAAAAAQAAAAMBAwABAAAABAAAAAYBAwABAAAAAAAAABEBBAABAAAAbgAAABYBBAABAAAABwAAABcBBAABAAAAHgAAAAAAAAD///////////////////////////////////////8=")
file(READ ${BOT} bot)
string(FIND "${bot}" "<name>" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${BOT} holds no name")
endif()
string(SUBSTRING "${bot}" 0 ${at} before)
string(SUBSTRING "${bot}" ${at} -1 after)
file(WRITE ${WORK}/claim.kvtd "${before}<Gradient>${claim}</Gradient>${after}")
file(WRITE ${WORK}/undecoded.kvtd "${before}<Gradient>AAAA</Gradient>${after}")

function(grow file)
    execute_process(COMMAND sh -c "ulimit -v 150000 && exec \"$0\" \"$@\"" ${BOTGROW} ${file}
        WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
        TIMEOUT 60)
    set(status "${status}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()
grow(undecoded.kvtd)
set(undecoded "${out}")
grow(claim.kvtd)
file(REMOVE_RECURSE ${WORK})
set(reason "botgrow: claim\\.kvtd: the gradient picture could not be read: its 20852480 x 7 pixels are more than the 4096 a side a gradient may have\n")
if(NOT status STREQUAL "0" OR NOT err MATCHES "^${reason}$")
    message(FATAL_ERROR "status ${status}, error stream [${err}]")
endif()
if(NOT out STREQUAL undecoded OR undecoded STREQUAL "")
    message(FATAL_ERROR "the growth differs from the one without a usable picture:\n${out}")
endif()
