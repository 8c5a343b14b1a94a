/*
 * Keeps a camera's stored settings and turns them, together with the object's transform, into
 * cached view, projection and combined matrices. Setters store a value and raise dirty flags; the
 * const getters rebuild a matrix when it is next read, unless it was set by hand. The conversions
 * between world, screen and viewport space read those matrices and the pixel rectangle, which
 * comes from the normalised viewport and the current target. A change of target or viewport
 * therefore also recomputes the aspect ratio while that is implicit. Being enabled, reloaded,
 * given a new depth or retargeted goes through the camera registry, where the camera is removed
 * and added again to find its new place.
 */
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/LODGroupManager.h"

#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Camera/CommandBufferLists.h"
#include "Runtime/Camera/RenderLoop.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Utilities/BitField.h"

namespace
{
void CameraTransformChanged(void* receiver, int, MessageData&)
{
    // A void pointer has to go back through Object before the downcast to Camera: the two casts
    // let the compiler adjust the address, which a direct cast from void would not do.
    static_cast<Camera*>(static_cast<Object*>(receiver))->OnTransformChanged();
}

// Runs through the class registration below. The renamed field lets data stored under "is ortho
// graphic" load into the field that Transfer now calls "orthographic".
void CameraPostInitialize()
{
    RegisterRenamedField("Camera", "is ortho graphic", "orthographic");
    RegisterMessageHandler(Camera::kClassID, kMessageOnTransformChanged, &CameraTransformChanged,
                           MessageIdentifier::kParameterInt);
}

const ColorRGBAf kDefaultBackground(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 5.0f / 255.0f);

// The displays this platform reports: the main one only.
const uint32_t kDisplayCount = 1;

bool IsZero(float value)
{
    return std::fabs(value) <= 1e-7f;
}
}

IMPLEMENT_REGISTER_CLASS(Camera, &CameraPostInitialize, nullptr, nullptr)

// Looked up at each use: the keyword registry may be made again (its
// indices with it), and start-up leaves it holding the built-in keywords.
int GetCameraSoftParticlesKeyword()
{
    return GetOrCreateShaderKeyword("SOFTPARTICLES_ON");
}

int GetCameraHDRKeyword()
{
    return GetOrCreateShaderKeyword("ORVEX_HDR_ON");
}

int GetCameraGammaKeyword()
{
    return GetOrCreateShaderKeyword("ORVEX_COLORSPACE_GAMMA");
}

CameraPropertyNames GetCameraPropertyNames()
{
    CameraPropertyNames names;
    names.cameraDepthTexture.Init("_CameraDepthTexture");
    names.cameraDepthNormalsTexture.Init("_CameraDepthNormalsTexture");
    names.reflection.Init("_Reflection");
    return names;
}
IMPLEMENT_OBJECT_SERIALIZE(Camera)

Camera::Camera(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode),
      m_BackGroundColor(kDefaultBackground),
      m_NormalizedViewPortRect(0.0f, 0.0f, 1.0f, 1.0f)
{
    // The render loop, shadow map cache and command buffer lists are owned by raw pointer; the
    // destructor frees them with the matching calls.
    m_RenderLoop = CreateRenderLoop(this);
    m_ShadowMapCache = ORVEX_NEW(CameraShadowMapCache, kMemRenderer)();
    m_CommandBuffers = CommandBufferLists::Create(CommandBufferLists::kCameraEventCount);
    // Without a graphics device the surfaces stay null, and GetTargetRect then falls through to
    // the window rectangle.
    if (GfxDevice* device = GetGfxDevicePtr())
    {
        m_ColorSurfaces[0] = device->GetBackBufferColorSurface();
        m_DepthSurface = device->GetBackBufferDepthSurface();
    }
}

Camera::~Camera()
{
    DeleteRenderLoop(m_RenderLoop);
    CommandBufferLists::Destroy(m_CommandBuffers);
    ORVEX_DELETE(m_ShadowMapCache, kMemRenderer);
}

