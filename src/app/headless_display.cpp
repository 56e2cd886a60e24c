/*
 * Stands in for a layered window without a screen, keeping one frame store that the caller fills
 * and then marks shown. FrameStore sizes the store, UpdateLayeredWindow records where it is shown,
 * and FrameTickEnded hands the shown frame to a FrameWriterPool as the next numbered TIFF file.
 * The pool and its folder are made only with the first frame handed over. The first error is kept
 * in lastError and stops all later hand-overs; FlushFrames waits for the pool.
 */
#include "app/headless_display.h"

#include "core/message_text.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

HeadlessDisplay::HeadlessDisplay(std::string folder, std::int32_t monitorWidth,
                                 std::int32_t monitorHeight, std::int32_t threadCount)
    : frameFolder(std::move(folder)), writerCount(threadCount) {
    MonitorInfo monitor;
    monitor.area = {0, 0, monitorWidth, monitorHeight};
    monitor.workArea = monitor.area;
    monitor.isPrimary = true;
    monitors.push_back(monitor);
}

std::span<std::uint32_t> HeadlessDisplay::FrameStore(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return {};
    // A new size makes a zeroed store and drops hasFrame, so a stale frame is never written.
    if (width != storeWidth || height != storeHeight) {
        store.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
        storeWidth = width;
        storeHeight = height;
        hasFrame = false;
    }
    return store;
}

bool HeadlessDisplay::UpdateLayeredWindow(std::int32_t left, std::int32_t top) {
    if (storeWidth <= 0) return false;
    rect = {left, top, left + storeWidth, top + storeHeight};
    ++frameCount;
    hasFrame = true;
    return true;
}

bool HeadlessDisplay::FrameTickEnded() {
    if (frameFolder.empty() || !hasFrame) return true;
    // An earlier failure sticks: later ticks hand nothing over.
    if (!lastError.empty()) return false;
    if (!writers) {
        std::error_code error;
        std::filesystem::create_directories(frameFolder, error);
        if (error) {
            lastError = "cannot make " + MessagePath(frameFolder) + ": " + error.message();
            return false;
        }
        writers.emplace(writerCount);
    }
    char name[32];
    // Numbered from the frames handed over: with none yet, the name is frame_000001.tif.
    std::snprintf(name, sizeof name, "frame_%06d.tif", handedOverCount + 1);
    framePath.assign(frameFolder);
    // Safe to call back() here, since the folder was checked non-empty on entry.
    if (framePath.back() != '/' && framePath.back() != '\\') framePath += '/';
    framePath += name;
    if (!writers->Submit(store, storeWidth, storeHeight, framePath)) {
        lastError = writers->Error();
        return false;
    }
    ++handedOverCount;
    return true;
}

bool HeadlessDisplay::FlushFrames() {
    // With no pool there is nothing to wait for; after an error, false is returned without
    // flushing.
    if (!writers || !lastError.empty()) return lastError.empty();
    if (!writers->Flush()) {
        lastError = writers->Error();
        return false;
    }
    return true;
}

std::int32_t HeadlessDisplay::WrittenCount() const { return writers ? writers->WrittenCount() : 0; }

std::string HeadlessDisplay::LastFramePath() const {
    return writers ? writers->LastPath() : std::string();
}

std::vector<std::uint32_t> HeadlessDisplay::LastFrame() const {
    return hasFrame ? store : std::vector<std::uint32_t>();
}

void HeadlessDisplay::MoveWindow(const ScreenRect& moved) { rect = moved; }

void HeadlessDisplay::ShowWindow(bool shown) {
    // Only a real change of state is counted.
    if (shown == isShown) return;
    isShown = shown;
    ++(shown ? showCount : hideCount);
}
