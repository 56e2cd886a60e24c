// botgrow FILE: grows the bot of the bot file FILE (extension "kvtd") through the engine, as a
// regeneration does from one seed position: the generator seeded with 1, a start call, then
// one part after another until the growth ends. Prints each part record as a JSON line, then
// a line with the record count, whether the growth ended by itself, and the SHA-256 of the
// part block the records make (its 20-byte header and the records). A growth that has not
// ended after (step limit + 1) x copies + 2 records is stopped there ("ended":false), which
// is told on the error stream and gives exit status 2. The growth is the library's
// (RunBotGrowth, bots/growth_run.h), the one a regeneration runs.
//
// botgrow --draw STROKES FILE: replays the stroke file STROKES on the bot of FILE through the
// draw step, the generator seeded with 1. A stroke file holds one call a line: mode, flags
// (flagA + 256 x flagB), seed, x, y and keys, whole numbers apart by spaces or commas; blank
// lines and lines starting with "#" are passed over. Prints a JSON line a call with its result
// and, when the call wrote one, its record; then the call and record counts and the SHA-256
// of the part block the records make.
//
// A bot whose gradient picture claims more than a gradient may have grows without it, as
// one whose picture does not decode; the picture is refused from its header and that is told
// on the error stream with the file and the reason.
//
// botgrow --help (or -h) prints the usage and what each verb does on standard output.
//
// The exit status is 0 on success, 1 when a file cannot be read, a stroke line is not six
// numbers in their ranges or the heap runs out (told on the error stream with the file and
// the reason), 64 for a wrong command line, 74 for a standard output that could not be
// written. A word that starts with "-" and names no verb is a wrong command line; "--" before
// FILE lets it start with "-". Each verb of the command line is an entry of the
// verb table below.

#include "app/process_init.h"
#include "bots/growth_run.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/crt_random.h"
#include "core/json_text.h"
#include "core/message_text.h"
#include "core/private_heap.h"
#include "core/sha256.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "memory_guard.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj.h"
#include "modeller/bot_regen_tool.h"
#include "platform/file_bytes.h"
#include "platform/standard_output.h"
#include "scenefile/bot_file.h"
#include "scenefile/bot_xml.h"
#include "tool_help.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The exit status of a growth the bound stopped before it ended.
constexpr int GrowthStoppedStatus = 2;

// A document for a bot read outside a scene, with a render view as the program gives it.
struct BotDocument {
    QDocumentBase document;
    QRenderView view{&document};
};

int Fail(const std::string& text) {
    std::fprintf(stderr, "botgrow: %s\n", text.c_str());
    return 1;
}

void Emit(const std::string& line) {
    WriteStandardOutput(line);
    WriteStandardOutput("\n");
}

void AppendVec3(std::string& out, const Vec3& v) {
    out += '[';
    JsonAppendNumber(out, v.x);
    out += ',';
    JsonAppendNumber(out, v.y);
    out += ',';
    JsonAppendNumber(out, v.z);
    out += ']';
}

std::string RecordJson(std::int64_t part, std::int32_t step, const std::uint8_t* record) {
    std::string line = "{\"part\":";
    JsonAppendInt(line, part);
    line += ",\"step\":";
    JsonAppendInt(line, step);
    line += ",\"type\":";
    JsonAppendInt(line, LoadU32LE(record + PartRecordShapeTypeOffset));
    line += ",\"position\":";
    AppendVec3(line, PartRecordPosition(record));
    line += ",\"rotation\":";
    AppendVec3(line, PartRecordRotation(record));
    line += ",\"colour\":";
    JsonAppendInt(line, LoadU32LE(record + PartRecordColourOffset));
    line += ",\"id\":";
    JsonAppendInt(line, LoadU32LE(record + PartRecordPartIdOffset));
    line += ",\"extension\":";
    JsonAppendInt(line, LoadU32LE(record + PartRecordExtensionBytesOffset));
    line += ",\"params\":[";
    for (std::int32_t k = 0; k < PartRecordParamCount(record); ++k) {
        if (k > 0) line += ',';
        JsonAppendNumber(line, PartRecordParam(record, k));
    }
    line += "]}";
    return line;
}

