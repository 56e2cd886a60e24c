/*
 * Answers key and queued-press queries from one live record, or from a source installed in its
 * place, and lets the window layer feed that record. Every query goes through Source(), which
 * picks the installed source when there is one. Before answering, the live record asks its
 * PendingInputReader to pull in the display's news. The feeding functions always write to the live
 * record, even while another source answers the queries.
 */
#include "platform/input_state.h"

#include <array>

namespace {

// The live record: one held flag per virtual key code, and the queued left-button presses.
class LiveInputState final : public InputStateSource {
public:
    // Codes outside 0 to 255 read as not held instead of indexing past the array.
    bool IsKeyHeld(std::int32_t virtualKey) override {
        ReadPending();
        return virtualKey >= 0 && virtualKey < KeyCount &&
               held[static_cast<std::size_t>(virtualKey)];
    }
    bool HasPendingLeftButtonDown() override {
        ReadPending();
        return pendingPresses > 0;
    }

    void ReadPending() {
        if (reader != nullptr) reader->ReadPendingInput();
    }

    static constexpr std::int32_t KeyCount = 256;
    std::array<bool, KeyCount> held{};
    std::int32_t pendingPresses = 0;
    PendingInputReader* reader = nullptr;
};

LiveInputState& Live() {
    static LiveInputState live;
    return live;
}

InputStateSource* gInputSource = nullptr;

InputStateSource& Source() { return gInputSource != nullptr ? *gInputSource : Live(); }

}  // namespace

void SetInputStateSource(InputStateSource* source) { gInputSource = source; }

void SetPendingInputReader(PendingInputReader* reader) { Live().reader = reader; }

std::int16_t GetAsyncKeyState(std::int32_t virtualKey) {
    // -32768 is the 16-bit value with only the sign bit (0x8000) set, so callers test for a held
    // key with "< 0".
    return Source().IsKeyHeld(virtualKey) ? static_cast<std::int16_t>(-32768) : 0;
}

bool IsLeftButtonDown() { return GetAsyncKeyState(VirtualKeyLeftButton) < 0; }

bool AnyTriggerKeyDown() {
    // Each trio has consecutive codes, so i = 0, 1, 2 covers '1' to '3' and keypad 1 to 3.
    for (std::int32_t i = 0; i < 3; ++i) {
        if (GetAsyncKeyState(VirtualKeyDigit1 + i) < 0) return true;
        if (GetAsyncKeyState(VirtualKeyNumpad1 + i) < 0) return true;
    }
    return false;
}

bool PeekLeftButtonDownMessage() { return Source().HasPendingLeftButtonDown(); }

void InputStateSetKeyHeld(std::int32_t virtualKey, bool held) {
    if (virtualKey < 0 || virtualKey >= LiveInputState::KeyCount) return;
    Live().held[static_cast<std::size_t>(virtualKey)] = held;
}

void InputStatePostLeftButtonDown() { ++Live().pendingPresses; }

bool InputStateTakeLeftButtonDown() {
    // A take with nothing queued leaves the count at zero instead of going negative.
    if (Live().pendingPresses == 0) return false;
    --Live().pendingPresses;
    return true;
}

void InputStateClear() {
    Live().held.fill(false);
    Live().pendingPresses = 0;
}
