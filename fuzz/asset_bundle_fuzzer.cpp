// Asset bundles, their manifests and the resource manager from untrusted
// bytes: the first byte picks the class (bundle, manifest, resource manager)
// and the reader (native, swapped, or converting along the class's own
// tree); the rest is its data. Damaged data must leave the object usable:
// its names looked up, its scenes listed, its dependencies walked, written
// again.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEngine.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleManifest.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Resources/ResourceManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// Before the engine's classes register (the replay test's main registers them).
const bool g_Registered = (RegisterAssetBundleClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(AssetBundle::kClassID);
    static const int kClasses[] = {AssetBundle::kClassID, AssetBundleManifest::kClassID, ResourceManager::kClassID,
                                   AssetBundle::kClassID};
    const int classID = kClasses[data[0] & 3];
    Object* object = ProduceObjectFromFuzzBytes(kClasses, data, size);
    orvex::test::WriteObjectBytes(*object);
    if (classID == AssetBundle::kClassID)
    {
        AssetBundle& bundle = static_cast<AssetBundle&>(*object);
        bundle.GetSceneNames();
        bundle.BuildAssetIndex();
        for (const auto& entry : bundle.m_Container)
        {
            bundle.FindRange(entry.first);
            bundle.FindRange(GetLastPathNameComponent(entry.first));
        }
        bundle.FindRange("Missing\\Name.ext");
    }
    else if (classID == ResourceManager::kClassID)
    {
        ResourceManager& resources = static_cast<ResourceManager&>(*object);
        for (const auto& entry : resources.m_Container)
            resources.FindPathRange(entry.first);
        for (const ResourceManager_Dependency& dependency : resources.m_DependentAssets)
            resources.LoadDependencies(dependency.m_Object.GetInstanceID());
    }
    DestroySingleObject(object);
    return 0;
}
