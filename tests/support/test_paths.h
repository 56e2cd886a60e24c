#pragma once

// Where the tests find the checkout, their data and the player. The paths are set where the
// build is configured, in one small unit, so that no test unit's compile line names a path of
// the checkout (a compiler cache can serve a test unit to a checkout anywhere only when its
// compile line and its includes are the same there).
//
// The macros the test units use read these:
//   ORBELLE_PROJECT_DIR    the checkout
//   ORBELLE_TEST_DATA_DIR  tests/data/<the binary's folder>
//   ORBELLE_PLAYER_PATH    the built player program
//   ORBELLE_MODELLER_RUN_PATH  the built modeller-run tool
//   ORBELLE_DEMO_GIZMO     gizmos/demo.kvp
namespace test_paths {

const char* ProjectDir();
const char* PlayerPath();
const char* ModellerRunPath();
// ProjectDir()/tests/data/folder; the text lives as long as the process.
const char* DataDir(const char* folder);
// ProjectDir()/relative; the text lives as long as the process.
const char* InProject(const char* relative);

}  // namespace test_paths
