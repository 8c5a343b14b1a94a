/*
 * Finds the lights that reach each visible entry and writes them as one flat pair array with an
 * offset per entry. BuildPerObjectLightLists fills a heap record on the calling thread, helped by
 * gather jobs it waits for, then splits the entries among light jobs. Each light job tests its own
 * range and sorts the pairs of every entry there; the combine step joins the jobs' results in
 * entry order and frees the record. The entries, lights and output arrays are reached through raw
 * pointers, so they must outlive the fence.
 */
#include "Runtime/Camera/PerObjectLights.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Sphere.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
const int kPairsPerJob = 500;
const int kReservedLightsPerEntry = 5;
const int kMaximumLightJobs = 64;

// Each light job appends only to its own pairs, so the jobs need no lock. The range is half open:
// begin is in, end is not.
struct PerObjectLightsJobData
{
    int begin;
    int end;
    dynamic_array<PerObjectLightPair> pairs{kMemRenderer};
};

// What the jobs read of one active light, made once per scheduling on the
// main thread (the jobs never follow the light pointer).
struct LightTerms
{
    Matrix4x4f cone;  // spot lights: the cone's clip matrix
    AABB bounds;
    Vector3f position;
    float range = 0.0f;
    // The importance before distance and render mode: times 16 for a
    // directional light with shadows.
    float importance = 0.0f;
    float modeOffset = 0.0f;
    uint32_t cullingMask = 0;
    int group = 0;
    bool usable = false;
    bool directional = false;
    bool baked = false;  // lightmap state 1
};

// One record per scheduling, freed by the combine step.
struct PerObjectLightsRecord
{
    // Labels in parentheses: braces would make numeric arrays of one element.
    PerObjectLightsRecord()
        : marked(kMemRenderer), layerBits(kMemRenderer), bakedLighting(kMemRenderer), localOffsets(kMemRenderer)
    {
    }
    // Nonzero where the entry gets a list; written by the gather jobs, or by the calling thread
    // for rendering paths 2 and 3.
    dynamic_array<uint8_t> marked;
    dynamic_array<uint32_t> layerBits;
    // Per entry: bit 0 has a lightmap, bit 1 lit by global illumination only.
    dynamic_array<uint8_t> bakedLighting;
    // Start of each entry's pairs within its own job's array; the combine step adds the job's
    // base.
    dynamic_array<int32_t> localOffsets;
    VisibleRendererEntry* entries = nullptr;
    int entryCount = 0;
    const ActiveLights* lights = nullptr;
    int renderingPath = 1;
    dynamic_array<int32_t>* offsets = nullptr;
    dynamic_array<PerObjectLightPair>* pairs = nullptr;
    // Per active light, what every entry's test and importance read of it.
    dynamic_array<LightTerms> terms{kMemRenderer};
    bool realtimeLightmaps = false;
    bool realtimeGI = false;
    int jobCount = 0;
    PerObjectLightsJobData jobs[kMaximumLightJobs];
};

const int kGatherChunk = 256;

// What the light jobs read of each entry's renderer: its layer bit, its
// lightmap state and, outside the deferred paths, that it needs a list.
void GatherEntryInputsJob(void* userData, unsigned index)
{
    PerObjectLightsRecord& record = *static_cast<PerObjectLightsRecord*>(userData);
    const size_t begin = static_cast<size_t>(index) * kGatherChunk;
    const size_t end = std::min(begin + kGatherChunk, static_cast<size_t>(record.entryCount));
    const bool deferred = record.renderingPath == 2 || record.renderingPath == 3;
    for (size_t e = begin; e < end; ++e)
    {
        const BaseRenderer* renderer = record.entries[e].renderer;
        // On paths 2 and 3 the calling thread fills marked while these jobs run, so a write here
        // would race with it.
        if (!deferred)
            record.marked[e] = renderer != nullptr ? 1 : 0;
        // Masking with 31 keeps the shift within 32 bits. Layer 5 gives 32, and a null renderer
        // gives 0, which no culling mask matches.
        record.layerBits[e] = renderer != nullptr ? 1u << (static_cast<uint32_t>(renderer->GetLayer()) & 31u) : 0u;
        uint8_t baked = 0;
        if (renderer != nullptr)
        {
            if (renderer->GetLightmapIndexRaw(kLightmapBaked) < kLightmapIndexNotLightmapped)
                baked |= 1u;
            if (IsRealtimeLitRenderer(*renderer, record.realtimeLightmaps, record.realtimeGI))
                baked |= 2u;
        }
        record.bakedLighting[e] = baked;
    }
}

