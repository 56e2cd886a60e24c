#pragma once

// FrameRequest: which frame QRender::RenderFrame draws. Part lists are count-prefixed lists of
// part indices that the caller keeps alive for the call.

#include <cstdint>

enum class FrameKind : std::uint8_t {
    // Every part, the parts reloaded from the bound scene geometry first.
    Whole,
    // Only where the moving parts were drawn last or are now, over the backups.
    Incremental,
    // The background backup drawn again inside the changed parts' footprint, with every part
    // except the moving ones; the frame itself is not drawn.
    Complement,
};

// What an incremental frame does besides drawing: whether it records the shadow dependency
// lists again where the changed parts' shadows may fall even without a changed list.
enum class ShadowRetest : std::uint8_t { AsChanged, Forced };

struct FrameRequest {
    FrameKind kind = FrameKind::Whole;
    const std::int32_t* moving = nullptr;   // the moving parts; null with a whole frame
    const std::int32_t* changed = nullptr;  // the parts that started or stopped moving
    ShadowRetest shadowRetest = ShadowRetest::AsChanged;

    // A whole frame.
    static FrameRequest Whole() { return FrameRequest{}; }
    // An incremental frame over moving (not null); a changed list, when given, bounds the
    // frame with its parts' footprint and tests where their shadows may fall.
    static FrameRequest Incremental(const std::int32_t* moving,
                                    const std::int32_t* changed = nullptr,
                                    ShadowRetest retest = ShadowRetest::AsChanged) {
        return FrameRequest{FrameKind::Incremental, moving, changed, retest};
    }
    // A complement render: moving (not null) are the parts left out of the background,
    // changed (not null) the parts whose footprint is drawn again.
    static FrameRequest Complement(const std::int32_t* moving, const std::int32_t* changed) {
        return FrameRequest{FrameKind::Complement, moving, changed, ShadowRetest::AsChanged};
    }
};
