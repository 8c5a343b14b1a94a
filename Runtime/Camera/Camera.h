#pragma once
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/CameraRenderSwitches.h"
#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/Camera/RenderLoop.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Utilities/dynamic_array.h"

class RenderTexture;
class RenderSurfaceBase;
class RenderLoop;
class CameraShadowMapCache;
class Texture;
struct GlobalShaderState;
class CommandBufferLists;
class Shader;
struct CameraCullOutput;
struct CullRequest;
struct CullSettings;
struct SceneCullSettings;
struct Ray;

// Options passed down one camera render.
enum CameraRenderOptions
{
    kRenderExplicit = 1,            // even when disabled, with the after-render steps
    kRenderSetupTarget = 2,         // target display and viewport set in PrepareDeviceForRender
    kRenderPrepareEffects = 4,      // the image effects prepare their temporary targets
    kRenderKeepDeviceState = 8,     // no snapshot around RenderImmediately
    kRenderIntoEffectTarget = 0x10, // draw into the image effects' first target
    kRenderNoScriptCallbacks = 0x20,
    kRenderKeepIntermediates = 0x40 // the first eye of a stereo render
};

// What a camera's matrices are and whether each is implicit; restoring sets
// every dirty flag.
struct CameraMatrixState
{
    Matrix4x4f worldToCamera;
    Matrix4x4f projection;
    Matrix4x4f cullingProjection;
    bool implicitWorldToCamera = true;
    bool implicitProjection = true;
    bool implicitCullingProjection = true;
};

// The camera callbacks' record (engine callback lists 18 and 19).
struct CameraStepData
{
    Camera* camera;
    Vector3f velocity;
};