Matrix4x4f SpotConeMatrix(const Light& light)
{
    const float range = light.GetRange();
    Matrix4x4f projection;
    // The near plane scales with the range but stays at least 1e-4: range 100 gives 0.001, range 1
    // gives 0.0001.
    projection.SetPerspectiveCotan(light.GetSpotCotangent(), std::max(range * 1e-5f, 1e-4f), range);
    Matrix4x4f flip;
    flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    return projection * flip * light.GetWorldToLightMatrix();
}

// Opaque and drawn by the deferred path's own pass: lit there, needs no list.
bool IsDeferredCapable(const Orvex::Material* material, int renderingPath)
{
    if (material == nullptr)
        material = Orvex::Material::GetDefaultMaterial();
    if (material == nullptr || material->GetActualRenderQueue() > 2500)
        return false;
    const Shader* shader = material->GetShader();
    const Prismel::RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr)
        return false;
    const int path = renderingPath == 2 ? Prismel::kRenderPathPrePass : Prismel::kRenderPathDeferred;
    return runtime->pathSubShader[path] >= 0;
}

// One material the path cannot handle is enough for the whole renderer to need a list. A renderer
// with no materials is judged by the default material, through the null passed at the end.
bool NeedsLightList(const BaseRenderer& renderer, int renderingPath)
{
    if (renderingPath != 2 && renderingPath != 3)
        return true;
    const int count = renderer.GetMaterialCount();
    for (int i = 0; i < count; ++i)
        if (!IsDeferredCapable(renderer.GetMaterialID(i).Dereference(), renderingPath))
            return true;
    return count == 0 && !IsDeferredCapable(nullptr, renderingPath);
}

// The spot light's cone against the entry's local box: its six planes in the
// entry's local space.
bool SpotConeTouchesEntry(const Matrix4x4f& cone, const VisibleRendererEntry& entry)
{
    // Cone times world matrix maps local space straight to clip space, so the planes come out in
    // local space and the box needs no transforming.
    Plane planes[6];
    ExtractClipPlanes(cone * entry.transformInfo.worldMatrix, planes);
    return IntersectAABBPlaneBounds(entry.transformInfo.localAABB, planes, 6);
}

bool PointLightTouchesEntry(const LightTerms& light, const VisibleRendererEntry& entry)
{
    const Sphere sphere(light.position, light.range);
    // The world box is the cheaper test and rejects first; the second test uses the local box with
    // its transform, which fits a rotated object more tightly.
    if (!IntersectAABBSphere(entry.transformInfo.worldAABB, sphere))
        return false;
    return IntersectTransformedAABBSphere(entry.transformInfo.localAABB, entry.transformInfo.worldMatrix,
                                          static_cast<TransformType>(entry.transformInfo.transformType & 3u), sphere);
}

