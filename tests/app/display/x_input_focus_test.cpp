// The keyboard focus given to a window while another client takes it off the screen and
// brings it back, as a window manager or a pager does on a busy desktop: the server's refusal
// of a request that met the window gone is no error, and every other error still reaches the
// handler in place. These tests need a display (scripts/test runs them under Xvfb) and skip
// when none can be opened, unless ORBELLE_REQUIRE_DISPLAY is set; they talk to the server
// over a connection of their own beside the fixture's.

#include "platform/x_input_focus.h"

#include "x_display_fixture.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

int gErrorCount = 0;
int gLastErrorCode = 0;

int CountError(Display*, XErrorEvent* error) {
    ++gErrorCount;
    gLastErrorCode = error->error_code;
    return 0;
}

class XInputFocusTest : public XDisplayTest {
protected:
    void SetUp() override {
        XDisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        connection = XOpenDisplay(nullptr);
        ASSERT_NE(connection, nullptr);
        outer = XSetErrorHandler(CountError);
        gErrorCount = 0;
        XSetWindowAttributes attributes{};
        attributes.event_mask = StructureNotifyMask;
        window =
            XCreateWindow(connection, DefaultRootWindow(connection), 10, 10, 60, 40, 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &attributes);
        // Unmanaged, so that no window manager of another test stands between.
        attributes.override_redirect = True;
        XChangeWindowAttributes(connection, window, CWOverrideRedirect, &attributes);
    }

    void TearDown() override {
        if (connection == nullptr) return;
        XDestroyWindow(connection, window);
        XSync(connection, False);
        XSetErrorHandler(outer);
        XCloseDisplay(connection);
    }

    void MapAndWait() {
        XMapWindow(connection, window);
        XEvent event{};
        XWindowEvent(connection, window, StructureNotifyMask, &event);
        while (event.type != MapNotify)
            XWindowEvent(connection, window, StructureNotifyMask, &event);
    }

    Window Focus() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(connection, &focus, &revert);
        return focus;
    }

    Display* connection = nullptr;
    XErrorHandler outer = nullptr;
    Window window = 0;
};

TEST_F(XInputFocusTest, AViewableWindowGetsTheKeysAndOneOffTheScreenIsLeftAlone) {
    XSetInputFocus(connection, PointerRoot, RevertToPointerRoot, CurrentTime);
    XGiveFocusIfViewable(connection, window, CurrentTime);
    EXPECT_EQ(Focus(), static_cast<Window>(PointerRoot)) << "the unmapped window took the keys";
    MapAndWait();
    XGiveFocusIfViewable(connection, window, CurrentTime);
    EXPECT_EQ(Focus(), window);
    EXPECT_EQ(gErrorCount, 0);
}

// Another process maps and unmaps the window as fast as the server lets it while this one
// gives it the keys over and over: some requests meet it gone after it was seen on the
// screen, which the server refuses. None of that reaches the handler.
TEST_F(XInputFocusTest, AWindowTakenOffTheScreenMeanwhileIsNoError) {
    MapAndWait();
    XSync(connection, False);
    const pid_t desktop = fork();
    ASSERT_GE(desktop, 0);
    if (desktop == 0) {
        Display* other = XOpenDisplay(nullptr);
        if (other == nullptr) _exit(2);
        for (int i = 0; i < 3000; ++i) {
            XUnmapWindow(other, window);
            XSync(other, False);
            XMapWindow(other, window);
            XSync(other, False);
        }
        XCloseDisplay(other);
        _exit(0);
    }
    int status = 0;
    int calls = 0;
    while (waitpid(desktop, &status, WNOHANG) == 0) {
        XGiveFocusIfViewable(connection, window, CurrentTime);
        ++calls;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(gErrorCount, 0) << "error code " << gLastErrorCode << " after " << calls
                              << " focus requests";
}

// An error of another request, still on its way when the focus is given, goes to the
// handler in place, and so does one that comes after.
TEST_F(XInputFocusTest, OtherErrorsStillReachTheHandler) {
    MapAndWait();
    const Window gone = window + 0x1000;
    XMapWindow(connection, gone);
    XGiveFocusIfViewable(connection, window, CurrentTime);
    XSync(connection, False);
    EXPECT_EQ(gErrorCount, 1);
    EXPECT_EQ(gLastErrorCode, BadWindow);
    XMapWindow(connection, gone);
    XSync(connection, False);
    EXPECT_EQ(gErrorCount, 2);
}

}  // namespace
