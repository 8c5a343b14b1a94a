/*
 * Copies a locked holder's channels into pooled attributes and hands them to the graph's store.
 * PublishLockedMesh chooses between the whole mesh and its parts, and PublishOne does the copying,
 * stamping and publishing for either. A failure is recorded but does not stop the parts after it.
 */
#include "Tracking/SLAMMapper/MeshPublication.h"

#include <vector>

#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"

namespace VRIX
{
namespace
{
bool PublishOne(NodeGraph& graph, const MeshChannels& table, const MeshChannels* second, int32_t id,
                int32_t parentId, uint64_t revision, const MeshStamp& stamp, const float* box, const float* pose)
{
    SmartPtr<AttributeMesh> attribute(graph.attributePool().acquire<AttributeMesh>());
    if (!attribute)
        return false;
    SmartPtr<KitMesh> mesh(new KitMesh());
    CopyOutMesh(table, second, *mesh);
    attribute->setValueA(id);
    // Only the low 32 bits of the revision travel: 4294967297 arrives as 1.
    attribute->setValueB(static_cast<int32_t>(revision));
    attribute->setValueC(stamp.kind);
    attribute->setLast(parentId);
    attribute->setMesh(mesh.get());
    if (box != nullptr)
    {
        // A box must hold seven floats, box[6] being the last one read.
        const float block[9] = {box[0], box[1], box[2], box[3], box[4], box[5], 0.0f, 0.0f, box[6]};
        attribute->setBlock(block);
    }
    if (pose != nullptr)
        attribute->setPose(pose);
    attribute->setDataTime(stamp.time);
    attribute->setSource("SLAMMapper");
    return graph.store().publish(attribute.get());
}
}

uint64_t PublishLockedMesh(NodeGraph& graph, MeshBuffer& mesh, const MeshStamp& stamp, bool& all)
{
    all = true;
    const uint64_t revision = mesh.lockedRevision();
    uint64_t published = 0;
    // Once a mesh is not sent, all stays false, whether the pool or the store refused it.
    auto count = [&](bool sent) {
        published += sent ? 1 : 0;
        all = all && sent;
    };
    const MeshChannels& table = mesh.triangleTable();
    if (table.hasChannel(MeshChannels::kPositions) && (table.vertexCount() > 0 || stamp.emptyIsWhole))
    {
        count(PublishOne(graph, mesh.triangleTable(), &mesh.lineTable(), stamp.id, stamp.parentId, revision, stamp,
                         nullptr, stamp.pose));
        // Returning here keeps the same holder from also going out by its parts.
        return published;
    }
    const std::vector<MeshBufferEntry>& entries = mesh.entries();
    for (size_t p = 0; p < entries.size(); ++p)
    {
        const MeshBufferEntry& part = entries[p];
        // An unset id at place 2 goes out as 3 and a set id of 0 as 1, so a part's value A starts
        // at 1.
        const int32_t id = part.id >= 0 ? part.id : static_cast<int32_t>(p);
        count(PublishOne(graph, *part.triangles, nullptr, id + 1, stamp.parentId, revision, stamp, part.box,
                         nullptr));
    }
    const KitVector<MeshPiece>& pieces = mesh.pieces();
    for (uint64_t p = 0; p < pieces.size(); ++p)
    {
        const MeshPiece& piece = pieces[p];
        const int32_t id = piece.id >= 0 ? piece.id : static_cast<int32_t>(p);
        count(PublishOne(graph, *piece.mainChannels, nullptr, id + 1, stamp.parentId, revision, stamp, piece.box,
                         nullptr));
    }
    return published;
}
}