// One function serves reading and writing. The order of the calls and the name strings are the
// stored layout, so moving or renaming a field affects existing data unless the rename is
// registered, as CameraPostInitialize does for "orthographic".
template<class TransferFunction>
void Camera::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_ClearFlags, "m_ClearFlags", kPlainEditorMask);
    transfer.Transfer(m_BackGroundColor, "m_BackGroundColor", kPlainEditorMask);
    transfer.Transfer(m_NormalizedViewPortRect, "m_NormalizedViewPortRect");
    transfer.Transfer(m_NearClip, "near clip plane");
    transfer.Transfer(m_FarClip, "far clip plane");
    transfer.Transfer(m_FieldOfView, "field of view", kPlainEditorMask);
    transfer.Transfer(m_Orthographic, "orthographic");
    // Pads after the lone bool so that the float that follows starts on an aligned position; the
    // second Align does the same after the two bools m_HDR and m_OcclusionCulling.
    transfer.Align();
    transfer.Transfer(m_OrthographicSize, "orthographic size");
    transfer.Transfer(m_Depth, "m_Depth");
    // The mask passes through a BitField copy and is stored back afterwards: a read lands in the
    // member, and a write puts back the value it already had.
    BitField mask(m_CullingMask);
    transfer.Transfer(mask, "m_CullingMask");
    m_CullingMask = mask.m_Bits;
    transfer.Transfer(m_RenderingPath, "m_RenderingPath");
    transfer.Transfer(m_TargetTexture, "m_TargetTexture");
    transfer.Transfer(m_TargetDisplay, "m_TargetDisplay");
    transfer.Transfer(m_HDR, "m_HDR");
    transfer.Transfer(m_OcclusionCulling, "m_OcclusionCulling");
    transfer.Align();
    transfer.Transfer(m_StereoConvergence, "m_StereoConvergence");
    transfer.Transfer(m_StereoSeparation, "m_StereoSeparation");
    transfer.Transfer(m_StereoMirrorMode, "m_StereoMirrorMode");
}

// Restores the settings listed here but leaves the implicit flags alone, so a matrix or aspect set
// by hand stays marked as such.
void Camera::Reset()
{
    Super::Reset();
    m_NormalizedViewPortRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
    m_BackGroundColor = kDefaultBackground;
    m_Depth = 0.0f;
    m_NearClip = 0.3f;
    m_FarClip = 1000.0f;
    m_RenderingPath = -1;
    m_Aspect = 1.0f;
    m_Orthographic = false;
    m_HDR = false;
    m_OrthographicSize = 5.0f;
    m_FieldOfView = 60.0f;
    m_ClearFlags = kClearSkybox;
    m_TargetDisplay = 0;
    m_TransparencySortMode = 0;
    MarkAllMatricesDirty();
}

void Camera::CheckConsistency()
{
    Super::CheckConsistency();
    // Clamps to the range -1 to 3: a stored 7 becomes 3 and a stored -5 becomes -1.
    m_RenderingPath = m_RenderingPath < -1 ? -1 : (m_RenderingPath > 3 ? 3 : m_RenderingPath);
    // A perspective projection needs a near plane in front of the camera, while an orthographic
    // one may keep a near of zero or below.
    if (!m_Orthographic && m_NearClip < 0.01f)
        m_NearClip = 0.01f;
    // Runs after the near clamp because it builds on its result. A perspective camera stored with
    // near 0 and far 0 ends with near 0.01 and far 0.02, so the depth range is not empty.
    if (m_FarClip < m_NearClip + 0.01f)
        m_FarClip = m_NearClip + 0.01f;
}

void Camera::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // A camera loaded while listed may have a new depth or target.
    if (!((mode & 1) != 0 && IsAddedToManager()))
        ReRegister();
    // Loading writes the fields directly, past the setters that would raise the dirty flags, so
    // they are raised here.
    MarkAllMatricesDirty();
    ResetAspectIfImplicit();
}

// Does nothing for a camera that is not listed, which lets SetDepth and loading call it in either
// state.
void Camera::ReRegister()
{
    if (!IsAddedToManager())
        return;
    if (CameraRegistry* registry = GetCameraRegistry())
    {
        registry->RemoveCamera(this);
        registry->AddCamera(this);
    }
}

void Camera::AddToManager()
{
    if (CameraRegistry* registry = GetCameraRegistry())
        registry->AddCamera(this);
    ResetAspectIfImplicit();
    // Takes the present position as the starting point with zero velocity, so movement made while
    // the camera was not listed is not carried over.
    ResetVelocityTracking();
    // A camera aimed at a display the platform does not have switches off.
    if (m_TargetDisplay >= kDisplayCount)
        SetEnabled(false);
}

void Camera::RemoveFromManager()
{
    if (CameraRegistry* registry = GetCameraRegistry())
        registry->RemoveCamera(this);
}

// Lets go of what refers to this camera while the object is still whole; the base class cleanup
// comes last for that reason.
void Camera::CleanupBeforeDelete()
{
    m_CommandBuffers->ClearAll();
    if (RenderTexture* target = GetTargetTexture())
        target->Release();
    // A camera that goes leaves the registry whatever its manager state: the
    // registry would otherwise skip a dead ID every frame.
    if (CameraRegistry* registry = GetCameraRegistry())
        registry->RemoveCamera(this);
    // The managers are gathered into a temporary list first, so removing the camera does not
    // happen in the middle of the collection. Null entries are skipped.
    dynamic_array<LODGroupManager*> managers(kMemTempAlloc);
    CollectLODGroupManagers(this, managers);
    for (LODGroupManager* manager : managers)
        if (manager != nullptr)
            manager->RemoveCamera(this);
    m_RenderLoop->GetImageFilters().Clear();
    m_IntermediateRenderers.ClearFrom(0);
    Super::CleanupBeforeDelete();
}

