#pragma once
#include "Scripting/OrvexEngine/Components.h"

// The AR camera behaviour of a scene; for now the video-background
// operations the camera device calls once the camera is ready.
namespace Vesprin
{
struct VRIXAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    static const mrt::ClassDef kClassDef;
    static void ResetBackgroundPlane(VRIXAbstractBehaviour* self, bool disable);
    static void ConfigureVideoBackground(VRIXAbstractBehaviour* self, bool forceReflectionSetting);
};
}
