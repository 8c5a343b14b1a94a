#include "Runtime/Renderers/LineRenderer.h"

#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Transform/Transform.h"

namespace
{
const uint32_t kStripChannelMask = 0x0D;
const uint32_t kStripStride = 24;
}

IMPLEMENT_REGISTER_CLASS(LineRenderer, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LineRenderer)

void RegisterLineRendererClass()
{
    ReplacePlaceholderClass(LineRenderer::kClassID, &RegisterClass_LineRenderer);
}

template<class TransferFunction>
void LineParameters::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(startWidth, "startWidth", 0x800);
    transfer.Transfer(endWidth, "endWidth", 0x800);
    transfer.Transfer(m_StartColor, "m_StartColor", 0x800);
    transfer.Transfer(m_EndColor, "m_EndColor", 0x800);
}
INSTANTIATE_TEMPLATE_TRANSFER(LineParameters)

ColorRGBA32 SamplePackedColorTable(const ColorRGBA32* table, uint32_t position)
{
    auto word = [](const ColorRGBA32& c) {
        return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
    };
    const uint32_t i = position >> 16;
    const uint32_t f = (position >> 8) & 0xFF;
    const uint32_t c0 = word(table[i]);
    const uint32_t c1 = word(table[i + 1]);
    const uint32_t low = ((c0 & 0x00FF00FFu) + ((((c1 & 0x00FF00FFu) - (c0 & 0x00FF00FFu)) * f) >> 8)) & 0x00FF00FFu;
    const uint32_t high = ((c0 & 0xFF00FF00u) + (((c1 >> 8) & 0x00FF00FFu) - ((c0 & 0xFF00FF00u) >> 8)) * f) & 0xFF00FF00u;
    const uint32_t out = low | high;
    return ColorRGBA32(uint8_t(out), uint8_t(out >> 8), uint8_t(out >> 16), uint8_t(out >> 24));
}

namespace
{
// The float-to-8-bit colour conversion (clamp to 0..1, x 255, + 0.5,
// truncate), without branches; NaN ends as 0 as the colour type's does.
inline uint8_t StripColorByte(float v)
{
    v = v > 0.0f ? v : 0.0f;
    v = v < 1.0f ? v : 1.0f;
    return uint8_t(v * 255.0f + 0.5f);
}
}

void BuildCameraFacingStrip(LineParameters& parameters, const Vector3f* points, int count)
{
    const float* m = parameters.viewMatrix.m_Data;
    const float m0 = m[0], m1 = m[1], m2 = m[2], m4 = m[4], m5 = m[5], m6 = m[6];
    const float m8 = m[8], m9 = m[9], m10 = m[10], m12 = m[12], m13 = m[13], m14 = m[14];
    StripVertex* out = parameters.vertexOutput;
    MinMaxAABB& bounds = *parameters.boundsOutput;
    const float last = float(count - 1);
    const float startWidth = parameters.startWidth, endWidth = parameters.endWidth;
    const ColorRGBA32* table = parameters.colorTable;
    const float s[4] = {parameters.m_StartColor.r / 255.0f, parameters.m_StartColor.g / 255.0f,
                        parameters.m_StartColor.b / 255.0f, parameters.m_StartColor.a / 255.0f};
    const float e[4] = {parameters.m_EndColor.r / 255.0f, parameters.m_EndColor.g / 255.0f,
                        parameters.m_EndColor.b / 255.0f, parameters.m_EndColor.a / 255.0f};
    Vector3f lo = bounds.m_Min, hi = bounds.m_Max;
    auto transform = [&](const Vector3f& p) {
        return Vector3f(m0 * p.x + m4 * p.y + m8 * p.z + m12, m1 * p.x + m5 * p.y + m9 * p.z + m13,
                        m2 * p.x + m6 * p.y + m10 * p.z + m14);
    };
    Vector3f next = transform(points[0]);
    float dx = 0.0f, dy = 0.0f, dz = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const Vector3f p = next;
        // Each point uses its outgoing segment; the last keeps the last one's.
        if (i < count - 1)
        {
            next = transform(points[i + 1]);
            dx = p.x - next.x;
            dy = p.y - next.y;
            dz = p.z - next.z;
        }
        const float t = float(i) / last;
        const float half = ((1.0f - t) * startWidth + t * endWidth) * 0.5f;
        // The side is (P x d) in x and y only, normalised as a 2-vector.
        const float cx = p.y * dz - p.z * dy;
        const float cy = p.z * dx - p.x * dz;
        const float lengthSquared = cx * cx + cy * cy;
        float ox = 0.0f, oy = 0.0f;
        if (lengthSquared != 0.0f)
        {
            const float scale = half / std::sqrt(lengthSquared);
            ox = cx * scale;
            oy = cy * scale;
        }
        ColorRGBA32 color;
        if (table != nullptr)
            color = SamplePackedColorTable(table, uint32_t(t * 262143.0f));
        else
            color = ColorRGBA32(StripColorByte((1.0f - t) * s[0] + t * e[0]), StripColorByte((1.0f - t) * s[1] + t * e[1]),
                                StripColorByte((1.0f - t) * s[2] + t * e[2]), StripColorByte((1.0f - t) * s[3] + t * e[3]));
        out[0] = StripVertex{Vector3f(p.x - ox, p.y - oy, p.z), color, t, 1.0f};
        out[1] = StripVertex{Vector3f(p.x + ox, p.y + oy, p.z), color, t, 0.0f};
        out += 2;
        const Vector3f& q = points[i];
        lo = Vector3f(q.x < lo.x ? q.x : lo.x, q.y < lo.y ? q.y : lo.y, q.z < lo.z ? q.z : lo.z);
        hi = Vector3f(q.x > hi.x ? q.x : hi.x, q.y > hi.y ? q.y : hi.y, q.z > hi.z ? q.z : hi.z);
    }
    bounds.m_Min = lo;
    bounds.m_Max = hi;
}

