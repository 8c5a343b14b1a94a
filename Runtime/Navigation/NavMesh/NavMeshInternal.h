#pragma once
// What the mesh's own files share: its link and off-mesh pools.
#include <cstdint>

#include "Runtime/Navigation/NavMesh/NavMesh.h"

// The head of the link list of a polygon or connection (null when the
// reference resolves to neither).
int32_t* navLinkHeadSlot(dtNavMesh* mesh, PolygonRef ref);
// A link pushed on the head of a list; left out when no link slot can be had.
void navPushLink(dtNavMesh* mesh, int32_t& head, PolygonRef ref, uint8_t edge, uint8_t side, uint8_t limitMin,
                 uint8_t limitMax);
void navReleaseLink(dtNavMesh* mesh, int32_t index);
// A free off-mesh slot (the pool grown when needed), -1 when none can be had.
int32_t navTakeOffMeshSlot(dtNavMesh* mesh);
void navReleaseOffMeshSlot(dtNavMesh* mesh, int32_t index);
// The next salt of a slot: 16 bits, 0 skipped.
uint32_t navNextSalt(uint32_t salt);
