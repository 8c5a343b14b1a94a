// The managed math value types: approximate == against exact Equals, hash
// codes from bit patterns, composite-format texts, indexers, the Mathf
// helpers and the rotations that cross to native code.
#include <cmath>
#include <limits>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace
{
namespace oe = OrvexEngine;
using binding_tests::Raised;

// Pins down the managed math types by exact results: comparisons, hashes, texts, index checks and
// helper functions are called directly and held against worked values. Boxed wraps a value as a
// managed object, which the exact Equals takes, while the operators compare the plain values.
// Raised turns an expected managed exception into text, empty if there was none. Only the last
// test passes through rotations that rely on the registered native bindings.
template<class T>
mrt::Object* Boxed(const T& value)
{
    return mrt::Box(&T::kClassDef, &value);
}

TEST(ManagedMathTest, VectorEqualityIsApproximateAndEqualsExact)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The operator's tolerance fits a squared distance: 5e-6 squared is 2.5e-11, under the
    // threshold of about 1e-10, while 1e-5 squared reaches it and counts as different.
    EXPECT_TRUE((oe::Vector3{0, 0, 0} == oe::Vector3{5e-6f, 0, 0}));
    EXPECT_FALSE((oe::Vector3{0, 0, 0} == oe::Vector3{1e-5f, 0, 0}));
    EXPECT_TRUE((oe::Vector3{0, 0, 0} != oe::Vector3{1e-5f, 0, 0}));
    // Compares the threshold by its bits, so a neighbouring float would be noticed.
    EXPECT_EQ(0x2EDBE6FE, oe::FloatHash(oe::kEqualityThreshold));
    // Exact: NaN equals NaN, +0 equals -0, another type or null is unequal.
    EXPECT_TRUE((oe::Vector3{nan, nan, nan}.Equals(Boxed(oe::Vector3{nan, nan, nan}))));
    // The same pair that the operator accepted above.
    EXPECT_FALSE((oe::Vector3{0, 0, 0}.Equals(Boxed(oe::Vector3{5e-6f, 0, 0}))));
    EXPECT_TRUE((oe::Vector2{0, 0}.Equals(Boxed(oe::Vector2{-0.0f, 0}))));
    // The hash takes the raw bits, and -0 keeps its sign bit, so these two hash apart although
    // Equals holds for them.
    EXPECT_NE((oe::Vector2{0, 0}.GetHashCode()), (oe::Vector2{-0.0f, 0}.GetHashCode()));
    // The boxed type decides before the values do, even where x, y and z agree.
    EXPECT_FALSE((oe::Vector3{1, 2, 3}.Equals(Boxed(oe::Vector4{1, 2, 3, 0}))));
    EXPECT_FALSE((oe::Vector3{1, 2, 3}.Equals(nullptr)));
    EXPECT_TRUE(oe::Matrix4x4::identity().Equals(Boxed(oe::Matrix4x4::identity())));
    EXPECT_TRUE((oe::Rect{1, 2, 3, 4} == oe::Rect{1, 2, 3, 4}));
    // The next float after 4: the rectangle's operators have no tolerance, unlike the vectors'.
    EXPECT_TRUE((oe::Rect{1, 2, 3, 4} != oe::Rect{1, 2, 3, 4.0000005f}));
    // Matrices compare column by column, approximately.
    oe::Matrix4x4 nearly = oe::Matrix4x4::identity();
    // Changes only the last column, by an amount that the approximate comparison allows and the
    // exact one does not.
    nearly.m23 = 5e-6f;
    EXPECT_TRUE(nearly == oe::Matrix4x4::identity());
    EXPECT_FALSE(nearly.Equals(Boxed(oe::Matrix4x4::identity())));
}

