// Legacy bot descriptions: one description per part, a text of comma-separated numbers or a
// binary record in "A" (3,204 bytes) or "@" (2,880 bytes) form, parsed into one row of each
// of the engine's parameter tables and the part's curves, values, mesh name and sliders. The
// engine keeps every part it parsed in "A" form in legacyRecord.

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/check.h"
#include "core/float_convert.h"
#include "core/number_text.h"
#include "core/private_heap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// ---- the "A" form record, little-endian ----

constexpr std::uint8_t LegacyFormA = 0x41;
constexpr std::uint8_t LegacyFormAt = 0x40;
constexpr std::int32_t LegacyFormABytes = 3204;
constexpr std::int32_t LegacyFormAtBytes = 2880;

constexpr std::uint32_t RowsTagOffset = 4;  // tag 1000, size 704, then eight rows of 22 f32
constexpr std::uint32_t RowsOffset = 12;
constexpr std::uint32_t SlidersTagOffset = 716;  // tag 2000, size 308, seven entries
constexpr std::uint32_t SliderEntriesOffset = 724;
constexpr std::uint32_t SliderEntryBytes = 44;
constexpr std::uint32_t ValuesTagOffset = 1032;   // tag 2100, size 364
constexpr std::uint32_t CurvesOffset = 1040;      // ten f32
constexpr std::uint32_t PartFloatsOffset = 1080;  // part values 0..13, f32 ("A" form only)
constexpr std::uint32_t PartWordsOffset = 1136;   // part values 14..16, u32 ("A" form only)
constexpr std::uint32_t MeshNameOffset = 1148;    // 256 bytes ("A" form only)
constexpr std::uint32_t NamesTagOffset = 1404;    // tag 2200, size 1792
constexpr std::uint32_t NamesOffset = 1412;       // seven 256-byte names
constexpr std::uint32_t TextBlockOffset = 3204;   // tag 3000, count, text, NUL (from text)

constexpr std::uint32_t RowsTag = 1000;
constexpr std::uint32_t SlidersTag = 2000;
constexpr std::uint32_t ValuesTag = 2100;
constexpr std::uint32_t NamesTag = 2200;
constexpr std::uint32_t TextTag = 3000;

constexpr std::uint32_t PartFloatCount = 14;  // part values held as floats in the record

// ---- the slider block of a part ----

constexpr std::uint32_t SliderTypeOffset = 0;  // u16 x 7
constexpr std::uint32_t SliderLineOffset = 14;
constexpr std::uint32_t SliderItemOffset = 28;
constexpr std::uint32_t SliderMinOffset = 44;  // f32 x 7 from here on
constexpr std::uint32_t SliderMaxOffset = 72;
constexpr std::uint32_t SliderVal1Offset = 100;
constexpr std::uint32_t SliderVal2Offset = 128;
constexpr std::uint32_t SliderOff1Offset = 156;
constexpr std::uint32_t SliderFactOffset = 184;
constexpr std::uint32_t SliderOff2Offset = 212;
constexpr std::uint32_t SliderIncOffset = 240;
constexpr std::uint32_t SliderNamesOffset = 268;

// ---- the text form ----

constexpr std::int32_t LegacyTextMinBytes = 500;
constexpr std::int32_t LegacyTextMaxBytes = 5000;
constexpr std::int32_t LegacyTextMinLines = 25;
constexpr std::int32_t LegacyTextMinCommas = 200;
constexpr std::size_t LegacyTokenMaxBytes = 255;
constexpr std::uint32_t TrailerGroupSize = 5;

constexpr std::int32_t LegacyParsed = 176;
constexpr std::int32_t LegacyUnknownForm = -64;

// One slider as a record entry holds it: type, line and item as 32-bit words (the slider
// block keeps their low 16 bits).
struct LegacySlider {
    std::int32_t type = 0;
    float min = 0.0f;
    float max = 0.0f;
    float val1 = 0.0f;
    float val2 = 0.0f;
    float inc = 0.0f;
    std::int32_t line = 0;
    std::int32_t item = 0;
    float off1 = 0.0f;
    float fact = 0.0f;
    float off2 = 0.0f;
};

