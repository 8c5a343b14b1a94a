/*
 * Computes depth limits and whole pixel sizes afresh from the camera's current clip planes and
 * pixel rectangle, with nothing cached between calls.
 */
#include "Scripting/Vesprin/Behaviours/OrvexCameraExtensions.h"

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/SaturatingCast.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
const mrt::ClassDef OrvexCameraExtensions::kClassDef = RefClass("OrvexCameraExtensions", {.flags = kStaticClass});

float OrvexCameraExtensions::GetMaxDepthForVideoBackground(OrvexEngine::Camera* camera)
{
    // A far plane at 1000 gives 990.
    return OrvexEngine::Camera::get_farClipPlane(camera) * MAX_FAR_PLANE_FACTOR;
}

float OrvexCameraExtensions::GetMinDepthForVideoBackground(OrvexEngine::Camera* camera)
{
    // A near plane at 0.5 gives 0.505, just beyond the plane on the visible side.
    return OrvexEngine::Camera::get_nearClipPlane(camera) * MIN_NEAR_PLANE_FACTOR;
}

int32_t OrvexCameraExtensions::GetPixelWidthInt(OrvexEngine::Camera* camera)
{
    // A width of 1919.7 gives 1919.
    return orvex::platform::SaturatingCast<int32_t>(OrvexEngine::Camera::get_pixelRect(camera).width());
}

int32_t OrvexCameraExtensions::GetPixelHeightInt(OrvexEngine::Camera* camera)
{
    return orvex::platform::SaturatingCast<int32_t>(OrvexEngine::Camera::get_pixelRect(camera).height());
}
}
