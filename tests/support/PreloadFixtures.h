#pragma once
// Objects and files for the tests of the background loader, the unused-asset
// collection and level switching: an asset class with references, and a
// writer of serialized files that takes live objects, game-object
// hierarchies included, and destroys them once written.
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "tests/support/SerializedFileWriter.h"

class GameObject;

namespace orvex::test
{
// An asset holding references to other objects; it stands in for a class
// that is not built (NavMeshObsolete, 194). Its wake-ups are recorded as
// "<name>.OnAfterLoad(<mode>)" in PreloadEvents().
class TestAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS(TestAsset, NamedObject, 194)
    DECLARE_OBJECT_SERIALIZE()
public:
    TestAsset(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    void OnAfterLoad(int mode) override;

    int32_t value = 0;
    dynamic_array<PPtr<Object>> references;
};

std::vector<std::string>& PreloadEvents();
// Seconds every TestAsset wake-up adds to the manual clock (0: none), so that
// integration budgets are spent deterministically.
void SetTestAssetWakeUpCost(double seconds);

// While set, the reference visit of a TestAsset loads what it visits (as a
// careless class would).
void SetTestAssetVisitLoads(bool loads);

// A run-time object of the class (TestAsset, or any class ID), named.
TestAsset& MakeTestAsset(const char* name, int32_t value = 0);
Object& MakeObjectOfClass(int classID, const char* name = nullptr);

// A serialized file in the test folder made of live objects. Objects get path
// IDs from 1 in the order added; references among them are written as
// file-local, references to objects mapped with MapExternal as references
// into other files. Write destroys every object added.
class TestFileBuilder
{
public:
    TestFileBuilder();
    // Answers the path ID.
    int64_t Add(Object& object);
    // The game object, its components and, depth first, its children.
    void AddHierarchy(GameObject& root);
    // A reference to object is stored as (the file's external reference to
    // path, pathID).
    void MapExternal(const Object& object, const std::string& path, int64_t pathID);
    int64_t PathIDOf(const Object& object) const;
    // Answers the file's path.
    std::string Write(const std::string& name);

    SerializedFileWriter writer;

private:
    std::vector<std::pair<InstanceID, int64_t>> m_Added;
    int64_t m_NextPathID = 1;
};

// A level of three files, all named after prefix (P below):
//   P_extra.assets   TestAsset "PPreloaded" (path ID 1), reached only through
//                    the preload list;
//   P_shared.assets  PreloadData (1) listing PPreloaded, TestAsset "PShared"
//                    (2) and Texture2D "PSharedTexture" (3);
//   P.level          "PRoot" (Transform, TestListener) with child "PChild"
//                    (Transform, TestListener, TestReferrer: first PShared,
//                    second PSceneTexture) with child "PGrandchild"
//                    (Transform); "POther" (Transform); the level managers
//                    RenderSettings, LightmapSettings, NavMeshSettings; a
//                    TagManager (a global manager); Texture2D "PSceneTexture".
struct TestLevelFiles
{
    std::string scene;
    std::string assets;
    std::string extra;
};
TestLevelFiles WriteTestLevel(const std::string& prefix);
// The loaded objects of a class with the name, or null.
Object* FindLoadedObjectNamed(int classID, const std::string& name);

// Everything registered whose ID is positive (read from files) is destroyed,
// with the hierarchies of its game objects.
void DestroyObjectsFromFiles();
}
