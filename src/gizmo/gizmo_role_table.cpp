/*
 * Reads a scene's object texts and group texts into one GizmoRoles table, checks them as it goes,
 * and later answers the loader's per-object questions from that table. ReadGizmoRoles runs in a
 * fixed order: object texts (guides, stage, ceiling), then the stage check, then group texts.
 * Group texts are read in a first pass and checked in a second, which also fills the flip list.
 * Sorting the flip list puts each flipper's state "0" entry directly before its state "1" entry,
 * and SecondStateGroup relies on that. Every failed check throws GizmoLoadException through Fail.
 */
#include "gizmo/gizmo_role_table.h"

#include "core/check.h"
#include "core/message_text.h"
#include "geometry/part_record.h"
#include "geometry/shape_type.h"
#include "gizmo/gizmo_load_exception.h"
#include "gizmo/preset_motion.h"

#include <algorithm>
#include <array>
#include <variant>

namespace {

[[noreturn]] void Fail(std::string message) { throw GizmoLoadException{std::move(message)}; }

// Shape types a slider can be guided by. A type 9 part guides only when its first and third
// parameters are equal.
constexpr std::array<ShapeType, 13> GuideShapeTypes = {
    ShapeType::Sphere,     ShapeType::Cylinder,
    ShapeType::Box,        ShapeType::Frustum,
    ShapeType::Torus,      ShapeType::SphereZone,
    ShapeType::Ellipsoid,  ShapeType::RoundedCylinder,
    ShapeType::RoundedBox, ShapeType::RoundedFrustum,
    ShapeType::Bowl,       ShapeType::RevolvedPair,
    ShapeType::CoredSolid};
constexpr ShapeType GuideShapeTypeWithEqualSides = ShapeType::Ellipsoid;

// Only the Ellipsoid type gets the extra parameter test. For example, parameters (2, 5, 2) guide,
// and (2, 5, 3) do not.
bool CanGuide(const std::uint8_t* record) {
    const ShapeType type = PartRecordShapeType(record);
    if (std::find(GuideShapeTypes.begin(), GuideShapeTypes.end(), type) == GuideShapeTypes.end()) {
        return false;
    }
    if (type != GuideShapeTypeWithEqualSides) return true;
    // A record too short to hold the two parameters cannot be judged, so it cannot guide.
    return PartRecordParamCount(record) >= 3 &&
           PartRecordParam(record, 0) == PartRecordParam(record, 2);
}

// The identifier of a stage that gives no "fileID": the four characters of its "gravity"
// text from the third one on. A stage whose "gravity" text is shorter than two characters
// (or absent) has no identifier to give, and the load is refused with a message rather
// than failing without one.
std::string StageFileID(const StageRole& stage) {
    // An explicit fileID wins, and the gravity text is then not looked at.
    if (!stage.fileID.empty()) return stage.fileID;
    if (stage.gravityText.size() < 2) Fail("Stage object must have fileID");
    // substr takes at most four characters: "abcdefgh" gives "cdef", "abc" gives "c", and a text
    // of exactly two characters gives an empty identifier.
    return stage.gravityText.substr(2, 4);
}

void TakeStage(GizmoRoles& table, std::int32_t part, const StageRole& stage) {
    table.stagePart = part;
    table.stage = stage;
    // The stage's gravity is stored negated, so a stage value of 10 gives -10. Without one, the
    // table's default stays.
    if (stage.gravity) table.gravity = -*stage.gravity;
    table.fileID = StageFileID(stage);
}

void ReadObjectTexts(GizmoRoles& table, std::span<const RoleText> objects,
                     std::span<const std::uint8_t* const> partRecords) {
    table.objects.reserve(objects.size());
    for (const RoleText& object : objects) {
        ObjectRoleEntry& entry = table.objects.emplace_back();
        entry.part = object.part;
        // An empty text still gets an entry, so objects keeps one entry per input text.
        entry.hasText = !object.text.empty();
        if (!entry.hasText) continue;
        // The two flags tell the reader whether no earlier text has yet claimed the stage and the
        // ceiling.
        entry.roles = ReadObjectRoles(object.text, {table.stagePart < 0, table.ceilingPart < 0});
        const ObjectRoles& roles = entry.roles;
        if (roles.guideId) {
            const std::string& id = *roles.guideId;
            if (id.empty()) Fail("All slider guide objects must have id");
            // The part index is checked against partRecords before it is used to index it.
            ORBELLE_CHECK(object.part >= 0 &&
                          static_cast<std::size_t>(object.part) < partRecords.size());
            if (!CanGuide(partRecords[static_cast<std::size_t>(object.part)])) {
                Fail("Slider guide object with id = " + MessageQuote(id) + " is of the wrong type");
            }
            // Guides are appended in object order. ResolveSlider takes the first one with a
            // matching id, so a later duplicate id is never used.
            table.guides.push_back({object.part, id});
        }
        if (roles.stage) TakeStage(table, object.part, *roles.stage);
        if (roles.ceiling) table.ceilingPart = object.part;
    }
}

void CheckStage(const GizmoRoles& table) {
    if (table.stagePart < 0) Fail("There has to be a stage object");
    // An absent level counts as 0 and is accepted. A level of 3 or more is refused.
    if (table.stage.compatibility.value_or(0) > GizmoCompatibilityLevel) {
        Fail("This file requires the latest version of Orbelle");
    }
}

// Checks a counted group's motion; true when it makes an object.
bool CheckGroup(GizmoRoles& table, std::int32_t group) {
    // A flipper's state must be exactly "0" or "1". Both states enter the flip list, but only
    // state "0" makes an object. A flyer makes one when its state is empty or "0", a valid slider
    // always makes one, and any other motion never does.
    const GroupRoleEntry& entry = table.groups[static_cast<std::size_t>(group)];
    const std::string& name = entry.name;
    if (const FlipRole* flip = std::get_if<FlipRole>(&entry.roles.motion)) {
        if (flip->id.empty()) Fail("Flipper " + MessageQuote(name) + " must have id");
        if (flip->state != "0" && flip->state != "1") {
            Fail("Flipper " + MessageQuote(name) + " must have state, 0 or 1");
        }
        const std::int32_t state = flip->state == "0" ? 0 : 1;
        table.flipList.push_back({group, state, flip->id});
        return state == 0;
    }
    if (const FlyRole* fly = std::get_if<FlyRole>(&entry.roles.motion)) {
        return fly->state.empty() || fly->state == "0";
    }
    if (const SlideRole* slide = std::get_if<SlideRole>(&entry.roles.motion)) {
        if (slide->id.empty()) Fail("Slider " + MessageQuote(name) + " must have id");
        if (slide->orientation != "axial" && slide->orientation != "fixed") {
            Fail("Slider " + MessageQuote(name) + " must have orientation - axial or fixed");
        }
        if (slide->map != "top" && slide->map != "middle" && slide->map != "bottom") {
            Fail("Slider " + MessageQuote(name) + " must have map - top, middle or bottom");
        }
        return true;
    }
    return false;
}

void ReadGroupTexts(GizmoRoles& table, std::span<const GroupRoleSource> groups) {
    table.groups.reserve(groups.size());
    for (const GroupRoleSource& source : groups) {
        GroupRoleEntry& entry = table.groups.emplace_back();
        entry.name = source.name;
        entry.members = source.members;
        // A group with no members or no parameter text is skipped by both passes and never reaches
        // the flip list.
        entry.counts = !source.members.empty() && !source.parms.empty();
        if (entry.counts) entry.roles = ReadGroupRoles(source.parms);
    }
    for (std::size_t g = 0; g < table.groups.size(); ++g) {
        GroupRoleEntry& entry = table.groups[g];
        if (!entry.counts) continue;
        entry.makesObject = CheckGroup(table, static_cast<std::int32_t>(g));
        if (entry.makesObject) ++table.objectCount;
    }
    // Equal entries keep group order, so the pairing never depends on the sort.
    std::stable_sort(table.flipList.begin(), table.flipList.end(),
                     [](const FlipEntry& a, const FlipEntry& b) {
                         // Groups 0 ("x", state 1), 1 ("x", state 0) and 2 ("w", state 0) sort to
                         // 2, 1, 0, so group 1 is directly followed by its state "1" group 0.
                         if (a.id != b.id) return a.id < b.id;
                         return a.state < b.state;
                     });
    // Groups without a flip entry keep -1, which SecondStateGroup treats as having no second
    // state.
    table.flipIndex.assign(table.groups.size(), -1);
    for (std::size_t i = 0; i < table.flipList.size(); ++i) {
        table.flipIndex[static_cast<std::size_t>(table.flipList[i].group)] =
            static_cast<std::int32_t>(i);
    }
}

// Every Resolve function reaches its group through this bounds check.
const GroupRoleEntry& GroupAt(const GizmoRoles& roles, std::int32_t group) {
    ORBELLE_CHECK(group >= 0 && static_cast<std::size_t>(group) < roles.groups.size());
    return roles.groups[static_cast<std::size_t>(group)];
}

// Every easing code other than EaseIn and EaseOut passes through unchanged.
std::int32_t SwapEaseInOut(std::int32_t ease) {
    if (ease == EaseIn) return EaseOut;
    if (ease == EaseOut) return EaseIn;
    return ease;
}

}  // namespace

