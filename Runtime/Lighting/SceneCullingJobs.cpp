/*
 * Culls the scene's node lists on worker threads and leaves the indices of the surviving nodes in
 * one visible list per node list. An optional occlusion query runs first and fills the static
 * list; range jobs wait for it, and each writes into its own slice of the output before a combine
 * step closes the gaps. The occlusion state's active flag links the two stages: a failed query
 * clears it, and the range jobs then cull the static list themselves. The records keep pointers to
 * the settings, lists and state, so these must outlive the scheduled work.
 */
#include "Runtime/Lighting/SceneCullingJobs.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/JobRanges.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

namespace
{
const int kMinimumNodesPerJob = 256;
const int kMaximumJobsPerList = kMaxJobRanges;
const int kMaximumOcclusionJobs = 6;

// The start serves twice: as the first node to test and as the offset of the job's slice in the
// visible array. Ranges of a list do not overlap, so jobs can write without locks.
struct CullingJobRange
{
    int list;
    int start;
    int count;
    int visible;
};

// One record per scheduling, freed by its combine step.
struct SceneCullingJobRecord
{
    const SceneCullSettings* settings;
    VisibleIndexList* visibleLists;
    // Settled by the occlusion combine before any list job starts.
    OcclusionQueryState* occlusion;
    int rangeCount;
    // Sized for the largest split of every list at once, so adding ranges needs no bounds test.
    CullingJobRange ranges[kMaximumJobsPerList * kCullListCount];
};

// Tests one range of nodes and writes the indices that pass to the front of its slice, leaving
// their number in the range for the combine.
void CullNodeRangeJob(void* userData, unsigned index)
{
    SceneCullingJobRecord& record = *static_cast<SceneCullingJobRecord*>(userData);
    CullingJobRange& range = record.ranges[index];
    const SceneCullSettings& settings = *record.settings;
    const RendererNodeList& list = settings.lists[range.list];
    // Read when the job runs, not when it is scheduled, because a failed query may have cleared
    // the flag in between.
    const bool occluding = record.occlusion != nullptr && record.occlusion->active;
    // The occlusion combine made the static list already.
    if (occluding && range.list == kCullListStatic)
        return;
    // A node yields at most one index, so the output cannot grow past the range's own slice.
    int* out = record.visibleLists[range.list].indices + range.start;
    int visible = 0;
    const int end = range.start + range.count;
    if (occluding)
    {
        // The cheap layer and LOD tests go first, so the occlusion test gets fewer candidates. It
        // narrows the index list in place and updates the count.
        for (int i = range.start; i < end; ++i)
            if (IsVisibleLayerAndLOD(list.nodes[i], settings))
                out[visible++] = i;
        IUmbra* umbra = GetIUmbra();
        int32_t count = visible;
        umbra->OcclusionCullBounds(list.bounds, umbra->GetOcclusionBuffer(record.occlusion->visibility), out, count);
        visible = 0;
        // Compacts in place: the write position never passes the read position k, so no index is
        // overwritten before it is read.
        for (int k = 0; k < count; ++k)
            if (IsNodeWithinLayerDistance(list.nodes[out[k]], list.bounds[out[k]], settings))
                out[visible++] = out[k];
    }
    else
        for (int i = range.start; i < end; ++i)
        {
            const RendererNode& node = list.nodes[i];
            const AABB& bounds = list.bounds[i];
            if (IsVisibleLayerAndLOD(node, settings) && IsNodeInFrustum(bounds, settings) &&
                IsNodeWithinLayerDistance(node, bounds, settings))
                out[visible++] = i;
        }
    // The callback may drop further indices from this slice. It can run on several threads at
    // once, one call per range.
    if (settings.callback != nullptr)
    {
        const int kept = settings.callback(list, out, visible, settings.userData);
        // The returned number is held between 0 and what was passed in: with 40 visible, a return
        // of 50 counts as 40 and -1 as 0.
        visible = kept < 0 ? 0 : (kept < visible ? kept : visible);
    }
    range.visible = visible;
}

// Joins the slices of each list into one run without gaps, then frees the record, which nothing
// may use afterwards.
void CombineCulledRanges(void* userData)
{
    SceneCullingJobRecord* record = static_cast<SceneCullingJobRecord*>(userData);
    const bool occluding = record->occlusion != nullptr && record->occlusion->active;
    // With occlusion active the static list already holds its final count from the query, so it
    // must not be cleared.
    for (int k = 0; k < kCullListCount; ++k)
        if (!(occluding && k == kCullListStatic))
            record->visibleLists[k].count = 0;
    for (int r = 0; r < record->rangeCount; ++r)
    {
        const CullingJobRange& range = record->ranges[r];
        if (occluding && range.list == kCullListStatic)
            continue;
        VisibleIndexList& list = record->visibleLists[range.list];
        // Ranges were recorded in ascending order, so the target never lies beyond the source. If
        // ranges at 0 and 256 keep 200 each, the second moves from 256 to 200; the two areas
        // overlap, hence memmove and not memcpy.
        if (list.count != range.start && range.visible > 0)
            std::memmove(list.indices + list.count, list.indices + range.start, sizeof(int) * range.visible);
        list.count += range.visible;
    }
    ORVEX_DELETE(record, kMemTempJobAlloc);
}
}

