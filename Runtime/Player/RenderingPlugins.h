#pragma once
#include <cstdint>

// Native code outside the engine that draws with it: callbacks registered
// once, a device event when the device exists, and the plug-in events the
// engine and scripts issue, each run between the device's prepare and
// restore. The registry is process-wide and only grows (but for tests); it is
// released with the engine's static clean-up.
struct AudioEffectDefinition;
typedef void (*RenderingPluginSetGraphicsDevice)(void* device, int32_t deviceType, int32_t eventType);
typedef void (*RenderingPluginRenderEvent)(int32_t eventId);
typedef int32_t (*RenderingPluginGetAudioEffectDefinitions)(AudioEffectDefinition*** definitions);

struct RenderingPluginRecord
{
    void* handle = nullptr;  // library handle; null for plug-ins linked into the program
    RenderingPluginSetGraphicsDevice setGraphicsDevice = nullptr;
    RenderingPluginRenderEvent renderEvent = nullptr;
    RenderingPluginGetAudioEffectDefinitions getAudioEffectDefinitions = nullptr;
};

enum
{
    kGfxDeviceEventInitialize = 0,
};

namespace RenderingPluginRegistry
{
// Appends the record; with a device and a device callback, sends it event
// kGfxDeviceEventInitialize at once.
void Add(void* handle, const RenderingPluginRecord& callbacks);
// Keeps the first count records and forgets the rest, unloading nothing: for
// tests, which hand back the plug-ins they registered.
void TruncateForTests(int count);
}

// The shell's registration for plug-ins linked into the program.
void RegisterRenderingPlugin(RenderingPluginSetGraphicsDevice setGraphicsDevice,
                             RenderingPluginRenderEvent renderEvent);
// Runs plug-in event eventId on every plug-in with a render callback, in
// registration order; nothing without a device.
void InvokeRenderingPluginEvent(int32_t eventId);
int GetRenderingPluginCount();
int32_t GetRenderingPluginAudioEffectDefinitions(int index, AudioEffectDefinition*** definitions);
