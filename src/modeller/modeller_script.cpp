/*
 * Reads a line-based modeller script, checks it against a document and view, and replays it
 * through the document's mouse action, emitting one JSON record per event. ParseModellerScript
 * tokenizes each line with SplitScriptLine, builds a ScriptStep with ParseStep and checks its
 * model references, then keeps only each runnable line's span and number. RunModellerScript parses
 * each span again through ModellerScriptStep and dispatches on the step kind. For the whole run a
 * BroadcastRecorder hears the document, LogCapture points the operation log at a file it reads
 * back piece by piece, and the last event's result and reply stay for later expect lines. A copy
 * step's clipboard is handed to every later event, and frame lines read the view's frame buffer
 * through SaveScriptFrame and BlankFrameNotice.
 */
#include "modeller/modeller_script.h"

#include "core/colour.h"
#include "core/json_text.h"
#include "core/message_text.h"
#include "core/operation_log.h"
#include "core/private_heap.h"
#include "imaging/image_file.h"
#include "model/q_document_base.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_lights.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/clipboard_record.h"
#include "modeller/command_table.h"
#include "modeller/event_types.h"
#include "modeller/light_commands.h"
#include "modeller/q_kv_action.h"
#include "modeller/view_commands.h"
#include "object/q_abort_exception.h"
#include "render/render_interrupt.h"
#include "texture/q_texture.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace {

// ---- reading a line ---------------------------------------------------------------------

struct ScriptField {
    std::string key;
    std::string value;
};

// One tokenized line. The first word is the verb whatever it holds, since an '=' in it never
// splits it. Bare words and key=value fields follow in the order they appear.
struct ScriptLine {
    std::string verb;
    std::vector<std::string> words;  // arguments without a key
    std::vector<ScriptField> fields;
};

// Splits a line into words: blanks separate them, double quotes hold blanks (a backslash
// keeps a quote or a backslash inside them). A word with "=" outside quotes is a field. Throws
// std::string on a fault.
ScriptLine SplitScriptLine(std::string_view line) {
    ScriptLine result;
    std::size_t at = 0;
    bool isFirst = true;
    while (true) {
        // Tabs and carriage returns count as blanks, so a line that ends in "\r\n" loses its '\r'
        // here.
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) {
            ++at;
        }
        if (at >= line.size()) break;
        std::string word;
        std::string key;
        bool hasKey = false;
        // A word runs until a blank outside quotes, and quoted and unquoted parts join into one
        // word. For example a"b c"d yields the single word ab cd.
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') {
            const char c = line[at];
            if (c == '"') {
                ++at;
                bool isClosed = false;
                while (at < line.size()) {
                    if (line[at] == '\\' && at + 1 < line.size() &&
                        (line[at + 1] == '"' || line[at + 1] == '\\')) {
                        word += line[at + 1];
                        at += 2;
                    } else if (line[at] == '"') {
                        ++at;
                        isClosed = true;
                        break;
                    } else {
                        word += line[at++];
                    }
                }
                if (!isClosed) throw std::string("a quote is not closed");
            } else if (c == '=' && !hasKey && !isFirst) {
                key = std::move(word);
                word.clear();
                hasKey = true;
                ++at;
            } else {
                word += c;
                ++at;
            }
        }
        // A blank line never reaches here and leaves the verb empty, which the caller treats as a
        // line to skip.
        if (isFirst) {
            result.verb = std::move(word);
            isFirst = false;
        } else if (hasKey) {
            // A word that begins with '=' has an empty key.
            if (key.empty()) throw std::string("a field has no name");
            result.fields.push_back({std::move(key), std::move(word)});
        } else {
            result.words.push_back(std::move(word));
        }
    }
    return result;
}

// Accepts an optional leading '-', then decimal, or hex after 0x or 0X. A '+' or a blank in front
// is refused. For example "-0x1F" sets the sign, switches to base 16, reads 1F = 31 and returns
// -31. The range is checked after the sign is applied.
std::int64_t ParseInteger(const ScriptField& field, std::int64_t low, std::int64_t high) {
    std::string_view text = field.value;
    bool isNegative = false;
    if (!text.empty() && text.front() == '-') {
        isNegative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::int64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be consumed, so "12abc" fails, and so do "" and "-" once the sign and
    // prefix are stripped.
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
        throw MessageQuote(field.key) + ": \"" + MessageQuote(field.value) +
            "\" is not a whole number";
    }
    if (isNegative) value = -value;
    if (value < low || value > high) {
        throw MessageQuote(field.key) + ": " + MessageQuote(field.value) + " is outside " +
            std::to_string(low) + ".." + std::to_string(high);
    }
    return value;
}

// ParseInteger already enforces the int32 range, so the cast never narrows.
std::int32_t ParseInt32(const ScriptField& field) {
    return static_cast<std::int32_t>(ParseInteger(field, INT32_MIN, INT32_MAX));
}

// Decimal and exponent forms such as 1.5e3 are accepted. from_chars also reads "inf" and "nan",
// which the finiteness check then refuses.
double ParseFinite(const ScriptField& field) {
    double value = 0.0;
    const std::string_view text = field.value;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
        throw MessageQuote(field.key) + ": \"" + MessageQuote(field.value) + "\" is not a number";
    }
    if (!std::isfinite(value)) {
        throw MessageQuote(field.key) + ": " + MessageQuote(field.value) +
            " is not a finite number";
    }
    return value;
}

