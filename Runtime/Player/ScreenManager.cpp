/*
 * Holds the process's screen state and settles three inputs: the resolution and orientation asked
 * of the engine, the surface the shell reports, and the resulting screen size. ScreenManager keeps
 * a pending request in its own fields until ApplyRequestedResolution consumes it.
 * ScreenManagerIPhone also copies requests into g_Screen, which the Orvex entry points share with
 * the shell. Each known-orientation call of OrvexUpdateSurfaceSize recomputes the screen size
 * there, and GetWidth and GetHeight read it back. InitScreenManager must run before
 * GetScreenManager is used; ReleaseScreenManager drops both the instance and the shared state.
 */
#include "Runtime/Player/ScreenManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/LowerResBlitTexture.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Utilities/PlatformUtilities.h"

namespace
{
ScreenManager* g_ScreenManager = nullptr;

// What the shell and the engine share of the screen, until the screen
// manager is released.
struct SharedScreenState
{
    // The surface is the view's size as last reported. The screen size below is what the engine
    // answers, and differs from it while a rendering size is requested.
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    int requestedWidth = 0;   // 0 or below: no rendering size requested
    int requestedHeight = 0;
    int contentOrientation = 0;
    int requestedOrientation = 0;
};
SharedScreenState g_Screen;

// Hides it from scripts, keeps it out of scene saves and unloads.
const uint32_t kBlitTextureHideFlags = 61;
const int kScreenRefreshRate = 60;
// What the platform reports while the idle timer may dim the screen.
const int kIdleTimerSleepTimeout = 15;

bool IsPortraitOrientation(int orientation)
{
    return orientation == kPortrait || orientation == kPortraitUpsideDown;
}

bool IsLandscapeOrientation(int orientation)
{
    return orientation == kLandscapeLeft || orientation == kLandscapeRight;
}

// The requested rendering size turned to match the orientation.
void SwapRequestedSizeToOrientation(int orientation)
{
    // A swap needs both sides, so a request for a single side stays as it was given.
    if (g_Screen.requestedWidth <= 0 || g_Screen.requestedHeight <= 0)
        return;
    // For example, a requested 1920x1080 becomes 1080x1920 under kPortrait. Square sizes and
    // orientation 0 match neither test and change nothing.
    if ((IsPortraitOrientation(orientation) && g_Screen.requestedHeight < g_Screen.requestedWidth) ||
        (IsLandscapeOrientation(orientation) && g_Screen.requestedWidth < g_Screen.requestedHeight))
    {
        const int width = g_Screen.requestedWidth;
        g_Screen.requestedWidth = g_Screen.requestedHeight;
        g_Screen.requestedHeight = width;
    }
}

void SwapRequestedSizeToRequestedOrientation()
{
    // kAutoRotation is neither portrait nor landscape and would never cause a swap, so the
    // orientation actually shown stands in for it.
    SwapRequestedSizeToOrientation(g_Screen.requestedOrientation == kAutoRotation ? g_Screen.contentOrientation
                                                                                   : g_Screen.requestedOrientation);
}
}

// ---- ScreenManager

ScreenManager::~ScreenManager() = default;

// Fills every unrequested value from the current state, so the next ApplyRequestedResolution finds
// a complete request even when nothing differs from what is in effect.
void ScreenManager::RequestSameResolution()
{
    const ScreenResolution current = GetCurrentResolution();
    const int width = m_RequestedWidth != -1 ? m_RequestedWidth : current.width;
    const int height = m_RequestedHeight != -1 ? m_RequestedHeight : current.height;
    const int fullscreen = m_RequestedFullscreen != -1 ? m_RequestedFullscreen : (IsFullscreen() ? 1 : 0);
    const int refreshRate = m_RequestedRefreshRate != -1 ? m_RequestedRefreshRate : current.refreshRate;
    RequestResolution(width, height, fullscreen, refreshRate);
}

void ScreenManager::RequestResolution(int width, int height, int fullscreen, int refreshRate)
{
    m_RequestedWidth = width;
    m_RequestedHeight = height;
    m_RequestedFullscreen = fullscreen;
    m_RequestedRefreshRate = refreshRate;
}

