#pragma once

struct JobFence;
struct SceneCullSettings;
struct VisibleIndexList;

// Culls the settings' five node lists on the job system: each list in
// chunks of at least 256 nodes (at most 16 jobs per list), every job writing
// its survivors in place in its own range of the list's visible array, then
// one combine step that closes the gaps. groupFence completes when every
// visible list is final. Occlusion is never active until an occlusion
// module exists, so occlusionFence stays empty.
void ScheduleSceneCullingJobs(JobFence& occlusionFence, JobFence& groupFence, const SceneCullSettings& settings,
                              VisibleIndexList* visibleLists);

// The number of the five lists that have nodes.
int CountCullingNodeLists(const SceneCullSettings& settings);

// How many jobs a list of nodeCount nodes is split into.
int GetCullingJobCount(int nodeCount, unsigned workerCount);