// Splits on every comma and parses each piece as an int32 under the field's key, so an error names
// the field. Empty pieces fail, which makes an empty value, "1,,2" and a trailing comma all
// errors. For example "3,-4,0x10" gives {3, -4, 16}.
std::vector<std::int32_t> ParseIntList(const ScriptField& field) {
    std::vector<std::int32_t> values;
    std::size_t from = 0;
    while (from <= field.value.size()) {
        const std::size_t comma = field.value.find(',', from);
        const std::size_t end = comma == std::string::npos ? field.value.size() : comma;
        values.push_back(ParseInt32({field.key, field.value.substr(from, end - from)}));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return values;
}

// ---- model objects ----------------------------------------------------------------------

// The model object reference names in document and view; null when there is none.
QReferenceObject* Resolve(const ScriptReference& reference, const QDocumentBase& document,
                          const QRenderView& view) {
    using Kind = ScriptReference::Kind;
    // A named reference matches on the name and ignores its index; an unnamed one matches the item
    // at position index. The first match wins, so of two items with the same name the earlier one
    // is found. A negative index, cast to size_t, matches nothing.
    auto byNameOrIndex = [&reference](const auto& items, auto nameOf) -> QReferenceObject* {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const bool isNamed = !reference.name.empty() && nameOf(items[i]) == reference.name;
            const bool isIndexed =
                reference.name.empty() && static_cast<std::size_t>(reference.index) == i;
            if (isNamed || isIndexed) return items[i];
        }
        return nullptr;
    };
    switch (reference.kind) {
        case Kind::Object:
            // Objects match on their own Index() value, not on their position in the list.
            if (document.Objects() == nullptr) return nullptr;
            for (QMorvanObject* object : document.Objects()->Objects()) {
                if (object->Index() == reference.index) return object;
            }
            return nullptr;
        case Kind::Light: {
            const QLights& lights = view.viewSettings.lights;
            // Lights are taken by position in the view's light list, after a bounds check.
            if (reference.index < 0 || reference.index >= lights.Count()) return nullptr;
            return lights.At(reference.index);
        }
        case Kind::Group: {
            if (document.Groups() == nullptr) return nullptr;
            // The groups are copied into a vector so the shared lambda can walk them like the
            // other lists.
            std::vector<QGroup*> groups;
            for (std::int32_t i = 0; i < document.Groups()->Count(); ++i) {
                groups.push_back(document.Groups()->GetGroup(i));
            }
            return byNameOrIndex(groups, [](const QGroup* group) { return group->GetName(); });
        }
        case Kind::Bot:
            if (document.BotList() == nullptr) return nullptr;
            return byNameOrIndex(document.BotList()->Bots(),
                                 [](const QToadObj* bot) { return bot->GetName(); });
        // A list entry that is not a QTexture gets an empty name, so it can only be reached by
        // index.
        case Kind::Texture:
            if (document.TextureList() == nullptr) return nullptr;
            return byNameOrIndex(document.TextureList()->Textures(),
                                 [](const QReferenceObject* texture) -> std::string {
                                     const auto* t = dynamic_cast<const QTexture*>(texture);
                                     return t != nullptr ? t->name : std::string();
                                 });
    }
    return nullptr;
}

const char* KindName(ScriptReference::Kind kind) {
    switch (kind) {
        case ScriptReference::Kind::Object:
            return "object";
        case ScriptReference::Kind::Light:
            return "light";
        case ScriptReference::Kind::Group:
            return "group";
        case ScriptReference::Kind::Bot:
            return "bot";
        case ScriptReference::Kind::Texture:
            return "texture";
    }
    return "object";
}

// For example an unnamed light 2 reads "light 2", and a group named x reads group "x".
std::string Describe(const ScriptReference& reference) {
    std::string text = KindName(reference.kind);
    if (reference.name.empty()) return text + " " + std::to_string(reference.index);
    return text + " \"" + MessageQuote(reference.name) + "\"";
}

// ---- parsing the verbs ------------------------------------------------------------------

// The event types of the mouse verbs.
const std::map<std::string_view, std::int32_t>& MouseVerbs() {
    // Built once on first use; the keys point at string literals, so the string_views stay valid.
    static const std::map<std::string_view, std::int32_t> verbs{
        {"press", EventButtonDown}, {"release", EventButtonUp}, {"move", EventMove},
        {"drag", EventDrag},        {"wheel", EventWheel},      {"click", EventClickPress}};
    return verbs;
}

// The event type a verb names: a command's name, a mouse verb or a number; none otherwise.
std::optional<std::int32_t> EventTypeOf(std::string_view verb) {
    // Mouse verbs are tried first, then command names, then plain numbers.
    if (const auto mouse = MouseVerbs().find(verb); mouse != MouseVerbs().end()) {
        return mouse->second;
    }
    // The command table's names are searched linearly over its whole type range; types without a
    // name are skipped.
    for (std::int32_t type = FirstTableCommand; type <= LastTableCommand; ++type) {
        const std::string_view name = CommandName(type);
        if (!name.empty() && name == verb) return type;
    }
    // A plain decimal number from 1 to 250 is taken as a type even when the table has no command
    // of that type.
    std::int32_t type = 0;
    const auto parsed = std::from_chars(verb.data(), verb.data() + verb.size(), type);
    if (!verb.empty() && parsed.ec == std::errc() && parsed.ptr == verb.data() + verb.size() &&
        type >= 1 && type <= 250) {
        return type;
    }
    return std::nullopt;
}

