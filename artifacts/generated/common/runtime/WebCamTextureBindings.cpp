// OrvexEngine.WebCamTexture: the camera image the augmented-reality scenes
// show.
#include <algorithm>

#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Video/WebCamDeviceRegistry.h"
#include "Runtime/Video/WebCamTexture.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// The managed WebCamDevice as an array element holds it.
struct ScriptingWebCamDevice
{
    // An 8-byte pointer, the 4-byte flags and 4 bytes of tail padding make the 16 bytes asserted
    // below.
    ScriptingStringPtr name;
    // get_devices writes 1 for a front-facing camera and 0 for the others.
    int32_t flags;
};
static_assert(sizeof(ScriptingWebCamDevice) == 16, "16-byte records, as the managed value");

// A null managed string becomes an empty one, so null and "" take the same path in the callers.
std::string DeviceNameArgument(ScriptingStringPtr name)
{
    return name != nullptr ? ScriptingStringToUTF8(name) : std::string();
}

// Asks the registry for a virtual camera's texture first and falls back to an ordinary
// WebCamTexture. Both kinds then share the set-up below, which ends with choosing the device.
void WebCamTexture_Internal_CreateWebCamTexture(ScriptingObjectPtr self, ScriptingStringPtr device,
                                                int32_t requestedWidth, int32_t requestedHeight,
                                                int32_t requestedFPS)
{
    const std::string name = DeviceNameArgument(device);
    // A virtual camera makes its own kind of texture.
    WebCamTexture* texture = GetWebCamDeviceRegistry().Make(name, kMemTexture);
    // The registry is not given the managed object, so its texture has to be bound to self here.
    // The other branch hands self to CreateObjectForManagedConstructor instead.
    if (texture != nullptr)
    {
        texture->Reset();
        BindWrapperToObject(self, texture);
    }
    else
        texture = CreateObjectForManagedConstructor<WebCamTexture>(self, kMemTexture);
    // Either branch can leave no texture; the calls below would then go through a null pointer.
    if (texture == nullptr)
        return;
    texture->OnAfterLoad(4);
    texture->SetRequestedWidth(requestedWidth);
    texture->SetRequestedHeight(requestedHeight);
    // Creation takes a whole frame rate, the property setter a float: 30 arrives here and is
    // stored as 30.0f.
    texture->SetRequestedFPS(static_cast<float>(requestedFPS));
    // A given name wins. Without one, a texture that already has a device keeps it, and one that
    // has none gets the default device.
    if (!name.empty())
        texture->SetDevice(name);
    else if (texture->GetDevice().empty())
        texture->SetDevice(WebCamTexture::GetDefaultDeviceName());
}

void WebCamTexture_INTERNAL_CALL_Play(ScriptingObjectPtr self)
{
    ScriptingThis<WebCamTexture>(self).Play();
}

void WebCamTexture_INTERNAL_CALL_Stop(ScriptingObjectPtr self)
{
    ScriptingThis<WebCamTexture>(self).Stop();
}

ScriptingBool WebCamTexture_get_isPlaying(ScriptingObjectPtr self)
{
    return ToScriptingBool(ScriptingThis<WebCamTexture>(self).IsPlaying());
}

// Null is passed on as an empty name; unlike creation, this setter puts no default device in its
// place.
void WebCamTexture_set_deviceName(ScriptingObjectPtr self, ScriptingStringPtr value)
{
    ScriptingThis<WebCamTexture>(self).SetDevice(DeviceNameArgument(value));
}

void WebCamTexture_set_requestedFPS(ScriptingObjectPtr self, float value)
{
    ScriptingThis<WebCamTexture>(self).SetRequestedFPS(value);
}

void WebCamTexture_set_requestedWidth(ScriptingObjectPtr self, int32_t value)
{
    ScriptingThis<WebCamTexture>(self).SetRequestedWidth(value);
}