void Camera::ResetVelocityTracking()
{
    m_LastPosition = GetPosition();
    m_Velocity = Vector3f::zero;
}

// The projection does not depend on the transform, so its flag stays as it is. With a
// world-to-camera matrix set by hand the first flag has no effect, and the combined matrix is
// merely rebuilt to the same value.
void Camera::OnTransformChanged()
{
    m_DirtyWorldToCamera = true;
    m_DirtyWorldToClip = true;
}

// ---- settings

void Camera::SetNearClipPlane(float value)
{
    // Stored as given, like the other lens setters: the limits on near and far are applied in
    // CheckConsistency, not here.
    m_NearClip = value;
    MarkProjectionDirty();
}

void Camera::SetFarClipPlane(float value)
{
    m_FarClip = value;
    MarkProjectionDirty();
}

void Camera::SetOrthographicSize(float size)
{
    m_OrthographicSize = size;
    MarkProjectionDirty();
}

void Camera::SetOrthographic(bool orthographic)
{
    m_Orthographic = orthographic;
    MarkProjectionDirty();
}

void Camera::SetFieldOfView(float degrees)
{
    m_FieldOfView = degrees;
    MarkProjectionDirty();
}

// Pins the aspect: later changes of window, target or viewport leave it alone until ResetAspect
// makes it implicit again.
void Camera::SetAspect(float aspect)
{
    m_Aspect = aspect;
    m_ImplicitAspect = false;
    MarkProjectionDirty();
}

void Camera::ResetAspect()
{
    const Rectf pixels = GetPixelRect(true);
    // Uses the clipped pixel rectangle. A viewport covering the left half of a 1920 by 1080 target
    // gives 960 / 1080, about 0.89; a rectangle of zero height gives 1 instead of a division by
    // zero.
    m_Aspect = pixels.height != 0.0f ? pixels.width / pixels.height : 1.0f;
    m_ImplicitAspect = true;
    MarkProjectionDirty();
}

void Camera::ResetAspectIfImplicit()
{
    if (m_ImplicitAspect)
        ResetAspect();
}

void Camera::SetNormalizedViewportRect(const Rectf& rect)
{
    m_NormalizedViewPortRect = rect;
    ResetAspectIfImplicit();
}

void Camera::SetDepth(float depth)
{
    m_Depth = depth;
    ReRegister();
}

void Camera::SetLayerCullDistances(const float distances[kLayerCount])
{
    for (int i = 0; i < kLayerCount; ++i)
        m_LayerCullDistances[i] = distances[i];
}

// ---- matrices

const Matrix4x4f& Camera::GetWorldToCameraMatrix() const
{
    // A matrix set by hand is returned as it is, even when the dirty flag is up. The returned
    // reference points at the cache, so its contents change when a later call rebuilds it.
    if (m_DirtyWorldToCamera && m_ImplicitWorldToCamera)
    {
        // The transform looks along its positive z while camera space looks along negative z, so z
        // is negated: a point 5 units ahead gets a camera-space z of -5.
        Matrix4x4f flip;
        flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        const Transform* transform = GetTransformPtr();
        // The unscaled matrix keeps the scale of the object from stretching the view. Without a
        // transform the camera sits at the origin with just the flip.
        m_WorldToCamera = transform != nullptr ? flip * transform->GetWorldToLocalMatrixNoScale() : flip;
        m_DirtyWorldToCamera = false;
    }
    return m_WorldToCamera;
}

Matrix4x4f Camera::GetCameraToWorldMatrix() const
{
    Matrix4x4f inverse;
    InvertMatrix4x4(GetWorldToCameraMatrix(), inverse);
    return inverse;
}

void Camera::SetWorldToCameraMatrix(const Matrix4x4f& matrix)
{
    m_WorldToCamera = matrix;
    m_ImplicitWorldToCamera = false;
    m_DirtyWorldToClip = true;
}

// The flags must go up together with the implicit mark; otherwise the getter would go on returning
// the matrix that was set by hand.
void Camera::ResetWorldToCameraMatrix()
{
    m_ImplicitWorldToCamera = true;
    m_DirtyWorldToCamera = true;
    m_DirtyWorldToClip = true;
}

Matrix4x4f Camera::GetImplicitProjection(float nearPlane, float farPlane) const
{
    Matrix4x4f result;
    // The orthographic size is half the height of the view. Size 5 with aspect 2 spans -10 to 10
    // across and -5 to 5 up.
    if (m_Orthographic)
        result.SetOrtho(-m_Aspect * m_OrthographicSize, m_Aspect * m_OrthographicSize, -m_OrthographicSize,
                        m_OrthographicSize, nearPlane, farPlane);
    else
        result.SetPerspective(m_FieldOfView, m_Aspect, nearPlane, farPlane);
    return result;
}