// Object and light references are always indices, so a non-numeric value fails in ParseInt32.
// Group, bot and texture references treat an all-digit value as an index and anything else as a
// name, so a group named "12" cannot be reached by its name.
ScriptReference ParseReference(const ScriptField& field, ScriptReference::Kind kind) {
    ScriptReference reference;
    reference.kind = kind;
    const bool isNumber =
        !field.value.empty() && field.value.find_first_not_of("0123456789") == std::string::npos;
    if (kind == ScriptReference::Kind::Object || kind == ScriptReference::Kind::Light || isNumber) {
        reference.index = ParseInt32(field);
    } else {
        reference.name = field.value;
    }
    return reference;
}

// The view and light commands' values; false for another field.
bool ParseViewField(const ScriptField& field, ScriptViewFields& fields) {
    // Each key maps to a member pointer, so a recognised key writes its optional member and a
    // repeated key overwrites the earlier value.
    static const std::map<std::string_view, std::optional<double> ScriptViewFields::*> numbers{
        {"near", &ScriptViewFields::fogNear},
        {"far", &ScriptViewFields::fogFar},
        {"sky", &ScriptViewFields::sky},
        {"shadow", &ScriptViewFields::shadow},
        {"shadow2", &ScriptViewFields::secondShadow},
        {"brightness", &ScriptViewFields::brightness}};
    static const std::map<std::string_view, std::optional<std::int32_t> ScriptViewFields::*>
        integers{{"width", &ScriptViewFields::width},
                 {"height", &ScriptViewFields::height},
                 {"mode", &ScriptViewFields::mode}};
    if (const auto number = numbers.find(field.key); number != numbers.end()) {
        fields.*(number->second) = ParseFinite(field);
        return true;
    }
    if (const auto integer = integers.find(field.key); integer != integers.end()) {
        fields.*(integer->second) = ParseInt32(field);
        return true;
    }
    return false;
}

// The payload records of the render and shadow commands, made from the line's fields.
void MakeViewPayloads(ScriptStep& step) {
    KVEvent& event = step.event;
    const ScriptViewFields& f = step.viewFields;
    // For a render, the last payload is replaced. That is the one the last path= or payload= field
    // pushed. The replacement is a RenderImagePayload with that text, and width, height and mode
    // default to 0 when the line gave none.
    if (event.type == EventRenderImage && !event.payloads.empty()) {
        const auto* path = dynamic_cast<const EventPayload*>(event.payloads.back().get());
        auto render = std::make_unique<RenderImagePayload>();
        render->path = path != nullptr ? path->text : std::string();
        render->width = f.width.value_or(0);
        render->height = f.height.value_or(0);
        render->mode = f.mode.value_or(0);
        // LZW is always requested for script renders.
        render->lzw = 1;
        event.payloads.back() = std::move(render);
    }
    // The shadow record is added only when at least one of shadow, shadow2 or brightness was
    // given, and the others are 0. This runs after every field has been parsed, so a colour= field
    // may appear anywhere on the line.
    if (event.type == EventSetLightShadowParms && (f.shadow || f.secondShadow || f.brightness)) {
        auto record = std::make_unique<LightShadowPayload>();
        record->shadowValue = f.shadow.value_or(0.0);
        record->secondShadowValue = f.secondShadow.value_or(0.0);
        record->brightness = f.brightness.value_or(0.0);
        record->colour = event.colour;
        event.payloads.push_back(std::move(record));
    }
}

// The view settings an event of the commands that carry them starts from: the view's own, with
// the line's fog depths and sky value over them.
void TakeViewSettings(KVEvent& event, const ScriptViewFields& f, const QRenderView& view) {
    // Only these four event types carry view settings; any other event is left as it is.
    if (event.type != EventViewParms && event.type != EventSpeedTest &&
        event.type != EventDynFogChange && event.type != EventDynSkyChange) {
        return;
    }
    // This copy is taken when the event runs, so it reflects what earlier lines did to the view,
    // not the view as it was at parse time.
    event.viewSettings = view.viewSettings;
    if (f.fogNear) event.viewSettings.nearDepth = *f.fogNear;
    if (f.fogFar) event.viewSettings.farDepth = *f.fogFar;
    // The sky value is stored as the view angle, narrowed to float.
    if (f.sky) event.viewSettings.viewAngle = static_cast<float>(*f.sky);
}