GizmoRoles ReadGizmoRoles(std::span<const RoleText> objects,
                          std::span<const GroupRoleSource> groups,
                          std::span<const std::uint8_t* const> partRecords) {
    GizmoRoles table;
    ReadObjectTexts(table, objects, partRecords);
    // The stage check sits between the two reads, so a missing or too-new stage is reported before
    // any group error.
    CheckStage(table);
    ReadGroupTexts(table, groups);
    return table;
}

// A one-member group needs no "Control" text. An empty group returns -1.
std::int32_t FindControlPart(std::span<const RoleText> members) {
    if (members.size() == 1) return members.front().part;
    for (const RoleText& member : members) {
        if (HasControlRole(member.text)) return member.part;
    }
    return -1;
}

std::int32_t SecondStateGroup(const GizmoRoles& roles, std::int32_t group) {
    // The second state is the entry right after this group's in the sorted flip list.
    const std::int32_t index = roles.flipIndex[static_cast<std::size_t>(group)];
    // With the sorted list above, group 1 has index 1 and next 2, so the entry checked is group
    // 0's.
    const auto next = static_cast<std::size_t>(index) + 1;
    if (index < 0 || next >= roles.flipList.size()) return -1;
    const FlipEntry& second = roles.flipList[next];
    const FlipEntry& first = roles.flipList[static_cast<std::size_t>(index)];
    // Returns -1 when the next entry belongs to another id or is another state "0" group. The
    // result is always a group other than the one asked about.
    if (second.id != first.id || second.state != 1 || second.group == group) return -1;
    return second.group;
}

