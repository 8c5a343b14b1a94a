#include "Tracking/Api/KitModules.h"

#include "Platform/ImagePrimitives/ImageLibrary.h"
#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Api/KitLifecycle.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/SensorDevice.h"
#include "Tracking/Image/Core/LinAlgKernels.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"

namespace VRIX
{
namespace
{
// Application thread only, as every operation here is.
DeviceProfileView* g_ActiveProfile = nullptr;  // not owned: start-up keeps it
}

SmartPtr<DeviceProfileView> sensorProfileOf(DeviceProfileView* profile)
{
    return SmartPtr<DeviceProfileView>(profile != nullptr ? profile
                                                          : new DeviceProfileView(nullptr, KitString("Default"), 0));
}

int32_t applyProcessingModes(const DeviceProfileView& profile)
{
    if (orvex::ipp::ImageLibraryInit(imageLibraryModeForPreference(profile.getAccelerationMode())) != 0)
        return -1;
    return selectLinAlgKernels(static_cast<int32_t>(imageLibraryModeForPreference(profile.getVectorAcceleration())));
}

void keepActiveDeviceProfile(DeviceProfileView* profile)
{
    g_ActiveProfile = profile;
}

DeviceProfileView* activeDeviceProfile()
{
    return g_ActiveProfile;
}

bool setActiveDeviceProfile(DeviceProfileView* profile)
{
    if (!CameraDeviceRegistry::instance().setDeviceProfile(profile))
        return false;
    if (!SensorDeviceManager::instance().update(sensorProfileOf(profile).get()))
        return false;
    VideoBackgroundRenderer::instance().setDeviceProfile(profile);
    if (EyewearSubsystem::instance().deviceProfileChanged(profile != nullptr ? profile->profile() : nullptr) < 1)
        return false;
    g_ActiveProfile = profile;
    if (profile != nullptr)
        applyProcessingModes(*profile);  // the modes in force stay when refused
    return true;
}

void resumeKitModules()
{
    SensorDeviceManager::instance().resumeAll();
    VideoBackgroundRenderer::instance().resume();
}

void pauseKitModules()
{
    VideoBackgroundRenderer::instance().pause();
    SensorDeviceManager::instance().pauseAll();
}

bool attachStateListener(CameraFrameReceiver* listener, CameraDeviceImpl* camera)
{
    CameraTrackingContext* context = TrackerRegistry::instance().contextFor(camera);
    if (context == nullptr || !context->claimCamera())
        return false;
    context->setStateListener(listener);
    context->releaseCamera();
    return true;
}

void onRenderSurfaceCreated()
{
    // The GL objects went with the old surface: nothing to destroy.
    arRenderingTextureDestroyAll();
    VideoBackgroundRenderer::instance().forgetTextures();
    // Then the trackers drop what they drew with.
    TrackerRegistry::instance().notifySurfaceCreated();
}

void onRenderSurfaceChanged(int32_t width, int32_t height)
{
    VideoBackgroundRenderer::instance().setSurfaceSize(width, height);
}

void setRenderControl(bool on)
{
    VideoBackgroundRenderer::instance().setRenderControl(on);
}

void distributeUsageEventQueue(UsageEventSink* queue)
{
    // The trackers and the graph's nodes that send usage events first, then
    // every camera device for its starts.
    TrackerRegistry& trackers = TrackerRegistry::instance();
    trackers.setUsageEventQueue(queue);
    trackers.publishUsageEventQueue();
    CameraDeviceRegistry::instance().setUsageEventQueue(queue);
}
}
