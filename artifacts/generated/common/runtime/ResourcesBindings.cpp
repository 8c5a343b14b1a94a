// OrvexEngine.Resources: loading from the built-in resources by path and
// type, and unloading the assets nothing uses.
#include <string>

// The complete game object for the component accessors ResourceManager.h brings.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Preload/AsyncOperation.h"
#include "Runtime/Preload/UnloadUnusedAssets.h"
#include "Runtime/Resources/ResourceManager.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
ScriptingObjectPtr Resources_Load(ScriptingStringPtr path, ScriptingObjectPtr systemTypeInstance)
{
    RequireNonNull(systemTypeInstance);
    ScriptingClassPtr klass = ScriptingClassFromType(systemTypeInstance);
    const ScriptingUTF8String text(path);
    // Paths are matched in lower case (ASCII letters only).
    std::string lower = text.Get();
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    ResourceManager* manager = GetResourceManagerPtr();
    return manager != nullptr ? manager->Load(lower, klass, systemTypeInstance) : nullptr;
}

ScriptingObjectPtr Resources_UnloadUnusedAssets()
{
    return CreateManagedAsyncOperation(UnloadUnusedAssetsOperation::Create(true));
}
}

void CollectResourcesBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Resources::Load", &Resources_Load),
        InternalCall("OrvexEngine.Resources::UnloadUnusedAssets", &Resources_UnloadUnusedAssets),
    });
}