bool DrawCameraFacingStrip(Renderer& renderer, LineParameters& parameters, const Vector3f* points, int count,
                           const ChannelAssignments& channels, MinMaxAABB* bounds)
{
    GfxDevice* device = GetGfxDevicePtr();
    CameraRegistry* cameras = GetCameraRegistry();
    // Drawn only while a camera renders: without one there is no view.
    Camera* camera = cameras != nullptr ? cameras->GetCurrentCamera() : nullptr;
    if (device == nullptr || camera == nullptr)
        return false;
    DynamicVBO* vbo = device->GetDynamicVBO();
    void* vertices = nullptr;
    if (vbo == nullptr ||
        !vbo->ReserveChunk(kStripStride, uint32_t(count) * 2, 0, kPrimitiveTriangleStrip, &vertices, nullptr) ||
        vertices == nullptr)
        return false;
    parameters.vertexOutput = static_cast<StripVertex*>(vertices);
    parameters.boundsOutput = bounds;
    parameters.viewMatrix = camera->GetWorldToCameraMatrix();
    BuildCameraFacingStrip(parameters, points, count);
    vbo->CommitChunk(uint32_t(count) * 2, 0);
    device->SetWorldMatrix(camera->GetCameraToWorldMatrix());
    if (ShaderPropertyBlock* block = renderer.GetPropertyBlock())
        device->SetMaterialProperties(*block);
    VertexLayout* layout = GetVertexLayoutRegistry().GetLayoutForChannelMask(kStripChannelMask);
    vbo->DrawLastChunk(channels, layout != nullptr ? layout->GetVertexDeclaration(channels.sourceMask) : nullptr);
    return true;
}

StripPointBuffer::StripPointBuffer(size_t count)
{
    const size_t bytes = count * sizeof(Vector3f) + 15;
    if (bytes <= sizeof(m_Stack))
        m_Points = reinterpret_cast<Vector3f*>((reinterpret_cast<uintptr_t>(m_Stack) + 15) & ~uintptr_t(15));
    else
    {
        m_Heap = ORVEX_MALLOC_ALIGNED(kMemTempAlloc, count * sizeof(Vector3f), 16);
        m_Points = static_cast<Vector3f*>(m_Heap);
    }
}

StripPointBuffer::~StripPointBuffer()
{
    if (m_Heap != nullptr)
        ORVEX_FREE(kMemTempAlloc, m_Heap);
}

// ---- LineRenderer

LineRenderer::LineRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererLine), m_Positions(label)
{
    SetVisible(false);
}

LineRenderer::~LineRenderer() = default;

template<class TransferFunction>
void LineRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Positions, "m_Positions", 0x800);
    transfer.Transfer(m_Parameters, "m_Parameters", 0x800);
    transfer.Transfer(m_UseWorldSpace, "m_UseWorldSpace");
}

void LineRenderer::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    SetVisible(m_Positions.size() >= 2);
    if ((mode & 1) == 0)
        MarkBoundsDirty();
}

void LineRenderer::Reset()
{
    Super::Reset();
    m_UseWorldSpace = true;
    m_Positions.clear();
    m_Positions.push_back(Vector3f(0, 0, 0));
    m_Positions.push_back(Vector3f(0, 0, 1));
    m_Parameters.m_StartColor = m_Parameters.m_EndColor = ColorRGBA32(255, 255, 255, 255);
    SetVisible(true);
}

void LineRenderer::FrameUpdate()
{
    Super::FrameUpdate();
    if (IsBoundsDirty())
        MarkBoundsDirty();
}

void LineRenderer::UpdateTransformAndBounds()
{
    TransformInfo& info = GetWritableTransformInfo();
    Transform* transform = GetTransform();
    if (IsTransformDirty())
    {
        if (transform != nullptr)
            info.transformType = uint32_t(transform->UpdateCachedLocalToWorld(info.worldMatrix));
        else
        {
            info.worldMatrix.SetIdentity();
            info.transformType = 0;
        }
    }
    if (!IsBoundsDirty())
        return;
    MinMaxAABB box;
    for (const Vector3f& p : m_Positions)
        box.Encapsulate(p);
    const AABB points = m_Positions.empty() ? AABB::zero : AABB(box);
    if (m_UseWorldSpace)
    {
        info.worldAABB = points;
        const Matrix4x4f worldToLocal = transform != nullptr ? transform->GetWorldToLocalMatrix() : Matrix4x4f::identity;
        TransformAABB(points, worldToLocal, info.localAABB);
    }
    else
    {
        info.localAABB = points;
        const Matrix4x4f localToWorld =
            transform != nullptr ? transform->GetLocalToWorldMatrix() : Matrix4x4f::identity;
        TransformAABB(points, localToWorld, info.worldAABB);
    }
}

void LineRenderer::Render(int, const ChannelAssignments& channels)
{
    const size_t n = m_Positions.size();
    if (n < 2)
        return;
    StripPointBuffer buffer(n);
    Vector3f* points = buffer.Get();
    if (points == nullptr)
        return;
    Transform* transform = m_UseWorldSpace ? nullptr : GetTransform();
    for (size_t i = 0; i < n; ++i)
        points[i] = transform != nullptr ? transform->TransformPointFrom(m_Positions[i]) : m_Positions[i];
    MinMaxAABB scratch;
    DrawCameraFacingStrip(*this, m_Parameters, points, int(n), channels, &scratch);
}