// The order of tests matters. The event keys come first, then the view and light values, then
// "view", and any remaining key must name a model object kind or the line is refused.
void ParseEventField(const ScriptField& field, ScriptStep& step) {
    KVEvent& event = step.event;
    const std::string& key = field.key;
    if (key == "path" || key == "payload") {
        // Each path= or payload= field adds one more payload, in line order.
        event.payloads.push_back(std::make_unique<EventPayload>(field.value));
    } else if (key == "text") {
        event.text = field.value;
    } else if (key == "switch") {
        event.switchValue = static_cast<std::uint8_t>(ParseInteger(field, 0, 255));
    } else if (key == "index") {
        event.index = ParseInt32(field);
    } else if (key == "number") {
        event.number = ParseFinite(field);
    } else if (key == "colour") {
        // The value is read as hex digits with no prefix of its own, so ff8000 becomes 0xff8000,
        // which is 16744448. A value that already has 0x becomes 0x0x… and fails, and so does an
        // empty value.
        const std::int64_t rgb = ParseInteger({key, "0x" + field.value}, 0, 0xFFFFFF);
        event.colour = ColourFromRgb24(static_cast<std::uint32_t>(rgb));
    } else if (key == "ids") {
        for (const std::int32_t id : ParseIntList(field)) event.ids.Insert(id);
    } else if (key == "final") {
        event.finalFlag = static_cast<std::uint8_t>(ParseInteger(field, 0, 1));
    } else if (key == "history") {
        event.historyFlag = static_cast<std::uint8_t>(ParseInteger(field, 0, 1));
    } else if (key == "x") {
        event.mouseX = ParseInt32(field);
    } else if (key == "y") {
        event.mouseY = ParseInt32(field);
    } else if (key == "mods") {
        event.modifiers = ParseInt32(field);
    } else if (key == "wheel") {
        event.wheelDelta = ParseInt32(field);
    } else if (key == "dolly") {
        event.dollyValue = ParseFinite(field);
    } else if (key == "similar") {
        event.similarityMode = ParseInt32(field);
    } else if (key == "drop" || key == "dropgroup") {
        // The drop record is made by whichever of drop= or dropgroup= comes first, and both fill
        // the same record.
        if (!event.drop) event.drop.emplace();
        (key == "drop" ? event.drop->fileName : event.drop->groupName) = field.value;
    } else if (ParseViewField(field, step.viewFields)) {
        return;
    } else if (key == "view") {
        if (field.value != "main" && field.value != "secondary") {
            throw "view: \"" + MessageQuote(field.value) + "\" is neither main nor secondary";
        }
        step.isSecondaryView = field.value == "secondary";
    } else {
        using Kind = ScriptReference::Kind;
        static const std::map<std::string_view, Kind> kinds{{"object", Kind::Object},
                                                            {"light", Kind::Light},
                                                            {"group", Kind::Group},
                                                            {"bot", Kind::Bot},
                                                            {"texture", Kind::Texture}};
        const auto kind = kinds.find(key);
        if (kind == kinds.end()) throw "unknown field \"" + MessageQuote(key) + "\"";
        // A second model-object field on one line is refused rather than overwriting the first.
        if (step.reference) throw std::string("an event names one model object at most");
        step.reference = ParseReference(field, kind->second);
    }
}

// Each option is tried on a scratch ToolOptions, so a bad name or value is refused at parse time.
// Only the name and value are kept, and ApplyOptions replays them on the action's real options
// during the run.
void ParseOptionField(const ScriptField& field, ScriptOptions& options) {
    const double value = ParseFinite(field);
    ToolOptions probe;
    if (const std::string refusal = SetToolOption(probe, field.key, value); !refusal.empty()) {
        throw refusal;
    }
    options.values.emplace_back(field.key, value);
}

void ParseExpectField(const ScriptField& field, ScriptExpectation& expect) {
    static const std::map<std::string_view, std::optional<std::int32_t> ScriptExpectation::*>
        numbers{
            {"result", &ScriptExpectation::result},     {"reply", &ScriptExpectation::reply},
            {"modified", &ScriptExpectation::modified}, {"version", &ScriptExpectation::version},
            {"objects", &ScriptExpectation::objects},   {"lights", &ScriptExpectation::lights},
            {"groups", &ScriptExpectation::groups},     {"textures", &ScriptExpectation::textures},
            {"bots", &ScriptExpectation::bots},         {"pending", &ScriptExpectation::pending}};
    if (const auto number = numbers.find(field.key); number != numbers.end()) {
        expect.*(number->second) = ParseInt32(field);
    } else if (field.key == "text") {
        expect.text = field.value;
    } else if (field.key == "undo") {
        expect.undo = field.value;
    } else if (field.key == "path") {
        expect.path = field.value;
    } else {
        throw "unknown field \"" + MessageQuote(field.key) + "\"";
    }
}

// The count must match exactly; extra bare words are an error too.
void RequireWords(const ScriptLine& line, std::size_t count) {
    if (line.words.size() != count) {
        throw MessageQuote(line.verb) + " takes " + std::to_string(count) + " argument" +
            (count == 1 ? "" : "s");
    }
}

void RequireNoFields(const ScriptLine& line) {
    if (!line.fields.empty()) throw MessageQuote(line.verb) + " takes no fields";
}

