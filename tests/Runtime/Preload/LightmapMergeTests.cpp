// Every scene brings its lightmaps: a scene loaded on top of the open one
// gives its lightmaps to the open scene's lightmap settings, and its
// renderers' indices move past the lightmaps already there. Real loads of
// written scenes through the background loader.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/SceneFixtures.h"

namespace lightmap_merge_tests
{
using namespace orvex::test;

// Fixture for loading scene files that the tests write themselves. Each scene takes a prefix of
// its own, which names its file, its textures and its game objects, so a test can tell two loaded
// scenes apart by name.
class LightmapMergeTest : public SceneTest
{
protected:
    void TearDown() override
    {
        // The loader goes first, while the objects its operations brought in still exist; the base
        // fixture cleans up last.
        DestroyPreloadManager();
        DestroyObjectsFromFiles();
        SceneTest::TearDown();
    }

    // A scene of `count` lightmaps (texture "<prefix>i" each, the last
    // reference left empty when lastMissing) and one renderer per given pair
    // of (baked, real-time) indices, on game objects "<prefix>R<i>".
    static std::string WriteScene(const std::string& prefix, int count, bool lastMissing,
                                  const std::vector<std::pair<int, int>>& renderers)
    {
        TestFileBuilder scene;
        dynamic_array<LightmapData> lightmaps;
        for (int i = 0; i < count; ++i)
        {
            LightmapData data;
            // Only the final entry can stay empty: with count 5 and lastMissing, textures 0 to 3
            // are written and entry 4 has no reference, yet the array still has five entries.
            if (!(lastMissing && i == count - 1))
            {
                Object& texture = MakeObjectOfClass(Texture2D::kClassID, (prefix + std::to_string(i)).c_str());
                scene.Add(texture);
                data.m_Lightmap = static_cast<Texture*>(&texture);
            }
            lightmaps.push_back(data);
        }
        // Written even when count is 0, so a scene without lightmaps still brings a settings
        // object that the load has to deal with.
        auto& settings = static_cast<LightmapSettings&>(MakeObjectOfClass(LightmapSettings::kClassID));
        settings.SetLightmaps(lightmaps);
        scene.Add(settings);
        for (size_t i = 0; i < renderers.size(); ++i)
        {
            GameObject& gameObject = MakeGameObject((prefix + "R" + std::to_string(i)).c_str());
            auto& renderer = *static_cast<Renderer*>(AddComponent(gameObject, ClassNameToID("MeshRenderer")));
            // The pairs hold plain ints, so a row can carry -1, which the tests read back as
            // 0xFFFF, next to the raw values 0xFFFE and 0xFFFF.
            renderer.SetLightmapIndex(renderers[i].first, kLightmapBaked);
            renderer.SetLightmapIndex(renderers[i].second, kLightmapRealtime);
            scene.AddHierarchy(gameObject);
        }
        return scene.Write(prefix + ".level");
    }

    static void Load(const std::string& path, int mode)
    {
        LoadSceneOperation* operation = LoadSceneOperation::Create(path, "", 1, mode, true);
        // Runs the load to its end here, so the caller can look at the loaded objects as soon as
        // this returns.
        GetPreloadManager().WaitForAllOperations();
        // A failed ASSERT leaves this helper only; the calling test goes on with its own checks.
        ASSERT_TRUE(operation->IsDone());
        operation->Release();
    }

    static Renderer* FindRenderer(const std::string& name)
    {
        std::vector<Object*> renderers;
        FindObjectsOfType(ClassNameToID("MeshRenderer"), &renderers);
        for (Object* object : renderers)
        {
            Renderer* renderer = static_cast<Renderer*>(object);
            // A renderer without a game object is passed over before its name is asked for. The
            // first match wins, so a name should be loaded once when a test looks it up.
            if (renderer->GetGameObjectPtr() != nullptr && name == renderer->GetGameObject().GetName())
                return renderer;
        }
        return nullptr;
    }

    // Counts the loaded settings objects whether or not one is bound in the manager context, which
    // shows both a leftover from a load and an unbound one.
    static size_t SettingsCount()
    {
        std::vector<Object*> all;
        FindObjectsOfType(LightmapSettings::kClassID, &all);
        return all.size();
    }
};

TEST_F(LightmapMergeTest, AnAdditiveSceneAppendsItsLightmapsAndOffsetsItsRenderers)
{
    const std::string five = WriteScene("Five", 5, true, {});
    // The three renderers cover an ordinary index in either slot and the values that must not
    // move: 0xFFFE, 0xFFFF and -1.
    const std::string three = WriteScene("Three", 3, false, {{2, 0xFFFF}, {0xFFFE, 1}, {-1, 0xFFFE}});

    Load(five, LoadSceneOperation::kLoadLevel);
    LightmapSettings* open = GetLightmapSettingsPtr();
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open->GetLightmapTextureCount(), 5);
    EXPECT_EQ(open->GetLightmapTextures()[4].lightmap, GetBlackTextureID()) << "a missing texture is black";
    EXPECT_NE(open->GetLightmapTextures()[0].lightmap, GetBlackTextureID());

