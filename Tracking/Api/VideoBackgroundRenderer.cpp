/*
 * Puts the camera image behind the application's scene, either by drawing it as a quad or by
 * binding it to a texture unit. Each camera device has one entry holding its texture, placement,
 * texture info and texture name; m_Lock guards the entries and the surface size. Draws and binds
 * are refused until init has run. Both go through prepareTexture, which reuses a valid texture or
 * makes one from the device profile's chosen camera mode, and then tell the trackers through the
 * tracker registry. Most changes of profile, surface or camera merely destroy textures, and the
 * next draw or bind builds them again. Tiling, scheduling and projection go through optional
 * platform extension functions.
 */
#include "Tracking/Api/VideoBackgroundRenderer.h"

#include <cstring>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/Frame.h"
#include "Tracking/Api/State.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"

namespace VRIX
{
namespace
{
// Released is set on pause, on demand once the camera is released, and scheduled while
// updateRenderScheduling drives the rate.
constexpr uint32_t kRenderModeReleased = 0;
constexpr uint32_t kRenderModeOnDemand = 1;
constexpr uint32_t kRenderModeScheduled = 2;

// Quarter turns of the four surface orientations: 90, 270, 0 and 180
// degrees; -1 for any other code.
int32_t QuarterTurns(int32_t code)
{
    switch (code)
    {
        case kARTextureOrientation90:
            return 1;
        case kARTextureOrientation270:
            return 3;
        case kARTextureOrientation0:
            return 0;
        case kARTextureOrientation180:
            return 2;
        default:
            return -1;
    }
}

// The mask keeps the index inside the table, so 5 turns give the code of 1 turn. The table is
// ordered by quarter turns and must match QuarterTurns.
int32_t OrientationOfTurns(int32_t turns)
{
    static constexpr int32_t kCodes[] = {kARTextureOrientation0, kARTextureOrientation90, kARTextureOrientation180,
                                         kARTextureOrientation270};
    return kCodes[turns & 3];
}

// The cast is unchecked: the type named by the caller must match the signature of the function
// behind the key.
template <typename Function>
Function Extension(const char* key)
{
    return reinterpret_cast<Function>(PLGetExtensionFunction(key));
}
}

VideoBackgroundRenderer& VideoBackgroundRenderer::instance()
{
    // Allocated once and never deleted, so the destructor doesn't run for this instance at process
    // exit and late callers still find it.
    static VideoBackgroundRenderer* renderer = new VideoBackgroundRenderer(CameraDeviceRegistry::instance());
    return *renderer;
}

// Functions are looked up only when the platform lists their extension. Each use therefore tests
// its pointer for null first, and the features stay off on platforms without them.
VideoBackgroundRenderer::VideoBackgroundRenderer(CameraDeviceRegistry& registry) : m_Registry(registry)
{
    const char* extensions = PLGetString(kPLStringExtensions);
    if (extensions == nullptr)
        return;
    if (std::strstr(extensions, "AR_EXT_BX_TEXTURETILING") != nullptr)
        m_Tiling = Extension<int (*)(int32_t)>("arrst");
    if (std::strstr(extensions, "AR_EXT_BX_VRIX") != nullptr)
    {
        m_SetRenderMode = Extension<int (*)(uint32_t)>("arrsm");
        m_SetFrequency = Extension<int (*)(int32_t, int64_t, int64_t)>("arrsfl");
        m_RenderModeSupported = Extension<bool (*)(uint32_t)>("arrims");
        m_SetProjection = Extension<int (*)(const float*)>("arrsp");
    }
}

VideoBackgroundRenderer::~VideoBackgroundRenderer()
{
    deinit();
}

// Adds the camera's rotation to the surface orientation in quarter turns. With a surface at 180
// degrees (2 turns) and a camera at 270 (3 turns), 5 mod 4 gives 1, the code for 90 degrees. With
// a surface at 0 and a camera at -270, -3 becomes 1 as well.
int32_t VideoBackgroundRenderer::drawOrientation(int32_t stored, int32_t cameraRotation, int32_t platformOrientation)
{
    // Following the platform is resolved whatever the camera's turn: the
    // platform's quad refuses the unresolved code.
    const int32_t surface = stored == kSurfaceOrientationFollowPlatform ? platformOrientation : stored;
    // A rotation that is no multiple of 90 can't be expressed in quarter turns, and a full turn
    // changes nothing.
    if (cameraRotation % 90 != 0 || cameraRotation % 360 == 0)
        return surface;
    const int32_t turns = QuarterTurns(surface);
    if (turns < 0)
        return surface;
    // Rotations may be negative: keep the count in 0..3.
    return OrientationOfTurns(((turns + cameraRotation / 90) % 4 + 4) % 4);
}

// Centres the image on the surface, then shifts it by the configured position. An image wider than
// the surface gets a negative corner: surface 1920, size 2560 and position 0 give x = -320, which
// crops both sides equally.
void VideoBackgroundRenderer::placement(const BackgroundConfig& config, int32_t surfaceWidth, int32_t surfaceHeight,
                                        int32_t& x, int32_t& y)
{
    // In 64 bits: outside sizes must not overflow the subtraction.
    x = static_cast<int32_t>(config.positionX + (static_cast<int64_t>(surfaceWidth) - config.sizeX) / 2);
    y = static_cast<int32_t>(config.positionY + (static_cast<int64_t>(surfaceHeight) - config.sizeY) / 2);
}

// Only full and exactly half size are offered, and both sides must agree: a 1280x720 capture with
// a 640x360 preview gives 0.5. 0 means no usable scale, on which prepareTexture fails.
float VideoBackgroundRenderer::textureScale(int32_t captureWidth, int32_t captureHeight, int32_t textureWidth,
                                            int32_t textureHeight)
{
    if (captureWidth == textureWidth && captureHeight == textureHeight)
        return 1.0f;
    if (static_cast<int64_t>(captureWidth) == 2 * static_cast<int64_t>(textureWidth) &&
        static_cast<int64_t>(captureHeight) == 2 * static_cast<int64_t>(textureHeight))
        return 0.5f;
    return 0.0f;
}

// Binary search, which relies on m_Entries being ascending by device address. The returned pointer
// holds only until an entry is inserted or erased. The caller holds the lock.
VideoBackgroundRenderer::Entry* VideoBackgroundRenderer::find(CameraDeviceImpl* device)
{
    uint64_t low = 0, high = m_Entries.size();
    while (low < high)
    {
        const uint64_t middle = (low + high) / 2;
        if (m_Entries[middle].device < device)
            low = middle + 1;
        else
            high = middle;
    }
    return low < m_Entries.size() && m_Entries[low].device == device ? &m_Entries[low] : nullptr;
}

VideoBackgroundRenderer::Entry* VideoBackgroundRenderer::findOrCreate(CameraDeviceImpl* device)
{
    if (Entry* entry = find(device))
        return entry;
    // Inserting before the first entry that is not smaller keeps the order find depends on.
    uint64_t at = 0;
    while (at < m_Entries.size() && m_Entries[at].device < device)
        ++at;
    // A texture name of -1 means that the application gave none. A failed insertion gives null,
    // which callers must handle.
    if (!m_Entries.insertAt(at, Entry{device, nullptr, BackgroundConfig(), BackgroundTextureInfo(), -1}))
        return nullptr;
    return &m_Entries[at];
}

void VideoBackgroundRenderer::destroyTexture(Entry& entry)
{
    // The pointer is cleared only when the platform reports success (0); otherwise it is kept, so
    // a later call can try again.
    if (entry.texture != nullptr && arRenderingTextureDestroy(entry.texture) == 0)
        entry.texture = nullptr;
}

void VideoBackgroundRenderer::destroyTexturesLocked()
{
    for (Entry& entry : m_Entries)
        destroyTexture(entry);
}

// The profile's values are inverted for the platform: 0 passes 1 and 1 passes 0. Any other value
// leaves the platform's setting as it is.
void VideoBackgroundRenderer::applyTextureTiling()
{
    if (m_Profile == nullptr || m_Tiling == nullptr)
        return;
    const int32_t mode = m_Profile->getTiling();
    if (mode == 0 || mode == 1)
        m_Tiling(mode == 0 ? 1 : 0);
}

bool VideoBackgroundRenderer::init(DeviceProfileView* profile)
{
    m_Profile = profile;
    applyTextureTiling();
    m_Initialised = true;
    return true;
}

// Clearing the entries also drops placements and texture names, so after another init each device
// starts from the defaults.
void VideoBackgroundRenderer::deinit()
{
    m_Profile = nullptr;
    KitLockGuard<KitMutex> guard(m_Lock);
    destroyTexturesLocked();
    m_Entries.clear();
    m_Initialised = false;
}

void VideoBackgroundRenderer::setDeviceProfile(DeviceProfileView* profile)
{
    m_Profile = profile;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // Existing textures were made with the size and format of the old profile's mode; the next
        // draw or bind makes new ones from the new profile.
        destroyTexturesLocked();
    }
    applyTextureTiling();
}

