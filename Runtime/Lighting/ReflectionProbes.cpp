/*
 * Keeps the list of active probes, flattens their state into arrays of shader data, picks one or
 * two of them for a renderer, and refreshes realtime probes through queued tasks. A request queues
 * tasks; the per-frame update rebuilds the arrays and then runs tasks. The face task takes a
 * scratch pair, the first mip step works on it, and the finish copies the result out, rewrites the
 * probe's array entry and frees the pair. Tasks and the list hold raw probe pointers, so a probe
 * has to be removed before it dies. A probe's data index is renumbered by each rebuild.
 */
#include "Runtime/Lighting/ReflectionProbes.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Lighting/ReflectionProbe.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Transform/Transform.h"

namespace
{
ReflectionProbes* g_ReflectionProbes = nullptr;
constexpr int kTerrainClassID = 218;

// A default slot's box reaches everywhere (finite, so that shaders never
// subtract infinities).
const float kUnboundedExtent = 1e9f;

// Without a texture the intensity argument is dropped and 1 is used. DefaultSlot therefore handles
// its own missing texture, so that the default reflection's intensity still counts there.
Vector4f DecodeValues(const Texture* texture, float intensity)
{
    if (texture == nullptr)
        return GetTextureDecodeValues(0, false, 1.0f);
    const bool linear = GetActiveColorSpace() == 1 && texture->GetColorSpace() != 0;
    return GetTextureDecodeValues(texture->GetLightmapFormat(), linear, intensity);
}

// The overlap of two boxes along each axis (negative where they miss).
Vector3f Overlap(const AABB& a, const AABB& b)
{
    // Per axis, the smaller maximum minus the larger minimum: 0..4 against 3..10 gives 4 - 3 = 1,
    // against 6..10 it gives 4 - 6 = -2.
    const Vector3f lo = Vector3f(std::max(a.GetMin().x, b.GetMin().x), std::max(a.GetMin().y, b.GetMin().y),
                                 std::max(a.GetMin().z, b.GetMin().z));
    const Vector3f hi = Vector3f(std::min(a.GetMax().x, b.GetMax().x), std::min(a.GetMax().y, b.GetMax().y),
                                 std::min(a.GetMax().z, b.GetMax().z));
    return hi - lo;
}

// Inside or touching on every side.
bool Inside(const AABB& inner, const AABB& outer)
{
    // Two equal boxes are inside each other both ways, so the order in which a caller tests the
    // two directions matters.
    const Vector3f a = inner.GetMin(), b = inner.GetMax(), c = outer.GetMin(), d = outer.GetMax();
    return a.x >= c.x && a.y >= c.y && a.z >= c.z && b.x <= d.x && b.y <= d.y && b.z <= d.z;
}

int CurrentFrame()
{
    const TimeManager* time = GetTimeManagerPtr();
    return time != nullptr ? time->GetFrameCount() : 0;
}

int ReflectionBounces()
{
    const RenderSettings* settings = GetRenderSettingsPtr();
    return settings != nullptr ? settings->GetReflectionBounces() : 1;
}

// Objects still loaded are destroyed (at shutdown some may be gone already).
void DestroyIfLoaded(InstanceID id)
{
    if (Object* object = FindLoadedObject(id))
        DestroyObjectChecked(object, true);
}
}

ReflectionProbes::ReflectionProbes()
{
    // With no probes yet this fills the default record, so GetDefaultData has real values before
    // the first Update.
    RebuildProbeData();
}

ReflectionProbes::~ReflectionProbes()
{
    for (ProbeScratchPair& pair : m_ScratchPairs)
    {
        DestroyIfLoaded(pair.a.GetInstanceID());
        DestroyIfLoaded(pair.b.GetInstanceID());
    }
    DestroyIfLoaded(m_ProbeCamera.GetInstanceID());
    // Probes can outlive the manager. An index left standing would be taken by a later manager for
    // a pair of its own pool.
    for (ReflectionProbe* probe : m_Probes)
        probe->scratchPair = -1;
}