    Load(three, LoadSceneOperation::kLoadAdditive);
    // The same pointer as before: the additive load changed the open settings in place and did not
    // bind its own.
    EXPECT_EQ(GetLightmapSettingsPtr(), open);
    EXPECT_EQ(SettingsCount(), 1u) << "the loaded settings were destroyed";
    // 5 entries were open and 3 came in. The empty fifth entry keeps its place, so the offset is 5
    // and not 4.
    ASSERT_EQ(open->GetLightmaps().size(), 8u);
    ASSERT_EQ(open->GetLightmapTextureCount(), 8);
    // The second scene's third texture is entry 7, where its renderer with
    // baked index 2 now looks.
    Object* thirdTexture = FindLoadedObjectNamed(Texture2D::kClassID, "Three2");
    ASSERT_NE(thirdTexture, nullptr);
    EXPECT_EQ(open->GetLightmapTextures()[7].lightmap, static_cast<Texture*>(thirdTexture)->GetTextureID());
    // Ordinary indices move by 5: baked 2 becomes 7 and real-time 1 becomes 6. 0xFFFE and 0xFFFF
    // stay as they were, and -1 reads as 0xFFFF.
    const struct
    {
        const char* name;
        uint16_t baked, realtime;
    } expected[] = {{"ThreeR0", 7, 0xFFFF}, {"ThreeR1", 0xFFFE, 6}, {"ThreeR2", 0xFFFF, 0xFFFE}};
    for (const auto& row : expected)
    {
        Renderer* renderer = FindRenderer(row.name);
        ASSERT_NE(renderer, nullptr) << row.name;
        EXPECT_EQ(renderer->GetLightmapIndexRaw(kLightmapBaked), row.baked) << row.name;
        EXPECT_EQ(renderer->GetLightmapIndexRaw(kLightmapRealtime), row.realtime) << row.name;
    }

    // A single load replaces it all: the scene's own settings, indices as stored.
    Load(three, LoadSceneOperation::kLoadLevel);
    // Fetched again because the single load replaced the settings that `open` points to.
    LightmapSettings* replaced = GetLightmapSettingsPtr();
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->GetLightmaps().size(), 3u);
    // The additive copy had a renderer of this name with index 7, so finding 2 also shows that the
    // old scene is gone.
    Renderer* renderer = FindRenderer("ThreeR0");
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->GetLightmapIndexRaw(kLightmapBaked), 2);
}

// A scene without lightmaps merges nothing, and with no open scene's
// settings to merge into the loaded settings still go.
TEST_F(LightmapMergeTest, ScenesWithoutLightmapsOrWithoutAnOpenManagerOnlyLoseTheirSettings)
{
    const std::string none = WriteScene("None", 0, false, {{1, 2}});
    const std::string two = WriteScene("Two", 2, false, {{1, 0}});
    Load(two, LoadSceneOperation::kLoadLevel);
    // Kept for the whole test: neither additive load below may replace this object, and the test
    // binds it again at the end.
    LightmapSettings* open = GetLightmapSettingsPtr();
    ASSERT_NE(open, nullptr);
    Load(none, LoadSceneOperation::kLoadAdditive);
    EXPECT_EQ(open->GetLightmaps().size(), 2u);
    EXPECT_EQ(SettingsCount(), 1u);
    Renderer* renderer = FindRenderer("NoneR0");
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->GetLightmapIndexRaw(kLightmapBaked), 1) << "nothing appended, nothing moved";

    // Takes the settings out of the context without destroying them, so the next additive load
    // finds nothing to merge into although the object still exists.
    SetManagerInContext(kLightmapSettings, nullptr);
    Load(two, LoadSceneOperation::kLoadAdditive);
    EXPECT_EQ(SettingsCount(), 1u) << "the loaded settings went; the unbound one stays";
    // Still the 2 entries of the first load; a merge into the unbound object would have made 4.
    EXPECT_EQ(open->GetLightmaps().size(), 2u);
    // Bound again so that the fixture tears down with the context as the first load left it.
    SetManagerInContext(kLightmapSettings, open);
}
}
