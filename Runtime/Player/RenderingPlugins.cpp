/*
 * Keeps the list of native rendering plug-ins and passes device set-up, render events and audio
 * effect queries on to them. The list is created by the first registration, which also installs
 * InvokeRenderingPluginEvent as the device's event handler, and is freed by the clean-up callback.
 * Every reader therefore has to accept a null list. Records keep their registration order, which
 * is also the index the audio query uses.
 */
#include "Runtime/Player/RenderingPlugins.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
typedef dynamic_array<RenderingPluginRecord> RenderingPluginArray;
RenderingPluginArray* g_RenderingPlugins = nullptr;

void InitRenderingPlugins(void*)
{
}

// Resetting the pointer lets a later registration build a new list.
void ReleaseRenderingPlugins(void*)
{
    ORVEX_DELETE(g_RenderingPlugins, kMemDefault);
    g_RenderingPlugins = nullptr;
}

InitCleanupRegistration g_RenderingPluginsCleanup(&InitRenderingPlugins, &ReleaseRenderingPlugins, 0);

RenderingPluginArray& RenderingPlugins()
{
    if (g_RenderingPlugins == nullptr)
    {
        g_RenderingPlugins = ORVEX_NEW(RenderingPluginArray, kMemDefault)(kMemDefault);
        SetGfxPluginEventHandler(&InvokeRenderingPluginEvent);
    }
    return *g_RenderingPlugins;
}
}

void RenderingPluginRegistry::Add(void* handle, const RenderingPluginRecord& callbacks)
{
    RenderingPluginRecord record = callbacks;
    record.handle = handle;
    RenderingPlugins().push_back(record);
    GfxDevice* device = GetGfxDevicePtr();
    // Runs after the record is stored and reads the local copy, so a plug-in that registers
    // another one from this callback cannot move the data being used.
    if (device != nullptr && record.setGraphicsDevice != nullptr)
        record.setGraphicsDevice(device->GetNativeGfxDevice(), device->GetRenderer(), kGfxDeviceEventInitialize);
}

void RenderingPluginRegistry::TruncateForTests(int count)
{
    // Only ever shortens: with three records, a count of 2 drops the last, while 3 or more, or a
    // negative count, changes nothing.
    if (g_RenderingPlugins != nullptr && count >= 0 && count < static_cast<int>(g_RenderingPlugins->size()))
        g_RenderingPlugins->resize_uninitialized(static_cast<size_t>(count));
}

void RegisterRenderingPlugin(RenderingPluginSetGraphicsDevice setGraphicsDevice, RenderingPluginRenderEvent renderEvent)
{
    RenderingPluginRecord record;
    record.setGraphicsDevice = setGraphicsDevice;
    record.renderEvent = renderEvent;
    RenderingPluginRegistry::Add(nullptr, record);
}

void InvokeRenderingPluginEvent(int32_t eventId)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || g_RenderingPlugins == nullptr)
        return;
    // A copy: a plug-in may register another one from inside its callback,
    // which would move the registry's storage under the loop.
    const RenderingPluginArray records(*g_RenderingPlugins, kMemTempAlloc);
    for (const RenderingPluginRecord& record : records)
    {
        if (record.renderEvent == nullptr)
            continue;
        // This pair brackets each callback on its own, so the device is told before and after
        // every plug-in's foreign rendering code. Plug-ins without a render callback skip both.
        device->BeforePluginEvent();
        record.renderEvent(eventId);
        device->AfterPluginEvent();
    }
}

int GetRenderingPluginCount()
{
    return g_RenderingPlugins != nullptr ? static_cast<int>(g_RenderingPlugins->size()) : 0;
}

int32_t GetRenderingPluginAudioEffectDefinitions(int index, AudioEffectDefinition*** definitions)
{
    // A missing list, a bad index and a missing callback all give 0 and leave the output pointer
    // untouched.
    if (g_RenderingPlugins == nullptr || index < 0 || index >= static_cast<int>(g_RenderingPlugins->size()))
        return 0;
    const RenderingPluginRecord& record = (*g_RenderingPlugins)[index];
    if (record.getAudioEffectDefinitions == nullptr)
        return 0;
    return record.getAudioEffectDefinitions(definitions);
}
