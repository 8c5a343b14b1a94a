#pragma once
// The meshes of the fused volume: a mesh's data channels, the locked mesh
// holder the kit reads, the reconstruction's two meshes, and the steps the
// mesh builder runs on volume copies (per-block surface extraction, merge,
// publication, the full extraction with its final mesh and X3D export). The
// surface of one block comes from its cells alone (blocks share a face of
// voxels) by marching cubes (Meshing/BlockMeshes.h), its seam normals merged
// with the changed neighbours' when the settings say; the full extraction is
// the whole-volume mesh (Meshing/SurfaceMesh.h), one vertex per cut edge.
// Meshes are made in volume metres and moved by the volume pose when they
// are merged. Smoothing and colouring pass the mesh through as it is;
// texturing is Texturing/'s.
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMReconstruction/MapMeshes/LabelledPoint.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshSource.h"

namespace VRIX
{
class KitMesh;
struct KeyframeTexture;
struct DepthFusionSettings;
struct MeshingTables;

// Vertex positions and normals (three floats each), optional colours (three
// bytes each), texture coordinates (two floats each), triangles (three
// vertex indices each, 32 or 16 bits) and face normals (three floats per
// triangle). A table may take its positions and normals from another
// (sharedVertices), so several tables index one vertex array.
//
// The channels are the kit's slots (attribute, element type): (0, 1)
// positions, (1, 1) normals, (2, 2) texture coordinates, (3, 4) colours,
// (4, 6) and (4, 5) indices, (5, 1) face normals. A channel exists once its
// revision is not 0; every writer raises the revision of each channel it
// changes or replaces. Tables inside a MeshBuffer are touched under its
// lock; others belong to one thread.
class MeshChannels : public KitRefCounted
{
public:
    enum Channel
    {
        kPositions,
        kNormals,
        kTextureCoordinates,
        kColours,
        kIndices,
        kShortIndices,
        kFaceNormals,
        kChannelCount
    };

    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<uint8_t> colours;
    std::vector<float> textureCoordinates;
    std::vector<uint32_t> indices;
    // 16-bit triangle indices, read where a table has no 32-bit ones.
    std::vector<uint16_t> shortIndices;
    std::vector<float> faceNormals;
    SmartPtr<MeshChannels> sharedVertices;
    uint64_t revisions[kChannelCount] = {};

    uint64_t vertexCount() const { return vertexPositions().size() / 3; }
    uint64_t triangleCount() const { return indices.size() / 3; }
    // The positions and normals this table's indices refer to.
    const std::vector<float>& vertexPositions() const
    {
        return sharedVertices ? sharedVertices->vertexPositions() : positions;
    }
    const std::vector<float>& vertexNormals() const
    {
        return sharedVertices ? sharedVertices->vertexNormals() : normals;
    }

    // The channel of a slot; kChannelCount for a slot no channel fills (an
    // element type outside 0..6 among them).
    static Channel channelAt(int32_t attribute, int32_t elementType);
    bool hasChannel(Channel channel) const { return channel < kChannelCount && revisions[channel] != 0; }
    // Makes the slot's channel when it does not exist: its elements
    // emptied, its revision 2 (made at 1, raised for its type). False, the
    // table untouched, when the channel exists or the slot holds none.
    bool createChannel(int32_t attribute, int32_t elementType);

    // The idioms of the table's users, on typed channels:
    // get or create: the channel's elements, the channel made first when it
    // does not exist;
    template<Channel C>
    auto& channel()
    {
        if (revisions[C] == 0)
        {
            elements<C>().clear();
            revisions[C] = 2;
        }
        return elements<C>();
    }
    // write: after resizing and filling a channel's elements;
    void raise(Channel c) { ++revisions[c]; }
    // exchange: a freshly built array handed to the channel without a copy
    // (the channel's old elements go back in the array);
    template<Channel C, class T>
    void exchange(std::vector<T>& array)
    {
        elements<C>().swap(array);
        ++revisions[C];
    }
    // share: this table indexes the other's vertices, and a change through
    // either is seen by both (null stops sharing);
    void shareVertices(MeshChannels* other) { sharedVertices = other; }
    // clear all: every channel emptied (its storage kept), each existing one
    // raised by 2.
    void clearAll();
    // copy out: CopyOutMesh below.

