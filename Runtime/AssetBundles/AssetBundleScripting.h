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
// An AsyncOperation handle (m_Ptr first) whose fields m_AssetBundle, m_Path
// and m_Type the native side fills when it makes the request; its managed
// properties load from them.
ScriptingClassPtr GetManagedAssetBundleRequestClass();
// Takes over the caller's reference to operation; null for null (and when
// the managed class lacks the request's fields, the operation released).
ScriptingObjectPtr CreateManagedAssetBundleRequest(AsyncOperation* operation, ScriptingObjectPtr bundle,
                                                   ScriptingStringPtr path, ScriptingObjectPtr type);
