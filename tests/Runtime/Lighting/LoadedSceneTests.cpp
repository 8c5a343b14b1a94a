/*
 * Writes a game object with a camera, a renderer and a light to a file, loads it back as a prefab
 * and clones it. The prefab is inactive, so the onscreen camera list and the light count must stay
 * as they were. The clone is active, so it must add a camera, a light and a renderer node, and
 * destroying it must take them away again. The whole round runs once with the camera's current
 * type tree and once with an older one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TypeTree.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

// Cameras, renderers and lights read from serialized files join the camera
// registry, the renderer scene and the light manager when they wake.
namespace
{
class LoadedSceneTest : public SceneTest
{
protected:
    // A failed ASSERT leaves the test body before its own cleanup, so loaded objects may still be
    // alive here. Their ids are gathered first and destroyed afterwards, which keeps the search
    // apart from the deletion, and the base class tears down last. Ids of zero or below are left
    // out.
    void TearDown() override
    {
        std::vector<InstanceID> loaded;
        FindInstanceIDsOfType(0, &loaded, true);
        std::vector<InstanceID> stored;
        for (InstanceID id : loaded)
            if (id > 0)
                stored.push_back(id);
        DestroyWrittenObjects(stored);
        SceneTest::TearDown();
    }
};

// One game object with a camera, a mesh renderer and a light, written with
// the camera stored at its version 1 layout when oldCamera is set.
std::string WriteScene(const std::string& name, bool oldCamera)
{
    GameObject& gameObject = MakeGameObject("everything");
    Camera& camera = *static_cast<Camera*>(AddComponent(gameObject, Camera::kClassID));
    camera.SetDepth(4.0f);
    camera.SetOrthographic(true);
    camera.SetCullingMask(0x21u);
    Renderer& renderer = *static_cast<Renderer*>(AddComponent(gameObject, ClassNameToID("MeshRenderer")));
    renderer.SetSortingOrder(3);
    Light& light = *static_cast<Light*>(AddComponent(gameObject, Light::kClassID));
    light.SetType(kLightSpot);

    SerializedFileWriter writer;
    if (oldCamera)
    {
        // Only this type tree is edited; the camera keeps its values. The old layout needs the old
        // field name as well as the old version numbers.
        TypeTree tree = ObjectTypeTree(camera);
        tree.GetNode(tree.Root()).m_Version = 1;
        tree.SetFieldName(FindNodeByPath(tree.Root(), "orthographic"), "is ortho graphic");
        tree.GetNode(FindNodeByPath(tree.Root(), "m_CullingMask")).m_Version = 1;
        writer.SetTypeTree(Camera::kClassID, tree);
    }
    // Ids are noted while the objects live. In the file the game object is 1, the id the test
    // looks up, and component i is 2 + i, so the two never collide.
    std::vector<InstanceID> written{gameObject.GetInstanceID()};
    writer.AddObject(gameObject, 1);
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        writer.AddObject(*gameObject.GetComponentPtrAtIndex(i), 2 + i);
        written.push_back(gameObject.GetComponentPtrAtIndex(i)->GetInstanceID());
    }
    const std::string path = TestPath(name);
    ForgetStoredFile(path);
    // EXPECT, not ASSERT: a fatal assertion needs a function returning void, and this one returns
    // the path.
    EXPECT_TRUE(writer.WriteTo(path));
    DestroyWrittenObjects(written);
    return path;
}

TEST_F(LoadedSceneTest, LoadedComponentsJoinTheirManagers)
{
    for (bool oldCamera : {false, true})
    {
        SCOPED_TRACE(oldCamera ? "version 1 camera" : "version 2 camera");
        const std::string path = WriteScene(oldCamera ? "old.assets" : "current.assets", oldCamera);
        // Both baselines are read after WriteScene has destroyed its originals, so they do not
        // count them.
        const size_t lightsBefore = GetLightManager().GetLightCount();
        const int nodesBefore = GetRendererScene().GetNodeCount();
        GameObject* prefab =
            static_cast<GameObject*>(DereferenceInstanceID(GetPersistentManager().GetInstanceIDForPath(path, 1)));
        ASSERT_NE(nullptr, prefab);
        ASSERT_FALSE(prefab->IsActive()) << "a prefab is never active";
        Camera* stored = prefab->QueryComponent<Camera>();
        ASSERT_NE(nullptr, stored);
        EXPECT_FLOAT_EQ(4.0f, stored->GetDepth());
        EXPECT_TRUE(stored->GetOrthographic()) << "read through the old name too";
        // An old mask has its upper 16 bits filled in on load: 0x21 | 0xFFFF0000 = 0xFFFF0021. A
        // current mask is read unchanged.
        EXPECT_EQ(oldCamera ? 0xFFFF0021u : 0x21u, stored->GetCullingMask());
        const CameraRegistry::CameraList& cameras = GetCameraRegistry()->GetOnscreenCameras();
        EXPECT_EQ(cameras.end(), std::find(cameras.begin(), cameras.end(), stored->GetInstanceID()));
        EXPECT_EQ(lightsBefore, GetLightManager().GetLightCount());

        // An instance of it is active: its components join their managers.
        GameObject* instance = static_cast<GameObject*>(CloneObject(prefab));
        ASSERT_NE(nullptr, instance);
        ASSERT_TRUE(instance->IsActive());
        Camera* camera = instance->QueryComponent<Camera>();
        ASSERT_NE(nullptr, camera);
        EXPECT_NE(cameras.end(), std::find(cameras.begin(), cameras.end(), camera->GetInstanceID()));
        EXPECT_EQ(lightsBefore + 1, GetLightManager().GetLightCount());
        // The camera and the light are checked straight after cloning, but the node count is read
        // only after the renderers have been updated.
        UpdateAllRenderers();
        EXPECT_EQ(nodesBefore + 1, GetRendererScene().GetNodeCount());
        Renderer* renderer = instance->QueryComponent<Renderer>();
        ASSERT_NE(nullptr, renderer);
        EXPECT_EQ(3, renderer->GetSortingOrder());
        EXPECT_TRUE(renderer->IsInScene());

        // Read now because the camera pointer dangles once the instance is destroyed.
        const InstanceID cameraID = camera->GetInstanceID();
        DestroyGameObjectHierarchy(*instance);
        EXPECT_EQ(lightsBefore, GetLightManager().GetLightCount());
        EXPECT_EQ(nodesBefore, GetRendererScene().GetNodeCount());
        EXPECT_EQ(cameras.end(), std::find(cameras.begin(), cameras.end(), cameraID));
        DestroyGameObjectHierarchy(*prefab);
    }
}
}
