/*
 * Draws a camera: with culling done, it draws depth textures, prepares the device, runs the render
 * loop and image filters, then cleans up. RenderWithCullOutput is the centre; RenderImmediately,
 * RenderCubeFaces and RenderBothEyes cull first, reach it with different options and put back what
 * they changed. Scripts run at several points and may destroy the camera, so its instance ID is
 * looked up again after them. PrepareDeviceForRender can run several times per render, and its
 * option bits decide which steps it takes. m_CurrentTarget carries the chosen render target
 * between the steps.
 */
#include <algorithm>
#include <cmath>

#include "Platform/PlatformTime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/CommandBufferLists.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Camera/RenderLoop.h"
#include "Runtime/Camera/ReplacementRenderLoop.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Misc/VRDevice.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/UI/CanvasHooks.h"

namespace
{
// The component of the camera's game object when it is enabled.
template<class T>
T* EnabledComponentOf(const Camera& camera)
{
    const GameObject* go = camera.GetGameObjectPtr();
    T* component = go != nullptr ? go->QueryComponent<T>() : nullptr;
    return component != nullptr && component->GetEnabled() ? component : nullptr;
}

int QualityAntiAliasing()
{
    int value = 0;
    return GetCurrentAntiAliasing(value) ? value : 0;
}

// Elements 2 and 6 are the x and y terms of the clip-space z row. They are 0 in an ordinary
// projection; otherwise depth changes across the screen, as with a tilted near plane.
bool HasObliqueProjection(const Matrix4x4f& projection)
{
    return projection[2] != 0.0f || projection[6] != 0.0f;
}

void SetBuiltinVector(GfxDevice& device, const char* name, const Vector4f& value)
{
    int index = -1;
    if (FindBuiltinVector(name, index))
        device.GetBuiltinParamValues().GetVector(index) = value;
}

void SetBuiltinMatrix(GfxDevice& device, const char* name, const Matrix4x4f& value)
{
    int index = -1;
    if (FindBuiltinMatrix(name, index))
        device.GetBuiltinParamValues().GetMatrix(index) = value;
}

// Saves the camera's matrices and lens and puts them back on every way out
// (unless a script destroyed the camera meanwhile).
struct CameraMatrixScope
{
    // The reference stays bound after the object is destroyed, so the ID tells whether it may
    // still be used. An ID of 0 can't be looked up and counts as alive.
    Camera& camera;
    InstanceID id;
    CameraMatrixState state;
    float fieldOfView;
    float aspect;
    bool implicitAspect;
    explicit CameraMatrixScope(Camera& c)
        : camera(c), id(c.GetInstanceID()), state(c.SaveMatrixState()), fieldOfView(c.GetFieldOfView()),
          aspect(c.GetAspect()), implicitAspect(c.IsAspectImplicit())
    {
    }
    ~CameraMatrixScope()
    {
        if (id != 0 && FindLoadedObject(id) != &camera)
            return;
        camera.SetFieldOfView(fieldOfView);
        if (implicitAspect)
            camera.ResetAspect();
        else
            camera.SetAspect(aspect);
        // Last, so the saved matrices and their implicit flags win over whatever the lens setters
        // did to them.
        camera.RestoreMatrixState(state);
    }
};

// The face matrices of a cube render: rows of R(i) for +X -X +Y -Y +Z -Z.
const float kCubeFaceRows[6][9] = {
    {0, 0, -1, 0, -1, 0, -1, 0, 0}, {0, 0, 1, 0, -1, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 0, -1, 0},
    {1, 0, 0, 0, 0, -1, 0, 1, 0},   {1, 0, 0, 0, -1, 0, 0, 0, -1}, {-1, 0, 0, 0, -1, 0, 0, 0, 1},
};
}

// The world is first moved so that position is the origin, then turned by the face's rows. For
// face 0, a point one unit along +X from position becomes (0, 0, -1): straight ahead, as the
// camera looks down negative z. face indexes the table directly and must be 0 to 5.
Matrix4x4f GetCubeFaceWorldToCamera(int face, const Vector3f& position)
{
    Matrix4x4f rotation;
    const float* r = kCubeFaceRows[face];
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            rotation[column * 4 + row] = r[row * 3 + column];
    Matrix4x4f translation;
    translation.SetTranslate(position * -1.0f);
    return rotation * translation;
}

// ---- the registry's render and the standalone one

void Camera::Render(CameraCullOutput& output, int renderFlags)
{
    RenderWithCullOutput(output, GetGlobalShaderState(), renderFlags);
}

