#include "app/typed_path.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// The home folder the cases see, put in place for the test and taken away after it.
class TypedPathTest : public testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        hadHome = home != nullptr;
        if (hadHome) keptHome = home;
        setenv("HOME", "/home/pat", 1);
    }
    void TearDown() override {
        if (hadHome) {
            setenv("HOME", keptHome.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

private:
    bool hadHome = false;
    std::string keptHome;
};

TEST_F(TypedPathTest, ReadsWhatIsTypedAsAShellReadsAPath) {
    struct Case {
        const char* typed;
        const char* folder;
        const char* expected;
    };
    const Case cases[] = {
        {"/srv/gizmos/b.kvp", "/work/Gizmos", "/srv/gizmos/b.kvp"},  // a full path stands
        {"/", "/work/Gizmos", "/"},
        {"b.kvp", "/work/Gizmos", "/work/Gizmos/b.kvp"},  // a name: in the folder shown
        {"b.kvp", "/", "/b.kvp"},
        {"sub/b.kvp", "/work/Gizmos/", "/work/Gizmos/sub/b.kvp"},
        {"../other/b.kvp", "/work/Gizmos", "/work/Gizmos/../other/b.kvp"},
        {"~/gizmos/b.kvp", "/work/Gizmos", "/home/pat/gizmos/b.kvp"},  // the home folder
        {"~", "/work/Gizmos", "/home/pat"},
        {"~/", "/work/Gizmos", "/home/pat/"},
        {"a~b.kvp", "/work/Gizmos", "/work/Gizmos/a~b.kvp"},  // "~" inside a name is a letter
        {"$HOME/b.kvp", "/work/Gizmos", "/work/Gizmos/$HOME/b.kvp"},
        {"", "/work/Gizmos", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveTypedPath(c.typed, c.folder), c.expected) << c.typed << " in " << c.folder;
    }
}

TEST_F(TypedPathTest, AnotherAccountsHomeOrNone) {
    // The superuser's account is on every system; an account that is not leaves the name in
    // the folder shown, where a load says it found no such file.
    const passwd* root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ResolveTypedPath("~root/b.kvp", "/work"), std::string(root->pw_dir) + "/b.kvp");
    EXPECT_EQ(ResolveTypedPath("~no-such-account-here/b.kvp", "/work"),
              "/work/~no-such-account-here/b.kvp");
    // With no folder shown (the list of file systems), a name is in the working folder.
    char working[4096];
    ASSERT_NE(getcwd(working, sizeof working), nullptr);
    EXPECT_EQ(ResolveTypedPath("b.kvp", ""), std::string(working) + "/b.kvp");
}

}  // namespace
