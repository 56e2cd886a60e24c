// The light and shadow commands through the event entry: their undo steps, modified flag and
// broadcasts, their refusals and their memory fallbacks.

#include "modeller/light_commands.h"

#include "core/colour.h"
#include "core/number_text.h"
#include "core/private_heap.h"
#include "heard_broadcasts.h"
#include "model/q_document_base.h"
#include "model/q_light.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/view_settings.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace {

using modeller_test::ExpectUndoRoundTrip;
using modeller_test::HeardBroadcasts;
using modeller_test::ModellerScene;

// A rendered scene of two objects; the current light is light 0 and the history is empty.
void AddLightTestObjects(ModellerScene& scene) {
    QMorvanObjects& objects = *scene.document.Objects();
    objects.AddDefaultShape(1)->SetPosition(Vec3{-1.0, 0.0, 0.0});
    objects.AddDefaultShape(5)->SetPosition(Vec3{1.0, 0.5, 0.5});
    scene.document.ClearUndoHistory();
    scene.document.modified = 0;
    scene.view.RedrawAll(false);
}

QLight& LightAt(ModellerScene& scene, std::int32_t index) {
    return *scene.view.viewSettings.lights.At(index);
}

KVEvent LightEvent(std::int32_t type, std::uint8_t isFinal = 1) {
    KVEvent event;
    event.type = type;
    event.finalFlag = isFinal;
    return event;
}

std::unique_ptr<LightShadowPayload> ShadowRecord(double value, double second, double brightness,
                                                 std::uint32_t rgb) {
    auto record = std::make_unique<LightShadowPayload>();
    record->shadowValue = value;
    record->secondShadowValue = second;
    record->brightness = brightness;
    record->colour = ColourFromRgb24(rgb);
    return record;
}

// One value command with what it gives and how to read it back.
struct LightValueCommand {
    const char* name;
    std::int32_t type;
    const char* undoName;
    bool isCompared;  // form B: an unchanged value does nothing
    std::function<void(KVEvent&, const QLight&, bool unchanged)> fill;
    std::function<bool(const QLight&, const KVEvent&)> holds;
};

std::vector<LightValueCommand> LightValueCommands() {
    const auto number = [](double QLight::*field, double value) {
        return [field, value](KVEvent& event, const QLight& light, bool unchanged) {
            event.number = unchanged ? light.*field : value;
        };
    };
    const auto holdsNumber = [](double QLight::*field) {
        return [field](const QLight& light, const KVEvent& event) {
            return light.*field == event.number;
        };
    };
    return {
        {"slope", EventSetLocalLightSlope, "Change Local Light Slope", false,
         number(&QLight::falloffSlope, 0.75), holdsNumber(&QLight::falloffSlope)},
        {"tail", EventSetLocalLightTail, "Change Local Light Tail", false,
         number(&QLight::falloffTail, 0.25), holdsNumber(&QLight::falloffTail)},
        {"falloff", EventSetLightFocal, "Change Local Light Falloff", true,
         number(&QLight::falloffDistance, 4.5), holdsNumber(&QLight::falloffDistance)},
        {"brightness", EventSetLightBrightness, "Change Light Brightness", true,
         number(&QLight::brightness, 0.35), holdsNumber(&QLight::brightness)},
        {"colour", EventSetLightColor, "Change Light Color", true,
         [](KVEvent& event, const QLight& light, bool unchanged) {
             event.colour = unchanged ? light.colour : ColourFromRgb24(0x2040A0);
         },
         [](const QLight& light, const KVEvent& event) {
             return !ColorsDiffer(light.colour, event.colour);
         }},
        {"shadow parms", EventSetLightShadowParms, "Change Light Color and Shadow Settings", false,
         [](KVEvent& event, const QLight& light, bool unchanged) {
             event.payloads.push_back(unchanged ? ShadowRecord(light.shadowBlendWeights[0],
                                                               light.shadowFactor, light.brightness,
                                                               ColourToRgb24(light.colour))
                                                : ShadowRecord(-2.0, 0.6, 0.45, 0x806040));
         },
         [](const QLight& light, const KVEvent& event) {
             const auto& record = static_cast<const LightShadowPayload&>(*event.payloads.back());
             return light.brightness == record.brightness &&
                    light.shadowFactor == record.secondShadowValue &&
                    light.shadowBlendWeights[0] == record.shadowValue &&
                    light.shadowBlendWeights[1] == -std::abs(record.shadowValue) &&
                    light.shadowBlendWeights[2] == -record.shadowValue &&
                    !ColorsDiffer(light.colour, record.colour);
         }},
    };
}

