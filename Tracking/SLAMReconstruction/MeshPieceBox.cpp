/*
 * Turns seven numbers (centre in 0 to 2, half extents in 3 to 5, an angle about z in 6) into a box
 * mesh of 24 vertices and 36 indices: each corner sign is scaled by the half extents, rotated,
 * then moved by the centre, while normals are only rotated.
 */
#include <cstdint>

#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"

namespace VRIX
{
namespace
{
// Four corners a face (signs of the half extents), and the faces' normals:
// top, bottom, -x, +x, +y, -y.
constexpr int8_t kBoxCorners[24][3] = {
    {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1},  {-1, -1, -1}, {1, -1, -1}, {1, 1, -1},  {-1, 1, -1},
    {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}, {1, -1, -1},  {1, -1, 1},  {1, 1, 1},   {1, 1, -1},
    {-1, 1, 1},   {1, 1, 1},   {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1},  {1, -1, 1},  {1, -1, -1}, {-1, -1, -1}};
constexpr int8_t kFaceNormals[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
// Two triangles a face, using that face's own four vertices so each face keeps a flat normal. The
// winding is counter-clockwise seen from outside; reordering kBoxCorners means redoing this table.
constexpr uint32_t kBoxIndices[36] = {0,  1,  2,  0,  2,  3,  4,  6,  5,  4,  7,  6,  8,  9,  10, 8,  10, 11,
                                      12, 14, 13, 12, 15, 14, 16, 17, 18, 16, 18, 19, 20, 22, 21, 20, 23, 22};
}

void MeshPiece::setBox(const float b[7])
{
    clear();
    for (int i = 0; i < 7; ++i)
        box[i] = b[i];
    const float axisAngle[3] = {0.0f, 0.0f, -b[6]};
    float r[9];
    RotationFromAxisAngle(axisAngle, r);
    MeshChannels& main = *mainChannels;
    auto& positions = main.channel<MeshChannels::kPositions>();
    auto& normals = main.channel<MeshChannels::kNormals>();
    auto& indices = main.channel<MeshChannels::kIndices>();
    positions.reserve(72);
    normals.reserve(72);
    indices.reserve(36);
    for (int k = 0; k < 24; ++k)
    {
        // With half extents 2, 1, 0.5, vertex 5 has signs (1, -1, -1) and gives (2, -1, -0.5); 5 /
        // 4 = 1 picks the bottom normal.
        const float l[3] = {b[3] * kBoxCorners[k][0], b[4] * kBoxCorners[k][1], b[5] * kBoxCorners[k][2]};
        const int8_t* n = kFaceNormals[k / 4];
        for (int i = 0; i < 3; ++i)
        {
            positions.push_back(r[3 * i] * l[0] + r[3 * i + 1] * l[1] + r[3 * i + 2] * l[2] + b[i]);
            normals.push_back(r[3 * i] * n[0] + r[3 * i + 1] * n[1] + r[3 * i + 2] * n[2]);
        }
    }
    indices.assign(kBoxIndices, kBoxIndices + 36);
}
}
