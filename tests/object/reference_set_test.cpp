#include "object/reference_set.h"

#include "object/q_reference_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<QReferenceObject*> Pointers(const std::vector<std::unique_ptr<QReferenceObject>>& all,
                                        std::initializer_list<std::size_t> indices) {
    std::vector<QReferenceObject*> out;
    for (const std::size_t i : indices) out.push_back(all[i].get());
    return out;
}

// The set answers alike whether it finds its members by scanning them (a few) or through its
// index (many): membership, insertion order after erasures, the oldest member, the serial of
// each insertion, and re-insertion of an erased member at the back.
TEST(ReferenceSet, FewAndManyMembersBehaveAlike) {
    for (const std::size_t count :
         {std::size_t{3}, std::size_t{16}, std::size_t{17}, std::size_t{40}}) {
        SCOPED_TRACE("members " + std::to_string(count));
        std::vector<std::unique_ptr<QReferenceObject>> objects;
        for (std::size_t i = 0; i < count + 1; ++i) {
            objects.push_back(std::make_unique<QReferenceObject>());
        }
        QReferenceObject* outsider = objects.back().get();
        ReferenceSet set;
        for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(set.Insert(objects[i].get()));
        EXPECT_FALSE(set.Insert(objects[1].get()));
        EXPECT_EQ(set.Count(), count);
        EXPECT_FALSE(set.Contains(outsider));
        EXPECT_FALSE(set.Contains(nullptr));

        std::vector<ReferenceSet::Entry> before;
        set.Snapshot(before);
        EXPECT_TRUE(set.Erase(objects[0].get()));
        EXPECT_TRUE(set.Erase(objects[2].get()));
        EXPECT_FALSE(set.Erase(objects[2].get()));
        EXPECT_FALSE(set.Erase(outsider));
        EXPECT_EQ(set.First(), objects[1].get());
        EXPECT_FALSE(set.ContainsEntry(before[0]));
        EXPECT_TRUE(set.ContainsEntry(before[1]));

        // An erased member comes back as a new insertion, at the back with a new serial.
        EXPECT_TRUE(set.Insert(objects[0].get()));
        EXPECT_FALSE(set.ContainsEntry(before[0]));
        std::vector<QReferenceObject*> expected = Pointers(objects, {1});
        for (std::size_t i = 3; i < count; ++i) expected.push_back(objects[i].get());
        expected.push_back(objects[0].get());
        EXPECT_EQ(set.Members(), expected);
        for (QReferenceObject* member : expected) EXPECT_TRUE(set.Contains(member));

        // Erasing most of the members squeezes the holes out; what is left keeps its order.
        for (std::size_t i = 3; i + 1 < count; ++i) EXPECT_TRUE(set.Erase(objects[i].get()));
        std::vector<QReferenceObject*> left = Pointers(objects, {1});
        if (count > 3) left.push_back(objects[count - 1].get());
        left.push_back(objects[0].get());
        EXPECT_EQ(set.Members(), left);
        EXPECT_EQ(set.Count(), left.size());
        for (QReferenceObject* member : left) EXPECT_TRUE(set.Erase(member));
        EXPECT_TRUE(set.IsEmpty());
        EXPECT_EQ(set.First(), nullptr);
        EXPECT_TRUE(set.Insert(outsider));
        EXPECT_EQ(set.Members(), std::vector<QReferenceObject*>{outsider});
    }
}

// Many members taken in and let go of in different orders, against a plain list of the
// members in insertion order: the index must find every member and no former one after
// erasures that move the entries of its probe runs, after its growth, and after the holes are
// squeezed out, whatever the order of the erasures.
TEST(ReferenceSet, IndexFollowsManyInsertionsAndErasures) {
    struct Case {
        const char* name;
        std::size_t count;
        std::size_t stride;  // erase the members at 0, stride, 2 stride, ... (modulo count)
        bool reinsert;       // take each erased member in again at once, every other time
    };
    const Case cases[] = {
        {"front to back", 3000, 1, false},
        {"back to front", 3000, 2999, false},
        {"scattered", 3000, 7, false},
        {"scattered, some taken in again", 3000, 11, true},
        {"just past the scanned size", 17, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<QReferenceObject>> objects;
        for (std::size_t i = 0; i < c.count; ++i) {
            objects.push_back(std::make_unique<QReferenceObject>());
        }
        ReferenceSet set;
        std::vector<QReferenceObject*> model;
        for (const auto& object : objects) {
            ASSERT_TRUE(set.Insert(object.get()));
            model.push_back(object.get());
        }
        const auto agrees = [&](std::size_t step) {
            SCOPED_TRACE("after erasure " + std::to_string(step));
            ASSERT_EQ(set.Members(), model);
            ASSERT_EQ(set.Count(), model.size());
            ASSERT_EQ(set.First(), model.empty() ? nullptr : model.front());
            std::vector<QReferenceObject*> sorted = model;
            std::sort(sorted.begin(), sorted.end());
            for (const auto& object : objects) {
                ASSERT_EQ(set.Contains(object.get()),
                          std::binary_search(sorted.begin(), sorted.end(), object.get()));
            }
        };
        for (std::size_t step = 0; step < c.count; ++step) {
            QReferenceObject* object = objects[(step * c.stride) % c.count].get();
            ASSERT_TRUE(set.Erase(object));
            ASSERT_FALSE(set.Erase(object));
            model.erase(std::find(model.begin(), model.end(), object));
            if (c.reinsert && step % 2 == 0) {
                ASSERT_TRUE(set.Insert(object));
                model.push_back(object);
                ASSERT_TRUE(set.Erase(object));
                model.pop_back();
            }
            if (step % 97 == 0 || step + 1 == c.count) agrees(step);
        }
        EXPECT_TRUE(set.IsEmpty());
        // The emptied set takes its members in again.
        for (const auto& object : objects) ASSERT_TRUE(set.Insert(object.get()));
        for (const auto& object : objects) ASSERT_TRUE(set.Contains(object.get()));
        EXPECT_EQ(set.Count(), c.count);
    }
}

}  // namespace
