/*
 * Gives the per-frame skinning call an empty body without state.
 */
#include "Runtime/Filters/SkinnedMeshRenderer.h"

void UpdateAllSkinnedMeshes()
{
}
