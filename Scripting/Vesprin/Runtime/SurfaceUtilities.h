#pragma once
#include "Scripting/OrvexEngine/Graphics.h"

// The screen orientation the platform player last gave the kit, which the
// coordinate conversions and the AR camera's projection read.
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

    static void SetSurfaceOrientation(OrvexEngine::ScreenOrientation screenOrientation);
    // Unknown (0) until a platform player sets it.
    static OrvexEngine::ScreenOrientation GetSurfaceOrientation();
};
}
