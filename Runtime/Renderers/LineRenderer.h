#pragma once
#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

// One vertex of a line or trail strip: camera-space position, colour, u and
// v. 24 bytes, the layout of channel mask 0x0d.
struct StripVertex
{
    Vector3f position;
    ColorRGBA32 color;
    float u, v;
};
static_assert(sizeof(StripVertex) == 24, "strip vertices are packed");

// The widths and colours of a strip and the fields one build reads (set
// just before each build).
struct LineParameters
{
    StripVertex* vertexOutput = nullptr;
    MinMaxAABB* boundsOutput = nullptr;
    // Null for lines (the two colours below); five packed colours for trails.
    const ColorRGBA32* colorTable = nullptr;
    ColorRGBA32 m_StartColor;
    ColorRGBA32 m_EndColor;
    Matrix4x4f viewMatrix = Matrix4x4f::identity;
    float startWidth = 1.0f;
    float endWidth = 1.0f;

    DECLARE_SERIALIZE(LineParameters)
};

// Writes 2 * count strip vertices at the vertex output, facing the camera of
// the view matrix, and grows the box at the bounds output by every point.
// count >= 2 (callers check).
void BuildCameraFacingStrip(LineParameters& parameters, const Vector3f* points, int count);
namespace PortableKernels
{
// The same strip through the portable four-lane form processors without SSE
// run: the same bits.
void BuildCameraFacingStrip(LineParameters& parameters, const Vector3f* points, int count);
}
// The packed colour at position (16.16 fixed point) of a five-entry table.
ColorRGBA32 SamplePackedColorTable(const ColorRGBA32* table, uint32_t position);
// Reserves the strip of count points in the device's dynamic buffer, builds
// it for the current camera and draws it at the camera's world matrix (the
// line's and the trail's draw, steps 3 to 9). False, nothing drawn, without a
// device, buffer, chunk or current camera.
bool DrawCameraFacingStrip(Renderer& renderer, LineParameters& parameters, const Vector3f* points, int count,
                           const ChannelAssignments& channels, MinMaxAABB* bounds);

// The point buffer of one strip draw: on the stack while the points and 15
// bytes of alignment slack take at most 1,999 bytes, else temporary memory;
// 16-byte aligned, freed with the buffer (null when memory ran out).
class StripPointBuffer
{
public:
    explicit StripPointBuffer(size_t count);
    ~StripPointBuffer();
    StripPointBuffer(const StripPointBuffer&) = delete;
    StripPointBuffer& operator=(const StripPointBuffer&) = delete;
    Vector3f* Get() const { return m_Points; }

private:
    uint8_t m_Stack[1999];
    void* m_Heap = nullptr;
    Vector3f* m_Points = nullptr;
};

// A camera-facing polyline through its points (class 120), built anew for
// every draw straight into the dynamic buffer; width and colour run from the
// first point to the last by index. Main thread.
class LineRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(LineRenderer, Renderer, 120)
    DECLARE_OBJECT_SERIALIZE()
public:
    LineRenderer(MemLabelId label, ObjectCreationMode mode);
    ~LineRenderer() override;

    void OnAfterLoad(int mode) override;
    void Reset() override;
    void UpdateTransformAndBounds() override;
    void FrameUpdate() override;
    void Render(int subsetIndex, const ChannelAssignments& channels) override;

    bool GetUseWorldSpace() const { return m_UseWorldSpace; }
    void SetUseWorldSpace(bool world) { m_UseWorldSpace = world; }
    LineParameters& GetParameters() { return m_Parameters; }
    dynamic_array<Vector3f>& GetPositions() { return m_Positions; }

private:
    bool m_UseWorldSpace = false;
    LineParameters m_Parameters;
    dynamic_array<Vector3f> m_Positions;
};