// Destroys only the textures; placements and texture names survive for the time after resume.
void VideoBackgroundRenderer::pause()
{
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        destroyTexturesLocked();
    }
    if (m_Tiling != nullptr)
        m_Tiling(1);
    if (m_RenderControl && m_SetRenderMode != nullptr)
        m_SetRenderMode(kRenderModeReleased);
}

// Only the tiling is restored here. Textures come back with the next draw or bind, and the render
// mode is set again by updateRenderScheduling.
void VideoBackgroundRenderer::resume()
{
    applyTextureTiling();
}

// Unlike destroyTexturesLocked this drops the pointers without calling the platform, so nothing is
// released here. The next draw or bind makes new textures.
void VideoBackgroundRenderer::forgetTextures()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (Entry& entry : m_Entries)
        entry.texture = nullptr;
}

void VideoBackgroundRenderer::setSurfaceSize(int32_t width, int32_t height)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    destroyTexturesLocked();
    m_SurfaceWidth = width;
    m_SurfaceHeight = height;
}

void VideoBackgroundRenderer::surfaceSize(int32_t (&size)[2])
{
    KitLockGuard<KitMutex> guard(m_Lock);
    size[0] = m_SurfaceWidth;
    size[1] = m_SurfaceHeight;
}

// Works in two steps: the render mode needs only the platform functions, while the frequency also
// needs a profile, a device and a chosen mode. Without those the mode is still switched and the
// frequency left alone.
void VideoBackgroundRenderer::updateRenderScheduling(CameraDeviceImpl* device)
{
    if (!m_RenderControl || m_RenderModeSupported == nullptr || m_SetRenderMode == nullptr || m_SetFrequency == nullptr)
        return;
    if (m_RenderModeSupported(kRenderModeScheduled))
        m_SetRenderMode(kRenderModeScheduled);
    if (m_Profile == nullptr || device == nullptr)
        return;
    // The chosen mode's render rate limit and threshold drive the scheduler.
    const SmartPtr<CameraModeView> mode = modeOf(device);
    if (!mode)
        return;
    m_SetFrequency(m_Synchronous ? 1 : 0, mode->renderRateLimit(), mode->renderThreshold());
}

