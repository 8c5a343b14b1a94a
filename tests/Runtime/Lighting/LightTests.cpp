#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Lighting/Light.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
class LightTest : public SceneTest
{
};

TEST_F(LightTest, ConsistencyClampsTheStoredSettings)
{
    Light& light = MakeLight("light", kLightSpot);
    light.SetType(7);
    light.SetLightmapping(3);  // two modes at once
    light.SetSpotAngle(200.0f);
    light.SetRange(-1.0f);
    light.CheckConsistency();
    EXPECT_EQ(kLightArea, light.GetType());
    EXPECT_EQ(4, light.GetLightmapping());
    EXPECT_FLOAT_EQ(179.0f, light.GetSpotAngle());
    EXPECT_FLOAT_EQ(0.0f, light.GetRange());
    light.SetLightmapping(2);
    light.CheckConsistency();
    EXPECT_EQ(2, light.GetLightmapping()) << "one mode is kept";
}

TEST_F(LightTest, OlderVersionsDeriveTheCookieSizeAndDoubleTheIntensity)
{
    Light& source = MakeLight("source", kLightSpot);
    source.SetSpotAngle(40.0f);
    source.SetIntensity(0.75f);
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(source, 0);
    TypeTree tree = ObjectTypeTree(source);
    ASSERT_EQ(6, tree.Root()->m_Version);

    struct Case
    {
        int version;
        float cookieSize;
        float intensity;
    } cases[] = {{6, source.GetCookieSize(), 0.75f}, {5, source.GetCookieSize(), 1.5f}, {2, 80.0f, 1.5f}};
    for (const Case& c : cases)
    {
        tree.GetNode(tree.Root()).m_Version = static_cast<int16_t>(c.version);
        Light& read = MakeLight("read", kLightPoint);
        ASSERT_TRUE(ReadObjectBytes(read, bytes, tree, Reader::Converting)) << c.version;
        EXPECT_FLOAT_EQ(c.cookieSize, read.GetCookieSize()) << c.version;
        EXPECT_FLOAT_EQ(c.intensity, read.GetIntensity()) << c.version << " (gamma colour space)";
        EXPECT_EQ(kLightSpot, read.GetType());
    }
}

TEST_F(LightTest, EnabledActiveLightsAreListedInOrderOfRegistration)
{
    const size_t before = GetLightManager().GetLightCount();
    Light& first = MakeLight("first", kLightPoint);
    Light& second = MakeLight("second", kLightPoint);
    EXPECT_EQ(before + 2, GetLightManager().GetLightCount());
    first.SetEnabled(false);
    EXPECT_EQ(before + 1, GetLightManager().GetLightCount());
    first.SetEnabled(true);
    std::vector<Light*> order;
    for (LightListNode& node : GetLightManager().GetAllLights())
        order.push_back(node.GetData());
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(&second, order[order.size() - 2]);
    EXPECT_EQ(&first, order.back()) << "re-enabled lights go last";
    second.GetGameObject().SetActive(false);
    EXPECT_EQ(before + 1, GetLightManager().GetLightCount());
}
}
