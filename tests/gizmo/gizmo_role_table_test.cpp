/*
 * Tests how the role table is read from a gizmo's object texts, group texts and part records, and
 * which load messages malformed gizmos produce. The Gizmo helper builds those three inputs side by
 * side and feeds them to ReadGizmoRoles. FirstFailure then replays the loader's per-group resolve
 * calls and returns the first GizmoLoadException message, or an empty string when every check
 * passes. The table-driven cases fix both the exact message texts and the order of the checks:
 * guides before the stage, the stage before the groups, and every group check before any object is
 * resolved. The remaining tests read single fields: stage values, guide choice, flipper pairing
 * and motion, undrawn parts, object count, control lookup and slider set-up results.
 */
#include "gizmo/gizmo_role_table.h"

#include "core/colour.h"
#include "geometry/primitive_record.h"
#include "gizmo/gizmo_load_exception.h"
#include "gizmo/preset_motion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A minimal stage with an identifier, so that tests about other roles get past the stage checks.
constexpr const char* StageText = "<r><Stage fileID=\"gz\"/></r>";

// A crafted gizmo: the object texts of its parts (part i has text i), its groups, and a part
// record for every part. Parts are unit spheres unless a test gives them another shape.
struct Gizmo {
    // Entry i is part i's text. Part pushes into this vector and into records together, so the two
    // always stay the same length.
    std::vector<RoleText> objects;
    // Filled only by Group, except where a test pushes a group directly to get one with no
    // members.
    std::vector<GroupRoleSource> groups;
    // Owns the records. Read hands ReadGizmoRoles only raw views of them.
    std::vector<PartRecordPtr> records;

    // Adds a part with its text and returns its index.
    std::int32_t Part(std::string text, PartRecordPtr record = {}) {
        // Taken before the pushes, so the index is the new part's position in both objects and
        // records.
        const auto index = static_cast<std::int32_t>(objects.size());
        // Without a given record, the part gets the default sphere record built with its own
        // index. Tests pass a record only when the guide's shape is under test.
        if (!record) record = NewPrimitive1(1.0, index, 0, Vec3{}, Colour{});
        records.push_back(std::move(record));
        objects.push_back({index, std::move(text)});
        return index;
    }

    // Adds a group of new parts, one per member text.
    void Group(std::string name, std::string parms, std::vector<std::string> memberTexts) {
        // Members are added below, one new part per text.
        GroupRoleSource group{std::move(name), std::move(parms), {}};
        for (std::string& text : memberTexts) {
            // Part takes its text by value, so text still holds the member text afterwards and can
            // be moved into the member entry.
            const std::int32_t part = Part(text);
            group.members.push_back({part, std::move(text)});
        }
        groups.push_back(std::move(group));
    }

    GizmoRoles Read() const {
        std::vector<const std::uint8_t*> table;
        // Pointer i views record i, so the table lines up with the part indices held in objects
        // and members.
        for (const PartRecordPtr& record : records) table.push_back(record.get());
        return ReadGizmoRoles(objects, groups, table);
    }

    // The message of the first failed check, running the checks of each object's build in
    // group order as the loader does; empty when every check passes.
    std::string FirstFailure() const {
        try {
            const GizmoRoles roles = Read();
            // g is the group number that the Resolve functions take.
            for (std::size_t g = 0; g < roles.groups.size(); ++g) {
                const GroupRoleEntry& entry = roles.groups[g];
                // Groups that make no object are skipped, such as a flipper's second state or a
                // group whose Game comes before its motion. Their errors can still surface while
                // another group is resolved.
                if (!entry.makesObject) continue;
                const auto group = static_cast<std::int32_t>(g);
                // Dispatches on the motion variant: Flip and Slide go to their own resolvers, and
                // every other motion, including none, goes to the flyer control lookup.
                if (std::holds_alternative<FlipRole>(entry.roles.motion)) {
                    ResolveFlipper(roles, group);
                } else if (std::holds_alternative<SlideRole>(entry.roles.motion)) {
                    ResolveSlider(roles, group);
                } else {
                    ResolveFlyerControl(roles, group);
                }
            }
        } catch (const GizmoLoadException& e) {
            // An empty string means success here, so an exception with no text is mapped to a
            // marker that can never pass for a success.
            return e.message.empty() ? "(empty message)" : e.message;
        }
        return {};
    }
};