// The first value of the device's first descriptor selects the profile's mode set. The result is
// null when the profile, the set or the selection is missing.
SmartPtr<CameraModeView> VideoBackgroundRenderer::modeOf(CameraDeviceImpl* device)
{
    if (m_Profile == nullptr || device == nullptr)
        return SmartPtr<CameraModeView>();
    const SmartPtr<CameraModeSet> set = m_Profile->getCameraModeSetForCamera(device->firstDescriptor().values[0]);
    return set ? set->selectedMode() : SmartPtr<CameraModeView>();
}

void VideoBackgroundRenderer::onCameraReleased()
{
    if (m_RenderControl && m_RenderModeSupported != nullptr && m_SetRenderMode != nullptr &&
        m_RenderModeSupported(kRenderModeOnDemand))
        m_SetRenderMode(kRenderModeOnDemand);
}

// The new configuration may bring another capture size or format, so the texture is dropped. The
// inner block releases the lock before the platform's scheduler is called.
void VideoBackgroundRenderer::onCameraReconfigured(CameraDeviceImpl* device)
{
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (Entry* entry = findOrCreate(device))
            destroyTexture(*entry);
    }
    updateRenderScheduling(device);
}

void VideoBackgroundRenderer::forgetDevice(CameraDeviceImpl* device)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t i = 0; i < m_Entries.size(); ++i)
        if (m_Entries[i].device == device)
        {
            destroyTexture(m_Entries[i]);
            m_Entries.erase(i);
            // There is one entry per device, and erasing shifts the later ones, so the walk ends
            // here.
            return;
        }
}

