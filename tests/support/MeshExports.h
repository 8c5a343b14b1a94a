#pragma once
// A reader of the ASCII PLY, OBJ and material files the textured mesh
// writes, strict about their shape (the header lines in order, the counts,
// one texture coordinate index equal to the vertex index per corner), so a
// test compares what was written with the mesh it came from. Indices are
// given back 0-based, the OBJ's v unflipped (the stored v = 1 - the file's).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::test
{
struct ExportedMesh
{
    std::vector<std::array<double, 3>> positions;
    std::vector<std::array<double, 2>> texCoords;
    std::vector<std::array<int64_t, 3>> triangles;
    // OBJ only: the "mtllib" name ("" without), and per group line its name
    // and the triangle it comes before (a "usemtl" of the same name must
    // follow each "g").
    std::string materialLibrary;
    std::vector<std::pair<std::string, uint64_t>> groups;
    std::string comment;  // PLY: the text after "comment "
    std::string error;    // why a read failed
};

struct ExportedMaterial
{
    std::string name;
    std::array<double, 3> diffuse{};
    std::string ambientMap, diffuseMap;
};

bool ReadExportedPly(const std::string& path, ExportedMesh& mesh);
bool ReadExportedObj(const std::string& path, ExportedMesh& mesh);
// The material blocks in order; error set on a block that is not the
// writer's shape.
bool ReadExportedMaterials(const std::string& path, std::vector<ExportedMaterial>& materials, std::string& error);
}
