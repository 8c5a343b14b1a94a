/*
 * Merges triangles from other meshes into one mesh, moves its vertices and writes the result as
 * PLY or OBJ text. The append calls differ in how they pick triangles: each passes a test to
 * appendTaken, which validates the corners, opens a group and copies vertices under new numbers.
 * Positions and texture coordinates are parallel arrays joined by index, so a merge first brings
 * them to equal length and then grows them together. Groups store no end, so their order and the
 * triangle order must stay in step for writeObj to put material lines before the right faces.
 */
#include "Tracking/SLAMReconstruction/Texturing/TexturedMesh.h"

#include <algorithm>
#include <cstring>

#include "Tracking/Base/KitStorage.h"

namespace VRIX
{
namespace
{
// Entries 0 to 8 are the identity rotation and 9 to 11 a zero translation, the same layout
// transform() reads from its argument.
constexpr float kIdentityTransform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// The diffuse colour of group k is entry k mod 6.
constexpr float kGroupColours[6][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};

// A vertex's texture coordinate; a mesh with fewer coordinates than
// positions reads (0, 0) for the missing ones.
MeshTexCoord TexCoordAt(const KitVector<MeshTexCoord>& texCoords, uint64_t index)
{
    // The writers emit one line per vertex, so a short coordinate array must yield a value here
    // and not a read past its end.
    return index < texCoords.size() ? texCoords[index] : MeshTexCoord{0.0f, 0.0f};
}

// Text-mode file, created or truncated, through the storage manager.
KitOutputFile* CreateTextFile(const KitString& name)
{
    // The callers test the result for null and hand a file they got to KitOutputFile::destroy when
    // they are done.
    return StorageManager::instance().createFile(StoragePath(name, kStorageFull), 2 | 4);
}
}

TexturedMesh::TexturedMesh(const char* name)
{
    std::memcpy(m_Transform, kIdentityTransform, sizeof(m_Transform));
    if (name != nullptr)
        m_Name = name;
}

TexturedMesh::~TexturedMesh() = default;

void TexturedMesh::setTransform(const float transform[12])
{
    // Stores the twelve values and moves no vertex; transform() and transformScaled() change
    // positions and leave this matrix alone.
    std::memcpy(m_Transform, transform, sizeof(m_Transform));
}

void TexturedMesh::clear()
{
    m_Positions.clear();
    m_TexCoords.clear();
    m_Triangles.clear();
    m_Groups.clear();
    m_Extra.clear();
    // The name is the one member that survives a clear, so a later export without a path still
    // uses it.
    std::memcpy(m_Transform, kIdentityTransform, sizeof(m_Transform));
}

template<class Take>
bool TexturedMesh::appendTaken(const TexturedMesh& source, Take take, uint64_t vertexRoom, uint64_t triangleRoom)
{
    // Shared body of the append calls. It runs in two passes over the source with the same test:
    // the first only checks corners, the second copies. The test must therefore give the same
    // answer for a triangle both times, or the second pass could meet a corner nobody checked.
    const KitVector<MeshGroup>& sourceGroups = source.m_Groups;
    if (sourceGroups.size() > 1)
        return false;
    const uint64_t sourceVertices = source.m_Positions.size();
    const uint64_t sourceTriangles = source.m_Triangles.size();
    // Every corner is checked before anything changes: a corner naming no
    // source position would index past the remap table.
    for (uint64_t i = 0; i < sourceTriangles; ++i)
    {
        // Triangles that are not taken may hold bad corners without failing the merge, since the
        // copying pass skips them too.
        if (!take(i))
            continue;
        for (int32_t corner : source.m_Triangles[i].v)
            if (corner < 0 || static_cast<uint64_t>(corner) >= sourceVertices)
                return false;
    }
    // Indexed by source vertex, it holds that vertex's number in this mesh, or -1 while it has not
    // been copied.
    KitVector<int32_t> remap;
    if (!remap.resize(sourceVertices))
        return false;
    std::fill(remap.begin(), remap.end(), -1);

    MeshGroup group;
    group.name = sourceGroups.empty() ? KitString("defGroup") : sourceGroups[0].name;
    // The new group starts at the current triangle count, so it must be read before any triangle
    // is added. The group is added even when the test accepts nothing, which leaves an empty
    // group.
    group.firstTriangle = m_Triangles.size();
    group.texture = sourceGroups.empty() ? nullptr : sourceGroups[0].texture;
    if (!m_Groups.pushBack(group))
        return false;

    // New vertices take their coordinate at their own index.
    m_TexCoords.resize(m_Positions.size());
    // A source vertex is copied at most once, so the source's vertex count is an upper bound
    // whatever the caller asked for.
    vertexRoom = std::min(vertexRoom, sourceVertices);
    m_Positions.reserve(m_Positions.size() + vertexRoom);
    m_TexCoords.reserve(m_TexCoords.size() + vertexRoom);
    m_Triangles.reserve(m_Triangles.size() + triangleRoom);
    for (uint64_t i = 0; i < sourceTriangles; ++i)
    {
        if (!take(i))
            continue;
        MeshTriangle added;
        for (int32_t k = 0; k < 3; ++k)
        {
            const int32_t corner = source.m_Triangles[i].v[k];
            int32_t& mapped = remap[static_cast<uint64_t>(corner)];
            // Suppose this mesh has 10 vertices and the source triangles are (5, 6, 7) and (7, 6,
            // 8). The first copies three vertices and becomes (10, 11, 12); the second finds 7 and
            // 6 already mapped, copies only 8, and becomes (12, 11, 13).
            if (mapped == -1)
            {
                // The number is taken before the push, when the array size equals the index the
                // new vertex will get. Position and coordinate are then pushed as a pair to keep
                // both arrays aligned.
                mapped = static_cast<int32_t>(m_Positions.size());
                if (!m_Positions.pushBack(source.m_Positions[static_cast<uint64_t>(corner)]) ||
                    !m_TexCoords.pushBack(TexCoordAt(source.m_TexCoords, static_cast<uint64_t>(corner))))
                    return false;
            }
            added.v[k] = mapped;
        }
        if (!m_Triangles.pushBack(added))
            return false;
    }
    return true;
}

bool TexturedMesh::appendMesh(const TexturedMesh& source)
{
    KitVector<uint8_t> selection;
    if (!selection.resize(source.m_Triangles.size()))
        return false;
    // A selection of all ones makes appendSelected take the whole source.
    std::fill(selection.begin(), selection.end(), uint8_t(1));
    return appendSelected(source, selection);
}

bool TexturedMesh::appendSelected(const TexturedMesh& source, const KitVector<uint8_t>& selection)
{
    // The test reads one byte per source triangle, so a shorter list would be read past its end;
    // extra bytes at the tail are ignored.
    if (selection.size() < source.m_Triangles.size())
        return false;
    uint64_t selected = 0;
    for (uint64_t i = 0; i < source.m_Triangles.size(); ++i)
        selected += selection[i];
    return appendTaken(
        source, [&](uint64_t i) { return selection[i] != 0; }, selected, source.m_Triangles.size());
}

bool TexturedMesh::appendLabelled(const TexturedMesh& source, const KitVector<int32_t>& labels)
{
    if (labels.size() < source.m_Triangles.size())
        return false;
    uint64_t labelled = 0;
    for (uint64_t i = 0; i < source.m_Triangles.size(); ++i)
        labelled += labels[i] >= -1 ? 1 : 0;
    // The room asked for is three vertices per counted triangle, the case where no corner is
    // shared; appendTaken lowers it to the source's vertex count.
    return appendTaken(
        source, [&](uint64_t i) { return labels[i] != -2; }, 3 * labelled, labelled);
}

void TexturedMesh::transformScaled(const float t[12], float scale)
{
    for (MeshPosition& p : m_Positions)
    {
        // The old coordinates are copied first because p.x is overwritten before the y and z rows
        // need it.
        const float x = p.x, y = p.y, z = p.z;
        // The scale applies to the rotated point and not to the translation. With an identity
        // rotation, scale 2 and t[9] = 1, x = 3 becomes 2 * 3 + 1 = 7, where transform() would
        // give 4.
        p.x = scale * (t[0] * x + t[1] * y + t[2] * z) + t[9];
        p.y = scale * (t[3] * x + t[4] * y + t[5] * z) + t[10];
        p.z = scale * (t[6] * x + t[7] * y + t[8] * z) + t[11];
    }
}

void TexturedMesh::transform(const float t[12])
{
    for (MeshPosition& p : m_Positions)
    {
        const float x = p.x, y = p.y, z = p.z;
        p.x = t[0] * x + t[1] * y + t[2] * z + t[9];
        p.y = t[3] * x + t[4] * y + t[5] * z + t[10];
        p.z = t[6] * x + t[7] * y + t[8] * z + t[11];
    }
}

KitString TexturedMesh::fileName(const char* path, const char* extension) const
{
    // A given path is used as it stands; the extension is added only to a name made here.
    if (path != nullptr)
        return KitString(path);
    return KitString::concatChars(m_Name.empty() ? KitString("unnamed") : m_Name, extension);
}

bool TexturedMesh::writePly(const char* path)
{
    KitOutputFile* file = CreateTextFile(fileName(path, ".ply"));
    if (file == nullptr)
        return false;
    file->printf("ply\nformat ascii 1.0\ncomment author: VRIX\n");
    // The counts in the header must equal the vertex and face lines written below, because a PLY
    // reader relies on them to find where the faces begin.
    file->printf("element vertex %lu\n", static_cast<unsigned long>(m_Positions.size()));
    file->printf("property float32 x\nproperty float32 y\nproperty float32 z\n"
                 "property float32 texture_u\nproperty float32 texture_v\n");
    file->printf("element face %lu\n", static_cast<unsigned long>(m_Triangles.size()));
    file->printf("property list uint8 int32 vertex_index\nend_header\n");
    for (uint64_t i = 0; i < m_Positions.size(); ++i)
    {
        const MeshPosition& p = m_Positions[i];
        const MeshTexCoord t = TexCoordAt(m_TexCoords, i);
        file->printf("%f %f %f %f %f\n", p.x, p.y, p.z, t.u, t.v);
    }
    for (const MeshTriangle& t : m_Triangles)
        file->printf("3 %d %d %d\n", t.v[0], t.v[1], t.v[2]);
    KitOutputFile::destroy(file);
    return true;
}

bool TexturedMesh::writeObj(const char* path, bool writeTextures)
{
    const KitString objName = fileName(path, ".obj");
    // A name too short to have its last three characters replaced gets
    // ".mat" after it.
    const KitString materialName = objName.length() < 4
                                       ? KitString::concatChars(objName, ".mat")
                                       : KitString::concatChars(objName.substr(0, int64_t(objName.length() - 3)), "mat");
    // Either kind of slash ends the folder part. For "out/room.obj" the material name is
    // "out/room.mat", the slash is at 3, the directory is "out/" and the file part is "room.mat".
    const int64_t slash = std::max(materialName.rfind('/'), materialName.rfind('\\'));
    const KitString directory = slash >= 0 ? materialName.substr(0, slash + 1) : KitString();
    const KitString materialFile = slash >= 0 ? materialName.substr(uint64_t(slash + 1)) : materialName;

    KitOutputFile* file = CreateTextFile(objName);
    if (file == nullptr)
        return false;
    // The line names the material file without its folder, as both files lie side by side. A mesh
    // without groups gets no such line and, further down, no material file.
    if (!m_Groups.empty())
        file->printf("mtllib %s\n", materialFile.c_str());
    for (const MeshPosition& p : m_Positions)
        file->printf("v %f %f %f\n", p.x, p.y, p.z);
    // One coordinate per vertex at least, so every face's coordinate index
    // names a line.
    const uint64_t texCoordLines = std::max(m_TexCoords.size(), m_Positions.size());
    for (uint64_t i = 0; i < texCoordLines; ++i)
    {
        const MeshTexCoord t = TexCoordAt(m_TexCoords, i);
        file->printf("vt %f %f\n", t.u, 1.0f - t.v);
    }
    // The cursor moves forward only and stops at the first group that starts later, so the groups
    // must be in ascending order of firstTriangle.
    uint64_t cursor = 0;
    for (uint64_t j = 0; j < m_Triangles.size(); ++j)
    {
        // Every group starting here gets its lines: a group after an empty
        // one starts at the same triangle and must not lose its material.
        for (; cursor < m_Groups.size() && m_Groups[cursor].firstTriangle <= j; ++cursor)
            file->printf("g %s\nusemtl %s\n", m_Groups[cursor].name.c_str(), m_Groups[cursor].name.c_str());
        const MeshTriangle& t = m_Triangles[j];
        // One number serves as both position and coordinate index because the two arrays are
        // parallel. Triangle (0, 1, 2) is written as "f 1/1 2/2 3/3".
        file->printf("f %d/%d %d/%d %d/%d\n", t.v[0] + 1, t.v[0] + 1, t.v[1] + 1, t.v[1] + 1, t.v[2] + 1,
                     t.v[2] + 1);
    }
    KitOutputFile::destroy(file);
    if (m_Groups.empty())
        return true;

    KitOutputFile* material = CreateTextFile(materialName);
    if (material == nullptr)
        return false;
    // A texture that cannot be written fails the export (the material file
    // would name an image that does not exist), once the file is complete.
    bool texturesWritten = true;
    for (uint64_t k = 0; k < m_Groups.size(); ++k)
    {
        const MeshGroup& group = m_Groups[k];
        // Colours repeat after six groups: group 7 gets entry 1, the same as group 1.
        const float* colour = kGroupColours[k % 6];
        material->printf("newmtl %s\nKa 1.000 1.000 1.000\nKd %f %f %f\nKs 0.000 0.000 0.000\nd 1.0\nillum 2\n",
                         group.name.c_str(), colour[0], colour[1], colour[2]);
        // The cut to 255 characters is made once, so the map lines and the saved image use the
        // same name.
        const KitString textureName = KitString::concatChars(group.name, ".jpg").substr(0, 255);
        material->printf("map_Ka %s\nmap_Kd %s\n\n", textureName.c_str(), textureName.c_str());
        // A failed image only clears the flag; the loop goes on, so the remaining materials and
        // images are still written.
        if (writeTextures && group.texture != nullptr &&
            !saveJpeg(StoragePath(KitString::concat(directory, textureName), kStorageFull), *group.texture, 85))
            texturesWritten = false;
    }
    KitOutputFile::destroy(material);
    return texturesWritten;
}
}
