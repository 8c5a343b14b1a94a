#pragma once
#include <cstdint>

#include <deque>
#include <vector>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/ReflectionProbeRendering.h"
#include "Runtime/Utilities/dynamic_array.h"

typedef int32_t InstanceID;
class BaseRenderer;
class Camera;
class GameObject;
class ReflectionProbe;
class Transform;

// The reflection-probe manager: every active probe, the per-probe data the
// renderers' shaders need (rebuilt each frame between the off-screen and the
// on-screen cameras), the scene's default reflection, and the choice of one
// or two probes per renderer with their blend. Made and destroyed by the
// render settings' class callbacks. Main thread.
//
// Realtime probes refresh through tasks: an immediate list run whole in the
// frame, and a first-in first-out queue of which one task runs per frame for
// all probes together (a face render, the first mip step, the remaining
// steps with the finish). A probe holds a scratch pair from its first task
// to its finish.
class ReflectionProbes
{
public:
    enum TaskKind
    {
        kTaskRenderFaces = 0,
        kTaskFirstMip = 1,
        kTaskFinish = 2,
        kTaskFullRefresh = 3  // faces, first mip and finish, once per bounce
    };
    struct Task
    {
        ReflectionProbe* probe;
        int faceMask;  // bit i: cube face i; 63 all six
        int kind;
    };
    struct DefaultReflection
    {
        InstanceID cubemap = 0;
        float intensity = 1.0f;
    };
    // One cube probe's entries.
    struct CubeData
    {
        Vector3f center;
        Vector3f extents;
        TextureID texture;
        Vector4f decode;
        Vector3f position;
        float boxProjection = 0.0f;
        int importance = 0;
    };
    // One card probe's entries (kept; no renderer reads them).
    struct CardData
    {
        Vector3f position;
        TextureID texture;
        Vector4f decode;
    };

    ReflectionProbes();
    // The scratch pairs and the probe camera go with it.
    ~ReflectionProbes();
    ReflectionProbes(const ReflectionProbes&) = delete;
    ReflectionProbes& operator=(const ReflectionProbes&) = delete;

    void AddProbe(ReflectionProbe& probe);
    // The last probe moves into the freed place.
    void RemoveProbe(ReflectionProbe& probe);
    const dynamic_array<ReflectionProbe*>& GetProbes() const { return m_Probes; }

    // Stores the default reflection and rebuilds the probe data and the
    // default record.
    void SetDefaultReflection(InstanceID cubemap, float intensity);
    const DefaultReflection& GetDefaultReflection() const { return m_DefaultReflection; }
    // The record of a renderer no probe lights.
    ReflectionProbeBlend GetDefaultData() const { return m_DefaultData; }

    // The per-frame update (the camera registry's off-screen step): realtime
    // probes that refresh every frame scheduled, the per-probe data rebuilt,
    // then (while the quality level allows realtime probes) every immediate
    // task and the first time-sliced one run.
    void Update();
    // Marks the probe as needing a render; a registered realtime probe gets
    // one immediate full refresh (never two queued).
    void RenderProbeNow(ReflectionProbe& probe);
    // Queues a refresh by slicing mode (0 faces, first mip, finish; 1 each
    // face alone, then both mip steps; 2 RenderProbeNow) unless one is
    // pending; the frame of the last request.
    int ScheduleRefresh(ReflectionProbe& probe, int timeSlicingMode);

    const std::vector<Task>& GetImmediateTasks() const { return m_ImmediateTasks; }
    const std::deque<Task>& GetTimeSlicedTasks() const { return m_TimeSlicedTasks; }
    // The first free pair of the probe's layout, else a new one; marked in
    // use. Its index in the pool (pairs stay until the manager goes), -1 when
    // no texture can be made.
    int AcquireScratchPair(const ReflectionProbe& probe);
    void ReleaseScratchPair(int index);
    const dynamic_array<ProbeScratchPair>& GetScratchPairs() const { return m_ScratchPairs; }
    // The hidden probe camera, made on first use; null when it cannot be.
    Camera* GetProbeCamera() { return ::GetProbeCamera(m_ProbeCamera); }

    // The one or two probes whose boxes hold most of bounds (usage 1 blend,
    // 2 blend with the default, 3 simple), or the anchor's own cube probe.
    void SelectProbes(const AABB& bounds, const Transform* anchor, int usage, ReflectionProbeBlend& out) const;

    const dynamic_array<CubeData>& GetCubeData() const { return m_Cubes; }
    const dynamic_array<CardData>& GetCardData() const { return m_Cards; }

private:
    void RebuildProbeData();
    // Appends the probe's entries (or rewrites them at its data index).
    void WriteProbeEntries(ReflectionProbe& probe, bool rewrite = false);
    ReflectionProbeBlend::Probe DefaultSlot() const;
    bool IsRegistered(const ReflectionProbe& probe) const;
    void RunTask(const Task& task);
    void RenderFaces(ReflectionProbe& probe, int faceMask);
    void RunMipStep(ReflectionProbe& probe, int faceMask, bool finish);
    ProbeScratchPair* PairOf(ReflectionProbe& probe);

    dynamic_array<ReflectionProbe*> m_Probes;
    DefaultReflection m_DefaultReflection;
    ReflectionProbeBlend m_DefaultData;
    dynamic_array<CubeData> m_Cubes;
    dynamic_array<CardData> m_Cards;
    std::vector<Task> m_ImmediateTasks;
    std::deque<Task> m_TimeSlicedTasks;
    dynamic_array<ProbeScratchPair> m_ScratchPairs;
    PPtr<GameObject> m_ProbeCamera;
    int m_CachedRealtime = -1;
};

void CreateReflectionProbes();
void DestroyReflectionProbes();
// Null before creation and after destruction.
ReflectionProbes* GetReflectionProbesPtr();

// The renderer's reflection record: its probes by its usage (above 0, from
// its probe anchor when set), else the default record.
void GetRendererReflectionProbeData(const BaseRenderer& renderer, const AABB& bounds,
                                    const ReflectionProbeBlend& defaultRecord, ReflectionProbeBlend& out);
// The same, returned (for the render loops' per-renderer calls).
inline ReflectionProbeBlend RendererReflectionProbeData(const BaseRenderer& renderer, const AABB& bounds,
                                                       const ReflectionProbeBlend& defaultRecord)
{
    ReflectionProbeBlend out;
    GetRendererReflectionProbeData(renderer, bounds, defaultRecord, out);
    return out;
}
// What a camera's renderers fall back to: the manager's default record, or
// the fixed one without a manager.
ReflectionProbeBlend GetCameraDefaultReflectionRecord();
