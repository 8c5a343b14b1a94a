#pragma once
#include <cstdint>

// The kit's start-up on the phone: the start-up flags the C entries pass,
// the log redirection they may ask for, the camera-access question and the
// polling driver that runs the kit's start-up once it is answered, and the
// surface orientation the flags choose.
namespace VRIX
{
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
// 100 once the kit started, else the kit start-up's failure or -3 when the
// user refused access (the kit's start-up is then never run).
int32_t initStep();
void setSurfaceOrientationFromFlags(int32_t flags);
// The orientation last handed on (the render manager and the platform layer
// take it from here when they start); landscape left at first.
uint32_t surfaceOrientation();

// The kit start-up's platform preparation: a note for OpenGL ES 1.x (not
// supported; start-up goes on), the platform settings, the default surface
// orientation. 1.
int32_t preparePlatform();
// The platform settings preparePlatform made: {0, (flags & 2) | 0x40000000}.
struct StartupPlatformSettings
{
    void* context;
    int32_t renderingInterface;
};
StartupPlatformSettings startupPlatformSettings();

// The start-up the driver runs once camera access is settled: the kit's
// init unless another is set (null puts the kit's back).
using KitStartup = int32_t (*)();
void setKitStartup(KitStartup startup);
}

// The C interface's start-up entries (C linkage: the managed layer calls
// them by name). initVRIXiOS logs "Initializing Vesprin...", hands on the
// parameters of the index (plus OpenGL ES 2), then polls the start-up (1 ms
// apart) until it ends: 0, or its failure after "VRIX initialization
// failed". setSurfaceOrientationiOS hands on the orientation of the index.
extern "C" {
int32_t initVRIXiOS(int32_t orientationIndex);
void setSurfaceOrientationiOS(int32_t orientationIndex);
}
