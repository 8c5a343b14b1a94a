/*
 * Converts points, boxes and rectangles between the screen and the camera image, and answers
 * questions about the running environment. The conversions share one input besides their
 * arguments, the surface orientation stored in SurfaceUtilities, so SetSurfaceOrientation has to
 * run before them and again whenever the screen turns. The camera image is treated as lying in
 * landscape left; the other orientations and mirroring are expressed as axis swaps and flips
 * against it. The code for SurfaceUtilities is here too, and it passes surface events on to the
 * renderer and the kit. IsPlayMode is the switch the renderer uses to choose between editor and
 * device.
 */
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"

#include <cmath>
#include <cstdint>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/SaturatingCast.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "Scripting/Vesprin/Runtime/VRIXOrvex.h"
#include "Scripting/Vesprin/Runtime/VRIXRenderer.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
using OrvexEngine::Rect;
using OrvexEngine::ScreenOrientation;
using OrvexEngine::Vector2;

namespace
{
// Mathf.RoundToInt (halves away from zero), defined for a value past either
// end of an integer (the nearest end) and for NaN (0).
int32_t RoundToIntSaturated(float value)
{
    return orvex::platform::SaturatingCast<int32_t>(std::round(value));
}

constexpr float kPi = 3.1415927f;

// The text after the last separator of the path; "" when there are fewer
// than minimumPieces pieces.
mrt::String* LastPiece(mrt::String* fullPath, char16_t separator, int minimumPieces)
{
    const std::u16string_view text = mrt::StringView(OrvexEngine::NotNull(fullPath));
    const size_t at = text.rfind(separator);
    // A path with a separator has at least two pieces, so minimumPieces matters only here. With 1
    // the path object itself is returned, not a copy; with 2 the answer is an empty string.
    if (at == std::u16string_view::npos)
        return minimumPieces <= 1 ? fullPath : mrt::StringNew("");
    // A separator at the very end gives an empty piece, since at + 1 then equals the length, which
    // substr allows.
    const std::u16string_view piece = text.substr(at + 1);
    return mrt::StringNewUtf16(piece.data(), piece.size());
}

const mrt::FieldDef kOrientedBoxFields[] = {VRIX_VALUE_FIELD(OrientedBoundingBox, Center),
                                    VRIX_VALUE_FIELD(OrientedBoundingBox, HalfExtents),
                                    VRIX_VALUE_FIELD(OrientedBoundingBox, Rotation)};
const mrt::FieldDef kOrientedBox3DFields[] = {VRIX_VALUE_FIELD(OrientedBoundingBox3D, Center),
                                      VRIX_VALUE_FIELD(OrientedBoundingBox3D, HalfExtents),
                                      VRIX_VALUE_FIELD(OrientedBoundingBox3D, RotationY)};
// The offset comes from offsetof, so Statics can be reordered freely, but the name is a literal
// and has to be changed by hand along with the field.
const mrt::FieldDef kUtilitiesStatics[] = {
    mrt::FieldDef{"sWebCamUsed", mrt::TypeRef{&VRIXRuntimeUtilities::kWebCamUsedClass, 0},
                  static_cast<int32_t>(offsetof(VRIXRuntimeUtilities::Statics, sWebCamUsed)),
                  static_cast<uint16_t>(mrt::kFieldAttrPrivate | mrt::kFieldAttrStatic), nullptr}};
// The orientation is described to the runtime as a 32-bit integer, so the stored enum has to keep
// that width.
const mrt::FieldDef kSurfaceStatics[] = {
    mrt::FieldDef{"mScreenOrientation", mrt::TypeRef{&mrt::kInt32Class, 0},
                  static_cast<int32_t>(offsetof(SurfaceUtilities::Statics, mScreenOrientation)),
                  static_cast<uint16_t>(mrt::kFieldAttrPrivate | mrt::kFieldAttrStatic), nullptr}};
}

const mrt::ClassDef OrientedBoundingBox::kClassDef =
    ValueClass("OrientedBoundingBox", sizeof(OrientedBoundingBox), kOrientedBoxFields, MRT_COUNT(kOrientedBoxFields));
const mrt::ClassDef OrientedBoundingBox3D::kClassDef =
    ValueClass("OrientedBoundingBox3D", sizeof(OrientedBoundingBox3D), kOrientedBox3DFields, MRT_COUNT(kOrientedBox3DFields));
