// The box, ray, plane, spherical-harmonics and bone-weight values: their
// arithmetic as managed code computes it, and the box queries and harmonics
// accumulation as they cross to the engine's natives.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/OrvexEngine/GeometryTypes.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace geometry_types_tests
{
namespace oe = OrvexEngine;
using binding_tests::Raised;
using oe::Bounds;
using oe::Vector3;

// The default format has one decimal, so comparisons made through this text ignore differences
// that rounding removes.
std::string Text(Vector3 v)
{
    return v.ToString();
}

class GeometryTypesTest : public binding_tests::BindingsTest
{
};

// The constructor takes a centre and a full size, so a size of 2 gives extents of 1 and corners at
// -1 and 1.
TEST_F(GeometryTypesTest, BoxArithmeticKeepsCentreAndExtentsAsTheRulesSay)
{
    Bounds box({0, 0, 0}, {2, 2, 2});
    // Only the maximum x moves, from 1 to 3. The centre becomes (-1 + 3) / 2 = 1 and the x extent
    // (3 + 1) / 2 = 2.
    box.Encapsulate(Vector3{3, 0, 0});
    EXPECT_EQ("(-1.0, -1.0, -1.0)", Text(box.min()));
    EXPECT_EQ("(3.0, 1.0, 1.0)", Text(box.max()));
    EXPECT_EQ("(1.0, 0.0, 0.0)", Text(box.center()));
    EXPECT_EQ("(2.0, 1.0, 1.0)", Text(box.extents()));
    EXPECT_EQ("Center: (1.0, 0.0, 0.0), Extents: (2.0, 1.0, 1.0)", box.ToString());

    // A minimum above the maximum leaves negative extents alone.
    Bounds inverted({0, 0, 0}, {2, 2, 2});
    // The maximum x stays 1 while the minimum becomes 4: the extent is (1 - 4) / 2 = -1.5 and the
    // centre (4 + 1) / 2 = 2.5. The corners are not swapped.
    inverted.set_min({4, 0, 0});
    EXPECT_EQ(-1.5f, inverted.extents().x);
    EXPECT_EQ(2.5f, inverted.center().x);

    // Another box is taken in through both of its corners.
    Bounds grown({0, 0, 0}, {2, 2, 2});
    // The added box spans 4 to 6 in x and -2 to 2 in y, so both of its corners matter: one widens
    // the minimum, the other the maximum.
    grown.Encapsulate(Bounds({5, 0, 0}, {2, 4, 2}));
    EXPECT_EQ("(-1.0, -2.0, -1.0)", Text(grown.min()));
    EXPECT_EQ("(6.0, 2.0, 1.0)", Text(grown.max()));
    // Expand takes an amount of full size, so each extent grows by half of it: 3.5, 2 and 1 become
    // 4.5, 3 and 2.
    grown.Expand(2.0f);
    EXPECT_EQ("(4.5, 3.0, 2.0)", Text(grown.extents()));

    EXPECT_EQ("Center: (1.00, 0.00, 0.00), Extents: (2.00, 1.00, 1.00)", box.ToString("F2"));
}

TEST_F(GeometryTypesTest, BoxesIntersectWhenTheyTouchOnEveryAxis)
{
    // Comparisons with NaN are false, so a box with a NaN centre must count as not intersecting.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        Bounds other;
        bool intersects;
    };
    // Spans -1 to 1 on each axis. A size-2 box centred at x = 2 starts exactly at 1 and touches;
    // centred at 2.001 it starts at 1.001 and misses.
    const Bounds unit({0, 0, 0}, {2, 2, 2});
    const Case cases[] = {
        {Bounds({2, 0, 0}, {2, 2, 2}), true},          // a shared face
        {Bounds({2.001f, 0, 0}, {2, 2, 2}), false},    // 1e-3 apart along x
        {Bounds({0, -2.001f, 0}, {2, 2, 2}), false},   // and along y
        {Bounds({0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f}), true},
        {Bounds({0, 0, nan}, {2, 2, 2}), false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.intersects, unit.Intersects(c.other)) << c.other.ToString();
        // The answer must not depend on which box asks.
        EXPECT_EQ(c.intersects, c.other.Intersects(unit)) << c.other.ToString();
    }
}

