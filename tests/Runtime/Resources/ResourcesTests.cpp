#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestImage.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Mono/EngineScriptingClasses.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Resources/ResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TransferRoundTrip.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

using namespace orvex::test;

namespace resources_tests
{
const char* const kMissingText = " could not be loaded from the resource file!";

class BuiltinResourcesTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        DestroyBuiltinResourceManager();
        path = TestPath("orvex default resources");
        ASSERT_TRUE(WriteBuiltinResourcesFile(path, {{10100, ClassNameToID("Material"), "Arial.ttf"},
                                                     {10102, ClassNameToID("Font"), "Arial.ttf"},
                                                     {10103, ClassNameToID("Texture2D"), "Arial.ttf"},
                                                     {10001, ClassNameToID("Texture2D"), "Soft.psd"},
                                                     {105, ClassNameToID("Shader"), "Internal-Halo.shader"},
                                                     // what a material without a shader draws with
                                                     {17, ClassNameToID("Shader"), "Internal-ErrorShader.shader",
                                                      "Shader \"Hidden/Error\" { SubShader { Pass { } } }"}}));
    }
    void TearDown() override
    {
        DestroyBuiltinResourceManager();
        SceneTest::TearDown();
    }
    std::string path;
};

// Before the table is filled only the early names are looked up (and find
// nothing); afterwards rows match by exact name and exact class.
TEST_F(BuiltinResourcesTest, TheTableByNameAndClass)
{
    {
        LogCapture log;
        EXPECT_EQ(nullptr, GetBuiltinResourceManager().GetResource(ClassNameToID("Shader"), "Internal-ErrorShader.shader"));
        EXPECT_EQ(0u, log.Count()) << "not an early name: silent";
        EXPECT_EQ(nullptr, GetBuiltinResourceManager().GetResource(ClassNameToID("Texture2D"), "Soft.psd"));
        EXPECT_EQ(1u, log.CountContaining(std::string("The resource Soft.psd") + kMissingText));
    }
    UseBuiltinResourcesFile(path);
    EXPECT_EQ(std::string(kBuiltinResourcesPath), GetBuiltinResourceManager().GetResourceFilePath());
    // The instance ID without loading.
    const InstanceID soft = GetBuiltinResourceManager().FindResourceInstanceID(ClassNameToID("Texture2D"), "Soft.psd");
    EXPECT_NE(0, soft);
    EXPECT_EQ(nullptr, FindLoadedObject(soft));
    EXPECT_EQ(0, GetBuiltinResourceManager().FindResourceInstanceID(ClassNameToID("Texture"), "Soft.psd"));


    struct Case
    {
        const char* className;
        const char* name;
        const char* found;  // the object's class, or null
    } cases[] = {
        {"Font", "Arial.ttf", "Font"},
        {"Texture2D", "Arial.ttf", "Texture2D"},
        {"Material", "Arial.ttf", "Material"},
        {"Shader", "Arial.ttf", nullptr},
        {"Texture2D", "soft.psd", nullptr},
        {"Texture", "Soft.psd", nullptr},
        {"Texture2D", "Soft.psd", "Texture2D"},
        {"Shader", "Internal-Halo.shader", "Shader"},
        {"Shader", "UI/UI-Default.shader", nullptr},
        {"Shader", "Normal-Diffuse.shader", nullptr},
        {"Mesh", "Cube.fbx", nullptr},  // a row whose object the file lacks
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.className) + " " + c.name);
        LogCapture log;
        Object* object = GetBuiltinResourceManager().GetResource(ClassNameToID(c.className), c.name);
        if (c.found != nullptr)
        {
            ASSERT_NE(nullptr, object);
            EXPECT_STREQ(c.found, object->GetClassName());
            // (Shaders print their own support warnings when they load.)
            EXPECT_EQ(0u, log.CountContaining("The resource")) << log.AllText();
        }
        else
        {
            EXPECT_EQ(nullptr, object);
            EXPECT_EQ(1u, log.CountContaining(std::string("The resource ") + c.name + kMissingText));
        }
    }

    // Destroying the loaded ones empties the table.
    Object* font = GetBuiltinResourceManager().GetResource(ClassNameToID("Font"), "Arial.ttf");
    ASSERT_NE(nullptr, font);
    const InstanceID fontID = font->GetInstanceID();
    GetBuiltinResourceManager().DestroyLoadedResources();
    EXPECT_EQ(nullptr, FindLoadedObject(fontID));
    EXPECT_EQ(0u, GetBuiltinResourceManager().GetEntryCount());
    EXPECT_TRUE(GetBuiltinResourceManager().AllowsAllNames());
    LogCapture log;
    EXPECT_EQ(nullptr, GetBuiltinResourceManager().GetResource(ClassNameToID("Font"), "Arial.ttf"));
    EXPECT_EQ(1u, log.CountContaining(std::string("The resource Arial.ttf") + kMissingText));
    EXPECT_EQ(0, GetBuiltinResourceManager().FindResourceInstanceID(ClassNameToID("Texture2D"), "Soft.psd"));
}