void ReflectionProbes::AddProbe(ReflectionProbe& probe)
{
    // Adding a probe twice changes nothing. The new probe gets its data entry at the next rebuild,
    // not here.
    if (std::find(m_Probes.begin(), m_Probes.end(), &probe) == m_Probes.end())
        m_Probes.push_back(&probe);
}

void ReflectionProbes::RemoveProbe(ReflectionProbe& probe)
{
    auto it = std::find(m_Probes.begin(), m_Probes.end(), &probe);
    if (it == m_Probes.end())
        return;
    *it = m_Probes.back();
    m_Probes.pop_back();
    // The data arrays are left as they are, so the other probes' indices stay right until the next
    // rebuild renumbers them.
    probe.dataIndex = -1;
    // An interrupted refresh is abandoned: its tasks and its pair go.
    auto ofProbe = [&](const Task& task) { return task.probe == &probe; };
    // RunTask dereferences the task's probe without a check, so no task may stay behind in either
    // queue.
    m_ImmediateTasks.erase(std::remove_if(m_ImmediateTasks.begin(), m_ImmediateTasks.end(), ofProbe),
                           m_ImmediateTasks.end());
    m_TimeSlicedTasks.erase(std::remove_if(m_TimeSlicedTasks.begin(), m_TimeSlicedTasks.end(), ofProbe),
                            m_TimeSlicedTasks.end());
    ReleaseScratchPair(probe.scratchPair);
    probe.scratchPair = -1;
    probe.refreshPending = false;
}

bool ReflectionProbes::IsRegistered(const ReflectionProbe& probe) const
{
    // Compares addresses and reads nothing from the probe, which lets RunTask ask about a probe
    // that may have been removed during its own render.
    return std::find(m_Probes.begin(), m_Probes.end(), &probe) != m_Probes.end();
}

void ReflectionProbes::SetDefaultReflection(InstanceID cubemap, float intensity)
{
    m_DefaultReflection.cubemap = cubemap;
    m_DefaultReflection.intensity = intensity;
    RebuildProbeData();
}

void ReflectionProbes::Update()
{
    // A probe whose refresh is still pending is skipped by ScheduleRefresh, so a sliced one starts
    // again only after its finish, and the queues don't grow while realtime probes are switched
    // off.
    for (ReflectionProbe* probe : m_Probes)
        if (probe->GetMode() == ReflectionProbe::kModeRealtime &&
            probe->GetRefreshMode() == ReflectionProbe::kRefreshEveryFrame)
            ScheduleRefresh(*probe, probe->GetTimeSlicingMode());
    // Comes before the tasks so that a finish run below finds a current data index to rewrite.
    RebuildProbeData();

    // Without quality settings realtime probes are allowed.
    const QualitySettings* quality = GetQualitySettingsPtr();
    // The conditional binds looser than ||, so the whole test picks 1 or 0. On 0 the queued tasks
    // stay where they are and run once the quality level allows them.
    m_CachedRealtime = quality == nullptr || quality->GetCurrent().realtimeReflectionProbes ? 1 : 0;
    if (m_CachedRealtime == 0)
        return;
    // Only the tasks queued before this frame's run: a render that asks for
    // another refresh waits for the next frame. A probe removed meanwhile
    // takes its tasks with it.
    size_t count = m_ImmediateTasks.size();
    // The emptiness test is needed because a task can remove probes. With three queued, if the
    // first drops the second's probe, one is left while count is still 2.
    while (count-- > 0 && !m_ImmediateTasks.empty())
    {
        // Copied and erased before it runs: the task may add to or remove from this vector, which
        // would invalidate a reference. It also lets RenderProbeNow queue the same probe again
        // during the run.
        const Task task = m_ImmediateTasks.front();
        m_ImmediateTasks.erase(m_ImmediateTasks.begin());
        RunTask(task);
    }
    if (!m_TimeSlicedTasks.empty())
    {
        const Task task = m_TimeSlicedTasks.front();
        m_TimeSlicedTasks.pop_front();
        RunTask(task);
    }
}