TEST(ManagedMathTest, HashCodesMixTheBitPatterns)
{
    // Bit patterns of 1.0 to 4.0 as floats, the input to the shifts below.
    const int32_t one = 0x3f800000, two = 0x40000000, three = 0x40400000, four = 0x40800000;
    struct Case
    {
        int32_t hash;
        int32_t expected;
    };
    // Worked for Vector3{1, 2, 3}: 0x40000000 << 2 drops its only set bit and leaves 0, 0x40400000
    // >> 2 is 0x10100000, and 0x3f800000 ^ 0x10100000 gives 0x2f900000. For -1 the signed shift
    // turns 0xbf800000 into 0xefe00000.
    const Case cases[] = {
        {oe::Vector2{1, 2}.GetHashCode(), one ^ (two << 2)},
        {oe::Vector3{1, 2, 3}.GetHashCode(), one ^ (two << 2) ^ (three >> 2)},
        {oe::Vector4{1, 2, 3, 4}.GetHashCode(), one ^ (two << 2) ^ (three >> 2) ^ (four >> 1)},
        {oe::Quaternion{1, 2, 3, 4}.GetHashCode(), one ^ (two << 2) ^ (three >> 2) ^ (four >> 1)},
        {oe::Color{1, 2, 3, 4}.GetHashCode(), one ^ (two << 2) ^ (three >> 2) ^ (four >> 1)},
        // The width, not y, takes the shift to the left.
        {oe::Rect{1, 2, 3, 4}.GetHashCode(), one ^ (three << 2) ^ (two >> 2) ^ (four >> 1)},
        // A negative pattern shifts in its sign.
        {oe::Vector3{0, 0, -1}.GetHashCode(), static_cast<int32_t>(0xbf800000) >> 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.hash);
    // Unequal scales give each column its own hash, so mixing the columns in the wrong order would
    // change the result.
    const oe::Matrix4x4 m = oe::Matrix4x4::Scale({1, 2, 3});
    EXPECT_EQ(m.GetColumn(0).GetHashCode() ^ (m.GetColumn(1).GetHashCode() << 2) ^
                  (m.GetColumn(2).GetHashCode() >> 2) ^ (m.GetColumn(3).GetHashCode() >> 1),
              m.GetHashCode());
}

TEST(ManagedMathTest, TextsUseTheCompositeFormats)
{
    struct Case
    {
        std::string text;
        const char* expected;
    };
    // Halves round away from zero, so 1.25 becomes 1.3, and a negative value that rounds to zero
    // loses its sign, so -0.04 becomes 0.0. In the composite row a width of 4 pads on the left, -3
    // pads on the right, and doubled braces print one brace.
    const Case cases[] = {
        {oe::Vector2{1.25f, -2}.ToString(), "(1.3, -2.0)"},
        {oe::Vector3{1, 2.5f, -0.04f}.ToString(), "(1.0, 2.5, 0.0)"},
        {oe::Vector3{1, 2.5f, 3}.ToString("F3"), "(1.000, 2.500, 3.000)"},
        {oe::Vector4{1, 2, 3, 4}.ToString(), "(1.0, 2.0, 3.0, 4.0)"},
        {oe::Quaternion::identity().ToString(), "(0.0, 0.0, 0.0, 1.0)"},
        {oe::Color{1, 0.5f, 0.25f, 1}.ToString(), "RGBA(1.000, 0.500, 0.250, 1.000)"},
        {oe::Color32{255, 127, 0, 1}.ToString(), "RGBA(255, 127, 0, 1)"},
        {oe::Rect{0, 1.5f, 10, 20}.ToString(), "(x:0.00, y:1.50, width:10.00, height:20.00)"},
        {oe::Matrix4x4::identity().ToString(), "1.00000\t0.00000\t0.00000\t0.00000\n0.00000\t1.00000\t0.00000\t0.00000\n"
                                               "0.00000\t0.00000\t1.00000\t0.00000\n0.00000\t0.00000\t0.00000\t1.00000\n"},
        {mrt::Format("{0} {1} {2} {{x}} {3,4}|{4,-3}|", 0.1f, 1e-5f, std::numeric_limits<float>::infinity(), 7, 8),
         "0.1 1E-05 Infinity {x}    7|8  |"},
        // Fixed point rounds the decimal text half away from zero.
        {mrt::Format("{0:F1} {1:F2} {2:F0} {3:F1} {4:F2} {5:F3}", 0.05f, 9.995f, -0.4f, 99.96f, 0.006f, 1.0e-7f),
         "0.1 10.00 0 100.0 0.01 0.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.text);
    // Rows of the matrix text are rows of the matrix.
    oe::Matrix4x4 m = oe::Matrix4x4::zero();
    // Row 0, column 1: the 2 belongs second on the first line. A transposed text would show it on
    // the second line.
    m.m01 = 2;
    EXPECT_EQ(0u, m.ToString("F0").find("0\t2\t0\t0\n"));
    // A format is data: every index is checked, braces must match.
    for (const char* bad : {"{1}", "{0", "}", "{x}", "{0:Q}"})
        EXPECT_EQ(0u, Raised([&] { mrt::Format(bad, 1.0f); }).find("System.FormatException")) << bad;
}

TEST(ManagedMathTest, MathfFollowsItsThresholds)
{
    EXPECT_EQ(1.40129846e-45f, oe::Mathf::Epsilon);
    // Halves go away from zero, not to the even neighbour, which would give 0 here and 2 for 2.5.
    EXPECT_EQ(1.0f, oe::Mathf::Round(0.5f));
    EXPECT_EQ(-1.0f, oe::Mathf::Round(-0.5f));
    EXPECT_EQ(2.0f, oe::Mathf::Round(1.5f));
    EXPECT_EQ(3, oe::Mathf::RoundToInt(2.5f));
    EXPECT_TRUE(oe::Mathf::Approximately(1.0f, 1.0000009f));
    // Near zero a fixed floor takes over from the relative tolerance. 1e-44 is stored as 7 steps
    // of Epsilon and 1e-43 as 71; the floor lies between them.
    EXPECT_TRUE(oe::Mathf::Approximately(0.0f, 1e-44f));
    EXPECT_FALSE(oe::Mathf::Approximately(0.0f, 1e-43f));
    // The fraction is clamped to 1, so the result stops at 10 and does not run on to 20.
    EXPECT_EQ(10.0f, oe::Mathf::Lerp(0, 10, 2));
    // An empty array gives 0, whereas a null one raises, as shown below.
    EXPECT_EQ(0.0f, oe::Mathf::Max(mrt::ArrayNew(&mrt::kSingleClass, 0)));
    mrt::Array* values = mrt::ArrayNew(&mrt::kSingleClass, 3);
    float* v = reinterpret_cast<float*>(mrt::ArrayData(values));
    v[0] = 1;
    // Placed between two numbers to show that a NaN neither wins nor stops the search for the
    // maximum.
    v[1] = std::numeric_limits<float>::quiet_NaN();
    v[2] = 3;
    EXPECT_EQ(3.0f, oe::Mathf::Max(values));
    EXPECT_EQ(0u, Raised([] { oe::Mathf::Max(nullptr); }).find("System.NullReferenceException"));

    // Too short to normalize: the result is the zero vector, not a division by a tiny length. At
    // 2e-5 the vector does reach length 1.
    const oe::Vector3 tiny = oe::Vector3::Normalize({1e-6f, 0, 0});
    EXPECT_EQ(0.0f, tiny.x);
    EXPECT_EQ(1.0f, oe::Vector3::Normalize({2e-5f, 0, 0}).x);
    // Channels are clamped to 0..1, scaled by 255 and truncated: 0.5 gives 127.5, then 127.
    // Likewise 0.999 gives 254.745, then 254.
    const oe::Color32 c = oe::Color32::FromColor({1.0f, 0.5f, -0.2f, 1.2f});
    EXPECT_EQ((std::vector<int>{255, 127, 0, 255}), (std::vector<int>{c.r, c.g, c.b, c.a}));
    EXPECT_EQ(254, oe::Color32::Channel(0.999f));
    const oe::Rect rect{0, 0, 10, 10};
    // The far edges are outside and the near ones inside, so adjoining rectangles do not share a
    // point.
    EXPECT_FALSE(rect.Contains({10, 5}));
    EXPECT_TRUE(rect.Contains({0, 0}));
}

TEST(ManagedMathTest, IndexersCheckTheirIndex)
{
    oe::Matrix4x4 m = oe::Matrix4x4::identity();
    EXPECT_EQ("System.IndexOutOfRangeException: Invalid matrix index!", Raised([&] { m.Get(16); }));
    // Flat index is row plus four times column, so row 5 of column 0 is accepted and lands on row
    // 1 of column 1.
    EXPECT_EQ(1.0f, m.Get(5, 0));  // m11: the check is on the flat index
    EXPECT_EQ("System.IndexOutOfRangeException: Invalid Vector2 index!", Raised([] { (void)oe::Vector2{}[2]; }));
    EXPECT_EQ("System.IndexOutOfRangeException: Invalid Vector3 index!", Raised([] { (void)oe::Vector3{}[-1]; }));
    EXPECT_EQ(0u, Raised([] { oe::Color{}.Get(4); }).find("System.IndexOutOfRangeException"));
    // SetRow(4, v) writes m01, m02 and m03 before flat index 16 raises.
    EXPECT_NE("", Raised([&] { m.SetRow(4, {7, 8, 9, 10}); }));
    // The writes go to flat indices 4, 8, 12 and 16, that is, to row 0 one column further on. The
    // first three stay in place after the exception; nothing is rolled back.
    EXPECT_EQ(7.0f, m.m01);
    EXPECT_EQ(8.0f, m.m02);
    EXPECT_EQ(9.0f, m.m03);
}

TEST(ManagedMathTest, ProductsAndRotationsMatchTheNatives)
{
    (void)binding_tests::g_BindingsRegistered;
    // Starts at a value the call must overwrite, so the 0 below cannot be left over.
    float angle = -1;
    oe::Vector3 axis{};
    oe::Quaternion::identity().ToAngleAxis(angle, axis);
    EXPECT_EQ(0.0f, angle);
    // No turn has no axis of its own; x is the one reported.
    EXPECT_EQ(1.0f, axis.x);
    // A quarter turn about y takes forward to right, in managed and native maths.
    const oe::Quaternion q = oe::Quaternion::Euler(0, 90, 0);
    const oe::Vector3 turned = q * oe::Vector3::forward();
    EXPECT_TRUE(turned == oe::Vector3::right()) << turned.ToString();
    const oe::Matrix4x4 trs = oe::Matrix4x4::TRS({1, 2, 3}, q, {1, 1, 1});
    // Forward turns into (1, 0, 0), and the translation (1, 2, 3) then makes it (2, 2, 3).
    EXPECT_TRUE(trs.MultiplyPoint3x4(oe::Vector3::forward()) == (oe::Vector3{2, 2, 3}));
    EXPECT_TRUE(trs * trs.inverse() == oe::Matrix4x4::identity());
    // Rounding may keep the product from being exactly the identity, so a w within 1e-6 of 1 is
    // accepted too.
    EXPECT_TRUE((q * oe::Quaternion::Inverse(q)).Equals(Boxed(oe::Quaternion::identity())) ||
                std::fabs((q * oe::Quaternion::Inverse(q)).w - 1) < 1e-6f);
}
}