// Renders outside the registry's own loop. Renderer updates and canvas hooks come before culling,
// and the state is saved before this camera becomes current. It is put back whether or not the
// camera drew, unless kRenderKeepDeviceState asks to leave it.
void Camera::RenderImmediately(int options, Shader* replacementShader, const char* replacementTag)
{
    UpdateAllRenderers();
    RunCanvasPreRenderHooks();
    // This event carries the velocity of the previous render; RenderWithCullOutput computes the
    // new one before its own event.
    CameraStepData step{this, m_Velocity};
    GetGlobalCallbacks().beginCameraRender.Invoke(step);
    const InstanceID id = GetInstanceID();
    // A callback may destroy the camera.
    if (id != 0 && FindLoadedObject(id) != this)
        return;

    GfxDevice* device = GetGfxDevicePtr();
    DeviceStateSnapshot snapshot;
    const bool saved = (options & kRenderKeepDeviceState) == 0 && device != nullptr;
    if (saved)
        snapshot.Save(*device);
    const CameraRegistry* registryBefore = GetCameraRegistry();
    const InstanceID previous = registryBefore != nullptr && registryBefore->GetCurrentCamera() != nullptr
                                    ? registryBefore->GetCurrentCamera()->GetInstanceID()
                                    : 0;
    if (CameraRegistry* registry = GetCameraRegistry())
        registry->SetCurrentCamera(this);
    ResetAspectIfImplicit();
    {
        CameraCullOutput output;
        CullForRender(replacementShader, replacementTag, output);
        bool began = false;
        // A caller may already be inside a frame; only a frame opened here is closed here.
        if (device != nullptr && !device->IsInsideFrame())
        {
            device->BeginFrame();
            began = true;
        }
        const bool valid = device == nullptr || device->IsValidState();
        // Culling calls scripts, which may destroy the camera.
        // Through the render hook (RenderWithCullOutput unless a subclass
        // draws otherwise).
        if (valid && (id == 0 || FindLoadedObject(id) == this))
            Render(output, options | kRenderExplicit | (replacementShader != nullptr ? kRenderNoScriptCallbacks : 0));
        // Runs even if the camera was destroyed, since the snapshot looks up its objects by ID. It
        // comes before EndFrame, so the state is set inside the frame.
        if (saved)
            snapshot.Restore(*device);
        else if (device == nullptr && (options & kRenderKeepDeviceState) == 0)
            if (CameraRegistry* registry = GetCameraRegistry())
                registry->SetCurrentCamera(CameraRegistry::ResolveCamera(previous));
        if (began)
            device->EndFrame();
    }
}

// Draws from a finished culling result; without one, or with an unusable frustum, nothing happens
// and no callback runs. The order is velocity, pre-render scripts, depth textures, main pass,
// flares and OnRenderObject, image filters, GUI and clean-up.
void Camera::RenderWithCullOutput(CameraCullOutput& output, GlobalShaderState& globals, int options)
{
    if (!HasUsableFrustum() || !output.culled)
        return;
    // A script called during the render can ask the same camera to render again. That is refused,
    // because both renders would share m_CurrentTarget and the temporary textures.
    if (m_IsRendering)
    {
        LogMessage("Attempting to render from a camera that is currently rendering. Create a copy of the camera "
                   "(Camera.CopyFrom) if you wish to do this.",
                   0, "", __LINE__, kLogModeWarning, GetInstanceID());
        return;
    }
    GfxDevice* device = GetGfxDevicePtr();
    if (device != nullptr && !device->IsInsideFrame())
        device->BeginFrame();
    m_IsRendering = true;
    const InstanceID id = GetInstanceID();
    // Scripts called below may destroy the camera: each step after one looks
    // again.
    auto alive = [this, id] { return id == 0 || FindLoadedObject(id) == this; };

    const Vector3f position = GetPosition();
    const TimeManager* time = GetTimeManagerPtr();
    // Without a time manager the factor, and so the velocity, is 0. With 50, a move of 0.5 since
    // the last render gives 25 units per second.
    const float inverseDelta = time != nullptr ? time->GetInvDeltaTime() : 0.0f;
    m_Velocity = (position - m_LastPosition) * inverseDelta;
    m_LastPosition = position;

    CameraRegistry* registry = GetCameraRegistry();
    if (registry != nullptr)
        registry->SetCurrentCamera(this);
    CameraStepData step{this, m_Velocity};
    GetGlobalCallbacks().cameraRenderStep.Invoke(step);
    if ((options & kRenderNoScriptCallbacks) == 0)
    {
        if (GetGameObjectPtr() != nullptr)
        {
            MessageData data;
            SendMessage(kMessageOnPreRender, data);
            if (!alive())
                return;
        }
        FireManagedCameraEvent(kManagedPreRender);
        if (!alive())
            return;
    }

    // Depth textures come first because drawing them binds other targets and prepares the device
    // for those. The next call sets the device up again for the main pass, and its
    // kRenderPrepareEffects bit makes it the one that prepares the image filters.
    DrawDepthTextures(output);
    PrepareDeviceForRender(globals, options | kRenderPrepareEffects);
    RunRenderLoop(output, nullptr, options);
    if (!alive())
        return;

    // Read after the scripts have run: a camera that one of them disabled skips the remaining
    // drawing steps unless the render is explicit, but still gets its clean-up.
    const bool afterSteps = (options & kRenderExplicit) != 0 || GetEnabled();
    if (afterSteps)
    {
        if (output.replacement.shader == nullptr)
        {
            if (EnabledComponentOf<FlareLayer>(*this) != nullptr)
                GetFlareManager().RenderFlares();
            if ((registry = GetCameraRegistry()) != nullptr)
                registry->InvokeRenderObjectCallbacks();
            if (!alive())
                return;
        }
        if (!m_RenderLoop->RunImageFilters(GetTargetTexture(), false))
            return;
    }
    // The filters are done, so the current target is the camera's own again. With m_IsRendering
    // off, a script run by the GUI layer may render this camera again.
    m_CurrentTarget = GetTargetTexture();
    m_IsRendering = false;
    if (afterSteps)
    {
        if ((options & kRenderNoScriptCallbacks) == 0)
            if (GUILayer* layer = EnabledComponentOf<GUILayer>(*this))
            {
                layer->RenderGUILayer();
                if (!alive())
                    return;
            }
        ExecuteCameraCommandBuffers(*this, 20);
    }
    output.SyncJobs();
    // The camera's intermediate renderers live for one render; 0x40 keeps
    // them for the second eye.
    if ((options & kRenderKeepIntermediates) == 0)
        m_IntermediateRenderers.ClearFrom(0);
    EndOfRenderCleanup(output);
}