namespace
{
// One record per query, freed by its combine step.
struct OcclusionQueryRecord
{
    const SceneCullSettings* settings;
    VisibleIndexList* staticList;
    OcclusionQueryState* state;
    int jobCount;
    // Entry 0 is borrowed from the query state; the others are made for this query and destroyed
    // by its combine.
    OcclusionVisibility* visibilities[kMaximumOcclusionJobs];
    // Each job writes only its own entry, so no locking is needed.
    bool failed[kMaximumOcclusionJobs];
};

void OcclusionQueryJob(void* userData, unsigned index)
{
    OcclusionQueryRecord& record = *static_cast<OcclusionQueryRecord*>(userData);
    // A true return counts as a failure.
    record.failed[index] =
        GetIUmbra()->QueryVisibility(record.visibilities[index], *record.settings, record.state->data,
                                     record.state->portalStates, static_cast<int32_t>(index), record.jobCount);
}

// Merges the partial results and builds the static visible list, or turns occlusion off if the
// query failed.
void CombineOcclusionQuery(void* userData)
{
    OcclusionQueryRecord* record = static_cast<OcclusionQueryRecord*>(userData);
    IUmbra* umbra = GetIUmbra();
    OcclusionQueryState& state = *record->state;
    bool failed = false;
    for (int i = 0; i < record->jobCount; ++i)
        failed |= record->failed[i];
    // One failed job spoils the whole query. Clearing the flag sends the waiting range jobs down
    // the path with the plane tests, static list included.
    if (failed)
        state.active = false;
    else
    {
        umbra->CombineVisibilities(state, state.data, record->visibilities, record->jobCount);
        // The static nodes sit in the data's order: object indices are node
        // indices. Indices past the list (or the array) are dropped.
        const SceneCullSettings& settings = *record->settings;
        const RendererNodeList& list = settings.lists[kCullListStatic];
        VisibleIndexList& visible = *record->staticList;
        // With 1000 nodes and room for 800 indices, just nodes 0 to 799 are considered, the same
        // limit the range jobs work under.
        const int reachable = list.count < visible.capacity ? list.count : visible.capacity;
        const int merged = state.visibleCount < visible.capacity ? state.visibleCount : visible.capacity;
        int kept = 0;
        for (int i = 0; i < merged; ++i)
        {
            const int node = state.visibleObjects[i];
            if (node < 0 || node >= reachable)
                continue;
            // The query does not replace the layer, LOD and layer distance tests, so these are
            // still applied to its results.
            if (IsVisibleLayerAndLOD(list.nodes[node], settings) &&
                IsNodeWithinLayerDistance(list.nodes[node], list.bounds[node], settings))
                visible.indices[kept++] = node;
        }
        visible.count = kept;
    }
    // Starts at 1 because entry 0 belongs to the state, and the range jobs still use it for their
    // occlusion tests.
    for (int i = 1; i < record->jobCount; ++i)
        umbra->DestroyVisibility(record->visibilities[i], true);
    ORVEX_DELETE(record, kMemTempJobAlloc);
}

void ScheduleOcclusionQuery(JobFence& fence, const SceneCullSettings& settings, VisibleIndexList* visibleLists,
                            OcclusionQueryState& state, unsigned workers)
{
    IUmbra* umbra = GetIUmbra();
    if (umbra == nullptr || state.visibility == nullptr)
    {
        // Cleared before the ranges are planned, so the static list is split up like the others;
        // the fence stays empty.
        state.active = false;
        return;
    }
    OcclusionQueryRecord* record = ORVEX_NEW(OcclusionQueryRecord, kMemTempJobAlloc)();
    record->settings = &settings;
    record->staticList = &visibleLists[kCullListStatic];
    record->state = &state;
    // Fewer than three workers get the query as a single job; otherwise it is cut into six parts.
    record->jobCount = workers < 3 ? 1 : kMaximumOcclusionJobs;
    record->visibilities[0] = state.visibility;
    for (int i = 1; i < record->jobCount; ++i)
        record->visibilities[i] = umbra->CreateVisibility(state.data, nullptr);
    for (bool& failed : record->failed)
        failed = false;
    ScheduleJobForEach(fence, &OcclusionQueryJob, record, record->jobCount, &CombineOcclusionQuery);
}
}

