#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class Object;
class RenderTexture;
class Shader;
struct CameraCullOutput;
struct GlobalShaderState;
struct ReplacementShaderSpec;
struct ShadowCullData;
struct VisibleRendererEntry;
namespace Orvex
{
class Material;
}

// One (visible renderer, material) pair of a camera's render.
struct RenderNode
{
    enum : uint16_t
    {
        kSubShaderNotChosen = 0x7FFF,
        kSubShaderMask = 0x7FFF,
        kNegativeScaleFlag = 0x8000
    };

    Orvex::Material* material;
    int16_t renderQueue;
    uint16_t subMesh;
    // Bits 0-14 the subshader (kSubShaderNotChosen: the loop chooses), bit 15
    // the visible entry's negative-scale bit.
    uint16_t subShader;
    uint16_t materialIndex;
    // Baked index in the low half, the second index in the high half.
    uint32_t lightmapIndices;
    int32_t staticBatchIndex;
    // Larger is nearer the camera.
    float sortDistance;
    float viewDepth;
    const VisibleRendererEntry* visibleEntry;
    Shader* shader;
    uint16_t sortingOrder;
    uint32_t sortingKey;

    uint16_t GetSubShaderIndex() const { return subShader & kSubShaderMask; }
    bool HasNegativeScale() const { return (subShader & kNegativeScaleFlag) != 0; }
    void SetSubShaderIndex(int index)
    {
        subShader = static_cast<uint16_t>((subShader & kNegativeScaleFlag) | (static_cast<uint32_t>(index) & kSubShaderMask));
    }
};

// Grows from the visible count and keeps its capacity between renders.
typedef dynamic_array<RenderNode> RenderNodeQueue;

// Render queues: nodes up to this value are opaque.
enum
{
    kLastOpaqueQueue = 2500,
    kFirstTransparentQueue = 2501,
    kQueueUpperBound = 5000
};

// Temporary targets of one render, by slot.
enum RenderTextureSlot
{
    kRenderSlotActive = 1,  // answers the active render texture
    kRenderSlotDepthNormals = 4,
    kRenderSlotResolvedDepth = 5,
    kRenderSlotBaseDepth = 6,
    kRenderSlotNormalsSpecular = 7,
    kRenderSlotLightBuffer = 8,
    kRenderSlotGBuffer0 = 10,
    kRenderSlotGBuffer3 = 13,
    kRenderSlotCount = 15
};

// Shadow maps a camera rendered this render, one record per light instance
// ID; released to the temporary pool at the end of the render (after both
// eyes in stereo), so a map is shared only within one camera render.
class CameraShadowMapCache
{
public:
    struct Record
    {
        InstanceID light = 0;
        RenderTexture* texture = nullptr;
        Matrix4x4f shadowMatrix;
        ShadowMapState shadowState;
        Matrix4x4f cascadeMatrices[4];
        bool collected = false;
    };
    CameraShadowMapCache() : m_Records(kMemRenderer) {}
    const Record* Find(InstanceID light) const;
    // Stores a copy when the light has no record yet; an existing one is kept.
    void Insert(const Record& record);
    // Every texture back to the temporary pool; the cache emptied.
    void Clear();
    size_t GetCount() const { return m_Records.size(); }

private:
    dynamic_array<Record> m_Records;
};

// A camera's render loop: the queues one render fills, sorts and draws, and
// the state shared by the loops of the render (main thread).
class RenderLoop
{
public:
    explicit RenderLoop(Camera* camera);
    RenderLoop(const RenderLoop&) = delete;
    RenderLoop& operator=(const RenderLoop&) = delete;

    Camera& GetCamera() const { return *m_Camera; }
    CameraCullOutput* GetCullOutput() const { return m_CullOutput; }
    const ShadowCullData* GetShadowCullData() const { return m_ShadowCullData; }
    CameraShadowMapCache* GetShadowMapCache() const { return m_ShadowMapCache; }
    const Matrix4x4f& GetWorldToCamera() const { return m_WorldToCamera; }
    const Rectf& GetTargetRect() const { return m_TargetRect; }
    const Vector3f& GetCameraPosition() const { return m_CameraPosition; }
    bool SortsOrthographically() const { return m_SortOrthographic; }
    int GetQueueLower() const { return m_QueueLower; }
    int GetQueueUpper() const { return m_QueueUpper; }
    void SetQueueRange(int lower, int upper)
    {
        m_QueueLower = lower;
        m_QueueUpper = upper;
    }
    RenderNodeQueue& GetOpaqueQueue() { return m_OpaqueQueue; }
    RenderNodeQueue& GetTransparentQueue() { return m_TransparentQueue; }
    ImageFilters& GetImageFilters() { return m_ImageFilters; }
    const ImageFilters& GetImageFilters() const { return m_ImageFilters; }