// Form A (slope, tail) records a step and marks the document only when final; form B
// (falloff, brightness, colour) records a step whenever the value changes and does nothing at
// all for an unchanged one; the shadow record compares nothing. Every change broadcasts the
// lights' change.
TEST(LightCommands, ValueCommandsRecordStepsMarkAndAnnounceByTheirForm) {
    struct Variant {
        const char* name;
        std::uint8_t isFinal;
        bool unchanged;
    };
    for (const LightValueCommand& command : LightValueCommands()) {
        for (const Variant& variant : {Variant{"final 0", 0, false}, Variant{"final 1", 1, false},
                                       Variant{"unchanged", 1, true}}) {
            SCOPED_TRACE(std::string(command.name) + ", " + variant.name);
            ModellerScene scene;
            AddLightTestObjects(scene);
            QLight& light = LightAt(scene, 0);
            KVEvent event = LightEvent(command.type, variant.isFinal);
            command.fill(event, light, variant.unchanged);
            const std::size_t stepsBefore = scene.document.OperationNames().size();
            HeardBroadcasts heard(scene.document);
            EXPECT_EQ(scene.Send(event), 0);

            const bool isIgnored = variant.unchanged && command.isCompared;
            const bool isRecorded = !isIgnored && (command.isCompared || variant.isFinal != 0 ||
                                                   command.type == EventSetLightShadowParms);
            EXPECT_TRUE(command.holds(light, event));
            EXPECT_EQ(scene.document.OperationNames().size(), stepsBefore + (isRecorded ? 1 : 0));
            if (isRecorded) {
                EXPECT_EQ(scene.document.OperationNames().front(), command.undoName);
            }
            EXPECT_EQ(scene.document.modified, isRecorded ? 1 : 0);
            EXPECT_EQ(heard.HeardChange(DocumentChangeLights), !isIgnored);
        }
    }
}

// The fall-off switch (62) is set whether final or not; only a final event marks the document.
// Neither it nor the handle switch (65) records an undo step. The handle switch acts on the
// event's light, else the current one, and tells the lights' change only for the current light.
TEST(LightCommands, FalloffAndHandleSwitchesSetTheirLight) {
    for (const std::uint8_t isFinal : {0, 1}) {
        SCOPED_TRACE(int{isFinal});
        ModellerScene scene;
        AddLightTestObjects(scene);
        QLight& light = LightAt(scene, 0);
        const bool wasOn = light.isFalloffOn;
        KVEvent falloff = LightEvent(EventLightFallOffOnOff, isFinal);
        falloff.switchValue = wasOn ? 0 : 1;
        HeardBroadcasts heard(scene.document);
        EXPECT_EQ(scene.Send(falloff), 0);
        EXPECT_EQ(light.isFalloffOn, !wasOn);
        EXPECT_EQ(scene.document.modified, isFinal);
        EXPECT_TRUE(heard.HeardChange(DocumentChangeLights));
        EXPECT_TRUE(scene.document.OperationNames().empty());
    }

    struct Case {
        const char* name;
        std::int32_t light;  // -1: none named, the current light (0)
        std::uint8_t shown;
    };
    for (const Case c : {Case{"current, shown", -1, 1}, Case{"current, hidden", -1, 0},
                         Case{"other, shown", 1, 1}, Case{"other, hidden", 1, 0}}) {
        SCOPED_TRACE(c.name);
        ModellerScene scene;
        AddLightTestObjects(scene);
        QLight& target = LightAt(scene, c.light < 0 ? 0 : c.light);
        QLight& other = LightAt(scene, c.light < 0 ? 1 : 0);
        target.SetVisibleInView(c.shown == 0);
        const bool otherShown = other.IsVisibleInView();
        KVEvent event = LightEvent(EventLightWidgetOnOff);
        event.switchValue = c.shown;
        if (c.light >= 0) event.object = &target;
        HeardBroadcasts heard(scene.document);
        EXPECT_EQ(scene.Send(event), 0);
        EXPECT_EQ(target.IsVisibleInView(), c.shown != 0);
        EXPECT_EQ(other.IsVisibleInView(), otherShown);
        EXPECT_EQ(heard.HeardChange(DocumentChangeLights), c.light < 0);
        EXPECT_TRUE(heard.HeardChange(DocumentChangeSelection));
        EXPECT_TRUE(scene.document.OperationNames().empty());
    }
}

