// OrvexEngine.WWW: starting a web request and reading its results. m_Ptr
// holds the managed object's reference of the request; every call but
// DestroyWWW (and InitWWW, which makes the request) raises "WWW class has
// already been disposed." once it is gone.
#include <string>

#include "Platform/ManagedRuntime/MrtText.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Network/WWW.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
WWW& RequestOf(ScriptingObjectPtr self)
{
    return ScriptingRecord<WWW>(self, "WWW class has already been disposed.");
}

void WWW_InitWWW(ScriptingObjectPtr self, ScriptingStringPtr url, ScriptingArrayPtr postData,
                 ScriptingArrayPtr iHeaders)
{
    const ScriptingUTF8String address(url);
    // Pairs of key and value; a trailing unpaired element is ignored and a
    // repeated key takes the later value.
    WWWHeaders headers;
    const uint32_t count = ScriptingArrayLength(iHeaders);
    for (uint32_t i = 0; i + 1 < count; i += 2)
        headers[ScriptingStringToUTF8(ScriptingArrayGetRef(iHeaders, i))] =
            ScriptingStringToUTF8(ScriptingArrayGetRef(iHeaders, i + 1));
    const void* body = postData != nullptr ? ScriptingArrayElementAddress(postData, 0, 1) : nullptr;
    const int length = postData != nullptr ? static_cast<int>(ScriptingArrayLength(postData)) : -1;
    // Converted first, as the request is described; a missing managed
    // request then raises before anything is made.
    WWW** field = RequireNonNull(ScriptingRecordField<WWW>(self));
    WWW* request = WWW::Create(address.c_str(), body, length, headers);
    // A second InitWWW on one object gives the earlier request back first.
    if (WWW* earlier = *field)
        WWW::Release(earlier);
    *field = request;
}

void WWW_DestroyWWW(ScriptingObjectPtr self, ScriptingBool cancel)
{
    WWW** field = ScriptingRecordField<WWW>(self);
    if (field == nullptr || *field == nullptr)
        return;
    WWW* request = *field;
    *field = nullptr;
    if (cancel != 0)
        request->Abort();
    WWW::Release(request);
}

ScriptingStringPtr WWW_get_responseHeadersString(ScriptingObjectPtr self)
{
    // A server's header bytes read as UTF-8, what cannot be read becoming
    // replacement characters: bytes that are not UTF-8 still give a text.
    const std::string text = RequestOf(self).GetResponseHeaderText();
    return mrt::EncodingDecode(mrt::EncodingUTF8(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

ScriptingArrayPtr WWW_get_bytes(ScriptingObjectPtr self)
{
    WWW& request = RequestOf(self);
    ScriptingClassPtr byteClass = &mrt::kByteClass;
    if (request.GetErrorText() == nullptr && !WWW::IsDone(&request))
        return ScriptingArrayNew(byteClass, 1, 0);
    // Sized from the bytes the request holds, whatever a header announced.
    const uint8_t* data = request.GetData();
    const int size = request.GetDataSize();
    return ScriptingArrayFromData(byteClass, data, data != nullptr && size > 0 ? static_cast<size_t>(size) : 0, 1);
}

ScriptingStringPtr WWW_get_error(ScriptingObjectPtr self)
{
    return ScriptingStringNew(RequestOf(self).GetErrorText());
}

ScriptingBool WWW_get_isDone(ScriptingObjectPtr self)
{
    return ToScriptingBool(WWW::IsDone(&RequestOf(self)));
}

float WWW_get_progress(ScriptingObjectPtr self)
{
    return RequestOf(self).GetProgress();
}

ScriptingObjectPtr WWW_get_assetBundle(ScriptingObjectPtr self)
{
    return GetScriptingWrapper(WWW::GetAssetBundle(&RequestOf(self)));
}
}

void CollectWWWBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.WWW::InitWWW", &WWW_InitWWW),
        InternalCall("OrvexEngine.WWW::DestroyWWW", &WWW_DestroyWWW),
        InternalCall("OrvexEngine.WWW::get_responseHeadersString", &WWW_get_responseHeadersString),
        InternalCall("OrvexEngine.WWW::get_bytes", &WWW_get_bytes),
        InternalCall("OrvexEngine.WWW::get_error", &WWW_get_error),
        InternalCall("OrvexEngine.WWW::get_isDone", &WWW_get_isDone),
        InternalCall("OrvexEngine.WWW::get_assetBundle", &WWW_get_assetBundle),
        InternalCall("OrvexEngine.WWW::get_progress", &WWW_get_progress),
    });
}