std::vector<PartIndex> UndrawnRoleParts(const GizmoRoles& roles) {
    std::vector<PartIndex> parts;
    for (const ObjectRoleEntry& entry : roles.objects) {
        // Object texts that are empty are skipped, since their roles were never read.
        if (entry.hasText && entry.roles.invisible) parts.push_back(entry.part);
    }
    if (roles.stage.invisible) parts.push_back(roles.stagePart);
    if (roles.ceilingPart >= 0) parts.push_back(roles.ceilingPart);
    for (std::size_t g = 0; g < roles.groups.size(); ++g) {
        const GroupRoleEntry& entry = roles.groups[g];
        // Only state "0" flippers that make an object are followed, so each second state's members
        // are added once per pairing.
        if (!entry.counts || !entry.makesObject ||
            !std::holds_alternative<FlipRole>(entry.roles.motion)) {
            continue;
        }
        const std::int32_t second = SecondStateGroup(roles, static_cast<std::int32_t>(g));
        if (second < 0) continue;
        for (const RoleText& member : roles.groups[static_cast<std::size_t>(second)].members) {
            parts.push_back(member.part);
        }
    }
    // Sorting, removing duplicates and dropping negative indices gives each part once, in part
    // order, even when the stage or a ceiling is also a flipper member.
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    std::erase_if(parts, [](PartIndex part) { return part < 0; });
    return parts;
}