TEST_F(GeometryTypesTest, BoxQueriesCrossToTheEngineByAddress)
{
    const Bounds box({0, 0, 0}, {2, 2, 2});
    EXPECT_TRUE(box.Contains({1, 0, 0})) << "on the surface";
    EXPECT_FALSE(box.Contains({1.01f, 0, 0}));
    // The nearest surface point is (1, 0, 0), 2 away, and the result is the square, 4. A point
    // inside the box gives 0.
    EXPECT_FLOAT_EQ(4.0f, box.SqrDistance({3, 0, 0}));
    EXPECT_EQ(0.0f, box.SqrDistance({0.5f, 0, 0}));
    // Each coordinate is clamped on its own: x goes from 4 to 1, while y is already within range
    // and stays.
    EXPECT_EQ("(1.0, 0.5, 0.0)", Text(box.ClosestPoint({4, 0.5f, 0})));
    EXPECT_EQ("(0.5, 0.0, 0.0)", Text(box.ClosestPoint({0.5f, 0, 0})));

    // A starting value that neither ray could produce, so a write, or the lack of one, is visible.
    float distance = 99.0f;
    // From x = -5 along +x, the ray meets the face at x = -1 after 4 units.
    oe::Ray towards{{-5, 0, 0}, {1, 0, 0}};
    EXPECT_TRUE(box.IntersectRay(towards, distance));
    EXPECT_FLOAT_EQ(4.0f, distance);
    distance = 99.0f;
    oe::Ray away{{-5, 0, 0}, {0, 1, 0}};
    EXPECT_FALSE(box.IntersectRay(away, distance));
    EXPECT_EQ(99.0f, distance) << "a miss leaves the distance";
    EXPECT_TRUE(box.IntersectRay(towards));
}

TEST_F(GeometryTypesTest, BoxEqualityIsApproximateAndEqualsExact)
{
    const Bounds a({1, 2, 3}, {2, 2, 2});
    // The z difference is small but survives rounding to float, so it separates the tolerant ==
    // from the exact Equals.
    const Bounds b({1, 2, 3.000001f}, {2, 2, 2});
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a.Equals(mrt::Box(&Bounds::kClassDef, &b)));
    EXPECT_TRUE(a.Equals(mrt::Box(&Bounds::kClassDef, &a)));
    EXPECT_FALSE(a.Equals(mrt::Box(&Vector3::kClassDef, &a.m_Center))) << "another type";
    // Shifting the extents' hash keeps equal centre and extents from cancelling to zero under the
    // exclusive or.
    EXPECT_EQ(a.center().GetHashCode() ^ (a.extents().GetHashCode() << 2), a.GetHashCode());
}

TEST_F(GeometryTypesTest, PlaneRaycastsAnswerWhereTheRayEnters)
{
    // The normal is scaled to length 1 before the distance is taken: -(1 x 3) = -3. Using the raw
    // normal would give -6.
    const oe::Plane plane({0, 2, 0}, {0, 3, 0});
    EXPECT_EQ("(0.0, 1.0, 0.0)", Text(plane.normal()));
    EXPECT_EQ(-3.0f, plane.distance());
    struct Case
    {
        oe::Ray ray;
        bool hit;
        float enter;
    };
    const Case cases[] = {
        {{{0, 5, 0}, {0, -1, 0}}, true, 2.0f},
        {{{0, 5, 0}, {1, 0, 0}}, false, 0.0f},    // parallel
        {{{0, 5, 0}, {0, 1, 0}}, false, -2.0f},   // the plane behind the ray
    };
    for (const Case& c : cases)
    {
        // The result must overwrite 42 on a miss too: 0 for the parallel ray and (3 - 5) / 1 = -2
        // for the plane behind. This differs from the box's IntersectRay, which leaves the
        // distance alone.
        float enter = 42.0f;
        EXPECT_EQ(c.hit, plane.Raycast(c.ray, enter)) << c.ray.ToString();
        EXPECT_FLOAT_EQ(c.enter, enter) << c.ray.ToString();
    }
    // A normal this short is treated as zero rather than normalised, which makes the distance zero
    // as well.
    const oe::Plane degenerate({0, 1e-6f, 0}, {0, 3, 0});
    EXPECT_EQ("(0.0, 0.0, 0.0)", Text(degenerate.normal()));
    EXPECT_EQ(0.0f, degenerate.distance());
    EXPECT_EQ("Origin: (0.0, 5.0, 0.0), Dir: (0.0, -1.0, 0.0)", cases[0].ray.ToString());
    EXPECT_EQ("(0.0, 3.0, 0.0)", Text(cases[0].ray.GetPoint(2.0f)));
}

