/*
 * Makes assets that record their own loading and writes them, alone or with whole hierarchies, to
 * files that a test can load back. A TestFileBuilder gathers objects and external references, and
 * its Write saves the file and then destroys the originals, so objects found later come from
 * loading. The event list, the wake-up cost and the visit switch are shared by all test assets and
 * keep their state until a test changes them.
 */
#include "tests/support/PreloadFixtures.h"

#include <algorithm>
#include <type_traits>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Preload/PreloadData.h"
#include "Runtime/Preload/PreloadRegistration.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestFolders.h"

namespace orvex::test
{
namespace
{
// Grows with each load until a caller clears it through the reference that PreloadEvents returns.
std::vector<std::string> g_PreloadEvents;
double g_WakeUpCost = 0.0;
bool g_VisitLoads = false;
}

IMPLEMENT_REGISTER_CLASS(TestAsset, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TestAsset)

namespace
{
// In place of the placeholders, before the engine registers its classes.
struct PreloadClassReplacement
{
    PreloadClassReplacement()
    {
        RegisterPreloadClasses();
        ReplacePlaceholderClass(TestAsset::kClassID, &RegisterClass_TestAsset);
    }
} g_PreloadClassReplacement;
}

template<class TransferFunction>
void TestAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(value, "value");
    transfer.Transfer(references, "references");
    // Decided at compile time, so the other transfers contain none of this. With the switch on,
    // each reference is dereferenced in the middle of the reference visit, while the visitor is
    // still at work on this asset.
    if constexpr (std::is_same_v<TransferFunction, PPtrVisitTransfer>)
        if (g_VisitLoads)
            for (const PPtr<Object>& reference : references)
                reference.Dereference();
}

void TestAsset::OnAfterLoad(int mode)
{
    NamedObject::OnAfterLoad(mode);
    // An asset named "aShared" loaded with mode 3 adds "aShared.OnAfterLoad(3)". The entry comes
    // after the base class has finished its own part.
    g_PreloadEvents.push_back(std::string(GetName()) + ".OnAfterLoad(" + std::to_string(mode) + ")");
    // Moves the manual clock instead of sleeping, so a load can appear to take long without
    // slowing the test. At zero the clock is left alone.
    if (g_WakeUpCost > 0.0)
        AdvanceManualTimeSinceStartupForTests(g_WakeUpCost);
}

std::vector<std::string>& PreloadEvents()
{
    return g_PreloadEvents;
}

void SetTestAssetVisitLoads(bool loads)
{
    g_VisitLoads = loads;
}

void SetTestAssetWakeUpCost(double seconds)
{
    g_WakeUpCost = seconds;
}

TestAsset& MakeTestAsset(const char* name, int32_t value)
{
    TestAsset& asset = static_cast<TestAsset&>(MakeObjectOfClass(TestAsset::kClassID, name));
    asset.value = value;
    return asset;
}

Object& MakeObjectOfClass(int classID, const char* name)
{
    Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
    EXPECT_NE(nullptr, object) << classID;
    if (name != nullptr)
        object->SetName(name);
    return *object;
}

// ---- TestFileBuilder

TestFileBuilder::TestFileBuilder() : writer(15, false)
{
    // Read back with the classes' own layouts.
    writer.typeTrees = false;
}

// Path IDs follow the order of the Add calls. WriteTestLevel names some of them as literals, so
// reordering its calls changes what those literals refer to.
int64_t TestFileBuilder::Add(Object& object)
{
    const int64_t pathID = m_NextPathID++;
    writer.AddObject(object, pathID);
    m_Added.emplace_back(object.GetInstanceID(), pathID);
    return pathID;
}

// Depth first: the object, its components, then each child's subtree, so the path IDs of one
// subtree are consecutive.
void TestFileBuilder::AddHierarchy(GameObject& root)
{
    Add(root);
    for (int i = 0; i < root.GetComponentCount(); ++i)
        if (Component* component = root.GetComponentPtrAtIndex(i))
            Add(*component);
    if (Transform* transform = root.GetTransformComponent())
        for (int i = 0; i < transform->GetChildrenCount(); ++i)
            if (GameObject* child = transform->GetChild(i).GetGameObjectPtr())
                AddHierarchy(*child);
}

// The object lives in another file, and pathID must be the one that file's builder gave it. Call
// this before that builder's Write, which destroys the object.
void TestFileBuilder::MapExternal(const Object& object, const std::string& path, int64_t pathID)
{
    writer.MapReference(object.GetInstanceID(), writer.FindOrAddExternal(path), pathID);
}

// Zero means the object was not added. Write empties the list, so ask before writing.
int64_t TestFileBuilder::PathIDOf(const Object& object) const
{
    for (const auto& added : m_Added)
        if (added.first == object.GetInstanceID())
            return added.second;
    return 0;
}