void Camera::FireManagedCameraEvent(ManagedCameraEvent event)
{
    // The record exists only while a script manager is loaded.
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    if (known == nullptr)
        return;
    // The order must match ManagedCameraEvent, whose value is the index: pre-cull, pre-render,
    // post-render.
    const ScriptingMethodPtr methods[] = {known->camera_FireOnPreCull, known->camera_FireOnPreRender,
                                          known->camera_FireOnPostRender};
    InvokeStaticWithObject(methods[event], this);
}

// Draws through the camera's render loop, or through customRender when given; the post-render
// callbacks and the winding reset follow either way. It returns early once the camera is gone, so
// the caller must check that itself before touching a member.
void Camera::RunRenderLoop(CameraCullOutput& output, CustomRenderFunction customRender, int options)
{
    if (!HasUsableFrustum())
        return;
    const InstanceID id = GetInstanceID();
    if (customRender != nullptr)
        customRender(*this, output);
    else
        DoRenderLoop(*m_RenderLoop, GetEffectiveRenderingPath(), output, m_ShadowMapCache);
    if (id != 0 && FindLoadedObject(id) != this)
        return;
    if ((options & kRenderNoScriptCallbacks) == 0)
    {
        if (GetGameObjectPtr() != nullptr)
        {
            MessageData data;
            SendMessage(kMessageOnPostRender, data);
            if (id != 0 && FindLoadedObject(id) != this)
                return;
        }
        FireManagedCameraEvent(kManagedPostRender);
        if (id != 0 && FindLoadedObject(id) != this)
            return;
    }
    // The real-time GI module's per-camera hook runs here once it exists.
    // Negative-scale objects may have left the winding reversed.
    if (GfxDevice* device = GetGfxDevicePtr())
        device->SetBackfaceMode(false);
    ProcessQueuedShaders();
}

// ---- device preparation

void Camera::PrepareDeviceForRender(GlobalShaderState& globals, int options)
{
    // Decided first, because the filters below are prepared with it. The keywords are global and
    // hold what the last camera left, so both are set one way or the other on each call.
    m_UsingHDR = DecideHDR();
    ShaderKeywordSet& keywords = globals.globalKeywords;
    if (m_UsingHDR)
        keywords.Enable(GetCameraHDRKeyword());
    else
        keywords.Disable(GetCameraHDRKeyword());
    if (IsLinearColorSpace())
        keywords.Disable(GetCameraGammaKeyword());
    else
        keywords.Enable(GetCameraGammaKeyword());

    ImageFilters& filters = m_RenderLoop->GetImageFilters();
    const bool effects = HasImageEffects();
    const int samples = GetTargetSampleCount();
    if ((options & kRenderPrepareEffects) != 0)
        filters.Prepare(effects, m_UsingHDR, samples);

    // Chooses where the camera draws. Unless it may bypass them, the filters' first target is
    // taken; if there is none, the camera's target texture is used, and null then means the
    // buffers set on the camera.
    m_CurrentTarget = nullptr;
    if (!BypassesIntermediateTarget(effects))
    {
        if ((options & kRenderIntoEffectTarget) != 0)
            m_CurrentTarget = filters.GetFirstTarget();
        else
        {
            m_CurrentTarget = filters.GetFirstTarget();
            RenderTexture* target = GetTargetTexture();
            if (m_CurrentTarget != nullptr && target != nullptr &&
                (m_ClearFlags == kClearDepthOnly || m_ClearFlags == kClearNothing))
            {
                // Depth-only and nothing clears keep the previous picture.
                RenderTexture::SetActive(m_CurrentTarget);
                RenderTexture::SetActive(target);
                // The target is active at this point, so its pixels are the ones copied. Without
                // the copy, a camera that clears only depth or nothing would draw over an
                // intermediate that lacks the earlier picture.
                m_CurrentTarget->GrabPixels(0, 0, target->GetWidth(), target->GetHeight());
            }
        }
    }
    if (m_CurrentTarget == nullptr)
        m_CurrentTarget = GetTargetTexture();

    const RectInt pixels = RoundRectToInt(GetPixelRect(false));
    if (CameraRegistry* registry = GetCameraRegistry())
        registry->SetCurrentViewport(pixels);
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    // Calls with options 0, from the depth passes and the snapshot's restore, skip this block
    // because they choose the target themselves.
    if ((options & kRenderSetupTarget) != 0)
    {
        // One display here: a nonzero target display has nothing to switch to.
        if (m_CurrentTarget != nullptr && !m_CurrentTarget->IsCreated())
            m_CurrentTarget->Create();
        // The texture is created above, before its surfaces are taken here. On the back buffer the
        // camera's pixel rectangle becomes the viewport, otherwise the rectangle within the
        // current target.
        const bool backBuffer = ActivateTargetBuffers();
        if (m_TargetDisplay == 0)
        {
            const RectInt viewport = backBuffer ? pixels : RoundRectToInt(GetCurrentTargetRect());
            device->SetViewport(FlipScreenRectIfNeeded(*device, viewport));
        }
    }
    // Both matrices must be on the device before the constants go up: UpdateDeviceClipPlanes reads
    // them back from it.
    device->SetProjectionMatrix(GetProjectionMatrix());
    device->SetViewMatrix(GetWorldToCameraMatrix());
    UploadCameraConstants(globals);
}

void Camera::PrepareDeviceForEffects(GlobalShaderState& globals)
{
    if (CameraRegistry* registry = GetCameraRegistry())
        registry->SetCurrentCamera(this);
    PrepareDeviceForRender(globals, kRenderExplicit | kRenderSetupTarget);
}

