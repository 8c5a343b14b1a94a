#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "Tracking/SLAMMap/Texturing/FloorEvidenceGrids.h"
#include "Tracking/SLAMMap/Texturing/TexturedMesh.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/SlamFuzzing.h"
#include "tests/support/MeshExports.h"

// A reconstruction's mesh export and its floor evidence from bytes, one
// function per step in the order the mesh worker takes them (steps that
// make the mesh go in front of the writers):
// - the mesh: up to 64 vertices (raw floats, so NaN and infinities too),
//   fewer texture coordinates than vertices at times, up to 64 triangles of
//   raw corners (out of range ones among them), in one or two sources merged
//   by the three append operations with bytes or labels from the input,
//   then moved;
// - both writers into the harness's folder, their files read back by the
//   strict export reader (the counts must be the mesh's);
// - a depth image (raw floats) and a camera-to-world pose through the
//   evidence grids of a plane and grid size from the input, then lines
//   compared across.
using namespace VRIX;

namespace
{
float RawFloat(SlamFuzzReader& in)
{
    uint8_t bytes[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
    float value;
    std::memcpy(&value, bytes, 4);
    return value;
}

const std::string& Folder()
{
    static const std::string folder = [] {
        // Below TMPDIR: a seed replay's private folder, which goes with it.
        std::string made = (std::filesystem::temp_directory_path() / "mesh_texturing_XXXXXX").string();
        if (mkdtemp(made.data()) == nullptr)
            __builtin_trap();
        RemoveFuzzPathAtExit(made);
        return made;
    }();
    return folder;
}

void SourceFromInput(SlamFuzzReader& in, TexturedMesh& source)
{
    const uint32_t vertices = in.byte() % 64 + 1, triangles = in.byte() % 65;
    const uint32_t texCoords = in.byte() % 2 == 0 ? vertices : in.byte() % (vertices + 1);
    KitVector<MeshPosition> p;
    KitVector<MeshTexCoord> t;
    KitVector<MeshTriangle> f;
    const bool raw = in.byte() % 4 == 0;
    for (uint32_t i = 0; i < vertices; ++i)
        p.pushBack(raw ? MeshPosition{RawFloat(in), RawFloat(in), RawFloat(in)}
                       : MeshPosition{in.range(-5, 5), in.range(-5, 5), in.range(-5, 5)});
    for (uint32_t i = 0; i < texCoords; ++i)
        t.pushBack(MeshTexCoord{in.range(0, 1), in.range(0, 1)});
    for (uint32_t i = 0; i < triangles; ++i)
    {
        MeshTriangle triangle;
        for (int32_t& corner : triangle.v)
            corner = in.byte() == 255 ? static_cast<int32_t>(RawFloat(in) > 0 ? 1 << 30 : -1)
                                      : static_cast<int32_t>(in.byte() % vertices);
        f.pushBack(triangle);
    }
    source.setPositions(p);
    source.setTexCoords(t);
    source.setTriangles(f);
    const uint8_t groups = in.byte() % 4;
    for (uint8_t g = 0; g < groups && g < 2; ++g)
        source.groups().pushBack(MeshGroup{KitString(g == 0 ? "floor" : "object_00"), 0, nullptr});
}

// The mesh the writers get: sources merged by the append operations.
void MeshFromInput(SlamFuzzReader& in, TexturedMesh& mesh)
{
    const int32_t sources = in.byte() % 3 + 1;
    for (int32_t s = 0; s < sources; ++s)
    {
        TexturedMesh source;
        SourceFromInput(in, source);
        const uint64_t triangles = source.triangles().size();
        const uint64_t before = mesh.triangles().size();
        bool appended = false;
        switch (in.byte() % 3)
        {
        case 0:
            appended = mesh.appendMesh(source);
            break;
        case 1:
        {
            KitVector<uint8_t> selection;
            for (uint64_t i = 0; i < triangles; ++i)
                selection.pushBack(in.byte() % 3 == 0 ? 0 : in.byte());
            appended = mesh.appendSelected(source, selection);
            break;
        }
        default:
        {
            KitVector<int32_t> labels;
            for (uint64_t i = 0; i < triangles; ++i)
                labels.pushBack(static_cast<int32_t>(in.byte() % 6) - 3);
            appended = mesh.appendLabelled(source, labels);
            break;
        }
        }
        SlamFuzzCheck(appended || mesh.triangles().size() == before);
    }
    // Every appended triangle names a vertex of the mesh.
    for (const MeshTriangle& t : mesh.triangles())
        for (int32_t corner : t.v)
            SlamFuzzCheck(corner >= 0 && static_cast<uint64_t>(corner) < mesh.positions().size());
    SlamFuzzCheck(mesh.texCoords().size() == mesh.positions().size());
    float transform[12];
    for (float& value : transform)
        value = in.range(-2, 2);
    if (in.byte() % 2 == 0)
        mesh.transform(transform);
    else
        mesh.transformScaled(transform, in.range(0, 4));
}

bool AllFinite(const TexturedMesh& mesh)
{
    for (const MeshPosition& p : mesh.positions())
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return false;
    return true;
}

// Both writers, then the files read back: what parses must be the mesh.
void WriteExports(SlamFuzzReader& in, TexturedMesh& mesh)
{
    const std::string ply = Folder() + "/mesh.ply", obj = Folder() + "/mesh.obj";
    ClearFuzzFolder(Folder());
    SlamFuzzCheck(mesh.writePly(ply.c_str()));
    SlamFuzzCheck(mesh.writeObj(obj.c_str(), in.byte() % 2 == 0));
    if (!AllFinite(mesh))
        return;
    orvex::test::ExportedMesh readPly, readObj;
    SlamFuzzCheck(orvex::test::ReadExportedPly(ply, readPly));
    SlamFuzzCheck(orvex::test::ReadExportedObj(obj, readObj));
    SlamFuzzCheck(readPly.positions.size() == mesh.positions().size() &&
                  readPly.triangles.size() == mesh.triangles().size());
    SlamFuzzCheck(readObj.positions.size() == mesh.positions().size() &&
                  readObj.triangles.size() == mesh.triangles().size() &&
                  readObj.groups.size() <= mesh.groups().size());
    if (!mesh.groups().empty())
    {
        std::vector<orvex::test::ExportedMaterial> materials;
        std::string error;
        SlamFuzzCheck(orvex::test::ReadExportedMaterials(Folder() + "/mesh.mat", materials, error) &&
                      materials.size() == mesh.groups().size());
    }
}

// One depth frame through the grids of a plane from the input, then lines
// compared across them.
void FloorEvidenceStep(SlamFuzzReader& in)
{
    FloorEvidenceGrids grids;
    for (int32_t i = 0; i < 3; ++i)
    {
        grids.planeOrigin[i] = in.range(-1, 1);
        grids.planeNormal[i] = in.range(-1, 1);
        grids.axisU[i] = in.range(-1, 1);
        grids.axisV[i] = in.range(-1, 1);
    }
    grids.gridWidth = in.byte() % 64;
    grids.gridHeight = in.byte() % 64;
    const int32_t width = in.byte() % 32 + 1, height = in.byte() % 32 + 1;
    const float none[8] = {in.range(-0.5f, 0.5f), 0, 0, 0, 0, 0, 0, 0};
    // A model of another size at times: it is taken to the image's.
    const float side = in.byte() % 2 == 0 ? 1.0f : in.range(0.25f, 4.0f);
    grids.depthCamera.setParameters({width * side, height * side}, {in.range(1, 64), in.range(1, 64)},
                                    {width * side / 2, height * side / 2}, none);
    SlamFuzzCheck(grids.setUp());
    float pose[12];
    const bool raw = in.byte() % 4 == 0;
    for (float& value : pose)
        value = raw ? RawFloat(in) : in.range(-2, 2);
    ImageBuffer32 depth;
    SlamFuzzCheck(depth.resize(KitSize{width, height}));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            depth.row(y)[x] = in.byte() % 8 == 0 ? RawFloat(in) : in.range(0, 4);
    grids.addDepthFrame(pose, depth);
    for (int32_t line = 0; line < 4; ++line)
    {
        const float p0[2] = {in.range(-2, 2), in.range(-2, 2)}, p1[2] = {in.range(-2, 2), in.range(-2, 2)};
        const EvidenceDifference d = grids.compareAcross(p0, p1, in.range(-8, 8));
        SlamFuzzCheck(std::isfinite(d.object) && std::isfinite(d.floor));
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    SlamFuzzReader in{data, size};
    TexturedMesh mesh(in.byte() % 2 == 0 ? "scan" : nullptr);
    MeshFromInput(in, mesh);
    WriteExports(in, mesh);
    FloorEvidenceStep(in);
    return 0;
}