const Matrix4x4f& Camera::GetProjectionMatrix() const
{
    if (m_DirtyProjection && m_ImplicitProjection)
    {
        m_Projection = GetImplicitProjection(m_NearClip, m_FarClip);
        m_DirtyProjection = false;
    }
    return m_Projection;
}

void Camera::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    // The projection's own dirty flag can stay up, as the getter ignores it while the matrix is
    // not implicit. The combined matrix has no such test and has to be marked.
    m_Projection = matrix;
    m_ImplicitProjection = false;
    m_DirtyWorldToClip = true;
    // An oblique near plane (third row reaching into x or y) is kept out of
    // the culling projection, which the shadow code rebuilds for other nears.
    if (matrix[2] == 0.0f && matrix[6] == 0.0f)
    {
        m_CullingProjection = matrix;
        m_ImplicitCullingProjection = false;
    }
}

void Camera::ResetProjectionMatrix()
{
    m_ImplicitProjection = true;
    m_ImplicitCullingProjection = true;
    m_DirtyCullingProjection = true;
    MarkProjectionDirty();
}

void Camera::SetProjectionState(const ProjectionState& state)
{
    // An implicit state is restored from the current lens settings; its saved matrix is not used.
    if (state.implicit)
        ResetProjectionMatrix();
    else
        SetProjectionMatrix(state.matrix);
    m_DirtyCullingProjection = true;
}

const Matrix4x4f& Camera::GetWorldToClipMatrix() const
{
    // This flag stands for both factors. Code that changes either the view or the projection must
    // raise it, or the conversions go on using the old product.
    if (m_DirtyWorldToClip)
    {
        m_WorldToClip = GetProjectionMatrix() * GetWorldToCameraMatrix();
        m_DirtyWorldToClip = false;
    }
    return m_WorldToClip;
}

Matrix4x4f Camera::GetProjectionForNear(float newNear) const
{
    if (m_ImplicitCullingProjection)
    {
        if (m_DirtyCullingProjection)
        {
            m_CullingProjection = GetImplicitProjection(m_NearClip, m_FarClip);
            m_DirtyCullingProjection = false;
        }
        // While implicit, the projection for another near plane comes straight from the lens
        // settings.
        return GetImplicitProjection(newNear, m_FarClip);
    }
    const Matrix4x4f& p = m_CullingProjection;
    // For a projection set by hand, the frustum is recovered from the matrix and resized. Since
    // p[0] is 2 * near / width, the width at the near plane is 2 * n / p[0], and p[8] says how far
    // off centre it lies. With n = 0.3, p[0] = 1 and p[8] = 0, w is 0.6 and cx is 0.5, so the
    // sides are -0.3 and 0.3. A new near of 0.6 makes s = 2 and moves them to -0.6 and 0.6, which
    // keeps the same view angle.
    const float n = m_NearClip;
    const float s = n != 0.0f ? newNear / n : 0.0f;
    const float w = p[0] != 0.0f ? 2.0f * n / p[0] : 0.0f;
    const float h = p[5] != 0.0f ? 2.0f * n / p[5] : 0.0f;
    const float cx = (p[8] + 1.0f) * 0.5f;
    const float cy = (p[9] + 1.0f) * 0.5f;
    Matrix4x4f result;
    result.SetFrustum(s * w * (cx - 1.0f), s * w * cx, s * h * cy, s * h * (cy - 1.0f), newNear, m_FarClip);
    return result;
}

float Camera::GetNearFromProjection() const
{
    if (m_ImplicitProjection)
        return m_NearClip;
    const Matrix4x4f& p = GetProjectionMatrix();
    // A sheared or off-centre matrix is not measured; the stored near setting stands in for it.
    // GetFarFromProjection makes the same choice.
    if (p[1] != 0.0f || p[2] != 0.0f || p[4] != 0.0f || p[6] != 0.0f || p[8] != 0.0f || p[9] != 0.0f)
        return m_NearClip;
    // The near plane is the sum of the fourth and third rows of the column-major matrix, and its
    // offset over the length of its normal is the distance. With p[10] = -2, p[11] = -1, p[14] =
    // -3 and the other terms here zero, the normal's length is 3 and the result is 3 / 3 = 1.
    const float length = Magnitude(Vector3f(p[3] + p[2], p[7] + p[6], p[11] + p[10]));
    return length != 0.0f ? -(p[15] + p[14]) / length : m_NearClip;
}