// Assets in a file, found by path through the resource manager.
class ResourceManagerTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        manager = static_cast<ResourceManager*>(
            Object::Produce(ResourceManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kResourceManager, manager);
    }
    void TearDown() override
    {
        SetManagerInContext(kResourceManager, nullptr);
        DestroySingleObject(manager);
        orvex::test::ClearTestImages();
        SceneTest::TearDown();
    }
    InstanceID IDOf(int64_t pathID) const { return GetPersistentManager().GetInstanceIDForPath(file, pathID); }
    void Depend(int64_t asset, const std::vector<int64_t>& dependencies)
    {
        ResourceManager_Dependency entry;
        entry.m_Object = PPtr<Object>(IDOf(asset));
        for (int64_t dependency : dependencies)
            entry.m_Dependencies.push_back(PPtr<Object>(IDOf(dependency)));
        manager->m_DependentAssets.push_back(entry);
    }
    // The scripts' Resources.Load, as compiled code calls it.
    ScriptingObjectPtr Load(const char* path, const char* className)
    {
        static const auto load = [] {
            RegisterRuntimeBindings();
            return FindInternalCallAs<ScriptingObjectPtr (*)(ScriptingStringPtr, ScriptingObjectPtr)>(
                "OrvexEngine.Resources::Load(System.String,System.Type)");
        }();
        return load(path != nullptr ? ScriptingStringNew(path) : nullptr,
                    className != nullptr ? GetEngineScriptingType(ClassNameToID(className)) : nullptr);
    }
    static bool Loaded(InstanceID id) { return FindLoadedObject(id) != nullptr; }

    ResourceManager* manager = nullptr;
    std::string file;
};

TEST_F(ResourceManagerTest, LoadFindsPathsTypesAndComponents)
{
    TestFileBuilder builder;
    const int64_t material = builder.Add(MakeObjectOfClass(ClassNameToID("Material"), "Hull"));
    const int64_t texture = builder.Add(MakeObjectOfClass(ClassNameToID("Texture2D"), "HullTexture"));
    const int64_t a = builder.Add(MakeTestAsset("A"));
    const int64_t b = builder.Add(MakeTestAsset("B"));
    const int64_t script = builder.Add(MakeObjectOfClass(ClassNameToID("MonoScript"), "Mover"));
    GameObject& ship = MakeGameObject("Ship");
    GameObject& child = MakeGameObject("Turret", ship.GetTransformComponent());
    (void)child;
    builder.AddHierarchy(ship);
    const int64_t shipPath = builder.PathIDOf(ship);
    file = builder.Write("resources.assets");

    manager->m_Container.emplace("ships/hull", PPtr<Object>(IDOf(material)));
    manager->m_Container.emplace("ships/hull", PPtr<Object>(IDOf(texture)));
    manager->m_Container.emplace("ships/ship", PPtr<Object>(IDOf(shipPath)));
    manager->m_Container.emplace("Ships/Upper", PPtr<Object>(IDOf(a)));
    Depend(material, {a});
    Depend(a, {b, script});
    Depend(b, {a});  // a cycle

    // Path case, several entries under one path, the dependencies on the way.
    ScriptingObjectPtr found = Load("Ships/HULL", "Texture2D");
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(IDOf(texture), ScriptingObjectGetInstanceID(found));
    for (int64_t pathID : {material, a, b, script})
        EXPECT_TRUE(Loaded(IDOf(pathID))) << pathID;
    EXPECT_EQ(IDOf(material), ScriptingObjectGetInstanceID(Load("ships/hull", "Material")));
    EXPECT_EQ(nullptr, Load("ships/hull", "Mesh"));
    EXPECT_EQ(nullptr, Load("ships\\hull", "Material")) << "no separator conversion";
    EXPECT_EQ(nullptr, Load("Ships/Upper", "Object")) << "a key with a capital is never found";
    EXPECT_EQ(nullptr, Load(nullptr, "Object")) << "a null path is the empty one";

    // A game object answers for itself and for its own components only.
    ScriptingObjectPtr shipWrapper = Load("ships/ship", "GameObject");
    ASSERT_NE(nullptr, shipWrapper);
    GameObject* loadedShip = static_cast<GameObject*>(ScriptingObjectGetCachedPtr(shipWrapper));
    ScriptingObjectPtr transform = Load("ships/ship", "Transform");
    ASSERT_NE(nullptr, transform);
    EXPECT_EQ(loadedShip->GetTransformComponent(), ScriptingObjectGetCachedPtr(transform));
    EXPECT_EQ(nullptr, Load("ships/ship", "MeshFilter"));

    // A null type raises.
    bool raised = false;
    try
    {
        Load("ships/hull", nullptr);
    }
    catch (const ScriptingException& exception)
    {
        raised = ScriptingExceptionGetClassName(exception.Get()) == "System.NullReferenceException" &&
                 ScriptingExceptionGetMessage(exception.Get()) == "(null)";
    }
    EXPECT_TRUE(raised);
}

