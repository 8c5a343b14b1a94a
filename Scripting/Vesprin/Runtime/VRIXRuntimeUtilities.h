#pragma once
#include <cstdint>

#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"

// The kit's static utilities for the managed layer: conversions between
// screen space (points in the rectangle where the camera image is shown)
// and camera-frame space (pixels of the camera image, always delivered in
// the device's landscape-left orientation with its origin top left), for
// every orientation with or without a mirrored video background; the
// orientation in force; the editor tests and two path helpers. Main thread
// only; every orientation-dependent call reads the orientation then.
namespace Vesprin
{
// A 2D box: centre, half extents along its own axes, rotation (radians
// in camera-frame space as the kit reports words, degrees in screen space).
struct OrientedBoundingBox
{
    OrvexEngine::Vector2 Center;
    OrvexEngine::Vector2 HalfExtents;
    float Rotation;
    static const mrt::ClassDef kClassDef;
    static OrientedBoundingBox New(OrvexEngine::Vector2 center, OrvexEngine::Vector2 halfExtents, float rotation)
    {
        return {center, halfExtents, rotation};
    }
};

// A 3D box; RotationY in degrees about the up axis.
struct OrientedBoundingBox3D
{
    OrvexEngine::Vector3 Center;
    OrvexEngine::Vector3 HalfExtents;
    float RotationY;
    static const mrt::ClassDef kClassDef;
    static OrientedBoundingBox3D New(OrvexEngine::Vector3 center, OrvexEngine::Vector3 halfExtents, float rotationY)
    {
        return {center, halfExtents, rotationY};
    }
};

struct VRIXRuntimeUtilities
{
    enum class WebCamUsed : int32_t
    {
        UNKNOWN = 0,
        TRUE = 1,
        FALSE = 2,
    };
    struct Statics
    {
        WebCamUsed sWebCamUsed;
    };
    static const mrt::ClassDef kClassDef;
    static const mrt::ClassDef kWebCamUsedClass;
    static Statics& GetStatics();

    static OrvexEngine::ScreenOrientation get_ScreenOrientation();
    static bool get_IsLandscapeOrientation();
    // Unknown and AutoRotation count as portrait here.
    static bool get_IsPortraitOrientation();

    static void PrepareCoordinateConversion(bool isTextureMirrored, float& prefixX, float& prefixY,
                                            float& inversionMultiplierX, float& inversionMultiplierY,
                                            bool& isPortrait);
    // Rounded to the nearest pixel (halves away from zero), not clamped. A
    // viewport with a zero side gives (0, 0), a coordinate too far for an
    // integer the nearest integer there is.
    static Vec2I ScreenSpaceToCameraFrameCoordinates(OrvexEngine::Vector2 screenSpaceCoordinate,
                                                     OrvexEngine::Rect bgTextureViewPortRect, bool isTextureMirrored,
                                                     VideoModeData videoModeData);
    // The exact inverse, unrounded; a video mode with a zero side gives the
    // viewport's origin.
    static OrvexEngine::Vector2 CameraFrameToScreenSpaceCoordinates(OrvexEngine::Vector2 cameraFrameCoordinate,
                                                                    OrvexEngine::Rect bgTextureViewPortRect,
                                                                    bool isTextureMirrored,
                                                                    VideoModeData videoModeData);
    // The box's centre by the point conversion, its half extents scaled (a
    // video mode with a zero side scales them to 0), its rotation in degrees.
    static OrientedBoundingBox CameraFrameToScreenSpaceCoordinates(OrientedBoundingBox cameraFrameObb,
                                                                   OrvexEngine::Rect bgTextureViewPortRect,
                                                                   bool isTextureMirrored,
                                                                   VideoModeData videoModeData);
    static void SelectRectTopLeftAndBottomRightForLandscapeLeft(OrvexEngine::Rect screenSpaceRect, bool isMirrored,
                                                                OrvexEngine::Vector2& topLeft,
                                                                OrvexEngine::Vector2& bottomRight);
    static OrvexEngine::Rect CalculateRectFromLandscapeLeftCorners(OrvexEngine::Vector2 topLeft,
                                                                   OrvexEngine::Vector2 bottomRight, bool isMirrored);

    // The text after the last '/'; the text after the last '.' ("" without one).
    static mrt::String* StripFileNameFromPath(mrt::String* fullPath);
    static mrt::String* StripExtensionFromPath(mrt::String* fullPath);

    // Running inside the engine's editor (never on the phone).
    static bool IsPlayMode();
    // Always outside the editor; in the editor whether the play-mode web
    // camera is in use, once a web-camera behaviour has answered (for the
    // rest of the process).
    static bool IsVRIXEnabled();
    static void DisableSleepMode();
    static void ResetSleepMode();
};
}