void ReflectionProbes::RenderProbeNow(ReflectionProbe& probe)
{
    // Set even when no task is queued below; the finish in RunMipStep clears it.
    probe.needsRender = true;
    if (probe.GetMode() != ReflectionProbe::kModeRealtime || !IsRegistered(probe))
        return;
    // Looks through the immediate list alone and doesn't ask refreshPending, so a probe with
    // sliced tasks waiting still gets its immediate refresh.
    for (const Task& task : m_ImmediateTasks)
        if (task.probe == &probe && task.kind == kTaskFullRefresh)
            return;
    m_ImmediateTasks.push_back(Task{&probe, 63, kTaskFullRefresh});
    probe.refreshPending = true;
}

int ReflectionProbes::ScheduleRefresh(ReflectionProbe& probe, int timeSlicingMode)
{
    // A refused request returns the frame of the earlier one and leaves that stamp unchanged.
    if (probe.refreshPending || !IsRegistered(probe))
        return probe.lastRequestFrame;
    if (timeSlicingMode == 2)
        RenderProbeNow(probe);
    else
    {
        // Mode 1 queues masks 1, 2, 4, 8, 16 and 32, then the two mip steps: eight tasks, so at
        // least eight frames. The other branch queues three. First-in first-out order guarantees
        // that the faces come before the mips.
        if (timeSlicingMode == 1)
            for (int face = 0; face < 6; ++face)
                m_TimeSlicedTasks.push_back(Task{&probe, 1 << face, kTaskRenderFaces});
        else
            m_TimeSlicedTasks.push_back(Task{&probe, 63, kTaskRenderFaces});
        m_TimeSlicedTasks.push_back(Task{&probe, 63, kTaskFirstMip});
        m_TimeSlicedTasks.push_back(Task{&probe, 63, kTaskFinish});
        probe.refreshPending = true;
    }
    probe.lastRequestFrame = CurrentFrame();
    return probe.lastRequestFrame;
}

void ReflectionProbes::RunTask(const Task& task)
{
    ReflectionProbe& probe = *task.probe;
    switch (task.kind)
    {
    case kTaskRenderFaces: RenderFaces(probe, task.faceMask); break;
    case kTaskFirstMip: RunMipStep(probe, task.faceMask, false); break;
    case kTaskFinish: RunMipStep(probe, task.faceMask, true); break;
    case kTaskFullRefresh:
    {
        // From the second bounce on the probe sees its own previous result.
        const int bounces = std::max(ReflectionBounces(), 1);
        // Each pass ends with a finish that rewrites the probe's data entry, which is what the
        // next pass sees. The finish also frees the pair, so each pass takes one anew.
        for (int bounce = 0; bounce < bounces; ++bounce)
        {
            RenderFaces(probe, 63);
            // A script may remove the probe while it renders.
            if (!IsRegistered(probe))
                return;
            RunMipStep(probe, 63, false);
            RunMipStep(probe, 63, true);
        }
        break;
    }
    default: break;
    }
}

ProbeScratchPair* ReflectionProbes::PairOf(ReflectionProbe& probe)
{
    // A failed attempt leaves -1, so the next face task tries again. The returned pointer goes
    // into a growing array and must not be kept across another AcquireScratchPair.
    if (probe.scratchPair < 0)
        probe.scratchPair = AcquireScratchPair(probe);
    return probe.scratchPair >= 0 ? &m_ScratchPairs[size_t(probe.scratchPair)] : nullptr;
}

