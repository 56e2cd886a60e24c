#include "modeller/command_table.h"

#include <array>
#include <cstddef>

namespace {

// Row i holds the name of type FirstTableCommand + i; an empty name has no command, but for
// EventReplacePending.
// clang-format off: one row a type.
constexpr std::array<std::string_view, CommandTableRowCount> CommandNames{
    "KVKeyDown",                          // 32
    "KVKeyUp",                            // 33
    "",                                   // 34
    "",                                   // 35
    "",                                   // 36
    "",                                   // 37
    "",                                   // 38
    "",                                   // 39
    "",                                   // 40
    "",                                   // 41
    "",                                   // 42
    "",                                   // 43
    "",                                   // 44
    "",                                   // 45
    "",                                   // 46
    "",                                   // 47
    "",                                   // 48
    "",                                   // 49
    "",                                   // 50
    "",                                   // 51
    "KVToolChange",                       // 52
    "KVLoadKVFile",                       // 53
    "KVViewParms",                        // 54
    "KVFitFog",                           // 55
    "KVSetObjColor",                      // 56
    "",                                   // 57
    "",                                   // 58
    "KVMakeLocalLightVis",                // 59
    "KVSetLocalLightSlope",               // 60
    "KVSetLocalLightTail",                // 61
    "KVLightFallOffOnOff",                // 62
    "KVSetLightFocal",                    // 63
    "KVSetShadowLightDistance",           // 64
    "KVLightWidgetOnOff",                 // 65
    "KVSetLightBrightness",               // 66
    "KVSetLightColor",                    // 67
    "KVLightOnOff",                       // 68
    "KVSelectLight",                      // 69
    "KVSetShadowDensity",                 // 70
    "KVDoubleZOnOff",                     // 71
    "KVSetShadowCastRadius",              // 72
    "KVSetShadowCastAutoMode",            // 73
    "KVSetShadowCastRadiusScale",         // 74
    "KVShadowCastAutoModeOnOff",          // 75
    "KVSaveAsKVFile",                     // 76
    "",                                   // 77: replaces the pending object
    "KVLoadLegacyBot",                    // 78
    "KVTextureScale",                     // 79
    "KVCreateTexture",                    // 80
    "KVAssignTexImage",                   // 81
    "KVTextureScaleNew",                  // 82
    "KVTextureSpecularAmplitude",         // 83
    "KVTextureSpecularWidth",             // 84
    "KVTextureBumpValue",                 // 85
    "KVAssignTextureToSelected",          // 86
    "KVReshadeSelectedTexture",           // 87
    "",                                   // 88
    "KVTextureCircumTiles",               // 89
    "KVTextureToggleCustom",              // 90
    "KVTexturePeriodToCircle",            // 91
    "KVRemoveTextureFromSelected",        // 92
    "KVClearScreen",                      // 93
    "KVRenderImage",                      // 94
    "KVMakeNewGroup",                     // 95
    "KVMakeCurrentGroup",                 // 96
    "KVChangeGroupName",                  // 97
    "KVDeleteCurrentGroup",               // 98
    "KVToggleUserBotObj",                 // 99
    "KVSelectUserBotObj",                 // 100
    "KVSpeedTest",                        // 101
    "KVSelectToad",                       // 102
    "KVSaveToad",                         // 103
    "KVNewFile",                          // 104
    "KVSelectAll",                        // 105
    "KVAssignTexBump",                    // 106
    "KVSetZLock",                         // 107
    "KVTextureTilePeriodParms",           // 108
    "KVDeleteSelected",                   // 109
    "KVResetCamera",                      // 110
    "KVResetCameraAndGeometry",           // 111
    "KVSustainedFastRender",              // 112
    "KVLoadBotGradientFile",              // 113
    "KVLoadBotGradientFromMemTif",        // 114
    "KVUpdateSelectedMorphBotFromScene",  // 115
    "KVResetToadBot",                     // 116
    "KVAssignTintToSelected",             // 117
    "KVAssignSelectedToGroup",            // 118
    "KVSelectGroup",                      // 119
    "KVResetBotObjRotation",              // 120
    "KVRCopyBotObjAToB",                  // 121
    "KVRCopyBotObjBToA",                  // 122
    "KVReplaceTextureTiling",             // 123
    "KVCreateDefaultTiledTexture",        // 124
    "KVDynFogStart",                      // 125
    "KVDynFogChange",                     // 126
    "KVDynFogCancel",                     // 127
    "KVDynFogEnd",                        // 128
    "KVPasteGeom",                        // 129
    "KVResetObjRotationAndLocation",      // 130
    "KVRandomizeObjColor",                // 131
    "KVSelectNone",                       // 132
    "KVFlushFile",                        // 133
    "KVDeleteUnusedTextures",             // 134
    "KVPasteGeomCreateGroup",             // 135
    "KVPasteGeomIntoGroup",               // 136
    "KVDeleteSelectedLight",              // 137
    "KVSelectBotObjects",                 // 138
    "KVAddObjectsFromFile",               // 139
    "KVUpdateTemplate",                   // 140
    "KVSetLightShadowParms",              // 141
    "KVRemoveAllTexturesFromSelected",    // 142
    "KVAssignGlowToSelected",             // 143
    "KVSetObjGlowColor",                  // 144
    "KVSetObjGlowIntensity",              // 145
    "KVTextureGlowColor",                 // 146
    "KVTextureGlowIntensity",             // 147
    "KVTextureOnOff",                     // 148
    "KVAssignGlowToObjList",              // 149
    "KVDynSkyStart",                      // 150
    "KVDynSkyChange",                     // 151
    "KVDynSkyEnd",                        // 152
    "KVRBotStripTransform",               // 153
    "KVRSelBotABObjParmsToMorph",         // 154
    "KVRSelBotStripObjParmsToMorph",      // 155
    "KVZeroObjsRotation",                 // 156
    "KVZeroObjsLocation",                 // 157
};
// clang-format on

static_assert(CommandNames.back() == "KVZeroObjsLocation", "one row per type");

bool IsTableType(std::int32_t type) {
    return type >= FirstTableCommand && type <= LastTableCommand;
}

}  // namespace

bool HasCommand(std::int32_t type) {
    return type == EventReplacePending || !CommandName(type).empty();
}

std::string_view CommandName(std::int32_t type) {
    if (!IsTableType(type)) return {};
    return CommandNames[static_cast<std::size_t>(type - FirstTableCommand)];
}