void PerObjectLightsJob(void* userData, unsigned index)
{
    PerObjectLightsRecord& record = *static_cast<PerObjectLightsRecord*>(userData);
    PerObjectLightsJobData& job = record.jobs[index];
    const LightTerms* terms = record.terms.data();
    const int lightCount = static_cast<int>(record.terms.size());

    for (int e = job.begin; e < job.end; ++e)
    {
        VisibleRendererEntry& entry = record.entries[e];
        // Stored before the skip below, so an entry without a list still has a start, equal to the
        // next entry's, and reads as empty.
        record.localOffsets[static_cast<size_t>(e)] = static_cast<int32_t>(job.pairs.size());
        entry.hasAdditionalLightList = false;
        if (record.marked[static_cast<size_t>(e)] == 0 || entry.renderer == nullptr)
            continue;
        const uint32_t layerBit = record.layerBits[static_cast<size_t>(e)];
        // Lights baked into lightmaps light only what has none, and, beyond
        // the vertex-lit path, nothing that global illumination lights.
        const uint8_t baked = record.bakedLighting[static_cast<size_t>(e)];
        // With only bit 1 set, rendering path 0 keeps baked lights and path 1 skips them; with bit
        // 0 set both skip them.
        const bool skipBakedLights = (baked & 1u) != 0 || (record.renderingPath != 0 && (baked & 2u) != 0);
        const Vector3f& centre = entry.transformInfo.worldAABB.m_Center;
        const size_t first = job.pairs.size();
        bool lastGroupAdded = false;
        for (int l = 0; l < lightCount; ++l)
        {
            const LightTerms& light = terms[l];
            if (!light.usable || (light.cullingMask & layerBit) == 0 || (light.baked && skipBakedLights))
                continue;
            // The bounds tests first: most lights miss most objects.
            const int group = light.group;
            if (group == kLightGroupOnscreenSpot || group == kLightGroupOffscreenSpot)
            {
                if (!IntersectAABBAABB(entry.transformInfo.worldAABB, light.bounds) ||
                    !SpotConeTouchesEntry(light.cone, entry))
                    continue;
            }
            else if (group == kLightGroupOnscreenPoint || group == kLightGroupOffscreenPoint)
            {
                if (!PointLightTouchesEntry(light, entry))
                    continue;
            }
            float importance = light.importance;
            if (!light.directional)
            {
                const float d2 = SqrMagnitude(light.position - centre);
                const float r2 = light.range * light.range;
                // Falls off with squared distance: 1 at the centre, 1/7.25 at half the range, 1/26
                // at the full range. A zero range divides by 1 instead of by zero.
                importance *= 1.0f / (r2 > 0.0f ? 25.0f * d2 / r2 + 1.0f : 1.0f);
            }
            // Added after the falloff, so distance does not weaken the render mode's offset.
            importance += light.modeOffset;
            job.pairs.push_back(PerObjectLightPair{l, importance});
            lastGroupAdded |= group == kLightGroupOffscreenPoint;
        }
        // The index first marks where this entry's pairs begin, so sorting leaves earlier entries'
        // pairs in place. Fewer than two pairs need no sorting. Equal importances may come out in
        // any order.
        if (job.pairs.size() > first + 1)
            std::sort(job.pairs.begin() + first, job.pairs.end(),
                      [](const PerObjectLightPair& a, const PerObjectLightPair& b) { return a.importance > b.importance; });
        entry.hasAdditionalLightList = lastGroupAdded;
    }
}

void CombinePerObjectLights(void* userData)
{
    PerObjectLightsRecord* record = static_cast<PerObjectLightsRecord*>(userData);
    size_t total = 0;
    for (int j = 0; j < record->jobCount; ++j)
        total += record->jobs[j].pairs.size();
    dynamic_array<PerObjectLightPair>& pairs = *record->pairs;
    dynamic_array<int32_t>& offsets = *record->offsets;
    pairs.clear_keep_capacity();
    pairs.reserve(total);
    // One slot more than there are entries: the pairs of entry e run from offsets[e] up to
    // offsets[e + 1], for the last entry too.
    offsets.resize_uninitialized(static_cast<size_t>(record->entryCount) + 1);
    for (int j = 0; j < record->jobCount; ++j)
    {
        const PerObjectLightsJobData& job = record->jobs[j];
        // Jobs are taken in entry order, so the count of pairs written so far is this job's base:
        // if job 0 made 7 pairs, local offset 3 in job 1 becomes 10.
        const int32_t base = static_cast<int32_t>(pairs.size());
        for (int e = job.begin; e < job.end; ++e)
            offsets[static_cast<size_t>(e)] = record->localOffsets[static_cast<size_t>(e)] + base;
        for (const PerObjectLightPair& pair : job.pairs)
            pairs.push_back(pair);
    }
    offsets[static_cast<size_t>(record->entryCount)] = static_cast<int32_t>(pairs.size());
    ORVEX_DELETE(record, kMemTempJobAlloc);
}
}

int GetPerObjectLightJobCount(int lightCount, int entryCount)
{
    if (lightCount <= 0 || entryCount <= 0)
        return 0;
    // Rounds up, in 64 bits so that large products do not overflow: 3 lights and 200 entries are
    // 600 pairs, hence 2 jobs. From 31501 pairs on, the cap of 64 holds.
    const int64_t jobs = (static_cast<int64_t>(lightCount) * entryCount + kPairsPerJob - 1) / kPairsPerJob;
    return static_cast<int>(std::min<int64_t>(jobs, kMaximumLightJobs));
}