TEST_F(GeometryTypesTest, HarmonicsIndexTheFlatCoefficientAndRefuseOutside)
{
    oe::Rendering::SphericalHarmonicsL2 sh{};
    // The flat index is 9 x rgb + coefficient, so (1, 3) is 12, the same slot that (0, 12)
    // reaches.
    sh.Set(1, 3, 7.0f);
    EXPECT_EQ(7.0f, sh.shg3);
    EXPECT_EQ(7.0f, sh.Get(0, 12)) << "only the flat index is checked";
    struct Case
    {
        int32_t rgb, coefficient;
    };
    // The flat indices are 27, -1, 27 and -27, outside 0 to 26. The last pair gives ten times
    // 0x7fffffff, which is outside too, even when wrapped to 32 bits, where it becomes -10.
    for (const Case& c : {Case{2, 9}, Case{0, -1}, Case{3, 0}, Case{-3, 0}, Case{0x7fffffff, 0x7fffffff}})
    {
        EXPECT_EQ("System.IndexOutOfRangeException: Invalid index!", Raised([&] { sh.Get(c.rgb, c.coefficient); }))
            << c.rgb << "," << c.coefficient;
        EXPECT_EQ("System.IndexOutOfRangeException: Invalid index!", Raised([&] { sh.Set(c.rgb, c.coefficient, 1.0f); }));
    }
    EXPECT_EQ(7.0f, sh.shg3) << "a refused write changes nothing";
    EXPECT_EQ(0.0f, sh.Get(-1, 10)) << "-9 + 10 is flat index 1";
}

TEST_F(GeometryTypesTest, HarmonicsArithmeticComparesExactlyAndHashesInOrder)
{
    oe::Rendering::SphericalHarmonicsL2 a{}, b{};
    for (int32_t i = 0; i < 27; ++i)
        a.Coefficients()[i] = static_cast<float>(i);
    // The last coefficient, index 26, becomes 52. Doubling and halving small whole numbers is
    // exact in float, so the exact comparisons below can hold.
    b = a * 2.0f;
    EXPECT_EQ(52.0f, b.shb8);
    EXPECT_TRUE(0.5f * b == a);
    EXPECT_TRUE(a + a == b);
    EXPECT_TRUE(a.Equals(mrt::Box(&oe::Rendering::SphericalHarmonicsL2::kClassDef, &a)));
    oe::Rendering::SphericalHarmonicsL2 nudged = a;
    // The next float above 1 is the smallest possible change, and != must still see it.
    nudged.shr1 = std::nextafter(1.0f, 2.0f);
    EXPECT_TRUE(a != nudged);
    oe::Rendering::SphericalHarmonicsL2 withNaN = a;
    withNaN.shg0 = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal to itself, so neither == nor Equals may take a shortcut for identical values.
    EXPECT_FALSE(withNaN == withNaN);
    EXPECT_FALSE(withNaN.Equals(mrt::Box(&oe::Rendering::SphericalHarmonicsL2::kClassDef, &withNaN)));

    // Unsigned arithmetic lets the running hash wrap without undefined behaviour. Multiplying at
    // each step makes the order of the coefficients count.
    uint32_t expected = 17;
    for (int32_t i = 0; i < 27; ++i)
        expected = expected * 23u + static_cast<uint32_t>(oe::FloatHash(static_cast<float>(i)));
    EXPECT_EQ(static_cast<int32_t>(expected), a.GetHashCode());
}

