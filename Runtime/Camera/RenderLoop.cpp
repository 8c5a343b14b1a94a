/*
 * Draws one camera's culled renderers and holds the per-render state shared by the forward,
 * deferred and vertex-lit loops. DoRenderLoop copies the camera state, turns the cull output into
 * an opaque and a transparent queue, then draws the two in that order with the skybox and opaque
 * image filters between them. Textures held in the slots and the shadow-map cache return to the
 * temporary pool through ReleaseTempTextures and Clear, which DoRenderLoop does not call itself.
 * Registry callbacks are woven into the drawing by queue number. Filters and callbacks can change
 * a lot, so the camera's survival is checked after the former and the view matrix set again after
 * the latter.
 */
#include "Runtime/Camera/RenderLoop.h"

#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/CommandBufferLists.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/DeferredRenderLoop.h"
#include "Runtime/Camera/ForwardRenderLoop.h"
#include "Runtime/Camera/VertexLitRenderLoop.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/GrabPasses.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// Main thread.
CameraEventObserver g_CameraEventObserver = nullptr;
}

// There is one observer slot: a new observer replaces the previous one, and null turns observation
// off.
void SetCameraEventObserver(CameraEventObserver observer)
{
    g_CameraEventObserver = observer;
}

void ExecuteCameraCommandBuffers(Camera& camera, int event)
{
    if (g_CameraEventObserver != nullptr)
        g_CameraEventObserver(camera, event);
    camera.GetCommandBuffers().Execute(event, GetGlobalShaderState());
}

// ---- shadow-map cache

const CameraShadowMapCache::Record* CameraShadowMapCache::Find(InstanceID light) const
{
    // The result points into m_Records, so it holds only until the next Insert, which may move the
    // array, or Clear.
    for (const Record& record : m_Records)
        if (record.light == light)
            return &record;
    return nullptr;
}

void CameraShadowMapCache::Insert(const Record& record)
{
    // A record turned away here is not copied, so Clear will not release its texture; that texture
    // stays with the caller.
    if (Find(record.light) == nullptr)
        m_Records.push_back(record);
}

void CameraShadowMapCache::Clear()
{
    // With no pool left the records are still dropped, but no texture is released.
    TempBufferManager* pool = GetTempBufferManager();
    for (Record& record : m_Records)
        if (pool != nullptr && record.texture != nullptr)
            pool->ReleaseTempBuffer(record.texture);
    m_Records.clear_keep_capacity();
}

// ---- the loop

RenderLoop::RenderLoop(Camera* camera)
    : m_Camera(camera), m_OpaqueQueue(kMemDynamicArray), m_TransparentQueue(kMemDynamicArray), m_ImageFilters(camera)
{
}

RenderLoop* CreateRenderLoop(Camera* camera)
{
    // The memory label has to match the one DeleteRenderLoop passes.
    return ORVEX_NEW(RenderLoop, kMemRenderer)(camera);
}

void DeleteRenderLoop(RenderLoop* loop)
{
    ORVEX_DELETE(loop, kMemRenderer);
}

void RenderLoop::PrepareCamera()
{
    const Camera& camera = *m_Camera;
    m_WorldToCamera = camera.GetWorldToCameraMatrix();
    m_TargetRect = camera.GetCurrentTargetRect();
    m_CameraPosition = camera.GetPosition();
    // Mode 2 forces sorting along the view axis and mode 0 follows the camera's projection; other
    // values sort by distance from the camera position.
    const int mode = camera.GetTransparencySortMode();
    m_SortOrthographic = mode == 2 || (mode == 0 && camera.GetOrthographic());
    m_OpaqueQueue.clear_keep_capacity();
    m_TransparentQueue.clear_keep_capacity();
    // This only forgets the pointers. ReleaseTempTextures has to run before the next render
    // starts, or the pool never gets those textures back.
    for (RenderTexture*& texture : m_TempTextures)
        texture = nullptr;
}

