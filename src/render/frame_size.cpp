#include "render/frame_size.h"

#include "core/message_text.h"
#include "render/q_render.h"

#include <charconv>

static_assert(MinFrameSide == RenderMinSide, "a frame the rule lets through can be drawn");

namespace {

// One side: decimal digits only, the value within MinFrameSide to MaxFrameSide. from_chars takes a
// leading minus, which the rule does not, and reports a value beyond the type's range as out of
// range, which fails the same way as one beyond the rule.
std::optional<std::int32_t> ParseSide(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int32_t side = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), side);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    if (side < MinFrameSide || side > MaxFrameSide) return std::nullopt;
    return side;
}

}  // namespace

std::optional<FrameSize> ParseFrameSize(std::string_view text) {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const std::optional<std::int32_t> width = ParseSide(text.substr(0, x));
    const std::optional<std::int32_t> height = ParseSide(text.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return FrameSize{*width, *height};
}

std::string FrameSizeRefusal(std::string_view text) {
    return "--size " + MessageQuote(text) +
           ": a frame size is WxH, each side a whole number from " + std::to_string(MinFrameSide) +
           " to " + std::to_string(MaxFrameSide);
}
