/*
 * Maps each event type from 32 to 157 to one row holding the command's logged name and a handler,
 * in a static constexpr array built at compile time. AsHandler adapts each command's own signature
 * (a QKVAction member, or a free function over the action, the document, the view and the event)
 * into the single CommandHandler pointer type, so every row has the same shape. RowOf range-checks
 * a type and indexes the array; HasCommand, CommandName and CommandHandlerOf only read the row it
 * returns. Two static_asserts check at compile time that the row count lines up with the last
 * command and that each named row has a handler.
 */
#include "modeller/command_table.h"

#include "modeller/bot_commands.h"
#include "modeller/kv_event.h"
#include "modeller/light_commands.h"
#include "modeller/object_commands.h"
#include "modeller/q_kv_action.h"
#include "modeller/texture_commands.h"
#include "modeller/view_commands.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <type_traits>

namespace {

// One row of the table: the command's name as the operation log writes it and its handler.
struct CommandRow {
    // Empty for the rows given as {} and for row 77, which has a handler but no name; being a view
    // of a string literal, it stays valid for the whole run.
    std::string_view name;
    // Defaults to null, so a {} row has neither name nor handler; otherwise it points at one
    // AsHandler instantiation, which has static storage and needs no ownership.
    CommandHandler handler = nullptr;
};

// A command's handler as a CommandHandler: a member of QKVAction, a free function over the
// action, or one over what it touches of it (the document, or the document and the current
// view), taking the event or not, when the command reads nothing of it.
template <auto Command>
std::int32_t AsHandler(QKVAction& action, KVEvent& event) {
    using C = decltype(Command);
    // The shapes are tried in this order and the first that fits is compiled; the others are
    // discarded by if constexpr. A member function pointer of QKVAction that takes the event fits
    // here, with std::invoke using action as the object. A free function over the action and the
    // event fits here too.
    if constexpr (std::is_invocable_v<C, QKVAction&, KVEvent&>) {
        // std::invoke is needed for the member pointer case, since a pointer to member cannot be
        // called with plain call syntax.
        return std::invoke(Command, action, event);
    } else if constexpr (std::is_invocable_v<C, QKVAction&>) {
        // A command that reads nothing of the event; the event argument is dropped.
        return std::invoke(Command, action);
    } else if constexpr (std::is_invocable_v<C, QDocumentBase&, QRenderView*, KVEvent&>) {
        // Dereferences action.document without a check, relying on the CommandHandler precondition
        // that the action's document is set. The view pointer is passed on as it stands.
        return Command(*action.document, action.view, event);
    } else if constexpr (std::is_invocable_v<C, QDocumentBase&, QRenderView*>) {
        // Document and view but no event: the command takes what it needs from the document and
        // the view alone.
        return Command(*action.document, action.view);
    } else if constexpr (std::is_invocable_v<C, QDocumentBase&, KVEvent&>) {
        // Document and event with no view, for commands that read the event's arguments but do not
        // draw.
        return Command(*action.document, event);
    } else {
        // This assert is only compiled when no earlier shape matched. A table row naming a command
        // of any other signature therefore fails to build at that row instead of at run time.
        static_assert(std::is_invocable_v<C, QDocumentBase&>, "a handler the table can call");
        // The narrowest shape, a command that needs only the document.
        return Command(*action.document);
    }
}

// Row i is the command of type FirstTableCommand + i; a row without a name or a handler has no
// command.
const CommandRow* RowOf(std::int32_t type) {
    using namespace bot_command_steps;
    using namespace light_command_steps;
    using namespace object_command_steps;
    using namespace texture_command_steps;
    using namespace view_command_steps;
    // clang-format off: one row a type.
    static constexpr std::array<CommandRow, CommandTableRowCount> Rows{{
        {"KVKeyDown", AsHandler<&QKVAction::KVKeyDown>},                                      // 32
        {"KVKeyUp", AsHandler<&QKVAction::KVKeyUp>},                                          // 33
        {},                                                                                   // 34
        {},                                                                                   // 35
        {},                                                                                   // 36
        {},                                                                                   // 37
        {},                                                                                   // 38
        {},                                                                                   // 39
        {},                                                                                   // 40
        {},                                                                                   // 41
        {},                                                                                   // 42
        {},                                                                                   // 43
        {},                                                                                   // 44
        {},                                                                                   // 45
        {},                                                                                   // 46
        {},                                                                                   // 47
        {},                                                                                   // 48
        {},                                                                                   // 49
        {},                                                                                   // 50
        {},                                                                                   // 51
        {"KVToolChange", AsHandler<KVToolChange>},                                            // 52
        {"KVLoadKVFile", AsHandler<&QKVAction::KVLoadKVFile>},                                // 53
        {"KVViewParms", AsHandler<KVViewParms>},                                              // 54
        {"KVFitFog", AsHandler<KVFitFog>},                                                    // 55
        {"KVSetObjColor", AsHandler<KVSetObjColor>},                                          // 56
        {},                                                                                   // 57
        {},                                                                                   // 58
        {"KVMakeLocalLightVis", AsHandler<KVMakeLocalLightVis>},                              // 59
        {"KVSetLocalLightSlope", AsHandler<KVSetLocalLightSlope>},                            // 60
        {"KVSetLocalLightTail", AsHandler<KVSetLocalLightTail>},                              // 61
        {"KVLightFallOffOnOff", AsHandler<KVLightFallOffOnOff>},                              // 62
        {"KVSetLightFocal", AsHandler<KVSetLightFocal>},                                      // 63
        {"KVSetShadowLightDistance", AsHandler<KVSetShadowLightDistance>},                    // 64
        {"KVLightWidgetOnOff", AsHandler<KVLightWidgetOnOff>},                                // 65
        {"KVSetLightBrightness", AsHandler<KVSetLightBrightness>},                            // 66
        {"KVSetLightColor", AsHandler<KVSetLightColor>},                                      // 67
        {"KVLightOnOff", AsHandler<KVLightOnOff>},                                            // 68
        {"KVSelectLight", AsHandler<KVSelectLight>},                                          // 69
        {"KVSetShadowDensity", AsHandler<KVSetShadowDensity>},                                // 70
        {"KVDoubleZOnOff", AsHandler<KVDoubleZOnOff>},                                        // 71
        {"KVSetShadowCastRadius", AsHandler<KVSetShadowCastRadius>},                          // 72
        {"KVSetShadowCastAutoMode", AsHandler<KVSetShadowCastAutoMode>},                      // 73
        {"KVSetShadowCastRadiusScale", AsHandler<KVSetShadowCastRadiusScale>},                // 74
        {"KVShadowCastAutoModeOnOff", AsHandler<KVShadowCastAutoModeOnOff>},                  // 75
        {"KVSaveAsKVFile", AsHandler<&QKVAction::KVSaveAsKVFile>},                            // 76
        {"", AsHandler<&QKVAction::ReplacePending>},                                          // 77
        {"KVLoadLegacyBot", AsHandler<&QKVAction::KVLoadLegacyBot>},                          // 78
        {"KVTextureScale", AsHandler<KVTextureScale>},                                        // 79
        {"KVCreateTexture", AsHandler<KVCreateTexture>},                                      // 80
        {"KVAssignTexImage", AsHandler<KVAssignTexImage>},                                    // 81
        {"KVTextureScaleNew", AsHandler<KVTextureScaleNew>},                                  // 82
        {"KVTextureSpecularAmplitude", AsHandler<KVTextureSpecularAmplitude>},                // 83
        {"KVTextureSpecularWidth", AsHandler<KVTextureSpecularWidth>},                        // 84
        {"KVTextureBumpValue", AsHandler<KVTextureBumpValue>},                                // 85
        {"KVAssignTextureToSelected", AsHandler<KVAssignTextureToSelected>},                  // 86
        {"KVReshadeSelectedTexture", AsHandler<KVReshadeSelectedTexture>},                    // 87
        {},                                                                                   // 88
        {"KVTextureCircumTiles", AsHandler<KVTextureCircumTiles>},                            // 89
        {"KVTextureToggleCustom", AsHandler<KVTextureToggleCustom>},                          // 90
        {"KVTexturePeriodToCircle", AsHandler<KVTexturePeriodToCircle>},                      // 91
        {"KVRemoveTextureFromSelected", AsHandler<KVRemoveTextureFromSelected>},              // 92
        {"KVClearScreen", AsHandler<&QKVAction::KVClearScreen>},                              // 93
        {"KVRenderImage", AsHandler<KVRenderImage>},                                          // 94
        {"KVMakeNewGroup", AsHandler<KVMakeNewGroup>},                                        // 95
        {"KVMakeCurrentGroup", AsHandler<KVMakeCurrentGroup>},                                // 96
        {"KVChangeGroupName", AsHandler<KVChangeGroupName>},                                  // 97
        {"KVDeleteCurrentGroup", AsHandler<KVDeleteCurrentGroup>},                            // 98
        {"KVToggleUserBotObj", AsHandler<KVToggleUserBotObj>},                                // 99
        {"KVSelectUserBotObj", AsHandler<KVSelectUserBotObj>},                                // 100
        {"KVSpeedTest", AsHandler<KVSpeedTest>},                                              // 101
        {"KVSelectToad", AsHandler<KVSelectToad>},                                            // 102
        {"KVSaveToad", AsHandler<KVSaveToad>},                                                // 103
        {"KVNewFile", AsHandler<&QKVAction::KVNewFile>},                                      // 104
        {"KVSelectAll", AsHandler<KVSelectAll>},                                              // 105
        {"KVAssignTexBump", AsHandler<KVAssignTexBump>},                                      // 106
        {"KVSetZLock", AsHandler<KVSetZLock>},                                                // 107
        {"KVTextureTilePeriodParms", AsHandler<KVTextureTilePeriodParms>},                    // 108
        {"KVDeleteSelected", AsHandler<KVDeleteSelected>},                                    // 109
        {"KVResetCamera", AsHandler<KVResetCamera>},                                          // 110
        {"KVResetCameraAndGeometry", AsHandler<KVResetCameraAndGeometry>},                    // 111
        {"KVSustainedFastRender", AsHandler<KVSustainedFastRender>},                          // 112
        {"KVLoadBotGradientFile", AsHandler<KVLoadBotGradientFile>},                          // 113
        {"KVLoadBotGradientFromMemTif", AsHandler<KVLoadBotGradientFromMemTif>},              // 114
        {"KVUpdateSelectedMorphBotFromScene", AsHandler<KVUpdateSelectedMorphBotFromScene>},  // 115
        {"KVResetToadBot", AsHandler<KVResetToadBot>},                                        // 116
        {"KVAssignTintToSelected", AsHandler<KVAssignTintToSelected>},                        // 117
        {"KVAssignSelectedToGroup", AsHandler<KVAssignSelectedToGroup>},                      // 118
        {"KVSelectGroup", AsHandler<KVSelectGroup>},                                          // 119
        {"KVResetBotObjRotation", AsHandler<KVResetBotObjRotation>},                          // 120
        {"KVRCopyBotObjAToB", AsHandler<KVRCopyBotObjAToB>},                                  // 121
        {"KVRCopyBotObjBToA", AsHandler<KVRCopyBotObjBToA>},                                  // 122
        {"KVReplaceTextureTiling", AsHandler<KVReplaceTextureTiling>},                        // 123
        {"KVCreateDefaultTiledTexture", AsHandler<KVCreateDefaultTiledTexture>},              // 124
        {"KVDynFogStart", AsHandler<KVDynFogStart>},                                          // 125
        {"KVDynFogChange", AsHandler<KVDynFogChange>},                                        // 126
        {"KVDynFogCancel", AsHandler<KVDynFogCancel>},                                        // 127
        {"KVDynFogEnd", AsHandler<KVDynFogEnd>},                                              // 128
        {"KVPasteGeom", AsHandler<KVPasteGeom>},                                              // 129
        {"KVResetObjRotationAndLocation", AsHandler<KVResetObjRotationAndLocation>},          // 130
        {"KVRandomizeObjColor", AsHandler<KVRandomizeObjColor>},                              // 131
        {"KVSelectNone", AsHandler<KVSelectNone>},                                            // 132
        {"KVFlushFile", AsHandler<&QKVAction::KVFlushFile>},                                  // 133
        {"KVDeleteUnusedTextures", AsHandler<KVDeleteUnusedTextures>},                        // 134
        {"KVPasteGeomCreateGroup", AsHandler<KVPasteGeomCreateGroup>},                        // 135
        {"KVPasteGeomIntoGroup", AsHandler<KVPasteGeomIntoGroup>},                            // 136
        {"KVDeleteSelectedLight", AsHandler<KVDeleteSelectedLight>},                          // 137
        {"KVSelectBotObjects", AsHandler<KVSelectBotObjects>},                                // 138
        {"KVAddObjectsFromFile", AsHandler<KVAddObjectsFromFile>},                            // 139
        {"KVUpdateTemplate", AsHandler<&QKVAction::KVUpdateTemplate>},                        // 140
        {"KVSetLightShadowParms", AsHandler<KVSetLightShadowParms>},                          // 141
        {"KVRemoveAllTexturesFromSelected", AsHandler<KVRemoveAllTexturesFromSelected>},      // 142
        {"KVAssignGlowToSelected", AsHandler<KVAssignGlowToSelected>},                        // 143
        {"KVSetObjGlowColor", AsHandler<KVSetObjGlowColor>},                                  // 144
        {"KVSetObjGlowIntensity", AsHandler<KVSetObjGlowIntensity>},                          // 145
        {"KVTextureGlowColor", AsHandler<KVTextureGlowColor>},                                // 146
        {"KVTextureGlowIntensity", AsHandler<KVTextureGlowIntensity>},                        // 147
        {"KVTextureOnOff", AsHandler<KVTextureOnOff>},                                        // 148
        {"KVAssignGlowToObjList", AsHandler<KVAssignGlowToObjList>},                          // 149
        {"KVDynSkyStart", AsHandler<KVDynSkyStart>},                                          // 150
        {"KVDynSkyChange", AsHandler<KVDynSkyChange>},                                        // 151
        {"KVDynSkyEnd", AsHandler<KVDynSkyEnd>},                                              // 152
        {"KVRBotStripTransform", AsHandler<KVRBotStripTransform>},                            // 153
        {"KVRSelBotABObjParmsToMorph", AsHandler<KVRSelBotABObjParmsToMorph>},                // 154
        {"KVRSelBotStripObjParmsToMorph", AsHandler<KVRSelBotStripObjParmsToMorph>},          // 155
        {"KVZeroObjsRotation", AsHandler<KVZeroObjsRotation>},                                // 156
        {"KVZeroObjsLocation", AsHandler<KVZeroObjsLocation>},                                // 157
    }};
    // clang-format on
    static_assert(Rows.back().name == "KVZeroObjsLocation", "one row per type");
    // Checks only one direction: any non-empty name must have a non-null handler. A handler
    // without a name is allowed, which is how row 77 (ReplacePending) passes. Using
    // std::ranges::all_of inside static_assert relies on it being constexpr in C++20.
    static_assert(
        std::ranges::all_of(
            Rows, [](const CommandRow& row) { return row.name.empty() || row.handler != nullptr; }),
        "every named command has its handler");
    // Types outside FirstTableCommand..LastTableCommand give null rather than an out-of-bounds
    // index. For example, 31 and 158 both return null, and so does any negative type.
    if (type < FirstTableCommand || type > LastTableCommand) return nullptr;
    // The subtraction cannot be negative after the check above, so the size_t cast is exact. For
    // example, type 56 gives index 56 − 32 = 24, the KVSetObjColor row.
    return &Rows[static_cast<std::size_t>(type - FirstTableCommand)];
}

}  // namespace

