// The X3D debug-scene writer: its document head, DEF numbering, number and
// index lists, handles and the file it saves.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <string>

#include "Tracking/Image/X3DWriter.h"
#include "tests/support/TestFolders.h"

namespace VRIX
{
namespace
{
// A missing element or attribute reads as "(none)", which matches no expected text here, so a
// broken tree shows up as a failed comparison and not as a null dereference.
const char* Attribute(const TiXmlElement* element, const char* name)
{
    const char* value = element != nullptr ? element->Attribute(name) : nullptr;
    return value != nullptr ? value : "(none)";
}

// Drives one writer through its whole life: calls before begin give an empty handle, no root and a
// failed save, then every add call opens an element under the current one. The inner scopes
// matter, because a handle ends its element when it is destroyed and so decides where the next
// element is nested.
TEST(X3DWriter, NothingBeforeBeginThenNumberedSetsAndIndexLists)
{
    X3DWriter writer;
    const float points[6] = {1, 2, 3, 0.5f, -0.25f, 1.0f / 3.0f};
    X3DWriter::Handle ignored = writer.addPointSet(points, 2);
    EXPECT_FALSE(ignored);
    EXPECT_EQ(writer.rootElement(), nullptr);
    EXPECT_FALSE(writer.save("/nonexistent/x.x3d"));

    writer.begin(false);
    TiXmlElement* scene = writer.currentElement();
    ASSERT_STREQ(scene->Value(), "Scene");
    const int32_t lines[6] = {0, 1, 2, 3, 4, 5};
    // 4294967295 is the largest 32-bit index. It must be printed unsigned, since as a signed
    // number it would read -1, the mark that ends a group.
    const uint32_t faces[4] = {0, 1, 4294967295u, 2};
    const uint16_t shortFaces[7] = {0, 1, 2, 3, 4, 5, 6};
    {
        X3DWriter::Handle first = writer.addPointSet(points, 2);
        // The first set after begin is number 0, although addPointSet was already called once
        // before begin.
        EXPECT_STREQ(Attribute(first.element(), "DEF"), "PointSet0");
        // The count is in points, so 2 reads six floats. Each is printed with three decimals and a
        // trailing space, which turns 1/3 into 0.333.
        EXPECT_STREQ(Attribute(first.element()->FirstChildElement("Coordinate"), "point"),
                     "1.000 2.000 3.000 0.500 -0.250 0.333 ");
    }
    // The handle went out of scope above, and that alone closed the point set and made the scene
    // current again.
    EXPECT_EQ(writer.currentElement(), scene);
    {
        // The last argument is the group size: with 3, a -1 follows each three indices, so six
        // indices give two closed groups.
        X3DWriter::Handle line = writer.addIndexedLineSet(points, 2, lines, 6, 3);
        EXPECT_STREQ(Attribute(line.element(), "DEF"), "IndexedLineSet0");
        EXPECT_STREQ(Attribute(line.element(), "coordIndex"), "0 1 2 -1 3 4 5 -1 ");
        // A group size of 0 writes the indices with no -1 at all, and the count of 5 leaves the
        // sixth index out.
        X3DWriter::Handle plain = writer.addIndexedLineSet(points, 2, lines, 5, 0);
        EXPECT_STREQ(Attribute(plain.element(), "DEF"), "IndexedLineSet1");
        EXPECT_STREQ(Attribute(plain.element(), "coordIndex"), "0 1 2 3 4 ");
        EXPECT_EQ(plain.element()->Parent(), line.element());  // nested while the first is open
    }
    {
        X3DWriter::Handle faceSet = writer.addIndexedFaceSet(points, 2, faces, 4, 0);
        // Each kind of set has its own counter, so faces start at 0 after two line sets.
        EXPECT_STREQ(Attribute(faceSet.element(), "DEF"), "IndexedFaceSet0");
        EXPECT_STREQ(Attribute(faceSet.element(), "coordIndex"), "0 1 4294967295 2 ");
    }
    {
        // A group that is not complete gets no -1.
        X3DWriter::Handle grouped = writer.addIndexedFaceSet(points, 2, shortFaces, 7, 3);
        EXPECT_STREQ(Attribute(grouped.element(), "DEF"), "IndexedFaceSet1");
        EXPECT_STREQ(Attribute(grouped.element(), "coordIndex"), "0 1 2 -1 3 4 5 -1 6 ");
    }
    {
        X3DWriter::Handle second = writer.addPointSet(points, 1);
        // Numbers are not reused once an element is closed: PointSet0 ended long ago and this one
        // is still PointSet1.
        EXPECT_STREQ(Attribute(second.element(), "DEF"), "PointSet1");
        const float uv[4] = {0.25f, 0.75f, 1, 0};
        // Here the count is in pairs, so 2 reads four floats.
        X3DWriter::Handle coordinates = writer.addTextureCoordinates(uv, 2);
        EXPECT_STREQ(Attribute(coordinates.element(), "point"), "0.250 0.750 1.000 0.000 ");
    }

    // Ending more handles than were opened leaves "Scene" current.
    X3DWriter::Handle group = writer.beginElement("Group");
    group.end();
    group.end();
    writer.endElement();
    writer.endElement();
    EXPECT_EQ(writer.currentElement(), scene);
    // The handle is for the outer Appearance element and the colour sits on its Material child.
    // Colours are printed with six decimals, unlike the three of the point lists.
    X3DWriter::Handle material = writer.addMaterial(1, 0.5f, 0);
    EXPECT_STREQ(material.element()->Value(), "Appearance");
    EXPECT_STREQ(Attribute(material.element()->FirstChildElement("Material"), "emissiveColor"),
                 "1.000000 0.500000 0.000000");
    writer.setIntAttribute(material.element(), "count", -3);
    writer.setFloatAttribute(material.element(), "scale", 0.5f);
    EXPECT_STREQ(Attribute(material.element(), "count"), "-3");
    EXPECT_STREQ(Attribute(material.element(), "scale"), "0.500000");
}

// Builds a small scene with screen-aligned text, saves it, and reads the file back with TinyXML,
// so the checks see what reached the disk and not the writer's own tree.
TEST(X3DWriter, SavedDocumentHeadPrototypeAndScreenAlignedChildren)
{
    orvex::test::SetUpTestFolders();
    const std::string path = orvex::test::TestPath("scene.x3d");
    {
        X3DWriter writer;
        writer.begin(true);
        // The order of calls sets the nesting: the aligned instance first, then its offset, then
        // the text inside.
        X3DWriter::Handle aligned = writer.beginScreenAligned();
        X3DWriter::Handle children = writer.addScreenOffset(0.5f, -1, 2);
        // addScreenOffset writes the offset as one fieldValue and returns the handle of a second
        // one, named "children", which stays open to take the content.
        EXPECT_STREQ(Attribute(children.element(), "name"), "children");
        X3DWriter::Handle text = writer.addText("revision 3");
        EXPECT_EQ(text.element()->Parent(), children.element());
        // Ended from the innermost outwards, which leaves Scene as the current element before
        // saving.
        text.end();
        children.end();
        aligned.end();
        EXPECT_STREQ(writer.currentElement()->Value(), "Scene");
        ASSERT_TRUE(writer.save(path.c_str()));
    }
    TiXmlDocument document(path.c_str());
    ASSERT_TRUE(document.LoadFile());
    // ToDeclaration gives null for any other kind of node, so this also proves that the XML
    // declaration comes first.
    const TiXmlDeclaration* declaration = document.FirstChild()->ToDeclaration();
    ASSERT_NE(declaration, nullptr);
    EXPECT_STREQ(declaration->Version(), "1.0");
    EXPECT_STREQ(declaration->Encoding(), "");
    const TiXmlElement* root = document.RootElement();
    ASSERT_STREQ(root->Value(), "X3D");
    ASSERT_NE(root->FirstChild()->ToComment(), nullptr);
    EXPECT_STREQ(root->FirstChild()->Value(), "Generated with the Brantoll X3DWriter");
    const TiXmlElement* proto = root->FirstChildElement("Scene")->FirstChildElement("ExternProtoDeclare");
    ASSERT_NE(proto, nullptr);
    EXPECT_STREQ(Attribute(proto, "name"), "ScreenAligned");
    // The quotes belong to the attribute's value: it is a list of two strings, the .x3d address
    // before the .wrl one.
    EXPECT_STREQ(Attribute(proto, "url"),
                 "\"HeadsUpDisplayPrototype.x3d#HeadsUpDisplay\" \"HeadsUpDisplayPrototype.wrl#HeadsUpDisplay\"");
    const char* fields[4][3] = {{"children", "MFNode", "inputOutput"},
                                {"screenOffset", "SFVec3f", "inputOutput"},
                                {"position_changed", "SFVec3f", "outputOnly"},
                                {"orientation_changed", "SFRotation", "outputOnly"}};
    // Walks the declared fields in document order, so a swapped or missing field fails at its own
    // place in the table.
    const TiXmlElement* field = proto->FirstChildElement("field");
    for (const auto& expected : fields)
    {
        ASSERT_NE(field, nullptr);
        EXPECT_STREQ(Attribute(field, "name"), expected[0]);
        EXPECT_STREQ(Attribute(field, "type"), expected[1]);
        EXPECT_STREQ(Attribute(field, "accessType"), expected[2]);
        EXPECT_EQ(field->FirstAttribute()->Name(), std::string("name"));  // attribute order
        field = field->NextSiblingElement("field");
    }
    // The instance is searched for among the siblings after the declaration, so it must follow the
    // prototype it uses.
    const TiXmlElement* instance = proto->NextSiblingElement("ProtoInstance");
    ASSERT_NE(instance, nullptr);
    const TiXmlElement* offset = instance->FirstChildElement("fieldValue");
    EXPECT_STREQ(Attribute(offset, "value"), "0.500000 -1.000000 2.000000");
    // The second fieldValue is the "children" one, and the text must lie directly inside it.
    EXPECT_STREQ(Attribute(offset->NextSiblingElement("fieldValue")->FirstChildElement("Text"), "string"),
                 "revision 3");
    orvex::test::RemoveTestFolders();
}
}
}