// Every undoable light command undoes to the file saved before it and redoes to the file
// saved after it.
TEST(LightCommands, EveryUndoableCommandUndoesAndRedoesByteForByte) {
    std::vector<std::pair<std::string, std::function<void(KVEvent&, const QLight&)>>> commands;
    for (const LightValueCommand& command : LightValueCommands()) {
        commands.emplace_back(command.name, [command](KVEvent& event, const QLight& light) {
            event.type = command.type;
            command.fill(event, light, false);
        });
    }
    commands.emplace_back("distance", [](KVEvent& event, const QLight& light) {
        event.type = EventSetShadowLightDistance;
        event.number = Vec3Length(light.position) * 0.5;
    });
    commands.emplace_back(
        "delete", [](KVEvent& event, const QLight&) { event.type = EventDeleteSelectedLight; });
    for (const auto& [name, fill] : commands) {
        SCOPED_TRACE(name);
        ModellerScene scene;
        AddLightTestObjects(scene);
        KVEvent event = LightEvent(0);
        fill(event, LightAt(scene, 0));
        ExpectUndoRoundTrip(scene, event);
    }
}

TEST(LightCommands, DeleteSelectedLightTakesTheCurrentLightUndoably) {
    ModellerScene scene;
    AddLightTestObjects(scene);
    QLight* const second = &LightAt(scene, 1);
    KVEvent event = LightEvent(EventDeleteSelectedLight);
    HeardBroadcasts heard(scene.document);
    EXPECT_EQ(scene.Send(event), 0);
    ASSERT_EQ(scene.view.viewSettings.lights.Count(), 1);
    EXPECT_EQ(&LightAt(scene, 0), second);
    EXPECT_EQ(scene.document.OperationNames().front(), "Delete Light");
    EXPECT_TRUE(heard.HeardChange(DocumentChangeUndoHistory));
    ASSERT_TRUE(scene.document.Undo());
    ASSERT_EQ(scene.view.viewSettings.lights.Count(), 2);
    EXPECT_EQ(&LightAt(scene, 1), second) << "the light comes back in its place";
}

TEST(LightCommands, ShadowLightDistanceKeepsALeastDistanceAndIgnoresTinyChanges) {
    ModellerScene scene;
    AddLightTestObjects(scene);
    QLight& light = LightAt(scene, 0);
    KVEvent toZero = LightEvent(EventSetShadowLightDistance);
    toZero.number = 0.0;
    EXPECT_EQ(scene.Send(toZero), 0);
    EXPECT_NEAR(Vec3Length(light.position), 0.01, 1e-9);
    EXPECT_EQ(scene.document.OperationNames().front(), "Change Shadow Light Distance");

    const Vec3 before = light.position;
    const std::size_t steps = scene.document.OperationNames().size();
    scene.document.modified = 0;
    KVEvent tiny = LightEvent(EventSetShadowLightDistance);
    tiny.number = 0.0149;
    HeardBroadcasts heard(scene.document);
    EXPECT_EQ(scene.Send(tiny), 0);
    EXPECT_EQ(Vec3Compare(light.position, before), 0);
    EXPECT_EQ(scene.document.OperationNames().size(), steps);
    EXPECT_EQ(scene.document.modified, 0);
    EXPECT_TRUE(heard.heard.empty());
}