    // clearAll, and the table takes its vertices from no other.
    void clear();
    // Appends another mesh, its indices moved past this one's vertices.
    void append(const MeshChannels& other);
    // A deep copy of the contents and revisions (shared vertices copied in).
    void copyContents(const MeshChannels& other);
    // Every triangle split into four at its edges' midpoints (shared by the
    // edge's two triangles; normals the ends' mean, not renormalised);
    // colours are left for the caller to make again.
    void subdivide();
    // The meshes' positions, normals, colours and triangles concatenated
    // into out, each mesh's indices moved past the vertices before it.
    static void mergeList(const std::vector<const MeshChannels*>& meshes, MeshChannels& out);

private:
    // f(the channel's elements), for a channel named at run time.
    template<class F>
    void visit(Channel c, F f)
    {
        switch (c)
        {
            case kPositions:
                return f(positions);
            case kNormals:
                return f(normals);
            case kTextureCoordinates:
                return f(textureCoordinates);
            case kColours:
                return f(colours);
            case kIndices:
                return f(indices);
            case kShortIndices:
                return f(shortIndices);
            case kFaceNormals:
                return f(faceNormals);
            case kChannelCount:
                return;
        }
    }
    template<Channel C>
    auto& elements()
    {
        if constexpr (C == kPositions)
            return positions;
        else if constexpr (C == kNormals)
            return normals;
        else if constexpr (C == kTextureCoordinates)
            return textureCoordinates;
        else if constexpr (C == kColours)
            return colours;
        else if constexpr (C == kIndices)
            return indices;
        else if constexpr (C == kShortIndices)
            return shortIndices;
        else
        {
            static_assert(C == kFaceNormals);
            return faceNormals;
        }
    }
};

// What a consumer keeps of a mesh beyond its holder's lock: the table's
// vertices (its own or those it shares), normals and triangles (its 32-bit
// indices, else its 16-bit ones), and the second table's indices (a
// surface's outline as a closed sequence of vertex indices; none without a
// second table), replacing the mesh's lists. Call it under the holder's lock.
void CopyOutMesh(const MeshChannels& table, const MeshChannels* second, KitMesh& out);

// An element of a mesh holder's piece list: its main table, with positions,
// normals, texture coordinates, colours and 32-bit triangles made at
// construction; its index table, with 32-bit indices of its own over the
// main table's vertices (shared); the scale of its colour bytes; an object
// its user may set; its box (an oriented box of seven floats in the plane
// frame) and id (-1 unset). Copies share both tables and the object.
struct MeshPiece
{
    MeshPiece();
    // Every channel of both tables emptied (a missing one made first), the
    // scale 1, the object let go, the id -1.
    void clear();
    // Cleared, then the closed box mesh of an oriented box (centre, half
    // extents, rotation about z; box point l at centre + Rz(-rotation) l):
    // 24 vertices, four per face with the face's normal, and 12 triangles
    // counter-clockwise seen from outside.
    void setBox(const float box[7]);

