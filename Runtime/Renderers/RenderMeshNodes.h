#pragma once

struct BatchedDraw;
struct ChannelAssignments;

// Draws a run of mesh-renderer entries with one applied pass. Until static
// and small-mesh batching come, each entry is one draw of its submesh with
// its world matrix.
void RenderMeshNodes(const BatchedDraw* draws, int count, const ChannelAssignments& channels);