// The fixed verbs are tested before EventTypeOf, so a command whose table name is tool, options,
// undo, redo, copy, frame or expect can only be given by its number.
ScriptStep ParseStep(const ScriptLine& line) {
    ScriptStep step;
    step.verb = line.verb;
    if (line.verb == "tool") {
        step.kind = ScriptStep::Kind::Tool;
        RequireWords(line, 1);
        RequireNoFields(line);
        // The word is parsed as a field keyed "tool", so its error reads "tool: …".
        step.tool = ParseInt32({"tool", line.words[0]});
    } else if (line.verb == "options") {
        step.kind = ScriptStep::Kind::Options;
        RequireWords(line, 0);
        for (const ScriptField& field : line.fields) ParseOptionField(field, step.options);
    } else if (line.verb == "undo" || line.verb == "redo") {
        step.kind = line.verb == "undo" ? ScriptStep::Kind::Undo : ScriptStep::Kind::Redo;
        RequireWords(line, 0);
        RequireNoFields(line);
    } else if (line.verb == "copy") {
        step.kind = ScriptStep::Kind::Copy;
        RequireWords(line, 0);
        RequireNoFields(line);
    } else if (line.verb == "frame") {
        step.kind = ScriptStep::Kind::Frame;
        RequireWords(line, 1);
        RequireNoFields(line);
        step.path = line.words[0];
        // An empty quoted argument ("") gets past the word count but is caught here.
        if (step.path.empty()) throw std::string("frame needs a file name");
    } else if (line.verb == "expect") {
        step.kind = ScriptStep::Kind::Expect;
        RequireWords(line, 0);
        for (const ScriptField& field : line.fields) ParseExpectField(field, step.expect);
    } else {
        // Event lines take fields only. Their payloads are completed by MakeViewPayloads after
        // every field has been read.
        const std::optional<std::int32_t> type = EventTypeOf(line.verb);
        if (!type) throw "unknown event \"" + MessageQuote(line.verb) + "\"";
        RequireWords(line, 0);
        step.kind = ScriptStep::Kind::Event;
        step.event.type = *type;
        for (const ScriptField& field : line.fields) ParseEventField(field, step);
        MakeViewPayloads(step);
    }
    return step;
}

// The model objects an event names must be in the document as it stands before the run.
void CheckReferences(const ScriptStep& step, const QDocumentBase& document,
                     const QRenderView& view) {
    // Only event lines name model objects.
    if (step.kind != ScriptStep::Kind::Event) return;
    if (step.reference && Resolve(*step.reference, document, view) == nullptr) {
        throw "there is no " + Describe(*step.reference);
    }
    // The ids are checked only when the document has an object list; without one they are not
    // checked here.
    if (document.Objects() != nullptr) {
        for (const std::int32_t id : step.event.ids.Ids()) {
            // Ids are object Index() values, looked up the same way an object= field is.
            const ScriptReference object{ScriptReference::Kind::Object, {}, id};
            if (Resolve(object, document, view) == nullptr) {
                throw "ids: there is no object " + std::to_string(id);
            }
        }
    }
}

// ---- running ----------------------------------------------------------------------------

