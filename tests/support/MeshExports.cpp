/*
 * Reads exported PLY, OBJ and material files back into plain structures and rejects whatever
 * departs from the expected layout. ReadLines loads the whole file and checks its line endings,
 * then each reader walks the resulting lines, using Numbers or sscanf for the values. The readers
 * stop at the first mismatch, return false and leave the reason in the error string. Results are
 * appended as they are parsed, so callers should pass empty containers and ignore the contents
 * after a failure.
 */
#include "tests/support/MeshExports.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace orvex::test
{
namespace
{
bool ReadLines(const std::string& path, std::vector<std::string>& lines, std::string& error)
{
    // Binary mode keeps carriage returns in the text on platforms that would translate them, so
    // the check below can see them.
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = "cannot open " + path;
        return false;
    }
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    // An empty file passes with no lines: the PLY reader then rejects it for its short header,
    // while the OBJ and material readers accept it as empty. For other files the final line feed
    // guarantees that each find below succeeds.
    if (!text.empty() && text.back() != '\n')
    {
        error = "the last line has no line feed";
        return false;
    }
    size_t start = 0;
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& line : lines)
        if (line.find('\r') != std::string::npos)
        {
            error = "a carriage return in \"" + line + "\"";
            return false;
        }
    return true;
}

// The words of a line, which must be exactly count numbers after the
// keyword.
bool Numbers(const std::string& line, const std::string& keyword, size_t count, std::vector<double>& values)
{
    // Too many or too few numbers fail on the count. A word such as "z" in "1 2 z" stops the loop
    // before the end of the line, so eof stays false and the line is refused too.
    std::istringstream words(line);
    std::string first;
    if (!keyword.empty() && (!(words >> first) || first != keyword))
        return false;
    values.clear();
    double value;
    while (words >> value)
        values.push_back(value);
    return words.eof() && values.size() == count;
}

// Returns false so that a reader can record the reason and leave in one statement.
bool Fail(ExportedMesh& mesh, const std::string& why)
{
    mesh.error = why;
    return false;
}
}

bool ReadExportedPly(const std::string& path, ExportedMesh& mesh)
{
    std::vector<std::string> lines;
    if (!ReadLines(path, lines, mesh.error))
        return false;
    if (lines.size() < 12 || lines[0] != "ply" || lines[1] != "format ascii 1.0" || lines[2].rfind("comment ", 0) != 0)
        return Fail(mesh, "not the header's first lines");
    mesh.comment = lines[2].substr(8);
    unsigned long vertices = 0, faces = 0;
    char tail = 0;
    // The trailing %c catches leftovers: "element vertex 8" converts one item, but "element vertex
    // 8 x" converts two and is refused. The face patterns work the same way.
    if (std::sscanf(lines[3].c_str(), "element vertex %lu%c", &vertices, &tail) != 1)
        return Fail(mesh, "bad vertex element: " + lines[3]);
    const char* properties[5] = {"property float32 x", "property float32 y", "property float32 z",
                                 "property float32 texture_u", "property float32 texture_v"};
    for (int i = 0; i < 5; ++i)
        if (lines[4 + i] != properties[i])
            return Fail(mesh, "bad property line: " + lines[4 + i]);
    if (std::sscanf(lines[9].c_str(), "element face %lu%c", &faces, &tail) != 1 ||
        lines[10] != "property list uint8 int32 vertex_index" || lines[11] != "end_header")
        return Fail(mesh, "bad face header");
    // Must come before the loops, which index lines by these counts without further checks. A mesh
    // of 8 vertices and 12 faces needs exactly 32 lines.
    if (lines.size() != 12 + vertices + faces)
        return Fail(mesh, "line count differs from the header's counts");
    std::vector<double> values;
    for (unsigned long i = 0; i < vertices; ++i)
    {
        if (!Numbers(lines[12 + i], "", 5, values))
            return Fail(mesh, "bad vertex line: " + lines[12 + i]);
        mesh.positions.push_back({values[0], values[1], values[2]});
        mesh.texCoords.push_back({values[3], values[4]});
    }
    for (unsigned long i = 0; i < faces; ++i)
    {
        const std::string& line = lines[12 + vertices + i];
        long long a, b, c;
        // The literal 3 admits triangles only, and the indices are already 0-based in this format.
        if (std::sscanf(line.c_str(), "3 %lld %lld %lld%c", &a, &b, &c, &tail) != 3)
            return Fail(mesh, "bad face line: " + line);
        mesh.triangles.push_back({a, b, c});
    }
    return true;
}