const mrt::ClassDef VRIXRuntimeUtilities::kClassDef =
    RefClass("VRIXRuntimeUtilities", {.fields = kUtilitiesStatics, .fieldCount = MRT_COUNT(kUtilitiesStatics),
                                      .staticsSize = sizeof(VRIXRuntimeUtilities::Statics)});
const mrt::ClassDef VRIXRuntimeUtilities::kWebCamUsedClass = EnumClass("WebCamUsed", &VRIXRuntimeUtilities::kClassDef);
const mrt::ClassDef SurfaceUtilities::kClassDef =
    RefClass("SurfaceUtilities", {.flags = kStaticClass, .fields = kSurfaceStatics,
                                  .fieldCount = MRT_COUNT(kSurfaceStatics),
                                  .staticsSize = sizeof(SurfaceUtilities::Statics)});

SurfaceUtilities::Statics& SurfaceUtilities::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}
void SurfaceUtilities::OnSurfaceCreated()
{
    // The event is queued with the engine's rendering commands, so the kit may not have handled it
    // yet when this returns. OnSurfaceDeinit works the same way.
    VRIXRendererImpl::OrvexRenderEvent(VRIXRenderer::get_InternalInstance(), RenderEvent::SURFACE_CREATED);
}
void SurfaceUtilities::OnSurfaceDeinit()
{
    VRIXRendererImpl::OrvexRenderEvent(VRIXRenderer::get_InternalInstance(), RenderEvent::RENDERER_DEINIT);
}
void SurfaceUtilities::OnSurfaceChanged(int32_t screenWidth, int32_t screenHeight)
{
    // Raised before the kit hears of the new size, so the next IsRendererDirty answers true
    // whatever the camera device says.
    VRIXOrvexImpl::SetRendererDirty();
    VRIXWrapper::get_Instance()->OnSurfaceChanged(screenWidth, screenHeight);
}
bool SurfaceUtilities::HasSurfaceBeenRecreated()
{
    return VRIXWrapper::get_Instance()->HasSurfaceBeenRecreated();
}
void SurfaceUtilities::SetSurfaceOrientation(ScreenOrientation screenOrientation)
{
    // Only stores the value. Nothing is recomputed, so results converted under the previous
    // orientation are stale and have to be converted again.
    GetStatics().mScreenOrientation = screenOrientation;
}
ScreenOrientation SurfaceUtilities::GetSurfaceOrientation()
{
    return GetStatics().mScreenOrientation;
}

VRIXRuntimeUtilities::Statics& VRIXRuntimeUtilities::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

ScreenOrientation VRIXRuntimeUtilities::get_ScreenOrientation()
{
    // This is the orientation last stored by SetSurfaceOrientation; the engine's screen is not
    // asked.
    return SurfaceUtilities::GetSurfaceOrientation();
}

bool VRIXRuntimeUtilities::get_IsLandscapeOrientation()
{
    const ScreenOrientation orientation = get_ScreenOrientation();
    return orientation == ScreenOrientation::LandscapeLeft || orientation == ScreenOrientation::LandscapeRight;
}

bool VRIXRuntimeUtilities::get_IsPortraitOrientation()
{
    // Any value other than the two landscape ones counts as portrait.
    return !get_IsLandscapeOrientation();
}

void VRIXRuntimeUtilities::PrepareCoordinateConversion(bool isTextureMirrored, float& prefixX, float& prefixY,
                                                       float& inversionMultiplierX, float& inversionMultiplierY,
                                                       bool& isPortrait)
{
    // {prefixX, prefixY, multiplierX, multiplierY} unmirrored, then mirrored.
    struct Prefixes
    {
        float x, y, mx, my;
    };
    Prefixes plain, mirrored;
    // In each row, mirroring changes only the camera's x pair, prefixX and multiplierX; the y pair
    // stays. A new row has to keep this, and its multipliers must be 1 or -1, because the inverse
    // conversion divides by them.
    switch (get_ScreenOrientation())
    {
        case ScreenOrientation::Portrait:
            isPortrait = true, plain = {0, 1, 1, -1}, mirrored = {1, 1, -1, -1};
            break;
        case ScreenOrientation::PortraitUpsideDown:
            isPortrait = true, plain = {1, 0, -1, 1}, mirrored = {0, 0, 1, 1};
            break;
        case ScreenOrientation::LandscapeRight:
            isPortrait = false, plain = {1, 1, -1, -1}, mirrored = {0, 1, 1, -1};
            break;
        // Landscape left, and any value without a case of its own: the axes run the same way, so
        // the unmirrored row changes nothing.
        default:
            isPortrait = false, plain = {0, 0, 1, 1}, mirrored = {1, 0, -1, 1};
            break;
    }
    const Prefixes& chosen = isTextureMirrored ? mirrored : plain;
    prefixX = chosen.x;
    prefixY = chosen.y;
    inversionMultiplierX = chosen.mx;
    inversionMultiplierY = chosen.my;
}