    SmartPtr<MeshChannels> mainChannels;
    SmartPtr<MeshChannels> indexChannels;
    float scale = 1.0f;
    SmartPtr<KitRefCounted> object;
    float box[7] = {0, 0, 0, 0, 0, 0, 0};
    int32_t id = -1;
};

// One part of a published mesh: its triangle table, its line table, the
// colour scale of its colour bytes (a byte b stands for factor x b / 255),
// its texture and the keyframe it is textured from (-1 for none), its box
// (six floats, then a seventh the mapper publishes last) and its id (-1
// unset: the mapper then numbers it by its place in the list).
struct MeshBufferEntry
{
    MeshBufferEntry() : triangles(new MeshChannels()), lines(new MeshChannels()) {}
    SmartPtr<MeshChannels> triangles;
    SmartPtr<MeshChannels> lines;
    float factor = 1.0f;
    SmartPtr<SharedImage> texture;
    int32_t keyframeIndex = -1;
    float box[7] = {0, 0, 0, 0, 0, 0, 0};
    int32_t id = -1;
};

struct MeshBox
{
    float centre[3] = {0, 0, 0};
    float halfExtents[3] = {0, 0, 0};
    uint32_t word = 0;
};

// What a reader takes of a published mesh: deep copies under the lock.
struct MeshBufferContents
{
    MeshBufferContents() : triangles(new MeshChannels()), lines(new MeshChannels()) {}
    SmartPtr<MeshChannels> triangles;
    SmartPtr<MeshChannels> lines;
    std::vector<MeshBufferEntry> entries;
    MeshBox box;
    float colourGain = 1.0f;
    uint64_t revision = 0;
};

// A mesh the kit reads while the builder replaces it: a triangle table, a
// line table, entries (parts textured from keyframes) and a box, under a
// lock, with a revision counted up by every change. Writers build their
// arrays first, take the lock only to exchange contents, and free the old
// arrays after it.
class MeshBuffer : public KitRefCounted
{
public:
    // Constructed as a reset leaves it.
    explicit MeshBuffer(int32_t id = 0, uint8_t flag = 0);
    int32_t id() const { return m_Id; }
    bool isValid() const { return true; }
    // The mesh's kind byte, fixed at construction (the fused surface's 1).
    uint8_t flag() const { return m_Flag; }
    // The edge of the square or cube a map-point mesh covers (1 for others).
    float scale() const { return m_Scale.load(std::memory_order_relaxed); }
    void setScale(float scale) { m_Scale.store(scale, std::memory_order_relaxed); }
    void publish(const MeshChannels& data);
    void clear();
    // A copy of the triangle table (and the revision).
    void copy(MeshChannels& out, uint64_t* revision = nullptr) const;
    void read(MeshBufferContents& out) const;
    uint64_t revision() const;
    uint64_t vertexCount() const;

    // The writers' side: held between lock and unlock.
    void lock() const { m_Lock.lock(); }
    void unlock() const { m_Lock.unlock(); }
    MeshChannels& triangleTable() { return *m_Triangles; }
    MeshChannels& lineTable() { return *m_Lines; }
    std::vector<MeshBufferEntry>& entries() { return m_Entries; }
    MeshBox& box() { return m_Box; }
    // The scale of the triangle table's colour bytes (a byte b stands for
    // gain x b / 255); 1 after clear.
    float& colourGain() { return m_ColourGain; }
    float colourGain() const { return m_ColourGain; }
    // The pieces a mesh of several parts is published as (props' boxes);
    // clear leaves them.
    KitVector<MeshPiece>& pieces() { return m_Pieces; }
    const KitVector<MeshPiece>& pieces() const { return m_Pieces; }
    // The labelled map points a map-point mesh was built from.
    KitVector<LabelledPoint>& points() { return m_Points; }
    const KitVector<LabelledPoint>& points() const { return m_Points; }
    void advanceRevision() { ++m_Revision; }
    // The revision for a reader that holds the lock.
    uint64_t lockedRevision() const { return m_Revision; }
    // A producer's own bookkeeping, under the lock: the mesh's weight (1
    // after reset), an index list, a name and three counters.
    float& weight() { return m_Weight; }
    KitVector<uint32_t>& indices() { return m_Indices; }
    KitString& name() { return m_Name; }
    int32_t& counter(int n) { return m_Counters[n]; }
    // A producer's fresh start: revision and counters 0, every present
    // channel of both tables emptied (its change counter raised by two),
    // weight 1, the index list emptied (storage kept). Takes no lock: the
    // caller holds it or owns the buffer alone.
    void reset();

private:
    const int32_t m_Id;
    const uint8_t m_Flag;
    mutable KitMutex m_Lock;  // guards everything below; a leaf
    SmartPtr<MeshChannels> m_Triangles;
    SmartPtr<MeshChannels> m_Lines;
    std::vector<MeshBufferEntry> m_Entries;
    MeshBox m_Box;
    float m_ColourGain = 1.0f;
    KitVector<LabelledPoint> m_Points;
    KitVector<MeshPiece> m_Pieces;
    uint64_t m_Revision = 0;
    float m_Weight = 1.0f;
    KitVector<uint32_t> m_Indices;
    KitString m_Name;
    int32_t m_Counters[3] = {0, 0, 0};
    std::atomic<float> m_Scale{1.0f};
};

// The depth fusion's mesh source: mesh 0 (id 2, flag 1) the fused surface,
// mesh 1 (id 3, flag 0) the textured one. The reconstruction worker writes
// both under their locks; the back end's MeshCreator task for the source
// changes nothing (update answers true) and its reset clears both.
class ReconstructionMeshSet : public MeshSource
{
public:
    ReconstructionMeshSet();
    // Retained; null out of range.
    SmartPtr<MeshBuffer> meshAt(int32_t index) const;
    // Each mesh cleared under its own lock (MeshBuffer::clear).
    void clearMeshes();

