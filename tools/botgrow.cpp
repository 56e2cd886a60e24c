// botgrow FILE: grows the bot of the bot file FILE (extension "kvtd") through the engine, as a
// regeneration does from one seed position: the generator seeded with 1, a start call, then
// one part after another until the growth ends. Prints each part record as a JSON line, then
// a line with the record count, whether the growth ended by itself, and the SHA-256 of the
// part block the records make (its 20-byte header and the records). A growth that has not
// ended after (step limit + 1) x copies + 2 records is stopped there ("ended":false).
//
// The exit status is 0 on success, 1 when the file cannot be read or the heap runs out (told
// on the error stream with the file and the reason), 64 for a wrong command line. Each verb
// of the command line is an entry of the verb table below.

#include "app/process_init.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/crt_random.h"
#include "core/json_text.h"
#include "core/private_heap.h"
#include "core/sha256.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj.h"
#include "modeller/bot_regen_tool.h"
#include "scenefile/bot_file.h"
#include "scenefile/bot_xml.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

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
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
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

// The growth of one bot from the engine's loaded state, printed as it goes.
int GrowLoadedBot(SproutlingEngine& engine) {
    GrownBlock block;
    CrtSrand(1);
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
    std::int64_t limit = -1;
    bool ended = false;
    for (std::int64_t call = 0;; ++call) {
        record.fill(0);
        const std::int16_t mode = call == 0 ? 0 : call == 1 ? 2 : 20;
        const std::uint8_t flagA = call == 0 ? 0 : 1;
        const std::int32_t step = engine.UpdateBot(record.data(), mode, flagA, 0, 0, 0, 0, 0);
        if (step < 0) {
            ended = true;
            break;
        }
        block.Append(record.data());
        Emit(RecordJson(block.count - 1, step, record.data()));
        if (limit < 0) {
            const std::int64_t steps = std::clamp(engine.growthStepLimit, 0, 65533);
            limit = (steps + 1) * std::max<std::int64_t>(engine.copyCount, 1) + 2;
        }
        if (block.count >= limit) break;
    }
    std::string line = "{\"records\":";
    JsonAppendInt(line, block.count);
    line += ended ? ",\"ended\":true" : ",\"ended\":false";
    line += ",\"sha256\":";
    JsonAppendString(line, Sha256Hex(block.bytes));
    line += '}';
    Emit(line);
    if (!ended) {
        std::fprintf(stderr, "botgrow: stopped after %u records: the growth did not end\n",
                     block.count);
    }
    return 0;
}

int Grow(std::span<char* const> args) {
    const std::string_view path = args[0];
    BotDocument scene;
    std::string failure;
    std::unique_ptr<QToadObj> bot;
    try {
        bot = LoadBotFile(scene.document, path, &failure);
    } catch (const BotObjectRecordsRejected& rejected) {
        return Fail(std::string(path) + ": its custom objects are refused (code " +
                    std::to_string(rejected.code) + ")");
    }
    if (!bot) return Fail("Cannot load the bot file (" + failure + ")");
    if (scene.document.Engine() == nullptr) return Fail(std::string(path) + ": no engine");
    bot->LoadIntoEngine();
    return GrowLoadedBot(*scene.document.Engine());
}

// The verbs: a name ("" for the plain FILE form), the arguments after it, the runner and its
// line of the usage text.
struct Verb {
    std::string_view name;
    std::size_t argumentCount;
    int (*run)(std::span<char* const> args);
    const char* usage;
};

constexpr std::array<Verb, 1> Verbs{{
    {"", 1, Grow, "botgrow FILE"},
}};

int Usage() {
    std::fputs("usage:", stderr);
    for (const Verb& verb : Verbs) std::fprintf(stderr, " %s\n", verb.usage);
    std::fputs("       botgrow --regen SCENE OUT [--hash]\n       botgrow --hash SCENE\n", stderr);
    return 64;
}

int Run(int argc, char** argv) {
    const std::span<char* const> args(argv + 1, static_cast<std::size_t>(std::max(argc - 1, 0)));
    if (args.empty()) return Usage();
    const std::string_view first = args[0];
    const std::string_view name = first.starts_with("--") ? first : std::string_view{};
    const std::span<char* const> rest = name.empty() ? args : args.subspan(1);
    if (name == "--regen" || name == "--hash") {
        // The scene verbs take their own arguments (regeneration as the modeller runs it).
        const std::vector<std::string_view> words(args.begin(), args.end());
        return RunBotRegenTool(words, std::cout, std::cerr);
    }
    for (const Verb& verb : Verbs) {
        if (verb.name != name) continue;
        if (rest.size() != verb.argumentCount) return Usage();
        try {
            return verb.run(rest);
        } catch (const KVOutOfMemoryException&) {
            return Fail(std::string(rest.empty() ? "" : rest[0]) + ": out of memory");
        }
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    InitProcess();
    const int status = Run(argc, argv);
    ShutdownProcess();
    return status;
}