// A light index outside the list, and a shadow record that is not there, change nothing and
// fail naming the argument; without a current light the light commands do nothing.
TEST(LightCommands, BadLightArgumentsAreRefusedAndNoCurrentLightChangesNothing) {
    ModellerScene scene;
    AddLightTestObjects(scene);
    scene.view.selectedLight = 1;
    for (const std::int32_t index : {-1, 2, 1000}) {
        SCOPED_TRACE(index);
        KVEvent select = LightEvent(EventSelectLight);
        select.index = index;
        HeardBroadcasts heard(scene.document);
        EXPECT_EQ(scene.Send(select), CommandFailed);
        EXPECT_EQ(select.replyCode, ReplyBadArgument);
        EXPECT_NE(select.replyText.find("light index " + std::to_string(index)), std::string::npos)
            << select.replyText;
        EXPECT_EQ(scene.view.selectedLight, 1);
        EXPECT_TRUE(heard.heard.empty());
    }
    KVEvent same = LightEvent(EventSelectLight);
    same.index = 1;
    HeardBroadcasts sameHeard(scene.document);
    EXPECT_EQ(scene.Send(same), 0);
    EXPECT_TRUE(sameHeard.heard.empty());
    KVEvent other = LightEvent(EventSelectLight);
    other.index = 0;
    EXPECT_EQ(scene.Send(other), 0);
    EXPECT_EQ(scene.view.selectedLight, 0);
    EXPECT_TRUE(sameHeard.HeardChange(DocumentChangeLights));
    EXPECT_TRUE(sameHeard.HeardChange(2));

    const double brightness = LightAt(scene, 0).brightness;
    KVEvent withoutRecord = LightEvent(EventSetLightShadowParms);
    EXPECT_EQ(scene.Send(withoutRecord), CommandFailed);
    EXPECT_EQ(withoutRecord.replyCode, ReplyBadArgument);
    EXPECT_NE(withoutRecord.replyText.find("shadow record"), std::string::npos);
    EXPECT_EQ(LightAt(scene, 0).brightness, brightness);
    EXPECT_TRUE(scene.document.OperationNames().empty());

    scene.view.selectedLight = 5;
    for (const std::int32_t type :
         {EventSetLightBrightness, EventSetLocalLightSlope, EventLightOnOff,
          EventDeleteSelectedLight, EventMakeLocalLightVis}) {
        SCOPED_TRACE(type);
        KVEvent event = LightEvent(type);
        event.number = 0.123;
        HeardBroadcasts heard(scene.document);
        EXPECT_EQ(scene.Send(event), 0);
        EXPECT_TRUE(heard.heard.empty());
    }
    EXPECT_EQ(scene.view.viewSettings.lights.Count(), 2);
    EXPECT_TRUE(scene.document.OperationNames().empty());
}

// A density the buffers cannot take falls back to the default with reply 9: one in range as
// asked, and one corrected to the most a view takes.
TEST(LightCommands, ShadowDensityFallsBackToTheDefaultOnAShortage) {
    ModellerScene scene(64, 48);
    AddLightTestObjects(scene);
    scene.view.viewSettings.shadowsOn = 1;
    scene.view.RedrawAll(false);
    for (const double density : {MostShadowDensity, 1e6}) {
        SCOPED_TRACE(density);
        KVEvent event = LightEvent(EventSetShadowDensity);
        event.number = density;
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + (1u << 20));
        const std::int32_t result = scene.Send(event);
        PrivateHeapSetCeiling(0);
        EXPECT_EQ(result, CommandFailed);
        EXPECT_EQ(event.replyCode, ReplyMemoryFallback);
        EXPECT_EQ(event.replyText.rfind("Not enough memory available for change to shadow", 0), 0u);
        EXPECT_EQ(scene.view.frameSettings.lightMapScale, 1.25);
        EXPECT_TRUE(scene.view.BuffersReady());
    }
    KVEvent usable = LightEvent(EventSetShadowDensity);
    usable.number = 2.5;
    EXPECT_EQ(scene.Send(usable), 0);
    EXPECT_EQ(scene.view.frameSettings.lightMapScale, 2.5);
}