// The camera component (class 20): the settings a scene stores for it, the
// matrices derived from them and from its transform (each cached behind a
// dirty flag, and either implicit or set by hand), the conversions between
// world, screen and viewport space, and the per-camera state that culling
// and rendering use. While enabled and active it is listed by the camera
// registry, which culls and renders it once per frame.
class Camera : public Behaviour
{
    REGISTER_DERIVED_CLASS(Camera, Behaviour, 20)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kMaxColorSurfaces = 8,
        kLayerCount = 32
    };
    enum ClearFlags
    {
        kClearSkybox = 1,
        kClearSolidColor = 2,
        kClearDepthOnly = 3,
        kClearNothing = 4
    };
    enum DepthTextureMode
    {
        kDepthTextureDepthBit = 1,
        kDepthTextureDepthNormalsBit = 2
    };

    // What a capture saves of a camera's projection and puts back.
    struct ProjectionState
    {
        Matrix4x4f matrix;
        bool implicit = true;
    };

    // An image effect: called with the source and destination render
    // textures (null while there are none) when the camera applies its
    // image effects.
    typedef ImageFilters::Callback ImageFilterCallback;
    typedef ImageFilters::Filter ImageFilter;

    // Objects are made by class ID; code that only draws may make its own.
    explicit Camera(MemLabelId label = kMemBaseObject, ObjectCreationMode mode = kCreateDefault);
    ~Camera() override;

    void Reset() override;
    void CheckConsistency() override;
    void OnAfterLoad(int mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;
    void CleanupBeforeDelete() override;

    // ---- settings; projection changes mark the projection dirty
    float GetNearClipPlane() const { return m_NearClip; }
    void SetNearClipPlane(float value);
    float GetFarClipPlane() const { return m_FarClip; }
    void SetFarClipPlane(float value);
    float GetFieldOfView() const { return m_FieldOfView; }
    void SetFieldOfView(float degrees);
    float GetOrthographicSize() const { return m_OrthographicSize; }
    void SetOrthographicSize(float size);
    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool orthographic);
    float GetAspect() const { return m_Aspect; }
    void SetAspect(float aspect);
    // World distance between the left and right edges of the viewport at the
    // far clip distance (of the projection in use); 0 for a degenerate one.
    float GetViewportWorldWidth() const;
    void ResetAspect();
    // The registry's window-resize call: only while the aspect is implicit.
    void ResetAspectIfImplicit();
    bool IsAspectImplicit() const { return m_ImplicitAspect; }
    const Rectf& GetNormalizedViewportRect() const { return m_NormalizedViewPortRect; }
    void SetNormalizedViewportRect(const Rectf& rect);
    const ColorRGBAf& GetBackgroundColor() const { return m_BackGroundColor; }
    void SetBackgroundColor(const ColorRGBAf& color) { m_BackGroundColor = color; }
    uint32_t GetClearFlags() const { return m_ClearFlags; }
    void SetClearFlags(uint32_t flags) { m_ClearFlags = flags; }
    uint32_t GetCullingMask() const { return m_CullingMask; }
    void SetCullingMask(uint32_t mask) { m_CullingMask = mask; }
    uint32_t GetEventMask() const { return m_EventMask; }
    void SetEventMask(uint32_t mask) { m_EventMask = mask; }
    float GetDepth() const { return m_Depth; }
    // A listed camera is sorted again.
    void SetDepth(float depth);
    int GetRenderingPath() const { return m_RenderingPath; }
    void SetRenderingPath(int path) { m_RenderingPath = path; }
    uint32_t GetTargetDisplay() const { return m_TargetDisplay; }
    void SetTargetDisplay(uint32_t display) { m_TargetDisplay = display; }
    bool GetOcclusionCulling() const { return m_OcclusionCulling; }
    void SetOcclusionCulling(bool value) { m_OcclusionCulling = value; }
    // Per-layer far distances; 0 uses the far clip plane.
    const float* GetLayerCullDistances() const { return m_LayerCullDistances; }
    void SetLayerCullDistances(const float distances[kLayerCount]);
    bool GetLayerCullSpherical() const { return m_LayerCullSpherical; }
    void SetLayerCullSpherical(bool spherical) { m_LayerCullSpherical = spherical; }
    int GetTransparencySortMode() const { return m_TransparencySortMode; }
    void SetTransparencySortMode(int mode) { m_TransparencySortMode = mode; }
    uint32_t GetDepthTextureMode() const { return m_DepthTextureMode; }
    void SetDepthTextureMode(uint32_t mode) { m_DepthTextureMode = mode; }
    // Rendering in high dynamic range (grab passes then take texture format 9
    // instead of 7); off at start.
    bool GetHDR() const { return m_HDR; }

    // Render state the render loops set and read: HDR in use for the
    // current render, the depth textures it made, the target being drawn,
    // whether both eyes are rendering and the stencil clear after lighting.
    bool GetUsingHDR() const { return m_UsingHDR; }
    void SetUsingHDR(bool value) { m_UsingHDR = value; }
    RenderTexture* GetDepthTexture() const { return m_DepthTexture; }
    void SetDepthTexture(RenderTexture* texture) { m_DepthTexture = texture; }
    RenderTexture* GetDepthNormalsTexture() const { return m_DepthNormalsTexture; }
    void SetDepthNormalsTexture(RenderTexture* texture) { m_DepthNormalsTexture = texture; }
    RenderTexture* GetCurrentTargetTexture() const { return m_CurrentTarget; }
    void SetCurrentTargetTexture(RenderTexture* texture) { m_CurrentTarget = texture; }
    bool IsRenderingEyes() const { return m_IsRenderingEyes; }
    bool GetClearStencilAfterLighting() const { return m_ClearStencilAfterLighting; }
    void SetClearStencilAfterLighting(bool value) { m_ClearStencilAfterLighting = value; }
    void SetHDR(bool hdr) { m_HDR = hdr; }
    float GetStereoSeparation() const { return m_StereoSeparation; }
    float GetStereoConvergence() const { return m_StereoConvergence; }
    bool GetStereoMirrorMode() const { return m_StereoMirrorMode; }
    void SetStereoMirrorMode(bool mirror) { m_StereoMirrorMode = mirror; }
    PPtr<Shader> GetReplacementShader() const { return m_ReplacementShader; }
    const std::string& GetReplacementTag() const { return m_ReplacementTag; }
    bool IsCurrentlyRendering() const { return m_IsRendering; }
    void SetCurrentlyRendering(bool rendering) { m_IsRendering = rendering; }
    bool IsCulling() const { return m_IsCulling; }
    const Vector3f& GetVelocity() const { return m_Velocity; }

    // ---- matrices, recomputed on demand from their dirty flags
    const Matrix4x4f& GetWorldToCameraMatrix() const;
    Matrix4x4f GetCameraToWorldMatrix() const;
    void SetWorldToCameraMatrix(const Matrix4x4f& matrix);
    void ResetWorldToCameraMatrix();
    bool IsImplicitWorldToCameraMatrix() const { return m_ImplicitWorldToCamera; }
    const Matrix4x4f& GetProjectionMatrix() const;
    // A projection set by hand, kept until ResetProjectionMatrix. One without
    // an oblique near plane also becomes the culling projection.
    void SetProjectionMatrix(const Matrix4x4f& matrix);
    // Back to the automatic projection.
    void ResetProjectionMatrix();
    bool IsImplicitProjection() const { return m_ImplicitProjection; }
    const Matrix4x4f& GetWorldToClipMatrix() const;
    Matrix4x4f GetImplicitProjection(float nearPlane, float farPlane) const;
    Matrix4x4f GetProjectionForNear(float newNear) const;
    float GetNearFromProjection() const;
    float GetFarFromProjection() const;
    Vector3f GetPosition() const;
    float GetShadowDistance() const;

    ProjectionState GetProjectionState() const { return {GetProjectionMatrix(), m_ImplicitProjection}; }
    // Restoring a saved state also rebuilds the culling projection.
    void SetProjectionState(const ProjectionState& state);

    // ---- viewport
    // The viewport in pixels, clipped to the target; dropScreenOffset takes
    // the window rectangle's position off.
    Rectf GetPixelRect(bool dropScreenOffset = false) const;
    // The pixel rectangle without screen offset, rounded to whole pixels.
    RectInt GetScreenViewportRect() const;
    // Sets the normalised viewport from a rectangle in pixels of the target
    // (the scripting API's pixel-rectangle setter).
    void SetScreenViewportRect(const Rectf& pixels);
    bool HasUsableFrustum() const;

    // ---- coordinate conversions; false where a division is not possible
    Vector3f WorldToScreenPoint(const Vector3f& world, bool* ok = nullptr) const;
    Vector3f WorldToViewport(const Vector3f& world, bool* ok = nullptr) const;
    Vector3f ScreenToViewport(const Vector3f& screen) const;
    Vector3f ScreenToWorld(const Vector3f& screen, bool* ok = nullptr) const;
    Vector3f ViewportToWorld(const Vector3f& viewport, bool* ok = nullptr) const;
    Ray ScreenPointToRay(const Vector2f& screen) const;
    Vector3f ViewportToCameraSpace(const Vector3f& viewport) const;
    float GetFrustumWidthAtFar() const;
    bool SuppressesBillboardUpdate() const { return false; }

    // ---- targets
    // The render texture the camera draws into instead of the screen (none:
    // null).
    RenderTexture* GetTargetTexture() const;
    InstanceID GetTargetTextureID() const { return m_TargetTexture.GetInstanceID(); }
    void SetTargetTexture(RenderTexture* texture);
    // More than kMaxColorSurfaces colour surfaces are refused (false).
    bool SetTargetBuffers(RenderTexture* texture, int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth,
                          RenderTexture* explicitTexture);
    int GetColorSurfaceCount() const { return static_cast<int>(m_ColorSurfaceCount); }
    RenderSurfaceBase* GetColorSurface(int index) const { return m_ColorSurfaces[index]; }
    RenderSurfaceBase* GetDepthSurface() const { return m_DepthSurface; }
    RenderTexture* GetExplicitTargetTexture() const;

    // ---- per-camera state owned for culling and rendering
    RenderLoop& GetRenderLoop() const { return *m_RenderLoop; }
    CommandBufferLists& GetCommandBuffers() const { return *m_CommandBuffers; }
    // The renderers made for this camera's next render; cleared after it.
    IntermediateRenderers& GetIntermediateRenderers() { return m_IntermediateRenderers; }

    // ---- culling (the request flags are CullRequestFlags)
    void CullForRender(Shader* replacementShader, const char* replacementTag, CameraCullOutput& output);
    void CullPlain(CameraCullOutput& output);
    void CullWithSettings(const CullRequest& request, CameraCullOutput& output);
    void FillCullSettings(CullSettings& settings) const;
    // The six planes of the world-to-clip matrix, near and far exact from the
    // transform while the world-to-camera matrix is implicit; baseDistance
    // receives what the layer distances are offsets of.
    void ComputeFrustumPlanes(struct Plane planes[6], float& baseDistance) const;

    // The registry's render of a culled camera: RenderWithCullOutput with the
    // global shader state.
    virtual void Render(CameraCullOutput& output, int renderFlags);
    // A render outside the registry's passes (a script's Render), even of a
    // disabled camera: renderers and the canvas hooks brought up to date, the
    // before-render callbacks, the device state saved (unless option 8), the
    // camera made current and culled for the replacement shader and tag, and
    // rendered with option 1 added (0x20 too with a replacement shader),
    // inside a device frame.
    void RenderImmediately(int renderFlags, Shader* replacementShader, const char* replacementTag);

    // ---- rendering a culled camera (CameraRenderOptions)
    void RenderWithCullOutput(CameraCullOutput& output, GlobalShaderState& globals, int options);
    // The path's loop, or customRender when given, then "OnPostRender".
    typedef void (*CustomRenderFunction)(Camera& camera, CameraCullOutput& output);
    void RunRenderLoop(CameraCullOutput& output, CustomRenderFunction customRender, int options);
    // HDR and colour-space keywords, target, viewport, matrices, constants.
    void PrepareDeviceForRender(GlobalShaderState& globals, int options);
    void PrepareDeviceForEffects(GlobalShaderState& globals);
    void UploadCameraConstants(GlobalShaderState& globals);
    // The clear flags' clear of the current target rectangle (colour only:
    // its colour bit alone).
    void ClearTarget(bool colorOnly);
    void ClearAndSkybox();
    void RenderSkybox();
    void DrawDepthTextures(const CameraCullOutput& output);
    void ReleaseDepthTextures();
    // A cube render texture (the faces of faceMask, +X -X +Y -Y +Z -Z);
    // false with the errors of bad targets or without cube targets.
    bool RenderCubeFaces(Object* target, int faceMask);
    void RenderBothEyes(int options);
    bool IsStereoActive() const;
    void EndOfRenderCleanup(CameraCullOutput& output);
    // 2: the current target; others ask the render loop's slots.
    RenderTexture* GetRenderTextureForTarget(int which) const;
    CameraShadowMapCache& GetShadowMapCache() const { return *m_ShadowMapCache; }

    // ---- decisions of a render
    bool DecideHDR() const;
    void WarnIfHDRUnsupported() const;
    int GetEffectiveRenderingPath() const;
    bool HasImageEffects() const;
    int GetTargetSampleCount() const;
    bool BypassesIntermediateTarget(bool hasEffects) const;
    // Makes the current target (or the explicit surfaces) active; whether the
    // active colour surface is the back buffer.
    bool ActivateTargetBuffers();
    Rectf GetCurrentTargetRect() const;
    bool IsDepthTextureSupported() const;

    CameraMatrixState SaveMatrixState() const;
    void RestoreMatrixState(const CameraMatrixState& state);

    // ---- image filters, each chain in component order
    // A second add of the same behaviour and callback changes nothing.
    void AddImageFilter(Object* behaviour, ImageFilterCallback callback, bool transformsToLDR, bool opaque);
    void RemoveImageFilter(Object* behaviour, ImageFilterCallback callback);
    // Calls every filter in order; filters added or removed meanwhile take
    // effect with the next application.
    void ApplyImageFilters(Object* source, Object* destination);
    // Opaque effects first, then the others.
    dynamic_array<ImageFilter> GetImageFilters() const;

    // The transform-changed message.
    void OnTransformChanged();

