#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMReconstruction/Texturing/FloorEvidenceGrids.h"
#include "Tracking/SLAMReconstruction/Texturing/MeshTexturer.h"
#include "Tracking/SLAMReconstruction/Texturing/TextureAssigner.h"
#include "Tracking/SLAMReconstruction/Texturing/TextureBaker.h"
#include "Tracking/SLAMReconstruction/Texturing/TexturedMesh.h"
#include "Tracking/SLAMReconstruction/Texturing/TexturedMeshModel.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/SlamFuzzing.h"
#include "tests/support/MeshExports.h"

// A reconstruction's mesh export and its floor evidence from bytes, one
// function per step in the order the mesh worker takes them (steps that
// make the mesh go in front of the writers):
// - the texturing: a small mesh (raw or ranged positions, out-of-range
//   indices among them) and two keyframes (RGB565 colour, float depth with
//   raw values, grey, poses, their images at times of another size than the
//   calibration) through MeshTexturer::texture, then as a model through
//   TextureAssigner::assignTwice and TextureBaker::bake, its entries through
//   toMeshEntries and their triangles through TrianglesToLines; the first
//   entry joins the export's mesh;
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

// A keyframe of images from the input: colour (or none), depth (raw floats
// at times), grey, each of a size of its own at times.
KeyframeTexture KeyframeFromInput(SlamFuzzReader& in, uint16_t id)
{
    auto side = [&](int32_t base) { return in.byte() % 4 == 0 ? in.byte() % 24 + 1 : base; };
    const int32_t width = in.byte() % 24 + 1, height = in.byte() % 24 + 1;
    SmartPtr<SharedImage> colour, depth, grey;
    if (in.byte() % 4 != 0)
    {
        colour = SharedImage::create(KitSize{side(width), side(height)}, kPixelFormatRGB565, 16);
        for (int32_t y = 0; y < colour->height(); ++y)
            for (int32_t x = 0; x < colour->width(); ++x)
            {
                const uint16_t value = static_cast<uint16_t>(in.byte() | in.byte() << 8);
                std::memcpy(colour->pixels() + y * colour->stride() + 2 * x, &value, 2);
            }
    }
    if (in.byte() % 4 != 0)
    {
        depth = SharedImage::create(KitSize{side(width), side(height)}, kPixelFormatDepthFloat, 16);
        for (int32_t y = 0; y < depth->height(); ++y)
            for (int32_t x = 0; x < depth->width(); ++x)
            {
                const float value = in.byte() % 8 == 0 ? RawFloat(in) : in.range(0, 6);
                std::memcpy(depth->pixels() + y * depth->stride() + 4 * x, &value, 4);
            }
    }
    grey = SharedImage::create(KitSize{side(width), side(height)}, kPixelFormatGrayscale, 16);
    for (int32_t y = 0; y < grey->height(); ++y)
        for (int32_t x = 0; x < grey->width(); ++x)
            grey->pixels()[y * grey->stride() + x] = in.byte();
    KitVector<SmartPtr<SharedImage>> levels;
    levels.pushBack(grey);
    SmartPtr<KeyframePyramid> pyramid = KeyframePyramid::wrap(levels);
    float cameraToWorld[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const bool raw = in.byte() % 8 == 0;
    for (int i = 0; i < 12; ++i)
        cameraToWorld[i] = raw ? RawFloat(in) : (i < 9 ? cameraToWorld[i] + in.range(-0.3f, 0.3f) : in.range(-2, 2));
    KeyframeTexture keyframe = KeyframeTexture::make(id, cameraToWorld, pyramid.get(), colour.get(), depth.get());
    keyframe.hasImages = in.byte() % 8 != 0 ? 1 : 0;
    return keyframe;
}

// The live texturing, the assignment and the bake of a mesh and two
// keyframes from the input; the first entry of the baked model joins the
// export's mesh.
void TexturingSteps(SlamFuzzReader& in, TexturedMesh& exported)
{
    const uint32_t vertices = in.byte() % 48 + 1, triangles = in.byte() % 48;
    MeshChannels mesh;
    const bool raw = in.byte() % 4 == 0;
    for (uint32_t v = 0; v < vertices; ++v)
    {
        for (int c = 0; c < 3; ++c)
            mesh.positions.push_back(raw ? RawFloat(in) : in.range(-2, 2) + (c == 2 ? 3.0f : 0.0f));
        for (int c = 0; c < 3; ++c)
            mesh.normals.push_back(in.range(-1, 1));
    }
    for (uint32_t t = 0; t < 3 * triangles; ++t)
        mesh.indices.push_back(in.byte() == 255 ? 1u << 30 : in.byte() % vertices);
    const float none[8] = {in.range(-0.3f, 0.3f), 0, 0, 0, 0, 0, 0, 0};
    CameraCalibration camera;
    const float width = in.byte() % 24 + 1, height = in.byte() % 24 + 1;
    camera.setParameters({width, height}, {in.range(1, 64), in.range(1, 64)}, {width / 2, height / 2}, none);
    camera.model = in.byte() % 2 == 0 ? kDistortionNone : kDistortionRadial2;
    KeyframeTextureSet set;
    set.keyframes.pushBack(KeyframeFromInput(in, 1));
    set.keyframes.pushBack(KeyframeFromInput(in, 2));
    MeshTextureSettings settings;
    settings.viewAngle = in.range(0, 120);
    settings.depthTolerance = in.range(0, 0.5f);
    settings.pruneThreshold = in.byte() % 8;
    std::vector<SmartPtr<MeshChannels>> tables;
    SlamFuzzCheck(MeshTexturer::texture(set, mesh, tables, camera, camera, settings));
    SlamFuzzCheck(tables.size() == 2);
    for (const SmartPtr<MeshChannels>& table : tables)
        for (uint32_t index : table->indices)
            SlamFuzzCheck(index < table->vertexCount());

    TexturedMeshModel model;
    model.positions.resize(vertices);
    model.normals.resize(vertices);
    for (uint32_t v = 0; v < vertices; ++v)
        for (int c = 0; c < 3; ++c)
        {
            model.positions[v].data[c] = mesh.positions[3 * v + c];
            model.normals[v].data[c] = mesh.normals[3 * v + c];
        }
    for (uint32_t index : mesh.indices)
        model.subMeshes[0].indices.pushBack(index);
    if (in.byte() % 2 == 0)
    {
        TextureAssigner::assignTwice(model, set, camera, camera, static_cast<int32_t>(in.byte()) - 8, in.byte() % 2,
                                     settings.viewAngle, settings.depthTolerance);
        model.subMeshes[0].indices.truncate(0);
        for (uint32_t index : mesh.indices)
            model.subMeshes[0].indices.pushBack(index);
    }
    std::atomic<int32_t> progress{10};
    SlamFuzzCheck(TextureBaker::bake(model, set, camera, camera, static_cast<int32_t>(in.byte()) - 8, in.byte() % 2,
                                     &progress, settings.viewAngle, settings.depthTolerance));
    SlamFuzzCheck(progress.load() >= 40 && progress.load() <= 90);
    for (const KeyframeSubMesh& sub : model.subMeshes)
        if (sub.texture)
            SlamFuzzCheck(sub.texture->width() == TextureBaker::kTextureSize);
    std::vector<MeshBufferEntry> entries;
    int32_t triangleCount = 0, vertexCount = 0, entryCount = 0;
    TexturedMeshModel::toMeshEntries(model, entries, triangleCount, vertexCount, entryCount);
    for (const MeshBufferEntry& entry : entries)
    {
        const MeshChannels& table = *entry.triangles;
        for (uint32_t index : table.indices)
            SlamFuzzCheck(index < table.vertexCount());
        std::vector<uint32_t> lines;
        TrianglesToLines(table.indices, lines);
        SlamFuzzCheck(lines.size() == table.indices.size() / 3 * 6);
    }
    if (entries.empty())
        return;
    // The first entry as an export source.
    const MeshChannels& first = *entries[0].triangles;
    TexturedMesh source;
    KitVector<MeshPosition> p;
    KitVector<MeshTexCoord> t;
    KitVector<MeshTriangle> f;
    for (size_t v = 0; v < first.vertexCount(); ++v)
    {
        p.pushBack(MeshPosition{first.positions[3 * v], first.positions[3 * v + 1], first.positions[3 * v + 2]});
        if (first.textureCoordinates.size() == 2 * first.vertexCount())
            t.pushBack(MeshTexCoord{first.textureCoordinates[2 * v], first.textureCoordinates[2 * v + 1]});
    }
    for (size_t i = 0; i + 2 < first.indices.size(); i += 3)
        f.pushBack(MeshTriangle{{static_cast<int32_t>(first.indices[i]), static_cast<int32_t>(first.indices[i + 1]),
                                 static_cast<int32_t>(first.indices[i + 2])}});
    source.setPositions(p);
    source.setTexCoords(t);
    source.setTriangles(f);
    SlamFuzzCheck(exported.appendMesh(source));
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
    TexturingSteps(in, mesh);
    MeshFromInput(in, mesh);
    WriteExports(in, mesh);
    FloorEvidenceStep(in);
    return 0;
}
