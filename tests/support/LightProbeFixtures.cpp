#include "tests/support/LightProbeFixtures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace orvex::test
{
namespace
{
double Det(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    return double(Dot(a, Cross(b, c)));
}

// A hull cell's polynomial: P lies in the plane of the triangle
// Hi + t Ri exactly when det(A + tB, C + tD, E + tF) = 0, with A = H1 - H0,
// B = R1 - R0, C = H2 - H0, D = R2 - R0, E = P - H0, F = -R0; the terms in E
// are affine in P.
void HullPolynomial(const LightProbeData& data, Tetrahedron& cell)
{
    const Vector3f& h0 = data.m_Positions[cell.indices[0]];
    const Vector3f& h1 = data.m_Positions[cell.indices[1]];
    const Vector3f& h2 = data.m_Positions[cell.indices[2]];
    const dynamic_array<Vector3f>& rays = data.m_Tetrahedralization.m_HullRays;
    const Vector3f r0 = rays[cell.indices[0]], r1 = rays[cell.indices[1]], r2 = rays[cell.indices[2]];
    const Vector3f A = h1 - h0, B = r1 - r0, C = h2 - h0, D = r2 - r0, F = r0 * -1.0f;
    // Per power of t: the normal its E term dots with, and its constant.
    const Vector3f n[3] = {Cross(A, C), Cross(B, C) + Cross(A, D), Cross(B, D)};
    const double k[4] = {0.0, Det(A, C, F), Det(B, C, F) + Det(A, D, F), Det(B, D, F)};
    auto row = [&](int r, int power, double divide) {
        cell.matrix.Get(r, 0) = float(n[power].x / divide);
        cell.matrix.Get(r, 1) = float(n[power].y / divide);
        cell.matrix.Get(r, 2) = float(n[power].z / divide);
        cell.matrix.Get(r, 3) = float((k[power] - double(Dot(n[power], h0))) / divide);
    };
    if (std::fabs(k[3]) > 1e-6)
    {
        // t^3 + a t^2 + b t + c.
        cell.indices[3] = -1;
        row(0, 2, k[3]);
        row(1, 1, k[3]);
        row(2, 0, k[3]);
    }
    else
    {
        // a t^2 + b t + c.
        cell.indices[3] = -2;
        row(0, 2, 1.0);
        row(1, 1, 1.0);
        row(2, 0, 1.0);
    }
}
// Neighbours: the cell across each face (an inner cell's face opposite
// corner i; a hull cell's edge opposite corner i, and its triangle for 3). A
// face nothing shares keeps its own cell.
void LinkNeighbours(std::vector<Tetrahedron>& cells, int innerCount)
{
    std::map<std::vector<int32_t>, std::vector<std::pair<int, int>>> faces;
    auto key = [](std::vector<int32_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    for (size_t c = 0; c < cells.size(); ++c)
    {
        Tetrahedron& cell = cells[c];
        const bool hull = c >= size_t(innerCount);
        for (int i = 0; i < 4; ++i)
        {
            cell.neighbors[i] = int32_t(c);
            std::vector<int32_t> face;
            if (hull && i == 3)
                face.assign(cell.indices, cell.indices + 3);
            else
                for (int j = 0; j < (hull ? 3 : 4); ++j)
                    if (j != i)
                        face.push_back(cell.indices[j]);
            faces[key(face)].push_back({int(c), i});
        }
    }
    for (const auto& entry : faces)
        for (const auto& [cell, face] : entry.second)
            for (const auto& [other, unused] : entry.second)
                if (other != cell)
                    cells[size_t(cell)].neighbors[face] = other;
}
}

void ComputeCellMatrix(const LightProbeData& data, Tetrahedron& cell)
{
    if (cell.indices[3] < 0)
    {
        HullPolynomial(data, cell);
        return;
    }
    // Weights of corners 0-2 = inverse of the columns (ci - c3), applied to
    // p - c3.
    const Vector3f& c3 = data.m_Positions[cell.indices[3]];
    const Vector3f e[3] = {data.m_Positions[cell.indices[0]] - c3, data.m_Positions[cell.indices[1]] - c3,
                           data.m_Positions[cell.indices[2]] - c3};
    const double det = Det(e[0], e[1], e[2]);
    // Rows of the inverse: the cross products of the other two columns.
    const Vector3f rows[3] = {Cross(e[1], e[2]), Cross(e[2], e[0]), Cross(e[0], e[1])};
    for (int r = 0; r < 3; ++r)
    {
        cell.matrix.Get(r, 0) = float(rows[r].x / det);
        cell.matrix.Get(r, 1) = float(rows[r].y / det);
        cell.matrix.Get(r, 2) = float(rows[r].z / det);
        cell.matrix.Get(r, 3) = 0.0f;
    }
}

LightProbeFixture MakeCubeProbes()
{
    LightProbeFixture f;
    for (int i = 0; i < 8; ++i)
    {
        const float x = float(i & 1), y = float((i >> 1) & 1), z = float((i >> 2) & 1);
        f.data.m_Positions.push_back(Vector3f(x, y, z));
        f.data.m_Tetrahedralization.m_HullRays.push_back(
            y > 0.5f ? Vector3f(0, 1, 0) : NormalizeSafe(Vector3f(2 * x - 1, -1, 2 * z - 1)));
        SphericalHarmonicsL2 sh;
        for (int c = 0; c < 3; ++c)
            sh.GetCoefficient(c, 0) = float(i + 1);
        f.baked.push_back(sh);
    }
    const int inner[5][4] = {{0, 3, 5, 6}, {1, 0, 3, 5}, {2, 0, 3, 6}, {4, 0, 5, 6}, {7, 3, 5, 6}};
    std::vector<Tetrahedron> cells;
    for (const auto& t : inner)
    {
        Tetrahedron cell;
        std::copy(t, t + 4, cell.indices);
        cells.push_back(cell);
    }
    f.innerCount = 5;
    // Every face of a corner tetrahedron that holds its corner lies on the
    // hull: turned so that (H2 - H0) x (H1 - H0) points out of the cube.
    const Vector3f centre(0.5f, 0.5f, 0.5f);
    for (int t = 1; t < 5; ++t)
        for (int skip = 1; skip < 4; ++skip)
        {
            std::array<int32_t, 3> tri;
            int n = 0;
            for (int i = 0; i < 4; ++i)
                if (i != skip)
                    tri[n++] = inner[t][i];
            const Vector3f& h0 = f.data.m_Positions[tri[0]];
            const Vector3f outward = Cross(f.data.m_Positions[tri[2]] - h0, f.data.m_Positions[tri[1]] - h0);
            if (Dot(outward, h0 - centre) < 0.0f)
                std::swap(tri[1], tri[2]);
            Tetrahedron cell;
            std::copy(tri.begin(), tri.end(), cell.indices);
            cell.indices[3] = -1;
            cells.push_back(cell);
        }
    LinkNeighbours(cells, f.innerCount);
    for (Tetrahedron& cell : cells)
        ComputeCellMatrix(f.data, cell);
    for (const Tetrahedron& cell : cells)
        f.data.m_Tetrahedralization.m_Tetrahedra.push_back(cell);
    return f;
}

LightProbeFixture MakeCorruptCubeProbes(ProbeFault fault)
{
    LightProbeFixture f = MakeCubeProbes();
    dynamic_array<Tetrahedron>& cells = f.data.m_Tetrahedralization.m_Tetrahedra;
    switch (fault)
    {
    case ProbeFault::CornerPastPositions:
        cells[0].indices[1] = 8;
        break;
    case ProbeFault::NeighbourPastCells:
        for (int32_t& n : cells[0].neighbors)
            n = 99;
        break;
    case ProbeFault::RayPastRays:
        f.data.m_Tetrahedralization.m_HullRays.resize_initialized(4);
        break;
    case ProbeFault::FlatHullCell:
        for (size_t c = size_t(f.innerCount); c < cells.size(); ++c)
            cells[c].indices[1] = cells[c].indices[0];
        break;
    }
    return f;
}
}

namespace orvex::test
{
LightProbeFixture MakeProbeGrid(int nx, int ny, int nz)
{
    LightProbeFixture f;
    auto index = [&](int x, int y, int z) { return int32_t(x + (nx + 1) * (y + (ny + 1) * z)); };
    for (int z = 0; z <= nz; ++z)
        for (int y = 0; y <= ny; ++y)
            for (int x = 0; x <= nx; ++x)
            {
                f.data.m_Positions.push_back(Vector3f(float(x), float(y), float(z)));
                f.data.m_Tetrahedralization.m_HullRays.push_back(Vector3f(0, 1, 0));
                SphericalHarmonicsL2 sh;
                for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
                    sh.sh[i] = float((x * 7 + y * 3 + z + i) % 11) * 0.1f;
                f.baked.push_back(sh);
            }
    // Six tetrahedra a cube along its diagonal, one an order of the axes:
    // they meet face to face across cubes.
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    std::vector<Tetrahedron> cells;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                for (const auto& order : orders)
                {
                    int at[3] = {x, y, z};
                    Tetrahedron cell;
                    cell.indices[0] = index(at[0], at[1], at[2]);
                    for (int step = 0; step < 3; ++step)
                    {
                        ++at[order[step]];
                        cell.indices[step + 1] = index(at[0], at[1], at[2]);
                    }
                    cells.push_back(cell);
                }
    f.innerCount = int(cells.size());
    LinkNeighbours(cells, f.innerCount);
    for (Tetrahedron& cell : cells)
    {
        ComputeCellMatrix(f.data, cell);
        f.data.m_Tetrahedralization.m_Tetrahedra.push_back(cell);
    }
    return f;
}
}