// Needs PrepareCamera first: it reads the copied matrix, position and sort mode, and appends to
// queues it expects to be empty.
void RenderLoop::FillQueues(const CameraCullOutput& output)
{
    const ReplacementShaderSpec& replacement = output.replacement;
    Shader* replacementShader = replacement.shader;
    const Prismel::RuntimeShader* replacementRuntime =
        replacementShader != nullptr ? replacementShader->GetRuntimeShader() : nullptr;
    const Matrix4x4f& w = m_WorldToCamera;
    const size_t entryCount = output.visibleEntries.size();
    // Most renderers have one material: the queues grow from the visible
    // count, never from stored values.
    m_OpaqueQueue.reserve(entryCount);
    for (size_t e = 0; e < entryCount; ++e)
    {
        const VisibleRendererEntry& entry = output.visibleEntries[e];
        BaseRenderer* renderer = entry.renderer;
        if (renderer == nullptr || renderer->GetCastShadows() == 3)
            continue;
        const Vector3f c = entry.transformInfo.worldAABB.GetCenter();
        // Third row of the column-major view matrix, giving the view-space z of the bounds'
        // centre. The view looks down negative z, so a centre 10 units ahead has z = -10 and a
        // viewDepth of 10.
        const float z = w[2] * c.x + w[6] * c.y + w[10] * c.z + w[14];
        // Both forms grow towards the camera. Orthographic: -5 is nearer than -10. Otherwise the
        // negated squared distance is used: an offset of (3, 4, 0) gives -25.
        float distance = m_SortOrthographic ? z : -SqrMagnitude(c - m_CameraPosition);
        // A positive fudge makes the renderer sort as if farther away: -25 with a fudge of 5
        // becomes -30. In the non-orthographic case it is therefore weighed against squared units.
        distance -= renderer->GetSortingFudge();
        // Baked index 2 and realtime index 1 pack to 0x00010002. The baked value must fit in 16
        // bits, or it would spill into the realtime half.
        const uint32_t lightmapIndices = uint32_t(renderer->GetLightmapIndexRaw(kLightmapBaked)) |
                                         (uint32_t(renderer->GetLightmapIndexRaw(kLightmapRealtime)) << 16);
        const int32_t staticBatchIndex = renderer->GetStaticBatchIndex();
        const uint16_t sortingOrder = static_cast<uint16_t>(renderer->GetDistanceSortingOrder());
        const uint32_t sortingKey = renderer->GetSortingKey();
        const uint16_t negativeScale = (entry.transformInfo.transformType & 4) != 0 ? RenderNode::kNegativeScaleFlag : 0;
        const int materialCount = renderer->GetMaterialCount();
        for (int i = 0; i < materialCount; ++i)
        {
            // An empty material slot is drawn with the default material; it is skipped only when
            // there is no default either.
            Orvex::Material* material = renderer->GetMaterialID(i).Dereference();
            if (material == nullptr)
                material = Orvex::Material::GetDefaultMaterial();
            if (material == nullptr)
                continue;
            Shader* shader = material->GetShader();
            int subShader = RenderNode::kSubShaderNotChosen;
            if (replacementShader != nullptr)
            {
                shader = replacementShader;
                subShader = 0;
                // Without a tag, every material uses subshader 0 of the replacement. With one, the
                // material's value for the tag picks the subshader, and a material with no value
                // or no matching subshader is not drawn.
                if (replacement.tagID != -1)
                {
                    const int32_t value = material->GetTagID(replacement.tagID, true);
                    if (value < 0)
                        continue;
                    subShader = replacementShader->GetSubShaderWithTagValue(replacement.tagID, value);
                    if (subShader < 0)
                        continue;
                }
            }
            if (shader == nullptr)
                continue;
            // A custom queue on the material wins even under a replacement shader. Otherwise the
            // queue comes from the shader really used, so replaced objects are ordered by the
            // replacement's subshader.
            int queue = material->GetCustomRenderQueue();
            if (queue < 0)
            {
                if (replacementShader != nullptr)
                    queue = replacementRuntime != nullptr
                                ? replacementRuntime->GetSubShaderQueue(static_cast<size_t>(subShader))
                                : 2000;
                else
                    queue = material->GetActualRenderQueue();
            }
            RenderNode node;
            node.material = material;
            // Only the stored value is clamped to 16 bits; the choice of queue below uses the full
            // one. Queue 2500 goes to the opaque queue and 2501 to the transparent one, while
            // 40000 is stored as 32767 and is transparent.
            node.renderQueue = static_cast<int16_t>(queue < -32768 ? -32768 : (queue > 32767 ? 32767 : queue));
            node.subMesh = static_cast<uint16_t>(renderer->GetSubsetIndex(i));
            // Subshader 2 with negative scale becomes 0x8002. The not-chosen value 0x7FFF fills
            // the whole mask, so it survives beside the flag as 0xFFFF.
            node.subShader = static_cast<uint16_t>(negativeScale | (subShader & RenderNode::kSubShaderMask));
            node.materialIndex = static_cast<uint16_t>(i);
            node.lightmapIndices = lightmapIndices;
            node.staticBatchIndex = staticBatchIndex;
            node.sortDistance = distance;
            node.viewDepth = -z;
            // Points into output.visibleEntries, so that array must not be resized or freed while
            // the queues are in use.
            node.visibleEntry = &entry;
            node.shader = shader;
            node.sortingOrder = sortingOrder;
            node.sortingKey = sortingKey;
            (queue <= kLastOpaqueQueue ? m_OpaqueQueue : m_TransparentQueue).push_back(node);
        }
    }
}