// FlipText("f", "0") gives <g><Flip id="f" state="0"/></g>. An empty id still writes id="", which
// the cases treat as missing.
std::string FlipText(const std::string& id, const std::string& state) {
    return "<g><Flip id=\"" + id + "\" state=\"" + state + "\"/></g>";
}

// A complete slider text whose id matches a guide named "rail".
constexpr const char* GoodSlide = "<g><Slide id=\"rail\" orientation=\"fixed\" map=\"top\"/></g>";

// Each case builds a gizmo and expects FirstFailure to return exactly this message, so changing a
// message's wording breaks these cases.
TEST(GizmoRoleTable, MessagesOfMalformedGizmos) {
    const struct {
        const char* name;
        void (*build)(Gizmo&);
        const char* message;
    } cases[] = {
        {"guide without id",
         [](Gizmo& g) {
             g.Part(StageText);
             // A guide with no id on the default sphere record.
             g.Part("<r><Guide/></r>");
         },
         "All slider guide objects must have id"},
        {"guide of a shape that cannot guide",
         [](Gizmo& g) {
             g.Part(StageText);
             // The shape record is what is judged here: a guide built on NewPrimitive6 is refused
             // even though it has an id.
             g.Part("<r><Guide id=\"rail\"/></r>",
                    NewPrimitive6(false, 1.0, 1.0, 1.0, 1.0, 1, 0, Vec3{}, Colour{}));
         },
         "Slider guide object with id = rail is of the wrong type"},
        {"guide of type 9 with unequal sides",
         [](Gizmo& g) {
             g.Part(StageText);
             // The sides are 2.0 and 3.0. The well-formed test accepts the same type with 2.0 and
             // 2.0, so only unequal sides are refused.
             g.Part("<r><Guide id=\"disc\"/></r>",
                    NewPrimitive9(2.0, 0.1, 3.0, 1, 0, Vec3{}, Colour{}));
         },
         "Slider guide object with id = disc is of the wrong type"},
        {"no stage, although there are groups",
         [](Gizmo& g) {
             // A ceiling alone is no stage. The message appears because the gizmo has a group.
             g.Part("<r><Ceiling/></r>");
             g.Group("A", FlipText("f", "0"), {""});
         },
         "There has to be a stage object"},
        {"a bad guide is met before the missing stage", [](Gizmo& g) { g.Part("<r><Guide/></r>"); },
         "All slider guide objects must have id"},
        {"compatibility 3",
         [](Gizmo& g) { g.Part("<r><Stage fileID=\"gz\" compatibility=\"3\"/></r>"); },
         "This file requires the latest version of Orbelle"},
        {"the stage is checked before the groups",
         [](Gizmo& g) {
             // Compatibility 3 is refused, while compatibility 2 passes in WellFormedGizmosPass.
             g.Part("<r><Stage fileID=\"gz\" compatibility=\"3\"/></r>");
             // This Flip has no id and would fail on its own, but the stage message is the one
             // reported.
             g.Group("A", "<g><Flip/></g>", {""});
         },
         "This file requires the latest version of Orbelle"},
        {"flipper without id",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("Paddle", "<g><Flip state=\"0\"/></g>", {""});
         },
         "Flipper Paddle must have id"},
        {"flipper with state 2",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("Paddle", FlipText("f", "2"), {""});
         },
         "Flipper Paddle must have state, 0 or 1"},
        {"a group name that would set the terminal's title",
         [](Gizmo& g) {
             g.Part(StageText);
             // The control characters in the group name come back in the message as backslash
             // escapes, not as raw bytes.
             g.Group("\x1b]0;owned\x07Paddle", "<g><Flip state=\"0\"/></g>", {""});
         },
         "Flipper \\x1b]0;owned\\x07Paddle must have id"},
        {"a guide id that clears the screen",
         [](Gizmo& g) {
             g.Part(StageText);
             // The character reference in the id reaches the message as an escaped control
             // character, as the expected text shows.
             g.Part("<r><Guide id=\"&#27;[2J\"/></r>",
                    NewPrimitive6(false, 1.0, 1.0, 1.0, 1.0, 1, 0, Vec3{}, Colour{}));
         },
         "Slider guide object with id = \\x1b[2J is of the wrong type"},
        {"slider without id",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("Knob", "<g><Slide orientation=\"axial\" map=\"top\"/></g>", {""});
         },
         "Slider Knob must have id"},
        {"slider with orientation Axial",
         [](Gizmo& g) {
             g.Part(StageText);
             // Orientation is matched case-sensitively, so "Axial" fails where "axial" passes.
             g.Group("Knob", "<g><Slide id=\"s\" orientation=\"Axial\" map=\"top\"/></g>", {""});
         },
         "Slider Knob must have orientation - axial or fixed"},
        {"slider without map",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("Knob", "<g><Slide id=\"s\" orientation=\"fixed\"/></g>", {""});
         },
         "Slider Knob must have map - top, middle or bottom"},
        {"the group checks run over every group before any object is built",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("A", FlipText("f", "0"), {""});
             // Group A on its own would fail for lacking a second state. B's id message wins,
             // which shows that all group checks finish before A is resolved.
             g.Group("B", FlipText("", "0"), {""});
         },
         "Flipper B must have id"},
        {"flipper without second state",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("A", FlipText("f", "0"), {""});
         },
         "Flipper A must have second state"},
        {"flipper whose second state has another id",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("A", FlipText("f", "0"), {""});
             // Second states pair by id, so state 1 under id "g" does not serve A's id "f".
             g.Group("B", FlipText("g", "1"), {""});
         },
         "Flipper A must have second state"},
        {"second state without members does not count",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("A", FlipText("f", "0"), {""});
             // Pushed directly so that B has no members. A memberless state 1 group is not taken
             // as A's second state.
             g.groups.push_back({"B", FlipText("f", "1"), {}});
         },
         "Flipper A must have second state"},
        {"two first states share one second state",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("A", FlipText("f", "0"), {""});
             g.Group("B", FlipText("f", "0"), {""});
             // A single second state C is shared by two first states, and the expected message
             // shows that A is left without one.
             g.Group("C", FlipText("f", "1"), {""});
         },
         "Flipper A must have second state"},
        {"flipper of several members without control",
         [](Gizmo& g) {
             g.Part(StageText);
             // With two members, one must carry Control. The Collide text does not count.
             g.Group("A", FlipText("f", "0"), {"", "<r><Collide/></r>"});
             g.Group("B", FlipText("f", "1"), {""});
         },
         "Flipper A must have Control object"},
        {"second state of several members without control",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("A", FlipText("f", "0"), {"<r><Control/></r>", ""});
             // B makes no object of its own, so its missing Control is found while A is resolved
             // and reported under B's name.
             g.Group("B", FlipText("f", "1"), {"", ""});
         },
         "Flipper B must have Control object"},
        {"slider of several members without control",
         [](Gizmo& g) {
             g.Part(StageText);
             // The guide matches, so the failure is the two members without Control.
             g.Part("<r><Guide id=\"rail\"/></r>");
             g.Group("Knob", GoodSlide, {"", ""});
         },
         "Slider Knob must have Control object"},
        {"slider without its guide",
         [](Gizmo& g) {
             g.Part(StageText);
             // The only guide is named "other", so no guide matches the slider's "rail".
             g.Part("<r><Guide id=\"other\"/></r>");
             g.Group("Knob", GoodSlide, {""});
         },
         "Slider Knob must have a guide object with matching id"},
        {"a missing second state is met before a later slider's guide",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("A", FlipText("f", "0"), {""});
             // Groups resolve in order, so A's error stops the run before Knob's missing guide is
             // reached.
             g.Group("Knob", GoodSlide, {""});
         },
         "Flipper A must have second state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gizmo gizmo;
        // A fresh Gizmo per case keeps parts and groups from leaking between cases.
        c.build(gizmo);
        EXPECT_EQ(gizmo.FirstFailure(), c.message);
    }
}