// The accumulation natives: each gets its operands by address and updates
// the coefficients in place.
oe::Color g_LightColor;
Vector3 g_LightDirection;
// Keeps copies of the operands, since their storage need not outlive the call. Adding to shr0
// rather than assigning shows that the caller's own coefficients are updated.
void AddDirectionalNative(const Vector3* direction, const oe::Color* color, oe::Rendering::SphericalHarmonicsL2* sh)
{
    g_LightDirection = *direction;
    g_LightColor = *color;
    sh->shr0 += 1.0f;
}
void AddAmbientNative(const oe::Color* color, oe::Rendering::SphericalHarmonicsL2* sh)
{
    g_LightColor = *color;
    sh->shg0 += color->g;
}
void ClearNative(oe::Rendering::SphericalHarmonicsL2* sh)
{
    *sh = oe::Rendering::SphericalHarmonicsL2{};
}

TEST_F(GeometryTypesTest, HarmonicsLightsCrossWithTheDoubledIntensity)
{
    // Each native is registered under its full signature before the first call that needs it.
    AddInternalCall("OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddDirectionalLightInternal(OrvexEngine.Vector3&,OrvexEngine.Color&,OrvexEngine.Rendering.SphericalHarmonicsL2&)",
                    reinterpret_cast<const void*>(&AddDirectionalNative));
    AddInternalCall("OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddAmbientLightInternal(OrvexEngine.Color&,OrvexEngine.Rendering.SphericalHarmonicsL2&)",
                    reinterpret_cast<const void*>(&AddAmbientNative));
    AddInternalCall("OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_ClearInternal(OrvexEngine.Rendering.SphericalHarmonicsL2&)",
                    reinterpret_cast<const void*>(&ClearNative));
    oe::Rendering::SphericalHarmonicsL2 sh{};
    // The factor is 2 x 1.5 = 3, so 0.5, 0.25 and 1 become 1.5, 0.75 and 3. Alpha is scaled as
    // well.
    sh.AddDirectionalLight({0, 0, 1}, {0.5f, 0.25f, 1.0f, 1.0f}, 1.5f);
    EXPECT_EQ("RGBA(1.500, 0.750, 3.000, 3.000)", g_LightColor.ToString()) << "every channel times 2 x intensity";
    EXPECT_EQ("(0.0, 0.0, 1.0)", Text(g_LightDirection));
    EXPECT_EQ(1.0f, sh.shr0) << "updated in place";
    // Ambient light has no intensity argument: green arrives as 0.2, not doubled.
    sh.AddAmbientLight({0.1f, 0.2f, 0.3f, 1.0f});
    EXPECT_FLOAT_EQ(0.2f, sh.shg0);
    sh.Clear();
    EXPECT_EQ(0.0f, sh.shr0);
}

TEST_F(GeometryTypesTest, BoneWeightsCompareIndicesExactlyAndWeightsAsVectors)
{
    // Four weights come first, then the four bone indices they belong to.
    oe::BoneWeight a{0.5f, 0.25f, 0.25f, 0.0f, 1, 2, 3, 4};
    oe::BoneWeight b = a;
    // Within the tolerance of ==, but a different float, so Equals rejects it.
    b.m_Weight0 += 1e-6f;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a.Equals(mrt::Box(&oe::BoneWeight::kClassDef, &b)));
    EXPECT_TRUE(a.Equals(mrt::Box(&oe::BoneWeight::kClassDef, &a)));
    oe::BoneWeight otherBone = a;
    otherBone.m_BoneIndex3 = 5;
    EXPECT_FALSE(a == otherBone);
    // Negative indices shift arithmetically.
    const oe::BoneWeight negative{0, 0, 0, 0, -1, -8, -8, -2};
    // The terms are -1, -32, -2 and -1, which combine to 30. A logical right shift would bring in
    // zero bits at the top and change the result. The zero weights contribute nothing.
    EXPECT_EQ(-1 ^ (-8 << 2) ^ (-8 >> 2) ^ (-2 >> 1), negative.GetHashCode());
    EXPECT_EQ(1 ^ (2 << 2) ^ (3 >> 2) ^ (4 >> 1) ^ (oe::FloatHash(0.5f) << 5) ^ (oe::FloatHash(0.25f) << 4) ^
                  (oe::FloatHash(0.25f) >> 4) ^ (oe::FloatHash(0.0f) >> 3),
              a.GetHashCode());
}
}
