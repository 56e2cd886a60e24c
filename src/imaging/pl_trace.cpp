/*
 * Sends trace text to the log file only when tracing is on and the text's level is at most the
 * switch's maximum level. PLTraceOn and PLTraceOff overwrite the one switch that every call reads.
 * PLTraceFromCallback joins its pieces into one line and, being noexcept, counts a line it could
 * not allocate rather than let the exception escape into libtiff's handlers.
 */
#include "imaging/pl_trace.h"

#include "core/operation_log.h"

#include <atomic>
#include <new>
#include <string>

namespace {

struct TraceSwitch {
    bool isOn = false;
    std::int32_t maxLevel = 0;
};

// Counted from libtiff's handlers, which run on whichever thread called libtiff.
std::atomic<std::int64_t> droppedLineCount = 0;

TraceSwitch& Switch() {
    static TraceSwitch traceSwitch;
    return traceSwitch;
}

}  // namespace

void PLTraceOn(std::int32_t maxLevel) { Switch() = {true, maxLevel}; }

void PLTraceOff() { Switch() = {}; }

bool PLTraceWants(std::int32_t level) {
    const TraceSwitch& traceSwitch = Switch();
    return traceSwitch.isOn && level <= traceSwitch.maxLevel;
}

void PLTrace(std::int32_t level, std::string_view text) {
    if (PLTraceWants(level)) AppendToLogFile(text);
}

void PLTraceFromCallback(std::int32_t level,
                         std::initializer_list<std::string_view> pieces) noexcept {
    if (!PLTraceWants(level)) return;
    try {
        std::string line;
        for (const std::string_view piece : pieces) line += piece;
        AppendToLogFile(line);
    } catch (const std::bad_alloc&) {
        // The count only grows; PLTraceDroppedLineCount reports the total.
        ++droppedLineCount;
    }
}

std::int64_t PLTraceDroppedLineCount() { return droppedLineCount; }
