/*
 * Turns a row of points into a triangle strip that faces the camera, and draws it.
 * LineRenderer::Render brings its positions into world space in a temporary buffer and passes them
 * to DrawCameraFacingStrip, which reserves dynamic vertices, stores the output pointers and view
 * matrix in the LineParameters and runs the strip builder. The builder writes two camera-space
 * vertices per point, so the draw uses the camera-to-world matrix as its world matrix. One
 * template serves both the native SIMD and the portable form of the builder.
 */
#include "Runtime/Renderers/LineRenderer.h"

#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Math/SimdFloat4.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Transform/Transform.h"

namespace
{
const uint32_t kStripChannelMask = 0x0D;
// Six floats per vertex: position, packed colour and two texture coordinates. Build advances by 12
// floats per point, so the two must change together.
const uint32_t kStripStride = 24;
}

IMPLEMENT_REGISTER_CLASS(LineRenderer, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LineRenderer)

void RegisterLineRendererClass()
{
    ReplacePlaceholderClass(LineRenderer::kClassID, &RegisterClass_LineRenderer);
}

// Only the widths and end colours are serialized. The view matrix and the output pointers are
// working state that DrawCameraFacingStrip overwrites on each draw.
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
    // The position is 16.16 fixed point: the high half picks the entry and the next eight bits are
    // the blend fraction. Entry i + 1 is read even when the fraction is 0, so the table needs one
    // entry beyond the highest index.
    const uint32_t i = position >> 16;
    const uint32_t f = (position >> 8) & 0xFF;
    const uint32_t c0 = word(table[i]);
    const uint32_t c1 = word(table[i + 1]);
    // Two channels are blended per word, with eight spare bits between them. A falling channel
    // makes the unsigned difference wrap, but the mask drops the borrowed bits: from 200 to 100 at
    // fraction 128 the result is 150. The high pair is shifted down before the multiply so that
    // the product lands back in place without a final shift.
    const uint32_t low = ((c0 & 0x00FF00FFu) + ((((c1 & 0x00FF00FFu) - (c0 & 0x00FF00FFu)) * f) >> 8)) & 0x00FF00FFu;
    const uint32_t high = ((c0 & 0xFF00FF00u) + (((c1 >> 8) & 0x00FF00FFu) - ((c0 & 0xFF00FF00u) >> 8)) * f) & 0xFF00FF00u;
    const uint32_t out = low | high;
    return ColorRGBA32(uint8_t(out), uint8_t(out >> 8), uint8_t(out >> 16), uint8_t(out >> 24));
}

namespace
{
// The strip four points at a time. Every lane performs the same IEEE
// operations in the same order as one point done alone (separate multiplies
// and adds), so the SSE and portable forms write the same bits.
template<class Ops>
struct StripBuilderT
{
    typedef typename Ops::V V;
    // Points per block: the transformed points and directions live on the
    // stack, one block at a time.
    static const int kBlock = 128;