void ReflectionProbes::RenderFaces(ReflectionProbe& probe, int faceMask)
{
    ProbeScratchPair* pair = PairOf(probe);
    RenderTexture* target = pair != nullptr ? pair->a.Dereference() : nullptr;
    Camera* camera = GetProbeCamera();
    if (target == nullptr || camera == nullptr)
        return;
    // A single bounce never shows other probes: every probe's data gives the
    // default texture while the faces render.
    const bool singleBounce = ReflectionBounces() == 1;
    if (singleBounce)
    {
        const Vector4f missing = GetTextureDecodeValues(0, false, 1.0f);
        // Texture and decode values change together because one describes how to read the other.
        // Boxes and importance stay, so selection works as usual, and m_DefaultData is untouched,
        // so the default reflection still shows.
        for (CubeData& cube : m_Cubes)
        {
            cube.texture = GetDefaultTextureForDimension(kTexDimCUBE);
            cube.decode = missing;
        }
        for (CardData& card : m_Cards)
        {
            card.texture = GetDefaultTextureForDimension(kTexDim2D);
            card.decode = missing;
        }
    }
    // A script may remove the probe during this call, so nothing after it touches the probe. The
    // rebuild puts back the entries overwritten above.
    RenderProbeFaces(*camera, *target, probe, faceMask, probe.GetUseOcclusionCulling());
    if (singleBounce)
        RebuildProbeData();
}

void ReflectionProbes::RunMipStep(ReflectionProbe& probe, int faceMask, bool finish)
{
    if (probe.scratchPair < 0)
    {
        // No faces were rendered for this refresh (its pair could not be
        // made): it ends without a result.
        if (finish)
            probe.refreshPending = false;
        // The first mip step leaves refreshPending set; the finish queued behind it clears it.
        return;
    }
    ProbeScratchPair& pair = m_ScratchPairs[size_t(probe.scratchPair)];
    RenderTexture* a = pair.a.Dereference();
    RenderTexture* b = pair.b.Dereference();
    // The first step blurs level 1 alone, the finish everything from level 2, with INT_MAX for the
    // end of the chain. For 128 wide faces that is the 64 wide level first, then 32 down to 1.
    if (a != nullptr && b != nullptr)
        ConvolveProbeMips(*a, *b, faceMask, finish ? 2 : 1, finish ? INT_MAX : 1, finish);
    if (!finish)
        return;
    FinishProbeRefresh(probe, pair, probe.realtimeTexture);
    probe.hasResult = true;
    probe.refreshPending = false;
    probe.lastResultFrame = CurrentFrame();
    // The entry is rewritten in place, so renderers see the result without a full rebuild. It has
    // to follow the texture and hasResult, since WriteProbeEntries asks the probe for its texture
    // again. An index of -1 means there is no entry to rewrite.
    if (probe.dataIndex >= 0)
        WriteProbeEntries(probe, true);
    probe.needsRender = false;
    // Freed last, after the copy out of A; from here another probe with the same layout may take
    // the pair.
    ReleaseScratchPair(probe.scratchPair);
    probe.scratchPair = -1;
}

int ReflectionProbes::AcquireScratchPair(const ReflectionProbe& probe)
{
    uint64_t key[2];
    ComputeProbeScratchKey(probe, key);
    for (size_t i = 0; i < m_ScratchPairs.size(); ++i)
    {
        ProbeScratchPair& pair = m_ScratchPairs[i];
        // A pair that has lost a texture is passed over and a new one is made instead.
        if (pair.free && pair.key[0] == key[0] && pair.key[1] == key[1] && pair.a.Dereference() != nullptr &&
            pair.b.Dereference() != nullptr)
        {
            pair.free = false;
            return static_cast<int>(i);
        }
    }
    RenderTexture* a = CreateProbeTexture(probe);
    RenderTexture* b = a != nullptr ? CreateProbeTexture(probe) : nullptr;
    // Null when either texture failed. A lone A is destroyed here because no pool entry would own
    // it.
    if (b == nullptr)
    {
        if (a != nullptr)
            DestroySingleObject(a);
        return -1;
    }
    ProbeScratchPair pair;
    pair.key[0] = key[0];
    pair.key[1] = key[1];
    pair.free = false;
    pair.a = PPtr<RenderTexture>(a);
    pair.b = PPtr<RenderTexture>(b);
    m_ScratchPairs.push_back(pair);
    // Probes keep the index, not a pointer: pairs are not removed while the manager lives, but the
    // array may move when it grows.
    return static_cast<int>(m_ScratchPairs.size() - 1);
}