// Each case must give an empty FirstFailure: no exception from the read or from any resolve.
TEST(GizmoRoleTable, WellFormedGizmosPass) {
    const struct {
        const char* name;
        void (*build)(Gizmo&);
    } cases[] = {
        {"compatibility 2 and a type 9 guide with equal sides",
         [](Gizmo& g) {
             g.Part("<r><Stage fileID=\"gz\" compatibility=\"2\"/></r>");
             g.Part("<r><Guide id=\"rail\"/></r>",
                    NewPrimitive9(2.0, 0.1, 2.0, 1, 0, Vec3{}, Colour{}));
             // The Control is the second member, so the lookup does not depend on member position.
             g.Group("Knob", GoodSlide, {"", "<r><Control/></r>"});
         }},
        {"flippers paired by id, a flyer of three members without control",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("A", FlipText("f", "0"), {""});
             g.Group("B", FlipText("f", "1"), {""});
             // A flyer with several members needs no Control; its resolve does not throw without
             // one.
             g.Group("Ball", "<g><Fly/></g>", {"", "", ""});
         }},
        {"a second state nobody pairs with is no error",
         [](Gizmo& g) {
             g.Part(StageText);
             g.Group("B", FlipText("x", "1"), {""});
             // Unpaired state 1 groups are not checked for a first state.
             g.Group("C", FlipText("x", "1"), {""});
         }},
        {"texts that hold nothing",
         [](Gizmo& g) {
             g.Part(StageText);
             // Texts that are not role XML, including an empty group text, give no roles and no
             // errors.
             g.Part("Cube 3");
             g.Group("Plain", "not xml", {""});
             g.Group("Empty", "", {""});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gizmo gizmo;
        c.build(gizmo);
        EXPECT_EQ(gizmo.FirstFailure(), "");
    }
}

// Only the first Stage and the first Ceiling met in part order are used. Later ones are ignored.
TEST(GizmoRoleTable, TheFirstStageAndCeilingCount) {
    Gizmo gizmo;
    gizmo.Part("<r><Collide friction=\"0.5\"/></r>");
    gizmo.Part("<r><Stage gravity=\"2.5\" fileID=\"first\" gameMode=\"yes\"/><Ceiling/></r>");
    gizmo.Part("<r><Stage gravity=\"7\" fileID=\"second\" compatibility=\"9\"/></r>");
    gizmo.Part("<r><Ceiling/></r>");
    const GizmoRoles roles = gizmo.Read();
    // Part 1 holds the first Stage; part 2's Stage is ignored.
    EXPECT_EQ(roles.stagePart, 1);
    // Gravity is stored negated: the text 2.5 becomes -2.5.
    EXPECT_EQ(roles.gravity, -2.5);
    EXPECT_EQ(roles.fileID, "first");
    // gameMode="yes" reads as 1.
    EXPECT_EQ(roles.stage.overrideGameMode, 1);
    // The ceiling is part 1, which shares its text with the stage, not the later Ceiling on part
    // 3.
    EXPECT_EQ(roles.ceilingPart, 1);
    ASSERT_EQ(roles.objects.size(), 4u);
    EXPECT_EQ(roles.objects[0].roles.collide->friction, 0.5);
    // The second stage's part gets no stage role at all.
    EXPECT_FALSE(roles.objects[2].roles.stage);
}

TEST(GizmoRoleTable, StageGravityAndIdentifier) {
    const struct {
        const char* stage;
        double gravity;
        const char* fileID;  // null: the load is refused with a message
    } cases[] = {
        {"gravity=\"2.5\" fileID=\"gz\"", -2.5, "gz"},
        {"fileID=\"gz\"", -10.0, "gz"},
        {"gravity=\"\" fileID=\"gz\"", -10.0, "gz"},
        // Without "fileID" the identifier is taken from the "gravity" text from its third
        // character, four characters at most, as gizmos without one have always had.
        {"gravity=\"10.000001\"", -10.000001, ".000"},
        {"gravity=\"9.5\" fileID=\"\"", -9.5, "5"},
        {"gravity=\"10\"", -10.0, ""},
        {"gravity=\"5\"", 0.0, nullptr},
        {"", 0.0, nullptr},
    };
    // Missing or empty gravity reads as -10, and an empty fileID counts as missing. When the
    // identifier comes from the gravity text: "9.5" gives "5", "10" gives an empty identifier that
    // is accepted, and a one-character text or no text at all is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        Gizmo gizmo;
        gizmo.Part(std::string("<r><Stage ") + c.stage + "/></r>");
        // A refused case is checked only through the message, since the roles would be read from a
        // gizmo that fails to load.
        if (c.fileID == nullptr) {
            EXPECT_EQ(gizmo.FirstFailure(), "Stage object must have fileID");
            continue;
        }
        const GizmoRoles roles = gizmo.Read();
        EXPECT_EQ(roles.gravity, c.gravity);
        EXPECT_EQ(roles.fileID, c.fileID);
    }
    // A later stage's missing identifier does not matter.
    Gizmo twoStages;
    twoStages.Part(StageText);
    // The second stage has no fileID and no gravity, and the gizmo still passes.
    twoStages.Part("<r><Stage/></r>");
    EXPECT_EQ(twoStages.FirstFailure(), "");
}