    // Writes count * 2 vertices to vertexOutput and grows the box in boundsOutput by the points as
    // given, before the view transform. The box is read as well as written, so the caller must
    // initialise it, and both pointers must be set.
    static void Build(LineParameters& parameters, const Vector3f* points, int count)
    {
        const float* m = parameters.viewMatrix.m_Data;
        const V m0 = Ops::Splat(m[0]), m1 = Ops::Splat(m[1]), m2 = Ops::Splat(m[2]);
        const V m4 = Ops::Splat(m[4]), m5 = Ops::Splat(m[5]), m6 = Ops::Splat(m[6]);
        const V m8 = Ops::Splat(m[8]), m9 = Ops::Splat(m[9]), m10 = Ops::Splat(m[10]);
        const V m12 = Ops::Splat(m[12]), m13 = Ops::Splat(m[13]), m14 = Ops::Splat(m[14]);
        const V zero = Ops::Splat(0.0f), one = Ops::Splat(1.0f), halfOf = Ops::Splat(0.5f);
        // The divisor for the position along the line, so count must be at least 2; a single point
        // would divide zero by zero.
        const V last = Ops::Splat(float(count - 1));
        const V startWidth = Ops::Splat(parameters.startWidth), endWidth = Ops::Splat(parameters.endWidth);
        const ColorRGBA32 sc = parameters.m_StartColor, ec = parameters.m_EndColor;
        const V sr = Ops::Splat(sc.r / 255.0f), sg = Ops::Splat(sc.g / 255.0f), sb = Ops::Splat(sc.b / 255.0f),
                sa = Ops::Splat(sc.a / 255.0f);
        const V er = Ops::Splat(ec.r / 255.0f), eg = Ops::Splat(ec.g / 255.0f), eb = Ops::Splat(ec.b / 255.0f),
                ea = Ops::Splat(ec.a / 255.0f);
        const V byteScale = Ops::Splat(255.0f);
        // Clamp to 0..1 (NaN to 0), x 255, + 0.5 (truncated when packed).
        auto channel = [&](V u, V t, V start, V end) {
            const V v = Ops::Min(Ops::Max(Ops::Add(Ops::Mul(u, start), Ops::Mul(t, end)), zero), one);
            return Ops::Add(Ops::Mul(v, byteScale), halfOf);
        };
        const ColorRGBA32* table = parameters.colorTable;
        MinMaxAABB& bounds = *parameters.boundsOutput;
        V loX = Ops::Splat(bounds.m_Min.x), loY = Ops::Splat(bounds.m_Min.y), loZ = Ops::Splat(bounds.m_Min.z);
        V hiX = Ops::Splat(bounds.m_Max.x), hiY = Ops::Splat(bounds.m_Max.y), hiZ = Ops::Splat(bounds.m_Max.z);
        float* out = reinterpret_cast<float*>(parameters.vertexOutput);

        // +4: the next block's first point and the last group's spare lanes.
        alignas(16) float px[kBlock + 4], py[kBlock + 4], pz[kBlock + 4];
        alignas(16) float dx[kBlock + 4], dy[kBlock + 4], dz[kBlock + 4];
        float lastDx = 0.0f, lastDy = 0.0f, lastDz = 0.0f;
        for (int base = 0; base < count; base += kBlock)
        {
            // With 300 points the blocks hold 128, 128 and 44. The first two transform 129 points,
            // because the direction of their last point needs the one after it. That point is
            // transformed again in its own block, and meeting it twice does not change the bounds.
            const int n = count - base < kBlock ? count - base : kBlock;
            // Each point uses its outgoing segment: the next block's first
            // point is transformed too.
            const int transformed = count - base > n ? n + 1 : n;
            for (int g = 0; g < transformed; g += 4)
            {
                const Vector3f* p = points + base + g;
                Vector3f padded[4];
                if (base + g + 4 > count)
                {
                    // Spare lanes repeat the last point (bounds unchanged).
                    for (int k = 0; k < 4; ++k)
                        padded[k] = points[base + g + k < count ? base + g + k : count - 1];
                    p = padded;
                }
                // Three 16-byte reads stay inside the four points.
                V x = Ops::Load(&p[0].x), y = Ops::Load(&p[1].x), z = Ops::Load(&p[2].x), w = Ops::Load3(&p[3].x);
                Ops::Transpose(x, y, z, w);
                loX = Ops::Min(x, loX);
                loY = Ops::Min(y, loY);
                loZ = Ops::Min(z, loZ);
                hiX = Ops::Max(x, hiX);
                hiY = Ops::Max(y, hiY);
                hiZ = Ops::Max(z, hiZ);
                Ops::Store(px + g, Ops::Add(Ops::Add(Ops::Add(Ops::Mul(m0, x), Ops::Mul(m4, y)), Ops::Mul(m8, z)), m12));
                Ops::Store(py + g, Ops::Add(Ops::Add(Ops::Add(Ops::Mul(m1, x), Ops::Mul(m5, y)), Ops::Mul(m9, z)), m13));
                Ops::Store(pz + g, Ops::Add(Ops::Add(Ops::Add(Ops::Mul(m2, x), Ops::Mul(m6, y)), Ops::Mul(m10, z)), m14));
            }
            // Spare lanes past the transformed points read a copy of the
            // last one.
            for (int k = transformed; k <= ((n + 3) & ~3); ++k)
            {
                px[k] = px[transformed - 1];
                py[k] = py[transformed - 1];
                pz[k] = pz[transformed - 1];
            }
            for (int g = 0; g < n; g += 4)
            {
                // The direction is this point minus the next, read by loading the same array one
                // float further on. The last group therefore reads one element past its four
                // lanes, which is why the copies above run up to and including the rounded-up
                // count.
                Ops::Store(dx + g, Ops::Sub(Ops::Load(px + g), Ops::Load(px + g + 1)));
                Ops::Store(dy + g, Ops::Sub(Ops::Load(py + g), Ops::Load(py + g + 1)));
                Ops::Store(dz + g, Ops::Sub(Ops::Load(pz + g), Ops::Load(pz + g + 1)));
            }
            // A final block of one point has no earlier direction in its own arrays and takes the
            // one carried over from the previous block. With 129 points, point 128 reuses the
            // direction of point 127 this way.
            if (base + n == count)
            {
                // The last point keeps the last segment's direction.
                dx[n - 1] = n >= 2 ? dx[n - 2] : lastDx;
                dy[n - 1] = n >= 2 ? dy[n - 2] : lastDy;
                dz[n - 1] = n >= 2 ? dz[n - 2] : lastDz;
            }
            lastDx = dx[n - 1];
            lastDy = dy[n - 1];
            lastDz = dz[n - 1];

            for (int g = 0; g < n; g += 4)
            {
                const V x = Ops::Load(px + g), y = Ops::Load(py + g), z = Ops::Load(pz + g);
                const V ddx = Ops::Load(dx + g), ddy = Ops::Load(dy + g), ddz = Ops::Load(dz + g);
                // The position follows the point's index, not the distance along the line. With 5
                // points and widths 1 and 3, point 1 has t = 0.25, a width of 1.5 and a half width
                // of 0.75.
                const V t = Ops::Div(Ops::IndexFloats(base + g), last);
                const V u = Ops::Sub(one, t);
                const V half = Ops::Mul(Ops::Add(Ops::Mul(u, startWidth), Ops::Mul(t, endWidth)), halfOf);
                // The side is (P x d) in x and y only, normalised as a
                // 2-vector; zero where that is zero.
                const V cx = Ops::Sub(Ops::Mul(y, ddz), Ops::Mul(z, ddy));
                const V cy = Ops::Sub(Ops::Mul(z, ddx), Ops::Mul(x, ddz));
                // The eye is at the origin in camera space, so the cross product is perpendicular
                // to both the view ray and the segment. For P = (0, 0, -10) and d = (-1, 0, 0) it
                // is (0, 10) in x and y, and the offset becomes the half width straight up.
                const V lengthSquared = Ops::Add(Ops::Mul(cx, cx), Ops::Mul(cy, cy));
                const V scale = Ops::Div(half, Ops::Sqrt(lengthSquared));
                // A repeated point or a segment aimed at the eye has no side, and the division
                // above then yields infinity or NaN. Masking turns the offset into zero, so both
                // vertices fall on the point itself.
                const V ox = Ops::KeepWhereNonZero(Ops::Mul(cx, scale), lengthSquared);
                const V oy = Ops::KeepWhereNonZero(Ops::Mul(cy, scale), lengthSquared);
                const int lanes = n - g < 4 ? n - g : 4;
                V color;
                if (table != nullptr)
                {
                    alignas(16) float ts[4];
                    Ops::Store(ts, t);
                    alignas(16) uint32_t words[4] = {0, 0, 0, 0};
                    // Only real points are sampled: a spare lane has t above 1 and would index
                    // past the table. At t = 1 the position is 262143, which is entry 3 with
                    // fraction 255, so the table must hold five colours.
                    for (int k = 0; k < lanes; ++k)
                    {
                        const ColorRGBA32 c = SamplePackedColorTable(table, uint32_t(ts[k] * 262143.0f));
                        words[k] = uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
                    }
                    color = Ops::Load(reinterpret_cast<const float*>(words));
                }
                else
                {
                    color = Ops::PackBytes(channel(u, t, sr, er), channel(u, t, sg, eg), channel(u, t, sb, eb),
                                           channel(u, t, sa, ea));
                }
                // Two vertices a point, written as three rows of four floats:
                // (x-, y-, z, colour) (t, 1, x+, y+) (z, colour, t, 0).
                V a0 = Ops::Sub(x, ox), a1 = Ops::Sub(y, oy), a2 = z, a3 = color;
                V b0 = t, b1 = one, b2 = Ops::Add(x, ox), b3 = Ops::Add(y, oy);
                V c0 = z, c1 = color, c2 = t, c3 = zero;
                Ops::Transpose(a0, a1, a2, a3);
                Ops::Transpose(b0, b1, b2, b3);
                Ops::Transpose(c0, c1, c2, c3);
                alignas(16) float spare[48];
                // A full group is stored straight into the output. A partial one goes through the
                // spare array, since storing all four lanes would run past the reserved vertices:
                // 6 points reserve 72 floats, but a second full group would end at 96.
                float* row = lanes == 4 ? out : spare;
                Ops::Store(row + 0, a0);
                Ops::Store(row + 4, b0);
                Ops::Store(row + 8, c0);
                Ops::Store(row + 12, a1);
                Ops::Store(row + 16, b1);
                Ops::Store(row + 20, c1);
                Ops::Store(row + 24, a2);
                Ops::Store(row + 28, b2);
                Ops::Store(row + 32, c2);
                Ops::Store(row + 36, a3);
                Ops::Store(row + 40, b3);
                Ops::Store(row + 44, c3);
                if (lanes != 4)
                    std::memcpy(out, spare, size_t(lanes) * 12 * sizeof(float));
                out += lanes * 12;
            }
        }

        // The four lanes hold separate running extremes, which are folded into one value per axis
        // only after the last block.
        float lo[3] = {Reduce(loX, true), Reduce(loY, true), Reduce(loZ, true)};
        float hi[3] = {Reduce(hiX, false), Reduce(hiY, false), Reduce(hiZ, false)};
        for (int axis = 0; axis < 3; ++axis)
        {
            // In point order the first value equal to the extreme is kept;
            // lanes lose that order, which only shows between +0 and -0.
            if (lo[axis] == 0.0f)
                lo[axis] = FirstZero(points, count, axis, bounds.m_Min[axis]);
            if (hi[axis] == 0.0f)
                hi[axis] = FirstZero(points, count, axis, bounds.m_Max[axis]);
        }
        bounds.m_Min = Vector3f(lo[0], lo[1], lo[2]);
        bounds.m_Max = Vector3f(hi[0], hi[1], hi[2]);
    }