// Values left at -1 are filled from the current state: with a 1920x1080 screen, a request of width
// 1280 alone calls SetResolutionImmediate with 1280x1080. The result only says that a request was
// pending; what SetResolutionImmediate answers is not passed on.
bool ScreenManager::ApplyRequestedResolution()
{
    if (m_RequestedWidth == -1 && m_RequestedHeight == -1 && m_RequestedFullscreen == -1 &&
        m_RequestedRefreshRate == -1)
        return false;
    const int width = m_RequestedWidth != -1 ? m_RequestedWidth : GetWidth();
    const int height = m_RequestedHeight != -1 ? m_RequestedHeight : GetHeight();
    // An int carries this flag so that -1 can mean unrequested; of the other values, only 1
    // selects fullscreen.
    const bool fullscreen = m_RequestedFullscreen != -1 ? m_RequestedFullscreen == 1 : IsFullscreen();
    const int refreshRate = m_RequestedRefreshRate != -1 ? m_RequestedRefreshRate : GetCurrentResolution().refreshRate;
    SetResolutionImmediate(width, height, fullscreen, refreshRate);
    // Every request is consumed: one left standing would be applied again in
    // every later frame.
    m_RequestedWidth = m_RequestedHeight = m_RequestedFullscreen = m_RequestedRefreshRate = -1;
    return true;
}

int ScreenManager::SetResolutionImmediate(int width, int height, bool fullscreen, int refreshRate)
{
    return 0;
}

std::vector<ScreenResolution> ScreenManager::GetResolutions() const
{
    return std::vector<ScreenResolution>();
}

ScreenResolution ScreenManager::GetCurrentResolution() const
{
    // Goes through the virtual native query, so a platform that overrides only that one changes
    // this answer too.
    return GetCurrentResolutionNative();
}

ScreenResolution ScreenManager::GetCurrentResolutionNative() const
{
    ScreenResolution resolution;
    resolution.width = GetWidth();
    resolution.height = GetHeight();
    resolution.refreshRate = 0;
    return resolution;
}

void ScreenManager::SetCursorInsideWindow(bool inside)
{
    m_CursorInWindow = inside;
    // Hands the unchanged value back to the virtual setter so that a platform override can react
    // to the new cursor position; the base setter does nothing.
    SetShowCursor(GetShowCursor());
}

void ScreenManager::SetWindowSize(float width, float height)
{
    // Adding 0.5 before truncation rounds to the nearest pixel: 1279.6 becomes 1280. Sizes are
    // expected to be non-negative, as the conversion goes through unsigned.
    m_Width = static_cast<int>(static_cast<unsigned>(width + 0.5f));
    m_Height = static_cast<int>(static_cast<unsigned>(height + 0.5f));
}

void ScreenManager::SetAllowedAutorotation(int mask, bool enable)
{
    if (enable)
        m_AutorotationFlags |= mask;
    else
        m_AutorotationFlags &= ~mask;
    // Must follow the flag change, so that a rotation is judged by the new mask.
    AttemptRotationToDeviceOrientation();
}

void ScreenManager::SetWindowFocus(bool focused)
{
    m_WindowFocused = focused;
    // Regaining focus does not bring the lock back; it has to be set again.
    if (!focused)
        SetCursorLockMode(0);
}

void ScreenManager::ApplyAllowedAutorotationSettings()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    if (settings == nullptr)
        return;
    // Each call sets or clears its own bit and then attempts a rotation, so until the fourth call
    // the mask may mix old and new settings.
    SetAllowedAutorotation(kAutorotateToPortrait, settings->GetAutoRotationAllowed(PlayerSettings::kPortrait));
    SetAllowedAutorotation(kAutorotateToPortraitUpsideDown,
                           settings->GetAutoRotationAllowed(PlayerSettings::kPortraitUpsideDown));
    SetAllowedAutorotation(kAutorotateToLandscapeRight,
                           settings->GetAutoRotationAllowed(PlayerSettings::kLandscapeRight));
    SetAllowedAutorotation(kAutorotateToLandscapeLeft,
                           settings->GetAutoRotationAllowed(PlayerSettings::kLandscapeLeft));
}

