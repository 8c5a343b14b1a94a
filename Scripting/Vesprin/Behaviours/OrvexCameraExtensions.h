#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"

namespace OrvexEngine
{
struct Camera;
}

// The video background's depth limits on a camera (just inside its clip
// planes, so the plane is never clipped) and the camera's pixel size as
// integers.
namespace Vesprin
{
struct OrvexCameraExtensions
{
    static constexpr float MAX_FAR_PLANE_FACTOR = 0.99f;
    static constexpr float MIN_NEAR_PLANE_FACTOR = 1.01f;
    static const mrt::ClassDef kClassDef;

    static float GetMaxDepthForVideoBackground(OrvexEngine::Camera* camera);
    static float GetMinDepthForVideoBackground(OrvexEngine::Camera* camera);
    // The pixel rectangle's sides, truncated (saturating for sizes beyond an int).
    static int32_t GetPixelWidthInt(OrvexEngine::Camera* camera);
    static int32_t GetPixelHeightInt(OrvexEngine::Camera* camera);
};
}
