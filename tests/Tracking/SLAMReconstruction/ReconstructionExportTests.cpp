// The reconstruction's X3D export read back through the kit's guarded XML
// loader and its PNG textures through the kit's image reader.
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Tracking/Base/KitXml.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"

using namespace VRIX;

namespace
{
// A scratch directory that lives as long as the object. An empty path means it could not be made,
// so each test asserts on the path before using it.
struct Folder
{
    Folder() : path((std::filesystem::temp_directory_path() / "orvex-tmp-x3d-XXXXXX").string())
    {
        // mkdtemp replaces the six X's inside the string's own buffer, so path then holds the real
        // name at an unchanged length. On failure the path is emptied, which keeps the destructor
        // off the unfilled template name.
        if (mkdtemp(path.data()) == nullptr)
            path.clear();
    }
    ~Folder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string at(const char* name) const { return path + "/" + name; }
    std::string path;
};

// Makes a 2 x 2 image from four values in row order, value y * 2 + x going to column x of row y.
// Only the first bytes of each 16-bit value are copied, so a one-byte format takes the low byte on
// a little-endian machine. Rows are reached through the stride, which may exceed the pixels'
// width.
SmartPtr<SharedImage> Image(uint32_t format, int32_t bytes, const std::vector<uint16_t>& values)
{
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{2, 2}, format, 16));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x)
        {
            const uint16_t v = values[static_cast<size_t>(y * 2 + x)];
            std::memcpy(image->pixels() + static_cast<int64_t>(y) * image->stride() + bytes * x, &v,
                        static_cast<size_t>(bytes));
        }
    return image;
}

// The third vertex has z = 0.5 so that the exported points include a fraction. The arrays are
// assigned directly and no revision is raised.
void Triangle(MeshChannels& table)
{
    table.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0.5f};
    table.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    table.indices = {0, 1, 2};
}

// A null parent gives an empty list. The pointers belong to the parsed document and dangle once it
// is deleted.
std::vector<const TiXmlElement*> Children(const TiXmlElement* parent)
{
    std::vector<const TiXmlElement*> out;
    for (const TiXmlElement* e = parent != nullptr ? parent->FirstChildElement() : nullptr; e != nullptr;
         e = e->NextSiblingElement())
        out.push_back(e);
    return out;
}

std::string Attr(const TiXmlElement* element, const char* name)
{
    const char* value = element != nullptr ? element->Attribute(name) : nullptr;
    return value != nullptr ? value : "<none>";
}

// The shapes under X3D / Scene / Switch / Group, the tree checked on the way.
std::vector<const TiXmlElement*> Shapes(TiXmlDocument& document)
{
    const TiXmlElement* root = document.RootElement();
    EXPECT_EQ(std::string(root->Value()), "X3D");
    const TiXmlElement* choice = root->FirstChildElement("Scene")->FirstChildElement("Switch");
    EXPECT_EQ(Attr(choice, "whichChoice"), "0");
    const TiXmlElement* group = choice->FirstChildElement("Group");
    EXPECT_NE(group, nullptr);
    std::vector<const TiXmlElement*> shapes = Children(group);
    for (const TiXmlElement* shape : shapes)
        EXPECT_EQ(std::string(shape->Value()), "Shape");
    return shapes;
}
}