std::string TestFileBuilder::Write(const std::string& name)
{
    const std::string path = TestPath(name);
    ForgetStoredFile(path);
    EXPECT_TRUE(writer.WriteTo(path)) << path;
    std::vector<InstanceID> ids;
    for (const auto& added : m_Added)
        ids.push_back(added.first);
    // References to the added objects dangle from here on. Without this step, a search by name
    // could find the original instead of the loaded copy.
    DestroyWrittenObjects(ids);
    m_Added.clear();
    return path;
}

// The files form a chain: the scene's referrer points at the shared asset, and the preload data
// beside that asset points at the one in the extra file.
TestLevelFiles WriteTestLevel(const std::string& prefix)
{
    TestLevelFiles files;
    files.scene = TestPath(prefix + ".level");
    files.assets = TestPath(prefix + "_shared.assets");
    files.extra = TestPath(prefix + "_extra.assets");

    TestFileBuilder extra;
    TestAsset& preloaded = MakeTestAsset((prefix + "Preloaded").c_str(), 1);
    extra.Add(preloaded);

    TestFileBuilder shared;
    PreloadData& preload = static_cast<PreloadData&>(MakeObjectOfClass(PreloadData::kClassID, "preload"));
    preload.m_Assets.push_back(PPtr<Object>(&preloaded));
    // Path ID 1 is the first and only Add of the extra builder.
    shared.MapExternal(preloaded, files.extra, 1);
    shared.Add(preload);
    TestAsset& sharedAsset = MakeTestAsset((prefix + "Shared").c_str(), 2);
    shared.Add(sharedAsset);
    shared.Add(MakeObjectOfClass(ClassNameToID("Texture2D"), (prefix + "SharedTexture").c_str()));

    TestFileBuilder scene;
    GameObject& root = MakeGameObject((prefix + "Root").c_str());
    AddTestComponent<TestListener>(root);
    GameObject& child = MakeGameObject((prefix + "Child").c_str(), root.GetTransformComponent());
    AddTestComponent<TestListener>(child);
    TestReferrer& referrer = AddTestComponent<TestReferrer>(child);
    MakeGameObject((prefix + "Grandchild").c_str(), child.GetTransformComponent());
    GameObject& other = MakeGameObject((prefix + "Other").c_str());
    Object& sceneTexture = MakeObjectOfClass(ClassNameToID("Texture2D"), (prefix + "SceneTexture").c_str());
    referrer.first = PPtr<Object>(&sharedAsset);
    referrer.second = PPtr<Object>(&sceneTexture);
    // Path ID 2 because the shared builder added the preload data first and this asset second.
    scene.MapExternal(sharedAsset, files.assets, 2);
    scene.AddHierarchy(root);
    scene.AddHierarchy(other);
    for (const char* manager : {"RenderSettings", "LightmapSettings", "NavMeshSettings", "TagManager"})
        scene.Add(MakeObjectOfClass(ClassNameToID(manager)));
    scene.Add(sceneTexture);

    // Referring files are written before the files they refer to. Writing the extra file first
    // would destroy the preloaded asset while the preload data still points at it.
    scene.Write(prefix + ".level");
    shared.Write(prefix + "_shared.assets");
    extra.Write(prefix + "_extra.assets");
    return files;
}

// Returns the first match or null. With several objects of one name the list's order decides, so
// give each level its own prefix.
Object* FindLoadedObjectNamed(int classID, const std::string& name)
{
    std::vector<Object*> objects;
    FindObjectsOfType(classID, &objects, true);
    for (Object* object : objects)
        if (name == object->GetName())
            return object;
    return nullptr;
}

// Works on IDs, not pointers, because destroying one object can take others with it; each ID is
// looked up again and skipped if its object is gone. Objects whose ID is not positive are left
// alone.
void DestroyObjectsFromFiles()
{
    std::vector<InstanceID> ids;
    FindInstanceIDsOfType(GameObject::kClassID, &ids, true);
    for (InstanceID id : ids)
        if (Object* object = FindLoadedObject(id))
            if (id > 0)
            {
                Transform* transform = static_cast<GameObject*>(object)->GetTransformComponent();
                // Only roots are destroyed directly; children are left to go with their parent.
                if (transform == nullptr || transform->GetParent() == nullptr)
                    DestroyObjectChecked(object);
            }
    ids.clear();
    // The second pass takes the objects with positive IDs that the hierarchies did not take along,
    // such as assets and settings.
    FindInstanceIDsOfType(0, &ids, true);
    for (InstanceID id : ids)
        if (id > 0)
            if (Object* object = FindLoadedObject(id))
                DestroySingleObject(object);
}
}