void RenderLoop::SetTempTexture(int slot, RenderTexture* texture)
{
    // Slots out of range are ignored. A texture already in the slot is overwritten, not released.
    if (slot >= 0 && slot < kRenderSlotCount)
        m_TempTextures[slot] = texture;
}

RenderTexture* RenderLoop::GetTempTexture(int slot) const
{
    // Answered before the array is looked at, so a texture stored in slot 1 cannot be read back
    // through this method.
    if (slot == kRenderSlotActive)
        return RenderTexture::GetActive();
    return slot >= 0 && slot < kRenderSlotCount ? m_TempTextures[slot] : nullptr;
}

void RenderLoop::ReleaseTempTextures()
{
    TempBufferManager* pool = GetTempBufferManager();
    for (RenderTexture*& texture : m_TempTextures)
    {
        if (texture != nullptr && pool != nullptr)
            pool->ReleaseTempBuffer(texture);
        // Nulled even without a pool, so a second call cannot release the same texture twice.
        texture = nullptr;
    }
    Prismel::ReleaseGrabTextures();
}

bool RenderLoop::RunImageFilters(RenderTexture* targetTexture, bool opaque)
{
    Camera& camera = *m_Camera;
    // Taken before any command buffer or effect runs, because the camera may be gone by the time
    // it is needed.
    const InstanceID id = camera.GetInstanceID();
    ExecuteCameraCommandBuffers(camera, opaque ? 12 : 18);
    const bool hasEffects = camera.HasImageEffects();
    const bool hasFilters = !m_ImageFilters.IsEmpty();
    // When the camera draws straight to its target, the filters have no source texture to read, so
    // the drawn pixels are copied into one first.
    const bool grab = hasFilters && camera.BypassesIntermediateTarget(hasEffects);
    if (grab)
    {
        RenderTexture* grabTarget = opaque ? (m_ImageFilters.HasFilters(true) ? m_ImageFilters.GetFirstTarget() : nullptr)
                                           : m_ImageFilters.GetSourceTarget(hasEffects, 1);
        GfxDevice* device = GetGfxDevicePtr();
        if (grabTarget != nullptr && device != nullptr)
        {
            const RectInt pixels = RoundRectToInt(camera.GetPixelRect());
            device->SetViewport(RectInt{0, 0, grabTarget->GetWidth(), grabTarget->GetHeight()});
            // The copy is cut to the grab target's size: a 1920x1080 camera rectangle and a
            // 1280x720 target copy 1280x720 pixels, without scaling.
            const int width = std::min(pixels.width, grabTarget->GetWidth());
            const int height = std::min(pixels.height, grabTarget->GetHeight());
            grabTarget->GrabPixels(pixels.x, pixels.y, width, height);
            grabTarget->CorrectVerticalTexelSize(true);
        }
    }
    if (!m_ImageFilters.DoRender(targetTexture, hasEffects, opaque, grab, camera.GetUsingHDR()))
        return false;
    // Without a chain target the camera keeps drawing where it was.
    if (!grab && opaque)
        if (RenderTexture* source = m_ImageFilters.GetSourceTarget(hasEffects, 0))
            camera.SetCurrentTargetTexture(source);
    ExecuteCameraCommandBuffers(camera, opaque ? 13 : 19);
    // Uses just the local id and the camera's address, so nothing is read from a destroyed camera.
    // An id of 0 cannot be looked up and counts as alive.
    return id == 0 || FindLoadedObject(id) == &camera;
}