// Hears what the document broadcasts while an event runs.
class BroadcastRecorder final : public QReferenceObject {
public:
    // Keeps each message with its first integer argument, in arrival order; the object arguments
    // are not kept.
    void HandleMessage(std::int32_t message, std::int32_t a, QReferenceObject*,
                       QReferenceObject*) override {
        heard.emplace_back(message, a);
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> heard;
};

// Registers the recorder on the document for as long as it lives.
class RecorderRegistration {
public:
    // Adds the recorder as a referrer of the document with tag 0, so the document's messages reach
    // HandleMessage. The destructor removes the same pair, so the recorder must outlive this
    // object; in RunModellerScript the recorder is declared first and is therefore destroyed last.
    RecorderRegistration(QDocumentBase& document, BroadcastRecorder& recorder)
        : target(document), referrer(recorder) {
        QReferenceObject::AddReference(&target, &referrer, 0);
    }
    ~RecorderRegistration() { QReferenceObject::RemoveReference(&target, &referrer, 0); }
    RecorderRegistration(const RecorderRegistration&) = delete;
    RecorderRegistration& operator=(const RecorderRegistration&) = delete;

private:
    QDocumentBase& target;
    BroadcastRecorder& referrer;
};

// The operation log written to a file of the run's own while it runs. The file is made here
// and held open for reading for the whole run, so that an event opens nothing.
class LogCapture {
public:
    // An empty path turns capture off: no file is made, Failure stays empty, and TakeNew and
    // WriteFailure both return empty.
    explicit LogCapture(const std::string& logPath) : path(logPath) {
        if (path.empty()) return;
        // A file already at the path is removed first, so the log starts empty.
        std::remove(path.c_str());
        // "w+" creates or truncates the file and opens it for both reading and writing.
        reader.reset(std::fopen(path.c_str(), "w+"));
        if (!reader) {
            failure = "cannot make the operation log (" + MessagePath(path) + ": " +
                      std::strerror(errno) + ")";
            return;
        }
        // The log is switched on through isOn, whose address stays valid for as long as this
        // object lives.
        OperationLogSetPath(path);
        OperationLogSetSwitch(&isOn);
    }
    // Undoes the constructor in reverse: the switch and path are cleared before the file is closed
    // and deleted.
    ~LogCapture() {
        if (!reader) return;
        OperationLogSetSwitch(nullptr);
        OperationLogSetPath("");
        reader.reset();
        std::remove(path.c_str());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Why the log could not be made; empty when it was, or when none was asked for.
    const std::string& Failure() const { return failure; }

    // Why a line could not be put in the log; empty while every line was.
    std::string WriteFailure() const {
        // Without an open file there is no log to fail, so the log's error state is not consulted.
        const int error = reader ? OperationLogError() : 0;
        if (error == 0) return {};
        return "the operation log cannot be written (" + MessagePath(path) + ": " +
               std::strerror(error) + ")";
    }

    // What the log gained since the last call, without its last line end. Only the new end
    // of the file is read, so a long run reads its log once in all.
    std::string TakeNew() {
        if (!reader) return {};
        std::FILE* in = reader.get();
        // Seeking to the end gives the current size; a failed seek reports nothing new.
        if (std::fseek(in, 0, SEEK_END) != 0) return {};
        const auto size = static_cast<std::size_t>(std::max<long>(std::ftell(in), 0));
        // A log restarted at its size limit begins again from the start.
        if (size < seen) seen = 0;
        // The read position is moved back to the first unread byte.
        if (size == seen || std::fseek(in, static_cast<long>(seen), SEEK_SET) != 0) return {};
        std::string added(size - seen, '\0');
        // fread may return fewer bytes than asked; the string is cut to what was read, and only
        // that much counts as seen.
        added.resize(std::fread(added.data(), 1, added.size(), in));
        seen += added.size();
        // For example, with seen 100 and size 130, the 30 new bytes ending in '\n' yield 29
        // characters, and the next call starts at 130.
        if (!added.empty() && added.back() == '\n') added.pop_back();
        return added;
    }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    std::string path;
    std::unique_ptr<std::FILE, FileCloser> reader;
    std::string failure;
    std::size_t seen = 0;
    // Read by the operation log through the pointer handed over in the constructor; 1 keeps
    // logging on.
    std::uint8_t isOn = 1;
};

// Writes one JSON object per event with these keys: line, type, name, result, reply code and text,
// broadcasts as [message, a] pairs, and the log text this event added. A "seconds" key is added
// only for a speed test that reports a time.
std::string EventJson(const ScriptStep& step, const KVEvent& event, std::int32_t result,
                      const BroadcastRecorder& recorder, const std::string& log,
                      std::optional<double> seconds) {
    std::string out = "{\"line\":";
    JsonAppendInt(out, step.line);
    out += ",\"type\":";
    JsonAppendInt(out, event.type);
    // A command given by number is reported by its name.
    const std::string_view name = CommandName(event.type);
    out += ",\"name\":";
    // A mouse verb, or a number outside the table, is reported as the verb written on the line.
    JsonAppendString(out, name.empty() ? std::string_view(step.verb) : name);
    out += ",\"result\":";
    JsonAppendInt(out, result);
    out += ",\"reply\":{\"code\":";
    JsonAppendInt(out, event.replyCode);
    out += ",\"text\":";
    JsonAppendString(out, event.replyText);
    out += "},\"broadcasts\":[";
    for (std::size_t i = 0; i < recorder.heard.size(); ++i) {
        if (i > 0) out += ',';
        out += '[';
        JsonAppendInt(out, recorder.heard[i].first);
        out += ',';
        JsonAppendInt(out, recorder.heard[i].second);
        out += ']';
    }
    out += "],\"log\":";
    JsonAppendString(out, log);
    if (event.type == EventSpeedTest && seconds) {
        out += ",\"seconds\":";
        JsonAppendNumber(out, *seconds);
    }
    out += '}';
    return out;
}

// The name of the step an undo would undo; empty when there is none.
std::string NextUndoName(const QDocumentBase& document) {
    // UndoStepNumber is used as an index into OperationNames; a number at or past the end of the
    // names gives empty.
    const auto& names = document.OperationNames();
    const auto undone = static_cast<std::size_t>(document.UndoStepNumber());
    return undone < names.size() ? names[undone] : std::string();
}

// Holds zeros and empty text until the first event runs, so an expect line before any event
// compares against these.
struct LastEvent {
    std::int32_t result = 0;
    std::int32_t replyCode = 0;
    std::string replyText;
};

template <typename T>
void CheckValue(const std::optional<T>& expected, const T& actual, std::string_view name,
                std::string& failures) {
    // An absent expectation always passes.
    if (!expected || *expected == actual) return;
    std::string text;
    // Strings are written as JSON strings, so blanks and quotes stay visible; numbers are written
    // plainly.
    if constexpr (std::is_same_v<T, std::string>) {
        JsonAppendString(text, *expected);
        text += ", got ";
        JsonAppendString(text, actual);
    } else {
        text = std::to_string(*expected) + ", got " + std::to_string(actual);
    }
    // Failures are joined with "; ", for example: result 0, got 1; lights 2, got 3.
    failures += std::string(failures.empty() ? "" : "; ") + std::string(name) + " " + text;
}

std::string CheckExpectation(const ScriptExpectation& e, const LastEvent& last,
                             const QDocumentBase& document, const QRenderView& view,
                             const QReferenceObject* pending) {
    std::string failures;
    CheckValue(e.result, last.result, "result", failures);
    CheckValue(e.reply, last.replyCode, "reply", failures);
    // The text is matched as a prefix, so an expected "bad" passes the reply "bad argument". On a
    // mismatch the whole reply is reported.
    if (e.text && last.replyText.compare(0, e.text->size(), *e.text) != 0) {
        CheckValue(e.text, last.replyText, "text", failures);
    }
    CheckValue(e.modified, static_cast<std::int32_t>(document.modified), "modified", failures);
    CheckValue(e.undo, NextUndoName(document), "undo", failures);
    CheckValue(e.path, document.filePath, "path", failures);
    CheckValue(e.version, document.fileVersion, "version", failures);
    const auto count = [](std::size_t n) { return static_cast<std::int32_t>(n); };
    // A list the document lacks counts as 0, here and for groups, textures and bots.
    CheckValue(e.objects,
               document.Objects() != nullptr ? count(document.Objects()->Objects().size()) : 0,
               "objects", failures);
    CheckValue(e.lights, view.viewSettings.lights.Count(), "lights", failures);
    CheckValue(e.groups, document.Groups() != nullptr ? document.Groups()->Count() : 0, "groups",
               failures);
    CheckValue(
        e.textures,
        document.TextureList() != nullptr ? count(document.TextureList()->Textures().size()) : 0,
        "textures", failures);
    CheckValue(e.bots, document.BotList() != nullptr ? count(document.BotList()->Bots().size()) : 0,
               "bots", failures);
    // pending is compared as 1 when the action has a pending object and 0 when it has none.
    CheckValue(e.pending, pending != nullptr ? 1 : 0, "pending", failures);
    return failures;
}

// The values are applied in line order, so a name repeated on one line ends with its last value.
void ApplyOptions(const ScriptOptions& o, ToolOptions& options) {
    // Every value was checked when the script was parsed.
    for (const auto& [name, value] : o.values) SetToolOption(options, name, value);
}

// The lines that may run: those whose first word does not start with '#' (the parse keeps no
// others). Counted first, so that the line table is made once at its size: a table grown a
// push at a time holds up to twice its lines, and three times while it moves.
std::size_t CountLinesThatMayRun(std::string_view text) {
    // Blanks here are space, tab and carriage return, the same as in SplitScriptLine; a line of
    // blanks alone counts nothing.
    std::size_t count = 0;
    bool isBeforeWord = true;
    for (const char c : text) {
        if (c == '\n') {
            isBeforeWord = true;
        } else if (isBeforeWord && c != ' ' && c != '\t' && c != '\r') {
            isBeforeWord = false;
            if (c != '#') ++count;
        }
    }
    return count;
}

}  // namespace

std::optional<ModellerScript> ParseModellerScript(std::string text, const QDocumentBase& document,
                                                  const QRenderView& view, std::string& error) {
    ModellerScript script;
    std::int32_t lineNumber = 0;
    std::size_t from = 0;
    const std::string_view all = text;
    // Reserved once, so the push_back calls below never move the table.
    script.lines.reserve(CountLinesThatMayRun(all));
    while (from < all.size()) {
        // find returns npos when the last line has no '\n', and min turns that into the text's
        // end.
        const std::size_t end = std::min(all.find('\n', from), all.size());
        const std::string_view line = all.substr(from, end - from);
        ++lineNumber;
        try {
            const ScriptLine words = SplitScriptLine(line);
            // Blank lines and comment lines are skipped, but they still advance lineNumber, so
            // reported numbers match the text.
            if (!words.verb.empty() && words.verb.front() != '#') {
                // The step is made to check the line and let go: the run makes it again.
                CheckReferences(ParseStep(words), document, view);
                // Spans are offsets rather than pointers, so they stay valid after the text is
                // moved into the script below.
                script.lines.push_back({from, end - from, lineNumber});
            }
        } catch (const std::string& reason) {
            error = "line " + std::to_string(lineNumber) + ": " + reason;
            return std::nullopt;
        }
        // A text that ends in '\n' stops here without an extra empty line.
        from = end + 1;
    }
    script.text = std::move(text);
    return script;
}

ScriptStep ModellerScriptStep(const ModellerScript& script, std::size_t index) {
    // at() throws std::out_of_range for an index past the last line.
    const ScriptLineSpan& span = script.lines.at(index);
    try {
        ScriptStep step = ParseStep(
            SplitScriptLine(std::string_view(script.text).substr(span.offset, span.length)));
        step.line = span.line;
        return step;
    } catch (const std::string& reason) {
        // Parse faults are rethrown as std::invalid_argument, which the runner catches as a
        // std::exception.
        throw std::invalid_argument(reason);
    }
}

int RunModellerScript(const ModellerScript& script, QRenderView& view,
                      const std::function<void(const std::string&)>& emit,
                      const std::string& logPath, std::string& message,
                      const std::function<void(const std::string&)>& warn) {
    QDocumentBase& document = *view.Document();
    // Every event, tool and option step goes through this one action, so a tool or options line
    // affects all later events.
    QKVAction& action = *MouseActionOf(document);
    BroadcastRecorder recorder;
    RecorderRegistration registration(document, recorder);
    // Opened before any step runs, so that no event has to open the log file itself.
    LogCapture log(logPath);
    if (!log.Failure().empty()) {
        message = log.Failure();
        // A log that cannot be made ends the run before any line runs.
        return ScriptNotParsed;
    }
    LastEvent last;
    std::unique_ptr<ClipboardRecord> clipboard;
    for (std::size_t index = 0; index < script.lines.size(); ++index) {
        const std::string where = "line " + std::to_string(script.lines[index].line) + ": ";
        try {
            // The line is parsed again from its span. Its references were checked at parse time,
            // but they are resolved again below because earlier lines may have changed the
            // document.
            ScriptStep step = ModellerScriptStep(script, index);
            switch (step.kind) {
                case ScriptStep::Kind::Event: {
                    KVEvent event = std::move(step.event);
                    // A secondary view is used only when the view has an overlay; otherwise the
                    // event goes to the main view.
                    event.view = step.isSecondaryView && view.OverlayView() != nullptr
                                     ? view.OverlayView()
                                     : &view;
                    // An object that existed at parse time may have been deleted by an earlier
                    // line, hence the "any more" message.
                    if (step.reference) {
                        event.object = Resolve(*step.reference, document, view);
                        if (event.object == nullptr) {
                            message =
                                where + "there is no " + Describe(*step.reference) + " any more";
                            return ScriptEventThrew;
                        }
                    }
                    TakeViewSettings(event, step.viewFields, view);
                    // Null until a copy line runs. This function keeps ownership, and a later copy
                    // replaces and frees the earlier record.
                    event.clipboard = clipboard.get();
                    // Cleared before each event, so each record lists only that event's
                    // broadcasts.
                    recorder.heard.clear();
                    const std::int32_t result = action.HandleEvent(&event);
                    // Kept for the next expect lines; undo, redo, tool and other steps leave it
                    // untouched.
                    last = LastEvent{result, event.replyCode, event.replyText};
                    // A log that lost lines would report less than the event did.
                    if (std::string failure = log.WriteFailure(); !failure.empty()) {
                        message = where + failure;
                        return ScriptNotParsed;
                    }
                    // TakeNew returns only the lines this event added to the log.
                    emit(EventJson(step, event, result, recorder, log.TakeNew(),
                                   action.speedTestSeconds));
                    break;
                }
                case ScriptStep::Kind::Tool:
                    action.tools.SelectTool(step.tool);
                    break;
                case ScriptStep::Kind::Options:
                    ApplyOptions(step.options, action.options);
                    break;
                case ScriptStep::Kind::Undo:
                    // Undo and redo record no result, so an expect after them still sees the last
                    // event's result and reply.
                    document.Undo();
                    break;
                case ScriptStep::Kind::Redo:
                    document.Redo();
                    break;
                case ScriptStep::Kind::Copy:
                    clipboard = CopySelection(document);
                    break;
                case ScriptStep::Kind::Frame:
                    // A frame that cannot be saved ends the run.
                    if (std::string failure = SaveScriptFrame(view, step.path); !failure.empty()) {
                        message = where + failure;
                        return ScriptEventThrew;
                    }
                    // A blank frame only warns, and only when a warn callback was given; the run
                    // goes on.
                    if (std::string notice = BlankFrameNotice(view, step.path);
                        !notice.empty() && warn) {
                        warn(where + notice);
                    }
                    break;
                case ScriptStep::Kind::Expect:
                    // Compares against the last event's result and reply and against the document
                    // and view as they stand now.
                    if (std::string failures =
                            CheckExpectation(step.expect, last, document, view, action.pending);
                        !failures.empty()) {
                        message = where + "expected " + failures;
                        return ScriptExpectFailed;
                    }
                    break;
            }
        } catch (const KVOutOfMemoryException&) {
            message = where + "not enough memory (" + PrivateHeapRefusalText + ")";
            return ScriptOutOfMemory;
        } catch (const std::bad_alloc& failure) {
            message = where + "not enough memory (" + failure.what() + ")";
            return ScriptOutOfMemory;
        } catch (const QAbortException&) {
            message = where + "the operation was abandoned";
            return ScriptEventThrew;
        } catch (const UserAbortRender&) {
            message = where + "the render was abandoned";
            return ScriptEventThrew;
        } catch (const std::exception& exception) {
            message = where + exception.what();
            return ScriptEventThrew;
        } catch (...) {
            // The runner is the event loop of a run: an exception of any other kind ends the
            // run at its line with a message, never the program.
            message = where + "the event ended with an exception";
            return ScriptEventThrew;
        }
    }
    return ScriptSucceeded;
}

std::string SaveScriptFrame(const QRenderView& view, const std::string& path) {
    std::uint32_t* pixels = view.GetFrameBits();
    if (pixels == nullptr) return MessagePath(path) + ": the view has no picture";
    // The pixel words are handed to SaveImageFile as bytes, which relies on the low byte being
    // stored first; the build stops on a big-endian target.
    static_assert(std::endian::native == std::endian::little, "pixel words are stored BGRA");
    auto* bytes = reinterpret_cast<std::uint8_t*>(pixels);
    std::string error;
    // The frame's own stride is passed, so rows are read correctly even when padded past width
    // times four bytes.
    if (SaveImageFile(
            bytes, view.FrameWidth(), view.FrameHeight(), path,
            {.lzw = true, .jpegQuality = 90, .alpha = true, .srcStride = view.GetFrameStride()},
            error) != ImageFileOk) {
        return error;
    }
    return {};
}

std::string BlankFrameNotice(const QRenderView& view, const std::string& path) {
    const std::uint32_t* pixels = view.GetFrameBits();
    // A view with no frame gives no notice; SaveScriptFrame has already reported that case.
    if (pixels == nullptr) return {};
    // The stride is in bytes, and dividing by 4 turns it into pixel words.
    const std::size_t stride = static_cast<std::size_t>(view.GetFrameStride()) / 4;
    for (std::int32_t y = 0; y < view.FrameHeight(); ++y) {
        const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = 0; x < view.FrameWidth(); ++x) {
            // A non-zero top byte, the A of the BGRA word, means something was drawn, and the scan
            // stops at the first such pixel.
            if ((row[x] >> 24) != 0) return {};
        }
    }
    return path + ": the frame shows nothing of the scene (every pixel is the background)";
}