bool VideoBackgroundRenderer::setSynchronous(bool synchronous, CameraDeviceImpl* device)
{
    // Kept even when scheduling can't be applied now, so that the next updateRenderScheduling uses
    // it.
    m_Synchronous = synchronous;
    updateRenderScheduling(device);
    return true;
}

// The caller holds the lock and has checked that the frame has a platform frame. A valid texture
// is reused whether a draw or a bind made it, so a changed name or mode takes effect only after
// the old texture is destroyed.
bool VideoBackgroundRenderer::prepareTexture(Entry& entry, const FrameView* frame, bool forBind)
{
    if (entry.texture != nullptr && arRenderingTextureIsValid(entry.texture))
        return true;
    const ARCameraFrame_* platformFrame = frame->platformFrame();
    // 0 is a name like any other here; only a negative one passes a null pointer and leaves the
    // choice to the platform.
    const uint32_t textureName = forBind && entry.textureName >= 0 ? static_cast<uint32_t>(entry.textureName) : 0;
    // A draw lets the platform make its own GL texture.
    const uint32_t* name = forBind && entry.textureName >= 0 ? &textureName : nullptr;
    ARRenderingTexture* texture = nullptr;
    // The camera's chosen mode draws at its preview size in its render
    // method's format; without a profile (or a mode) as the camera gives it.
    const SmartPtr<CameraModeView> mode = modeOf(entry.device);
    if (mode)
    {
        const CaptureBlock capture = mode->captureBlock();
        const float scale = textureScale(capture.width, capture.height, mode->previewWidth(), mode->previewHeight());
        if (scale == 0.0f)
            return false;
        const float scales[2] = {scale, scale};
        // Non-power-of-two textures unless the profile turns them off.
        const int32_t exactSize = m_Profile->getNpotTextures() == 1 ? 0 : 1;
        // kPixelFormatNone passes no format at all, which leaves it to the platform.
        const uint32_t format = mode->renderPixelFormat();
        texture = arRenderingTextureCreateForCamera(platformFrame->cameraHandle, name, scales,
                                                    format == kPixelFormatNone ? nullptr : &format, nullptr,
                                                    &exactSize);
    }
    else
    {
        texture = arRenderingTextureCreateForCamera(platformFrame->cameraHandle, name, nullptr, nullptr, nullptr,
                                                    nullptr);
    }
    if (forBind)
    {
        // Reset first, so that a failed bind doesn't leave the sizes of an earlier texture behind.
        entry.info = BackgroundTextureInfo();
        if (texture == nullptr || !arRenderingTextureIsValid(texture))
        {
            // An invalid texture is not stored in the entry, so it must be destroyed here or it
            // would leak.
            if (texture != nullptr)
                arRenderingTextureDestroy(texture);
            return false;
        }
        ARRenderingTextureInfo info = {};
        // A failed query does not fail the bind: the texture is kept and the info stays at its
        // defaults.
        if (arRenderingTextureGetInfo(texture, &info) == 0)
            entry.info = BackgroundTextureInfo{static_cast<int32_t>(info.textureWidth),
                                               static_cast<int32_t>(info.textureHeight),
                                               static_cast<int32_t>(info.imageWidth),
                                               static_cast<int32_t>(info.imageHeight), info.format};
    }
    if (texture == nullptr)
        return false;
    entry.texture = texture;
    return true;
}