namespace
{
// Puts the device's render-loop flag back on every way out.
struct RenderLoopFlagScope
{
    GfxDevice* device;
    int flag;
    // A null device is accepted: the flag reads as 0 and the destructor does nothing.
    explicit RenderLoopFlagScope(GfxDevice* d) : device(d), flag(d != nullptr ? d->GetRenderLoopFlag() : 0) {}
    ~RenderLoopFlagScope()
    {
        if (device != nullptr)
            device->SetRenderLoopFlag(flag);
    }
};
}

void DoRenderLoop(RenderLoop& loop, int renderingPath, CameraCullOutput& cullOutput, CameraShadowMapCache* shadowMapCache)
{
    loop.m_CullOutput = &cullOutput;
    loop.m_ShadowCullData = cullOutput.hasShadowCullData ? &cullOutput.shadowCullData : nullptr;
    loop.m_ShadowMapCache = shadowMapCache;
    GfxDevice* device = GetGfxDevicePtr();
    // Declared before the first early return, so the flag is also restored when an effect destroys
    // the camera. It uses only the device, not the loop.
    RenderLoopFlagScope flagScope(device);

    loop.PrepareCamera();
    loop.FillQueues(cullOutput);
    if (device != nullptr)
        device->SetSRGBWrite(GetActiveColorSpace() == 1);

    // The range is half open and limits which registry callbacks this stage serves: one at queue
    // 2500 runs here, one at 2501 waits for the transparent stage.
    loop.SetQueueRange(0, kFirstTransparentQueue);
    DeferredOutput deferred;
    if (renderingPath == 2 || renderingPath == 3)
    {
        RenderNodeQueue leftovers(kMemDynamicArray);
        if (renderingPath == 3)
            RenderDeferredShading(loop, loop.GetOpaqueQueue(), leftovers, cullOutput.activeLights, deferred);
        else
            RenderDeferredLighting(loop, loop.GetOpaqueQueue(), leftovers, cullOutput.activeLights, deferred);
        RenderLeftoversForward(renderingPath, loop, cullOutput, deferred.ownDepth, deferred.depthTexture,
                               deferred.depthNormalsTexture, leftovers);
    }
    else if (renderingPath == 1)
        RenderForward(loop, loop.GetOpaqueQueue(), true, false, cullOutput.activeLights, true);
    else
        RenderVertexLit(loop, loop.GetOpaqueQueue(), true, cullOutput.activeLights, true);

    Camera& camera = loop.GetCamera();
    camera.RenderSkybox();
    // An effect may destroy the camera and this loop with it.
    if (!loop.RunImageFilters(camera.GetTargetTexture(), true))
        return;

    // Continues exactly where the opaque range ended, so no callback is served by both stages; one
    // at queue 5000 or above is served by neither.
    loop.SetQueueRange(kFirstTransparentQueue, kQueueUpperBound);
    if (renderingPath == 0)
        RenderVertexLit(loop, loop.GetTransparentQueue(), false, cullOutput.activeLights, false);
    else
        RenderForward(loop, loop.GetTransparentQueue(), false, false, cullOutput.activeLights, false);
    // Paths 0 and 1 never fill in the deferred output, so this matters only after a deferred path.
    RenderLoop::RenderDepthTextures(camera, deferred.depthTexture, deferred.depthNormalsTexture,
                                    loop.GetTransparentQueue(), cullOutput.replacement, deferred.ownDepth, false, false,
                                    GetGlobalShaderState());

    // These point at the caller's objects and must not outlive the call. The early return above
    // skips this because the loop may no longer exist.
    loop.m_CullOutput = nullptr;
    loop.m_ShadowCullData = nullptr;
    loop.m_ShadowMapCache = nullptr;
}