// Both guides are kept in part order, and the slider takes the first one whose id matches.
TEST(GizmoRoleTable, GuidesInObjectOrder) {
    Gizmo gizmo;
    gizmo.Part(StageText);
    const std::int32_t first = gizmo.Part("<r><Guide id=\"rail\"/></r>");
    gizmo.Part("<r><Guide id=\"rail\"/></r>");
    gizmo.Group("Knob",
                "<g><Slide id=\"rail\" orientation=\"axial\" map=\"bottom\" rotSnap=\"2\" "
                "invMouseNear=\"yes\"/></g>",
                {"<r><Control/></r>"});
    const GizmoRoles roles = gizmo.Read();
    ASSERT_EQ(roles.guides.size(), 2u);
    // Group 0 is Knob, the only group.
    const SliderRoles slider = ResolveSlider(roles, 0);
    EXPECT_EQ(slider.guidePart, first);
    // Knob's single member carries Control, so it is the control part.
    EXPECT_EQ(slider.controlPart, roles.groups[0].members[0].part);
    EXPECT_TRUE(slider.axial);
    // map="bottom" reads as -1.
    EXPECT_EQ(slider.map, -1);
    EXPECT_EQ(slider.rotSnap, 2);
    // The text gives no mouse attribute, so 80 is the value ResolveSlider yields without one.
    EXPECT_EQ(slider.mousePixels, 80.0);
    // invMouseNear="yes" sets only the first invert flag.
    EXPECT_TRUE(slider.invertFirst);
    EXPECT_FALSE(slider.invertSecond);
}

