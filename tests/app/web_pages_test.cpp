/*
 * Checks the site's page addresses, and checks that OpenWebPage hands a page to whatever xdg-open
 * it finds on PATH. OpenWebPage returns an empty string on success, or a message naming the page
 * and the opener otherwise. The opener test installs a script that records its first argument, so
 * the test can read back what was passed.
 */
#include "app/web_pages.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Runs with PATH set to one folder, and puts the old PATH back afterwards.
class OnlyPath {
public:
    // Restores the PATH value present at construction. If none was present, the destructor sets
    // PATH to an empty string.
    explicit OnlyPath(const std::string& folder) {
        if (const char* old = std::getenv("PATH")) saved = old;
        setenv("PATH", folder.c_str(), 1);
    }
    ~OnlyPath() { setenv("PATH", saved.c_str(), 1); }
    OnlyPath(const OnlyPath&) = delete;
    OnlyPath& operator=(const OnlyPath&) = delete;

private:
    std::string saved;
};

TEST(WebPages, AreTheSitesPages) {
    EXPECT_EQ(MainWebPage(), std::string(WebSite) + "Orbelle.html");
    EXPECT_EQ(PlayingWebPage("orbelle-game"),
              std::string(WebSite) + "Orbelle_Playing.html?gizmo=orbelle-game");
    EXPECT_EQ(DiscountWebPage(), std::string(WebSite) + "Orbelle_Discount.html");
}

TEST(WebPages, GoToTheDesktopsOpener) {
    TempFolder folder;
    const std::string record = folder.Str() + "/opened.txt";
    const std::string opener =
        folder.WriteFile("xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + ".part'\nmv '" +
                                         record + ".part' '" + record + "'\n");
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    {
        // /bin and /usr/bin stay on PATH so the script can find sh, printf and mv.
        OnlyPath path(folder.Str() + ":/bin:/usr/bin");
        EXPECT_EQ(OpenWebPage(MainWebPage()), "");
    }
    // The opener may finish after OpenWebPage returns, so the test waits up to 10 s for the record
    // file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), MainWebPage());
}

TEST(WebPages, WithoutAnOpenerSayWhy) {
    TempFolder empty;
    // The only folder on PATH is empty, so no opener can be found.
    OnlyPath path(empty.Str());
    const std::string message = OpenWebPage(DiscountWebPage());
    EXPECT_NE(message.find(DiscountWebPage()), std::string::npos) << message;
    EXPECT_NE(message.find("xdg-open"), std::string::npos) << message;
}

}  // namespace