float Camera::GetFarFromProjection() const
{
    if (m_ImplicitProjection)
        return m_FarClip;
    const Matrix4x4f& p = GetProjectionMatrix();
    if (p[1] != 0.0f || p[2] != 0.0f || p[4] != 0.0f || p[6] != 0.0f || p[8] != 0.0f || p[9] != 0.0f)
        return m_FarClip;
    // The far plane is the fourth row minus the third. The same sample matrix gives a normal of
    // length 1 and an offset of 3, so a distance of 3.
    const float length = Magnitude(Vector3f(p[3] - p[2], p[7] - p[6], p[11] - p[10]));
    return length != 0.0f ? (p[15] - p[14]) / length : m_FarClip;
}

Vector3f Camera::GetPosition() const
{
    const Transform* transform = GetTransformPtr();
    return transform != nullptr ? transform->GetPosition() : Vector3f::zero;
}

float Camera::GetShadowDistance() const
{
    // Without quality settings only the far plane bounds it.
    const QualitySettings* quality = GetQualitySettingsPtr();
    if (quality == nullptr)
        return m_FarClip;
    // Keeps the result between zero and the far plane: a setting of 150 with a far plane of 100
    // gives 100, and a negative setting gives 0 when the far plane is positive.
    return std::min(std::max(quality->GetCurrent().shadowDistance, 0.0f), m_FarClip);
}

// ---- viewport

Rectf Camera::GetTargetRect(bool dropScreenOffset) const
{
    // The target is chosen in order: a loaded target texture, then an off-screen first colour
    // surface, then the window. A back-buffer surface is passed over so that the registry's window
    // rectangle decides the size.
    if (const RenderTexture* target = GetTargetTexture())
        return Rectf(0.0f, 0.0f, static_cast<float>(target->GetWidth()), static_cast<float>(target->GetHeight()));
    // Surfaces that came from a texture are read only while it lives: a
    // texture that went took its surfaces with it.
    const bool surfacesLive = m_TargetTexture.GetInstanceID() == 0 &&
                              (m_ExplicitTargetTextureID == 0 || FindLoadedObject(m_ExplicitTargetTextureID) != nullptr);
    if (surfacesLive && m_ColorSurfaces[0] != nullptr && !m_ColorSurfaces[0]->isBackBuffer)
        return Rectf(0.0f, 0.0f, static_cast<float>(m_ColorSurfaces[0]->width),
                     static_cast<float>(m_ColorSurfaces[0]->height));
    const CameraRegistry* registry = GetCameraRegistry();
    // Without a registry a fixed 128 by 128 rectangle keeps the size non-zero for the divisions
    // made from it.
    Rectf window = registry != nullptr ? registry->GetWindowRect() : Rectf(0.0f, 0.0f, 128.0f, 128.0f);
    if (dropScreenOffset)
        window.x = window.y = 0.0f;
    return window;
}

Rectf Camera::GetPixelRect(bool dropScreenOffset) const
{
    const Rectf target = GetTargetRect(dropScreenOffset);
    const Rectf& v = m_NormalizedViewPortRect;
    Rectf rect(target.x + v.x * target.width, target.y + v.y * target.height, v.width * target.width,
               v.height * target.height);
    // The right and top edges are taken before x and y are moved, as the width has to shrink by
    // what is cut off on the left. On an 800 pixel wide target, a viewport at -0.25 with width 0.5
    // starts as x = -200, width 400; the right edge is 200, x becomes 0 and the width 200.
    const float right = std::min(rect.x + rect.width, target.x + target.width);
    const float top = std::min(rect.y + rect.height, target.y + target.height);
    rect.x = std::max(rect.x, target.x);
    rect.y = std::max(rect.y, target.y);
    rect.width = std::max(right - rect.x, 0.0f);
    rect.height = std::max(top - rect.y, 0.0f);
    return rect;
}

RectInt Camera::GetScreenViewportRect() const
{
    return RoundRectToInt(GetPixelRect(true));
}

void Camera::SetScreenViewportRect(const Rectf& pixels)
{
    const Rectf target = GetTargetRect(true);
    // An empty target offers nothing to divide by, so the viewport is left unchanged.
    if (target.width <= 0.0f || target.height <= 0.0f)
        return;
    // Undoes the scaling of GetPixelRect: 400 pixels on a target 800 wide become a normalised
    // width of 0.5. Nothing is clipped here; that happens when the pixel rectangle is read.
    SetNormalizedViewportRect(Rectf((pixels.x - target.x) / target.width, (pixels.y - target.y) / target.height,
                                    pixels.width / target.width, pixels.height / target.height));
}

