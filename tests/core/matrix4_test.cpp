/*
 * Checks the w-last Matrix4, whose translation sits in m[3], m[7] and m[11], against the w-first
 * Matrix4W. The tests cover identity, inversion and its failures, float-rounded point transforms,
 * builders, a pivot, layout conversions, the 3x3 embedding and element-wise helpers. Random cases
 * come from CrtSrand with a fixed seed per test, so a reported case index repeats.
 */
#include "core/matrix4.h"

#include "core/rotation.h"
#include "maths_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// It is a template so one helper serves both layouts.
template <typename M>
double MaxAbsDifference4(const M& a, const M& b) {
    double worst = 0.0;
    for (int i = 0; i < 16; ++i) worst = std::fmax(worst, std::fabs(a.m[i] - b.m[i]));
    return worst;
}

// It compares bit patterns, so a NaN matches itself, which == would never allow.
template <typename M>
bool SameBits(const M& a, const M& b) {
    for (int i = 0; i < 16; ++i) {
        if (Bits(a.m[i]) != Bits(b.m[i])) return false;
    }
    return true;
}

// The scale lies in [0.5, 1.5] and multiplies a random rotation. The translation lies within ±10
// on each axis, so every case can be inverted.
Matrix4 RandomAffine() {
    const double scale = 0.5 + std::fabs(RandomSigned());
    Matrix4 m = Matrix4FromMatrix3(Matrix3Scale(scale, RandomRotation()));
    m.m[3] = RandomSigned() * 10.0;
    m.m[7] = RandomSigned() * 10.0;
    m.m[11] = RandomSigned() * 10.0;
    return m;
}

}  // namespace

TEST(Matrix4, DefaultIsIdentityAndIsIdentityComparesValues) {
    EXPECT_TRUE(IsIdentity(Matrix4{}));
    EXPECT_TRUE(IsIdentity(MakeIdentity()));
    Matrix4 m;
    // -0.0 compares equal to 0.0, so IsIdentity compares values, not bits. One ulp above 1 fails,
    // so it allows no tolerance.
    m.m[3] = -0.0;
    EXPECT_TRUE(IsIdentity(m));
    m.m[5] = 1.0000000000000002;
    EXPECT_FALSE(IsIdentity(m));
    SetIdentity(m);
    EXPECT_TRUE(IsIdentity(m));
    EXPECT_TRUE(IsIdentity(CopyMatrix(m)));
}

TEST(Matrix4, InvertMatrixFailsOnSingularPartsAndLeavesThemAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The second row of the 3x3 block is twice the first, so the block has rank two.
    Matrix4 rankTwo{{1.0, 2.0, 3.0, 4.0, 2.0, 4.0, 6.0, 5.0, 0.0, 1.0, 1.0, 6.0, 0, 0, 0, 1}};
    // det = 2^-52 against terms of size 1: singular to working precision.
    Matrix4 nearlyFlat{{1.0, 1.0, 0, 0, 1.0, 1.0 + 0x1p-52, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1}};
    Matrix4 notANumber{{nan, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1}};
    for (Matrix4* m : {&rankTwo, &nearlyFlat, &notANumber}) {
        const Matrix4 before = *m;
        EXPECT_FALSE(InvertMatrix(*m));
        EXPECT_TRUE(SameBits(*m, before));
        // For each singular input, InvertMatrix returns false with the matrix bitwise unchanged,
        // and GetInverse returns its input as is.
        EXPECT_TRUE(SameBits(GetInverse(before), before));
    }
}

TEST(Matrix4, InvertMatrixSucceeds) {
    Matrix4 translation = MakeTranslation(1.0, -2.0, 3.5);
    ASSERT_TRUE(InvertMatrix(translation));
    // A pure translation inverts to its negated offsets exactly.
    EXPECT_EQ(translation.m[3], -1.0);
    EXPECT_EQ(translation.m[7], 2.0);
    EXPECT_EQ(translation.m[11], -3.5);
    // The precision test is relative, so a small but well-shaped matrix inverts.
    Matrix4 small;
    SetScale(small, 1e-6, 1e-6, 1e-6);
    ASSERT_TRUE(InvertMatrix(small));
    EXPECT_DOUBLE_EQ(small.m[0], 1e6);

    CrtSrand(601);
    for (int i = 0; i < 2000; ++i) {
        const Matrix4 m = RandomAffine();
        Matrix4 inverse = m;
        ASSERT_TRUE(InvertMatrix(inverse)) << "case " << i;
        ASSERT_LT(MaxAbsDifference4(MultiplyMatrix(m, inverse), Matrix4{}), 1e-13) << "case " << i;
        // The two products must agree to the bit, not just within tolerance.
        ASSERT_TRUE(SameBits(MultiplyMatrix(m, inverse), Matrix4Product(m, inverse)));
    }
}

TEST(Matrix4, TransformPointRoundsEachTermToFloat) {
    const Vec3 p = TransformPoint(Matrix4{}, 0.1, 0.2, 0.3);
    // Even the identity returns 0.1 rounded to float, so each term passes through float.
    EXPECT_EQ(p.x, static_cast<double>(0.1f));
    EXPECT_EQ(p.y, static_cast<double>(0.2f));
    EXPECT_EQ(p.z, static_cast<double>(0.3f));

    CrtSrand(602);
    for (int i = 0; i < 1000; ++i) {
        const Matrix4 m = RandomAffine();
        const Vec3 in = Vec3Scale(RandomVec3(), 100.0);
        const Vec3 out = TransformPoint(m, in.x, in.y, in.z);
        const double v[3] = {in.x, in.y, in.z};
        const double got[3] = {out.x, out.y, out.z};
        for (int row = 0; row < 3; ++row) {
            // Each product and the translation are rounded to float and then summed in double in
            // this order. The bitwise check pins both the rounding and the order of additions.
            double expected = static_cast<float>(m.m[4 * row] * v[0]);
            expected += static_cast<float>(m.m[4 * row + 1] * v[1]);
            expected += static_cast<float>(m.m[4 * row + 2] * v[2]);
            expected += static_cast<float>(m.m[4 * row + 3]);
            ASSERT_EQ(Bits(got[row]), Bits(expected)) << "case " << i;
        }
    }
}

