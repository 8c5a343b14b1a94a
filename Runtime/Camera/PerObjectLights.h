#pragma once
#include <cstdint>

#include "Runtime/Camera/CullResults.h"
#include "Runtime/Utilities/dynamic_array.h"

struct JobFence;

// The lights that touch each visible renderer, most important first, built
// on the job system: one flat array of (light index, importance) pairs and
// an offset per visible entry (offsets[count] is the total). Entries drawn
// by a deferred path with opaque, deferred-capable materials get no list.
// Nothing is scheduled without entries or lights. What the lists need of each
// renderer is gathered first by jobs this call waits for (on the main thread,
// which changes nothing meanwhile). The caller waits on fence before reading
// the lists; the entries and lights must stay until then.
void BuildPerObjectLightLists(JobFence& fence, int renderingPath, dynamic_array<VisibleRendererEntry>& entries,
                              const ActiveLights& lights, dynamic_array<int32_t>& offsets,
                              dynamic_array<PerObjectLightPair>& pairs);

// How many jobs share lightCount x entryCount pairs (about 500 each).
int GetPerObjectLightJobCount(int lightCount, int entryCount);
