#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Api/Base/BackgroundConfig.h"
#include "Tracking/Api/Base/TrackingFrame.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"

struct ARRenderingTexture;

// The kit's own drawing of the live camera image behind the application's
// scene: one entry per camera device with the platform rendering texture of
// its picture, where the background sits on the surface and how it is
// mirrored, and what the texture holds. Textures are made lazily by the next
// draw or bind and destroyed whenever what they were made for changes
// (pause, surface size, profile, camera, texture name); their GL objects go
// at the next endPass, on the rendering thread.
namespace VRIX
{
class CameraDeviceImpl;
class CameraDeviceRegistry;
class DeviceProfileView;
class CameraModeView;
class State;

constexpr int32_t kSurfaceOrientationFollowPlatform = 0x10005011;

// What a camera's texture holds: its size, the image's and the kit pixel
// format.
struct BackgroundTextureInfo
{
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    uint32_t format = 0x10001100;
};

class VideoBackgroundRenderer
{
public:
    // Made on first use, never destroyed (the rendering thread may draw
    // during process exit). Reads the platform's render hooks once.
    static VideoBackgroundRenderer& instance();
    // A renderer over another registry (tests).
    explicit VideoBackgroundRenderer(CameraDeviceRegistry& registry);
    virtual ~VideoBackgroundRenderer();
    VideoBackgroundRenderer(const VideoBackgroundRenderer&) = delete;
    VideoBackgroundRenderer& operator=(const VideoBackgroundRenderer&) = delete;

    // Tells the trackers the surface's size, then collects the textures
    // destroyed since the last pass; the collection's result.
    virtual int32_t endPass();
    // Draws (binds) the camera image of the state's frame for the device,
    // then tells the trackers, which draw over it; false before init,
    // without a platform frame or when the platform refuses.
    virtual bool draw(CameraDeviceImpl* device, const State& state);
    virtual bool bind(CameraDeviceImpl* device, const State& state, uint32_t unit);
    // The camera context's newest frame drawn (bound), retained for the
    // caller; null before init or without a frame. The trackers are told
    // with an empty State.
    virtual SmartPtr<TrackingFrame> drawNewest(CameraDeviceImpl* device);
    virtual SmartPtr<TrackingFrame> bindNewest(CameraDeviceImpl* device, uint32_t unit);
    // Stores the application's GL texture (the next bind makes its texture
    // on it); true.
    virtual bool setTextureName(CameraDeviceImpl* device, int32_t name);
    // Copies: an entry may move when a draw on the rendering thread adds one.
    virtual BackgroundTextureInfo getTextureInfo(CameraDeviceImpl* device);
    // Only for a device the registry lists.
    virtual void setBackgroundConfig(const BackgroundConfig& config, CameraDeviceImpl* device);
    virtual BackgroundConfig getBackgroundConfig(CameraDeviceImpl* device);
    virtual bool setSynchronous(bool synchronous, CameraDeviceImpl* device);
    // The platform's fixed-function projection hook's answer; -1 without one.
    virtual int32_t setProjection(const float* matrix4x4);
    // The application thread sets it while the rendering thread draws.
    virtual void setSurfaceOrientation(int32_t code)
    {
        m_SurfaceOrientation.store(code, std::memory_order_relaxed);
    }
    // draw and bind for a caller that holds the lock.
    virtual bool drawUnlocked(CameraDeviceImpl* device, const State& state);
    virtual bool bindUnlocked(CameraDeviceImpl* device, const State& state, uint32_t unit);

    // Always succeeds.
    bool init(DeviceProfileView* profile);
    void deinit();
    void setDeviceProfile(DeviceProfileView* profile);
    void pause();
    void resume();
    // The platform released every rendering texture (surface re-created):
    // the handles are dropped without destroying them.
    void forgetTextures();
    void setSurfaceSize(int32_t width, int32_t height);
    void setRenderControl(bool on) { m_RenderControl = on; }
    void onCameraReconfigured(CameraDeviceImpl* device);
    void onCameraReleased();
    // The device goes: its texture is destroyed and its entry removed.
    void forgetDevice(CameraDeviceImpl* device);
    void updateRenderScheduling(CameraDeviceImpl* device);