bool Camera::HasUsableFrustum() const
{
    const Rectf& v = m_NormalizedViewPortRect;
    // Written as a negated comparison so that a NaN size is refused too; the overlap and
    // clip-range tests below use the same form.
    if (!(v.width > 1e-5f && v.height > 1e-5f))
        return false;
    // The viewport has to overlap the unit square, or no pixel of the target is covered.
    if (!(v.x < 1.0f && v.x + v.width > 0.0f && v.y < 1.0f && v.y + v.height > 0.0f))
        return false;
    if (!(m_FarClip > m_NearClip))
        return false;
    if (m_Orthographic)
        return std::fabs(m_OrthographicSize) >= 1e-6f;
    return m_NearClip > 0.0f && std::fabs(m_FieldOfView) >= 1e-6f;
}

// ---- conversions

Vector3f Camera::WorldToScreenPoint(const Vector3f& q, bool* ok) const
{
    const RectInt viewport = GetScreenViewportRect();
    const Matrix4x4f& c = GetWorldToClipMatrix();
    const float w = c[3] * q.x + c[7] * q.y + c[11] * q.z + c[15];
    // For a perspective projection w is the distance ahead of the camera, so it vanishes for
    // points in the camera's own plane, which have no place on the screen.
    if (IsZero(w))
    {
        if (ok != nullptr)
            *ok = false;
        return Vector3f::zero;
    }
    const float clipX = c[0] * q.x + c[4] * q.y + c[8] * q.z + c[12];
    const float clipY = c[1] * q.x + c[5] * q.y + c[9] * q.z + c[13];
    const Matrix4x4f toWorld = GetCameraToWorldMatrix();
    const Vector3f position = toWorld.GetPosition();
    const Vector3f back = toWorld.GetAxisZ();
    if (ok != nullptr)
        *ok = true;
    // Maps -1..1 onto the viewport: 0.5 on a viewport 800 wide at x = 0 gives 1.5 * 800 * 0.5 =
    // 600. The z returned is the distance along the view direction in world units, not a clip
    // depth, and it is what ScreenToWorld expects back. It is negative behind the camera, where ok
    // is still true.
    return Vector3f(viewport.x + (clipX / w + 1.0f) * viewport.width * 0.5f,
                    viewport.y + (clipY / w + 1.0f) * viewport.height * 0.5f, -Dot(q - position, back));
}

Vector3f Camera::ScreenToWorld(const Vector3f& s, bool* ok) const
{
    // Starts as failed, so each early return below reports failure together with the zero vector.
    if (ok != nullptr)
        *ok = false;
    const RectInt viewport = GetScreenViewportRect();
    if (viewport.width == 0 || viewport.height == 0)
        return Vector3f::zero;
    Matrix4x4f clipToWorld;
    if (!InvertMatrix4x4(GetWorldToClipMatrix(), clipToWorld))
        return Vector3f::zero;
    const float nx = (s.x - viewport.x) * 2.0f / viewport.width - 1.0f;
    const float ny = (s.y - viewport.y) * 2.0f / viewport.height - 1.0f;
    // The clip depth used here just picks some point that projects to this pixel; the end of the
    // method moves that point to the depth asked for.
    const Vector4f unprojected = clipToWorld.MultiplyVector4(Vector4f(nx, ny, 0.95f, 1.0f));
    if (IsZero(unprojected.w))
        return Vector3f::zero;
    const Vector3f point(unprojected.x / unprojected.w, unprojected.y / unprojected.w, unprojected.z / unprojected.w);
    const Matrix4x4f toWorld = GetCameraToWorldMatrix();
    const Vector3f position = toWorld.GetPosition();
    const Vector3f back = toWorld.GetAxisZ();
    const Vector3f e = point - position;
    const float k = -Dot(e, back);
    if (std::fabs(k) < 1e-6f)
        return Vector3f::zero;
    if (ok != nullptr)
        *ok = true;
    // Judged from the inverse matrix, not from m_Orthographic, so a projection set by hand is
    // handled by what it really does. A last row of 0, 0, 0, 1 means there is no perspective
    // divide.
    const bool orthographic =
        clipToWorld[3] == 0.0f && clipToWorld[7] == 0.0f && clipToWorld[11] == 0.0f && clipToWorld[15] == 1.0f;
    // Parallel rays: the point slides along the view direction. With k = 950 and s.z = 10 it moves
    // back by 940, leaving x and y in the view as they were.
    if (orthographic)
        return point - (back * -1.0f) * (k - s.z);
    // Perspective rays start at the camera position, so scaling the offset sets the depth: k = 5
    // and s.z = 10 double it.
    return position + e * (s.z / k);
}

Vector3f Camera::WorldToViewport(const Vector3f& world, bool* ok) const
{
    // After a failure the zero vector is still converted and may come out as an ordinary viewport
    // point, so ok is the sign to test.
    return ScreenToViewport(WorldToScreenPoint(world, ok));
}

