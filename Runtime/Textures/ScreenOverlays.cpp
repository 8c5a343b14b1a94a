/*
 * Draws the development watermark and the start-up splash in window pixels. DrawScreenOverlays
 * decides per frame what to show; both overlays get their images through BuiltinImage and their
 * projection through LoadWindowPixelSpace. The splash combines two pure functions,
 * ComputeSplashLayout for the window size and SplashAlphaAt for the time. File-level state
 * remembers look-ups across frames, so ForgetOverlayImages has to run when the built-in images
 * change, or the old answers stay in use.
 */
#include "Runtime/Textures/ScreenOverlays.h"

#include <algorithm>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/GUITextureDrawing.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Utilities/PlatformUtilities.h"

namespace
{
constexpr double kSplashDuration = 4.5;
// Held as an instance ID, not a pointer: once the image is destroyed the look-up finds nothing,
// where a kept pointer would dangle.
InstanceID g_Watermark = 0;
bool g_WatermarkLookedUp = false;
// A frame that found a splash image missing: later frames do not ask (and
// log) again.
bool g_SplashImagesMissing = false;

Rectf WindowRect()
{
    const CameraRegistry* cameras = GetCameraRegistry();
    return cameras != nullptr ? cameras->GetWindowRect() : Rectf();
}

// The whole window as the viewport, with a projection over its pixels.
void LoadWindowPixelSpace(GfxDevice& device, const Rectf& window)
{
    device.SetViewport(RectInt{static_cast<int>(window.x), static_cast<int>(window.y),
                               static_cast<int>(window.width), static_cast<int>(window.height)});
    LoadPixelOrthoMatrix(1, device, -1.0f, 100.0f);
}

// The built-in Texture2D of the name, through the texture base: this code is
// compiled below the texture classes.
// An image the built-in file does not hold is absent without a message: the
// overlays are drawn every frame.
Texture* BuiltinImage(const char* name)
{
    BuiltinResourceManager& resources = GetBuiltinResourceManager();
    const InstanceID id = resources.FindResourceInstanceID(Texture2D::kClassID, name);
    if (id == 0)
        return nullptr;
    // An image already loaded skips the file checks. Otherwise the built-in file must be there and
    // hold the object before GetResource is asked for it.
    if (FindLoadedObject(id) == nullptr)
    {
        PersistentManager* files = GetPersistentManagerPtr();
        if (files == nullptr || files->GetFile(kBuiltinResourcesPath) == nullptr || !files->IsObjectAvailableOnDisk(id))
            return nullptr;
    }
    return static_cast<Texture*>(resources.GetResource(Texture2D::kClassID, name));
}
}

Texture* GetWatermarkImage()
{
    if (g_WatermarkLookedUp)
        return g_Watermark != 0 ? dynamic_cast<Texture*>(FindLoadedObject(g_Watermark)) : nullptr;
    // Before the table is filled a look-up finds nothing silently: ask again.
    if (GetBuiltinResourceManager().GetEntryCount() == 0)
        return nullptr;
    // Set before the result is known, so a failed look-up is remembered too: g_Watermark is then 0
    // and later calls return null until ForgetOverlayImages.
    g_WatermarkLookedUp = true;
    Texture* image = BuiltinImage("OrvexWaterMark-dev.png");
    g_Watermark = image != nullptr ? image->GetInstanceID() : 0;
    return image;
}

int DrawWatermark(Texture* image, int position)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (image == nullptr || device == nullptr)
        return 0;
    const Rectf window = WindowRect();
    const int w = image->GetDataWidth(), h = image->GetDataHeight();
    DeviceMatrixScope matrices(*device);
    LoadWindowPixelSpace(*device, window);
    // y is the upper edge and the height is negative. A 100 x 20 image at position 3 on a window
    // 800 wide gets x 699, y 23 and height -20: it covers rows 3 to 23 and leaves one pixel free
    // at the right.
    DrawGUITexture(Rectf(window.width - static_cast<float>(w) - 1.0f, static_cast<float>(position + h),
                         static_cast<float>(w), static_cast<float>(-h)),
                   image, ColorRGBA32(128, 128, 128, 128));
    return h;
}

