#pragma once
// The kit's triangle mesh with one texture coordinate per vertex, named
// groups of triangles that each borrow a texture image, a rigid transform and
// a name. The mesh worker and the reconstruction's mesh creation fill it from
// fused geometry, merge meshes into it triangle by triangle, move it, and
// write it as a debug export: an ASCII PLY file, or an OBJ file with its
// material file and, on request, the group textures as JPEG images. Every
// file goes through the storage manager as an absolute (or working-folder
// relative) path. A mesh belongs to one thread at a time.
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
struct MeshPosition
{
    float x, y, z;
};

struct MeshTexCoord
{
    float u, v;
};

struct MeshTriangle
{
    int32_t v[3];
};

// A run of triangles from firstTriangle up to the next group's first. The
// texture (an RGB565 image, as the texturing bakes them) is borrowed: the
// mesh never frees it; null for none.
struct MeshGroup
{
    KitString name;
    uint64_t firstTriangle = 0;
    const ImageBuffer16* texture = nullptr;
};

// Its 23 operations are virtual in the kit's slot order; nothing derives from
// it, so the destructor is not.
class TexturedMesh final
{
public:
    // A null name leaves it empty.
    explicit TexturedMesh(const char* name = nullptr);
    ~TexturedMesh();
    TexturedMesh(const TexturedMesh&) = delete;
    TexturedMesh& operator=(const TexturedMesh&) = delete;

    virtual const KitVector<MeshPosition>& positions() const { return m_Positions; }
    virtual KitVector<MeshPosition>& positions() { return m_Positions; }
    virtual const KitVector<MeshTexCoord>& texCoords() const { return m_TexCoords; }
    virtual KitVector<MeshTexCoord>& texCoords() { return m_TexCoords; }
    virtual const KitVector<MeshTriangle>& triangles() const { return m_Triangles; }
    virtual KitVector<MeshTriangle>& triangles() { return m_Triangles; }
    // Kept for its owner (per-triangle values); nothing here reads it.
    virtual KitVector<int32_t>& extraList() { return m_Extra; }
    // Twelve floats: the rotation row by row, then the translation.
    virtual const float* transformValues() const { return m_Transform; }
    virtual const KitVector<MeshGroup>& groups() const { return m_Groups; }
    virtual KitVector<MeshGroup>& groups() { return m_Groups; }
    virtual bool setPositions(const KitVector<MeshPosition>& positions) { return m_Positions.assign(positions); }
    virtual bool setTexCoords(const KitVector<MeshTexCoord>& texCoords) { return m_TexCoords.assign(texCoords); }
    virtual bool setTriangles(const KitVector<MeshTriangle>& triangles) { return m_Triangles.assign(triangles); }
    virtual void setTransform(const float transform[12]);
    virtual void setName(const KitString& name) { m_Name = name; }
    virtual const KitString& name() const { return m_Name; }

    // The source's triangles appended with their vertices shared through a
    // remap table (each source vertex copied at most once), as one new group:
    // the source's only group's name and texture, or "defGroup" without one.
    // False, nothing changed, for a source of several groups, a selection or
    // label list shorter than its triangles, or a selected triangle whose
    // corner names no source position.
    virtual bool appendMesh(const TexturedMesh& source);
    // Takes the triangles whose selection byte is not 0.
    virtual bool appendSelected(const TexturedMesh& source, const KitVector<uint8_t>& selection);
    // Takes the triangles whose label is not -2.
    virtual bool appendLabelled(const TexturedMesh& source, const KitVector<int32_t>& labels);
    // Every position p becomes s (R p) + t; nothing else changes.
    virtual void transformScaled(const float transform[12], float scale);
    // Every position p becomes R p + t.
    virtual void transform(const float transform[12]);
    // ASCII PLY: x, y, z, u, v per vertex, 0-based faces. Without a path:
    // the name + ".ply", or "unnamed.ply". False when the file cannot be
    // made.
    virtual bool writePly(const char* path);
    // OBJ with v flipped (1 - v) and 1-based indices, and for a mesh with
    // groups its material file (the OBJ name with its last three characters
    // replaced by "mat"; ".mat" appended to a shorter name) and, when asked,
    // each group's texture as "<group>.jpg" beside it (JPEG quality 85).
    // Without a path: the name + ".obj", or "unnamed.obj". False when either
    // file cannot be made, or a texture cannot be written (after the
    // material file is complete).
    virtual bool writeObj(const char* path, bool writeTextures);

    // Empties the arrays, groups and extra list, and resets the transform.
    void clear();

private:
    // Appends the triangles take(i) accepts, reserving room for the given
    // counts of vertices and triangles.
    template<class Take>
    bool appendTaken(const TexturedMesh& source, Take take, uint64_t vertexRoom, uint64_t triangleRoom);
    KitString fileName(const char* path, const char* extension) const;

    KitVector<MeshPosition> m_Positions;
    KitVector<MeshTexCoord> m_TexCoords;
    KitVector<MeshTriangle> m_Triangles;
    float m_Transform[12];
    KitVector<int32_t> m_Extra;
    KitVector<MeshGroup> m_Groups;
    KitString m_Name;
};
}