void Camera::UploadCameraConstants(GlobalShaderState& globals)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    SetShaderTimeValues(-1.0f);
    const Vector3f position = GetPosition();
    SetBuiltinVector(*device, "_WorldSpaceCameraPos", Vector4f(position, 0.0f));
    const Matrix4x4f& worldToCamera = GetWorldToCameraMatrix();
    // The camera's view space looks down negative z. Negating the z row makes distance ahead
    // positive for shaders, so a point at z -5 arrives at 5.
    Matrix4x4f flip;
    flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    const Matrix4x4f shaderWorldToCamera = flip * worldToCamera;
    Matrix4x4f shaderCameraToWorld;
    InvertMatrix4x4(shaderWorldToCamera, shaderCameraToWorld);
    SetBuiltinMatrix(*device, "_WorldToCamera", shaderWorldToCamera);
    SetBuiltinMatrix(*device, "_CameraToWorld", shaderCameraToWorld);
    Matrix4x4f reflection = shaderWorldToCamera;
    // Only the rotation is wanted: a direction must not change with the camera's position.
    // Multiplying by flipY from the right negates the world y before the rotation.
    reflection[12] = reflection[13] = reflection[14] = 0.0f;
    Matrix4x4f flipY;
    flipY.SetScale(Vector3f(1.0f, -1.0f, 1.0f));
    globals.globalProperties.SetMatrix(GetCameraPropertyNames().reflection.index, reflection * flipY);

    const float nearPlane = GetNearFromProjection();
    const float farPlane = GetFarFromProjection();
    const float flipSign = device->GetInvertProjectionMatrix() ? -1.0f : 1.0f;
    SetBuiltinVector(*device, "_ProjectionParams",
                     Vector4f(flipSign, nearPlane, farPlane, farPlane != 0.0f ? 1.0f / farPlane : 0.0f));
    const Rectf screen = GetPixelRect(true);
    // z and w are 1 plus one pixel as a fraction of the size: 200 pixels give 1.005. A size of 0
    // gives 1 and avoids the division.
    SetBuiltinVector(*device, "_ScreenParams",
                     Vector4f(screen.width, screen.height, screen.width != 0.0f ? 1.0f + 1.0f / screen.width : 1.0f,
                              screen.height != 0.0f ? 1.0f + 1.0f / screen.height : 1.0f));
    // With near 0.5 and far 100, k is 200 and the vector is (-199, 200, -1.99, 2). 1 / (x * d + y)
    // then turns a depth d of 0 into 1/200, near over far, and a depth of 1 into 1.
    const float k = nearPlane != 0.0f ? farPlane / nearPlane : farPlane;
    const float inverseFar = farPlane != 0.0f ? 1.0f / farPlane : 1.0f;
    SetBuiltinVector(*device, "_ZBufferParams", Vector4f(1.0f - k, k, (1.0f - k) * inverseFar, k * inverseFar));
    const Matrix4x4f& projection = GetProjectionMatrix();
    // Judged from the matrix's last row (0, 0, 0, 1) and not from m_Orthographic, so a projection
    // set directly is recognised too.
    const bool orthographic = projection[3] == 0.0f && projection[7] == 0.0f && projection[11] == 0.0f &&
                              projection[15] == 1.0f;
    SetBuiltinVector(*device, "orvex_OrthoParams",
                     Vector4f(m_OrthographicSize * m_Aspect, m_OrthographicSize, 0.0f, orthographic ? 1.0f : 0.0f));
    SetBuiltinMatrix(*device, "orvex_CameraProjection", projection);
    Matrix4x4f inverseProjection;
    InvertMatrix4x4(projection, inverseProjection);
    SetBuiltinMatrix(*device, "orvex_CameraInvProjection", inverseProjection);
    UpdateDeviceClipPlanes(*device);
}

// ---- decisions

int Camera::GetEffectiveRenderingPath() const
{
    // Finds the path that is really used: -1 asks the player settings (1 without them), 0 and 1
    // are taken as they are, and unknown values become 1. Paths 2 and 3 need their capability,
    // render textures and a perspective projection that is not oblique; an orthographic camera set
    // to 3 gets 1.
    int path = m_RenderingPath;
    if (path == -1)
    {
        const PlayerSettings* settings = GetPlayerSettingsPtr();
        path = settings != nullptr ? settings->GetMobileRenderingPath() : 1;
    }
    if (path == 0 || path == 1)
        return path;
    if (path != 2 && path != 3)
        return 1;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool supported = path == 2 ? caps.prePassRenderingSupported : caps.deferredRenderingSupported;
    if (!supported || m_Orthographic || !caps.renderTexturesSupported || HasObliqueProjection(GetProjectionMatrix()))
        return 1;
    return path;
}

// HDR needs the camera's setting, a supported format, no quality antialiasing unless the path is 2
// or 3, and mixed bit depth targets in path 3. With 4 samples, path 1 is refused while path 2 is
// not.
bool Camera::DecideHDR() const
{
    if (!m_HDR)
        return false;
    const GfxDevice* device = GetGfxDevicePtr();
    const GraphicsCaps& caps = GetGraphicsCaps();
    const int format = device != nullptr ? device->GetDefaultHDRRTFormat() : 2;
    if (format < 0 || format >= kRenderTextureFormatCount || !caps.renderTextureFormatSupported[format])
        return false;
    const int path = GetEffectiveRenderingPath();
    if (!(QualityAntiAliasing() == 0 || path == 2 || path == 3))
        return false;
    return path != 3 || caps.hasMixedBitDepthRenderTargets;
}

