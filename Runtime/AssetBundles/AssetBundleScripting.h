#pragma once
#include <string>

#include "Runtime/Mono/ScriptingTypes.h"

class AssetBundle;
class AsyncOperation;

// Puts AssetBundle (142) and AssetBundleManifest (290) in place of their
// placeholders; before the engine's classes register.
void RegisterAssetBundleClasses();

// What scripts load from a bundle (the internal calls of OrvexEngine.AssetBundle
// and the properties of its requests): the wrapper of the first asset of the
// name whose class fits type, or null; every such asset (the whole bundle for
// an empty name) as a new Object[] in the order found.
ScriptingObjectPtr LoadBundleAssetForScript(AssetBundle& bundle, const std::string& name, ScriptingObjectPtr type);
ScriptingArrayPtr LoadBundleAssetsForScript(AssetBundle& bundle, const std::string& name, ScriptingObjectPtr type);

// ---- the managed request, OrvexEngine.AssetBundleRequest
// An AsyncOperation handle (m_Ptr first) with the bundle's wrapper, the
// asset's name and its type, which its asset property loads once the
// operation is done.
struct AssetBundleRequestFields
{
    AsyncOperation* m_Ptr;
    ScriptingObjectPtr m_AssetBundle;
    ScriptingStringPtr m_Path;
    ScriptingObjectPtr m_Type;
};
ScriptingClassPtr GetManagedAssetBundleRequestClass();
// Takes over the caller's reference to operation; null for null.
ScriptingObjectPtr CreateManagedAssetBundleRequest(AsyncOperation* operation, ScriptingObjectPtr bundle,
                                                   ScriptingStringPtr path, ScriptingObjectPtr type);
// The request's asset and allAssets properties; a bundle that is gone
// raises System.NullReferenceException.
ScriptingObjectPtr AssetBundleRequest_GetAsset(ScriptingObjectPtr request);
ScriptingArrayPtr AssetBundleRequest_GetAllAssets(ScriptingObjectPtr request);