TEST(Matrix4, BuildersAndPivot) {
    const Vec3 axis{0.0, 0.6, 0.8};
    Matrix4 viaCosSin;
    // The axis (0, 0.6, 0.8) has unit length, since 0.36 plus 0.64 is 1.
    SetAxisRotation(viaCosSin, axis.x, axis.y, axis.z, 0.7);
    EXPECT_TRUE(SameBits(viaCosSin, Matrix4FromAxisAngle(axis, 0.7)));
    EXPECT_TRUE(SameBits(viaCosSin, MakeRotationAboutAxis(axis, 0.7)));
    EXPECT_TRUE(SameBits(Matrix4FromMatrix3(Matrix3FromMatrix4(viaCosSin)), viaCosSin));
    const Matrix4 scale = MakeUniformScale(3.0);
    EXPECT_EQ(scale.m[10], 3.0);
    EXPECT_EQ(scale.m[15], 1.0);

    Matrix4 pivoted = viaCosSin;
    const Vec3 centre{1.0, -2.0, 5.0};
    // The pivot makes the rotation leave the centre fixed. The 1e-6 tolerance allows for
    // TransformPoint's float rounding.
    SetPivot(pivoted, centre);
    const Vec3 fixed = TransformPoint(pivoted, centre.x, centre.y, centre.z);
    EXPECT_NEAR(fixed.x, centre.x, 1e-6);
    EXPECT_NEAR(fixed.y, centre.y, 1e-6);
    EXPECT_NEAR(fixed.z, centre.z, 1e-6);
}

TEST(Matrix4, WFirstConversionsRoundTrip) {
    CrtSrand(603);
    for (int i = 0; i < 500; ++i) {
        const Matrix4 m = RandomAffine();
        const Matrix4W w = ToWFirstMatrix(m);
        ASSERT_TRUE(SameBits(FromWFirstMatrix(w), m)) << "case " << i;
        // A point transforms the same in both layouts.
        const Vec3 p = RandomVec3();
        // The w-first product returns the homogeneous 1 in w and the coordinates in x, y and z.
        // The w-last product holds them one field earlier, so viaW.x pairs with viaM.w.
        const Vec4 viaW = Matrix4TransformVec4(w, Vec4{1.0, p.x, p.y, p.z});
        const Vec4 viaM = Matrix4TransformVec4(m, Vec4{p.x, p.y, p.z, 1.0});
        ASSERT_EQ(viaW.w, 1.0);
        ASSERT_NEAR(viaW.x, viaM.w, 1e-14);
        ASSERT_NEAR(viaW.y, viaM.x, 1e-14);
        ASSERT_NEAR(viaW.z, viaM.y, 1e-14);
        // The w-first affine inverse matches the w-last one.
        const Matrix4W inverse = InvertAffineWFirst(w);
        ASSERT_LT(MaxAbsDifference4(inverse, ToWFirstMatrix(GetInverse(m))), 1e-13) << "case " << i;
    }
}

TEST(Matrix4, EmbedMatrix3InBothLayouts) {
    const Matrix3 r{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    // Passing 0 places the block bottom-right with 1 in m[0]. Passing 1 places it top-left with 1
    // in m[15].
    const Matrix4W first = EmbedMatrix3(r, 0);
    const Matrix4W last = EmbedMatrix3(r, 1);
    const Matrix4W expectedFirst{{1, 0, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9}};
    const Matrix4W expectedLast{{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1}};
    EXPECT_TRUE(SameBits(first, expectedFirst));
    EXPECT_TRUE(SameBits(last, expectedLast));
}

TEST(Matrix4, RotationFromTwoAnglesWritesOnlyTheBlock) {
    Matrix4W w;
    // Each entry starts at 100 plus its index, so any entry the call leaves alone is easy to spot.
    for (int i = 0; i < 16; ++i) w.m[i] = 100.0 + i;
    RotationFromTwoAnglesWFirst(w, 0.3, -1.2);
    // Row 0 and column 0, indices 0 to 4, 8 and 12, must keep their fill.
    for (const int i : {0, 1, 2, 3, 4, 8, 12}) EXPECT_EQ(w.m[i], 100.0 + i);
    const Matrix3 block{
        {w.m[5], w.m[6], w.m[7], w.m[9], w.m[10], w.m[11], w.m[13], w.m[14], w.m[15]}};
    EXPECT_LT(OrthonormalityError(block), 1e-15);
    EXPECT_EQ(block.m[3], 0.0);
}

TEST(Matrix4, ElementWiseOperationsOnBothLayouts) {
    Matrix4W a;
    Matrix4SetDiagonal(a, 2.0);
    Matrix4 b;
    Matrix4SetDiagonal(b, 2.0);
    EXPECT_EQ(Matrix4Add(a, a).m[15], 4.0);
    EXPECT_EQ(Matrix4Sub(b, b).m[0], 0.0);
    EXPECT_EQ(Matrix4Scale(0.5, b).m[10], 1.0);
    Matrix4 t = MakeTranslation(1.0, 2.0, 3.0);
    // Transposing moves the x translation from m[3] to m[12].
    EXPECT_EQ(Matrix4Transpose(t).m[12], 1.0);
    EXPECT_EQ(Matrix4Transpose(Matrix4Transpose(a)).m[0], 2.0);
}
