/*
 * Turns the player's argument words into PlayerOptions in one left-to-right pass, stopping at the
 * first wrong word with its reason in whyNot. The path word goes through GizmoPathFromCommandLine
 * to lose a launcher's quotes, and each value option consumes the word after it.
 */
#include "app/player_command_line.h"

#include "core/message_text.h"

#include <charconv>

std::string GizmoPathFromCommandLine(std::string_view word) {
    if (word.empty() || word.front() != '"') return std::string(word);
    // A lone quote gives an empty path. A longer quoted word loses its first and last characters,
    // whatever the last one is, so "\"a b\"" gives a b.
    if (word.size() < 2) return {};
    return std::string(word.substr(1, word.size() - 2));
}

std::optional<PlayerOptions> ParsePlayerCommandLine(std::span<const std::string_view> arguments,
                                                    std::string& whyNot) {
    PlayerOptions options;
    bool hasPath = false;
    bool isPath = false;  // after "--"
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view word = arguments[i];
        // -h is checked before the path case, so it means help anywhere except as the word right
        // after "--".
        if (word == "-h" && !isPath) {
            options.isHelp = true;
            continue;
        }
        // "--" marks only the next word as a path. Once a path is taken, a later "--" falls
        // through to the option checks and is reported as unknown.
        if (word == "--" && !isPath && !hasPath) {
            isPath = true;
            continue;
        }
        if (isPath || !word.starts_with('-')) {
            if (hasPath) {
                whyNot = "only one gizmo can be played";
                return std::nullopt;
            }
            hasPath = true;
            options.isGizmoNamed = true;
            options.gizmoPath = GizmoPathFromCommandLine(word);
            // Only the one word after "--" is forced to be a path; options after the path are read
            // as options again.
            isPath = false;
            continue;
        }
        if (word == "--headless") {
            options.isHeadless = true;
            continue;
        }
        if (word == "--mute") {
            options.isMuted = true;
            continue;
        }
        if (word == "--help") {
            options.isHelp = true;
            continue;
        }
        if (word == "--version") {
            options.isVersion = true;
            continue;
        }
        if (word != "--frames" && word != "--out" && word != "--keys") {
            whyNot = "unknown option " + MessageQuote(word);
            return std::nullopt;
        }
        if (i + 1 >= arguments.size()) {
            whyNot = MessageQuote(word) + " needs a value";
            return std::nullopt;
        }
        // The value word is taken as it stands, even when it starts with "-". A repeated option's
        // later value replaces the earlier one.
        const std::string_view value = arguments[++i];
        if (word == "--frames") {
            const auto parsed =
                std::from_chars(value.data(), value.data() + value.size(), options.frameCount);
            // The whole word must be an int32 that is not negative: "10x", "+5" and "-1" are all
            // refused.
            if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() ||
                options.frameCount < 0) {
                whyNot = "--frames needs a count of frames";
                return std::nullopt;
            }
        } else if (word == "--out") {
            options.frameFolder = value;
        } else {
            std::optional<std::vector<ScriptedKey>> keys = ParseKeyScript(value);
            if (!keys) {
                whyNot = "--keys needs FRAME:KEY entries with keys 1 to 9";
                return std::nullopt;
            }
            options.keys = std::move(*keys);
        }
    }
    return options;
}
