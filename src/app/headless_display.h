#pragma once

// The player's display where there is no screen (a server, CI, or by choice): it plays the
// part of the layered window and, at the end of every frame tick, writes the picture the
// window would show to an image file instead, frame_000001.tif, frame_000002.tif, ... in its
// folder, as TIFF with associated alpha (the premultiplied words as presented): a run of N
// ticks leaves N files. Files are written beside play by a FrameWriterPool, which keeps its
// buffers from frame to frame, puts the files in place in frame order and does not flush
// them to disk; FlushFrames waits for them. The folder is made with the first file, so a run
// that shows nothing leaves none. It has one monitor of a chosen size, a cursor
// that stays where it is put, and no events.

#include "app/frame_writer_pool.h"
#include "platform/layered_display.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class HeadlessDisplay final : public LayeredDisplay {
public:
    // Writes frames into frameFolder (made, with its parents, when the first frame is
    // written); an empty folder keeps only the last frame in memory. The one monitor is
    // monitorWidth x monitorHeight at (0, 0), its work area the whole of it. Files are
    // written by writerCount threads (0: on the playing thread, at the end of each tick).
    explicit HeadlessDisplay(std::string frameFolder, std::int32_t monitorWidth = 1024,
                             std::int32_t monitorHeight = 768,
                             std::int32_t writerCount = FrameWriterPool::DefaultWorkerCount());

    std::span<std::uint32_t> FrameStore(std::int32_t width, std::int32_t height) override;
    // Shows the frame store's frame: it is the one the end of the tick writes.
    bool UpdateLayeredWindow(std::int32_t left, std::int32_t top) override;
    // Hands the frame shown last over to be written to the next file (nothing before the
    // first frame, or without a folder). False, with the reason in LastError, when the folder
    // cannot be made or a frame's file could not be written (this one's, or an earlier one's
    // found only now); nothing is handed over after that.
    bool FrameTickEnded() override;
    // Waits until every frame handed over is written. False, with the reason in LastError,
    // when one could not be.
    bool FlushFrames() override;
    void MoveWindow(const ScreenRect& rect) override;
    void ShowWindow(bool shown) override;
    bool IsWindowShown() const override { return isShown; }
    ScreenRect WindowRect() const override { return rect; }
    std::span<const MonitorInfo> Monitors() const override { return monitors; }
    ScreenPoint CursorScreenPos() override { return cursor; }
    void ProcessEvents() override {}

    void SetCursorScreenPos(ScreenPoint point) { cursor = point; }

    // Frames handed over so far; files written so far (all in frame order: after FlushFrames
    // every frame handed over, or those before the first that failed); a copy of the last
    // frame (premultiplied words, rows packed: the frame store as it was handed over, until
    // the store is asked for again; empty before the first); the last file written (empty
    // when none).
    std::int32_t FrameCount() const { return frameCount; }
    std::int32_t WrittenCount() const;
    std::vector<std::uint32_t> LastFrame() const;
    std::string LastFramePath() const;
    // Times the window was shown and hidden.
    std::int32_t ShowCount() const { return showCount; }
    std::int32_t HideCount() const { return hideCount; }
    // Why the folder could not be made or a frame could not be written; empty while all
    // went well.
    const std::string& LastError() const { return lastError; }

private:
    std::string frameFolder;
    std::int32_t writerCount = 0;
    std::optional<FrameWriterPool> writers;  // started with the folder
    std::string framePath;                   // the next file's path; kept from frame to frame
    std::vector<MonitorInfo> monitors;
    std::vector<std::uint32_t> store;
    std::int32_t storeWidth = 0;
    std::int32_t storeHeight = 0;
    bool hasFrame = false;
    std::string lastError;
    std::int32_t frameCount = 0;
    std::int32_t handedOverCount = 0;
    std::int32_t showCount = 0;
    std::int32_t hideCount = 0;
    ScreenRect rect;
    ScreenPoint cursor;
    bool isShown = false;
};