    // Camera state copied at the start of a render; queues emptied, slots
    // nulled.
    void PrepareCamera();
    // Appends the cull output's visible entries as nodes.
    void FillQueues(const CameraCullOutput& output);
    void SetTempTexture(int slot, RenderTexture* texture);
    // Slot 1 answers the active render texture.
    RenderTexture* GetTempTexture(int slot) const;
    // Every slot's texture back to the pool, then the grab-pass textures.
    void ReleaseTempTextures();
    // Command buffers at event 12/13 (opaque) or 18/19, around the chain.
    // False when an effect destroyed the camera (and this loop with it).
    bool RunImageFilters(RenderTexture* targetTexture, bool opaque);
    // The queue's objects added to the depth and depth-normals textures a
    // deferred path made (nothing without a depth texture or nodes).
    static void RenderDepthTextures(Camera& camera, RenderTexture* depthTexture, RenderTexture* depthNormalsTexture,
                                    const RenderNodeQueue& queue, const ReplacementShaderSpec& spec, bool ownDepth,
                                    bool afterLeftovers, bool fromLeftovers, GlobalShaderState& state);

private:
    friend void DoRenderLoop(RenderLoop&, int, CameraCullOutput&, CameraShadowMapCache*);
    Camera* m_Camera;
    CameraCullOutput* m_CullOutput = nullptr;
    const ShadowCullData* m_ShadowCullData = nullptr;
    CameraShadowMapCache* m_ShadowMapCache = nullptr;
    Matrix4x4f m_WorldToCamera;
    Rectf m_TargetRect;
    Vector3f m_CameraPosition;
    bool m_SortOrthographic = false;
    int m_QueueLower = 0;
    int m_QueueUpper = kFirstTransparentQueue;
    RenderTexture* m_TempTextures[kRenderSlotCount] = {};
    RenderNodeQueue m_OpaqueQueue;
    RenderNodeQueue m_TransparentQueue;
    ImageFilters m_ImageFilters;
};

RenderLoop* CreateRenderLoop(Camera* camera);
void DeleteRenderLoop(RenderLoop* loop);

// One camera render's loops over its culled renderers: the opaque stage of
// the path (vertex-lit, forward, deferred lighting or deferred shading with
// their leftovers drawn forward), the skybox, the opaque image effects, the
// transparent stage (vertex-lit for path 0, else forward) and the depth
// textures a deferred path made. The device's render-loop flag is put back
// when it returns.
void DoRenderLoop(RenderLoop& loop, int renderingPath, CameraCullOutput& cullOutput, CameraShadowMapCache* shadowMapCache);

// After a deferred path: its nodes without a deferred subshader drawn
// forward, then added to the path's depth textures (fog off for path 3).
void RenderLeftoversForward(int path, RenderLoop& loop, CameraCullOutput& cullOutput, bool ownDepth,
                            RenderTexture* depthTexture, RenderTexture* depthNormalsTexture, RenderNodeQueue& leftovers);

// The render-queue callbacks of the camera registry that one loop serves:
// each callback whose queue lies in [lower, upper) runs exactly once, just
// before the first pass entry whose queue reaches it, or at the end.
class QueueCallbackWalk
{
public:
    QueueCallbackWalk(const RenderLoop& loop, const CameraCullOutput& output);
    // Before a pass entry of queue q; flush runs before any callback.
    // Whether a callback ran (it may have applied passes of its own).
    template<class FlushFunction>
    bool Step(int queue, FlushFunction&& flush)
    {
        if (queue <= m_Current)
            return false;
        flush();
        const bool ran = RunUpTo(queue);
        m_Current = queue;
        return ran;
    }
    // After the last entry.
    void Finish();

private:
    bool RunUpTo(int queue);
    const CameraCullOutput& m_Output;
    size_t m_Cursor = 0;
    int m_Current;
    int m_Upper;
};

// The frame of a queue drawn by the forward or vertex-lit loop. Before: the
// camera's view, the clear when asked, the render settings' shader state and
// the camera event before the queue (10 opaque, 16 transparent). After: the
// queue's remaining callbacks, the view again (a callback may have moved it)
// and the event after the queue (11, 17).
void BeginQueueDrawing(RenderLoop& loop, bool opaque, bool clearFirst);
void EndQueueDrawing(RenderLoop& loop, QueueCallbackWalk& walk, bool opaque);

// A camera event's command buffers run, in list order, with the global
// shader state (the observer, when set, sees every event first).
typedef void (*CameraEventObserver)(Camera& camera, int event);
void SetCameraEventObserver(CameraEventObserver observer);
void ExecuteCameraCommandBuffers(Camera& camera, int event);
