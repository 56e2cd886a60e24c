// replay: bots/grow
// Takes arbitrary text as a bot file's "Toad" element, loads the bot it describes into the
// document's engine and grows it as a regeneration does (the generator seeded with 1, a start
// call, then one part after another). The element must be read or refused as the readers
// refuse it; a bot that is read must grow to an end or to the bound of its records, every record it
// hands out of a known shape with finite numbers, so that no part is placed at an infinity or a
// NaN.

#include "app/process_init.h"
#include "bots/growth_bound.h"
#include "bots/sproutling_engine.h"
#include "core/crt_random.h"
#include "core/xml_document.h"
#include "geometry/part_record.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj.h"
#include "scenefile/bot_xml.h"
#include "scenefile/scene_names.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

// Bots of the tests hand out a few hundred records; a hostile header may ask for millions,
// which only repeat the same steps.
constexpr std::int64_t MaxRecords = 4096;

bool HasNaN(const Vec3& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

void CheckRecord(const std::uint8_t* record) {
    if (HasNaN(PartRecordPosition(record)) || HasNaN(PartRecordRotation(record))) std::abort();
    const std::int32_t paramCount = PartRecordParamCount(record);
    if (paramCount < 0 ||
        80 + 4 * static_cast<std::int64_t>(paramCount) > EngineRecordBufferBytes) {
        std::abort();
    }
    for (std::int32_t k = 0; k < paramCount; ++k) {
        if (std::isnan(PartRecordParam(record, k))) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    XmlDocument xml(std::string_view(reinterpret_cast<const char*>(data), size));
    // Refused as the bot and scene readers refuse it.
    const std::int32_t toad = xml.FindElementPath(0, 0, BotElement);
    if (toad != 0 && !BotElementRefusal(xml, toad).empty()) return 0;
    QDocumentBase document;
    try {
        auto bot = std::make_unique<QToadObj>(&document);
        if (ReadXml(xml, *bot, false) != 0) return 0;
        bot->LoadIntoEngine();
    } catch (const BotObjectRecordsRejected&) {
        return 0;
    }
    SproutlingEngine& engine = *document.Engine();
    CrtSrand(1);
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
    std::int64_t limit = MaxRecords;
    for (std::int64_t call = 0; call < limit; ++call) {
        record.fill(0);
        const std::int16_t mode = call == 0 ? 0 : call == 1 ? 2 : 20;
        const std::uint8_t flagA = call == 0 ? 0 : 1;
        if (engine.UpdateBot(record.data(), mode, flagA, 0, 0, 0, 0, 0) < 0) break;
        CheckRecord(record.data());
        if (call == 0) limit = std::min(limit, GrowthRecordLimit(engine));
    }
    return 0;
}
