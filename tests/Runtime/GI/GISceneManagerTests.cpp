// The GI scene manager: passes by update flag in their order, nothing while
// the workflow value is 2 (frame pass, scene loads, the list hooks), the
// lights pass handing over differences by light hash, the light hash's
// quantisation, and the environment hash by ambient mode.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GI/GISceneManager.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace gi_scene_manager_tests
{
// Writes each hook it records into calls as a short string, so a test can compare the whole
// sequence at once. Lights and environment are also passed on to the base class, because the tests
// read GetLightSet and GetClientEnvironmentHash afterwards.
class RecordingClient : public GISceneManagerClient
{
public:
    // The default priority is the largest int, which sorts a client behind those with smaller
    // values.
    RecordingClient(uint32_t flags, int priority = 2147483647) : m_Flags(flags), m_Priority(priority) {}
    int GetPriority() const override { return m_Priority; }
    uint32_t GetUpdateFlags() const override { return m_Flags; }
    int SpareHook1() override { return 1; }
    void SpareHook2() override {}
    void OnGlobalCallback16() override { calls.push_back("16"); }
    void OnGlobalCallback17() override { calls.push_back("17"); }
    void OnSceneLoaded(const char* path) override { calls.push_back(std::string("load ") + path); }
    void OnUpdatePass32() override { calls.push_back("32"); }
    void ApplyLightChanges(const GILightChanges& changes) override
    {
        calls.push_back("lights +" + std::to_string(changes.added.size()) + " -" +
                        std::to_string(changes.removed.size()));
        // Copied so that a test can look at the records after the pass has returned. A pass
        // without light differences does not come here, so lastChanges then still holds the
        // previous ones.
        lastChanges.added = changes.added;
        lastChanges.removed = changes.removed;
        GISceneManagerClient::ApplyLightChanges(changes);
    }
    void ApplyEnvironment(const Hash128& hash) override
    {
        calls.push_back("environment");
        GISceneManagerClient::ApplyEnvironment(hash);
    }
    // Chooses which lights the lights pass sees: with 4, a light whose lightmapping value is 1 is
    // left out; with 7 it is let in. A new mask takes effect at the next pass, without adding the
    // client again.
    uint32_t GetLightmappingMask() const override { return mask; }
    void Update() override { calls.push_back("64"); }

    std::vector<std::string> calls;
    GILightChanges lastChanges;
    // The real-time lights, as the runtime asks.
    uint32_t mask = 4;

private:
    uint32_t m_Flags;
    int m_Priority;
};

// Owns the two clients that the tests register by address, and swaps in lightmap settings for the
// tests that ask for them. TearDown has to undo both, since the manager and the context outlive
// the fixture.
class GISceneManagerTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        ASSERT_TRUE(IsGISceneManagerCreated()) << "made by the runtime's initialisation";
        // Flat grey at intensity 1 has a valid environment hash, so the first environment pass has
        // something to hand over.
        GetRenderSettings().SetAmbient(kAmbientFlat, ColorRGBAf(0.5f, 0.5f, 0.5f, 1), ColorRGBAf(0, 0, 0, 1),
                                       ColorRGBAf(0, 0, 0, 1), 1.0f);
    }
    void TearDown() override
    {
        // Both clients are removed whatever the test added, so RemoveClient is also called for one
        // that was never registered. Left in the list, a client would be a dangling pointer once
        // the fixture is gone.
        for (RecordingClient* client : {&all, &lightsOnly})
            GetGISceneManagerPtr()->RemoveClient(client);
        // Set only by tests that called UseLightmapSettings. The previous manager goes back into
        // the context before the object is destroyed, so the context does not point to a dead one.
        if (settings != nullptr)
        {
            SetManagerInContext(kLightmapSettings, previous);
            DestroySingleObject(settings);
        }
        GetRenderSettings().Reset();
        SceneTest::TearDown();
    }
    void UseLightmapSettings()
    {
        settings = static_cast<LightmapSettings*>(
            Object::Produce(LightmapSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        // Has to be read before the next line replaces it, or TearDown would have nothing to
        // restore.
        previous = GetManagerFromContext(kLightmapSettings);
        SetManagerInContext(kLightmapSettings, settings);
        // The runtime stays out of these passes.
        settings->GetGISettings().m_EnableRealtimeLightmaps = 0;
    }

    // Priorities 5 and 1 lie on either side of the runtime's own client at 3.
    RecordingClient all{kGIUpdateLights | kGIUpdateEnvironment | kGIUpdatePass32 | kGIUpdateFrame, 5};
    RecordingClient lightsOnly{kGIUpdateLights, 1};
    LightmapSettings* settings = nullptr;
    Object* previous = nullptr;
};

TEST_F(GISceneManagerTest, PassesRunByFlagInTheirOrderAndTheHooksReachTheClients)
{
    GISceneManager& manager = *GetGISceneManagerPtr();
    RecordingClient none(0, 0);
    manager.AddClient(&all);
    manager.AddClient(&none);
    manager.AddClient(&lightsOnly);
    // Sorted by priority: none (0), lightsOnly (1), then the runtime (3), all (5).
    ASSERT_GE(manager.GetClients().size(), 3u);
    // The clients were added as all, none, lightsOnly, so these positions come from the priorities
    // and not from the order of adding.
    EXPECT_EQ(&none, manager.GetClients()[0]);
    EXPECT_EQ(&lightsOnly, manager.GetClients()[1]);
    MakeLight("sun", kLightDirectional);
    GetPlayerLoopCallbacks().Run(kGlobalIlluminationUpdate);
    // The lights and environment entries appear because the sun and the ambient colour are new to
    // this client; 32 and 64 come on every run.
    EXPECT_EQ((std::vector<std::string>{"32", "lights +1 -0", "environment", "64"}), all.calls);
    EXPECT_EQ((std::vector<std::string>{"lights +1 -0"}), lightsOnly.calls);
    EXPECT_TRUE(none.calls.empty()) << "active, but flags 0: no pass at all";
    // Nothing changed: only the passes that always run.
    all.calls.clear();
    GetPlayerLoopCallbacks().Run(kGlobalIlluminationUpdate);
    EXPECT_EQ((std::vector<std::string>{"32", "64"}), all.calls);

    all.calls.clear();
    GetGlobalCallbacks().list16.Invoke();
    GetGlobalCallbacks().list17.Invoke();
    manager.OnSceneLoaded("mainData");
    EXPECT_EQ((std::vector<std::string>{"16", "17", "load mainData"}), all.calls);
    // This client is local to the test and TearDown does not know it, so it must leave the manager
    // before it goes out of scope.
    manager.RemoveClient(&none);
}

TEST_F(GISceneManagerTest, WorkflowValueTwoStopsEveryPassAndForward)
{
    UseLightmapSettings();
    GISceneManager& manager = *GetGISceneManagerPtr();
    manager.AddClient(&all);
    MakeLight("sun", kLightDirectional);
    // Set before the first run, so an empty list below means that not one pass or hook got
    // through.
    settings->SetGIUpdateMode(2);
    GetPlayerLoopCallbacks().Run(kGlobalIlluminationUpdate);
    GetGlobalCallbacks().list16.Invoke();
    GetGlobalCallbacks().list17.Invoke();
    manager.OnSceneLoaded("mainData");
    EXPECT_TRUE(all.calls.empty());
    // The stopped run still read and kept the workflow value.
    EXPECT_EQ(2, manager.GetLastWorkflowValue());
    settings->SetGIUpdateMode(1);
    GetPlayerLoopCallbacks().Run(kGlobalIlluminationUpdate);
    // Pass 32, lights, environment and pass 64: the light made while the passes were stopped is
    // picked up now.
    EXPECT_EQ(4u, all.calls.size());
}

TEST_F(GISceneManagerTest, LightsPassHandsOverDifferencesByHash)
{
    GISceneManager& manager = *GetGISceneManagerPtr();
    manager.AddClient(&lightsOnly);
    Light& point = MakeLight("point", kLightPoint, Vector3f(1, 2, 3));
    Light& bakedOnly = MakeLight("baked only", kLightPoint);
    bakedOnly.SetLightmapping(1);
    manager.Update();
    ASSERT_EQ(1u, lightsOnly.lastChanges.added.size()) << "value 1 is outside the mask 4";
    EXPECT_EQ(point.GetInstanceID(), lightsOnly.lastChanges.added[0].instanceID);
    // Kept because the later removal is reported under this old key, which can't be computed again
    // once the range has changed.
    const Hash128 before = lightsOnly.lastChanges.added[0].key;
    lightsOnly.mask = 7;
    manager.Update();
    // Only the newly admitted light is handed over; the point light is already in the client's set
    // and is not repeated.
    EXPECT_EQ(1u, lightsOnly.lastChanges.added.size());
    EXPECT_EQ(bakedOnly.GetInstanceID(), lightsOnly.lastChanges.added[0].instanceID);
    EXPECT_EQ(2u, lightsOnly.GetLightSet().size());

    // A change of a GI value: once removed under the old hash, once added.
    point.SetRange(20.0f);
    manager.Update();
    // The light is matched by hash and not by instance, so one changed value yields a removal and
    // an addition in the same pass.
    ASSERT_EQ(1u, lightsOnly.lastChanges.removed.size());
    EXPECT_EQ(before, lightsOnly.lastChanges.removed[0].key);
    ASSERT_EQ(1u, lightsOnly.lastChanges.added.size());
    EXPECT_EQ(ComputeGILightHash(point), lightsOnly.lastChanges.added[0].key);
    // Disabled: removed.
    point.SetEnabled(false);
    manager.Update();
    EXPECT_EQ("lights +0 -1", lightsOnly.calls.back());
    EXPECT_EQ(1u, lightsOnly.GetLightSet().size());
    // Reset forgets the lights: the next pass adds the remaining one again.
    lightsOnly.Reset();
    manager.Update();
    // The remaining light is the one with lightmapping value 1, still admitted by mask 7. Reset
    // reports no removals: the count after the minus is 0.
    EXPECT_EQ("lights +1 -0", lightsOnly.calls.back());
}

TEST_F(GISceneManagerTest, LightHashQuantisesTheMatrixAndDropsADirectionalTranslation)
{
    Light& sun = MakeLight("sun", kLightDirectional);
    Light& point = MakeLight("point", kLightPoint, Vector3f(1, 2, 3));
    // Tells whether moving the light changes its hash. The move is not undone, so a second call
    // starts from the new position. OnTransformChanged is called by hand so that the light knows
    // of the move before the second hash is taken.
    auto moved = [](Light& light, const Vector3f& by) {
        Transform& t = light.GetGameObject().GetComponentTransform();
        const Hash128 before = ComputeGILightHash(light);
        t.SetPosition(t.GetPosition() + by);
        light.OnTransformChanged();
        return ComputeGILightHash(light) != before;
    };
    EXPECT_FALSE(moved(sun, Vector3f(5, 0, 0))) << "a directional light's position does not matter";
    EXPECT_FALSE(moved(point, Vector3f(0.0001f, 0, 0))) << "below half a thousandth";
    // In thousandths, x went from 1000 to 1000.1 in the call above, which still quantises to 1000;
    // now it reaches 1010.1 and gives another value.
    EXPECT_TRUE(moved(point, Vector3f(0.01f, 0, 0)));
    Hash128 before = ComputeGILightHash(sun);
    // A quarter turn about the y axis: both non-zero components are the sine and cosine of 45
    // degrees.
    sun.GetGameObject().GetComponentTransform().SetRotation(Quaternionf(0.0f, 0.7071068f, 0.0f, 0.7071068f));
    sun.OnTransformChanged();
    EXPECT_NE(before, ComputeGILightHash(sun)) << "rotating it does";
    // Raw bits: the smallest change of range, colour or intensity counts.
    before = ComputeGILightHash(point);
    // nextafter gives the neighbouring float in the direction of its second argument. It returns
    // the value unchanged if the two are equal, so the intensity must not already be 10.
    point.SetIntensity(std::nextafter(point.GetIntensity(), 10.0f));
    EXPECT_NE(before, ComputeGILightHash(point));
    // Taken afresh, since the changed intensity would otherwise make the comparison pass even if
    // colour were ignored.
    before = ComputeGILightHash(point);
    ColorRGBAf color = point.GetColor();
    color.g = std::nextafter(color.g, 0.0f);
    point.SetColor(color);
    EXPECT_NE(before, ComputeGILightHash(point));
}

TEST_F(GISceneManagerTest, EnvironmentHashByAmbientMode)
{
    RenderSettings& rs = GetRenderSettings();
    const ColorRGBAf grey(0.5f, 0.5f, 0.5f, 1.0f), black(0, 0, 0, 0.3f);
    // One ambient setup; zero says that its hash is expected to be invalid.
    struct Case
    {
        const char* name;
        int mode;
        ColorRGBAf sky;
        float intensity;
        bool zero;
    } cases[] = {
        {"flat grey", kAmbientFlat, grey, 1.0f, false},   {"flat black, any alpha", kAmbientFlat, black, 1.0f, true},
        {"trilight black", kAmbientTrilight, black, 1.0f, false}, {"trilight, no intensity", kAmbientTrilight, grey, 0.0f, true},
        {"flat, no intensity", kAmbientFlat, grey, 0.0f, true},   {"skybox without material", kAmbientSkybox, grey, 1.0f, false},
        {"custom mode", kAmbientCustom, grey, 1.0f, false},
    };
    for (const Case& c : cases)
    {
        // The other two colours are black in every case, so the mode, the sky colour and the
        // intensity decide the result. Black sky gives no hash in flat mode but a valid one in
        // trilight mode, while intensity 0 gives none in either.
        rs.SetAmbient(c.mode, c.sky, black, black, c.intensity);
        EXPECT_EQ(c.zero, !ComputeGIEnvironmentHash().IsValid()) << c.name;
    }
    // Flat and trilight hashes differ for the same sky colour; the
    // intensity scales the colours.
    rs.SetAmbient(kAmbientFlat, grey, black, black, 1.0f);
    const Hash128 flat = ComputeGIEnvironmentHash();
    rs.SetAmbient(kAmbientTrilight, grey, black, black, 1.0f);
    EXPECT_NE(flat, ComputeGIEnvironmentHash());
    // 0.25 x 2 equals the grey 0.5 x 1, and the alpha 0.5 x 2 equals 1 as well, so the scaled
    // colour is the same as before.
    rs.SetAmbient(kAmbientFlat, ColorRGBAf(0.25f, 0.25f, 0.25f, 0.5f), black, black, 2.0f);
    EXPECT_EQ(flat, ComputeGIEnvironmentHash());

    // The environment pass hands over only a changed hash.
    GISceneManager& manager = *GetGISceneManagerPtr();
    manager.AddClient(&all);
    manager.Update();
    // Nothing changed since the pass before, so this one must add no environment entry. The first
    // and third passes make up the two counted below.
    manager.Update();
    rs.SetAmbient(kAmbientTrilight, grey, black, black, 1.0f);
    manager.Update();
    int environments = 0;
    for (const std::string& call : all.calls)
        environments += call == "environment";
    EXPECT_EQ(2, environments);
    EXPECT_NE(flat, all.GetClientEnvironmentHash());
    // The client ends with the trilight hash, the one that the current render settings give.
    EXPECT_EQ(ComputeGIEnvironmentHash(), all.GetClientEnvironmentHash());
}
}