// The part block grown so far: the header, then the records as the update step wrote them.
struct GrownBlock {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(PartBlockHeaderBytes);
    std::uint32_t count = 0;

    GrownBlock() { PartBlockWriteHeader(bytes.data()); }

    void Append(const std::uint8_t* record) {
        const auto size = static_cast<std::size_t>(
            std::min<std::uint64_t>(PartRecordBytes(record), EngineRecordBufferBytes));
        bytes.insert(bytes.end(), record, record + size);
        ++count;
        StoreU32LE(bytes.data() + PartBlockPartCountOffset, count);
        StoreU32LE(bytes.data() + PartBlockRecordBytesOffset,
                   static_cast<std::uint32_t>(bytes.size() - PartBlockHeaderBytes));
    }
};

// The growth of one bot from the engine's loaded state, printed as it goes. A growth the bound
// stopped is told on the error stream and fails the run.
int GrowLoadedBot(SproutlingEngine& engine) {
    GrownBlock block;
    const GrowthRunResult run =
        RunBotGrowth(engine, [&block](const std::uint8_t* record, std::int32_t step) {
            block.Append(record);
            Emit(RecordJson(block.count - 1, step, record));
        });
    std::string line = "{\"records\":";
    JsonAppendInt(line, block.count);
    line += run.ended ? ",\"ended\":true" : ",\"ended\":false";
    line += ",\"sha256\":";
    JsonAppendString(line, Sha256Hex(block.bytes));
    line += '}';
    Emit(line);
    if (!run.ended) {
        std::fprintf(stderr, "botgrow: stopped after %u records: the growth did not end\n",
                     block.count);
        return GrowthStoppedStatus;
    }
    return 0;
}

// Loads the bot file at path into the scene's engine; on failure tells why and returns null.
std::unique_ptr<QToadObj> LoadBot(BotDocument& scene, std::string_view path, int& status) {
    std::string failure;
    std::unique_ptr<QToadObj> bot;
    try {
        bot = LoadBotFile(scene.document, path, &failure);
    } catch (const BotObjectRecordsRejected& rejected) {
        status = Fail(MessagePath(path) + ": its custom objects are refused (code " +
                      std::to_string(rejected.code) + ")");
        return nullptr;
    }
    if (!bot) {
        status = Fail("Cannot load the bot file (" + failure + ")");
        return nullptr;
    }
    if (scene.document.Engine() == nullptr) {
        status = Fail(MessagePath(path) + ": no engine");
        return nullptr;
    }
    bot->LoadIntoEngine();
    // The growth goes on without the picture, as the engine then has none: told, not failed.
    if (!bot->gradientRefusal.empty()) {
        std::fprintf(stderr, "botgrow: %s: the gradient picture could not be read: %s\n",
                     MessagePath(path).c_str(), bot->gradientRefusal.c_str());
    }
    return bot;
}

int Grow(std::span<char* const> args) {
    BotDocument scene;
    int status = 0;
    const std::unique_ptr<QToadObj> bot = LoadBot(scene, args[0], status);
    if (!bot) return status;
    return GrowLoadedBot(*scene.document.Engine());
}

// One call of a stroke file.
struct StrokeCall {
    std::int16_t mode = 0;
    std::uint8_t flagA = 0;
    std::uint8_t flagB = 0;
    std::int32_t seed = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t keys = 0;
};

