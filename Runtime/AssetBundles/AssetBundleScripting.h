#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

class AssetBundle;
class AsyncOperation;

// Puts AssetBundle (142) and AssetBundleManifest (290) in place of their
// placeholders; before the engine's classes register.
void RegisterAssetBundleClasses();
// The AssetBundle internal calls: "OrvexEngine.AssetBundle::LoadAsset_Internal",
// "LoadAssetAsync_Internal", "LoadAssetWithSubAssets_Internal" (each
// "(System.String,System.Type)") and "Unload(System.Boolean)".
void RegisterAssetBundleInternalCalls();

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
// The request's asset and allAssets properties.
ScriptingObjectPtr AssetBundleRequest_GetAsset(ScriptingObjectPtr request);
ScriptingArrayPtr AssetBundleRequest_GetAllAssets(ScriptingObjectPtr request);

// The internal calls' bodies (self is the bundle's wrapper).
ScriptingObjectPtr AssetBundle_LoadAsset_Internal(ScriptingObjectPtr self, ScriptingStringPtr name,
                                                  ScriptingObjectPtr type);
ScriptingObjectPtr AssetBundle_LoadAssetAsync_Internal(ScriptingObjectPtr self, ScriptingStringPtr name,
                                                       ScriptingObjectPtr type);
ScriptingArrayPtr AssetBundle_LoadAssetWithSubAssets_Internal(ScriptingObjectPtr self, ScriptingStringPtr name,
                                                              ScriptingObjectPtr type);
void AssetBundle_Unload(ScriptingObjectPtr self, bool unloadAllLoadedObjects);