using LegacyName = std::array<char, EngineNameBytes>;

LegacySlider SliderFromEntry(const std::uint8_t* entry) {
    LegacySlider s;
    s.type = LoadI32LE(entry);
    s.min = LoadF32LE(entry + 4);
    s.max = LoadF32LE(entry + 8);
    s.val1 = LoadF32LE(entry + 12);
    s.val2 = LoadF32LE(entry + 16);
    s.inc = LoadF32LE(entry + 20);
    s.line = LoadI32LE(entry + 24);
    s.item = LoadI32LE(entry + 28);
    s.off1 = LoadF32LE(entry + 32);
    s.fact = LoadF32LE(entry + 36);
    s.off2 = LoadF32LE(entry + 40);
    return s;
}

void SliderToEntry(const LegacySlider& s, std::uint8_t* entry) {
    StoreI32LE(entry, s.type);
    StoreF32LE(entry + 4, s.min);
    StoreF32LE(entry + 8, s.max);
    StoreF32LE(entry + 12, s.val1);
    StoreF32LE(entry + 16, s.val2);
    StoreF32LE(entry + 20, s.inc);
    StoreI32LE(entry + 24, s.line);
    StoreI32LE(entry + 28, s.item);
    StoreF32LE(entry + 32, s.off1);
    StoreF32LE(entry + 36, s.fact);
    StoreF32LE(entry + 40, s.off2);
}

// Writes slider e into a part's slider block.
void SliderToBlock(const LegacySlider& s, std::uint32_t e, std::uint8_t* block) {
    StoreU16LE(block + SliderTypeOffset + 2 * e, static_cast<std::uint16_t>(s.type));
    StoreU16LE(block + SliderLineOffset + 2 * e, static_cast<std::uint16_t>(s.line));
    StoreU16LE(block + SliderItemOffset + 2 * e, static_cast<std::uint16_t>(s.item));
    StoreF32LE(block + SliderMinOffset + 4 * e, s.min);
    StoreF32LE(block + SliderMaxOffset + 4 * e, s.max);
    StoreF32LE(block + SliderVal1Offset + 4 * e, s.val1);
    StoreF32LE(block + SliderVal2Offset + 4 * e, s.val2);
    StoreF32LE(block + SliderOff1Offset + 4 * e, s.off1);
    StoreF32LE(block + SliderFactOffset + 4 * e, s.fact);
    StoreF32LE(block + SliderOff2Offset + 4 * e, s.off2);
    StoreF32LE(block + SliderIncOffset + 4 * e, s.inc);
}

// A name of at most 255 bytes from source, which may hold fewer than 256; the rest is zero, so
// the name always ends inside its 256 bytes.
LegacyName NameFrom(const std::uint8_t* source, std::size_t available) {
    LegacyName name{};
    std::memcpy(name.data(), source, std::min(available, name.size() - 1));
    return name;
}