void BuildPerObjectLightLists(JobFence& fence, int renderingPath, dynamic_array<VisibleRendererEntry>& entries,
                              const ActiveLights& lights, dynamic_array<int32_t>& offsets,
                              dynamic_array<PerObjectLightPair>& pairs)
{
    const int entryCount = static_cast<int>(entries.size());
    const int lightCount = static_cast<int>(lights.lights.size());
    const int jobCount = GetPerObjectLightJobCount(lightCount, entryCount);
    // Nothing to pair: the fence and both output arrays stay as the caller passed them.
    if (jobCount == 0)
        return;
    PerObjectLightsRecord* record = ORVEX_NEW(PerObjectLightsRecord, kMemTempJobAlloc)();
    record->entries = entries.data();
    record->entryCount = entryCount;
    record->lights = &lights;
    record->renderingPath = renderingPath;
    record->offsets = &offsets;
    record->pairs = &pairs;
    record->marked.resize_uninitialized(static_cast<size_t>(entryCount));
    record->localOffsets.resize_uninitialized(static_cast<size_t>(entryCount));
    record->layerBits.resize_uninitialized(static_cast<size_t>(entryCount));
    record->bakedLighting.resize_uninitialized(static_cast<size_t>(entryCount));
    const LightmapSettings& lightmaps = GetLightmapSettings();
    record->realtimeLightmaps = lightmaps.HasRealtimeLightmaps();
    record->realtimeGI = lightmaps.HasRealtimeGI();
    // Layers and lightmap state are read by jobs while this thread waits for
    // them (nothing changes the renderers meanwhile); materials, which may
    // have to be loaded, only here.
    JobFence gathered;
    ScheduleJobForEach(gathered, &GatherEntryInputsJob, record, (entryCount + kGatherChunk - 1) / kGatherChunk);
    if (renderingPath == 2 || renderingPath == 3)
        for (size_t e = 0; e < entries.size(); ++e)
        {
            const BaseRenderer* renderer = entries[e].renderer;
            record->marked[e] = renderer != nullptr && NeedsLightList(*renderer, renderingPath) ? 1 : 0;
        }
    // The lights' groups come from their counts; a list longer than the
    // counts say leaves the rest in the last group.
    int groupEnd[kLightGroupCount];
    int running = 0;
    // Running sums of the counts: counts starting 1, 2, 0, 3 give ends 1, 3, 3, 6, so light 3
    // skips the empty group and lands in group 3. This relies on the lights being ordered by
    // group.
    for (int g = 0; g < kLightGroupCount; ++g)
        groupEnd[g] = running += lights.counts[g];
    const size_t lightTotal = std::min(static_cast<size_t>(running), lights.lights.size());
    record->terms.resize_initialized(lightTotal);
    int group = 0;
    for (size_t l = 0; l < lightTotal; ++l)
    {
        while (group < kLightGroupCount - 1 && static_cast<int>(l) >= groupEnd[group])
            ++group;
        const ActiveLight& active = lights.lights[l];
        LightTerms& terms = record->terms[l];
        terms.group = group;
        // A null light stays unusable but keeps its slot, since the job's index l must still match
        // lights.lights.
        if (active.light == nullptr)
            continue;
        const Light& light = *active.light;
        terms.usable = true;
        terms.cullingMask = active.cullingMask;
        terms.baked = active.lightmapState == 1;
        terms.directional = active.type == kLightDirectional;
        terms.bounds = active.bounds;
        terms.position = active.position;
        terms.range = active.range;
        terms.importance = active.importance;
        if (terms.directional && light.GetShadows().m_Type != 0)
            terms.importance *= 16.0f;
        terms.modeOffset = GetLightRenderModeImportanceOffset(active.renderMode);
        if (light.GetType() == kLightSpot)
            terms.cone = SpotConeMatrix(light);
    }
    // The light jobs read what the gather jobs wrote, so those must end before the light jobs are
    // scheduled.
    SyncFence(gathered);
    const int perJob = std::max(1, entryCount / jobCount);
    int begin = 0;
    for (int j = 0; j < jobCount && begin < entryCount; ++j)
    {
        PerObjectLightsJobData& job = record->jobs[j];
        job.begin = begin;
        // The last job takes the remainder: 10 entries in 3 jobs give 0 to 3, 3 to 6 and 6 to 10.
        // With more jobs than entries, a job gets one entry and the loop stops early.
        job.end = j == jobCount - 1 ? entryCount : std::min(entryCount, begin + perJob);
        job.pairs.reserve(static_cast<size_t>(job.end - job.begin) * kReservedLightsPerEntry);
        begin = job.end;
        record->jobCount = j + 1;
    }
    // From here the combine step owns the record and may already have freed it, so nothing may
    // touch it after this call.
    ScheduleJobForEach(fence, &PerObjectLightsJob, record, record->jobCount, &CombinePerObjectLights);
}
