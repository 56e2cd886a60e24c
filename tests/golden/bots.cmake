# Bots grown by botgrow from the fixture bot files (tests/data/bots/grow, written by its
# make_bots.py): each part record as a JSON line and the SHA-256 of the part block they make.
# Each bot is grown twice, in two processes, and the two outputs must be the same bytes.
foreach(name IN ITEMS line mirror octants)
    set(file "${SOURCE}/tests/data/bots/grow/${name}.kvtd")
    golden_run(COMMAND "${BOTGROW}" "${file}" STDOUT "${name}.json")
    golden_run(COMMAND "${BOTGROW}" "${file}" STDOUT "${name}.again")
    golden_expect_same("${name}.json" "${name}.again" "a bot grown twice in two processes")
    file(REMOVE "${OUT}/${name}.again")
endforeach()