bool ReadExportedObj(const std::string& path, ExportedMesh& mesh)
{
    std::vector<std::string> lines;
    if (!ReadLines(path, lines, mesh.error))
        return false;
    std::vector<double> values;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const std::string& line = lines[i];
        // The prefixes include their space, which keeps "v " apart from "vt ". Lines of any other
        // kind, blank ones included, end in the unknown-line failure.
        if (line.rfind("mtllib ", 0) == 0)
        {
            if (i != 0)
                return Fail(mesh, "mtllib not on the first line");
            mesh.materialLibrary = line.substr(7);
        }
        else if (line.rfind("v ", 0) == 0)
        {
            if (!Numbers(line, "v", 3, values))
                return Fail(mesh, "bad vertex line: " + line);
            mesh.positions.push_back({values[0], values[1], values[2]});
        }
        else if (line.rfind("vt ", 0) == 0)
        {
            if (!Numbers(line, "vt", 2, values))
                return Fail(mesh, "bad texture line: " + line);
            // A file value of 0.25 is returned as 0.75.
            mesh.texCoords.push_back({values[0], 1.0 - values[1]});
        }
        else if (line.rfind("g ", 0) == 0)
        {
            const std::string name = line.substr(2);
            if (i + 1 >= lines.size() || lines[i + 1] != "usemtl " + name)
                return Fail(mesh, "a group line without its usemtl: " + line);
            // The triangle count so far is the index of the group's first triangle. The extra step
            // skips the usemtl line just checked; one met on its own would be an unknown line.
            mesh.groups.emplace_back(name, mesh.triangles.size());
            ++i;
        }
        else if (line.rfind("f ", 0) == 0)
        {
            long long v[3], t[3];
            char tail = 0;
            if (std::sscanf(line.c_str(), "f %lld/%lld %lld/%lld %lld/%lld%c", &v[0], &t[0], &v[1], &t[1], &v[2], &t[2],
                            &tail) != 6)
                return Fail(mesh, "bad face line: " + line);
            // Equality is tested first, so the lower bound on v covers t as well and the casts see
            // positive values. The sizes are those read so far, so a face must come after the
            // vertices it names. "f 1/1 2/2 3/3" becomes 0, 1, 2.
            for (int k = 0; k < 3; ++k)
                if (v[k] != t[k] || v[k] < 1 || static_cast<size_t>(v[k]) > mesh.positions.size() ||
                    static_cast<size_t>(t[k]) > mesh.texCoords.size())
                    return Fail(mesh, "a face index that names no line: " + line);
            mesh.triangles.push_back({v[0] - 1, v[1] - 1, v[2] - 1});
        }
        else
            return Fail(mesh, "unknown line: " + line);
    }
    return true;
}

bool ReadExportedMaterials(const std::string& path, std::vector<ExportedMaterial>& materials, std::string& error)
{
    std::vector<std::string> lines;
    if (!ReadLines(path, lines, error))
        return false;
    // A block is eight filled lines and a blank one, and the blank line is required after the last
    // block too.
    if (lines.size() % 9 != 0)
    {
        error = "not whole material blocks";
        return false;
    }
    std::vector<double> values;
    for (size_t i = 0; i < lines.size(); i += 9)
    {
        ExportedMaterial material;
        const std::string* block = &lines[i];
        // Apart from the name, the Kd values and the two map names, the text must match exactly.
        // Numbers fills values as part of this test, so they belong to the current block once it
        // passes.
        if (block[0].rfind("newmtl ", 0) != 0 || block[1] != "Ka 1.000 1.000 1.000" ||
            !Numbers(block[2], "Kd", 3, values) || block[3] != "Ks 0.000 0.000 0.000" || block[4] != "d 1.0" ||
            block[5] != "illum 2" || block[6].rfind("map_Ka ", 0) != 0 || block[7].rfind("map_Kd ", 0) != 0 ||
            !block[8].empty())
        {
            error = "not the writer's block at line " + std::to_string(i + 1);
            return false;
        }
        material.name = block[0].substr(7);
        material.diffuse = {values[0], values[1], values[2]};
        material.ambientMap = block[6].substr(7);
        material.diffuseMap = block[7].substr(7);
        materials.push_back(material);
    }
    return true;
}
}
