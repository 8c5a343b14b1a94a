#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Platform/Core/PlatformCore.h"

// The kit's internal modules told about the application's life (pause,
// resume, surface events, a newer device profile), once start-up made them
// (Tracking/Api/Entry/KitStartup.cpp starts and stops them); and the one
// active device profile every module receives. Application thread only;
// each module keeps its own locks.
namespace VRIX
{
class CameraDeviceImpl;
class CameraFrameReceiver;
class DeviceProfileView;
class UsageEventSink;

// The profile every module was handed (not owned: start-up keeps it);
// start-up keeps it here before the modules start, and clears it after they
// stopped.
void keepActiveDeviceProfile(DeviceProfileView* profile);
// What the sensor devices read a profile through: the profile itself, or
// for null a view of empty profile data (no sensor settings).
SmartPtr<DeviceProfileView> sensorProfileOf(DeviceProfileView* profile);
// A newer profile for every module; false at the first that refuses it
// (the modules before it keep the new one).
bool setActiveDeviceProfile(DeviceProfileView* profile);
DeviceProfileView* activeDeviceProfile();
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
// profile's acceleration and vector-acceleration modes (AUTO resolved by
// the profile); 0 when both take them.
int32_t applyProcessingModes(const DeviceProfileView& profile);
}