    bool update(SLAMMap& map) override;
    bool reset() override;
    // Marks the source whose meshes a worker writes on its own thread.
    virtual bool isWorkerFed() const { return true; }
};

// What a meshing pass took (seconds) and made.
struct MeshPassStatistics
{
    double extraction = 0;
    double smoothing = 0;
    double merge = 0;
    double texturing = 0;
    uint64_t triangles = 0;
    uint8_t done = 0;
};

using BlockMeshCache = std::unordered_map<BlockKey, SmartPtr<MeshChannels>, BlockKeyHash>;

// The surface of one block of the volume (where every corner of a cell has
// weight), in world positions, appended to out.
void ExtractBlockSurface(const DepthFusionVolume& volume, const BlockKey& key, const VoxelBlock& block,
                         MeshChannels& out);
// The mesh appended to out with its positions and normals moved by the
// pose (rotation row by row, then translation).
void AppendPosedMesh(const MeshChannels& mesh, const float pose[12], MeshChannels& out);
// Every cached block mesh into out (emptied first), moved by the volume pose.
void MergeCachedBlocks(const DepthFusionVolume& volume, const BlockMeshCache& blocks, MeshChannels& out);

// The changed blocks of the copy extracted into the cache (seam normals
// merged when the settings' seam switch is set), then every cached block
// merged into the channel table in world positions.
void buildMesh(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged, MeshingTables& tables,
               const DepthFusionSettings& settings, MeshPassStatistics& statistics);
void publishMesh(const MeshChannels& merged, MeshBuffer& mesh, MeshPassStatistics& statistics);
// The whole-volume mesh of the volume (cells whose corner weights all
// exceed the minimum weight) into out in world positions; progress (when
// given) runs 0 to 99 by blocks. Stops early, out empty, when stop is set.
// The triangles made.
uint64_t extractFullVolume(const DepthFusionVolume& volume, MeshChannels& out, MeshingTables& tables,
                           int32_t minimumWeight, MeshPassStatistics& statistics, std::atomic<int32_t>* progress,
                           const std::atomic<bool>& stop);
// The extracted mesh into the buffer; with weld, vertices at one position
// become one.
void buildFinalMesh(const MeshChannels& extracted, bool weld, MeshBuffer& mesh, MeshPassStatistics& statistics);
// The mesh as an X3D scene at the path: "Switch" (choice 0) holding a
// "Group" of the shapes below. The path's directory is made first; 0 for
// no mesh, else 1, whether or not the directory, a texture or the scene
// could be written (the export is a debug aid and never fails the caller).
// The texture files are written beside the scene file, replacing files of
// their names there.
int32_t ExportMeshX3D(const StoragePath& path, const MeshBuffer* mesh);
// The mesh's "Shape" elements into the writer's current element: one per
// textured entry (its texture as "k000.png" onward beside the scene path,
// grey as an 8-bit and RGB565 as a 24-bit PNG, another format referred to
// but not written), or, without entries, one from the triangle table (its
// 16-bit indices when it has any, else its 32-bit ones). Colours are scaled
// by the entry's (or the mesh's) colour gain and clamped to 1; texture
// coordinates are flipped to (u, 1 - v). The mesh is read under its lock.
class X3DWriter;
void WriteReconstructionShapes(X3DWriter& writer, const StoragePath& path, const MeshBuffer& mesh);

}
