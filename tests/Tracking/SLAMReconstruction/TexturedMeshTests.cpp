// The textured mesh: appends share vertices through their remap table and
// keep one group per source, moves leave texture coordinates alone, and the
// PLY and OBJ exports (with the material file and the textures) read back as
// the mesh that wrote them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Tracking/SLAMReconstruction/Texturing/TexturedMesh.h"
#include "tests/support/KitImageFixtures.h"
#include "tests/support/MeshExports.h"
#include "tests/support/TempFolderTest.h"
#include "tests/support/TestFolders.h"

using namespace VRIX;
using orvex::test::ExportedMaterial;
using orvex::test::ExportedMesh;

namespace
{
// Copies each vector into the library's own container and sets the three lists in place of what
// the mesh held. Groups are not set here, so a test that needs them pushes its own, and the same
// mesh can be filled again later.
void Fill(TexturedMesh& mesh, const std::vector<MeshPosition>& positions, const std::vector<MeshTexCoord>& texCoords,
          const std::vector<MeshTriangle>& triangles)
{
    KitVector<MeshPosition> p;
    KitVector<MeshTexCoord> t;
    KitVector<MeshTriangle> f;
    for (const MeshPosition& each : positions)
        p.pushBack(each);
    for (const MeshTexCoord& each : texCoords)
        t.pushBack(each);
    for (const MeshTriangle& each : triangles)
        f.pushBack(each);
    mesh.setPositions(p);
    mesh.setTexCoords(t);
    mesh.setTriangles(f);
}

// A strip of quads: 2 (n + 1) vertices, 2 n triangles sharing edges.
void Strip(TexturedMesh& mesh, int32_t n, float x0)
{
    // Column i and row k make vertex 2 i + k, so column 1, row 1 is vertex 3. The u coordinate
    // divides by n, so n must be at least 1. The v coordinate is 0.25 on the lower row and 0.75 on
    // the upper.
    std::vector<MeshPosition> p;
    std::vector<MeshTexCoord> t;
    std::vector<MeshTriangle> f;
    for (int32_t i = 0; i <= n; ++i)
        for (int32_t k = 0; k < 2; ++k)
        {
            p.push_back({x0 + static_cast<float>(i), static_cast<float>(k), 0.5f});
            t.push_back({static_cast<float>(i) / static_cast<float>(n), 0.25f + 0.5f * static_cast<float>(k)});
        }
    for (int32_t i = 0; i < n; ++i)
    {
        // Quad i spans vertices 2 i to 2 i + 3, and its two triangles share the edge 2 i + 1, 2 i
        // + 2 and wind the same way. With n = 3 the last triangle is 5, 6, 7.
        f.push_back({{2 * i, 2 * i + 2, 2 * i + 1}});
        f.push_back({{2 * i + 1, 2 * i + 2, 2 * i + 3}});
    }
    Fill(mesh, p, t, f);
}

// Builds a selection for appendSelected, one entry for each source triangle in order; zero leaves
// the triangle out.
KitVector<uint8_t> Bytes(std::initializer_list<int> values)
{
    KitVector<uint8_t> out;
    for (int v : values)
        out.pushBack(static_cast<uint8_t>(v));
    return out;
}

// Builds a label list for appendLabelled, again one entry per source triangle.
KitVector<int32_t> Labels(std::initializer_list<int32_t> values)
{
    KitVector<int32_t> out;
    for (int32_t v : values)
        out.pushBack(v);
    return out;
}

}

// Gives each export test a temporary folder. Paths built with at() stay inside it, so files and
// blocking folders that a test makes there do not land in the working folder.
class TexturedMeshFiles : public orvex::test::TempFolderTest
{
protected:
    TexturedMeshFiles() : TempFolderTest("textured-mesh") {}
    std::string at(const std::string& name) const { return folder + "/" + name; }
};

