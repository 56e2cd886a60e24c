/*
 * Builds the product's page addresses by appending a page name, and for the playing page a gizmo
 * query, to WebSite. It opens an address by spawning xdg-open, which is looked up on the PATH. A
 * failed spawn becomes a message for the player. A started opener is reaped on a detached thread.
 */
#include "app/web_pages.h"

#include "core/message_text.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

std::string MainWebPage() { return std::string(WebSite) + "Orbelle.html"; }

std::string PlayingWebPage(std::string_view gizmoID) {
    return std::string(WebSite) + "Orbelle_Playing.html?gizmo=" + std::string(gizmoID);
}

std::string DiscountWebPage() { return std::string(WebSite) + "Orbelle_Discount.html"; }

std::string OpenWebPage(const std::string& address) {
    std::string program = "xdg-open";
    char* const arguments[] = {program.data(), const_cast<char*>(address.c_str()), nullptr};
    pid_t child = 0;
    const int result = posix_spawnp(&child, program.c_str(), nullptr, nullptr, arguments, environ);
    if (result != 0) {
        // posix_spawnp reports ENOENT when xdg-open is not found on the PATH, so that case gets
        // its own message.
        if (result == ENOENT) {
            return "No web browser can be opened for " + MessagePath(address) +
                   ": the desktop's opener (xdg-open) is not installed";
        }
        return "No web browser can be opened for " + MessagePath(address) + ": " +
               std::strerror(result);
    }
    // The opener is waited for aside, so that it leaves no zombie while the player goes on.
    std::thread([child] {
        int status = 0;
        // Retries only when a signal interrupts waitpid; any other error ends the wait.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}