// A type counts as having a command when its row exists and has either a name or a handler. Type
// 77 is true through its handler alone, while 34..51, 57, 58 and 88 are false.
bool HasCommand(std::int32_t type) {
    // RowOf does the range check, so out-of-range types never reach the field reads below.
    const CommandRow* const row = RowOf(type);
    // Traced for type 40: the row exists but is {}, with an empty name and a null handler, so the
    // result is false. For type 158, the row is null and the check short-circuits to false.
    return row != nullptr && (!row->name.empty() || row->handler != nullptr);
}

// Returns an empty view for three cases: types out of range, types whose row is {}, and type 77.
// An empty result therefore does not tell those cases apart; HasCommand does.
std::string_view CommandName(std::int32_t type) {
    const CommandRow* const row = RowOf(type);
    // The view returned points into the static table, so callers may keep it beyond this call.
    return row != nullptr ? row->name : std::string_view{};
}

// Returns null for out-of-range types and for {} rows, so a caller must test the result before
// calling it. Type 77 yields its handler even though CommandName gives nothing for it.
CommandHandler CommandHandlerOf(std::int32_t type) {
    const CommandRow* const row = RowOf(type);
    // The pointer comes straight from the constexpr row, with no lookup beyond RowOf's indexing.
    return row != nullptr ? row->handler : nullptr;
}
