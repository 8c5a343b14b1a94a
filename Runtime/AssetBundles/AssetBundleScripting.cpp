#include "Runtime/AssetBundles/AssetBundleScripting.h"

#include <vector>

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleManifest.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/EngineScriptingClasses.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Preload/AsyncOperation.h"
#include "Runtime/Preload/LoadOperation.h"

void RegisterClass_AssetBundle();
void RegisterClass_AssetBundleManifest();

void RegisterAssetBundleClasses()
{
    ReplacePlaceholderClass(AssetBundle::kClassID, &RegisterClass_AssetBundle);
    ReplacePlaceholderClass(AssetBundleManifest::kClassID, &RegisterClass_AssetBundleManifest);
}

namespace
{
AssetBundle& BundleOf(ScriptingObjectPtr self)
{
    return static_cast<AssetBundle&>(*ScriptingObjectToNativeOrRaise(self));
}

ScriptingArrayPtr WrapAll(const std::vector<Object*>& objects, ScriptingClassPtr elementClass)
{
    ScriptingClassPtr klass = elementClass != nullptr ? elementClass : GetCommonScriptingClasses().object;
    ScriptingArrayPtr array = ScriptingArrayNew(klass, sizeof(ScriptingObjectPtr), objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        ScriptingArraySetRef(array, i, GetScriptingWrapper(objects[i]));
    return array;
}
}

ScriptingObjectPtr AssetBundle_LoadAsset_Internal(ScriptingObjectPtr self, ScriptingStringPtr name,
                                                  ScriptingObjectPtr type)
{
    AssetBundle& bundle = BundleOf(self);
    return GetScriptingWrapper(bundle.LoadAsset(ScriptingStringToUTF8(name), ScriptingClassFromType(type)));
}

ScriptingObjectPtr AssetBundle_LoadAssetAsync_Internal(ScriptingObjectPtr self, ScriptingStringPtr name,
                                                       ScriptingObjectPtr type)
{
    AssetBundle& bundle = BundleOf(self);
    LoadAssetBundleOperation* operation = bundle.LoadAssetAsync(ScriptingStringToUTF8(name), false);
    return CreateManagedAssetBundleRequest(operation, self, name, type);
}

ScriptingArrayPtr AssetBundle_LoadAssetWithSubAssets_Internal(ScriptingObjectPtr self, ScriptingStringPtr name,
                                                              ScriptingObjectPtr type)
{
    AssetBundle& bundle = BundleOf(self);
    ScriptingClassPtr klass = ScriptingClassFromType(type);
    std::vector<Object*> objects;
    bundle.LoadAssetWithSubAssets(ScriptingStringToUTF8(name), klass, objects);
    return WrapAll(objects, klass);
}

void AssetBundle_Unload(ScriptingObjectPtr self, bool unloadAllLoadedObjects)
{
    UnloadBundle(BundleOf(self), unloadAllLoadedObjects);
}

void RegisterAssetBundleInternalCalls()
{
    AddInternalCall("OrvexEngine.AssetBundle::LoadAsset_Internal",
                         reinterpret_cast<const void*>(&AssetBundle_LoadAsset_Internal));
    AddInternalCall("OrvexEngine.AssetBundle::LoadAssetAsync_Internal",
                         reinterpret_cast<const void*>(&AssetBundle_LoadAssetAsync_Internal));
    AddInternalCall("OrvexEngine.AssetBundle::LoadAssetWithSubAssets_Internal",
                         reinterpret_cast<const void*>(&AssetBundle_LoadAssetWithSubAssets_Internal));
    AddInternalCall("OrvexEngine.AssetBundle::Unload",
                         reinterpret_cast<const void*>(&AssetBundle_Unload));
}

ScriptingClassPtr GetManagedAssetBundleRequestClass()
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    return known != nullptr ? known->assetBundleRequest : nullptr;
}

ScriptingObjectPtr CreateManagedAssetBundleRequest(AsyncOperation* operation, ScriptingObjectPtr bundle,
                                                   ScriptingStringPtr path, ScriptingObjectPtr type)
{
    if (operation == nullptr)
        return nullptr;
    const AssetBundleRequestFields fields{operation, bundle, path, type};
    ScriptingObjectPtr request =
        ScriptingObjectNewWithData(GetManagedAssetBundleRequestClass(), &fields, sizeof(fields));
    if (request == nullptr)
    {
        operation->Release();
        return nullptr;
    }
    // Its class's fields hold the bundle, path and type for the collector; the
    // operation's base class releases the operation when it is finalised.
    return request;
}

ScriptingObjectPtr AssetBundleRequest_GetAsset(ScriptingObjectPtr request)
{
    const AssetBundleRequestFields* fields = ScriptingObjectGetDataAs<AssetBundleRequestFields>(request);
    if (fields == nullptr)
        return nullptr;
    return AssetBundle_LoadAsset_Internal(fields->m_AssetBundle, fields->m_Path, fields->m_Type);
}

ScriptingArrayPtr AssetBundleRequest_GetAllAssets(ScriptingObjectPtr request)
{
    const AssetBundleRequestFields* fields = ScriptingObjectGetDataAs<AssetBundleRequestFields>(request);
    if (fields == nullptr)
        return nullptr;
    return AssetBundle_LoadAssetWithSubAssets_Internal(fields->m_AssetBundle, fields->m_Path, fields->m_Type);
}
