#pragma once
// The one road by which mesh holders reach a graph: the SLAM mapper's meshes
// and the terrain builder's surface, navigation and prop meshes alike go out
// as "AttributeMesh"es (source "SLAMMapper") carrying KitMesh copies, so
// consumers keep them beyond the holder's lock and later passes change
// nothing they hold.
#include <cstdint>

#include "Tracking/Base/KitTime.h"

namespace VRIX
{
class MeshBuffer;
class NodeGraph;

// What a publication stamps on the attributes of one holder.
struct MeshStamp
{
    int32_t kind = 0;
    // The id of a whole mesh (its parts are numbered by their own ids + 1).
    int32_t id = 0;
    // The parts' parent (the surface of a prop; -1 none).
    int32_t parentId = -1;
    KitTimestamp time;
    // A whole mesh's pose (rotation row by row, then translation); null
    // leaves the identity.
    const float* pose = nullptr;
    // A triangle table whose positions channel exists but holds no vertex
    // goes out as an empty whole mesh (the mapper's meshes: consumers see it
    // emptied), else the holder is taken by its parts (terrain's meshes).
    bool emptyIsWhole = false;
};

// The holder, whose lock the caller holds, into the graph: one mesh when its
// triangle table has vertices (or, with emptyIsWhole, a positions channel;
// the line table's indices as its second list),
// else one per part, first the producers' entries, then the pieces (props'
// boxes), each by its id + 1 (an unset id by its place in its list), with its
// box as centre, half extents, 0, 0 and its rotation about z. Every
// attribute carries id (value A), revision (B), kind (C), parent (last).
// Indices go whole (the carrier's are 32-bit). The number published; all
// false when the pool had no attribute for some mesh or part.
uint64_t PublishLockedMesh(NodeGraph& graph, MeshBuffer& mesh, const MeshStamp& stamp, bool& all);
}
