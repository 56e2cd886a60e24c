/*
 * Turns text typed into the Open dialog into a path: absolute text is kept, a leading tilde is
 * resolved through HomeFolder and the account database, and any other text is joined to a folder
 * by InFolder.
 */
#include "app/typed_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace {

// The home folder of the account named user, or of the user running the player when user is
// empty; nullopt when there is no such account.
std::optional<std::string> HomeFolder(const std::string& user) {
    if (user.empty()) {
        // $HOME counts only for the current user and only when it is non-empty; otherwise the
        // account database is asked.
        if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
            return std::string(home);
        }
    }
    const passwd* account = user.empty() ? getpwuid(getuid()) : getpwnam(user.c_str());
    if (account == nullptr || account->pw_dir == nullptr) return std::nullopt;
    // Copied at once, since getpwuid and getpwnam return storage that later calls may overwrite.
    return std::string(account->pw_dir);
}

std::string InFolder(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // A slash is added only between a non-empty folder and the name, so an empty folder yields the
    // bare name.
    if (!path.empty() && path.back() != '/') path += '/';
    return path + std::string(name);
}

}  // namespace

std::string ResolveTypedPath(std::string_view typed, std::string_view folder) {
    if (typed.empty() || typed.front() == '/') return std::string(typed);
    if (typed.front() == '~') {
        const std::size_t slash = typed.find('/');
        // The user is whatever lies between the tilde and the first slash: "~" and "~/docs" give
        // an empty user, while "~name/docs" gives "name".
        const std::string_view user =
            typed.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
        if (const std::optional<std::string> home = HomeFolder(std::string(user))) {
            if (slash == std::string_view::npos) return *home;
            return InFolder(*home, typed.substr(slash + 1));
        }
    }
    // If getcwd fails, the text is returned relative, as typed.
    if (folder.empty()) {
        char working[4096];
        if (getcwd(working, sizeof working) != nullptr) return InFolder(working, typed);
        return std::string(typed);
    }
    return InFolder(folder, typed);
}