void ReflectionProbes::ReleaseScratchPair(int index)
{
    // Accepts -1, so callers needn't check whether the probe holds a pair.
    if (index >= 0 && size_t(index) < m_ScratchPairs.size())
        m_ScratchPairs[size_t(index)].free = true;
}

ReflectionProbeBlend::Probe ReflectionProbes::DefaultSlot() const
{
    ReflectionProbeBlend::Probe slot;
    slot.center = Vector3f::zero;
    slot.extents = Vector3f(kUnboundedExtent, kUnboundedExtent, kUnboundedExtent);
    const Texture* texture = PPtr<Texture>(m_DefaultReflection.cubemap).Dereference();
    slot.texture = texture != nullptr ? texture->GetTextureID() : GetDefaultTextureForDimension(kTexDimCUBE);
    slot.hdr = texture != nullptr ? DecodeValues(texture, m_DefaultReflection.intensity)
                                  : GetTextureDecodeValues(0, false, m_DefaultReflection.intensity);
    // The zero in w switches box projection off for this slot.
    slot.position = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    return slot;
}

void ReflectionProbes::RebuildProbeData()
{
    m_Cubes.resize_uninitialized(0);
    m_Cards.resize_uninitialized(0);
    // Each array is reserved for the full list, since a probe goes into one or the other by its
    // type.
    m_Cubes.reserve(m_Probes.size());
    m_Cards.reserve(m_Probes.size());
    m_DefaultData.probes[0] = m_DefaultData.probes[1] = DefaultSlot();
    m_DefaultData.weight = 0.0f;
    for (ReflectionProbe* probe : m_Probes)
        WriteProbeEntries(*probe);
}

void ReflectionProbes::WriteProbeEntries(ReflectionProbe& probe, bool rewrite)
{
    bool defaultCube = false;
    const Texture* texture = probe.GetSuppliedTexture(defaultCube);
    const GameObject* go = probe.GetGameObjectPtr();
    const Transform* transform = go != nullptr ? go->GetTransformComponent() : nullptr;
    const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f::zero;
    if (probe.GetType() == ReflectionProbe::kTypeCube)
    {
        CubeData data;
        // Only the position comes from the transform, so the box stays axis-aligned and unscaled
        // however the object is turned.
        data.center = position + probe.GetBoxOffset();
        const Vector3f& size = probe.GetBoxSize();
        // A negative size gives the same box as its positive: (-4, 2, 6) becomes extents (2, 1,
        // 3). Otherwise minimum and maximum would swap and the overlap test would fail.
        data.extents = Vector3f(std::fabs(size.x * 0.5f), std::fabs(size.y * 0.5f), std::fabs(size.z * 0.5f));
        data.texture = texture != nullptr ? texture->GetTextureID() : GetDefaultTextureForDimension(kTexDimCUBE);
        data.decode = DecodeValues(texture, probe.GetIntensityMultiplier());
        data.position = position;
        data.boxProjection = probe.GetBoxProjection() ? 1.0f : 0.0f;
        data.importance = probe.GetImportance();
        if (rewrite)
        {
            // A rewrite keeps the index and the array size. A stale index past the end is ignored,
            // and a negative one turns huge as size_t and fails too.
            if (size_t(probe.dataIndex) < m_Cubes.size())
                m_Cubes[size_t(probe.dataIndex)] = data;
            return;
        }
        probe.dataIndex = static_cast<int>(m_Cubes.size());
        m_Cubes.push_back(data);
    }
    else if (probe.GetType() == ReflectionProbe::kTypeCard)
    {
        CardData data;
        data.position = position;
        data.texture = texture != nullptr ? texture->GetTextureID() : GetDefaultTextureForDimension(kTexDim2D);
        data.decode = DecodeValues(texture, probe.GetIntensityMultiplier());
        if (rewrite)
        {
            if (size_t(probe.dataIndex) < m_Cards.size())
                m_Cards[size_t(probe.dataIndex)] = data;
            return;
        }
        probe.dataIndex = static_cast<int>(m_Cards.size());
        m_Cards.push_back(data);
    }
    else if (!rewrite)
        probe.dataIndex = -1;
}