// On a 1280 x 720 window the side is 256 and the centre (640, 360). The logo starts at x 512 with
// its top at 360 + 128 + 28 = 516; the caption is 307 x 65, starts at x 487 and has its top at 360
// - 85 + 32 = 307. The integer divisions drop their fractions, towards zero for the negative one
// too.
SplashLayout ComputeSplashLayout(int W, int H)
{
    SplashLayout layout;
    const int s = std::min(W, H) >= 512 * 2.3 ? 512 : 256;
    layout.logoSize = s;
    const float cx = static_cast<float>(W) / 2.0f, cy = static_cast<float>(H) / 2.0f;
    layout.logo[0] = cx - static_cast<float>(s / 2);
    layout.logo[1] = cy + static_cast<float>(s / 2 + s / 9);
    layout.logo[2] = static_cast<float>(s);
    layout.logo[3] = static_cast<float>(-s);
    const int v = static_cast<int>(static_cast<float>(s) * 1.2f);
    const int d = static_cast<int>(static_cast<float>(v) * 0.213f);
    layout.caption[0] = cx - static_cast<float>(v / 2);
    layout.caption[1] = cy + static_cast<float>(s / -3 + d / 2);
    layout.caption[2] = static_cast<float>(v);
    layout.caption[3] = static_cast<float>(-d);
    return layout;
}

float SplashAlphaAt(double t)
{
    // The clamp holds the alpha at 1 before 3.8 seconds and at 0 after the fade; between them a
    // smoothstep eases both ends. At 4.15 seconds f is about 0.5, the curve 0.75 - 0.25 = 0.5, and
    // the alpha about 0.5.
    const float f = std::clamp((static_cast<float>(t) - 3.8f) / 0.70000005f, 0.0f, 1.0f);
    return 1.0f - (3.0f * f * f - 2.0f * f * f * f);
}

void DrawSplashScreenAt(double t)
{
    Texture* logo = BuiltinImage("OrvexSplash-cube.png");
    Texture* caption = BuiltinImage("OrvexSplash-text.png");
    Texture* back = BuiltinImage("OrvexSplashBack.png");
    GfxDevice* device = GetGfxDevicePtr();
    // An empty resource table does not count as a missing image, so a frame drawn before the table
    // is filled leaves later frames free to try again.
    if (logo == nullptr || caption == nullptr || back == nullptr)
        g_SplashImagesMissing = GetBuiltinResourceManager().GetEntryCount() != 0;
    if (logo == nullptr || caption == nullptr || back == nullptr || device == nullptr)
        return;
    const Rectf window = WindowRect();
    const SplashLayout layout = ComputeSplashLayout(static_cast<int>(window.width), static_cast<int>(window.height));
    device->BeginFrame();
    if (!device->IsValidState())
    {
        device->HandleInvalidState();
        return;
    }
    ClearRenderTarget(7, ColorRGBAf(0.13333334f, 0.17254902f, 0.21568628f, 1.0f), 0, nullptr, 1.0f);
    {
        DeviceMatrixScope matrices(*device);
        LoadWindowPixelSpace(*device, window);
        const float a = SplashAlphaAt(t);
        // Adding 0.5 rounds to the nearest byte instead of truncating: an alpha of 0.5 gives 128.
        const uint8_t alpha = static_cast<uint8_t>(std::clamp(a, 0.0f, 1.0f) * 255.0f + 0.5f);
        DrawGUITexture(Rectf(layout.logo[0], layout.logo[1], layout.logo[2], layout.logo[3]), logo,
                       ColorRGBA32(128, 128, 128, alpha));
        DrawGUITexture(Rectf(layout.caption[0], layout.caption[1], layout.caption[2], layout.caption[3]), caption,
                       ColorRGBA32(255, 255, 255, alpha));
    }
    device->EndFrame();
}

void DrawSplashScreen()
{
    DrawSplashScreenAt(GetTimeSinceStartup());
}

void ForgetOverlayImages()
{
    g_Watermark = 0;
    g_WatermarkLookedUp = false;
    g_SplashImagesMissing = false;
}

void DrawScreenOverlays(bool developmentBuild)
{
    if (developmentBuild)
        DrawWatermark(GetWatermarkImage(), 3);
    const PlayerSettings* player = static_cast<const PlayerSettings*>(GetManagerFromContext(kPlayerSettings));
    // The missing flag is tested here and not in DrawSplashScreenAt, so a direct call to that
    // function still looks the images up.
    if (player != nullptr && player->m_ShowOrvexSplashScreen && !g_SplashImagesMissing &&
        GetTimeSinceStartup() < kSplashDuration)
        DrawSplashScreen();
}