// Warns about conditions that make DecideHDR refuse, so a change to its tests belongs here as
// well. Each condition is tested on its own, and one call may log several warnings.
void Camera::WarnIfHDRUnsupported() const
{
    if (!m_HDR)
        return;
    const int path = GetEffectiveRenderingPath();
    const GfxDevice* device = GetGfxDevicePtr();
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (QualityAntiAliasing() > 0 && path == 1)
        LogMessage("HDR and MultisampleAntiAliasing (in Forward Rendering Path) is not supported. This camera will "
                   "render without HDR buffers. Disable Antialiasing in the Quality settings if you want to use HDR.",
                   0, "", __LINE__, kLogModeWarning, GetInstanceID());
    const int format = device != nullptr ? device->GetDefaultHDRRTFormat() : 2;
    if (format < 0 || format >= kRenderTextureFormatCount || !caps.renderTextureFormatSupported[format])
        LogMessage("HDR RenderTexture format is not supported on this platform. This camera will render without HDR "
                   "buffers.",
                   0, "", __LINE__, kLogModeWarning, GetInstanceID());
    if (path == 3 && !caps.hasMixedBitDepthRenderTargets)
        LogMessage("HDR in combination with Deferred Shading Rendering Path requires mixed bit depth MRTs, which are "
                   "not available on this platform. This camera will render without HDR buffers.",
                   0, "", __LINE__, kLogModeWarning, GetInstanceID());
}

// Paths 2 and 3 count as having effects even with an empty filter list, which keeps
// BypassesIntermediateTarget from sending them straight to the back buffer. In other paths,
// multisampling that effects can't work with, such as 4 samples without the capability, switches
// the filters off.
bool Camera::HasImageEffects() const
{
    const int path = GetEffectiveRenderingPath();
    if (path == 2 || path == 3)
        return true;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.hasMultiSample && QualityAntiAliasing() > 1 && !caps.hasMultiSampleImageEffects)
        return false;
    return !m_RenderLoop->GetImageFilters().IsEmpty();
}

int Camera::GetTargetSampleCount() const
{
    const RenderTexture* target = GetTargetTexture();
    const int path = GetEffectiveRenderingPath();
    if (target != nullptr && GetGraphicsCaps().hasMultiSample && path != 2 && path != 3)
        return target->GetAntiAliasing();
    return 1;
}

// True lets the camera draw straight into the back buffer. Effects, a target texture or other
// colour buffers rule that out. Otherwise the bypass is for multisampling that the filters can't
// handle, and for cameras that clear only depth or nothing, whose earlier picture is already in
// the back buffer.
bool Camera::BypassesIntermediateTarget(bool hasEffects) const
{
    if (hasEffects || GetTargetTexture() != nullptr)
        return false;
    if (m_ColorSurfaces[0] == nullptr || !m_ColorSurfaces[0]->isBackBuffer)
        return false;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.hasMultiSample && !caps.hasMultiSampleImageEffects && QualityAntiAliasing() >= 2)
        return true;
    return m_ClearFlags != kClearSkybox && m_ClearFlags != kClearSolidColor;
}

// Binds the chosen target, or the buffers set on the camera when there is none, and tells whether
// the back buffer is now active. An explicit texture also becomes m_CurrentTarget. The viewport is
// kept, because PrepareDeviceForRender sets it from the result. Without a device or an active
// surface the answer is true.
bool Camera::ActivateTargetBuffers()
{
    if (m_CurrentTarget != nullptr)
    {
        RenderSurfaceBase* color = m_CurrentTarget->GetColorSurface();
        RenderTexture::SetActiveMRT(1, &color, m_CurrentTarget->GetDepthSurface(), m_CurrentTarget, 0, -1,
                                    RenderTexture::kActiveKeepViewport);
    }
    else
    {
        RenderTexture* explicitTexture = GetExplicitTargetTexture();
        if (explicitTexture != nullptr)
            m_CurrentTarget = explicitTexture;
        RenderTexture::SetActiveMRT(static_cast<int>(std::max<uint32_t>(m_ColorSurfaceCount, 1)), m_ColorSurfaces,
                                    m_DepthSurface, explicitTexture, 0, -1, RenderTexture::kActiveKeepViewport);
    }
    const GfxDevice* device = GetGfxDevicePtr();
    const RenderSurfaceBase* active = device != nullptr ? device->GetActiveRenderColorSurface(0) : nullptr;
    return active == nullptr || active->isBackBuffer;
}

Rectf Camera::GetCurrentTargetRect() const
{
    if (m_CurrentTarget == nullptr || m_CurrentTarget == GetTargetTexture())
        return GetPixelRect(true);
    return Rectf(0.0f, 0.0f, static_cast<float>(m_CurrentTarget->GetWidth()),
                 static_cast<float>(m_CurrentTarget->GetHeight()));
}

bool Camera::IsDepthTextureSupported() const
{
    return GetGraphicsCaps().hasDepthRenderTextures && !HasObliqueProjection(GetProjectionMatrix());
}

RenderTexture* Camera::GetRenderTextureForTarget(int which) const
{
    if (which == 2)
        return m_CurrentTarget;
    return m_RenderLoop->GetTempTexture(which);
}

// ---- clears and the skybox

void Camera::ClearTarget(bool colorOnly)
{
    // Bit 1 is colour, and 6 is the rest, depth and stencil. Skybox and solid colour both end in
    // the default case and clear everything. With colorOnly, a depth-only camera gets 6 & 1 = 0
    // and clears nothing.
    uint32_t bits;
    switch (m_ClearFlags)
    {
    case kClearDepthOnly:
        bits = 6;
        break;
    case kClearNothing:
        bits = 0;
        break;
    default:
        bits = 7;
        break;
    }
    if (colorOnly)
        bits &= 1;
    if (bits == 0)
        return;
    ColorRGBAf color = m_BackGroundColor;
    if (IsLinearColorSpace())
        color = GammaToLinearSpace(color);
    ClearViewportRect(GetCurrentTargetRect(), bits, color);
}