TEST(GizmoRoleTable, FlipperPairAndItsMotion) {
    Gizmo gizmo;
    gizmo.Part(StageText);
    gizmo.Group("B",
                "<g><Flip id=\"f\" state=\"1\" motion=\"EaseIn\" time=\"0.5\" "
                "ForAndBack=\"yes\"><UserActivated mouse=\"yes\"/></Flip></g>",
                {"", "<r><Control/></r>"});
    // Unlike the state 0 Fly in ObjectCountMatchesTheObjectsMade, this state 1 Fly is expected to
    // make no object.
    gizmo.Group("Fly", "<g><Fly state=\"1\"/></g>", {""});
    // Here Game is written before Flip, and A still makes an object. A Game written after the
    // motion hides it, as ObjectCountMatchesTheObjectsMade shows.
    gizmo.Group("A",
                "<g><Game scoreVal=\"5\"/><Flip id=\"f\" state=\"0\" motion=\"EaseInOut\" "
                "time=\"0.25\"><CollisionActivated/></Flip></g>",
                {"<r><Control/></r>", ""});
    const GizmoRoles roles = gizmo.Read();
    EXPECT_EQ(roles.objectCount, 1);
    EXPECT_FALSE(roles.groups[0].makesObject);
    EXPECT_FALSE(roles.groups[1].makesObject);
    EXPECT_TRUE(roles.groups[2].makesObject);
    ASSERT_EQ(roles.flipList.size(), 2u);
    // Entry 0 is the first state A (group 2) and entry 1 is its second state B (group 0).
    EXPECT_EQ(roles.flipList[0].group, 2);
    EXPECT_EQ(roles.flipList[1].group, 0);
    // flipIndex maps a group number to its entry in flipList, with -1 for the Fly group.
    EXPECT_EQ(roles.flipIndex, (std::vector<std::int32_t>{1, -1, 0}));

    const FlipperRoles flipper = ResolveFlipper(roles, 2);
    EXPECT_EQ(flipper.secondGroup, 0);
    // Each state's control is its own Control member: member 0 of A, and member 1 of B below.
    EXPECT_EQ(flipper.controlPart, roles.groups[2].members[0].part);
    EXPECT_EQ(flipper.secondControlPart, roles.groups[0].members[1].part);
    // The go motion comes from A's text and the return motion from B's, with "EaseIn" mirrored to
    // EaseOut.
    EXPECT_EQ(flipper.goEase, EaseInOut);
    EXPECT_EQ(flipper.returnEase, EaseOut);  // "EaseIn" returns as the mirror curve
    EXPECT_EQ(flipper.goTime, 0.25);
    // returnTime is B's time, 0.5; goTime is A's, 0.25.
    EXPECT_EQ(flipper.returnTime, 0.5);
    // Triggers and "ForAndBack" come from the first state only.
    EXPECT_FALSE(flipper.forAndBack);
    EXPECT_FALSE(flipper.mouseActivated);
    EXPECT_TRUE(flipper.collisionActivated);
    // Only the CollisionActivated trigger is given on A, and activated reads true.
    EXPECT_TRUE(flipper.activated);
}