// One target takes four appends in turn, so each expected index rests on the counts left by the
// appends before it: 6, 7, 11 and 11 triangles.
TEST(TexturedMesh, AppendsShareVerticesAndMakeOneGroupPerSource)
{
    TexturedMesh strip("strip");
    Strip(strip, 3, 0.0f);  // 8 vertices, 6 triangles
    // The group keeps this buffer's address and the check below compares addresses, so the texture
    // needs no pixels.
    ImageBuffer16 texture;
    strip.groups().pushBack(MeshGroup{KitString("wall"), 0, &texture});

    TexturedMesh mesh;
    ASSERT_TRUE(mesh.appendMesh(strip));
    // Six triangles have 18 corners, and copying each corner by itself would give 18 positions
    // instead of 8.
    EXPECT_EQ(mesh.positions().size(), 8u) << "shared corners are copied once";
    EXPECT_EQ(mesh.triangles().size(), 6u);
    ASSERT_EQ(mesh.groups().size(), 1u);
    EXPECT_TRUE(mesh.groups()[0].name == "wall");
    EXPECT_EQ(mesh.groups()[0].texture, &texture);

    // Only the last quad's second triangle (corners 5, 6, 7 of the source):
    // three new vertices, numbered from the mesh's count in corner order.
    ASSERT_TRUE(mesh.appendSelected(strip, Bytes({0, 0, 0, 0, 0, 1})));
    ASSERT_EQ(mesh.positions().size(), 11u);
    const MeshTriangle& last = mesh.triangles()[6];
    EXPECT_EQ(last.v[0], 8);
    EXPECT_EQ(last.v[1], 9);
    EXPECT_EQ(last.v[2], 10);
    // Source vertex 5 became vertex 8 and source vertex 7 became vertex 10, and texture
    // coordinates follow the same renumbering as positions.
    EXPECT_EQ(mesh.positions()[8].x, strip.positions()[5].x);
    EXPECT_EQ(mesh.texCoords()[10].v, strip.texCoords()[7].v);
    // A new group starts at the triangle count the target had before the append, here 6.
    EXPECT_EQ(mesh.groups()[1].firstTriangle, 6u);

    // A source without groups gives "defGroup" without a texture; labels
    // take every triangle but those of -2, -1 and other values alike.
    strip.groups().clear();
    // The entries at 0 and 3 are -2 and drop out; the other four triangles are taken, which brings
    // the mesh from 7 to 11.
    ASSERT_TRUE(mesh.appendLabelled(strip, Labels({-2, -1, 7, -2, -5, 0})));
    EXPECT_EQ(mesh.triangles().size(), 11u);
    ASSERT_EQ(mesh.groups().size(), 3u);
    EXPECT_TRUE(mesh.groups()[2].name == "defGroup");
    EXPECT_EQ(mesh.groups()[2].texture, nullptr);
    EXPECT_EQ(mesh.groups()[2].firstTriangle, 7u);

    // An all-zero selection: an empty group, nothing else.
    const uint64_t positions = mesh.positions().size();
    ASSERT_TRUE(mesh.appendSelected(strip, Bytes({0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(mesh.positions().size(), positions);
    EXPECT_EQ(mesh.triangles().size(), 11u);
    ASSERT_EQ(mesh.groups().size(), 4u);
    // The empty group starts at 11, one past the last triangle, so a group's first triangle may
    // equal the triangle count and must not be used as an index unchecked.
    EXPECT_EQ(mesh.groups()[3].firstTriangle, 11u);
}

// Each case starts from a fresh mesh that has already taken one good strip. A refused append must
// leave its 6 positions, 6 coordinates, 4 triangles and 1 group, so the refusal has to come before
// anything is written or be undone in full.
TEST(TexturedMesh, RefusedAppendsChangeNothing)
{
    TexturedMesh strip;
    Strip(strip, 2, 0.0f);
    TexturedMesh twoGroups;
    Strip(twoGroups, 2, 0.0f);
    twoGroups.groups().pushBack(MeshGroup{KitString("a"), 0, nullptr});
    twoGroups.groups().pushBack(MeshGroup{KitString("b"), 2, nullptr});
    // A corner naming no source position would index past the remap table.
    TexturedMesh badCorner;
    Strip(badCorner, 2, 0.0f);
    // Six positions make 0 to 5 the valid corners, so 6 is the first bad one. It sits in the last
    // triangle, after three good ones, so an append that copied as it checked would leave vertices
    // behind and fail the counts.
    badCorner.triangles()[3].v[2] = 6;
    TexturedMesh negativeCorner;
    Strip(negativeCorner, 2, 0.0f);
    // Corners are signed, so a test against the upper bound alone would let this one through.
    negativeCorner.triangles()[0].v[1] = -1;

    struct Case
    {
        const char* what;
        const TexturedMesh* source;
        // Picks the append to call; that call reads at most one of the two lists below, and the
        // other stays empty.
        int kind;  // 0 whole, 1 selection, 2 labels
        KitVector<uint8_t> selection;
        KitVector<int32_t> labels;
    };
    // Every strip here has four triangles, so a selection of three entries or a label list of one
    // is too short to cover its source.
    const Case cases[] = {
        {"several groups", &twoGroups, 0, {}, {}},
        {"several groups, selected", &twoGroups, 1, Bytes({1, 1, 1, 1}), {}},
        {"a corner past the positions", &badCorner, 0, {}, {}},
        {"a negative corner", &negativeCorner, 2, {}, Labels({0, 0, 0, 0})},
        {"a short selection", &strip, 1, Bytes({1, 1, 1}), {}},
        {"a short label list", &strip, 2, {}, Labels({0})},
    };
    for (const Case& c : cases)
    {
        TexturedMesh mesh;
        ASSERT_TRUE(mesh.appendMesh(strip));
        // A kind other than 0 or 1 falls through to the labelled append.
        const bool ok = c.kind == 0 ? mesh.appendMesh(*c.source)
                        : c.kind == 1 ? mesh.appendSelected(*c.source, c.selection)
                                      : mesh.appendLabelled(*c.source, c.labels);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(mesh.positions().size(), 6u) << c.what;
        EXPECT_EQ(mesh.texCoords().size(), 6u) << c.what;
        EXPECT_EQ(mesh.triangles().size(), 4u) << c.what;
        EXPECT_EQ(mesh.groups().size(), 1u) << c.what;
    }
    // Only taken triangles are checked: an unselected bad one is passed over.
    TexturedMesh mesh;
    // Triangle 3 holds the bad corner and is the one left out, so the other three go in.
    EXPECT_TRUE(mesh.appendSelected(badCorner, Bytes({1, 1, 1, 0})));
    EXPECT_EQ(mesh.triangles().size(), 3u);
}

TEST(TexturedMesh, MovesChangePositionsOnlyAndClearResets)
{
    TexturedMesh mesh("m");
    Strip(mesh, 1, 1.0f);
    // The first nine values are the rotation row by row and the last three the translation: x' =
    // -y + 10, y' = x + 20, z' = z + 30. Read column by column, the same numbers would turn the
    // other way and give x = 11 for vertex 1 instead of 9.
    const float turn[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 10, 20, 30};  // a quarter turn about z, then t
    // Only stores the values. The positions checked below have moved once, by the transform call,
    // not twice.
    mesh.setTransform(turn);
    const MeshTexCoord t0 = mesh.texCoords()[1];
    mesh.transform(turn);
    // Vertex 1 was (1, 1, 0.5).
    EXPECT_FLOAT_EQ(mesh.positions()[1].x, 9.0f);
    EXPECT_FLOAT_EQ(mesh.positions()[1].y, 21.0f);
    EXPECT_FLOAT_EQ(mesh.positions()[1].z, 30.5f);
    // The scale applies to the turned point but not to the translation. From (9, 21, 30.5) the
    // turn gives (-21, 9, 30.5), doubling gives (-42, 18, 61), and the translation is then added
    // as it is.
    mesh.transformScaled(turn, 2.0f);
    EXPECT_FLOAT_EQ(mesh.positions()[1].x, -42.0f + 10.0f);
    EXPECT_FLOAT_EQ(mesh.positions()[1].y, 18.0f + 20.0f);
    EXPECT_FLOAT_EQ(mesh.positions()[1].z, 61.0f + 30.0f);
    EXPECT_EQ(mesh.texCoords()[1].u, t0.u);
    EXPECT_EQ(mesh.texCoords()[1].v, t0.v);
    EXPECT_EQ(mesh.triangles()[1].v[2], 3);
    // Value 9 is the x translation kept by setTransform; neither move has overwritten it.
    EXPECT_EQ(mesh.transformValues()[9], 10.0f);

    // No positions set: the list empties and keeps its storage.
    const uint64_t room = mesh.positions().capacity();
    // Without this the capacity check below would also pass for a mesh that never had storage.
    ASSERT_GT(room, 0u);
    EXPECT_TRUE(mesh.setPositions(KitVector<MeshPosition>()));
    EXPECT_TRUE(mesh.positions().empty());
    EXPECT_EQ(mesh.positions().capacity(), room);
    // Refills the mesh, so that clear has positions, coordinates and triangles to remove.
    Strip(mesh, 1, 1.0f);

    mesh.groups().pushBack(MeshGroup{KitString("g"), 0, nullptr});
    mesh.extraList().pushBack(4);
    mesh.clear();
    EXPECT_TRUE(mesh.positions().empty() && mesh.texCoords().empty() && mesh.triangles().empty() &&
                mesh.groups().empty() && mesh.extraList().empty());
    // The mesh still holds the quarter turn before clear, so finding the identity here shows that
    // the transform is reset along with the lists, while the name stays.
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(mesh.transformValues()[i], identity[i]);
    EXPECT_TRUE(mesh.name() == "m");
}

TEST_F(TexturedMeshFiles, ExportsReadBackAsTheMesh)
{
    // Random geometry in seven groups (colours wrap after six); an empty
    // group sits between two others at the same first triangle.
    std::mt19937 random(11);
    // The engine has a fixed seed, so a failing run can be repeated.
    std::uniform_real_distribution<float> coordinate(-20.0f, 20.0f), unit(0.0f, 1.0f);
    TexturedMesh mesh("scan");
    const char* names[] = {"floor", "object_00", "empty", "object_01", "object_02", "object_03", "object_04"};
    for (const char* name : names)
    {
        TexturedMesh source;
        std::vector<MeshPosition> p;
        std::vector<MeshTexCoord> t;
        std::vector<MeshTriangle> f;
        const int32_t vertices = 30;
        for (int32_t i = 0; i < vertices; ++i)
        {
            p.push_back({coordinate(random), coordinate(random), coordinate(random)});
            t.push_back({unit(random), unit(random)});
        }
        // Corners are drawn independently, so a triangle may name a vertex twice; the exports have
        // to carry such triangles through unchanged.
        for (int32_t i = 0; i < 40; ++i)
            f.push_back({{static_cast<int32_t>(random() % vertices), static_cast<int32_t>(random() % vertices),
                          static_cast<int32_t>(random() % vertices)}});
        Fill(source, p, t, f);
        source.groups().pushBack(MeshGroup{KitString(name), 0, nullptr});
        KitVector<uint8_t> selection;
        // Each group takes 40 triangles except "empty", which takes none, so the groups start at
        // 0, 40, 80, 80, 120, 160 and 200.
        for (int32_t i = 0; i < 40; ++i)
            selection.pushBack(std::string(name) == "empty" ? 0 : 1);
        ASSERT_TRUE(mesh.appendSelected(source, selection));
    }
    // A known value for the raw text checks below: 0.25 prints as 0.250000 in the PLY, and its
    // flipped form 0.75 as 0.750000 in the OBJ.
    mesh.texCoords()[0].v = 0.25f;

    ASSERT_TRUE(mesh.writePly(at("scan.ply").c_str()));
    ASSERT_TRUE(mesh.writeObj(at("scan.obj").c_str(), false));
    ExportedMesh ply, obj;
    ASSERT_TRUE(orvex::test::ReadExportedPly(at("scan.ply"), ply)) << ply.error;
    ASSERT_TRUE(orvex::test::ReadExportedObj(at("scan.obj"), obj)) << obj.error;
    EXPECT_EQ(ply.comment, "author: VRIX");
    // Taken from the mesh rather than worked out as 30 per source, because vertices that no taken
    // triangle uses are not copied.
    const uint64_t n = mesh.positions().size();
    ASSERT_EQ(ply.positions.size(), n);
    ASSERT_EQ(obj.positions.size(), n);
    ASSERT_EQ(obj.texCoords.size(), n);
    // Six decimals: the written value is within half a unit of the sixth
    // decimal; the OBJ's 1 - v adds its own float rounding.
    for (uint64_t i = 0; i < n; ++i)
    {
        const MeshPosition& p = mesh.positions()[i];
        const MeshTexCoord& t = mesh.texCoords()[i];
        const double expected[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k)
        {
            ASSERT_NEAR(ply.positions[i][k], expected[k], 5.0001e-7) << i;
            ASSERT_NEAR(obj.positions[i][k], expected[k], 5.0001e-7) << i;
        }
        ASSERT_NEAR(ply.texCoords[i][0], t.u, 5.0001e-7);
        ASSERT_NEAR(ply.texCoords[i][1], t.v, 5.0001e-7);
        ASSERT_NEAR(obj.texCoords[i][0], t.u, 5.0001e-7);
        // The reader gives v back unflipped, so this compares with the mesh directly; the wider
        // tolerance is for the float rounding of the flip.
        ASSERT_NEAR(obj.texCoords[i][1], t.v, 6e-7);
    }
    ASSERT_EQ(ply.triangles.size(), mesh.triangles().size());
    ASSERT_EQ(obj.triangles.size(), mesh.triangles().size());
    for (uint64_t j = 0; j < mesh.triangles().size(); ++j)
        for (int k = 0; k < 3; ++k)
        {
            ASSERT_EQ(ply.triangles[j][k], mesh.triangles()[j].v[k]);
            // The reader also gives corners counted from 0, so both formats compare with the
            // mesh's own indices.
            ASSERT_EQ(obj.triangles[j][k], mesh.triangles()[j].v[k]);
        }
    // The raw lines: v flipped in the OBJ only, 1-based OBJ corners.
    const std::string objText = orvex::test::ReadTestFile(at("scan.obj"));
    const std::string plyText = orvex::test::ReadTestFile(at("scan.ply"));
    // A u between 0 and 1 prints as eight characters, such as 0.123456, so the cut keeps the whole
    // number.
    EXPECT_NE(objText.find("\nvt " + std::to_string(mesh.texCoords()[0].u).substr(0, 8) + " 0.750000\n"),
              std::string::npos);
    EXPECT_NE(plyText.find(" 0.250000\n"), std::string::npos);
    const MeshTriangle& first = mesh.triangles()[0];
    char face[128];
    // Each corner writes the same number twice, since a vertex's position and texture coordinate
    // share one index.
    std::snprintf(face, sizeof(face), "\nf %d/%d %d/%d %d/%d\n", first.v[0] + 1, first.v[0] + 1, first.v[1] + 1,
                  first.v[1] + 1, first.v[2] + 1, first.v[2] + 1);
    EXPECT_NE(objText.find(face), std::string::npos);

    // Groups: every group's lines before its first triangle, the empty one
    // and the next one both at triangle 80.
    EXPECT_EQ(obj.materialLibrary, "scan.mat");
    ASSERT_EQ(obj.groups.size(), 7u);
    for (size_t k = 0; k < 7; ++k)
    {
        EXPECT_EQ(obj.groups[k].first, names[k]);
        EXPECT_EQ(obj.groups[k].second, mesh.groups()[k].firstTriangle);
    }
    EXPECT_EQ(obj.groups[2].second, 80u);
    EXPECT_EQ(obj.groups[3].second, 80u);
    std::vector<ExportedMaterial> materials;
    std::string error;
    ASSERT_TRUE(orvex::test::ReadExportedMaterials(at("scan.mat"), materials, error)) << error;
    ASSERT_EQ(materials.size(), 7u);
    // The seventh group, k = 6, takes colour 6 % 6 = 0 and is red again.
    const double colours[6][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
    for (size_t k = 0; k < 7; ++k)
    {
        EXPECT_EQ(materials[k].name, names[k]);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(materials[k].diffuse[c], colours[k % 6][c]) << k;
        // The maps are named after the group even though these groups have no texture and the
        // export was asked for none.
        EXPECT_EQ(materials[k].ambientMap, std::string(names[k]) + ".jpg");
        EXPECT_EQ(materials[k].diffuseMap, std::string(names[k]) + ".jpg");
    }
}

TEST_F(TexturedMeshFiles, FileNamesAndWhatAMeshWithoutGroupsWrites)
{
    // Without a path the files go to the working folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working folder belongs to the whole process, so the writers' results are gathered into
    // one flag and asserted only after the folder is restored. An assertion in between would
    // return early and leave later tests in the temporary folder.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    TexturedMesh unnamed, named("scan");
    Strip(unnamed, 1, 0.0f);
    Strip(named, 1, 0.0f);
    named.groups().pushBack(MeshGroup{KitString("g"), 0, nullptr});
    unnamed.groups().pushBack(MeshGroup{KitString("g"), 0, nullptr});
    // The chain stops at the first writer that fails, so the file checks below only make sense
    // once the flag is known to be true.
    const bool written = unnamed.writePly(nullptr) && unnamed.writeObj(nullptr, false) && named.writePly(nullptr) &&
                         named.writeObj(nullptr, false) && named.writeObj("ab", false) &&
                         named.writeObj("x.o", false);
    ASSERT_EQ(chdir(previous.c_str()), 0);
    ASSERT_TRUE(written);
    // A mesh without a name writes under "unnamed", a named one under its name. The material file
    // takes the OBJ's name with its last four characters replaced, so scan.obj gives scan.mat.
    for (const char* name : {"unnamed.ply", "unnamed.obj", "unnamed.mat", "scan.ply", "scan.obj", "scan.mat"})
        EXPECT_TRUE(std::filesystem::is_regular_file(at(name))) << name;
    // A name shorter than four characters gets ".mat" after it.
    ExportedMesh shortName;
    ASSERT_TRUE(orvex::test::ReadExportedObj(at("ab"), shortName)) << shortName.error;
    EXPECT_EQ(shortName.materialLibrary, "ab.mat");
    EXPECT_TRUE(std::filesystem::is_regular_file(at("ab.mat")));
    EXPECT_TRUE(std::filesystem::is_regular_file(at("x.o.mat")));

    // No groups: no mtllib, group or material lines, no material file.
    TexturedMesh plain;
    Strip(plain, 2, 0.0f);
    // Asking for textures is no error when there are no groups; the export still succeeds.
    ASSERT_TRUE(plain.writeObj(at("plain.obj").c_str(), true));
    ExportedMesh obj;
    ASSERT_TRUE(orvex::test::ReadExportedObj(at("plain.obj"), obj)) << obj.error;
    EXPECT_EQ(obj.materialLibrary, "");
    EXPECT_TRUE(obj.groups.empty());
    EXPECT_EQ(obj.triangles.size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(at("plain.mat")));
}

TEST_F(TexturedMeshFiles, FewerTextureCoordinatesThanPositionsWriteZero)
{
    TexturedMesh mesh;
    Strip(mesh, 2, 0.0f);  // six positions
    // Vertices 4 and 5 lose their coordinates while triangles still refer to them.
    mesh.texCoords().truncate(4);
    ASSERT_TRUE(mesh.writePly(at("m.ply").c_str()));
    ASSERT_TRUE(mesh.writeObj(at("m.obj").c_str(), false));
    ExportedMesh ply, obj;
    ASSERT_TRUE(orvex::test::ReadExportedPly(at("m.ply"), ply)) << ply.error;
    ASSERT_TRUE(orvex::test::ReadExportedObj(at("m.obj"), obj)) << obj.error;
    ASSERT_EQ(obj.texCoords.size(), 6u) << "every face's coordinate index names a line";
    for (size_t i = 4; i < 6; ++i)
    {
        EXPECT_EQ(ply.texCoords[i][0], 0.0);
        EXPECT_EQ(ply.texCoords[i][1], 0.0);
        EXPECT_EQ(obj.texCoords[i][0], 0.0);
        EXPECT_EQ(obj.texCoords[i][1], 0.0);
    }
    // Vertex 3 is the last with a coordinate of its own, so the filling with zeros must start
    // after it and not at it.
    EXPECT_NEAR(ply.texCoords[3][1], mesh.texCoords()[3].v, 5e-7);

    // An append into such a mesh keeps each new vertex's coordinate at its
    // own index; a source short of coordinates gives (0, 0).
    TexturedMesh other;
    Strip(other, 1, 5.0f);
    other.texCoords().truncate(2);
    // The mesh has 6 positions but 4 coordinates, so two must be filled in before the new ones go
    // on. The first source triangle is 0, 2, 1, so source vertices 0, 2, 1, 3 become 6, 7, 8, 9.
    // Vertex 6 keeps its coordinate, while vertex 9 comes from source vertex 3, which has none.
    ASSERT_TRUE(mesh.appendMesh(other));
    ASSERT_EQ(mesh.texCoords().size(), mesh.positions().size());
    EXPECT_EQ(mesh.texCoords()[6].v, other.texCoords()[0].v);
    EXPECT_EQ(mesh.texCoords()[9].u, 0.0f);
    EXPECT_EQ(mesh.texCoords()[9].v, 0.0f);
}

TEST_F(TexturedMeshFiles, FilesThatCannotBeMadeFailTheWriters)
{
    TexturedMesh mesh("m");
    Strip(mesh, 1, 0.0f);
    ImageBuffer16 texture;
    ASSERT_TRUE(texture.resize(KitSize{8, 8}));
    mesh.groups().pushBack(MeshGroup{KitString("textured"), 0, &texture});
    // The folder "missing" does not exist, and the writers report failure rather than create it.
    EXPECT_FALSE(mesh.writePly(at("missing/m.ply").c_str()));
    EXPECT_FALSE(mesh.writeObj(at("missing/m.obj").c_str(), false));
    // The material file cannot be made: false, after the OBJ was written
    // whole.
    std::filesystem::create_directory(at("m.mat"));
    // A folder already holds the material file's name, so no file can be opened there.
    EXPECT_FALSE(mesh.writeObj(at("m.obj").c_str(), false));
    ExportedMesh obj;
    ASSERT_TRUE(orvex::test::ReadExportedObj(at("m.obj"), obj)) << obj.error;
    EXPECT_EQ(obj.triangles.size(), 2u);
    // A texture that cannot be written (a folder holds its name) fails the
    // export, once the material file is complete.
    std::filesystem::create_directory(at("textured.jpg"));
    // The new stem t keeps the material file clear of the m.mat folder, so the export gets as far
    // as the texture and fails there.
    EXPECT_FALSE(mesh.writeObj(at("t.obj").c_str(), true));
    std::vector<ExportedMaterial> materials;
    std::string error;
    ASSERT_TRUE(orvex::test::ReadExportedMaterials(at("t.mat"), materials, error)) << error;
    ASSERT_EQ(materials.size(), 1u);
    EXPECT_EQ(materials[0].diffuseMap, "textured.jpg");
}

// A textured export read by a reader of its own and libjpeg: every file the
// OBJ and its material file name exists and decodes (each texture at its
// size and colours), and every count and index is in range.
TEST_F(TexturedMeshFiles, ATexturedExportNamesOnlyFilesThatExistAndDecode)
{
    const uint8_t colours[3][3] = {{240, 32, 32}, {32, 200, 64}, {40, 40, 232}};
    const KitSize sizes[3] = {{16, 16}, {32, 16}, {24, 40}};
    // The groups hold plain pointers into this array, so it has to live until the export has read
    // the pixels.
    ImageBuffer16 textures[3];
    TexturedMesh mesh("scan");
    for (int k = 0; k < 3; ++k)
    {
        // Packs five bits of red, six of green and five of blue. For (240, 32, 32) that is 30 <<
        // 11 | 8 << 5 | 4 = 61700. The colours are chosen so that the shifts drop no set bits.
        const uint16_t value = static_cast<uint16_t>((colours[k][0] >> 3) << 11 | (colours[k][1] >> 2) << 5 |
                                                     colours[k][2] >> 3);
        ASSERT_TRUE(textures[k].createFilled(sizes[k], value));
        TexturedMesh part;
        // The parts have 1, 2 and 3 quads and start at x = 0, 4 and 8, so they do not overlap.
        // They add 2, 4 and 6 triangles, and the groups start at 0, 2 and 6.
        Strip(part, k + 1, static_cast<float>(4 * k));
        part.groups().pushBack(MeshGroup{KitString(("keyframe_" + std::to_string(k + 1)).c_str()), 0, &textures[k]});
        ASSERT_TRUE(mesh.appendMesh(part));
    }
    ASSERT_TRUE(mesh.writeObj(at("scan.obj").c_str(), true));

    ExportedMesh obj;
    ASSERT_TRUE(orvex::test::ReadExportedObj(at("scan.obj"), obj)) << obj.error;
    ASSERT_EQ(obj.positions.size(), mesh.positions().size());
    ASSERT_EQ(obj.triangles.size(), mesh.triangles().size());
    for (const auto& triangle : obj.triangles)
        for (const int64_t corner : triangle)
        {
            // Corners come back counted from 0, so a 0 written in the file would show up here as
            // -1.
            ASSERT_GE(corner, 0);
            ASSERT_LT(static_cast<size_t>(corner), obj.positions.size());
            ASSERT_LT(static_cast<size_t>(corner), obj.texCoords.size());
        }
    ASSERT_TRUE(std::filesystem::is_regular_file(at(obj.materialLibrary))) << obj.materialLibrary;
    std::vector<ExportedMaterial> materials;
    std::string error;
    ASSERT_TRUE(orvex::test::ReadExportedMaterials(at(obj.materialLibrary), materials, error)) << error;
    ASSERT_EQ(materials.size(), 3u);
    ASSERT_EQ(obj.groups.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(obj.groups[k].first, materials[k].name);
        // Strictly less, because every group here has triangles; an empty last group would start
        // at the count itself.
        EXPECT_LT(obj.groups[k].second, obj.triangles.size());
        for (const std::string& name : {materials[k].ambientMap, materials[k].diffuseMap})
        {
            orvex::test::DecodedJpeg image;
            ASSERT_TRUE(orvex::test::ReadJpegFile(at(name), image)) << name;
            EXPECT_EQ(image.width, sizes[k].width);
            EXPECT_EQ(image.height, sizes[k].height);
            // The pixel offset below steps by three bytes, so any other channel count has to stop
            // the test here.
            ASSERT_EQ(image.channels, 3);
            // Rows are stored one after another: for the 16 x 16 texture the middle pixel starts
            // at (8 * 16 + 8) * 3 = 408. The tolerance of 12 leaves room for JPEG loss and for
            // widening five or six bits back to eight.
            const size_t middle = (static_cast<size_t>(image.height / 2) * image.width + image.width / 2) * 3;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(image.pixels[middle + c], colours[k][c], 12) << name << " channel " << c;
        }
    }
}