void Camera::ClearAndSkybox()
{
    uint32_t bits;
    switch (m_ClearFlags)
    {
    case kClearSkybox:
        // The skybox will cover the colour, so only depth and stencil are cleared unless the
        // hardware needs a full clear. Without a material nothing would cover the old picture, so
        // colour is cleared too.
        bits = Skybox::GetCameraSkyboxMaterial(*this) != nullptr && !GetGraphicsCaps().needsFullClearForSkybox ? 6 : 7;
        break;
    case kClearDepthOnly:
        bits = 6;
        break;
    case kClearNothing:
        bits = 0;
        break;
    default:
        bits = 7;
        break;
    }
    if (bits != 0)
        ClearViewportRect(GetCurrentTargetRect(), bits, m_BackGroundColor);
    RenderSkybox();
}

void Camera::RenderSkybox()
{
    if (m_ClearFlags != kClearSkybox)
        return;
    Orvex::Material* material = Skybox::GetCameraSkyboxMaterial(*this);
    if (material == nullptr)
        return;
    ExecuteCameraCommandBuffers(*this, 14);
    Skybox::DrawSkybox(material, *this);
    ExecuteCameraCommandBuffers(*this, 15);
}

// ---- depth textures

void Camera::DrawDepthTextures(const CameraCullOutput& output)
{
    GlobalShaderState& globals = GetGlobalShaderState();
    // The keyword is global and may still be on from another camera. Paths 2 and 3 switch it on at
    // once, the others only when the depth pass below goes ahead, since soft particles read depth.
    globals.globalKeywords.Disable(GetCameraSoftParticlesKeyword());
    const QualitySettings* quality = GetQualitySettingsPtr();
    const bool softParticles = !m_Orthographic && quality != nullptr && quality->GetCurrent().softParticles;
    const int path = GetEffectiveRenderingPath();
    const bool deferred = path == 2 || path == 3;
    if (softParticles && deferred)
        globals.globalKeywords.Enable(GetCameraSoftParticlesKeyword());
    const GraphicsCaps& caps = GetGraphicsCaps();
    uint32_t mode = m_DepthTextureMode;
    // In paths 2 and 3 the camera's request does not decide: the depth bit ends up set when the
    // path can't supply a depth texture and cleared when it can, and the depth-normals bit is
    // cleared. The other paths keep the request, and shadows may add depth.
    if (deferred && !caps.hasDeferredDepthTexture)
        mode |= kDepthTextureDepthBit;
    // Screen-space shadows of the main directional light need the depth.
    if (!deferred && caps.hasScreenSpaceShadows && output.replacement.shader == nullptr &&
        output.activeLights.hasMainLight && !output.activeLights.lights.empty() &&
        output.activeLights.lights[0].shadowedLight != nullptr && IsDepthTextureSupported())
        mode |= kDepthTextureDepthBit;
    if (deferred)
    {
        if (caps.hasDeferredDepthTexture)
            mode &= ~uint32_t(kDepthTextureDepthBit);
        mode &= ~uint32_t(kDepthTextureDepthNormalsBit);
    }
    if (mode == 0 || !caps.renderTextureFormatSupported[RenderTexture::kFormatDepth] || !HasUsableFrustum())
        return;
    if (!caps.renderTexturesSupported)
        return;
    bool drew = false;
    TempBufferManager* pool = GetTempBufferManager();
    GfxDevice* clearDevice = GetGfxDevicePtr();
    if ((mode & kDepthTextureDepthBit) != 0 && pool != nullptr && clearDevice != nullptr)
    {
        if (softParticles)
            globals.globalKeywords.Enable(GetCameraSoftParticlesKeyword());
        // A texture still held from earlier goes back to the pool first; overwriting the pointer
        // would lose it.
        if (m_DepthTexture != nullptr)
            pool->ReleaseTempBuffer(m_DepthTexture);
        m_DepthTexture = pool->GetTempBuffer(-1, -1, RenderTexture::kDepth24, RenderTexture::kFormatDepth, 0,
                                             TempBufferManager::kReadWriteDefault, 1);
        if (m_DepthTexture != nullptr)
        {
            drew = true;
            m_DepthTexture->SetName("Camera DepthTexture");
            m_DepthTexture->SetFilterMode(kTexFilterNearest);
            RenderTexture::SetActive(m_DepthTexture);
            clearDevice->Clear(7, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
            // Gives the pass the camera's matrices and constants; options 0 leave out the step
            // that binds the camera's own buffers.
            PrepareDeviceForRender(globals, 0);
            ExecuteCameraCommandBuffers(*this, 0);
            RenderDepthWithShadowCasters(output.visibleEntries, output.replacement, false, globals);
            clearDevice->SetBackfaceMode(false);
            m_DepthTexture->SetGlobalProperty(GetCameraPropertyNames().cameraDepthTexture.index);
            ExecuteCameraCommandBuffers(*this, 1);
        }
    }
    if ((mode & kDepthTextureDepthNormalsBit) != 0 && pool != nullptr && clearDevice != nullptr)
    {
        Shader* shader = GetDepthNormalsShader();
        if (shader != nullptr)
        {
            if (m_DepthNormalsTexture != nullptr)
                pool->ReleaseTempBuffer(m_DepthNormalsTexture);
            m_DepthNormalsTexture = pool->GetTempBuffer(-1, -1, RenderTexture::kDepth16, RenderTexture::kFormatARGB32, 0,
                                                        TempBufferManager::kReadWriteDefault, 1);
            if (m_DepthNormalsTexture != nullptr)
            {
                drew = true;
                m_DepthNormalsTexture->SetName("Camera DepthNormalsTexture");
                m_DepthNormalsTexture->SetFilterMode(kTexFilterNearest);
                RenderTexture::SetActive(m_DepthNormalsTexture);
                clearDevice->Clear(7, ColorRGBAf(0.5f, 0.5f, 1, 1), 1.0f, 0);
                PrepareDeviceForRender(globals, 0);
                ExecuteCameraCommandBuffers(*this, 2);
                RenderWithReplacementShader(output.visibleEntries, shader, "RenderType", globals);
                clearDevice->SetBackfaceMode(false);
                m_DepthNormalsTexture->SetGlobalProperty(GetCameraPropertyNames().cameraDepthNormalsTexture.index);
                ExecuteCameraCommandBuffers(*this, 3);
            }
        }
    }
    GfxDevice* device = GetGfxDevicePtr();
    if (drew && device != nullptr)
    {
        const int renderer = device->GetRenderer();
        // The last depth texture may still be bound. On the OpenGL renderers the current target,
        // chosen by PrepareDeviceForRender during the passes above, is bound again here.
        if (renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x || renderer == kGfxRendererOpenGLCore)
            RenderTexture::SetActive(m_CurrentTarget);
    }
}

void Camera::ReleaseDepthTextures()
{
    TempBufferManager* pool = GetTempBufferManager();
    if (pool != nullptr)
    {
        if (m_DepthTexture != nullptr)
            pool->ReleaseTempBuffer(m_DepthTexture);
        if (m_DepthNormalsTexture != nullptr)
            pool->ReleaseTempBuffer(m_DepthNormalsTexture);
    }
    m_DepthTexture = nullptr;
    m_DepthNormalsTexture = nullptr;
}

// ---- clean-up and state

void Camera::EndOfRenderCleanup(CameraCullOutput& output)
{
    for (const ActiveLight& active : output.activeLights.lights)
        if (active.shadowedLight != nullptr && active.light != nullptr)
            active.light->GetCommandBuffers().ReleaseTemporaries();
    m_CommandBuffers->ReleaseTemporaries();
    m_RenderLoop->ReleaseTempTextures();
    ReleaseDepthTextures();
    // In stereo the shadow maps stay for the second eye; RenderBothEyes clears them after the last
    // one.
    if (!IsStereoActive())
        m_ShadowMapCache->Clear();
}

CameraMatrixState Camera::SaveMatrixState() const
{
    CameraMatrixState state;
    state.worldToCamera = m_WorldToCamera;
    state.projection = m_Projection;
    state.cullingProjection = m_CullingProjection;
    state.implicitWorldToCamera = m_ImplicitWorldToCamera;
    state.implicitProjection = m_ImplicitProjection;
    state.implicitCullingProjection = m_ImplicitCullingProjection;
    return state;
}

void Camera::RestoreMatrixState(const CameraMatrixState& state)
{
    m_WorldToCamera = state.worldToCamera;
    m_Projection = state.projection;
    m_CullingProjection = state.cullingProjection;
    m_ImplicitWorldToCamera = state.implicitWorldToCamera;
    m_ImplicitProjection = state.implicitProjection;
    m_ImplicitCullingProjection = state.implicitCullingProjection;
    // The world-to-clip matrix is not part of the saved state and would otherwise still belong to
    // the matrices just replaced, so it is marked for recomputation with the rest.
    m_DirtyWorldToCamera = m_DirtyProjection = m_DirtyWorldToClip = m_DirtyCullingProjection = true;
}

bool Camera::IsStereoActive() const
{
    // A camera with a target texture counts as stereo only while RenderBothEyes runs, which sets
    // m_IsRenderingEyes.
    if (GetTargetTexture() != nullptr && !m_IsRenderingEyes)
        return false;
    return IsVRDeviceActive();
}

// ---- cube faces and both eyes

bool Camera::RenderCubeFaces(Object* target, int faceMask)
{
    // A null target and an object of another type both become null here and share the first error
    // message. For a valid cube, each face in faceMask is drawn into one temporary texture and
    // then copied across.
    RenderTexture* cube = target != nullptr && target->IsDerivedFrom<RenderTexture>() ? static_cast<RenderTexture*>(target)
                                                                                      : nullptr;
    if (cube == nullptr)
    {
        // Cubemap textures are rendered into once they exist as a class.
        LogMessage("A valid Cubemap texture or render texture must be provided", 0, "", __LINE__, kLogModeError,
                   GetInstanceID());
        return false;
    }
    if (cube->GetDimension() != kTexDimCUBE)
    {
        LogMessage("Render texture must be a cubemap", 0, "", __LINE__, kLogModeError, GetInstanceID());
        return false;
    }
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.renderTexturesSupported || !caps.hasRenderToCubemap)
        return false;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return false;
    bool began = false;
    if (!device->IsInsideFrame())
    {
        device->BeginFrame();
        began = true;
    }
    // Closes the frame on every return below, after the statements before that return have
    // restored the device. A frame opened by the caller is left open.
    struct FrameScope
    {
        GfxDevice& device;
        bool began;
        ~FrameScope()
        {
            if (began)
                device.EndFrame();
        }
    } frame{*device, began};
    if (!device->IsValidState())
        return false;
    UpdateAllRenderers();
    TempBufferManager* pool = GetTempBufferManager();
    RenderTexture* temporary =
        pool != nullptr ? pool->GetTempBuffer(cube->GetWidth(), cube->GetWidth(), RenderTexture::kDepth24,
                                              cube->GetColorFormat(), 0, TempBufferManager::kReadWriteDefault, 1)
                        : nullptr;
    if (temporary == nullptr)
    {
        LogMessage("Error while rendering to cubemap - failed to get temporary render texture", 0, "", __LINE__,
                   kLogModeError, GetInstanceID());
        return false;
    }

    DeviceStateSnapshot snapshot;
    snapshot.Save(*device);
    if (CameraRegistry* registry = GetCameraRegistry())
        registry->SetCurrentCamera(this);
    // The camera itself is borrowed for the faces, so its target, path and lens are saved here and
    // put back after the loop.
    const InstanceID targetID = m_TargetTexture.GetInstanceID();
    const int savedPath = m_RenderingPath;
    const float savedFieldOfView = m_FieldOfView;
    const float savedAspect = m_Aspect;
    const bool savedImplicitAspect = m_ImplicitAspect;
    m_TargetTexture.SetInstanceID(temporary->GetInstanceID());
    // 90 degrees at aspect 1 makes the six faces meet without gaps or overlap.
    SetFieldOfView(90.0f);
    SetAspect(1.0f);
    if (m_RenderingPath == 2 || m_RenderingPath == 3)
        m_RenderingPath = 1;
    device->SetUserBackfaceMode(true);
    const InstanceID id = GetInstanceID();
    for (int face = 0; face < 6; ++face)
    {
        // Bit i selects face i: a mask of 5 draws faces 0 and 2.
        if ((faceMask & (1 << face)) == 0)
            continue;
        // Bound again for each face, because the copy at the end of the last round made the cube
        // active.
        RenderTexture::SetActive(temporary);
        SetWorldToCameraMatrix(GetCubeFaceWorldToCamera(face, GetPosition()));
        CameraCullOutput output;
        CullForRender(nullptr, nullptr, output);
        RenderWithCullOutput(output, GetGlobalShaderState(), kRenderExplicit | kRenderSetupTarget);
        if (id != 0 && FindLoadedObject(id) != this)
        {
            // A script destroyed the camera: only the device state is left to restore.
            snapshot.Restore(*device);
            device->SetUserBackfaceMode(false);
            pool->ReleaseTempBuffer(temporary);
            return false;
        }
        // Face i of the cube render texture gets the temporary texture.
        RenderTexture::SetActive(cube, 0, face);
        if (Orvex::Material* copy = GetBlitCopyMaterial())
            ImageFilters::Blit(temporary, cube, copy, -1, false, face);
    }
    ResetWorldToCameraMatrix();
    m_RenderingPath = savedPath;
    m_FieldOfView = savedFieldOfView;
    m_Aspect = savedAspect;
    m_ImplicitAspect = savedImplicitAspect;
    // The lens fields were written directly, not through their setters, so the matrices must be
    // marked here.
    MarkAllMatricesDirty();
    m_TargetTexture.SetInstanceID(targetID);
    // This waits until the camera has its own settings back: if it was also the current camera
    // before, restoring prepares the device from its lens and target. It also makes the saved
    // texture active before temporary returns to the pool.
    snapshot.Restore(*device);
    device->SetUserBackfaceMode(false);
    pool->ReleaseTempBuffer(temporary);
    return true;
}

