#pragma once

// The layered window on an X display: a borderless top-level window on a 32-bit TrueColor
// visual whose top byte is alpha, so a compositing window manager blends every pixel by its
// own alpha. Frames are put whole from the frame store, and the window repaints itself from
// the store when the server asks (exposure), so nothing of the player paints it otherwise.
// The X types stay inside the implementation; this header shows none of them.

#include "platform/input_state.h"
#include "platform/layered_display.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class XLayeredDisplay final : public LayeredDisplay, public PendingInputReader {
public:
    // Opens the display named by DISPLAY and creates the (hidden) window, which tells the
    // desktop its title, class and process. Null, with the reason in whyNot, when no display
    // can be opened or it has no 32-bit ARGB visual.
    static std::unique_ptr<XLayeredDisplay> Open(std::string& whyNot);

    ~XLayeredDisplay() override;
    XLayeredDisplay(const XLayeredDisplay&) = delete;
    XLayeredDisplay& operator=(const XLayeredDisplay&) = delete;

    std::span<std::uint32_t> FrameStore(std::int32_t width, std::int32_t height) override;
    bool UpdateLayeredWindow(std::int32_t left, std::int32_t top) override;
    void MoveWindow(const ScreenRect& rect) override;
    // Showing waits (a second at most) until the server has mapped the window, so a frame
    // put right after it reaches the screen.
    void ShowWindow(bool shown) override;
    bool IsWindowShown() const override;
    // Where the window stands: as the player last placed it, until the server tells of a
    // move by someone else (the window manager, a pager), which it then follows.
    ScreenRect WindowRect() const override;
    std::span<const MonitorInfo> Monitors() const override;
    ScreenPoint CursorScreenPos() override;
    void SetWindowCursor(const CursorImage* image) override;
    // Delivers the queued events in the order they came. The input state learns of keys,
    // buttons and presses as soon as they are read from the server (ReadPendingInput), the
    // window's handlers when they are delivered here; a press is taken from the input
    // state's queue as it is delivered. The middle button is delivered as the left one with
    // Alt held (the perspective drag where the desktop keeps Alt with the left button for
    // itself), and holds the left button's state while it is down. The window manager's
    // request that the window close (the window takes WM_DELETE_WINDOW itself) is delivered
    // to the sink as OnCloseRequest; the window's destruction by another client as
    // OnWindowDestroyed, and from the moment it is read nothing is asked of the window again
    // (the display's end destroys it only while it stands).
    void ProcessEvents() override;
    // Raises the shown window and gives it the keyboard focus (through the window manager
    // when one runs); nothing while a dialog is open.
    void Activate() override;
    // While a dialog is open nothing raises the window or gives it the focus, a mapping the
    // server tells of late included. Opening waits until the server has carried out what was
    // asked for the window so far.
    void SetDialogOpen(bool open) override;

    // PendingInputReader: reads the server's events into the window's queue.
    void ReadPendingInput() override;

    // True when the window has the keyboard focus.
    bool HasInputFocus();

    // The depth of the window's visual (32).
    std::int32_t VisualDepth() const;

    // The window's pixels as the server holds them, rows packed, read back from the server;
    // empty when the window is not viewable or the server refuses the read.
    std::vector<std::uint32_t> ReadWindowPixels();

    // Waits for the server to have done everything asked of it so far.
    void Sync();

    // Has the server deliver to the window a key going down or up, named as X names key
    // symbols ("2", "KP_1", "Return"), with NumLock on or off; or pointer button 1 to 5.
    // ProcessEvents then reads them as it reads the user's. False for an unknown name.
    bool SendKeyForTesting(const std::string& keyName, bool down, bool numLock);
    void SendButtonForTesting(std::int32_t button, bool down);
    // The window's X id, for a test's second client.
    unsigned long WindowIdForTesting() const;

private:
    struct State;
    explicit XLayeredDisplay(std::unique_ptr<State> state);
    void Repaint(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    // Takes the window's place on the screen from the server, after the window or the window
    // manager's frame around it has moved.
    void FollowServerPlace();

    std::unique_ptr<State> state;
};