const FrameView* VideoBackgroundRenderer::viewOf(const State& state)
{
    const Frame frame = state.getFrame();
    return frame.body() != nullptr ? frame.body()->frameView() : nullptr;
}

// Reads the surface size directly because the caller already holds the lock that surfaceSize would
// take. The image size starts at 0 x 0 in case the device has no calibration size to give.
void VideoBackgroundRenderer::hookSizes(CameraDeviceImpl* device, int32_t (&surface)[2], int32_t (&image)[2]) const
{
    surface[0] = m_SurfaceWidth;
    surface[1] = m_SurfaceHeight;
    image[0] = 0;
    image[1] = 0;
    device->calibrationSize(image);
}

bool VideoBackgroundRenderer::drawView(CameraDeviceImpl* device, const State& state, const FrameView* frame)
{
    if (!m_Initialised || device == nullptr || frame == nullptr || frame->platformFrame() == nullptr)
        return false;
    Entry* entry = findOrCreate(device);
    if (entry == nullptr || !prepareTexture(*entry, frame, false))
        return false;
    const int32_t stored = surfaceOrientation();
    // The platform's orientation is queried only when the stored setting follows it.
    const int32_t orientation = drawOrientation(stored, device->calibration().rotation,
                                                stored == kSurfaceOrientationFollowPlatform
                                                    ? PLGetSurfaceOrientation()
                                                    : stored);
    int32_t x = 0, y = 0;
    placement(entry->config, m_SurfaceWidth, m_SurfaceHeight, x, y);
    // The platform takes the frame as its own record; it reads, never writes.
    const int drawn =
        arRenderingTextureRenderOrthoQuad(entry->texture, const_cast<ARCameraFrame_*>(frame->platformFrame()),
                                          orientation, static_cast<uint32_t>(entry->config.reflection), x, y,
                                          entry->config.sizeX, entry->config.sizeY);
    // A copy: a tracker's hook may add an entry (and so move this one).
    const BackgroundConfig config = entry->config;
    int32_t surface[2], image[2];
    hookSizes(device, surface, image);
    // The trackers are told even when the quad failed; only the return value reports that. The
    // entry pointer must not be used after this call.
    TrackerRegistry::instance().notifyVideoBackgroundRendered(state, surface, image, config);
    return drawn == 0;
}

bool VideoBackgroundRenderer::bindView(CameraDeviceImpl* device, const State& state, const FrameView* frame,
                                       uint32_t unit)
{
    if (!m_Initialised || device == nullptr || frame == nullptr || frame->platformFrame() == nullptr)
        return false;
    Entry* entry = findOrCreate(device);
    if (entry == nullptr || !prepareTexture(*entry, frame, true))
        return false;
    const int bound = arRenderingTextureBind(entry->texture, const_cast<ARCameraFrame_*>(frame->platformFrame()), unit);
    int32_t surface[2], image[2];
    hookSizes(device, surface, image);
    TrackerRegistry::instance().notifyVideoBackgroundBound(state, surface, image);
    return bound == 0;
}

// For callers that already hold m_Lock: the entries and the surface size are used without taking
// it here. The same goes for bindUnlocked.
bool VideoBackgroundRenderer::drawUnlocked(CameraDeviceImpl* device, const State& state)
{
    return drawView(device, state, viewOf(state));
}

bool VideoBackgroundRenderer::bindUnlocked(CameraDeviceImpl* device, const State& state, uint32_t unit)
{
    return bindView(device, state, viewOf(state), unit);
}