LegacyName NameFrom(std::string_view text) {
    return NameFrom(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Everything a part's description gives, gathered before any of it reaches the engine, so a
// refused description changes nothing.
struct LegacyPart {
    std::array<std::array<float, EngineParamColumnCount>, EngineParamTableCount> rows{};
    std::array<LegacySlider, EngineSliderCount> sliders{};
    std::array<LegacyName, EngineSliderCount> names{};
    std::array<float, EngineCurveCount> curves{};
    std::array<float, EnginePartValueCount> values{};
    LegacyName mesh{};
};

// The parsed part into row p of the engine's tables and arrays, and its slider block.
void StorePart(SproutlingEngine& engine, const LegacyPart& lp, std::uint32_t p) {
    for (std::uint32_t t = 0; t < EngineParamTableCount; ++t) {
        for (std::uint32_t c = 0; c < EngineParamColumnCount; ++c) {
            engine.Param(t, p, c) = lp.rows[t][c];
        }
    }
    for (std::uint32_t k = 0; k < EngineCurveCount; ++k) engine.curves[k].get()[p] = lp.curves[k];
    for (std::uint32_t k = 0; k < EnginePartValueCount; ++k) engine.partValues[k][p] = lp.values[k];
    engine.partMesh[p] = lp.mesh;
    std::uint8_t* block = engine.sliderBlocks.get() + p * EngineSliderBlockBytes;
    std::memset(block, 0, EngineSliderBlockBytes);
    for (std::uint32_t e = 0; e < EngineSliderCount; ++e) {
        SliderToBlock(lp.sliders[e], e, block);
        std::memcpy(block + SliderNamesOffset + EngineNameBytes * e, lp.names[e].data(),
                    EngineNameBytes);
    }
}

// ---- binary forms ----

LegacyPart PartFromRecord(const std::uint8_t* data, std::uint8_t form, std::int32_t length) {
    LegacyPart lp;
    for (std::uint32_t t = 0; t < EngineParamTableCount; ++t) {
        for (std::uint32_t c = 0; c < EngineParamColumnCount; ++c) {
            lp.rows[t][c] = LoadF32LE(data + RowsOffset + 4 * (t * EngineParamColumnCount + c));
        }
    }
    for (std::uint32_t e = 0; e < EngineSliderCount; ++e) {
        lp.sliders[e] = SliderFromEntry(data + SliderEntriesOffset + SliderEntryBytes * e);
    }
    for (std::uint32_t k = 0; k < EngineCurveCount; ++k) {
        lp.curves[k] = LoadF32LE(data + CurvesOffset + 4 * k);
    }
    if (form == LegacyFormAt) {
        // The short form holds no part values and no mesh name.
        lp.values[14] = -1.0f;
        lp.mesh = NameFrom(std::string_view("Sphere-48@Sphere-48"));
    } else {
        for (std::uint32_t k = 0; k < PartFloatCount; ++k) {
            lp.values[k] = LoadF32LE(data + PartFloatsOffset + 4 * k);
        }
        for (std::uint32_t k = PartFloatCount; k < EnginePartValueCount; ++k) {
            lp.values[k] = static_cast<float>(LoadU32LE(data + PartWordsOffset + 4 * (k - 14)));
        }
        lp.mesh = NameFrom(data + MeshNameOffset, EngineNameBytes);
    }
    // The "@" form ends inside the sixth name: names take what the record holds.
    for (std::uint32_t e = 0; e < EngineSliderCount; ++e) {
        const std::int64_t start = NamesOffset + std::int64_t{EngineNameBytes} * e;
        const std::int64_t available = std::clamp<std::int64_t>(length - start, 0, EngineNameBytes);
        if (available > 0) {
            lp.names[e] = NameFrom(data + start, static_cast<std::size_t>(available));
        }
    }
    return lp;
}

// ---- text form ----

struct LegacyToken {
    std::string_view text;
    std::int32_t separator = -1;  // the byte that ended it, -1 at the end of the text
    std::uint32_t line = 1;       // the line it is on, counted from 1 by carriage returns
};

bool IsLegacySeparator(std::uint8_t c) { return c == ',' || c == '\r' || c == ':' || c == 0; }

// Reads the text token by token. A token runs up to the next comma, carriage return, colon
// or NUL, which is not part of it.
class LegacyTokenReader {
public:
    LegacyTokenReader(const std::uint8_t* data, std::size_t length) : text(data), size(length) {}

    // The next token; false at the end of the text.
    bool Next(LegacyToken& token) {
        if (position >= size) return false;
        const std::size_t start = position;
        while (position < size && !IsLegacySeparator(text[position])) ++position;
        token.text =
            std::string_view(reinterpret_cast<const char*>(text + start), position - start);
        token.line = line;
        token.separator = -1;
        if (position < size) {
            token.separator = text[position];
            if (token.separator == '\r') ++line;
            ++position;
        }
        return true;
    }

    std::size_t Position() const { return position; }

private:
    const std::uint8_t* text;
    std::size_t size;
    std::size_t position = 0;
    std::uint32_t line = 1;
};

// The gate of the text form: enough lines and commas, and no token longer than 255 bytes.
bool IsAcceptableLegacyText(const std::uint8_t* data, std::size_t length) {
    std::int32_t lines = 0;
    std::int32_t commas = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = data[i];
        lines += c == '\r' ? 1 : 0;
        commas += c == ',' ? 1 : 0;
        run = IsLegacySeparator(c) ? 0 : run + 1;
        if (run > LegacyTokenMaxBytes) return false;
    }
    return lines >= LegacyTextMinLines && commas >= LegacyTextMinCommas;
}

// The C library's atol on a token: leading white space, an optional sign, decimal digits up
// to the first other byte. Values beyond int32 saturate instead of being undefined.
std::int32_t LegacyTokenToInt(std::string_view token) {
    std::size_t i = 0;
    while (i < token.size() && (token[i] == ' ' || (token[i] >= '\t' && token[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    std::int64_t value = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        value = std::min<std::int64_t>(value * 10 + (token[i] - '0'), 0x80000000LL);
    }
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// A double as a float; values past the float range become infinities of their sign, as the
// hardware's conversion gives them, instead of an undefined conversion.
float LegacyToFloat(double v) {
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
        return std::copysign(std::numeric_limits<float>::infinity(), v > 0.0 ? 1.0f : -1.0f);
    }
    return static_cast<float>(v);
}

float LegacyTokenToFloat(std::string_view token) { return LegacyToFloat(TextToDouble(token)); }

// The preset shape a part read from text is built from, by the shape code of its vt row.
std::string_view MeshNameForShapeCode(std::int32_t code) {
    switch (code) {
        case 0:
            return "Cone-48-48-12@Cone-48-48-12";
        case 1:
        case 10:
            return "Box-48-48-48@Box-48-48-48";
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            return "Cylinder-48-24@Cylinder-48-24";
        case 7:
            return "Box-48-24-48@Box-48-24-48";
        case 8:
            return "Torus-48-04@Torus-48-04";
        case 9:
            return "Torus-48-08@Torus-48-08";
        case 12:
            return "Ellipsoid-48-24-48@Ellipsoid-48-24-48";
        default:
            return "Sphere-48@Sphere-48";
    }
}

// The slider entries after the rows: two tokens skipped, then seven entries of type, name,
// min, max, val1 (with val2 after it when val1 ends at a colon), inc, line and item, up to the
// end of the text.
void ReadLegacySliders(LegacyTokenReader& reader, LegacyPart& lp) {
    LegacyToken token;
    for (int skip = 0; skip < 2; ++skip) {
        if (!reader.Next(token)) return;
    }
    for (std::uint32_t e = 0; e < EngineSliderCount; ++e) {
        LegacySlider& s = lp.sliders[e];
        if (!reader.Next(token)) return;
        s.type = LegacyTokenToInt(token.text);
        if (!reader.Next(token)) return;
        lp.names[e] = NameFrom(token.text);
        if (!reader.Next(token)) return;
        s.min = LegacyTokenToFloat(token.text);
        if (!reader.Next(token)) return;
        s.max = LegacyTokenToFloat(token.text);
        if (!reader.Next(token)) return;
        s.val1 = LegacyTokenToFloat(token.text);
        if (token.separator == ':') {
            if (!reader.Next(token)) return;
            s.val2 = LegacyTokenToFloat(token.text);
        }
        if (!reader.Next(token)) return;
        s.inc = LegacyTokenToFloat(token.text);
        if (!reader.Next(token)) return;
        s.line = LegacyTokenToInt(token.text);
        if (!reader.Next(token)) return;
        s.item = LegacyTokenToInt(token.text);
    }
}

using LegacyGroup = std::array<double, TrailerGroupSize>;

// The trailer: up to seven groups g0..g4, one per slider. From the second line of the text on
// a token ended by a comma, and from the third on one ended by a carriage return too, is the
// next value of the current group (the value index wraps after the fifth); a token ending
// in "d" gives 1, a g1 of 0 gives 1. From the third line on, a token ending in "*" moves to
// the next group.
std::array<LegacyGroup, EngineSliderCount> ReadLegacyTrailer(LegacyTokenReader& reader) {
    std::array<LegacyGroup, EngineSliderCount> groups;
    groups.fill(LegacyGroup{0.0, 1.0, 0.0, 0.0, 0.0});
    std::uint32_t group = 0;
    std::uint32_t index = 0;
    LegacyToken token;
    while (group < EngineSliderCount && reader.Next(token)) {
        const char last = token.text.empty() ? '\0' : token.text.back();
        if (token.line >= 3 && last == '*') {
            ++group;
            index = 0;
            continue;
        }
        const bool isValue = (token.line >= 2 && token.separator == ',') ||
                             (token.line >= 3 && token.separator == '\r');
        if (!isValue) continue;
        double value = last == 'd' ? 1.0 : TextToDouble(token.text);
        if (index == 1 && value == 0.0) value = 1.0;
        groups[group][index] = value;
        index = (index + 1) % TrailerGroupSize;
    }
    return groups;
}

// Applies a trailer group to its slider: an offset and a factor on the four values, the
// slider's own offsets from the group, and a reversed range turned the right way round with
// the type negated.
void AdjustLegacySlider(LegacySlider& s, const LegacyGroup& g) {
    float* values[] = {&s.min, &s.max, &s.val1, &s.val2};
    if (g[4] == 0.0) {
        for (float* v : values) *v = LegacyToFloat((static_cast<double>(*v) + g[0]) * g[1]);
        if (g[0] == -23.0) {
            s.off1 = 0.0f;
            s.fact = -0.23f;
            s.off2 = -100.0f;
        } else {
            s.off1 = LegacyToFloat(g[0]);
            s.fact = LegacyToFloat(g[1]);
            s.off2 = LegacyToFloat(g[3]);
        }
    } else {
        for (float* v : values) *v = LegacyToFloat(static_cast<double>(*v) * g[1] + g[0]);
        s.off1 = LegacyToFloat(g[0]);
        s.fact = LegacyToFloat(g[1]);
        s.off2 = 0.0f;
    }
    if (s.min > s.max) {
        for (float* v : values) *v = -*v;
        s.type = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(s.type));
    }
}

// Writes the part in "A" form into record (EngineLegacyRecordBytes): the rows, sliders,
// curves, part values, mesh name and names. Returns the bytes written.
std::uint32_t WriteARecord(const LegacyPart& lp, std::uint8_t* record) {
    std::memset(record, 0, LegacyFormABytes);
    record[0] = LegacyFormA;
    StoreU32LE(record + RowsTagOffset, RowsTag);
    StoreU32LE(record + RowsTagOffset + 4, 704);
    for (std::uint32_t t = 0; t < EngineParamTableCount; ++t) {
        for (std::uint32_t c = 0; c < EngineParamColumnCount; ++c) {
            StoreF32LE(record + RowsOffset + 4 * (t * EngineParamColumnCount + c), lp.rows[t][c]);
        }
    }
    StoreU32LE(record + SlidersTagOffset, SlidersTag);
    StoreU32LE(record + SlidersTagOffset + 4, 308);
    for (std::uint32_t e = 0; e < EngineSliderCount; ++e) {
        SliderToEntry(lp.sliders[e], record + SliderEntriesOffset + SliderEntryBytes * e);
    }
    StoreU32LE(record + ValuesTagOffset, ValuesTag);
    StoreU32LE(record + ValuesTagOffset + 4, 364);
    for (std::uint32_t k = 0; k < EngineCurveCount; ++k) {
        StoreF32LE(record + CurvesOffset + 4 * k, lp.curves[k]);
    }
    for (std::uint32_t k = 0; k < PartFloatCount; ++k) {
        StoreF32LE(record + PartFloatsOffset + 4 * k, lp.values[k]);
    }
    // Whole-number values are words in the record; a negative one keeps its 32-bit pattern.
    for (std::uint32_t k = PartFloatCount; k < EnginePartValueCount; ++k) {
        StoreI32LE(record + PartWordsOffset + 4 * (k - 14), TruncToInt32(lp.values[k]));
    }
    std::memcpy(record + MeshNameOffset, lp.mesh.data(), EngineNameBytes);
    StoreU32LE(record + NamesTagOffset, NamesTag);
    StoreU32LE(record + NamesTagOffset + 4, EngineSliderCount * EngineNameBytes);
    for (std::uint32_t e = 0; e < EngineSliderCount; ++e) {
        std::memcpy(record + NamesOffset + EngineNameBytes * e, lp.names[e].data(),
                    EngineNameBytes);
    }
    return LegacyFormABytes;
}

std::int32_t ParseLegacyText(SproutlingEngine& engine, const std::uint8_t* data,
                             std::int32_t length, std::uint32_t part) {
    const auto size = static_cast<std::size_t>(length);
    if (!IsAcceptableLegacyText(data, size)) return -LegacyParsed;

    // The first 176 tokens are the part's rows, column by column across the eight tables.
    LegacyPart lp;
    LegacyTokenReader reader(data, size);
    LegacyToken token;
    for (std::uint32_t c = 0; c < EngineParamColumnCount; ++c) {
        for (std::uint32_t t = 0; t < EngineParamTableCount; ++t) {
            if (!reader.Next(token)) return -LegacyParsed;
            lp.rows[t][c] = static_cast<float>(LegacyTokenToInt(token.text));
        }
    }
    ReadLegacySliders(reader, lp);
    const std::size_t trailerStart = reader.Position();

    for (std::uint32_t k = 0; k + 1 < EngineCurveCount; ++k) lp.curves[k] = 1.0f;
    lp.curves[9] = static_cast<float>(std::clamp(lp.rows[3][1] * 0.001, 2.0, 16.0));
    lp.values[14] = -1.0f;
    lp.mesh = NameFrom(MeshNameForShapeCode(TruncToInt32(lp.rows[1][1])));

    const auto groups = ReadLegacyTrailer(reader);
    for (std::uint32_t e = 0; e < EngineSliderCount; ++e)
        AdjustLegacySlider(lp.sliders[e], groups[e]);

    // The record: the part in "A" form, then the text after the slider entries, its byte
    // count before it and a NUL after it. The buffer is sized for the longest text.
    std::uint8_t* record = engine.legacyRecord.get();
    std::uint32_t recordLength = WriteARecord(lp, record);
    const auto restCount = static_cast<std::uint32_t>(size - trailerStart);
    ORBELLE_CHECK(recordLength + 8 + restCount + 1 <= EngineLegacyRecordBytes);
    StoreU32LE(record + TextBlockOffset, TextTag);
    StoreU32LE(record + TextBlockOffset + 4, restCount);
    std::memcpy(record + TextBlockOffset + 8, data + trailerStart, restCount);
    recordLength += 8 + restCount;
    record[recordLength++] = 0;
    engine.legacyRecordLength = recordLength;

    StorePart(engine, lp, part);
    return LegacyParsed;
}

}  // namespace

std::int32_t ParseLegacyBot(SproutlingEngine& engine, const std::uint8_t* data, std::int32_t length,
                            std::uint32_t part) {
    ORBELLE_CHECK(part < EngineParamRowCount);
    if (data == nullptr || length <= 0) return LegacyUnknownForm;
    const std::uint8_t form = data[0];
    if (form < LegacyFormAt) {
        if (length < LegacyTextMinBytes || length > LegacyTextMaxBytes) return -LegacyParsed;
        return ParseLegacyText(engine, data, length, part);
    }
    if (form == LegacyFormAt && length != LegacyFormAtBytes) return -LegacyFormAtBytes;
    if (form == LegacyFormA && length != LegacyFormABytes) return -LegacyFormABytes;
    if (form != LegacyFormA && form != LegacyFormAt) return LegacyUnknownForm;

    StorePart(engine, PartFromRecord(data, form, length), part);
    // The record is kept in "A" form whichever binary form it came in; the caller's bytes are
    // left as they are.
    std::memcpy(engine.legacyRecord.get(), data, static_cast<std::size_t>(length));
    engine.legacyRecord.get()[0] = LegacyFormA;
    engine.legacyRecordLength = static_cast<std::uint32_t>(length);
    return LegacyParsed;
}

std::int32_t LoadLegacyBotPart(SproutlingEngine& engine, const std::uint8_t* data,
                               std::int32_t length, std::uint32_t part) {
    if (data == nullptr || length <= 0 || part >= EngineParamRowCount) return LegacyPartNotParsed;

    // Keep a copy of the description as it came, in a buffer twice its size.
    engine.legacyCopyLength = 0;
    const auto size = static_cast<std::uint32_t>(length);
    if (!engine.legacyCopy || engine.legacyCopyCapacity < size) {
        try {
            engine.legacyCopy = PrivateAllocBlock<std::uint8_t>(2 * size);
        } catch (const KVOutOfMemoryException&) {
            return LegacyPartNoCopyBuffer;
        }
        engine.legacyCopyCapacity = 2 * size;
    }
    engine.legacyCopyLength = size;
    std::memcpy(engine.legacyCopy.get(), data, size);

    if (ParseLegacyBot(engine, data, length, part) != LegacyParsed) return LegacyPartNotParsed;

    engine.legacyPart = static_cast<std::uint16_t>(part);
    engine.ResetGrowthState();
    const std::int32_t mode = TruncToInt32(engine.Param(0, 0, 0));
    engine.modeBits = mode;
    engine.modeHigh = static_cast<std::uint32_t>(mode) & 0xFFFFF000u;
    engine.modeMid = static_cast<std::uint32_t>(mode) & 0xFFCu;
    const Vec3f low{-500.0f, -500.0f, -500.0f};
    const Vec3f high{500.0f, 500.0f, 500.0f};
    engine.boundsMin = low;
    engine.boundsMax = high;
    engine.workBoundsMin = low;
    engine.workBoundsMax = high;
    engine.strokeWords = {};
    // A part loaded into a row other than the working one leaves the working row as it was;
    // when that row holds no bot (-1, not in use) the load still succeeded, and a negative
    // result would read as a failure.
    return std::max(mode, 0);
}

bool SproutlingEngine::ResetGrowthState() {
    seedLevelDefault = static_cast<std::uint16_t>(settings.settingSeedLevel);
    refreshStep = 32;
    shapeMode = 3;
    pendingStart = 0;
    runCounter = 0;
    hitCountSize = 0;
    mirrorOn = 0;

    copyCount = static_cast<std::uint16_t>(1 + std::popcount(symmetryMask & 0xFFu));
    mirrorOn = symmetryMask != 0 ? 1 : 0;

    const std::int64_t countdown = generationCountdown;
    generationCountdown = static_cast<std::int32_t>((countdown < 0 ? -countdown : countdown) / 10);
    morphStage = static_cast<std::uint16_t>(morphStage % 10);
    // Row starts in the parameter tables (the words keep the low 16 bits).
    sourceRow = static_cast<std::uint16_t>(std::int64_t{morphRows.get()[0]} * 22);
    morphTargetRow = static_cast<std::uint16_t>(std::int64_t{morphRows.get()[1]} * 22);
    morphIndex = 0;
    breedStep = 0;
    slotStage = 4;
    bredFlag = 0;
    if (generationCountdown != 0) {
        newGenerationFlag = 1;
        runFlag = 1;
        generationDigit = static_cast<std::uint16_t>(generationCountdown % 10);
    }

    registers[11] = 0.0;
    registers[16] = 0.0;
    registers[18] = 0.0;
    registers[9] = 0.0;
    clockValue = 1000.0;
    registers[17] = 100000.0;
    clockAux = 0.0;
    growthCounter = 0;
    finishedCount = 0;

    if (!previewPixels) curves[8].get()[0] = 0.0f;
    if (static_cast<double>(settings.gradientSteps) != curves[9].get()[0]) {
        settings.gradientSteps = TruncToInt32(curves[9].get()[0]);
        refreshStep = 32;
    }

    const std::int32_t mode = TruncToInt32(Param(0, 0, 0));
    modeHigh = static_cast<std::uint32_t>(mode) & 0xFFFFF000u;
    modeMid = static_cast<std::uint32_t>(mode) & 0xFFCu;
    modeBits = mode & 3;
    highModeFlag = modeBits >= 2 ? 1 : 0;
    specialMode = 0;
    return true;
}