void WebCamTexture_set_requestedHeight(ScriptingObjectPtr self, int32_t value)
{
    ScriptingThis<WebCamTexture>(self).SetRequestedHeight(value);
}

// The platform's cameras, then the virtual ones whose names they lack.
ScriptingArrayPtr WebCamTexture_get_devices()
{
    std::vector<WebCamDeviceEntry> devices = GetPlatformWebCamDevices();
    // Taken before the loop appends anything, so names are compared with the platform's entries
    // only. Two virtual cameras of one name would both be listed.
    const size_t platformCount = devices.size();
    for (const WebCamDeviceRegistry::Device& virtualDevice : GetWebCamDeviceRegistry().GetDevices())
    {
        // Worked out anew on each pass, because push_back may reallocate and invalidate iterators.
        // With 2 platform cameras it stays at index 2 however many virtual ones follow.
        const auto end = devices.begin() + static_cast<std::ptrdiff_t>(platformCount);
        if (std::none_of(devices.begin(), end,
                         [&](const WebCamDeviceEntry& entry) { return entry.name == virtualDevice.name; }))
            devices.push_back(WebCamDeviceEntry{virtualDevice.name, virtualDevice.frontFacing});
    }
    const WellKnownScriptingClasses* classes = GetWellKnownScriptingClasses();
    ScriptingArrayPtr array = ScriptingArrayNew(classes != nullptr ? classes->webCamDevice : nullptr,
                                                sizeof(ScriptingWebCamDevice), static_cast<int64_t>(devices.size()));
    // Without an array there is nothing to fill, and managed code receives null.
    if (array == nullptr)
        return nullptr;
    // Each string goes straight into the array, which the collector scans.
    for (size_t i = 0; i < devices.size(); ++i)
    {
        // Elements lie 16 bytes apart, so element 2 starts 32 bytes into the data.
        auto* element = static_cast<ScriptingWebCamDevice*>(
            ScriptingArrayElementAddress(array, static_cast<int32_t>(i), sizeof(ScriptingWebCamDevice)));
        element->name = ScriptingStringNewLength(devices[i].name.data(), devices[i].name.size());
        element->flags = devices[i].frontFacing ? 1 : 0;
    }
    return array;
}

ScriptingBool WebCamTexture_get_didUpdateThisFrame(ScriptingObjectPtr self)
{
    return ToScriptingBool(ScriptingThis<WebCamTexture>(self).DidUpdateThisFrame());
}
}

void CollectWebCamTextureBindings(std::vector<InternalCallEntry>& entries)
{
    // Appends, so entries already in the list stay. Each string has to match the managed class and
    // method exactly, and each function's parameters the managed declaration, with self first.
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.WebCamTexture::Internal_CreateWebCamTexture",
                     &WebCamTexture_Internal_CreateWebCamTexture),
        InternalCall("OrvexEngine.WebCamTexture::INTERNAL_CALL_Play", &WebCamTexture_INTERNAL_CALL_Play),
        InternalCall("OrvexEngine.WebCamTexture::INTERNAL_CALL_Stop", &WebCamTexture_INTERNAL_CALL_Stop),
        InternalCall("OrvexEngine.WebCamTexture::get_isPlaying", &WebCamTexture_get_isPlaying),
        InternalCall("OrvexEngine.WebCamTexture::set_deviceName", &WebCamTexture_set_deviceName),
        InternalCall("OrvexEngine.WebCamTexture::set_requestedFPS", &WebCamTexture_set_requestedFPS),
        InternalCall("OrvexEngine.WebCamTexture::set_requestedWidth", &WebCamTexture_set_requestedWidth),
        InternalCall("OrvexEngine.WebCamTexture::set_requestedHeight", &WebCamTexture_set_requestedHeight),
        InternalCall("OrvexEngine.WebCamTexture::get_devices", &WebCamTexture_get_devices),
        InternalCall("OrvexEngine.WebCamTexture::get_didUpdateThisFrame", &WebCamTexture_get_didUpdateThisFrame),
    });
}