// The parts a gizmo leaves undrawn: invisible objects, an invisible stage, the ceiling and
// each flipper's far pose; a state "1" group that pairs with no flipper, and the groups of a
// flipper without a second state, stay drawn (the load refuses that flipper by itself).
TEST(GizmoRoleTable, UndrawnPartsAreTheInvisibleTheCeilingAndTheFarPoses) {
    Gizmo gizmo;
    gizmo.Part("<r><Collide/></r>");                                           // 0
    gizmo.Part("<r><Stage fileID=\"gz\" invisible=\"yes\"/></r>");             // 1
    gizmo.Part("<r><Invisible/></r>");                                         // 2
    gizmo.Part("<r><Ceiling/></r>");                                           // 3
    gizmo.Group("Paddle far", FlipText("p", "1"), {"", "<r><Control/></r>"});  // 4, 5
    gizmo.Group("Paddle", FlipText("p", "0"), {"<r><Control/></r>"});          // 6
    gizmo.Group("Lone far", FlipText("lone", "1"), {""});                      // 7
    gizmo.Group("Single", FlipText("single", "0"), {""});                      // 8
    gizmo.Part("");                                                            // 9
    const GizmoRoles roles = gizmo.Read();
    // Group 1 (Paddle, state 0) pairs with group 0 (Paddle far, state 1). Group 3 (Single) has no
    // pair and gives -1.
    EXPECT_EQ(SecondStateGroup(roles, 1), 0);
    EXPECT_EQ(SecondStateGroup(roles, 3), -1);
    // Parts 0 and 6 to 9 stay drawn: the Collide object, Paddle's own member, the unpaired "Lone
    // far" member, Single's member and the empty-text part.
    EXPECT_EQ(UndrawnRoleParts(roles), (std::vector<PartIndex>{1, 2, 3, 4, 5}));

    // A stage that stays drawn and no ceiling: only the invisible object and the far pose.
    Gizmo plain;
    plain.Part(StageText);
    plain.Part("<r><Invisible/></r>");
    plain.Group("Arm", FlipText("a", "0"), {""});
    plain.Group("Arm far", FlipText("a", "1"), {""});
    // Part 1 is the Invisible object and part 3 is Arm far's member. Arm's member, part 2, stays
    // drawn.
    EXPECT_EQ(UndrawnRoleParts(plain.Read()), (std::vector<PartIndex>{1, 3}));
}

