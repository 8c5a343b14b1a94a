#include "Runtime/AssetBundles/AssetBundleScripting.h"

#include <vector>

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleManifest.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Mono/InternalCallConventions.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingObjectHelpers.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Preload/AsyncOperation.h"

void RegisterClass_AssetBundle();
void RegisterClass_AssetBundleManifest();

void RegisterAssetBundleClasses()
{
    ReplacePlaceholderClass(AssetBundle::kClassID, &RegisterClass_AssetBundle);
    ReplacePlaceholderClass(AssetBundleManifest::kClassID, &RegisterClass_AssetBundleManifest);
}

ScriptingObjectPtr LoadBundleAssetForScript(AssetBundle& bundle, const std::string& name, ScriptingObjectPtr type)
{
    return GetScriptingWrapper(bundle.LoadAsset(name, ScriptingClassFromType(type)));
}

ScriptingArrayPtr LoadBundleAssetsForScript(AssetBundle& bundle, const std::string& name, ScriptingObjectPtr type)
{
    std::vector<Object*> objects;
    bundle.LoadAssetWithSubAssets(name, ScriptingClassFromType(type), objects);
    std::vector<ScriptingObjectPtr> wrappers;
    wrappers.reserve(objects.size());
    for (Object* object : objects)
        wrappers.push_back(GetScriptingWrapper(object));
    // Elements of the managed class of engine class 0, OrvexEngine.Object.
    return MakeWrapperArray(wrappers.data(), wrappers.size(), GetScriptingClassForClassID(0));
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
    return LoadBundleAssetForScript(ScriptingThis<AssetBundle>(fields->m_AssetBundle),
                                    ScriptingStringToUTF8(fields->m_Path), fields->m_Type);
}

ScriptingArrayPtr AssetBundleRequest_GetAllAssets(ScriptingObjectPtr request)
{
    const AssetBundleRequestFields* fields = ScriptingObjectGetDataAs<AssetBundleRequestFields>(request);
    if (fields == nullptr)
        return nullptr;
    return LoadBundleAssetsForScript(ScriptingThis<AssetBundle>(fields->m_AssetBundle),
                                     ScriptingStringToUTF8(fields->m_Path), fields->m_Type);
}