Vec2I VRIXRuntimeUtilities::ScreenSpaceToCameraFrameCoordinates(Vector2 screenSpaceCoordinate,
                                                                Rect bgTextureViewPortRect, bool isTextureMirrored,
                                                                VideoModeData videoModeData)
{
    // An empty viewport has no position to normalise; returning the origin avoids dividing by
    // zero.
    if (bgTextureViewPortRect.width() == 0.0f || bgTextureViewPortRect.height() == 0.0f)
        return Vec2I{0, 0};
    // The position within the viewport, 0 to 1 from edge to edge. It is not clamped, so a point
    // outside the viewport gives a coordinate outside the frame, and one on the far edge gives the
    // full width or height, one past the last pixel index.
    const float nx = (screenSpaceCoordinate.x - bgTextureViewPortRect.xMin()) / bgTextureViewPortRect.width();
    const float ny = (screenSpaceCoordinate.y - bgTextureViewPortRect.yMin()) / bgTextureViewPortRect.height();
    float prefixX, prefixY, multiplierX, multiplierY;
    bool isPortrait;
    PrepareCoordinateConversion(isTextureMirrored, prefixX, prefixY, multiplierX, multiplierY, isPortrait);
    const float w = static_cast<float>(videoModeData.width), h = static_cast<float>(videoModeData.height);
    float x, y;
    if (isPortrait)
    {
        // The image lies on its side, so screen y drives camera x. With a 640x480 frame, a 480x640
        // viewport at the origin and unmirrored portrait, the point (120, 160) gives nx = ny =
        // 0.25, then x = 640 * 0.25 = 160 and y = 480 * (1 - 0.25) = 360.
        x = w * (prefixX + ny * multiplierX);
        y = h * (prefixY + nx * multiplierY);
    }
    else
    {
        x = w * (prefixX + nx * multiplierX);
        y = h * (prefixY + ny * multiplierY);
    }
    // A very narrow viewport can push the products past the integer range, which is why the
    // rounding saturates.
    return Vec2I{RoundToIntSaturated(x), RoundToIntSaturated(y)};
}

Vector2 VRIXRuntimeUtilities::CameraFrameToScreenSpaceCoordinates(Vector2 cameraFrameCoordinate,
                                                                 Rect bgTextureViewPortRect, bool isTextureMirrored,
                                                                 VideoModeData videoModeData)
{
    // Without a frame size there is nothing to divide by, so the viewport's minimum corner is
    // returned.
    if (videoModeData.width == 0 || videoModeData.height == 0)
        return Vector2{bgTextureViewPortRect.xMin(), bgTextureViewPortRect.yMin()};
    float prefixX, prefixY, multiplierX, multiplierY;
    bool isPortrait;
    PrepareCoordinateConversion(isTextureMirrored, prefixX, prefixY, multiplierX, multiplierY, isPortrait);
    // Solves camera = prefix + multiplier * screen for the screen value. For the frame point (160,
    // 360) of a 640x480 image in unmirrored portrait, a = 160 / 640 = 0.25 and b = (360 / 480 - 1)
    // / -1 = 0.25.
    const float a = (cameraFrameCoordinate.x / static_cast<float>(videoModeData.width) - prefixX) / multiplierX;
    const float b = (cameraFrameCoordinate.y / static_cast<float>(videoModeData.height) - prefixY) / multiplierY;
    // Undoes the axis swap: b came from camera y and so belongs to screen x. With a 480x640
    // viewport at the origin, a = b = 0.25 lands on (120, 160), the point that
    // ScreenSpaceToCameraFrameCoordinates turns into (160, 360).
    if (isPortrait)
        return Vector2{bgTextureViewPortRect.xMin() + bgTextureViewPortRect.width() * b,
                       bgTextureViewPortRect.yMin() + bgTextureViewPortRect.height() * a};
    return Vector2{bgTextureViewPortRect.xMin() + bgTextureViewPortRect.width() * a,
                   bgTextureViewPortRect.yMin() + bgTextureViewPortRect.height() * b};
}