// The first pass loads only scripts; the second everything reached; cycles end.
TEST_F(ResourceManagerTest, DependenciesLoadScriptsFirstAndEndAtCycles)
{
    TestFileBuilder builder;
    const int64_t a = builder.Add(MakeTestAsset("A"));
    const int64_t b = builder.Add(MakeTestAsset("B"));
    const int64_t script = builder.Add(MakeObjectOfClass(ClassNameToID("MonoScript"), "Mover"));
    const int64_t leaf = builder.Add(MakeTestAsset("Leaf"));
    file = builder.Write("dependencies.assets");
    Depend(a, {b, script});
    Depend(b, {a, leaf});
    PreloadEvents().clear();
    manager->LoadDependencies(IDOf(a));
    for (int64_t pathID : {a, b, script, leaf})
        EXPECT_TRUE(Loaded(IDOf(pathID))) << pathID;
    // Only the script loads in the first pass; the second wakes B, then A
    // (reached through B's list) and B's leaf.
    std::vector<std::string> woken;
    for (const std::string& event : PreloadEvents())
        woken.push_back(event.substr(0, event.find('.')));
    EXPECT_EQ((std::vector<std::string>{"B", "A", "Leaf"}), woken);
}

// The stored layout: the container in key order, the dependencies sorted by
// asset after every read.
TEST_F(ResourceManagerTest, TheLayoutRoundTripsSorted)
{
    manager->m_Container.emplace("b", PPtr<Object>());
    manager->m_Container.emplace("a", PPtr<Object>());
    ResourceManager_Dependency high;
    high.m_Object = PPtr<Object>(40);
    ResourceManager_Dependency low;
    low.m_Object = PPtr<Object>(20);
    manager->m_DependentAssets.push_back(high);
    manager->m_DependentAssets.push_back(low);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*manager, 0);
    // Two entries of 4 + 4 (a one-byte key padded) + 12, then two of 12 + 4.
    EXPECT_EQ(4u + 2 * 20u + 4u + 2 * 16u, bytes.size());
    const TypeTree tree = ObjectTypeTree(*manager);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ResourceManager& read =
            *static_cast<ResourceManager*>(Object::Produce(ResourceManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(read, bytes, tree, reader));
        EXPECT_EQ(2u, read.m_Container.size());
        EXPECT_EQ("a", read.m_Container.begin()->first);
        ASSERT_EQ(2u, read.m_DependentAssets.size());
        EXPECT_LE(read.m_DependentAssets[0].m_Object.GetInstanceID(), read.m_DependentAssets[1].m_Object.GetInstanceID());
        DestroySingleObject(&read);
    }
}
}