private:
    enum ManagedCameraEvent
    {
        kManagedPreCull,
        kManagedPreRender,
        kManagedPostRender
    };
    // The managed layer's static camera event (Camera.FireOnPreCull and its
    // siblings) with this camera's wrapper, while scripting runs.
    void FireManagedCameraEvent(ManagedCameraEvent event);

    void MarkProjectionDirty()
    {
        m_DirtyProjection = true;
        m_DirtyWorldToClip = true;
    }
    void MarkAllMatricesDirty()
    {
        m_DirtyWorldToCamera = m_DirtyProjection = m_DirtyWorldToClip = true;
    }
    Rectf GetTargetRect(bool dropScreenOffset) const;
    void ReRegister();
    void ResetVelocityTracking();
    void FillSceneCullSettings(const CullRequest& request, CameraCullOutput& output);

    mutable Matrix4x4f m_WorldToCamera;
    mutable Matrix4x4f m_Projection;
    mutable Matrix4x4f m_WorldToClip;
    mutable Matrix4x4f m_CullingProjection;
    RenderLoop* m_RenderLoop = nullptr;
    PPtr<RenderTexture> m_TargetTexture;
    RenderSurfaceBase* m_ColorSurfaces[kMaxColorSurfaces] = {};
    uint32_t m_ColorSurfaceCount = 1;
    RenderSurfaceBase* m_DepthSurface = nullptr;
    RenderTexture* m_ExplicitTargetTexture = nullptr;
    InstanceID m_ExplicitTargetTextureID = 0;
    RenderTexture* m_DepthTexture = nullptr;
    RenderTexture* m_DepthNormalsTexture = nullptr;
    RenderTexture* m_CurrentTarget = nullptr;
    uint32_t m_TargetDisplay = 0;
    PPtr<Shader> m_ReplacementShader;
    std::string m_ReplacementTag;
    uint32_t m_ClearFlags = kClearSkybox;
    ColorRGBAf m_BackGroundColor;
    Rectf m_NormalizedViewPortRect;
    uint32_t m_CullingMask = 0xFFFFFFFFu;
    uint32_t m_EventMask = 0xFFFFFFFFu;
    float m_Depth = 0.0f;
    Vector3f m_Velocity;
    Vector3f m_LastPosition;
    float m_OrthographicSize = 5.0f;
    float m_FieldOfView = 60.0f;
    float m_NearClip = 0.3f;
    float m_FarClip = 1000.0f;
    int m_RenderingPath = -1;
    float m_LayerCullDistances[kLayerCount] = {};
    float m_Aspect = 1.0f;
    int m_TransparencySortMode = 0;
    uint32_t m_DepthTextureMode = 0;
    mutable bool m_DirtyWorldToCamera = true;
    mutable bool m_DirtyProjection = true;
    mutable bool m_DirtyWorldToClip = true;
    mutable bool m_DirtyCullingProjection = true;
    bool m_ImplicitWorldToCamera = true;
    bool m_ImplicitProjection = true;
    bool m_ImplicitCullingProjection = true;
    bool m_ImplicitAspect = true;
    bool m_Orthographic = false;
    bool m_OcclusionCulling = true;
    bool m_LayerCullSpherical = false;
    bool m_HDR = false;
    bool m_UsingHDR = false;
    bool m_IsRendering = false;
    bool m_IsRenderingEyes = false;
    bool m_IsCulling = false;
    bool m_ClearStencilAfterLighting = false;
    float m_StereoSeparation = 0.022f;
    float m_StereoConvergence = 10.0f;
    bool m_StereoMirrorMode = false;
    CommandBufferLists* m_CommandBuffers = nullptr;
    IntermediateRenderers m_IntermediateRenderers;
    CameraShadowMapCache* m_ShadowMapCache = nullptr;
};

// The keywords a camera's render switches ("SOFTPARTICLES_ON",
// "ORVEX_HDR_ON", "ORVEX_COLORSPACE_GAMMA") and the property names its render
// loops bind, registered when first asked for.
int GetCameraSoftParticlesKeyword();
int GetCameraHDRKeyword();
int GetCameraGammaKeyword();
struct CameraPropertyNames
{
    FastPropertyName cameraDepthTexture;
    FastPropertyName cameraDepthNormalsTexture;
    FastPropertyName reflection;
};
CameraPropertyNames GetCameraPropertyNames();