// A density that is no density takes the default, one above the most a view takes takes
// that, as a scene file's does; the reply names the value and the range, and the view draws
// at the density it took. A value in range is taken as it is, without a reply.
TEST(LightCommands, ShadowDensityOutOfRangeIsCorrectedWithTheRange) {
    ModellerScene scene(64, 48);
    AddLightTestObjects(scene);
    scene.view.viewSettings.shadowsOn = 1;
    scene.view.RedrawAll(false);
    struct Case {
        double asked;
        double taken;
        const char* reply;  // empty for none
    };
    const std::string range = " is out of range (above 0, at most 4); the view takes ";
    const Case cases[] = {
        {0.0, 1.25, "0"},
        {-2.0, 1.25, "-2"},
        {std::numeric_limits<double>::quiet_NaN(), 1.25, "nan"},
        {std::numeric_limits<double>::infinity(), 1.25, "inf"},
        {1e6, 4.0, "1e+06"},
        {4.25, 4.0, "4.25"},
        {0.1, 0.1, ""},
        {4.0, 4.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        scene.view.frameSettings.lightMapScale = 2.0;
        KVEvent event = LightEvent(EventSetShadowDensity);
        event.number = c.asked;
        const std::int32_t result = scene.Send(event);
        EXPECT_EQ(scene.view.frameSettings.lightMapScale, c.taken);
        EXPECT_TRUE(scene.view.BuffersReady());
        EXPECT_EQ(scene.view.LightMapSide(), std::lround(scene.view.AllocatedWidth() * c.taken));
        if (std::string_view(c.reply).empty()) {
            EXPECT_EQ(result, 0);
            continue;
        }
        EXPECT_EQ(result, CommandFailed);
        EXPECT_EQ(event.replyCode, ReplyBadArgument);
        EXPECT_EQ(event.replyText, "KVSetShadowDensity: the shadow density " +
                                       std::string(c.reply) + range + DecimalText(c.taken) + ".");
    }
}

// The view's shadow settings: each marks the document and announces the view state; the
// double depth buffer also announces the camera, and falls back to one buffer on a shortage.
TEST(LightCommands, ShadowSettingsOfTheViewMarkAndAnnounce) {
    struct Case {
        const char* name;
        std::int32_t type;
        std::function<void(KVEvent&)> fill;
        std::function<bool(const QRenderView&)> holds;
    };
    const Case cases[] = {
        {"double z", EventDoubleZOnOff, [](KVEvent& e) { e.switchValue = 1; },
         [](const QRenderView& v) { return v.SamplesPerPixel() == 2; }},
        {"cast radius", EventSetShadowCastRadius, [](KVEvent& e) { e.number = 3.25; },
         [](const QRenderView& v) { return v.shadowState.isRadiusReady; }},
        {"radius scale", EventSetShadowCastRadiusScale, [](KVEvent& e) { e.number = 1.5; },
         [](const QRenderView& v) { return v.shadowState.radiusWeight == 1.5; }},
        {"auto off", EventShadowCastAutoModeOnOff, [](KVEvent& e) { e.switchValue = 0; },
         [](const QRenderView& v) { return !v.isShadowAuto; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModellerScene scene;
        AddLightTestObjects(scene);
        KVEvent event = LightEvent(c.type);
        c.fill(event);
        HeardBroadcasts heard(scene.document);
        EXPECT_EQ(scene.Send(event), 0);
        EXPECT_TRUE(c.holds(scene.view));
        EXPECT_EQ(scene.document.modified, 1);
        EXPECT_TRUE(heard.HeardChange(DocumentChangeViewState));
        EXPECT_TRUE(scene.view.BuffersReady());
    }

    // The same cast radius again changes nothing.
    ModellerScene scene;
    AddLightTestObjects(scene);
    KVEvent same = LightEvent(EventSetShadowCastRadius);
    same.number = scene.view.shadowState.radius;
    HeardBroadcasts heard(scene.document);
    EXPECT_EQ(scene.Send(same), 0);
    EXPECT_EQ(scene.document.modified, 0);
    EXPECT_TRUE(heard.heard.empty());

    // A step of the switch (not final: the final one draws the view again, which needs room
    // for the backups too). The view sized afresh holds its one-sample buffers alone (no
    // backups, no dependency entries yet): room for those and no more.
    KVEvent doubled = LightEvent(EventDoubleZOnOff, 0);
    doubled.switchValue = 1;
    ASSERT_TRUE(scene.view.InitViewBuffers(scene.view.GetFrameStride(), scene.view.GetFrameBits(),
                                           scene.view.FrameWidth(), scene.view.FrameHeight(),
                                           false));
    PrivateHeapSetCeiling(PrivateHeapBytesInUse() + 1024);
    const std::int32_t result = scene.Send(doubled);
    PrivateHeapSetCeiling(0);
    EXPECT_EQ(result, CommandFailed);
    EXPECT_EQ(doubled.replyCode, ReplyMemoryFallback);
    EXPECT_EQ(doubled.replyText, "Not enough memory available to enable Double Z Buffer.");
    EXPECT_EQ(scene.view.SamplesPerPixel(), 1);
    EXPECT_TRUE(scene.view.BuffersReady());
}

TEST(LightCommands, ShadowCastAutoModeTakesIndicesOneAndTwoOnly) {
    for (const auto& [index, mode] : {std::pair{1, 1}, std::pair{2, 0}, std::pair{3, 7}}) {
        SCOPED_TRACE(index);
        ModellerScene scene;
        AddLightTestObjects(scene);
        scene.view.shadowRadiusMode = 7;
        KVEvent event = LightEvent(EventSetShadowCastAutoMode);
        event.index = index;
        HeardBroadcasts heard(scene.document);
        EXPECT_EQ(scene.Send(event), 0);
        EXPECT_EQ(scene.view.shadowRadiusMode, mode);
        EXPECT_EQ(scene.document.modified, 1);
        EXPECT_TRUE(heard.HeardChange(DocumentChangeViewState));
    }
}

// A local light in a view without a size is framed without a division by its zero sides.
TEST(LightCommands, MakeLocalLightVisFramesALightWithoutDividingByZero) {
    QDocumentBase document;
    SetCurrentDocument(&document);
    {
        QRenderView unsized(&document);
        QLight& light = *unsized.viewSettings.lights.At(0);
        light.isAtObject = true;
        light.position = Vec3{};  // at the framing point, 10 ahead of the camera
        KVEvent event = LightEvent(EventMakeLocalLightVis);
        event.view = &unsized;
        EXPECT_EQ(MouseActionOf(document)->HandleEvent(&event), 0);
        const QCamera& camera = unsized.viewSettings.camera;
        EXPECT_TRUE(std::isfinite(camera.m) && camera.m > 0.0) << camera.m;
        EXPECT_TRUE(std::isfinite(camera.position.z));
        EXPECT_TRUE(light.IsVisibleInView());
    }
    SetCurrentDocument(nullptr);

    // In a sized view a light behind the camera is brought in front of it.
    ModellerScene scene;
    AddLightTestObjects(scene);
    QLight& light = LightAt(scene, 0);
    light.isAtObject = true;
    Vec3 behind{0.0, 0.0, -20.0};
    scene.view.TransformByInverseView(behind);
    light.position = behind;
    Vec3 seen = light.position;
    scene.view.TransformByView(seen);
    ASSERT_NEAR(seen.z, -20.0, 1e-9);
    KVEvent event = LightEvent(EventMakeLocalLightVis);
    EXPECT_EQ(scene.Send(event), 0);
    seen = light.position;
    scene.view.TransformByView(seen);
    EXPECT_GT(seen.z, 0.0);
    EXPECT_TRUE(light.IsVisibleInView());
    EXPECT_EQ(scene.view.viewHistory.Count(), 1u);
}

}  // namespace