void ScreenManager::ApplyDefaultScreenOrientation(int setting)
{
    // The player setting has its own numbering, so it is translated by name and not cast. An
    // unknown value leaves the earlier request standing.
    switch (setting)
    {
    case PlayerSettings::kPortrait: RequestOrientation(kPortrait); break;
    case PlayerSettings::kPortraitUpsideDown: RequestOrientation(kPortraitUpsideDown); break;
    case PlayerSettings::kLandscapeRight: RequestOrientation(kLandscapeRight); break;
    case PlayerSettings::kLandscapeLeft: RequestOrientation(kLandscapeLeft); break;
    case PlayerSettings::kAutoRotation: RequestOrientation(kAutoRotation); break;
    default: break;
    }
}

LowerResBlitTexture& ScreenManager::GetLowerResBlitTexture()
{
    // The texture is held by instance ID, not by pointer: once it has been destroyed the lookup
    // finds nothing and a new one is made below.
    if (Object* existing = FindLoadedObject(m_BlitTexture))
        return *static_cast<LowerResBlitTexture*>(existing);
    void* memory = AllocateWithLabel(sizeof(LowerResBlitTexture), 16, kMemTexture, kAllocateOptionNone, "", __LINE__);
    LowerResBlitTexture* texture = new (memory) LowerResBlitTexture(kMemTexture, kCreateDefault);
    // The ID has to be assigned before it is stored in m_BlitTexture, or later calls could not
    // find this texture.
    AllocateAndAssignInstanceID(texture);
    texture->Reset();
    texture->OnAfterLoad(0);
    texture->SetHideFlags(kBlitTextureHideFlags);
    m_BlitTexture = texture->GetInstanceID();
    return *texture;
}

// ---- ScreenManagerIPhone

void ScreenManagerIPhone::RequestResolution(int width, int height, int fullscreen, int refreshRate)
{
    ScreenManager::RequestResolution(width, height, fullscreen, refreshRate);
    // This copy outlives ApplyRequestedResolution, which resets only the base fields. It shapes
    // the rendering size until another request replaces it; 0 or below removes it.
    g_Screen.requestedWidth = width;
    g_Screen.requestedHeight = height;
    SwapRequestedSizeToRequestedOrientation();
}

ScreenResolution ScreenManagerIPhone::GetCurrentResolutionNative() const
{
    ScreenResolution resolution;
    resolution.width = g_Screen.screenWidth;
    resolution.height = g_Screen.screenHeight;
    resolution.refreshRate = kScreenRefreshRate;
    return resolution;
}

int ScreenManagerIPhone::GetSleepTimeout() const
{
    // Only on or off is kept, not the seconds: after SetSleepTimeout(30) an enabled timer still
    // reads back as 15.
    return IsIdleTimerEnabled() ? kIdleTimerSleepTimeout : -1;
}

void ScreenManagerIPhone::SetSleepTimeout(int timeout)
{
    SetIdleTimerEnabled(timeout != -1);
}

int ScreenManagerIPhone::GetWidth() const
{
    return g_Screen.screenWidth;
}

int ScreenManagerIPhone::GetHeight() const
{
    return g_Screen.screenHeight;
}

float ScreenManagerIPhone::GetDPI() const
{
    return GetDeviceDPI();
}

void ScreenManagerIPhone::RequestOrientation(int orientation)
{
    ScreenManager::RequestOrientation(orientation);
    // The base field answers GetRequestedOrientation, while this copy drives the shell.
    // OrvexUpdateSurfaceSize may later change this copy alone.
    g_Screen.requestedOrientation = orientation;
    SwapRequestedSizeToRequestedOrientation();
}

int ScreenManagerIPhone::GetScreenOrientation() const
{
    return g_Screen.contentOrientation;
}

void ScreenManagerIPhone::SetScreenOrientation(int orientation)
{
    PrintConsole("DO NOT CALL ScreenManagerIPhone::SetScreenOrientation\n");
}

// ---- the instance

void InitScreenManager()
{
    // A repeated call keeps the existing instance.
    if (g_ScreenManager == nullptr)
        g_ScreenManager = new ScreenManagerIPhone();
}

