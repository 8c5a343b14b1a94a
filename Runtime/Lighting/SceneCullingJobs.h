#pragma once

struct JobFence;
struct OcclusionQueryState;
struct SceneCullSettings;
struct VisibleIndexList;

// Culls the settings' five node lists on the job system: each list in
// chunks of at least 256 nodes (at most 16 jobs per list), every job writing
// its survivors in place in its own range of the list's visible array, then
// one combine step that closes the gaps. groupFence completes when every
// visible list is final.
//
// With an active occlusion query (occlusion non-null) the occlusion module's
// query runs first on occlusionFence (one job, six with three or more
// workers); its combine step merges the jobs' results and filters the
// static list's visible nodes with the layer, LOD and layer-distance tests.
// The static list then gets one job that does nothing, and the other lists
// test bounds against the occlusion buffer instead of the planes. A failed
// query turns occlusion off for this culling: every list, the static one
// too, is plane-culled as without it.
void ScheduleSceneCullingJobs(JobFence& occlusionFence, JobFence& groupFence, const SceneCullSettings& settings,
                              VisibleIndexList* visibleLists, OcclusionQueryState* occlusion = nullptr);

// The number of the five lists that have nodes.
int CountCullingNodeLists(const SceneCullSettings& settings);

// How many jobs a list of nodeCount nodes is split into.
int GetCullingJobCount(int nodeCount, unsigned workerCount);
