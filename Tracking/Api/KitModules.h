#pragma once
#include <cstdint>

#include "Tracking/Platform/Core/PlatformCore.h"

// The kit's internal modules started, stopped and told about the
// application's life in one fixed order: the "ZIP" storage, the camera
// devices, the tracker registry (its shared graph), the sensor devices, the video-background renderer, the image
// library and the linear-algebra kernels; and the one active device profile
// every module receives. Application thread only; each module keeps its own
// locks.
namespace VRIX
{
class CameraDeviceImpl;
class CameraFrameReceiver;
class DeviceProfile;
class UsageEventSink;

// What start-up hands the platform: its context, the rendering flags and
// the device profile (not owned).
struct PlatformSetup
{
    void* context;
    int32_t flags;
    DeviceProfile* profile;
};

// Null does nothing (0). Else the platform keeps the context with OpenGL ES 2
// whatever was asked, and the profile becomes the active one; the platform's
// result.
int32_t startPlatformLayer(const PlatformSetup* setup);
// False at the first module that fails (those before it stay started).
bool initKitModules();
void deinitKitModules();
// A newer profile for every module; false at the first that refuses it
// (the modules before it keep the new one).
bool setActiveDeviceProfile(DeviceProfile* profile);
DeviceProfile* activeDeviceProfile();
void resumeKitModules();
void pauseKitModules();
// The listener of the camera's processed frames (null detaches); false when
// the camera is initialised or its trackers are changing (the old listener
// stays).
bool attachStateListener(CameraFrameReceiver* listener, CameraDeviceImpl* camera);
void onRenderSurfaceCreated();
void onRenderSurfaceChanged(int32_t width, int32_t height);
void setRenderControl(bool on);
// Every camera device reports its starts to the queue (null: nowhere), and
// the tracker registry hands it to its trackers and the graph's senders.
void distributeUsageEventQueue(UsageEventSink* queue);

// The image library's processing mode and the kernel selection of a
// profile's preferences; 0 when both take them.
int32_t applyProcessingModes(const DeviceProfile& profile);
}