TEST(GizmoRoleTable, ObjectCountMatchesTheObjectsMade) {
    // A "Game" written after the motion hides the motion for the count and the build alike.
    Gizmo gizmo;
    gizmo.Part(StageText);
    // Game follows Slide here, so the slider is neither counted nor built, and its missing
    // orientation and map never come up.
    gizmo.Group("Late", "<g><Slide id=\"s\"/><Game scoreVal=\"3\"/></g>", {""});
    gizmo.Group("Ball", "<g><Fly state=\"0\"/></g>", {""});
    const GizmoRoles roles = gizmo.Read();
    EXPECT_EQ(roles.objectCount, 1);
    EXPECT_FALSE(roles.groups[0].makesObject);
    EXPECT_TRUE(roles.groups[0].roles.game);
    EXPECT_TRUE(roles.groups[1].makesObject);
    // A one-member flyer's control is that member, even without a Control text.
    EXPECT_EQ(ResolveFlyerControl(roles, 1), roles.groups[1].members[0].part);
}

TEST(GizmoRoleTable, ControlPart) {
    const std::vector<RoleText> one{{7, ""}};
    const std::vector<RoleText> several{
        {3, "x"}, {4, "<r><Control/></r>"}, {5, "<r><Control/></r>"}};
    const std::vector<RoleText> none{{3, ""}, {4, "<r><Collide/></r>"}};
    // A lone member is returned whatever its text says.
    EXPECT_EQ(FindControlPart(one), 7);
    // With several members, the first Control in list order wins: part 4, not part 5.
    EXPECT_EQ(FindControlPart(several), 4);
    // Several members and none with Control give -1.
    EXPECT_EQ(FindControlPart(none), -1);
}

// CheckSliderSetUp throws for -1 and -2 with its own message and accepts 0 and 1 silently.
TEST(GizmoRoleTable, SliderSetUpFailures) {
    const struct {
        std::int32_t result;
        const char* message;
    } cases[] = {
        {-1, "Slider Knob's axis does not go through its guiding object"},
        {-2, "Slider Knob's axis is not perpendicular to the surface of its guiding object"},
        {0, ""},
        {1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        // Stays empty when nothing is thrown, which is what the passing cases expect.
        std::string message;
        try {
            CheckSliderSetUp("Knob", c.result);
        } catch (const GizmoLoadException& e) {
            message = e.message;
        }
        EXPECT_EQ(message, c.message);
    }
}

}  // namespace