OrientedBoundingBox VRIXRuntimeUtilities::CameraFrameToScreenSpaceCoordinates(OrientedBoundingBox cameraFrameObb,
                                                                             Rect bgTextureViewPortRect,
                                                                             bool isTextureMirrored,
                                                                             VideoModeData videoModeData)
{
    // Degrees the camera image is turned by for the current orientation; added to the box's own
    // angle at the end.
    float offset = 0.0f;
    bool isPortrait = false;
    switch (get_ScreenOrientation())
    {
        case ScreenOrientation::Portrait:
            offset = 90.0f, isPortrait = true;
            break;
        case ScreenOrientation::PortraitUpsideDown:
            offset = 270.0f, isPortrait = true;
            break;
        case ScreenOrientation::LandscapeRight:
            offset = 180.0f;
            break;
        default:
            break;
    }
    // The scales stay zero when the frame has no size, so the box shrinks to a point at the
    // viewport's minimum corner, matching what the point conversion returns.
    float sx = 0.0f, sy = 0.0f;
    if (videoModeData.width != 0 && videoModeData.height != 0)
    {
        const float w = static_cast<float>(videoModeData.width), h = static_cast<float>(videoModeData.height);
        // Screen units per camera pixel. In portrait the viewport's width spans the frame's
        // height: a 960x1280 viewport over a 640x480 frame gives 960 / 480 = 2 and 1280 / 640 = 2.
        sx = isPortrait ? bgTextureViewPortRect.width() / h : bgTextureViewPortRect.width() / w;
        sy = isPortrait ? bgTextureViewPortRect.height() / w : bgTextureViewPortRect.height() / h;
    }
    const Vector2 center =
        CameraFrameToScreenSpaceCoordinates(cameraFrameObb.Center, bgTextureViewPortRect, isTextureMirrored, videoModeData);
    const Vector2 halfExtents{sx * cameraFrameObb.HalfExtents.x, sy * cameraFrameObb.HalfExtents.y};
    // A mirrored image turns the other way, so the sign of the angle flips while the orientation's
    // offset does not.
    const float radians = isTextureMirrored ? -cameraFrameObb.Rotation : cameraFrameObb.Rotation;
    // The box comes in with radians and leaves with degrees. A quarter turn in portrait gives 90 +
    // 90 = 180, or 90 - 90 = 0 when mirrored. The sum is not wrapped into 0 to 360.
    return OrientedBoundingBox{center, halfExtents, offset + radians * 180.0f / kPi};
}

// Picks the two opposite corners of a screen rectangle that are top left and bottom right as the
// landscape-left camera image sees them. The table agrees with PrepareCoordinateConversion:
// topLeft is the corner that would map to camera (0, 0) if the rectangle were the whole viewport.
// In unmirrored portrait that is (x1, y0), where nx = 1 and ny = 0 give x = 0 and y = 1 - 1 = 0.
void VRIXRuntimeUtilities::SelectRectTopLeftAndBottomRightForLandscapeLeft(Rect screenSpaceRect, bool isMirrored,
                                                                           Vector2& topLeft, Vector2& bottomRight)
{
    const float x0 = screenSpaceRect.xMin(), x1 = screenSpaceRect.xMax();
    const float y0 = screenSpaceRect.yMin(), y1 = screenSpaceRect.yMax();
    switch (get_ScreenOrientation())
    {
        case ScreenOrientation::Portrait:
            topLeft = isMirrored ? Vector2{x1, y1} : Vector2{x1, y0};
            bottomRight = isMirrored ? Vector2{x0, y0} : Vector2{x0, y1};
            break;
        case ScreenOrientation::PortraitUpsideDown:
            topLeft = isMirrored ? Vector2{x0, y0} : Vector2{x0, y1};
            bottomRight = isMirrored ? Vector2{x1, y1} : Vector2{x1, y0};
            break;
        case ScreenOrientation::LandscapeRight:
            topLeft = isMirrored ? Vector2{x0, y1} : Vector2{x1, y1};
            bottomRight = isMirrored ? Vector2{x1, y0} : Vector2{x0, y0};
            break;
        default:
            topLeft = isMirrored ? Vector2{x1, y0} : Vector2{x0, y0};
            bottomRight = isMirrored ? Vector2{x0, y1} : Vector2{x1, y1};
            break;
    }
}