bool VideoBackgroundRenderer::draw(CameraDeviceImpl* device, const State& state)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return drawUnlocked(device, state);
}

bool VideoBackgroundRenderer::bind(CameraDeviceImpl* device, const State& state, uint32_t unit)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return bindUnlocked(device, state, unit);
}

// Draws the newest frame of the device's tracking context instead of one from a given state, so
// the trackers' hooks receive an empty State. The frame is returned even when drawing it failed;
// null means not initialised, no context or no frame yet.
SmartPtr<TrackingFrame> VideoBackgroundRenderer::drawNewest(CameraDeviceImpl* device)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    CameraTrackingContext* context = m_Initialised ? TrackerRegistry::instance().contextFor(device) : nullptr;
    SmartPtr<TrackingFrame> frame = context != nullptr ? context->newestFrame() : SmartPtr<TrackingFrame>();
    if (frame != nullptr)
        drawView(device, State(), &frame->frameView());
    return frame;
}

SmartPtr<TrackingFrame> VideoBackgroundRenderer::bindNewest(CameraDeviceImpl* device, uint32_t unit)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    CameraTrackingContext* context = m_Initialised ? TrackerRegistry::instance().contextFor(device) : nullptr;
    SmartPtr<TrackingFrame> frame = context != nullptr ? context->newestFrame() : SmartPtr<TrackingFrame>();
    if (frame != nullptr)
        bindView(device, State(), &frame->frameView(), unit);
    return frame;
}

int32_t VideoBackgroundRenderer::endPass()
{
    int32_t surface[2];
    // surfaceSize takes and releases the lock itself, so the trackers are notified without it.
    surfaceSize(surface);
    TrackerRegistry::instance().notifyRenderSurface(surface);
    // The GL objects of destroyed textures go now, on the rendering thread.
    return arRenderingTextureCollect();
}

bool VideoBackgroundRenderer::setTextureName(CameraDeviceImpl* device, int32_t name)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (Entry* entry = findOrCreate(device))
    {
        entry->textureName = name;
        // The current texture is tied to the old name. Destroying it makes the next bind create
        // one under the new name.
        destroyTexture(*entry);
    }
    return true;
}

// The info is filled only when a bind makes a texture. Before that, or after draws alone, it holds
// the defaults.
BackgroundTextureInfo VideoBackgroundRenderer::getTextureInfo(CameraDeviceImpl* device)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const Entry* entry = findOrCreate(device);
    return entry != nullptr ? entry->info : BackgroundTextureInfo();
}

void VideoBackgroundRenderer::setBackgroundConfig(const BackgroundConfig& config, CameraDeviceImpl* device)
{
    // Unknown devices are ignored, so no entry is made for them. A new placement needs no new
    // texture, since it is read only when the quad is drawn.
    if (!m_Registry.contains(device))
        return;
    KitLockGuard<KitMutex> guard(m_Lock);
    if (Entry* entry = findOrCreate(device))
        entry->config = config;
}

BackgroundConfig VideoBackgroundRenderer::getBackgroundConfig(CameraDeviceImpl* device)
{
    if (!m_Registry.contains(device))
        return BackgroundConfig();
    KitLockGuard<KitMutex> guard(m_Lock);
    // Uses find rather than findOrCreate, so reading never adds an entry; a device without one
    // answers the defaults.
    const Entry* entry = find(device);
    return entry != nullptr ? entry->config : BackgroundConfig();
}

// Answers -1 when the platform doesn't offer the function, otherwise the platform's own result.
int32_t VideoBackgroundRenderer::setProjection(const float* matrix4x4)
{
    return m_SetProjection != nullptr ? m_SetProjection(matrix4x4) : -1;
}

// The entry keeps ownership. The pointer may go stale once the lock is released, for example
// through a pause or a new surface size.
ARRenderingTexture* VideoBackgroundRenderer::textureOf(CameraDeviceImpl* device)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const Entry* entry = find(device);
    return entry != nullptr ? entry->texture : nullptr;
}
}