// Culls once with matrices from the VR device, then renders each eye from that one result. Without
// a VR device it culls but draws nothing.
void Camera::RenderBothEyes(int options)
{
    m_IsRenderingEyes = true;
    CameraMatrixScope savedMatrices(*this);
    // Both scopes undo their part on every return. This one is destroyed first, and its flag is a
    // reference into the camera, so the ID is checked before the write.
    struct EyesFlagScope
    {
        Camera& camera;
        InstanceID id;
        bool& flag;
        ~EyesFlagScope()
        {
            if (id == 0 || FindLoadedObject(id) == &camera)
                flag = false;
        }
    } eyesFlag{*this, GetInstanceID(), m_IsRenderingEyes};
    IVRDevice* vr = GetIVRDevice();
    CameraCullOutput output;
    if (vr != nullptr)
    {
        vr->StartCamera(*this);
        Matrix4x4f view, projection;
        float separation = 0.0f;
        vr->GetCullingMatrices(view, projection, separation);
        output.sceneCullSettings.stereoView = view;
        output.sceneCullSettings.stereoProjection = projection;
        output.sceneCullSettings.stereoSeparation = separation;
        SetWorldToCameraMatrix(view);
        SetProjectionMatrix(projection);
    }
    CullPlain(output);
    const InstanceID id = GetInstanceID();
    const int eyes = m_StereoMirrorMode ? 1 : 2;
    for (int eye = 0; eye < eyes && vr != nullptr; ++eye)
    {
        vr->QueryEyeData(eye);
        const IVRDevice::EyeData data = vr->GetEye(eye);
        SetProjectionMatrix(data.projection);
        SetWorldToCameraMatrix(data.view);
        m_FieldOfView = data.fieldOfView;
        m_Aspect = data.aspect;
        m_ImplicitAspect = false;
        // With two eyes the first keeps the intermediate renderers, since the second still draws
        // them; the second drops them. In mirror mode the single eye drops them at once.
        RenderWithCullOutput(output, GetGlobalShaderState(),
                             options | (eye == 0 && !m_StereoMirrorMode ? kRenderKeepIntermediates : 0));
        if (id != 0 && FindLoadedObject(id) != this)
            return;
        vr->FinishEye(eye);
    }
    if (vr != nullptr)
    {
        vr->QueryEyeData(0);
        vr->FinishCamera(*this);
    }
    m_CurrentTarget = nullptr;
    // EndOfRenderCleanup leaves the shadow maps alone in stereo, so they are dropped here once the
    // eyes are done.
    m_ShadowMapCache->Clear();
}