// Makes the split into a scratch array and keeps only the number of ranges.
int GetCullingJobCount(int nodeCount, unsigned workerCount)
{
    JobRange ranges[kMaxJobRanges];
    return SplitJobRanges(ranges, nodeCount, kMinimumNodesPerJob, workerCount);
}

int CountCullingNodeLists(const SceneCullSettings& settings)
{
    int count = 0;
    for (const RendererNodeList& list : settings.lists)
        count += list.count != 0 ? 1 : 0;
    return count;
}

void ScheduleSceneCullingJobs(JobFence& occlusionFence, JobFence& groupFence, const SceneCullSettings& settings,
                              VisibleIndexList* visibleLists, OcclusionQueryState* occlusion)
{
    // Without a query the range jobs depend on this empty fence, not on one left over from an
    // earlier use.
    occlusionFence = JobFence();
    const unsigned workers = GetJobQueueThreadCount();
    // Has to come before the ranges are planned, since it may clear the active flag that the job
    // count for the static list depends on.
    if (occlusion != nullptr && occlusion->active)
        ScheduleOcclusionQuery(occlusionFence, settings, visibleLists, *occlusion, workers);
    SceneCullingJobRecord* record = ORVEX_NEW(SceneCullingJobRecord, kMemTempJobAlloc)();
    record->settings = &settings;
    record->visibleLists = visibleLists;
    record->occlusion = occlusion;
    record->rangeCount = 0;
    for (int k = 0; k < kCullListCount; ++k)
    {
        const int nodes = settings.lists[k].count;
        // A list larger than its visible array is culled only as far as the
        // array reaches: the jobs never write past it.
        const int reachable = nodes < visibleLists[k].capacity ? nodes : visibleLists[k].capacity;
        // With occlusion the static list is one job (it does the plane
        // tests alone should the query fail).
        const int jobs = occlusion != nullptr && occlusion->active && k == kCullListStatic
                             ? (reachable > 0 ? 1 : 0)
                             : GetCullingJobCount(reachable, workers);
        JobRange split[kMaxJobRanges];
        // Returns how many ranges were really made, and only those are recorded.
        const int made = SplitJobRangesInto(split, reachable, jobs);
        for (int j = 0; j < made; ++j)
        {
            CullingJobRange& range = record->ranges[record->rangeCount++];
            range.list = k;
            range.start = split[j].first;
            range.count = split[j].count;
            range.visible = 0;
        }
    }
    if (record->rangeCount == 0)
    {
        CombineCulledRanges(record);
        return;
    }
    // The dependency makes the range jobs wait until the query's combine has settled the active
    // flag.
    ScheduleJobForEachDepends(groupFence, &CullNodeRangeJob, record, record->rangeCount, occlusionFence,
                              &CombineCulledRanges);
}
