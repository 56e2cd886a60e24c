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

# Scenes whose bot botgrow --regen regenerates (tests/data/bots/regen, written by its
# make_scenes.py): two seed points, mirror copies, and a duct pass. The saved scene and the
# SHA-256 of its part block are kept; each scene is regenerated twice, in two processes.
foreach(name IN ITEMS line_two_seeds mirror duct)
    set(file "${SOURCE}/tests/data/bots/regen/${name}.kvr")
    golden_run(COMMAND "${BOTGROW}" --regen "${file}" "${OUT}/${name}.kvr" --hash
               STDOUT "${name}.regen")
    golden_run(COMMAND "${BOTGROW}" --regen "${file}" "${OUT}/${name}.again.kvr" --hash
               STDOUT "${name}.regen.again")
    golden_expect_same("${name}.regen" "${name}.regen.again" "a bot regenerated twice")
    golden_expect_same("${name}.kvr" "${name}.again.kvr" "a scene regenerated twice")
    file(REMOVE "${OUT}/${name}.regen.again" "${OUT}/${name}.again.kvr")
endforeach()
