// OrvexEngine.Terrain: a script seams terrains laid side by side, so that
// every camera fixes the cracks across their edges.
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Terrain/Terrain.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// A null or destroyed neighbour is none; the links are kept as references,
// so a neighbour destroyed later is none too.
void Terrain_SetNeighbors(ScriptingObjectPtr self, ScriptingObjectPtr left, ScriptingObjectPtr top,
                          ScriptingObjectPtr right, ScriptingObjectPtr bottom)
{
    ScriptingThis<Terrain>(self).SetNeighbors(ScriptingObjectArgument<Terrain>(left), ScriptingObjectArgument<Terrain>(top),
                                              ScriptingObjectArgument<Terrain>(right),
                                              ScriptingObjectArgument<Terrain>(bottom));
}
}

void CollectTerrainBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Terrain::SetNeighbors", &Terrain_SetNeighbors),
    });
}