// The inverse of SelectRectTopLeftAndBottomRightForLandscapeLeft: each case takes the smaller x
// and y from whichever corner that method put them in. It works only with the same orientation and
// isMirrored; otherwise width or height can come out negative. For the rectangle from (10, 20) to
// (110, 70) in unmirrored portrait, the corners are (110, 20) and (10, 70), and this gives back x
// 10, y 20, width 100, height 50.
Rect VRIXRuntimeUtilities::CalculateRectFromLandscapeLeftCorners(Vector2 tl, Vector2 br, bool isMirrored)
{
    switch (get_ScreenOrientation())
    {
        case ScreenOrientation::Portrait:
            return isMirrored ? Rect{br.x, br.y, tl.x - br.x, tl.y - br.y} : Rect{br.x, tl.y, tl.x - br.x, br.y - tl.y};
        case ScreenOrientation::PortraitUpsideDown:
            return isMirrored ? Rect{tl.x, tl.y, br.x - tl.x, br.y - tl.y} : Rect{tl.x, br.y, br.x - tl.x, tl.y - br.y};
        case ScreenOrientation::LandscapeRight:
            return isMirrored ? Rect{tl.x, br.y, br.x - tl.x, tl.y - br.y} : Rect{br.x, br.y, tl.x - br.x, tl.y - br.y};
        default:
            return isMirrored ? Rect{br.x, tl.y, tl.x - br.x, br.y - tl.y} : Rect{tl.x, tl.y, br.x - tl.x, br.y - tl.y};
    }
}

mrt::String* VRIXRuntimeUtilities::StripFileNameFromPath(mrt::String* fullPath)
{
    // Returns the file name itself: "a/b/c.xml" gives "c.xml", and a path without a slash comes
    // back whole.
    return LastPiece(fullPath, u'/', 1);
}

mrt::String* VRIXRuntimeUtilities::StripExtensionFromPath(mrt::String* fullPath)
{
    // Returns the extension itself, without its dot: "a/b.xml" gives "xml", and a path with no dot
    // gives an empty string. Slashes are not looked at, so "a.b/c" gives "b/c".
    return LastPiece(fullPath, u'.', 2);
}

bool VRIXRuntimeUtilities::IsPlayMode()
{
    // True anywhere in the editor; whether a scene is playing is not asked.
    return OrvexEngine::Application::get_isEditor();
}

bool VRIXRuntimeUtilities::IsVRIXEnabled()
{
    // On a device the kit always counts as enabled, and neither the cache nor the scene is
    // touched.
    if (!IsPlayMode())
        return true;
    Statics& statics = GetStatics();
    if (statics.sWebCamUsed == WebCamUsed::UNKNOWN)
    {
        // A scene without a web-camera behaviour has no kit in the editor;
        // that is not cached, so a later scene with one still decides.
        auto* webCam = static_cast<WebCamAbstractBehaviour*>(
            OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&WebCamAbstractBehaviour::kClassDef)));
        if (!OrvexEngine::Object::op_Implicit(webCam))
            return false;
        // From here the answer is fixed: later calls skip the scene search, and nothing in this
        // class sets the cache back to UNKNOWN.
        statics.sWebCamUsed = WebCamAbstractBehaviour::IsWebCamUsed(webCam) ? WebCamUsed::TRUE : WebCamUsed::FALSE;
    }
    return statics.sWebCamUsed == WebCamUsed::TRUE;
}

void VRIXRuntimeUtilities::DisableSleepMode()
{
    // Calls do not nest and the earlier timeout is not saved, so one ResetSleepMode ends any
    // number of these.
    OrvexEngine::Screen::set_sleepTimeout(-1);
}

void VRIXRuntimeUtilities::ResetSleepMode()
{
    // Writes a fixed value, so a timeout the application had set itself before DisableSleepMode
    // does not come back.
    OrvexEngine::Screen::set_sleepTimeout(-2);
}
}