FlipperRoles ResolveFlipper(const GizmoRoles& roles, std::int32_t group) {
    const GroupRoleEntry& entry = GroupAt(roles, group);
    const FlipRole* flip = std::get_if<FlipRole>(&entry.roles.motion);
    ORBELLE_CHECK(flip != nullptr && entry.makesObject);
    // The failures are raised in a fixed order: missing id, missing second state, the first
    // group's control part, then the second group's.
    if (flip->id.empty()) Fail("Flipper " + MessageQuote(entry.name) + " must have id");

    FlipperRoles result;
    result.secondGroup = SecondStateGroup(roles, group);
    if (result.secondGroup < 0) {
        Fail("Flipper " + MessageQuote(entry.name) + " must have second state");
    }
    const GroupRoleEntry& second = GroupAt(roles, result.secondGroup);
    // This group holds a FlipRole, because only FlipRole groups ever enter the flip list that
    // SecondStateGroup reads.
    const FlipRole& secondFlip = std::get<FlipRole>(second.roles.motion);

    result.controlPart = FindControlPart(entry.members);
    if (result.controlPart < 0) {
        Fail("Flipper " + MessageQuote(entry.name) + " must have Control object");
    }
    result.secondControlPart = FindControlPart(second.members);
    if (result.secondControlPart < 0) {
        Fail("Flipper " + MessageQuote(second.name) + " must have Control object");
    }

    result.goEase = flip->ease;
    // The return trip takes its time and easing from the state "1" group.
    result.returnEase = SwapEaseInOut(secondFlip.ease);
    result.goTime = flip->time;
    result.returnTime = secondFlip.time;
    result.forAndBack = flip->forAndBack;
    result.mouseActivated = flip->mouseActivated;
    result.keyBits = flip->keyBits;
    result.collisionActivated = flip->collisionActivated;
    // A key trigger counts as active when any of its key bits is set.
    result.activated = result.mouseActivated || result.keyBits != 0 || result.collisionActivated;
    return result;
}

SliderRoles ResolveSlider(const GizmoRoles& roles, std::int32_t group) {
    const GroupRoleEntry& entry = GroupAt(roles, group);
    const SlideRole* slide = std::get_if<SlideRole>(&entry.roles.motion);
    ORBELLE_CHECK(slide != nullptr && entry.makesObject);
    SliderRoles result;
    result.controlPart = FindControlPart(entry.members);
    if (result.controlPart < 0) {
        Fail("Slider " + MessageQuote(entry.name) + " must have Control object");
    }
    // The search runs in object order and takes the first guide whose id matches.
    const auto guide = std::find_if(roles.guides.begin(), roles.guides.end(),
                                    [&](const GuideEntry& g) { return g.id == slide->id; });
    if (guide == roles.guides.end()) {
        Fail("Slider " + MessageQuote(entry.name) + " must have a guide object with matching id");
    }
    result.guidePart = guide->part;
    result.axial = slide->orientation == "axial";
    result.map = SlideMapCode(slide->map);
    result.rotSnap = slide->rotSnap;
    result.mousePixels = slide->mousePixels;
    result.invertFirst = slide->invertFirst;
    result.invertSecond = slide->invertSecond;
    return result;
}

std::int32_t ResolveFlyerControl(const GizmoRoles& roles, std::int32_t group) {
    const GroupRoleEntry& entry = GroupAt(roles, group);
    ORBELLE_CHECK(std::holds_alternative<FlyRole>(entry.roles.motion) && entry.makesObject);
    // Unlike the other two Resolve functions, a missing control part is not a failure here; the
    // caller gets -1.
    return FindControlPart(entry.members);
}

void CheckSliderSetUp(std::string_view groupName, std::int32_t result) {
    const std::string name = MessageQuote(groupName);
    // Only the results -1 and -2 throw. Every other result returns without a message.
    if (result == -1) Fail("Slider " + name + "'s axis does not go through its guiding object");
    if (result == -2) {
        Fail("Slider " + name +
             "'s axis is not perpendicular to the surface of its guiding object");
    }
}