void ReflectionProbes::SelectProbes(const AABB& rendererBounds, const Transform* anchor, int usage,
                                    ReflectionProbeBlend& out) const
{
    struct Candidate
    {
        int cube;
        float weight;
        int importance;
    };
    Candidate candidates[2];
    int found = 0;
    AABB bounds = rendererBounds;
    // An anchor with its own cube probe settles the choice: full weight, no second probe. A
    // terrain anchor supplies the terrain's bounds; any other moves the renderer's box to the
    // anchor and keeps its size.
    if (anchor != nullptr)
    {
        const GameObject* go = anchor->GetGameObjectPtr();
        const ReflectionProbe* own = go != nullptr ? go->QueryComponent<ReflectionProbe>() : nullptr;
        if (own != nullptr && own->GetType() == ReflectionProbe::kTypeCube && own->dataIndex >= 0 &&
            own->dataIndex < static_cast<int>(m_Cubes.size()))
        {
            candidates[found++] = Candidate{own->dataIndex, 1.0f, m_Cubes[size_t(own->dataIndex)].importance};
            usage = 3;
        }
        else if (Component* terrain = go != nullptr ? go->FindComponentWithExactClassID(kTerrainClassID) : nullptr;
                 terrain != nullptr && GetITerrainManager() != nullptr)
            bounds = GetITerrainManager()->GetTerrainBounds(*terrain);
        else
            bounds.SetCenterAndExtent(anchor->GetPosition(), bounds.GetExtent());
    }
    if (found == 0)
    {
        // The best two by the sort order, kept as the scan goes.
        auto before = [&](const Candidate& a, const Candidate& b) {
            if (a.importance != b.importance)
                return a.importance > b.importance;
            const float d = a.weight - b.weight;
            // Weights less than about 0.003 apart count as equal, and the nearer centre wins:
            // 2.000 against 2.002 gives 0.000004. Such near-equality isn't transitive, so this
            // test doesn't suit std::sort.
            if (d * d > 0.00001f)
                return a.weight > b.weight;
            return SqrMagnitude(m_Cubes[size_t(a.cube)].center - bounds.GetCenter()) <
                   SqrMagnitude(m_Cubes[size_t(b.cube)].center - bounds.GetCenter());
        };
        for (size_t i = 0; i < m_Cubes.size(); ++i)
        {
            const CubeData& cube = m_Cubes[i];
            const Vector3f overlap = Overlap(bounds, AABB(cube.center, cube.extents));
            // Touching boxes pass with an overlap of 0; the negated form also rejects NaN.
            if (!(overlap.x >= 0.0f && overlap.y >= 0.0f && overlap.z >= 0.0f))
                continue;
            // The floor keeps the weight above zero for flat renderers and touching boxes, so the
            // division by w0 + w1 below is always defined.
            Candidate c{static_cast<int>(i), std::max(overlap.x * overlap.y * overlap.z, 0.00001f), cube.importance};
            // Importances 1, 3, 2 in turn give [1], then [3, 1] after the swap, then [3, 2] as the
            // last replaces the 1.
            if (found < 2)
                candidates[found++] = c;
            else if (before(c, candidates[1]))
                candidates[1] = c;
            else
                continue;
            if (found == 2 && before(candidates[1], candidates[0]))
                std::swap(candidates[0], candidates[1]);
        }
    }
    if (found == 0)
    {
        out = m_DefaultData;
        // The weight is the share of probes[0]; the stored record holds 0, so it is raised to full
        // here.
        out.weight = 1.0f;
        return;
    }
    auto slotOf = [&](int cube) {
        const CubeData& data = m_Cubes[size_t(cube)];
        ReflectionProbeBlend::Probe slot;
        slot.center = data.center;
        slot.extents = data.extents;
        slot.texture = data.texture;
        slot.hdr = data.decode;
        slot.position = Vector4f(data.position.x, data.position.y, data.position.z, data.boxProjection);
        return slot;
    };
    out.probes[0] = slotOf(candidates[0].cube);
    // With one probe found the default fills the second slot, which is what usage 2 blends
    // towards.
    out.probes[1] = found > 1 ? slotOf(candidates[1].cube) : m_DefaultData.probes[1];

    if (usage == 3)
        out.weight = 1.0f;
    else
    {
        const Vector3f size = bounds.GetExtent() * 2.0f;
        const float volume = std::max(size.x * size.y * size.z, 0.00001f);
        const float w0 = candidates[0].weight;
        const float f = w0 / volume;
        // For a 2 by 2 by 2 renderer with 6 of its 8 units inside the probe, usage 2 gives 0.75
        // and leaves 0.25 to the default; usage 1 gives 1.
        if (found == 1)
            out.weight = usage == 2 ? std::clamp(f, 0.0f, 1.0f) : 1.0f;
        else if (candidates[0].importance != candidates[1].importance)
            out.weight = f;
        else
        {
            const float w1 = candidates[1].weight;
            // Taken before the loop below grows the slots, which could change which box lies
            // inside the other. Equal boxes fall into the first case.
            const AABB box0(out.probes[0].center, out.probes[0].extents);
            const AABB box1(out.probes[1].center, out.probes[1].extents);
            // An inner box gets the share of the renderer it covers, the outer one the rest:
            // volume 8 and w1 = 2 with box1 inside gives 1 - 2/8 = 0.75. Boxes that merely cross
            // share by overlap: 6 and 2 give 6/8.
            if (Inside(box0, box1))
                out.weight = f;
            else if (!Inside(box1, box0))
                out.weight = w0 / (w0 + w1);
            else
                out.weight = 1.0f - w1 / volume;
        }
    }
    // Box-projected slots reach over the renderer too.
    for (int s = 0; s < found; ++s)
    {
        ReflectionProbeBlend::Probe& slot = out.probes[s];
        if (!(slot.position.w > 0.0f))
            continue;
        // A box over 0..10 with a renderer over 8..12 becomes 0..12, centre 6 and extent 6. The
        // slot is a copy, so m_Cubes keeps the true box, and the probe's position stays as it was.
        MinMaxAABB grown(slot.center - slot.extents, slot.center + slot.extents);
        grown.Encapsulate(bounds.GetMin());
        grown.Encapsulate(bounds.GetMax());
        const AABB box(grown);
        slot.center = box.GetCenter();
        slot.extents = box.GetExtent();
    }
}

