#pragma once

struct BatchedDraw;
struct ChannelAssignments;

// Draws a run of mesh-renderer (or mesh intermediate-renderer) entries with one applied pass as cheaply as
// it can: neighbours of one static batch as one draw of several ranges,
// small movable meshes (when dynamicBatching allows) transformed on the CPU
// into the device's dynamic buffer and drawn as one, the rest one by one.
void RenderMeshNodes(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                     bool dynamicBatching = true);