// The six numbers of one stroke line; an empty string when they are fine, else why not.
std::string ParseStrokeLine(std::string_view line, StrokeCall& call) {
    std::array<std::int64_t, 6> values{};
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t' || line[at] == ',' || line[at] == '\r') {
            ++at;
            continue;
        }
        if (count == values.size()) return "more than six numbers";
        std::int64_t value = 0;
        const auto [end, error] =
            std::from_chars(line.data() + at, line.data() + line.size(), value);
        if (error != std::errc{}) return "not a whole number at column " + std::to_string(at + 1);
        values[count++] = value;
        at = static_cast<std::size_t>(end - line.data());
    }
    if (count < values.size()) return "fewer than six numbers (mode, flags, seed, x, y, keys)";
    if (values[0] < INT16_MIN || values[0] > INT16_MAX) return "the mode is not a 16-bit number";
    if (values[1] < 0 || values[1] > 0xFFFF) return "the flags are not within 0..65535";
    for (std::size_t k = 2; k < values.size(); ++k) {
        if (values[k] < INT32_MIN || values[k] > INT32_MAX) return "a number is not 32-bit";
    }
    call.mode = static_cast<std::int16_t>(values[0]);
    call.flagA = static_cast<std::uint8_t>(values[1] & 0xFF);
    call.flagB = static_cast<std::uint8_t>(values[1] >> 8);
    call.seed = static_cast<std::int32_t>(values[2]);
    call.x = static_cast<std::int32_t>(values[3]);
    call.y = static_cast<std::int32_t>(values[4]);
    call.keys = static_cast<std::int32_t>(values[5]);
    return {};
}

// The calls of the stroke file at path; on failure tells why (the path, the line) and returns
// false.
bool ReadStrokes(std::string_view path, std::vector<StrokeCall>& calls) {
    constexpr std::size_t MostBytes = 64u << 20;
    FileBytes file;
    if (file.Read(path, MostBytes) != FileOpenError::None) {
        Fail("Cannot read the stroke file (" + MessagePath(path) + ": " + file.ErrorText() + ")");
        return false;
    }
    const auto bytes = file.Bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || line[first] == '#') continue;
        StrokeCall call;
        const std::string why = ParseStrokeLine(line, call);
        if (!why.empty()) {
            Fail(MessagePath(path) + ":" + std::to_string(lineNumber) + ": " + why);
            return false;
        }
        calls.push_back(call);
    }
    return true;
}

// Replays the stroke on the loaded bot. A record the call did not write keeps the 0xFF bytes
// it was filled with, so its parameter count reads as -1.
int DrawStrokes(std::span<char* const> args) {
    std::vector<StrokeCall> calls;
    if (!ReadStrokes(args[0], calls)) return 1;
    BotDocument scene;
    int status = 0;
    const std::unique_ptr<QToadObj> bot = LoadBot(scene, args[1], status);
    if (!bot) return status;
    SproutlingEngine& engine = *scene.document.Engine();
    GrownBlock block;
    CrtSrand(1);
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const StrokeCall& c = calls[i];
        record.fill(0xFF);
        const std::int32_t result =
            engine.BotDrawStep(record.data(), c.mode, c.flagA, c.flagB, c.seed, c.x, c.y, c.keys);
        std::string line = "{\"call\":";
        JsonAppendInt(line, static_cast<std::int64_t>(i));
        line += ",\"result\":";
        JsonAppendInt(line, result);
        if (result >= 0 && PartRecordParamCount(record.data()) >= 0) {
            block.Append(record.data());
            line += ",\"record\":";
            line += RecordJson(block.count - 1, result, record.data());
        }
        line += '}';
        Emit(line);
    }
    std::string line = "{\"calls\":";
    JsonAppendInt(line, static_cast<std::int64_t>(calls.size()));
    line += ",\"records\":";
    JsonAppendInt(line, block.count);
    line += ",\"sha256\":";
    JsonAppendString(line, Sha256Hex(block.bytes));
    line += '}';
    Emit(line);
    return 0;
}

// The verbs: a name ("" for the plain FILE form), the arguments after it, the runner and its
// line of the usage text.
struct Verb {
    std::string_view name;
    std::size_t argumentCount;
    int (*run)(std::span<char* const> args);
    const char* usage;
};

