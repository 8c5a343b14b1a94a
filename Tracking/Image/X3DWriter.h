#pragma once
#include <cstdint>
#include <memory>

class TiXmlDocument;
class TiXmlElement;

namespace VRIX
{
// Builds an X3D debug scene (XML encoding) in memory, element by element,
// and saves it: map revisions, keyframe textures, point clouds and meshes
// for inspection. Element operations append to the current element and
// answer a handle; ending the handle (leaving the caller's scope) makes the
// current element's parent current again, never above "Scene". Until begin
// every operation does nothing and answers an empty handle.
class X3DWriter
{
public:
    class Handle
    {
    public:
        Handle() = default;
        Handle(TiXmlElement* element, X3DWriter* writer) : m_Element(element), m_Writer(writer) {}
        Handle(Handle&& other) noexcept : m_Element(other.m_Element), m_Writer(other.m_Writer)
        {
            other.m_Writer = nullptr;
        }
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        Handle& operator=(Handle&&) = delete;
        ~Handle() { end(); }
        // Ends the handle early (once).
        void end();
        TiXmlElement* element() const { return m_Element; }
        explicit operator bool() const { return m_Element != nullptr; }

    private:
        TiXmlElement* m_Element = nullptr;
        X3DWriter* m_Writer = nullptr;
    };

    X3DWriter();
    ~X3DWriter();
    X3DWriter(const X3DWriter&) = delete;
    X3DWriter& operator=(const X3DWriter&) = delete;

    // The declaration, the "X3D" root with its comment and "Scene" (made
    // current), with the screen-aligned prototype declaration when asked.
    void begin(bool withScreenAlignedProto);
    bool isOpen() const { return m_Open; }

    Handle beginElement(const char* name);
    void endElement();
    // "Appearance" holding a "Material" with the emissive colour; the handle
    // closes the "Appearance".
    Handle addMaterial(float r, float g, float b);
    Handle addEmissiveMaterial(float r, float g, float b);
    Handle addImageTexture(const char* url);
    // Point lists are count entries of three floats (two for texture
    // coordinates).
    Handle addPointSet(const float* points, uint64_t count);
    Handle addNormals(const float* vectors, uint64_t count);
    Handle addTextureCoordinates(const float* points, uint64_t count);
    Handle addColors(const float* colours, uint64_t count);
    Handle addText(const char* text);
    // With groupSize 0 the indices as given; else -1 after every complete
    // group of groupSize indices.
    Handle addIndexedLineSet(const float* points, uint64_t pointCount, const int32_t* indices,
                             uint64_t indexCount, uint32_t groupSize);
    Handle addIndexedFaceSet(const float* points, uint64_t pointCount, const uint32_t* indices,
                             uint64_t indexCount, uint32_t groupSize);
    Handle addIndexedFaceSet(const float* points, uint64_t pointCount, const uint16_t* indices,
                             uint64_t indexCount, uint32_t groupSize);
    Handle beginScreenAligned();
    // The "screenOffset" field value, then the "children" field value, which
    // is current and whose handle is answered.
    Handle addScreenOffset(float x, float y, float z);

    void setIntAttribute(TiXmlElement* element, const char* name, int32_t value);
    void setAttribute(TiXmlElement* element, const char* name, const char* text);
    void setFloatAttribute(TiXmlElement* element, const char* name, float value);

    // The library's answer; false (and nothing written) when not open.
    bool save(const char* path);

    TiXmlDocument& document() { return *m_Document; }
    TiXmlElement* currentElement() const { return m_Current; }
    TiXmlElement* rootElement() const { return m_Root; }

private:
    // A child of the current element, made current.
    TiXmlElement* push(const char* name);
    // A set named "<name><counter>" (the counter then incremented) with the
    // index list when given and a "Coordinate" child holding the points.
    TiXmlElement* numberedSet(const char* name, uint64_t& counter, const float* points, uint64_t count,
                              const char* coordIndex);
    template<class Index>
    Handle faceSet(const float* points, uint64_t pointCount, const Index* indices, uint64_t indexCount,
                   uint32_t groupSize);
    Handle appearance(const char* childName, const char* attribute, const char* value);
    Handle pointList(const char* name, const char* attribute, const float* values, uint64_t count, int components);

    uint64_t m_PointSetCount = 0;
    uint64_t m_LineSetCount = 0;
    uint64_t m_FaceSetCount = 0;
    bool m_Open = false;
    std::unique_ptr<TiXmlDocument> m_Document;
    TiXmlElement* m_Current = nullptr;
    TiXmlElement* m_Root = nullptr;
};
}
