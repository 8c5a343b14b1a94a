#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"

class LowerResBlitTexture;

// One screen resolution in pixels, with its refresh rate in Hz.
struct ScreenResolution
{
    int width = 0;
    int height = 0;
    int refreshRate = 0;
};

// Orientation codes of the screen: also the platform's interface-orientation
// values. 5 is only ever requested: rotate with the device.
enum ScreenOrientation
{
    kScreenOrientationUnknown = 0,
    kPortrait = 1,
    kPortraitUpsideDown = 2,
    kLandscapeLeft = 3,
    kLandscapeRight = 4,
    kAutoRotation = 5,
};

// Auto-rotation flags: the orientations the screen may rotate to.
enum
{
    kAutorotateToPortrait = 1 << 0,
    kAutorotateToPortraitUpsideDown = 1 << 1,
    kAutorotateToLandscapeLeft = 1 << 2,
    kAutorotateToLandscapeRight = 1 << 3,
};

// The engine's single view of the screen: its size, orientation and the
// orientations it may rotate to, its dpi, the resolution that scripts or the
// shell request, and the window and cursor states other platforms need. This
// base answers for a platform without a shell; ScreenManagerIPhone answers
// from the shell's state. One instance, made by the engine's start-up and
// destroyed by its clean-up. Main thread only.
class ScreenManager
{
public:
    ScreenManager() = default;
    virtual ~ScreenManager();
    ScreenManager(const ScreenManager&) = delete;
    ScreenManager& operator=(const ScreenManager&) = delete;

    // -1 for any value not requested.
    virtual void RequestResolution(int width, int height, int fullscreen, int refreshRate);
    // Applies a pending request once; false when there was none.
    virtual bool ApplyRequestedResolution();
    // Nonzero when the platform keeps its own resolution.
    virtual int SetResolutionImmediate(int width, int height, bool fullscreen, int refreshRate);
    virtual std::vector<ScreenResolution> GetResolutions() const;
    virtual ScreenResolution GetCurrentResolution() const;
    virtual ScreenResolution GetCurrentResolutionNative() const;
    virtual bool GetShowCursor() const { return true; }
    virtual void SetShowCursor(bool show) {}
    // 1 would mean locked: the input then reports the mouse far outside.
    virtual int GetCursorLockMode() const { return 0; }
    virtual void SetCursorLockMode(int mode) {}
    virtual bool GetAllowCursorHide() const { return true; }
    virtual void SetAllowCursorHide(bool allow) {}
    // Seconds of inactivity before the screen dims; -1 never.
    virtual int GetSleepTimeout() const { return -1; }
    virtual void SetSleepTimeout(int timeout) {}
    virtual bool GetAllowCursorLock() const { return true; }
    virtual void SetAllowCursorLock(bool allow) {}
    virtual bool GetCursorInsideWindow() const { return m_CursorInWindow; }
    virtual void SetCursorInsideWindow(bool inside);
    virtual int GetWidth() const { return m_Width; }
    virtual int GetHeight() const { return m_Height; }
    virtual float GetDPI() const { return 0.0f; }
    virtual bool IsFullscreen() const { return m_IsFullscreen; }
    // Whether the frame is rendered for two eyes.
    virtual bool IsStereoscopic() const { return false; }
    virtual bool IsVRModeActive() const { return false; }
    virtual void RequestOrientation(int orientation) { m_RequestedOrientation = orientation; }
    virtual int GetScreenOrientation() const { return m_ScreenOrientation; }
    virtual void SetScreenOrientation(int orientation) { m_ScreenOrientation = orientation; }
    virtual void SetWindowSize(float width, float height);
    // Sets (enable) or clears the mask bits, then lets the platform rotate to
    // the device's orientation if that is now allowed.
    virtual void SetAllowedAutorotation(int mask, bool enable);

    // Asks again for the resolution in effect: a pending request's values,
    // else the current ones (the display surface is rebuilt, with a new
    // multisample count or vertical sync).
    void RequestSameResolution();

    // Not focused also releases the cursor lock.
    void SetWindowFocus(bool focused);
    bool GetWindowFocus() const { return m_WindowFocused; }
    int GetAutorotationFlags() const { return m_AutorotationFlags; }
    bool GetIsAutorotationAllowed(int mask) const { return (m_AutorotationFlags & mask) != 0; }
    int GetRequestedOrientation() const { return m_RequestedOrientation; }

    // The four allowed orientations from the player settings.
    void ApplyAllowedAutorotationSettings();
    // The player setting "defaultScreenOrientation" (0-3) as a request.
    void ApplyDefaultScreenOrientation(int setting);

    // The texture through which a lower-resolution target is copied to the
    // screen; made on first use (again after it was destroyed).
    LowerResBlitTexture& GetLowerResBlitTexture();

protected:
    int m_RequestedWidth = -1;
    int m_RequestedHeight = -1;
    int m_RequestedFullscreen = -1;
    int m_RequestedRefreshRate = -1;
    bool m_WindowFocused = true;
    bool m_CursorInWindow = false;
    bool m_IsFullscreen = false;
    int m_Width = 0;
    int m_Height = 0;
    int m_AutorotationFlags = 0;
    int m_ScreenOrientation = kPortrait;
    int m_RequestedOrientation = 0;
    InstanceID m_BlitTexture = 0;
};

// The shell's screen: the engine view's surface size, the rendering size
// requested for the main display and the content and requested orientations.
// That state lives for the process and is shared with the shell through the
// entry points below.
class ScreenManagerIPhone : public ScreenManager
{
public:
    void RequestResolution(int width, int height, int fullscreen, int refreshRate) override;
    int SetResolutionImmediate(int width, int height, bool fullscreen, int refreshRate) override { return 1; }
    ScreenResolution GetCurrentResolutionNative() const override;
    int GetSleepTimeout() const override;
    void SetSleepTimeout(int timeout) override;
    int GetWidth() const override;
    int GetHeight() const override;
    float GetDPI() const override;
    void RequestOrientation(int orientation) override;
    int GetScreenOrientation() const override;
    // The shell owns the orientation: only printed.
    void SetScreenOrientation(int orientation) override;
};

// Made by the engine's start-up (a ScreenManagerIPhone) and destroyed by its
// clean-up; GetScreenManagerPtr answers null outside.
void InitScreenManager();
void ReleaseScreenManager();
ScreenManager& GetScreenManager();
ScreenManager* GetScreenManagerPtr();

// ---- the shell's side of the screen state
// The requested rendering size where requested, else the screen size.
void OrvexGetRenderingSize(int* width, int* height);
bool OrvexIsAutorotationAllowed(int orientation);
// The requested orientation, or the content orientation while rotating with
// the device.
int OrvexRequestedScreenOrientation();
bool OrvexShouldAutorotate();
// The engine view's surface has a new pixel size and content orientation;
// answers the orientation that matches the size.
int OrvexUpdateSurfaceSize(int width, int height, int orientation);
// What the engine reports as the screen size; the cameras render into it.
void OrvexSetScreenSize(int width, int height);
