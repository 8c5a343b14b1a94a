// OrvexEngine.AssetBundle: assets by name, at once or as an operation, and
// unloading. this is resolved before the name is converted.
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/Preload/LoadOperation.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
ScriptingObjectPtr AssetBundle_LoadAsset_Internal(ScriptingObjectPtr self, ScriptingStringPtr name,
                                                  ScriptingObjectPtr type)
{
    // A wrapper whose bundle is destroyed raises here, before any work is spent on the name.
    AssetBundle& bundle = ScriptingThis<AssetBundle>(self);
    // text holds the UTF-8 bytes until the function returns, so they outlive the load call that
    // reads them.
    const ScriptingUTF8String text(name);
    return LoadBundleAssetForScript(bundle, text.Get(), type);
}

ScriptingObjectPtr AssetBundle_LoadAssetAsync_Internal(ScriptingObjectPtr self, ScriptingStringPtr name,
                                                       ScriptingObjectPtr type)
{
    AssetBundle& bundle = ScriptingThis<AssetBundle>(self);
    const ScriptingUTF8String text(name);
    // The load call runs first, as an argument; the managed request is then made from the
    // operation it returns, with the bundle's wrapper, the name and the type. The name goes to the
    // bundle as UTF-8 but to the request in its managed form.
    return CreateManagedAssetBundleRequest(bundle.LoadAssetAsync(text.Get(), false), self, name, type);
}

ScriptingArrayPtr AssetBundle_LoadAssetWithSubAssets_Internal(ScriptingObjectPtr self, ScriptingStringPtr name,
                                                              ScriptingObjectPtr type)
{
    AssetBundle& bundle = ScriptingThis<AssetBundle>(self);
    const ScriptingUTF8String text(name);
    // The same steps as for a single asset, except that the result is a managed array.
    return LoadBundleAssetsForScript(bundle, text.Get(), type);
}

void AssetBundle_Unload(ScriptingObjectPtr self, ScriptingBool unloadAllLoadedObjects)
{
    // The flag becomes a C++ bool by comparison with zero, so any nonzero value asks for the
    // loaded objects to go too.
    UnloadBundle(ScriptingThis<AssetBundle>(self), unloadAllLoadedObjects != 0);
}
}

void CollectAssetBundleBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.AssetBundle::LoadAsset_Internal", &AssetBundle_LoadAsset_Internal),
        InternalCall("OrvexEngine.AssetBundle::LoadAssetAsync_Internal", &AssetBundle_LoadAssetAsync_Internal),
        InternalCall("OrvexEngine.AssetBundle::LoadAssetWithSubAssets_Internal",
                     &AssetBundle_LoadAssetWithSubAssets_Internal),
        InternalCall("OrvexEngine.AssetBundle::Unload", &AssetBundle_Unload),
    });
}