void ReleaseScreenManager()
{
    ScreenManager* manager = g_ScreenManager;
    // Cleared before the delete, so that GetScreenManagerPtr answers null while the destructor
    // runs.
    g_ScreenManager = nullptr;
    delete manager;
    // The sizes and the request went with the engine: a later start begins
    // from the shell's next layout.
    g_Screen = SharedScreenState();
}

// Valid only between InitScreenManager and ReleaseScreenManager, since the pointer is not checked;
// elsewhere use GetScreenManagerPtr.
ScreenManager& GetScreenManager()
{
    return *g_ScreenManager;
}

ScreenManager* GetScreenManagerPtr()
{
    return g_ScreenManager;
}

// ---- the shell's entry points

void OrvexGetRenderingSize(int* width, int* height)
{
    *width = g_Screen.requestedWidth > 0 ? g_Screen.requestedWidth : g_Screen.screenWidth;
    *height = g_Screen.requestedHeight > 0 ? g_Screen.requestedHeight : g_Screen.screenHeight;
}

bool OrvexIsAutorotationAllowed(int orientation)
{
    const ScreenManager* manager = g_ScreenManager;
    // The range keeps the shift below within the width of an int.
    if (manager == nullptr || orientation < 1 || orientation > 31)
        return false;
    // Flag bits follow the orientation codes less one: kLandscapeLeft is 3 and its flag is 1 << 2.
    // With flags 12, both landscapes are allowed, and code 1 tests bit 0 and is refused.
    return (manager->GetAutorotationFlags() >> (orientation - 1)) & 1;
}

int OrvexRequestedScreenOrientation()
{
    return g_Screen.requestedOrientation == kAutoRotation ? g_Screen.contentOrientation : g_Screen.requestedOrientation;
}

bool OrvexShouldAutorotate()
{
    return g_Screen.requestedOrientation == kAutoRotation;
}

// Corrects the orientation by the size, then derives the screen size from it. A 2048x1536 surface
// reported as kPortrait is answered as kLandscapeLeft; a square surface keeps the reported
// orientation.
int OrvexUpdateSurfaceSize(int width, int height, int orientation)
{
    g_Screen.surfaceWidth = width;
    g_Screen.surfaceHeight = height;
    g_Screen.contentOrientation = orientation;
    // With an unknown orientation only the surface and the content orientation are recorded; the
    // screen size and the requests keep their values.
    if (orientation == 0)
        return 0;
    // The size decides when the reported orientation disagrees with it.
    if (IsPortraitOrientation(orientation) && width > height)
        orientation = orientation == kPortrait ? kLandscapeLeft : kLandscapeRight;
    else if (IsLandscapeOrientation(orientation) && height > width)
        orientation = orientation == kLandscapeLeft ? kPortraitUpsideDown : kPortrait;
    g_Screen.contentOrientation = orientation;
    // Has to come before the screen size is computed: a requested 1280x720 on a portrait surface
    // must first become 720x1280.
    SwapRequestedSizeToOrientation(orientation);
    // A fixed request follows the orientation really shown, while kAutoRotation is kept so that
    // OrvexShouldAutorotate stays true.
    if (g_Screen.requestedOrientation != kAutoRotation)
        g_Screen.requestedOrientation = orientation;
    // Width and height fall back separately, so a request for one side takes the other from the
    // surface.
    g_Screen.screenWidth = g_Screen.requestedWidth > 0 ? g_Screen.requestedWidth : g_Screen.surfaceWidth;
    g_Screen.screenHeight = g_Screen.requestedHeight > 0 ? g_Screen.requestedHeight : g_Screen.surfaceHeight;
    return orientation;
}

// Leaves the surface and the requested size alone, so the next OrvexUpdateSurfaceSize with a known
// orientation replaces this size. Without a camera registry the size is still stored.
void OrvexSetScreenSize(int width, int height)
{
    g_Screen.screenWidth = width;
    g_Screen.screenHeight = height;
    if (CameraRegistry* cameras = GetCameraRegistry())
        cameras->SetWindowRect(Rectf(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)));
}