    static float Reduce(V lanes, bool lowest)
    {
        alignas(16) float f[4];
        Ops::Store(f, lanes);
        float r = f[0];
        for (int k = 1; k < 4; ++k)
            r = lowest ? (f[k] < r ? f[k] : r) : (f[k] > r ? f[k] : r);
        return r;
    }

    // The first zero, the box's own value first, of an axis whose extreme
    // is zero.
    static float FirstZero(const Vector3f* points, int count, int axis, float start)
    {
        // The box's earlier value comes before the points in order, so its sign of zero wins when
        // it is itself a zero.
        if (start == 0.0f)
            return start;
        for (int i = 0; i < count; ++i)
            if (points[i][axis] == 0.0f)
                return points[i][axis];
        return 0.0f;
    }
};
}

void BuildCameraFacingStrip(LineParameters& parameters, const Vector3f* points, int count)
{
    StripBuilderT<simd::NativeOps>::Build(parameters, points, count);
}

namespace PortableKernels
{
void BuildCameraFacingStrip(LineParameters& parameters, const Vector3f* points, int count)
{
    StripBuilderT<simd::PortableOps>::Build(parameters, points, count);
}
}

// Returns false, with nothing drawn, when there is no device, current camera or vertex chunk. The
// points must be in world space, since the camera's world-to-camera matrix is applied to them. The
// bounds pointer must not be null, because the builder dereferences it.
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
    // These three fields are rewritten on each call, so values left by an earlier draw do not
    // matter. The chunk is filled completely before it is committed.
    parameters.vertexOutput = static_cast<StripVertex*>(vertices);
    parameters.boundsOutput = bounds;
    parameters.viewMatrix = camera->GetWorldToCameraMatrix();
    BuildCameraFacingStrip(parameters, points, count);
    vbo->CommitChunk(uint32_t(count) * 2, 0);
    // The vertices are already in camera space. This matrix takes them back to world space, so the
    // view transform applied at draw time lands them where the builder put them.
    device->SetWorldMatrix(camera->GetCameraToWorldMatrix());
    if (ShaderPropertyBlock* block = renderer.GetPropertyBlock())
        device->SetMaterialProperties(*block);
    VertexLayout* layout = GetVertexLayoutRegistry().GetLayoutForChannelMask(kStripChannelMask);
    vbo->DrawLastChunk(channels, layout != nullptr ? layout->GetVertexDeclaration(channels.sourceMask) : nullptr);
    return true;
}