constexpr std::array<Verb, 2> Verbs{{
    {"", 1, Grow, "botgrow [--] FILE"},
    {"--draw", 2, DrawStrokes, "botgrow --draw STROKES FILE"},
}};

std::string UsageText() {
    std::string text;
    const char* lead = "usage: ";
    for (const Verb& verb : Verbs) {
        text.append(lead).append(verb.usage).append("\n");
        lead = "       ";
    }
    return text +
           "       botgrow --regen SCENE OUT [--hash]\n       botgrow --hash SCENE\n"
           "       botgrow --help\n";
}

// What --help prints besides the usage lines.
constexpr const char* HelpText =
    "\n"
    "Grows and draws bots through the engine, as the modeller does, and prints the part\n"
    "records as JSON lines.\n"
    "\n"
    "  FILE                 grows the bot of the bot file FILE (kvtd) from one seed position,\n"
    "                       the generator seeded with 1, until the growth ends; prints each\n"
    "                       record, then the record count, whether the growth ended by itself\n"
    "                       and the SHA-256 of the part block the records make\n"
    "  --draw STROKES FILE  replays the stroke file STROKES (a call a line: mode, flags, seed,\n"
    "                       x, y, keys) on the bot of FILE through the draw step; prints each\n"
    "                       call's result and record, then the counts and the SHA-256\n"
    "  --regen SCENE OUT    regenerates the scene's current bot as the modeller does and saves\n"
    "                       the scene as OUT; with --hash prints the regenerated block's SHA-256\n"
    "  --hash SCENE         prints the SHA-256 of the scene's part block as read\n"
    "Failures go to the error stream with the file and the reason.\n"
    "Exit status: 0 success; 1 a file that cannot be read, a stroke line that is not six\n"
    "numbers in their ranges, or memory that ran out; 2 a growth stopped at the bound before it\n"
    "ended (with --regen and --hash: 2 the scene holds no bot, 3 the regeneration failed, 4 OUT\n"
    "could not be written); 64 a wrong command line; 74 the standard output could not be\n"
    "written.\n";

// The regeneration verbs end a wrong command line as every other verb does.
static_assert(BotToolUsage == UsageStatus);

int Usage() { return RefuseUsage(UsageText().c_str()); }

int Run(int argc, char** argv) {
    const std::span<char* const> args(argv + 1, static_cast<std::size_t>(std::max(argc - 1, 0)));
    if (args.empty()) return Usage();
    const std::string_view first = args[0];
    if (first == "--help" || first == "-h") return PrintHelp("botgrow", UsageText() + HelpText);
    // A word that starts with "-" names a verb (none for "-x"); "--" ends the options before
    // the FILE of the growth.
    const std::string_view name =
        first.starts_with('-') && first != "--" ? first : std::string_view{};
    const std::span<char* const> rest = first.starts_with('-') ? args.subspan(1) : args;
    if (name == "--regen" || name == "--hash") {
        // The scene verbs take their own arguments (regeneration as the modeller runs it); what
        // they print is a line or two, handed on whole.
        const std::vector<std::string_view> words(args.begin(), args.end());
        std::ostringstream out;
        const int status = RunBotRegenTool(words, out, std::cerr);
        WriteStandardOutput(out.str());
        return status;
    }
    for (const Verb& verb : Verbs) {
        if (verb.name != name) continue;
        if (rest.size() != verb.argumentCount) return Usage();
        try {
            return verb.run(rest);
        } catch (const KVOutOfMemoryException&) {
            return Fail(MessagePath(rest.empty() ? "" : rest[0]) + ": out of memory");
        }
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    InitProcess();
    const int status =
        RunWithinMemory("botgrow", FirstFileArgument(argc, argv), [&] { return Run(argc, argv); });
    ShutdownProcess();
    return FinishStandardOutput("botgrow", status);
}