void CreateReflectionProbes()
{
    // A second call keeps the existing manager and its probes.
    if (g_ReflectionProbes == nullptr)
        g_ReflectionProbes = new ReflectionProbes();
}

void DestroyReflectionProbes()
{
    // The pointer is cleared after the destructor, so code reached while the textures and camera
    // are destroyed still gets the manager.
    delete g_ReflectionProbes;
    g_ReflectionProbes = nullptr;
}

ReflectionProbes* GetReflectionProbesPtr()
{
    return g_ReflectionProbes;
}

void GetRendererReflectionProbeData(const BaseRenderer& renderer, const AABB& bounds,
                                    const ReflectionProbeBlend& defaultRecord, ReflectionProbeBlend& out)
{
    // With usage 0 or no manager the caller's record is passed through unchanged. An anchor that
    // resolves to null makes SelectProbes use the renderer's own bounds.
    const ReflectionProbes* probes = GetReflectionProbesPtr();
    if (renderer.GetReflectionProbeUsage() > 0 && probes != nullptr)
        probes->SelectProbes(bounds, renderer.GetProbeAnchor().Dereference(), renderer.GetReflectionProbeUsage(), out);
    else
        out = defaultRecord;
}

ReflectionProbeBlend GetCameraDefaultReflectionRecord()
{
    const ReflectionProbes* probes = GetReflectionProbesPtr();
    return probes != nullptr ? probes->GetDefaultData() : GetDefaultReflectionProbeRecord();
}
