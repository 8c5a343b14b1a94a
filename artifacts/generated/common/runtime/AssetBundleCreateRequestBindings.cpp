// OrvexEngine.AssetBundleCreateRequest: the bundle the operation made, and
// turning its compatibility check off.
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleCreateRequest.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
ScriptingObjectPtr AssetBundleCreateRequest_get_assetBundle(ScriptingObjectPtr self)
{
    // The wrapper's field is typed as the base class AsyncOperation, so it is read as that and
    // cast down afterwards.
    AsyncOperation** field = ScriptingRecordField<AsyncOperation>(self);
    // Covers both a wrapper without a field and a field that holds no operation, as after its
    // release; the script gets null and no exception.
    if (field == nullptr || *field == nullptr)
        return nullptr;
    return GetScriptingWrapper(static_cast<AssetBundleCreateRequest*>(*field)->GetAssetBundle());
}

void AssetBundleCreateRequest_DisableCompatibilityChecks(ScriptingObjectPtr self)
{
    // The cast is unchecked: it relies on this managed class wrapping nothing but create requests.
    // Unlike the getter, there is no quiet return for an empty wrapper.
    static_cast<AssetBundleCreateRequest&>(ScriptingRecord<AsyncOperation>(self)).SetEnableCompatibilityChecks(false);
}
}

void CollectAssetBundleCreateRequestBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.AssetBundleCreateRequest::get_assetBundle",
                     &AssetBundleCreateRequest_get_assetBundle),
        InternalCall("OrvexEngine.AssetBundleCreateRequest::DisableCompatibilityChecks",
                     &AssetBundleCreateRequest_DisableCompatibilityChecks),
    });
}
