/*
 * Checks that a CustomObjectSet with no document has its type, no objects and a null clamped
 * object, and that one owning a two-sphere document maps any index into that document's object
 * range.
 */
#include "model/custom_object_set.h"

#include "core/colour.h"
#include "model/q_document_base.h"
#include "model/q_morvan_objects.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(CustomObjectSet, ObjectsAreClampedToTheDocumentsObjects) {
    const CustomObjectSet none(nullptr);
    EXPECT_EQ(none.TypeId(), TypeIdCustomObjectSet);
    EXPECT_EQ(none.ObjectCount(), 0);
    EXPECT_EQ(none.GetObjectClamped(0), nullptr);

    auto objectsDoc = std::make_unique<QDocumentBase>();
    QMorvanObjects& objects = *objectsDoc->Objects();
    objects.AddShapeType1(1.0, ColourFromBytes(1, 2, 3), Vec3{});
    objects.AddShapeType1(2.0, ColourFromBytes(1, 2, 3), Vec3{1.0, 0.0, 0.0});
    const CustomObjectSet set(std::move(objectsDoc));
    EXPECT_EQ(set.ObjectCount(), 2);
    // Index -4 clamps up to 0 and index 9 clamps down to the last index, 1.
    EXPECT_EQ(set.GetObjectClamped(-4), objects.At(0));
    EXPECT_EQ(set.GetObjectClamped(1), objects.At(1));
    EXPECT_EQ(set.GetObjectClamped(9), objects.At(1));
}

}  // namespace