Vector3f Camera::ScreenToViewport(const Vector3f& screen) const
{
    const Rectf r = GetPixelRect(true);
    // An empty viewport gives 0 for that axis. The z is passed through, as it is a distance and
    // not a screen coordinate.
    return Vector3f(r.width != 0.0f ? (screen.x - r.x) / r.width : 0.0f,
                    r.height != 0.0f ? (screen.y - r.y) / r.height : 0.0f, screen.z);
}

Vector3f Camera::ViewportToWorld(const Vector3f& viewport, bool* ok) const
{
    const Rectf r = GetPixelRect(true);
    return ScreenToWorld(Vector3f(r.x + viewport.x * r.width, r.y + viewport.y * r.height, viewport.z), ok);
}

Ray Camera::ScreenPointToRay(const Vector2f& screen) const
{
    // Returned when the screen point cannot be converted: from the camera's position along the
    // world z axis, whatever way the camera faces.
    const Ray fallback(GetPosition(), Vector3f(0.0f, 0.0f, 1.0f));
    bool ok = false;
    const Vector3f origin = ScreenToWorld(Vector3f(screen.x, screen.y, m_NearClip), &ok);
    if (!ok)
        return fallback;
    // Orthographic rays are parallel, so the view direction serves for them all and no second
    // point is needed.
    if (m_Orthographic)
        return Ray(origin, Normalize(GetCameraToWorldMatrix().GetAxisZ() * -1.0f));
    // A second point 1000 units deeper under the same pixel gives the direction, which also holds
    // for off-centre projections.
    const Vector3f far = ScreenToWorld(Vector3f(screen.x, screen.y, m_NearClip + 1000.0f), &ok);
    if (!ok)
        return fallback;
    return Ray(origin, Normalize(far - origin));
}

Vector3f Camera::ViewportToCameraSpace(const Vector3f& v) const
{
    Matrix4x4f inverse;
    InvertMatrix4x4(GetProjectionMatrix(), inverse);
    const float depth = m_FarClip != 0.0f ? 2.0f * (v.z - m_NearClip) / m_FarClip - 1.0f : 0.0f;
    // Only x and y are taken from the inverse projection; the z of the result is the depth that
    // was passed in.
    const Vector4f p = inverse.MultiplyVector4(Vector4f(2.0f * v.x - 1.0f, 2.0f * v.y - 1.0f, depth, 1.0f));
    if (IsZero(p.w))
        return Vector3f(0.0f, 0.0f, v.z);
    return Vector3f(p.x / p.w, p.y / p.w, v.z);
}

float Camera::GetFrustumWidthAtFar() const
{
    const Rectf r = GetPixelRect(true);
    const Vector3f left = ScreenToWorld(Vector3f(r.x, r.y, m_FarClip));
    const Vector3f right = ScreenToWorld(Vector3f(r.x + r.width, r.y, m_FarClip));
    // If the conversions fail, both corners are the zero vector and the width comes out as 0.
    return Magnitude(right - left);
}

// ---- targets

RenderTexture* Camera::GetTargetTexture() const
{
    return m_TargetTexture.Dereference();
}

void Camera::SetTargetTexture(RenderTexture* texture)
{
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    if (texture != nullptr)
    {
        color = texture->GetColorSurface();
        depth = texture->GetDepthSurface();
    }
    else if (GfxDevice* device = GetGfxDevicePtr())
    {
        color = device->GetBackBufferColorSurface();
        depth = device->GetBackBufferDepthSurface();
    }
    SetTargetBuffers(texture, 1, &color, depth, nullptr);
}

bool Camera::SetTargetBuffers(RenderTexture* texture, int count, RenderSurfaceBase* const* colors,
                              RenderSurfaceBase* depth, RenderTexture* explicitTexture)
{
    // Checked before anything is stored, so a refused call leaves the old targets in place.
    if (count < 0 || count > kMaxColorSurfaces || (count > 0 && colors == nullptr))
    {
        LogMessage("Camera target buffers: at most 8 colour surfaces can be set", 0, "", __LINE__, kLogModeError,
                   GetInstanceID());
        return false;
    }
    const InstanceID newID = texture != nullptr ? texture->GetInstanceID() : 0;
    // With the same texture the call ends here without looking further at the surfaces. With no
    // texture before or after, the surfaces decide, since the camera may move between the back
    // buffer and explicit surfaces.
    if (newID == m_TargetTexture.GetInstanceID())
    {
        bool unchanged = static_cast<uint32_t>(count) == m_ColorSurfaceCount && depth == m_DepthSurface;
        for (int i = 0; unchanged && i < count; ++i)
            unchanged = colors[i] == m_ColorSurfaces[i];
        if (unchanged || texture != nullptr)
            return true;
    }
    // Has to be read before the target fields are overwritten below.
    const bool hadTarget = m_TargetTexture.GetInstanceID() != 0 || m_ExplicitTargetTexture != nullptr;
    m_TargetTexture.SetInstanceID(newID);
    // Slots past the count are nulled, so no pointer from an earlier, larger set remains.
    for (int i = 0; i < kMaxColorSurfaces; ++i)
        m_ColorSurfaces[i] = i < count ? colors[i] : nullptr;
    m_ColorSurfaceCount = static_cast<uint32_t>(count);
    m_DepthSurface = depth;
    m_ExplicitTargetTexture = explicitTexture;
    // The ID is kept beside the raw pointer so that later code can ask whether the texture is
    // still loaded without touching the pointer.
    m_ExplicitTargetTextureID = explicitTexture != nullptr ? explicitTexture->GetInstanceID() : 0;
    // Comes after the new target is stored, because the pixel rectangle is measured from it.
    ResetAspectIfImplicit();

    CameraRegistry* registry = GetCameraRegistry();
    if (registry != nullptr && IsAddedToManager())
    {
        // Noted before the camera leaves the registry, so the answer does not depend on what
        // removal does. The camera is made current again only when it goes from one texture target
        // to another.
        const bool wasCurrent = registry->GetCurrentCamera() == this;
        registry->RemoveCamera(this);
        registry->AddCamera(this);
        if (wasCurrent && hadTarget && (texture != nullptr || explicitTexture != nullptr))
            registry->SetCurrentCamera(this);
    }
    return true;
}

