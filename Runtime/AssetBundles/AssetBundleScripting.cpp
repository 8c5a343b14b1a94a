/*
 * Connects bundles to scripts: it registers the two bundle classes, wraps loaded assets as managed
 * objects and builds the managed request object around a native AsyncOperation. The load functions
 * turn the managed type into a scripting class, let the bundle do the search and wrap what it
 * finds. The request takes over one reference to its operation, which is given back exactly once:
 * here on failure, or by the managed object later.
 */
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
    // Loaded in full before any wrapper is made; the wrappers then keep the order in which the
    // bundle found the assets.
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
    // Null until the table of well-known classes exists, so callers have to cope with a missing
    // class.
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    return known != nullptr ? known->assetBundleRequest : nullptr;
}

ScriptingObjectPtr CreateManagedAssetBundleRequest(AsyncOperation* operation, ScriptingObjectPtr bundle,
                                                   ScriptingStringPtr path, ScriptingObjectPtr type)
{
    if (operation == nullptr)
        return nullptr;
    ScriptingClassPtr klass = GetManagedAssetBundleRequestClass();
    // The operation is the first field after the header, as in every
    // AsyncOperation; the rest are found by name in the managed class.
    ScriptingObjectPtr request = ScriptingObjectNewWithData(klass, &operation, sizeof(operation));
    // The class itself may be null, in which case every field is null and the failure path below
    // is taken.
    ScriptingFieldPtr fields[] = {klass != nullptr ? ScriptingClassGetField(klass, "m_AssetBundle") : nullptr,
                                  klass != nullptr ? ScriptingClassGetField(klass, "m_Path") : nullptr,
                                  klass != nullptr ? ScriptingClassGetField(klass, "m_Type") : nullptr};
    if (request == nullptr || fields[0] == nullptr || fields[1] == nullptr || fields[2] == nullptr)
    {
        // The half-made object is still collected later. Its operation pointer is cleared first,
        // as its finaliser would otherwise release the operation a second time after the Release
        // below.
        if (request != nullptr)
            *static_cast<AsyncOperation**>(ScriptingObjectGetData(request, sizeof(operation))) = nullptr;
        operation->Release();
        return nullptr;
    }
    ScriptingObjectPtr values[] = {bundle, path, type};
    // The offsets count from the start of the object and not from its data, so they are added to
    // the object's own address. The values stand in the same order as the fields: bundle, path,
    // type.
    for (size_t i = 0; i < 3; ++i)
        *reinterpret_cast<ScriptingObjectPtr*>(reinterpret_cast<char*>(request) + ScriptingFieldGetOffset(fields[i])) =
            values[i];
    // The operation's base class releases the operation when it is finalised.
    return request;
}
