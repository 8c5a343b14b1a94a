/*
 * Checks how rendering plug-ins are registered and how events reach them, by letting plug-in
 * callbacks and a recording device write to one shared log. The device's Before and After methods
 * write "prepare" and "restore", so the log shows both the order of the plug-ins and the bracket
 * around each call. The registry is global: the fixture notes its size on construction and cuts it
 * back to that size afterwards, and tests count relative to that base.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Player/RenderingPlugins.h"

namespace rendering_plugin_tests
{
// Global because the plug-in callbacks are plain functions that receive no user data. SetUp()
// empties it.
std::vector<std::string> g_PluginLog;

class PluginRecordingDevice : public GfxDeviceNull
{
public:
    void BeforePluginEvent() override { g_PluginLog.push_back("prepare"); }
    void AfterPluginEvent() override { g_PluginLog.push_back("restore"); }
};

void FirstEvent(int32_t id)
{
    g_PluginLog.push_back("first " + std::to_string(id));
}
void SecondEvent(int32_t id)
{
    g_PluginLog.push_back("second " + std::to_string(id));
}
// Writes the renderer type and the event number but not the device pointer.
void DeviceEvent(void* device, int32_t type, int32_t event)
{
    g_PluginLog.push_back("device " + std::to_string(type) + " " + std::to_string(event));
}
// Registers another plug-in from inside its event: the loop must not run on
// the registry's moved storage.
void RegisteringEvent(int32_t id)
{
    g_PluginLog.push_back("registering " + std::to_string(id));
    // All sixteen are added during one call, while the registry is still walking its records.
    for (int i = 0; i < 16; ++i)
        RegisterRenderingPlugin(nullptr, &SecondEvent);
}
int32_t TwoDefinitions(AudioEffectDefinition*** definitions)
{
    *definitions = nullptr;
    // A count with a null array: enough to see whose function was asked, but the array must not be
    // read.
    return 2;
}

// The destructor detaches the device before the member is destroyed, so the global pointer does
// not outlive it.
struct DeviceScope
{
    PluginRecordingDevice device;
    DeviceScope() { SetGfxDevice(&device); }
    ~DeviceScope() { SetGfxDevice(nullptr); }
};

// Each test registers after the plug-ins already there and takes its own away.
class RenderingPlugins : public ::testing::Test
{
protected:
    void SetUp() override { g_PluginLog.clear(); }
    void TearDown() override { RenderingPluginRegistry::TruncateForTests(base); }
    // googletest builds a new fixture object for each test, so this is read before the test
    // registers anything.
    const int base = GetRenderingPluginCount();
};

// The plug-in registered without a device is not told when one appears later. Of the two that pass
// DeviceEvent, just the second, registered with the device in place, leaves an entry.
TEST_F(RenderingPlugins, EventsBeforeADeviceExistAreIgnoredAndLaterPluginsGetNoDeviceEvent)
{
    RegisterRenderingPlugin(&DeviceEvent, &FirstEvent);
    InvokeRenderingPluginEvent(7);
    EXPECT_TRUE(g_PluginLog.empty());
    DeviceScope scope;
    RegisterRenderingPlugin(nullptr, &SecondEvent);  // the tracking kit's case: render events only
    RegisterRenderingPlugin(&DeviceEvent, nullptr);
    EXPECT_EQ(std::vector<std::string>{"device 4 0"}, g_PluginLog);  // the null renderer, initialise
    EXPECT_EQ(base + 3, GetRenderingPluginCount());
}

TEST_F(RenderingPlugins, EachPluginGetsEachEventInOrderInsidePrepareAndRestore)
{
    DeviceScope scope;
    RegisterRenderingPlugin(nullptr, &FirstEvent);
    RegisterRenderingPlugin(nullptr, &SecondEvent);
    // A custom marker on the device and a direct invoke end in the same loop: two events for two
    // plug-ins with three entries each make twelve.
    scope.device.InsertCustomMarker(3);
    InvokeRenderingPluginEvent(4);
    EXPECT_EQ((std::vector<std::string>{"prepare", "first 3", "restore", "prepare", "second 3", "restore", "prepare",
                                        "first 4", "restore", "prepare", "second 4", "restore"}),
              g_PluginLog);
}

TEST_F(RenderingPlugins, APluginMayRegisterAnotherDuringAnEvent)
{
    DeviceScope scope;
    RegisterRenderingPlugin(nullptr, &RegisteringEvent);
    InvokeRenderingPluginEvent(1);
    EXPECT_EQ((std::vector<std::string>{"prepare", "registering 1", "restore"}), g_PluginLog);
    // One plug-in plus the sixteen it added. The new ones were not called for event 1, which left
    // three entries in the log.
    EXPECT_EQ(base + 17, GetRenderingPluginCount());
    g_PluginLog.clear();
    InvokeRenderingPluginEvent(2);
    // Event 2 reaches the 17 plug-ins present when it starts. The first registers 16 more
    // meanwhile, and these are again not called in the same event.
    EXPECT_EQ(3u * 17u, g_PluginLog.size());
}

TEST_F(RenderingPlugins, AudioEffectDefinitionsComeFromTheRecordAtTheIndex)
{
    RenderingPluginRecord record;
    record.getAudioEffectDefinitions = &TwoDefinitions;
    // Added directly, because RegisterRenderingPlugin takes just the device and render callbacks
    // and could not set this field.
    RenderingPluginRegistry::Add(nullptr, record);
    RegisterRenderingPlugin(nullptr, &FirstEvent);
    AudioEffectDefinition** definitions = nullptr;
    EXPECT_EQ(2, GetRenderingPluginAudioEffectDefinitions(base, &definitions));
    // A record without the function answers 0, and so do the index one past the end and -1.
    EXPECT_EQ(0, GetRenderingPluginAudioEffectDefinitions(base + 1, &definitions));
    EXPECT_EQ(0, GetRenderingPluginAudioEffectDefinitions(GetRenderingPluginCount(), &definitions));
    EXPECT_EQ(0, GetRenderingPluginAudioEffectDefinitions(-1, &definitions));
}
}
