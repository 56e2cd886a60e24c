/*
 * Hands the tests the checkout, player and modeller-run paths straight from build macros, and
 * builds data and in-project paths by joining the checkout directory with a suffix, returning
 * pointers into one process-wide store.
 */
#include "support/test_paths.h"

#include <map>
#include <mutex>
#include <string>

namespace test_paths {
namespace {

// Interned texts: each path is built once and its characters never move.
const char* Interned(const std::string& text) {
    static std::mutex lock;
    static std::map<std::string, std::string> texts;
    const std::scoped_lock hold(lock);
    // A repeated request finds the existing node, so one path text always yields one pointer.
    return texts.try_emplace(text, text).first->second.c_str();
}

}  // namespace

const char* ProjectDir() { return ORBELLE_CHECKOUT_DIR; }

const char* PlayerPath() { return ORBELLE_PLAYER_FILE; }

const char* ModellerRunPath() { return ORBELLE_MODELLER_RUN_FILE; }

const char* DataDir(const char* folder) {
    return Interned(std::string(ORBELLE_CHECKOUT_DIR) + "/tests/data/" + folder);
}

const char* InProject(const char* relative) {
    return Interned(std::string(ORBELLE_CHECKOUT_DIR) + "/" + relative);
}

}  // namespace test_paths
