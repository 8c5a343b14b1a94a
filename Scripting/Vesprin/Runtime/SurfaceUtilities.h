#pragma once
#include "Scripting/OrvexEngine/Graphics.h"

// The screen orientation the platform player last gave the kit, which the
// coordinate conversions and the AR camera's projection read, and the
// drawing surface's events for the kit.
namespace Vesprin
{
struct SurfaceUtilities
{
    struct Statics
    {
        OrvexEngine::ScreenOrientation mScreenOrientation;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    // Render events, handled on the thread that runs the rendering commands.
    static void OnSurfaceCreated();
    static void OnSurfaceDeinit();
    // Marks the renderer dirty, so the view is reconfigured, and tells the kit.
    static void OnSurfaceChanged(int32_t screenWidth, int32_t screenHeight);
    // From the phone shell's report of a new surface until the kit handled
    // SURFACE_CREATED.
    static bool HasSurfaceBeenRecreated();
    static void SetSurfaceOrientation(OrvexEngine::ScreenOrientation screenOrientation);
    // Unknown (0) until a platform player sets it.
    static OrvexEngine::ScreenOrientation GetSurfaceOrientation();
};
}
