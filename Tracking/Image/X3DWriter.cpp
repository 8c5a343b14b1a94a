/*
 * Builds an X3D scene as a TinyXML tree in memory and writes it to a file on save. A call to begin
 * starts a new document and must come first; until then elements, attributes and save are refused.
 * m_Current is the cursor: push adds an element below it and moves into it, AddChild adds one
 * without moving, and endElement goes one level up. Methods that open an element return a Handle
 * whose end closes one level, so the order in which handles are ended shapes the nesting.
 */
#include "Tracking/Image/X3DWriter.h"

#include <tinyxml.h>

#include <cstdio>
#include <string>

namespace VRIX
{
namespace
{
void AppendFormatted(std::string& text, const char* format, double a)
{
    char item[64];
    std::snprintf(item, sizeof(item), format, a);
    text += item;
}

std::string FloatList(const float* values, uint64_t count, int components)
{
    std::string text;
    if (values == nullptr)
        return text;
    // The count is in points, not floats: 2 points of 3 components read 6 values. 1.23456 is
    // written as "1.235 ", the trailing space separating the items.
    for (uint64_t i = 0; i < count * static_cast<uint64_t>(components); ++i)
        AppendFormatted(text, "%.3f ", static_cast<double>(values[i]));
    return text;
}

std::string Triple(float x, float y, float z)
{
    char text[128];
    std::snprintf(text, sizeof(text), "%f %f %f", static_cast<double>(x), static_cast<double>(y),
                  static_cast<double>(z));
    return text;
}

// Signed indices ("%d "), with -1 after every complete group when grouped.
template<class Index>
std::string SignedIndexList(const Index* indices, uint64_t count, uint32_t groupSize)
{
    std::string text;
    char item[24];
    for (uint64_t i = 0; indices != nullptr && i < count; ++i)
    {
        std::snprintf(item, sizeof(item), "%d ", static_cast<int>(indices[i]));
        text += item;
        // Indices 0 to 4 in groups of 3 give "0 1 2 -1 3 4 ": an incomplete last group gets no -1.
        // Testing groupSize first also avoids a modulo by zero.
        if (groupSize != 0 && (i + 1) % groupSize == 0)
            text += "-1 ";
    }
    return text;
}

template<class Index>
std::string UnsignedIndexList(const Index* indices, uint64_t count)
{
    std::string text;
    char item[24];
    for (uint64_t i = 0; indices != nullptr && i < count; ++i)
    {
        std::snprintf(item, sizeof(item), "%u ", static_cast<unsigned>(indices[i]));
        text += item;
    }
    return text;
}

void AddField(TiXmlElement& parent, const char* name, const char* type, const char* access)
{
    // LinkEndChild hands the element to the tree, which deletes it later, so nothing is deleted
    // here.
    TiXmlElement* field = new TiXmlElement("field");
    field->SetAttribute("name", name);
    field->SetAttribute("type", type);
    field->SetAttribute("accessType", access);
    parent.LinkEndChild(field);
}

TiXmlElement* AddChild(TiXmlElement& parent, const char* name)
{
    // The tree owns the returned element, which lives until the next begin or the writer's
    // destruction.
    TiXmlElement* child = new TiXmlElement(name);
    parent.LinkEndChild(child);
    return child;
}
}

void X3DWriter::Handle::end()
{
    // This closes whatever element is current, not the handle's own, so handles must be ended
    // innermost first. Clearing the writer makes a second end do nothing.
    if (m_Writer != nullptr)
        m_Writer->endElement();
    m_Writer = nullptr;
}

X3DWriter::X3DWriter() : m_Document(new TiXmlDocument()) {}

X3DWriter::~X3DWriter() = default;

void X3DWriter::begin(bool withScreenAlignedProto)
{
    // Deletes the previous tree, so element pointers taken from it must not be used again. The
    // counters restart with it, and names begin at PointSet0 once more.
    m_Document.reset(new TiXmlDocument());
    m_PointSetCount = m_LineSetCount = m_FaceSetCount = 0;
    m_Document->LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
    m_Root = new TiXmlElement("X3D");
    m_Document->LinkEndChild(m_Root);
    m_Root->LinkEndChild(new TiXmlComment("Generated with the Brantoll X3DWriter"));
    m_Current = AddChild(*m_Root, "Scene");
    if (withScreenAlignedProto)
    {
        // Added without moving the cursor, so Scene stays current. The name must match the one
        // beginScreenAligned writes.
        TiXmlElement* proto = AddChild(*m_Current, "ExternProtoDeclare");
        proto->SetAttribute("name", "ScreenAligned");
        // Only the prototype's two relative addresses: no web site is named.
        proto->SetAttribute("url",
                            "\"HeadsUpDisplayPrototype.x3d#HeadsUpDisplay\" \"HeadsUpDisplayPrototype.wrl#HeadsUpDisplay\"");
        AddField(*proto, "children", "MFNode", "inputOutput");
        AddField(*proto, "screenOffset", "SFVec3f", "inputOutput");
        AddField(*proto, "position_changed", "SFVec3f", "outputOnly");
        AddField(*proto, "orientation_changed", "SFRotation", "outputOnly");
    }
    m_Open = true;
}

TiXmlElement* X3DWriter::push(const char* name)
{
    m_Current = AddChild(*m_Current, name);
    return m_Current;
}

X3DWriter::Handle X3DWriter::beginElement(const char* name)
{
    if (!m_Open || name == nullptr)
        return Handle();
    return Handle(push(name), this);
}

void X3DWriter::endElement()
{
    if (!m_Open || m_Current == nullptr)
        return;
    TiXmlNode* parent = m_Current->Parent();
    // The root never becomes current: "Scene" is as far up as it goes.
    if (parent != nullptr && parent != m_Root && parent->ToElement() != nullptr)
        m_Current = parent->ToElement();
}

X3DWriter::Handle X3DWriter::appearance(const char* childName, const char* attribute, const char* value)
{
    if (!m_Open)
        return Handle();
    TiXmlElement* outer = push("Appearance");
    // The child is added without entering it, so a single end on the returned handle leaves the
    // whole Appearance.
    AddChild(*outer, childName)->SetAttribute(attribute, value);
    return Handle(outer, this);
}

X3DWriter::Handle X3DWriter::addMaterial(float r, float g, float b)
{
    // The temporary string lives until appearance returns, and SetAttribute has copied it by then.
    return appearance("Material", "emissiveColor", Triple(r, g, b).c_str());
}

X3DWriter::Handle X3DWriter::addEmissiveMaterial(float r, float g, float b)
{
    return appearance("Material", "emissiveColor", Triple(r, g, b).c_str());
}

X3DWriter::Handle X3DWriter::addImageTexture(const char* url)
{
    return appearance("ImageTexture", "url", url != nullptr ? url : "");
}

X3DWriter::Handle X3DWriter::pointList(const char* name, const char* attribute, const float* values, uint64_t count,
                                       int components)
{
    if (!m_Open)
        return Handle();
    // The element goes below the current one: called while a set's handle is open, it lands inside
    // that set, next to its Coordinate.
    TiXmlElement* element = push(name);
    element->SetAttribute(attribute, FloatList(values, count, components).c_str());
    return Handle(element, this);
}

TiXmlElement* X3DWriter::numberedSet(const char* name, uint64_t& counter, const float* points, uint64_t count,
                                     const char* coordIndex)
{
    TiXmlElement* set = push(name);
    char def[64];
    // Each kind of set has its own counter, giving PointSet0, PointSet1 and IndexedLineSet0 as
    // distinct DEF names within a document.
    std::snprintf(def, sizeof(def), "%s%lu", name, static_cast<unsigned long>(counter++));
    set->SetAttribute("DEF", def);
    if (coordIndex != nullptr)
        set->SetAttribute("coordIndex", coordIndex);
    AddChild(*set, "Coordinate")->SetAttribute("point", FloatList(points, count, 3).c_str());
    return set;
}

X3DWriter::Handle X3DWriter::addPointSet(const float* points, uint64_t count)
{
    if (!m_Open)
        return Handle();
    return Handle(numberedSet("PointSet", m_PointSetCount, points, count, nullptr), this);
}

X3DWriter::Handle X3DWriter::addNormals(const float* vectors, uint64_t count)
{
    return pointList("Normal", "vector", vectors, count, 3);
}

X3DWriter::Handle X3DWriter::addTextureCoordinates(const float* points, uint64_t count)
{
    return pointList("TextureCoordinate", "point", points, count, 2);
}

X3DWriter::Handle X3DWriter::addColors(const float* colours, uint64_t count)
{
    return pointList("Color", "color", colours, count, 3);
}

X3DWriter::Handle X3DWriter::addText(const char* text)
{
    if (!m_Open)
        return Handle();
    TiXmlElement* element = push("Text");
    element->SetAttribute("string", text != nullptr ? text : "");
    return Handle(element, this);
}

X3DWriter::Handle X3DWriter::addIndexedLineSet(const float* points, uint64_t pointCount, const int32_t* indices,
                                               uint64_t indexCount, uint32_t groupSize)
{
    if (!m_Open)
        return Handle();
    // With groupSize 0 the list is written as given, so -1 entries supplied by the caller serve as
    // line ends.
    const std::string list = SignedIndexList(indices, indexCount, groupSize);
    return Handle(numberedSet("IndexedLineSet", m_LineSetCount, points, pointCount, list.c_str()), this);
}

// Both index widths share this body and m_FaceSetCount, so their DEF names do not collide. A
// groupSize of 3 turns 0, 1, 2 into "0 1 2 -1 "; 0 adds no separators.
template<class Index>
X3DWriter::Handle X3DWriter::faceSet(const float* points, uint64_t pointCount, const Index* indices,
                                     uint64_t indexCount, uint32_t groupSize)
{
    if (!m_Open)
        return Handle();
    const std::string list = groupSize == 0 ? UnsignedIndexList(indices, indexCount)
                                            : SignedIndexList(indices, indexCount, groupSize);
    return Handle(numberedSet("IndexedFaceSet", m_FaceSetCount, points, pointCount, list.c_str()), this);
}

X3DWriter::Handle X3DWriter::addIndexedFaceSet(const float* points, uint64_t pointCount, const uint32_t* indices,
                                               uint64_t indexCount, uint32_t groupSize)
{
    return faceSet(points, pointCount, indices, indexCount, groupSize);
}

X3DWriter::Handle X3DWriter::addIndexedFaceSet(const float* points, uint64_t pointCount, const uint16_t* indices,
                                               uint64_t indexCount, uint32_t groupSize)
{
    return faceSet(points, pointCount, indices, indexCount, groupSize);
}

X3DWriter::Handle X3DWriter::beginScreenAligned()
{
    if (!m_Open)
        return Handle();
    // Needs a document begun with withScreenAlignedProto true; otherwise the instance names a
    // prototype that the document does not declare.
    TiXmlElement* instance = push("ProtoInstance");
    instance->SetAttribute("name", "ScreenAligned");
    return Handle(instance, this);
}

X3DWriter::Handle X3DWriter::addScreenOffset(float x, float y, float z)
{
    if (!m_Open)
        return Handle();
    // The offset field is complete at once; only the "children" field below becomes current, so
    // what is added next goes inside it. After beginScreenAligned, it therefore takes two ends to
    // leave the instance.
    TiXmlElement* offset = AddChild(*m_Current, "fieldValue");
    offset->SetAttribute("name", "screenOffset");
    offset->SetAttribute("value", Triple(x, y, z).c_str());
    TiXmlElement* children = push("fieldValue");
    children->SetAttribute("name", "children");
    return Handle(children, this);
}

void X3DWriter::setIntAttribute(TiXmlElement* element, const char* name, int32_t value)
{
    if (!m_Open || element == nullptr || name == nullptr)
        return;
    char text[24];
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(value));
    element->SetAttribute(name, text);
}

void X3DWriter::setAttribute(TiXmlElement* element, const char* name, const char* text)
{
    if (!m_Open || element == nullptr || name == nullptr)
        return;
    // Null text writes an empty attribute instead of skipping it.
    element->SetAttribute(name, text != nullptr ? text : "");
}

void X3DWriter::setFloatAttribute(TiXmlElement* element, const char* name, float value)
{
    if (!m_Open || element == nullptr || name == nullptr)
        return;
    char text[64];
    // Six decimals, against three in the point lists: 0.0001 is written as 0.000100 here but as
    // 0.000 there.
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    element->SetAttribute(name, text);
}

bool X3DWriter::save(const char* path)
{
    if (!m_Open || path == nullptr)
        return false;
    // Writes the tree as it stands, including elements not yet ended, and leaves the document
    // open, so more can be added and saved again.
    return m_Document->SaveFile(path);
}
}