void RenderLeftoversForward(int path, RenderLoop& loop, CameraCullOutput& cullOutput, bool ownDepth,
                            RenderTexture* depthTexture, RenderTexture* depthNormalsTexture, RenderNodeQueue& leftovers)
{
    if (leftovers.empty())
        return;
    RenderSettings& settings = GetRenderSettings();
    const bool fog = settings.GetFogEnabled();
    // Fog is a shared setting, so the value saved above is put back at the end. Any return added
    // in between would leave it off for later drawing.
    if (path == 3)
        settings.SetFogEnabled(false);
    RenderForward(loop, leftovers, true, true, cullOutput.activeLights, false);
    RenderLoop::RenderDepthTextures(loop.GetCamera(), depthTexture, depthNormalsTexture, leftovers,
                                    cullOutput.replacement, ownDepth, true, true, GetGlobalShaderState());
    if (path == 3)
        settings.SetFogEnabled(fog);
}

// ---- render-queue callbacks

QueueCallbackWalk::QueueCallbackWalk(const RenderLoop& loop, const CameraCullOutput& output)
    : m_Output(output), m_Current(loop.GetQueueLower()), m_Upper(loop.GetQueueUpper())
{
    const CameraRegistry* registry = GetCameraRegistry();
    if (registry == nullptr)
        return;
    const dynamic_array<CameraRegistry::RenderableEntry>& entries = registry->GetRenderables();
    // Relies on the registry list being in ascending queue order. With a lower bound of 2501 and
    // callbacks at 1000, 2450 and 3000, the walk starts at the third.
    while (m_Cursor < entries.size() && entries[m_Cursor].queue < m_Current)
        ++m_Cursor;
}

// The cursor only moves forward. In the range [0, 2501) with callbacks at 1000, 2000 and 3000, a
// call with 1500 runs the first, a call with 2000 the second, and the third stays for the
// transparent walk.
bool QueueCallbackWalk::RunUpTo(int queue)
{
    const CameraRegistry* registry = GetCameraRegistry();
    if (registry == nullptr)
        return false;
    bool ran = false;
    // The list is read again after each call: a callback may remove itself.
    while (m_Cursor < registry->GetRenderables().size() && registry->GetRenderables()[m_Cursor].queue <= queue &&
           registry->GetRenderables()[m_Cursor].queue < m_Upper)
    {
        Renderable* renderable = registry->GetRenderables()[m_Cursor].renderable;
        ++m_Cursor;
        renderable->RenderRenderable(m_Output);
        ran = true;
    }
    return ran;
}

void QueueCallbackWalk::Finish()
{
    // The last queue inside the half-open range: 2500 for the opaque stage, 4999 for the
    // transparent one.
    RunUpTo(m_Upper - 1);
}

void BeginQueueDrawing(RenderLoop& loop, bool opaque, bool clearFirst)
{
    GetGfxDevice().SetViewMatrix(loop.GetWorldToCamera());
    if (clearFirst)
        loop.GetCamera().ClearTarget(false);
    // Uploaded before the event, so its command buffers already run with the current ambient
    // colours.
    GetRenderSettings().UploadAmbientColors();
    ExecuteCameraCommandBuffers(loop.GetCamera(), opaque ? 10 : 16);
}

void EndQueueDrawing(RenderLoop& loop, QueueCallbackWalk& walk, bool opaque)
{
    // Remaining callbacks must run before the view is reset and the event fires, so the event's
    // command buffers follow all of the queue's drawing and start from the camera's own view.
    walk.Finish();
    GetGfxDevice().SetViewMatrix(loop.GetWorldToCamera());
    ExecuteCameraCommandBuffers(loop.GetCamera(), opaque ? 11 : 17);
}
