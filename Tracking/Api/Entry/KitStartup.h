#pragma once
#include <cstdint>

#include "Tracking/Platform/Core/PlatformCore.h"

// The kit's start-up and shutdown, one road from the C entry to the running
// kit (KitStartup.cpp holds it in its order): the start-up flags the C
// entries pass, the log redirection they may ask for, the camera-access
// question and the polling driver that starts the kit once it is answered;
// the kit's init (its trackers, services, platform set-up, modules, tracker
// manager, state updater and usage events) with each refusal's result code,
// and deinit; the surface orientation; and the application's pause, resume
// and surface events, which go to what init made.
namespace VRIX
{
class DeviceProfileView;
class UsageEventSender;

constexpr int32_t kStartupGLES1 = 1;
constexpr int32_t kStartupGLES2 = 2;
constexpr int32_t kStartupPortrait = 4;
constexpr int32_t kStartupLandscapeRight = 8;
constexpr int32_t kStartupPortraitUpsideDown = 16;
constexpr int32_t kStartupLandscapeLeft = 32;

constexpr uint32_t kSurfacePortrait = 0x10005012;
constexpr uint32_t kSurfacePortraitUpsideDown = 0x10005013;
constexpr uint32_t kSurfaceLandscapeLeft = 0x10005014;
constexpr uint32_t kSurfaceLandscapeRight = 0x10005015;

// The orientation flag of the C entries' index (1 to 4), else 0.
int32_t startupFlagsForOrientationIndex(int32_t orientationIndex);
// The first of 4, 8, 16 that is set, else landscape left.
uint32_t surfaceOrientationFromFlags(int32_t flags);

// Redirects the error stream into "<caches>/VRIX/log/console-<time>.log"
// when that folder exists, then keeps the flags.
void setInitParameters(int32_t flags);
int32_t initParameters();

// One poll of the start-up: 50 while the camera-access answer is awaited,
// 100 once the kit started (at once when it runs already), else init's
// failure or -3 when the user refused access (init is then never run).
int32_t initStep();
// The orientation of the flags handed to the render manager and the
// platform ("arrsrvr"), which every projection and drawing reads.
void setSurfaceOrientationFromFlags(int32_t flags);

// init's platform preparation: a note for OpenGL ES 1.x (not supported;
// start-up goes on), the platform settings, the default surface orientation
// (landscape left) handed on. 1.
int32_t preparePlatform();
// The platform settings preparePlatform made: {0, (flags & 2) | 0x40000000}.
struct StartupPlatformSettings
{
    void* context;
    int32_t renderingInterface;
};
StartupPlatformSettings startupPlatformSettings();

// What the driver runs once camera access is settled: init unless another
// is set (null puts init back). Tests of the driver count with it.
using KitStartup = int32_t (*)();
void setKitStartup(KitStartup startup);

// 1 (kInitSuccess), else the first failing step's code; the kit's flag is
// set only on success. A kit already running answers 1 and is left as it
// is. Application thread.
int32_t init();
// Everything init made. Also safe after a failed or without an init.
void deinit();

// Digital-eyewear mode (a kit setting, off): init then asks the eyewear
// device whether one is present and the usage events must learn its
// identity.
void setDigitalEyewearMode(bool on);
bool digitalEyewearMode();

// Where init takes the platform context from (null: the platform layer's).
using PlatformContextSource = const PLPlatformContext* (*)();
void setPlatformContextSource(PlatformContextSource source);

// What init keeps: the device profile and the usage-event sender (null
// outside a successful init).
DeviceProfileView* currentDeviceProfile();
UsageEventSender* usageEventSender();

// What start-up hands the platform: its context, the rendering flags and
// the device profile (not owned).
struct PlatformSetup
{
    void* context;
    int32_t flags;
    DeviceProfileView* profile;
};
// Null does nothing (0). Else the platform keeps the context with OpenGL ES 2
// whatever was asked, and the profile becomes the modules' active one; the
// platform's result.
int32_t startPlatformLayer(const PlatformSetup* setup);
// The kit's modules with the active profile: false at the first that fails
// (those before it stay started); deinitKitModules stops every one.
bool initKitModules();
void deinitKitModules();

// Each does nothing while the kit is not initialised. Pause: the modules
// (render manager, sensors), the usage events flushed, telemetry told and
// paused, the remote configuration's requests cancelled, the log file
// closed. Resume: a newer device profile taken when the modules accept it,
// telemetry resumed, the resume usage event, then the modules.
void onPause();
void onResume();
// The surface was made anew: its textures went with the old one.
void onSurfaceCreated();
void onSurfaceChanged(int32_t width, int32_t height);
}