TEST(ReconstructionExport, TexturedPartsBecomeShapesWithTheirTexturesBesideTheScene)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    SmartPtr<MeshBuffer> mesh(new MeshBuffer(3));
    mesh->lock();
    std::vector<MeshBufferEntry>& entries = mesh->entries();
    entries.resize(4);
    for (MeshBufferEntry& entry : entries)
        Triangle(*entry.triangles);
    // Part 0: RGB565, colours at gain 2 (200 x 2 clamps to 1), coordinates.
    entries[0].texture = Image(kPixelFormatRGB565, 2, {0xF800, 0x07E0, 0x001F, 0x8410});
    // Each byte is divided by 255, multiplied by the factor and capped at 1: 100 gives 100 / 255 x
    // 2 = 0.784, while 200 would give 1.569 and is written as 1.000.
    entries[0].factor = 2.0f;
    entries[0].triangles->colours = {200, 100, 0, 10, 20, 30, 255, 255, 255};
    // The export flips the second coordinate: (1, 0.25) is expected back as (1, 0.75), and (0.5,
    // 1) as (0.5, 0).
    entries[0].triangles->textureCoordinates = {0, 0, 1, 0.25f, 0.5f, 1};
    // Part 1: grey; part 2: no texture; part 3: a format that is not written.
    entries[1].texture = Image(kPixelFormatGrayscale, 1, {0, 80, 160, 240});
    entries[3].texture = Image(kPixelFormatRGB888, 2, {0, 0, 0, 0});
    mesh->unlock();
    // Nothing here makes the "scene" folder, so the export has to create it before the scene can
    // be read back.
    const StoragePath path(folder.at("scene/Mesh.x3d").c_str(), kStorageFull);
    EXPECT_EQ(ExportMeshX3D(path, mesh.get()), 1);

    TiXmlDocument* document = LoadXmlDocument(path, 0);
    ASSERT_NE(document, nullptr);
    const std::vector<const TiXmlElement*> shapes = Shapes(*document);
    ASSERT_EQ(shapes.size(), 4u);
    // Names follow the part's index, so the untextured part 2 leaves a gap instead of moving part
    // 3 to k002. Part 3 keeps its url although no file is written for it.
    const char* urls[4] = {"k000.png", "k001.png", nullptr, "k003.png"};
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const std::vector<const TiXmlElement*> parts = Children(shapes[i]);
        const TiXmlElement* faces = parts.back();
        ASSERT_EQ(std::string(faces->Value()), "IndexedFaceSet");
        EXPECT_EQ(Attr(faces, "DEF"), "IndexedFaceSet" + std::to_string(i));
        // The -1 closes the face, and each number is followed by a space, the last included.
        EXPECT_EQ(Attr(faces, "coordIndex"), "0 1 2 -1 ");
        EXPECT_EQ(Attr(faces->FirstChildElement("Coordinate"), "point"),
                  "0.000 0.000 0.000 1.000 0.000 0.000 0.000 1.000 0.500 ");
        EXPECT_EQ(Attr(faces->FirstChildElement("Normal"), "vector"),
                  "0.000 0.000 1.000 0.000 0.000 1.000 0.000 0.000 1.000 ");
        if (urls[i] == nullptr)
            EXPECT_EQ(parts.size(), 1u);
        else
        {
            ASSERT_EQ(parts.size(), 2u);
            EXPECT_EQ(std::string(parts[0]->Value()), "Appearance");
            EXPECT_EQ(Attr(parts[0]->FirstChildElement("ImageTexture"), "url"), urls[i]);
        }
    }
    const TiXmlElement* first = shapes[0]->FirstChildElement("IndexedFaceSet");
    EXPECT_EQ(Attr(first, "colorPerVertex"), "true");
    EXPECT_EQ(Attr(first->FirstChildElement("Color"), "color"),
              "1.000 0.784 0.000 0.078 0.157 0.235 1.000 1.000 1.000 ");
    EXPECT_EQ(Attr(first->FirstChildElement("TextureCoordinate"), "point"), "0.000 1.000 1.000 0.750 0.500 0.000 ");
    EXPECT_EQ(Attr(shapes[1]->FirstChildElement("IndexedFaceSet"), "colorPerVertex"), "<none>");
    DeleteXmlDocument(&document);

    // The textures decode to the images' pixels; the other format's file is
    // never written.
    ImageBuffer24 colour;
    ASSERT_TRUE(readImageRgb(StoragePath(folder.at("scene/k000.png").c_str(), kStorageFull), colour));
    // 0x8410 holds red 16, green 32 and blue 16. Widened to eight bits, these give 132, 130 and
    // 132, and full fields reach 255; a plain left shift would stop at 128 and 248.
    const uint8_t expected[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {132, 130, 132}};
    for (int32_t p = 0; p < 4; ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(colour.row(p / 2)[p % 2].bytes[c], expected[p][c]) << p;
    ImageBuffer grey;
    ASSERT_TRUE(readImageGray(StoragePath(folder.at("scene/k001.png").c_str(), kStorageFull), grey));
    for (int32_t p = 0; p < 4; ++p)
        EXPECT_EQ(grey.row(p / 2)[p % 2], 80 * p);
    EXPECT_FALSE(std::filesystem::exists(folder.at("scene/k003.png")));
    EXPECT_FALSE(std::filesystem::exists(folder.at("scene/k002.png")));
}

TEST(ReconstructionExport, TheMainTablePrefersItsShortIndicesAndAPlainNameStaysInTheWorkingFolder)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    // A null mesh returns 0, unlike the empty mesh below, which still counts as written.
    EXPECT_EQ(ExportMeshX3D(StoragePath("Mesh.x3d", kStorageFull), nullptr), 0);
    SmartPtr<MeshBuffer> mesh(new MeshBuffer(2));
    mesh->lock();
    Triangle(mesh->triangleTable());
    // The reverse of the 32-bit indices, so the order in coordIndex shows which list was used.
    mesh->triangleTable().shortIndices = {2, 1, 0};
    mesh->triangleTable().colours = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    mesh->colourGain() = 0.5f;
    mesh->unlock();
    char previous[4096];
    // The working folder belongs to the whole process. It is restored before the result is
    // checked, so a failed export cannot leave later tests in a folder about to be removed.
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.path.c_str()), 0);
    const int32_t written = ExportMeshX3D(StoragePath("Mesh.x3d", kStorageFull), mesh.get());
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(written, 1);
    TiXmlDocument* document = LoadXmlDocument(StoragePath(folder.at("Mesh.x3d").c_str(), kStorageFull), 0);
    ASSERT_NE(document, nullptr);
    const std::vector<const TiXmlElement*> shapes = Shapes(*document);
    // With no entries the main table supplies the single shape, numbered 0 and scaled by the
    // buffer's own gain: 255 at 0.5 gives 0.500.
    ASSERT_EQ(shapes.size(), 1u);
    const TiXmlElement* faces = shapes[0]->FirstChildElement("IndexedFaceSet");
    EXPECT_EQ(Attr(faces, "DEF"), "IndexedFaceSet0");
    EXPECT_EQ(Attr(faces, "coordIndex"), "2 1 0 -1 ");
    EXPECT_EQ(Attr(faces->FirstChildElement("Color"), "color"),
              "0.500 0.000 0.000 0.000 0.500 0.000 0.000 0.000 0.500 ");
    DeleteXmlDocument(&document);

    // A mesh with no triangles is an empty shape.
    SmartPtr<MeshBuffer> empty(new MeshBuffer(2));
    const StoragePath path(folder.at("Empty.x3d").c_str(), kStorageFull);
    EXPECT_EQ(ExportMeshX3D(path, empty.get()), 1);
    document = LoadXmlDocument(path, 0);
    ASSERT_NE(document, nullptr);
    const std::vector<const TiXmlElement*> none = Shapes(*document);
    ASSERT_EQ(none.size(), 1u);
    // The Shape element itself remains, but without an IndexedFaceSet or Appearance inside it.
    EXPECT_TRUE(Children(none[0]).empty());
    DeleteXmlDocument(&document);
}