RenderTexture* Camera::GetExplicitTargetTexture() const
{
    // The pointer is handed out only while its ID still finds a loaded object; after that the
    // caller gets null.
    return m_ExplicitTargetTextureID != 0 && FindLoadedObject(m_ExplicitTargetTextureID) != nullptr
               ? m_ExplicitTargetTexture
               : nullptr;
}

// ---- image filters

void Camera::AddImageFilter(Object* behaviour, ImageFilterCallback callback, bool transformsToLDR, bool opaque)
{
    m_RenderLoop->GetImageFilters().Add(behaviour, callback, transformsToLDR, opaque);
}

void Camera::RemoveImageFilter(Object* behaviour, ImageFilterCallback callback)
{
    m_RenderLoop->GetImageFilters().Remove(behaviour, callback);
}

dynamic_array<Camera::ImageFilter> Camera::GetImageFilters() const
{
    return m_RenderLoop->GetImageFilters().GetAll();
}

void Camera::ApplyImageFilters(Object* source, Object* destination)
{
    // A filter's script may add or remove filters, or destroy this camera:
    // the run goes over a copy, and each filter is looked for again by its
    // behaviour's ID before it is called.
    dynamic_array<ImageFilter> filters = GetImageFilters();
    dynamic_array<InstanceID> owners(kMemTempAlloc);
    for (const ImageFilter& filter : filters)
        owners.push_back(filter.behaviour != nullptr ? filter.behaviour->GetInstanceID() : 0);
    // Taken before the first callback, since the member could not be read once the camera is gone.
    // The check in the loop compares addresses and does not follow the pointer.
    const InstanceID self = GetInstanceID();
    for (size_t i = 0; i < filters.size(); ++i)
    {
        if (self != 0 && FindLoadedObject(self) != this)
            return;
        // Owner IDs were collected up front for the same reason: a behaviour destroyed by an
        // earlier filter is skipped without being read. One that still exists is called even if
        // its filter was removed during this run.
        if (filters[i].behaviour == nullptr || (owners[i] != 0 && FindLoadedObject(owners[i]) != filters[i].behaviour))
            continue;
        filters[i].callback(filters[i].behaviour, source, destination);
    }
}

namespace
{
// Main thread.
bool g_ApplyPassStencil = true;
int g_SceneFogMode = 0;
}

bool GetApplyPassStencil()
{
    return g_ApplyPassStencil;
}

void SetApplyPassStencil(bool apply)
{
    g_ApplyPassStencil = apply;
}

int GetSceneFogMode()
{
    return g_SceneFogMode;
}

void SetSceneFogMode(int mode)
{
    g_SceneFogMode = mode;
}

float Camera::GetViewportWorldWidth() const
{
    // x_clip = P[0][0] x_view: the viewport's half width at a depth is its
    // inverse (times the depth for a perspective projection).
    const float sx = GetProjectionMatrix().Get(0, 0);
    // The negated comparison catches NaN as well as zero.
    if (!(std::fabs(sx) > 0.0f))
        return 0.0f;
    // Orthographic: a scale of 0.1 gives a width of 20 at any depth. Perspective: a scale of 1
    // with the far plane at 1000 gives 2000. A scale so small that the division overflows ends as
    // 0 in the next line.
    const float width = GetOrthographic() ? 2.0f / std::fabs(sx) : 2.0f * GetFarClipPlane() / std::fabs(sx);
    return std::isfinite(width) ? width : 0.0f;
}