StripPointBuffer::StripPointBuffer(size_t count)
{
    // The 15 extra bytes let the start be rounded up to a 16-byte boundary inside the stack array
    // without losing room for the points. Larger counts take an aligned heap block, which the
    // destructor frees.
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
    // A new renderer has no points, so it stays hidden until OnAfterLoad finds at least two or
    // Reset supplies them.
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
    // The matrix and the bounds are refreshed under separate flags, so a moved transform updates
    // the matrix even when the function returns before the bounds.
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
    // Without points the box was never extended and holds no usable extremes, so a zero box stands
    // in for it.
    const AABB points = m_Positions.empty() ? AABB::zero : AABB(box);
    // The positions are exact in the space they are stored in, so that box is taken directly and
    // the other is derived through the transform. Without a transform the identity is used and
    // both boxes agree.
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
    // A null transform here means the positions are copied unchanged, either because they are
    // already in world space or because there is no transform to apply.
    Transform* transform = m_UseWorldSpace ? nullptr : GetTransform();
    for (size_t i = 0; i < n; ++i)
        points[i] = transform != nullptr ? transform->TransformPointFrom(m_Positions[i]) : m_Positions[i];
    // The builder needs a box to write to, but the renderer's bounds come from
    // UpdateTransformAndBounds, so this one is discarded.
    MinMaxAABB scratch;
    DrawCameraFacingStrip(*this, m_Parameters, points, int(n), channels, &scratch);
}