    bool isInitialised() const { return m_Initialised; }
    int32_t surfaceWidth() const { return m_SurfaceWidth; }
    int32_t surfaceHeight() const { return m_SurfaceHeight; }
    // Both, read under the lock (for the rendering thread).
    void surfaceSize(int32_t (&size)[2]);
    int32_t surfaceOrientation() const { return m_SurfaceOrientation.load(std::memory_order_relaxed); }
    bool synchronous() const { return m_Synchronous; }
    bool renderControl() const { return m_RenderControl; }
    DeviceProfileView* deviceProfile() const { return m_Profile; }
    uint64_t entryCount() const { return m_Entries.size(); }
    // The texture of a device's entry (null: none yet).
    ARRenderingTexture* textureOf(CameraDeviceImpl* device);

    // The orientation a draw passes: the surface orientation (the platform's
    // when the stored code follows it), turned further by a camera turned by
    // a multiple of 90 (not of 360) degrees.
    static int32_t drawOrientation(int32_t stored, int32_t cameraRotation, int32_t platformOrientation);
    // The lower-left corner of the background on the surface.
    static void placement(const BackgroundConfig& config, int32_t surfaceWidth, int32_t surfaceHeight, int32_t& x,
                          int32_t& y);
    // The texture scale of a capture size against the texture size: 1, 0.5
    // for half, 0 (no texture) otherwise.
    static float textureScale(int32_t captureWidth, int32_t captureHeight, int32_t textureWidth,
                              int32_t textureHeight);

private:
    // The mode the profile's set for the device's camera selected last;
    // null without a profile, a set or a selection.
    SmartPtr<CameraModeView> modeOf(CameraDeviceImpl* device);
    struct Entry
    {
        CameraDeviceImpl* device;
        ARRenderingTexture* texture;
        BackgroundConfig config;
        BackgroundTextureInfo info;
        int32_t textureName;
    };

    Entry* findOrCreate(CameraDeviceImpl* device);
    Entry* find(CameraDeviceImpl* device);
    void destroyTexture(Entry& entry);
    void destroyTexturesLocked();
    void applyTextureTiling();
    bool prepareTexture(Entry& entry, const FrameView* frame, bool forBind);
    static const FrameView* viewOf(const State& state);
    // The frame view is the state's, or a context's newest frame.
    bool drawView(CameraDeviceImpl* device, const State& state, const FrameView* frame);
    bool bindView(CameraDeviceImpl* device, const State& state, const FrameView* frame, uint32_t unit);
    // The sizes the trackers are told: the surface's and the camera's image.
    void hookSizes(CameraDeviceImpl* device, int32_t (&surface)[2], int32_t (&image)[2]) const;

    CameraDeviceRegistry& m_Registry;
    KitVector<Entry> m_Entries;  // sorted by device address
    // Held by draw, bind and every call that destroys textures; taken before
    // the tracker registry's and a camera context's locks (the newest
    // frames) and the texture's own locks, which the platform takes.
    KitMutex m_Lock;
    int32_t m_SurfaceWidth = 0;
    int32_t m_SurfaceHeight = 0;
    DeviceProfileView* m_Profile = nullptr;  // not owned
    bool m_Initialised = false;
    bool m_Synchronous = true;
    std::atomic<int32_t> m_SurfaceOrientation{kSurfaceOrientationFollowPlatform};
    bool m_RenderControl = true;
    int (*m_Tiling)(int32_t) = nullptr;
    int (*m_SetRenderMode)(uint32_t) = nullptr;
    int (*m_SetFrequency)(int32_t, int64_t, int64_t) = nullptr;
    bool (*m_RenderModeSupported)(uint32_t) = nullptr;
    int (*m_SetProjection)(const float*) = nullptr;
};
}
