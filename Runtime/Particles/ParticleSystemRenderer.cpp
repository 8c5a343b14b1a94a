/*
 * Draws the particles of a system, together with those of descendants that have no renderer of
 * their own, as quads or as meshes. Render and RenderMultiple first complete the frame's
 * simulation, then count the particles and pass them to DrawParticles, which gathers and sorts
 * them, fetches their colours and sizes and has FillQuads write view-space vertices.
 * RenderMultiple packs neighbouring renderers into one vertex chunk, with DrawParticles filling
 * that shared memory instead of drawing. Sorting can reorder the system's live arrays, so the
 * simulation must be complete before a draw starts. The remaining methods keep settings in range,
 * place the bounds and pass visibility changes on to the system.
 */
#include "Runtime/Particles/ParticleSystemRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleTempArray.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

void RegisterMeshParticleMessages();
IMPLEMENT_REGISTER_CLASS(ParticleSystemRenderer, &RegisterMeshParticleMessages, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ParticleSystemRenderer)

namespace
{

// Float to a sort key: saturated, NaN as 0.
inline int32_t SortKey(float v)
{
    // NaN is the one value unequal to itself. It has to be caught before the cast, because
    // converting NaN to an integer is undefined, and a fixed key also keeps the comparison in
    // std::sort consistent.
    if (!(v == v))
        return 0;
    // 2147483520 is the largest float below 2^31, so larger floats would overflow the cast; they
    // share the top key instead.
    if (v >= 2147483520.0f)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Pairs a particle's index with its key. After the sort, SortParticles reuses the key field to
// hold the particle's target position.
struct SortEntry
{
    int32_t index;
    int32_t key;
};

// Looks the system up on the component's own game object. The result is null when there is no game
// object or it carries no system, and callers test for that.
ParticleSystem* SystemOf(const Component& component)
{
    const GameObject* go = component.GetGameObjectPtr();
    return go != nullptr ? go->QueryComponent<ParticleSystem>() : nullptr;
}

Transform* TransformOfComponent(const Component& component)
{
    const GameObject* go = component.GetGameObjectPtr();
    return go != nullptr ? go->GetTransformComponent() : nullptr;
}

// What one draw computes once for all its quads.
struct QuadSetup
{
    Matrix4x4f view;         // V
    Matrix4x4f viewInverse;  // V^-1
    Matrix4x4f centre;       // V x system matrix
    // One of the quad modes; DrawParticles replaces values outside the range before it gets here.
    int mode;
    bool orthographic;
    float limitScale;  // orthographic: the limit; perspective: per unit of -z
    Vector3f right, up;  // modes 2 and 3, in view space
    // The camera's velocity in view space times its scale, subtracted from the particle velocity
    // in stretched mode; zero without a camera.
    Vector3f cameraStretch;
    Vector3f flatNormal;
    // Weights of the vertex normal: baseNormal scales the flat normal of the quad, bend scales the
    // direction from the centre to the corner.
    float baseNormal;
    float bend;
    float velocityScale, lengthScale;
    int tilesX, tilesY;
};

inline void WriteVertex(ParticleVertex& v, const Vector3f& p, const Vector3f& n, uint32_t color, float u0, float v0,
                        float u1, float v1, float blend)
{
    v.position[0] = p.x;
    v.position[1] = p.y;
    v.position[2] = p.z;
    v.normal[0] = n.x;
    v.normal[1] = n.y;
    v.normal[2] = n.z;
    v.color = color;
    v.uv0[0] = u0;
    v.uv0[1] = v0;
    v.uv1[0] = u1;
    v.uv1[1] = v1;
    // The second coordinate set holds the corner in the following sheet frame in its first two
    // parts and the blend towards that frame in the third.
    v.uv1[2] = blend;
    v.uv1[3] = 0.0f;
}

// The quads of particles [first, end) into out (4 vertices each).
void FillQuads(const QuadSetup& q, const ParticleArrays& ps, const ColorRGBA32* colors, const float* sizes,
               const float* frames, size_t first, size_t end, ParticleVertex* out)
{
    const float X = static_cast<float>(q.tilesX), Y = static_cast<float>(q.tilesY);
    // Stored tile counts multiply past 32 bits: the frame count and indices are 64-bit.
    const int64_t frameCount = int64_t(q.tilesX) * int64_t(q.tilesY);
    for (size_t i = first; i < end; ++i, out += 4)
    {
        const Vector3f c = q.centre.MultiplyPoint3(ps.position[i]);
        const float s0 = sizes[i];
        float s = s0;
        // View space looks along -z, so -c.z is the depth in front of the camera. With a
        // perspective scale of 0.5, a particle at z = -4 is held to size 2. A negative limit means
        // no limit, which is also what points behind the camera get when the scale is positive.
        const float limit = q.orthographic ? q.limitScale : -c.z * q.limitScale;
        if (limit >= 0.0f && limit < s)
            s = limit;
        const float h = s * 0.5f;
        uint32_t color;
        // Copies the four colour bytes unchanged, so their order in memory stays that of
        // ColorRGBA32.
        std::memcpy(&color, &colors[i], sizeof(color));

        // Texture sheet: frame f and the blend towards f + 1.
        float u0l = 0.0f, u0r = 1.0f, v0t = 1.0f, v0b = 0.0f, u1l = 0.0f, u1r = 1.0f, v1t = 1.0f, v1b = 0.0f;
        float blend = 0.0f;
        if (frames != nullptr && frameCount > 1)
        {
            // A 4 x 4 sheet and a frame value of 0.4 give 6.4: frame 6 with blend 0.4. Frame 6 is
            // column 2, row 1, so u runs from 0.5 to 0.75 and v from 0.75 at the top to 0.5 at the
            // bottom, since rows count downwards from v = 1. Doubles keep the fraction accurate
            // for large tile counts.
            const double rho = double(std::clamp(frames[i], 0.0f, 1.0f)) * double(frameCount);
            const double f = std::floor(rho);
            blend = float(rho - f);
            auto rect = [&](int64_t frame, float& ul, float& ur, float& vt, float& vb) {
                const int64_t column = frame % q.tilesX, row = frame / q.tilesX;
                ul = static_cast<float>(column) / X;
                ur = static_cast<float>(column + 1) / X;
                vt = 1.0f - static_cast<float>(row) / Y;
                vb = 1.0f - static_cast<float>(row + 1) / Y;
            };
            const int64_t fi = static_cast<int64_t>(f);
            rect(fi, u0l, u0r, v0t, v0b);
            rect(fi + 1, u1l, u1r, v1t, v1b);
        }

        Vector3f corners[4];
        Vector3f dirs[4];
        if (q.mode == ParticleSystemRenderer::kStretched)
        {
            const Vector3f v = q.view.MultiplyVector3(ps.velocity[i] + ps.animatedVelocity[i]) - q.cameraStretch;
            const float speed2 = SqrMagnitude(v);
            // A nearly still particle keeps its tail at its centre, which collapses the quad to
            // zero area, and avoids a division by a tiny speed further down.
            Vector3f t = c, w(1.0f, 0.0f, 0.0f);
            if (speed2 > 1e-5f)
            {
                const float speed = std::sqrt(speed2);
                // The tail lies behind the centre by speed x velocityScale + lengthScale x size.
                // Speed 4, scales 0.5 and 2 and size 1 give 2 + 2 = 4 units. The length uses the
                // unclamped size s0, while the width uses the limited one.
                t = c - v * (q.velocityScale + q.lengthScale * s0 / speed);
                // The eye is the origin of view space, so the cross product is perpendicular to
                // the plane through the eye and the streak. Its x and y give the screen direction
                // across the streak. It vanishes when the streak points straight at the eye, and
                // the x axis stands in.
                const Vector3f cross = Cross(t, c);
                const float l = std::sqrt(cross.x * cross.x + cross.y * cross.y);
                w = l > 0.0f ? Vector3f(cross.x / l, cross.y / l, 0.0f) : Vector3f(1.0f, 0.0f, 0.0f);
            }
            corners[0] = c + w * h;
            corners[1] = t + w * h;
            corners[2] = t - w * h;
            corners[3] = c - w * h;
            dirs[0] = dirs[1] = w;
            dirs[2] = dirs[3] = -w;
        }
        else
        {
            Vector3f o0, o1;
            if (q.mode == ParticleSystemRenderer::kBillboard)
            {
                // Corner offsets of a square turned by the rotation. At rotation 0 they are (-1,
                // 1) and (1, 1), the top left and top right corners, and the other two are their
                // negatives. With h as half the size, the side of the square equals the size.
                const float sg = std::sin(ps.rotation[i]), kp = std::cos(ps.rotation[i]);
                o0 = Vector3f(sg - kp, sg + kp, 0.0f);
                o1 = Vector3f(sg + kp, kp - sg, 0.0f);
            }
            else
            {
                // The added 0.785 is a quarter of pi: it turns the axis directions into diagonals,
                // so that at rotation 0 the first corner lies between right and up.
                const float phi = ps.rotation[i] + 0.78539819f;
                const float sp = std::sin(phi), cp = std::cos(phi);
                o0 = q.up * sp + q.right * cp;
                o1 = q.up * cp - q.right * sp;
            }
            corners[0] = c + o0 * h;
            corners[1] = c + o1 * h;
            corners[2] = c - o0 * h;
            corners[3] = c - o1 * h;
            dirs[0] = o0;
            dirs[1] = o1;
            dirs[2] = -o0;
            dirs[3] = -o1;
        }
        Vector3f normals[4];
        // The corner directions are in view space and flatNormal is in world space, so the
        // directions are taken back to world space before the two are added. The sum is not
        // normalised here.
        for (int k = 0; k < 4; ++k)
            normals[k] = q.flatNormal * q.baseNormal + q.viewInverse.MultiplyVector3(dirs[k]) * q.bend;
        WriteVertex(out[0], corners[0], normals[0], color, u0l, v0t, u1l, v1t, blend);
        WriteVertex(out[1], corners[1], normals[1], color, u0r, v0t, u1r, v1t, blend);
        WriteVertex(out[2], corners[2], normals[2], color, u0r, v0b, u1r, v1b, blend);
        WriteVertex(out[3], corners[3], normals[3], color, u0l, v0b, u1l, v1b, blend);
    }
}
}

// Describes ParticleVertex to the device: position at byte 0, normal at 12, colour at 24, then the
// two coordinate sets at 28 and 36, ending at byte 52. A change to the struct must be repeated
// here. The layout is looked up once and kept for later calls.
VertexLayout* GetParticleVertexLayout()
{
    static VertexLayout* layout = nullptr;
    if (layout == nullptr)
    {
        ChannelInfo channels[kShaderChannelCount] = {};
        channels[kShaderChannelVertex] = ChannelInfo{0, 0, kChannelFormatFloat, 3};
        channels[kShaderChannelNormal] = ChannelInfo{0, 12, kChannelFormatFloat, 3};
        channels[kShaderChannelColor] = ChannelInfo{0, 24, kChannelFormatColor, 4};
        channels[kShaderChannelTexCoord0] = ChannelInfo{0, 28, kChannelFormatFloat, 2};
        channels[kShaderChannelTexCoord1] = ChannelInfo{0, 36, kChannelFormatFloat, 4};
        layout = GetVertexLayoutRegistry().GetLayout(channels);
    }
    return layout;
}

// Reorders the particles in place by ascending key, along with those parallel arrays that are not
// null. Modes outside the three sorting ones leave the order alone. The sort is not stable, so
// particles with equal keys may end up in either order.
void SortParticles(ParticleArrays& ps, int mode, const Matrix4x4f& matrix, ColorRGBA32* colors, float* sizes,
                   float* frames)
{
    if (mode < ParticleSystemRenderer::kSortDistance || mode > ParticleSystemRenderer::kSortYoungestLast)
        return;
    const size_t n = ps.Count();
    if (n < 2)
        return;
    SortEntry stackEntries[2000 / sizeof(SortEntry)];
    // An entry takes 8 bytes, so up to 248 particles fit the stack buffer (248 x 8 + 15 = 1999);
    // from 249 on the heap array is used.
    const bool onStack = n * sizeof(SortEntry) + 15 < 2000;
    ParticleTempArray<SortEntry> heap(onStack ? 0 : n);
    SortEntry* entries = onStack ? stackEntries : heap.data;
    // The row of the matrix that yields view-space z. Its translation is left out, because adding
    // the same amount to all keys would not change the order.
    const Vector3f row(matrix.Get(2, 0), matrix.Get(2, 1), matrix.Get(2, 2));
    for (size_t i = 0; i < n; ++i)
    {
        float key;
        // Depth is negative in front of the camera, so ascending keys put far particles first: z =
        // -10 gives -400000 and comes before z = -2 with -80000. The factor keeps differences of
        // 1/40000 unit apart once the key is cut to an integer.
        if (mode == ParticleSystemRenderer::kSortDistance)
            key = 40000.0f * Dot(row, ps.position[i]);
        else
        {
            // Age is the lifetime used up so far. Ages 1 and 3 give keys 40000 and 120000, so the
            // oldest comes last; the negative factor reverses that.
            const float age = ps.startLifetime[i] - ps.lifetime[i];
            key = (mode == ParticleSystemRenderer::kSortOldestLast ? 40000.0f : -40000.0f) * age;
        }
        entries[i] = SortEntry{static_cast<int32_t>(i), SortKey(key)};
    }
    std::sort(entries, entries + n, [](const SortEntry& a, const SortEntry& b) { return a.key < b.key; });
    // The rank of each particle into its own entry, then the cycles walked.
    for (size_t k = 0; k < n; ++k)
        entries[entries[k].index].key = static_cast<int32_t>(k);
    // Each swap brings the particle at i to its final position j, so the loop ends after fewer
    // than n swaps. Targets 1, 2, 0 become 2, 1, 0 after swapping 0 with 1, then 0, 1, 2 after
    // swapping 0 with 2. The parallel arrays must follow every swap, or particles would take on
    // each other's values.
    for (size_t i = 0; i < n; ++i)
        while (static_cast<size_t>(entries[i].key) != i)
        {
            const size_t j = static_cast<size_t>(entries[i].key);
            ps.SwapParticles(i, j);
            if (colors != nullptr)
                std::swap(colors[i], colors[j]);
            if (sizes != nullptr)
                std::swap(sizes[i], sizes[j]);
            if (frames != nullptr)
                std::swap(frames[i], frames[j]);
            std::swap(entries[i].key, entries[j].key);
        }
}

ParticleSystemRenderer::ParticleSystemRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererParticleSystem)
{
}

ParticleSystemRenderer::~ParticleSystemRenderer()
{
    // The nodes live inside the cache entries, so they are unlinked before the entries are
    // destroyed; otherwise a list would keep links to freed memory.
    for (MeshCacheEntry& entry : m_MeshCache)
        entry.node.RemoveFromList();
}

void ParticleSystemRenderer::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Transfer writes the mesh references directly without touching the cache, so the cache is
    // rebuilt once loading is done.
    RebuildMeshCache();
}

template<class TransferFunction>
void ParticleSystemRenderer::Transfer(TransferFunction& transfer)
{
    // The strings are the names under which the values are stored, so changing one would cut it
    // off from data already saved. The first mesh is stored without a number, the others with 1 to
    // 3.
    Super::Transfer(transfer);
    transfer.Transfer(m_RenderMode, "m_RenderMode");
    transfer.Transfer(m_MaxParticleSize, "m_MaxParticleSize");
    transfer.Transfer(m_CameraVelocityScale, "m_CameraVelocityScale");
    transfer.Transfer(m_VelocityScale, "m_VelocityScale");
    transfer.Transfer(m_LengthScale, "m_LengthScale");
    transfer.Transfer(m_SortingFudge, "m_SortingFudge");
    transfer.Transfer(m_NormalDirection, "m_NormalDirection");
    transfer.Transfer(m_SortMode, "m_SortMode");
    transfer.Transfer(m_Meshes[0], "m_Mesh");
    transfer.Transfer(m_Meshes[1], "m_Mesh1");
    transfer.Transfer(m_Meshes[2], "m_Mesh2");
    transfer.Transfer(m_Meshes[3], "m_Mesh3");
}

void ParticleSystemRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    // Both tests are written so that NaN fails them and becomes 0 along with negative values. The
    // size limit has no upper bound, while the normal direction ends at 1.
    m_MaxParticleSize = m_MaxParticleSize >= 0.0f ? m_MaxParticleSize : 0.0f;
    m_NormalDirection = !(m_NormalDirection >= 0.0f) ? 0.0f : std::min(m_NormalDirection, 1.0f);
}

// Restores the default settings and empties the local bounds. The mesh references are not touched
// here.
void ParticleSystemRenderer::Reset()
{
    Super::Reset();
    m_RenderMode = kBillboard;
    m_MaxParticleSize = 0.5f;
    m_CameraVelocityScale = 0.0f;
    m_VelocityScale = 0.0f;
    m_LengthScale = 2.0f;
    m_SortingFudge = 0.0f;
    m_NormalDirection = 1.0f;
    m_SortMode = kSortNone;
    SetLocalAABB(AABB());
}

void ParticleSystemRenderer::SetLocalBounds(const Vector3f& center, const Vector3f& extent)
{
    SetLocalAABB(AABB(center, extent));
    // Turns frame updates back on, since FrameUpdate switches them off when it finds no system.
    SetFrameUpdate(true);
}

void ParticleSystemRenderer::UpdateTransformAndBounds()
{
    TransformInfo& info = GetWritableTransformInfo();
    Matrix4x4f placement;
    if (Transform* transform = GetTransform())
        placement.SetTR(transform->GetPosition(), transform->GetRotation());
    info.worldMatrix = placement;
    info.transformType = 0;
    // Moved by the transform's position and rotation only: the particles are
    // already where they are drawn.
    TransformAABB(info.localAABB, placement, info.worldAABB);
}

void ParticleSystemRenderer::FrameUpdate()
{
    // With a system present, the bounds are marked dirty on each update so that they follow the
    // moving particles. Without one there is nothing to follow, and updates stop until
    // SetLocalBounds is called.
    if (SystemOf(*this) != nullptr)
    {
        SetVisible(true);
        MarkBoundsDirty();
    }
    else
        SetFrameUpdate(false);
    Super::FrameUpdate();
}

void ParticleSystemRenderer::RendererBecameVisible()
{
    Renderer::RendererBecameVisible();
    if (ParticleSystem* system = SystemOf(*this))
        system->OnBecameVisible();
}

void ParticleSystemRenderer::RendererBecameInvisible()
{
    Renderer::RendererBecameInvisible();
    if (ParticleSystem* system = SystemOf(*this))
        system->OnBecameInvisible();
}

// Adds up the system's own particles and those of descendants without a renderer, the same set
// that DrawParticles gathers. The result sizes its buffers, so both must walk the hierarchy in the
// same way.
size_t ParticleSystemRenderer::CountParticles() const
{
    const ParticleSystem* system = SystemOf(*this);
    if (system == nullptr)
        return 0;
    size_t n = system->GetParticleCount();
    if (const Transform* transform = TransformOfComponent(*this))
        ForEachRendererlessDescendant(
            *transform, [&](ParticleSystem& child) { n += child.GetParticleCount(); }, 0);
    return n;
}

void ParticleSystemRenderer::Render(int, const ChannelAssignments& channels)
{
    // Completes the simulation before the particles are counted, since a running job could still
    // change the arrays.
    ParticleSystem::CompleteFrameUpdate();
    ParticleSystem* system = SystemOf(*this);
    if (system == nullptr)
        return;
    const size_t n = CountParticles();
    if (n == 0)
        return;
    DrawParticles(*system, channels, nullptr, n);
}

// Draws n particles, where n comes from CountParticles. With shared set, it writes 4 vertices per
// particle there and issues no draw, leaving device state to the caller; mesh mode cannot be
// shared and returns at once.
void ParticleSystemRenderer::DrawParticles(ParticleSystem& system, const ChannelAssignments& channels,
                                           ParticleVertex* shared, size_t n)
{
    GfxDevice* device = GetGfxDevicePtr();
    const bool meshes = m_RenderMode == kMeshMode;
    if (device == nullptr || n == 0 || (meshes && shared != nullptr))
        return;
    CameraRegistry* cameras = GetCameraRegistry();
    const Camera* camera = cameras != nullptr ? cameras->GetCurrentCamera() : nullptr;
    const Matrix4x4f view = device->GetViewMatrix();

    // n includes the descendants, so equality means that none of them adds a particle. The live
    // arrays can then be drawn without a copy.
    const bool own = system.GetParticleCount() == n;
    ParticleArrays combined;
    ParticleTempArray<uint8_t> block(own ? 0 : ParticleArrays::kBytesPerParticle * n);
    ParticleTempArray<ColorRGBA32> colors(n);
    ParticleTempArray<float> sizes(n);
    // Frame values of the texture sheet, when a system that is drawn has one.
    const bool sheet = system.GetUVModule().enabled;
    ParticleTempArray<float> frameValues(n);
    float* frames = frameValues.data;
    ParticleArrays* ps = &system.GetParticles();
    Matrix4x4f systemMatrix;
    if (own)
    {
        if (system.GetSettings().moveWithTransform)
            systemMatrix = system.GetState().localToWorld;
        Matrix4x4f sortMatrix = view;
        sortMatrix *= systemMatrix;
        // Sorting comes before RenderValues here, so colours and sizes are computed in the final
        // order and need no swapping. Particles that move with the transform are stored in local
        // space, hence the system matrix in the sort.
        SortParticles(*ps, m_SortMode, sortMatrix, nullptr, nullptr, nullptr);
        system.RenderValues(*ps, colors.data, sizes.data, frames, 0, n);
    }
    else
    {
        combined.UseBlock(block.data, n, meshes, true);
        size_t at = 0;
        auto append = [&](ParticleSystem& source) {
            const ParticleArrays& from = source.GetParticles();
            // Limits the copy to the room left, so the buffers sized for n cannot overflow.
            const size_t count = std::min(from.Count(), n - at);
            if (count == 0)
                return;
            // The slice of this system: copied, then taken into world space.
            std::memcpy(combined.position.data() + at, from.position.data(), count * sizeof(Vector3f));
            std::memcpy(combined.velocity.data() + at, from.velocity.data(), count * sizeof(Vector3f));
            std::memcpy(combined.animatedVelocity.data() + at, from.animatedVelocity.data(), count * sizeof(Vector3f));
            std::memcpy(combined.rotation.data() + at, from.rotation.data(), count * sizeof(float));
            for (size_t i = 0; i < count; ++i)
                combined.rotationalSpeed[at + i] = from.usesRotationalSpeed ? from.rotationalSpeed[i] : 0.0f;
            std::memcpy(combined.size.data() + at, from.size.data(), count * sizeof(float));
            std::memcpy(combined.color.data() + at, from.color.data(), count * sizeof(ColorRGBA32));
            std::memcpy(combined.randomSeed.data() + at, from.randomSeed.data(), count * sizeof(uint32_t));
            std::memcpy(combined.lifetime.data() + at, from.lifetime.data(), count * sizeof(float));
            std::memcpy(combined.startLifetime.data() + at, from.startLifetime.data(), count * sizeof(float));
            if (meshes)
                for (size_t i = 0; i < count; ++i)
                    combined.axisOfRotation[at + i] =
                        from.usesAxisOfRotation ? from.axisOfRotation[i] : Vector3f(0.0f, 0.0f, 1.0f);
            // Systems that move with their transform store local-space particles, so these are
            // converted to match the rest. Positions take the full matrix, directions leave the
            // translation out.
            if (source.GetSettings().moveWithTransform)
            {
                const Matrix4x4f& m = source.GetState().localToWorld;
                for (size_t i = at; i < at + count; ++i)
                {
                    combined.position[i] = m.MultiplyPoint3(combined.position[i]);
                    combined.velocity[i] = m.MultiplyVector3(combined.velocity[i]);
                    combined.animatedVelocity[i] = m.MultiplyVector3(combined.animatedVelocity[i]);
                    if (meshes)
                        combined.axisOfRotation[i] = m.MultiplyVector3(combined.axisOfRotation[i]);
                }
            }
            source.RenderValues(from, colors.data + at, sizes.data + at, frames, 0, count);
            at += count;
        };
        append(system);
        if (const Transform* transform = TransformOfComponent(system))
            ForEachRendererlessDescendant(*transform, append, 0);
        n = at;
        // The copies are in world space, so the view matrix alone gives the depth. Colours were
        // computed during gathering and have to move with their particles.
        SortParticles(combined, m_SortMode, view, colors.data, sizes.data, frames);
        ps = &combined;
        systemMatrix.SetIdentity();
    }

    if (meshes)
    {
        if (ShaderPropertyBlock* properties = GetPropertyBlock())
            device->SetMaterialProperties(*properties);
        DrawMeshParticles(*ps, systemMatrix, colors.data, sizes.data, channels);
        return;
    }

    QuadSetup q;
    q.view = view;
    view.InvertAffine(q.viewInverse);
    q.centre = view;
    q.centre *= systemMatrix;
    q.mode = m_RenderMode >= kBillboard && m_RenderMode <= kVertical ? m_RenderMode : kBillboard;
    q.orthographic = camera != nullptr && camera->GetOrthographic();
    const float worldWidth = camera != nullptr ? camera->GetViewportWorldWidth() : 0.0f;
    // With -1, a particle in front of the camera gets a negative limit, which FillQuads ignores,
    // so nothing there is shrunk.
    if (camera == nullptr)
        q.limitScale = -1.0f;
    else if (q.orthographic)
        q.limitScale = worldWidth * m_MaxParticleSize;
    else
    {
        const float far = camera->GetFarClipPlane();
        // Dividing by the far distance turns the width into one per unit of depth. A width of 200,
        // a far plane at 100 and a maximum of 0.5 give 1, so a particle 3 units away is held to
        // size 3.
        q.limitScale = far > 0.0f ? worldWidth / far * m_MaxParticleSize : -1.0f;
    }
    // The quads stand upright along world y and turn about it with the camera. The length test
    // guards the division when the world z axis runs straight up the screen, as it can when
    // looking straight down.
    if (q.mode == kVertical)
    {
        const float l = std::sqrt(view.Get(0, 2) * view.Get(0, 2) + view.Get(2, 2) * view.Get(2, 2));
        const Vector3f right = l > 1e-5f ? Vector3f(view.Get(2, 2), 0.0f, -view.Get(0, 2)) / l : Vector3f();
        q.right = view.MultiplyVector3(right);
        q.up = view.MultiplyVector3(Vector3f(0.0f, 1.0f, 0.0f));
    }
    else
    {
        // The quads lie flat in the world's xz plane. This pair of axes makes the cross product
        // below point along world +y.
        q.right = view.MultiplyVector3(Vector3f(-1.0f, 0.0f, 0.0f));
        q.up = view.MultiplyVector3(Vector3f(0.0f, 0.0f, 1.0f));
    }
    q.cameraStretch = camera != nullptr ? view.MultiplyVector3(camera->GetVelocity()) * m_CameraVelocityScale
                                        : Vector3f(0.0f, 0.0f, 0.0f);
    // The setting moves the normal between two extremes: 1 gives an angle of pi/2 and a flat
    // normal, 0 gives normals pointing out through the corners, and 0.5 weighs both by about 0.71.
    const float a = 1.5707964f * m_NormalDirection;
    if (q.mode == kBillboard || q.mode == kStretched)
        q.flatNormal = q.viewInverse.MultiplyVector3(Vector3f(0.0f, 0.0f, 1.0f));
    else
        q.flatNormal = Normalize(Cross(q.viewInverse.MultiplyVector3(q.right), q.viewInverse.MultiplyVector3(q.up)));
    q.baseNormal = std::sin(a);
    // Billboard corner directions have length sqrt(2), so the factor 0.7071 brings them to unit
    // length.
    q.bend = std::cos(a) * (q.mode == kBillboard ? 0.70710677f : 1.0f);
    q.velocityScale = m_VelocityScale;
    q.lengthScale = m_LengthScale;
    // A 1 x 1 grid makes FillQuads ignore the frame values, so these take effect only when the
    // drawn system's sheet module is enabled.
    q.tilesX = q.tilesY = 1;
    if (sheet)
        system.GetUVModule().GetNumTiles(q.tilesX, q.tilesY);

    if (shared != nullptr)
    {
        FillQuads(q, *ps, colors.data, sizes.data, frames, 0, n, shared);
        return;
    }
    DynamicVBO* vbo = device->GetDynamicVBO();
    VertexLayout* layout = GetParticleVertexLayout();
    if (vbo == nullptr)
        return;
    if (ShaderPropertyBlock* properties = GetPropertyBlock())
        device->SetMaterialProperties(*properties);
    for (size_t first = 0; first < n;)
    {
        const size_t count = std::min<size_t>(n - first, kMaxParticlesPerChunk);
        void* vertices = nullptr;
        // A refused chunk leaves the rest undrawn this frame.
        if (!vbo->ReserveChunk(sizeof(ParticleVertex), static_cast<uint32_t>(count * 4), 0, kPrimitiveQuads,
                               &vertices, nullptr) ||
            vertices == nullptr)
            break;
        FillQuads(q, *ps, colors.data, sizes.data, frames, first, first + count, static_cast<ParticleVertex*>(vertices));
        vbo->CommitChunk(static_cast<uint32_t>(count * 4), 0);
        // The vertices are already in view space, so the device's matrices must not transform them
        // again. The real view is put back after the draw for whatever is drawn next.
        device->SetViewMatrix(Matrix4x4f());
        device->SetWorldMatrix(Matrix4x4f());
        vbo->DrawLastChunk(channels, layout != nullptr ? layout->GetVertexDeclaration(channels.sourceMask) : nullptr);
        device->SetViewMatrix(view);
        first += count;
    }
}

void ParticleSystemRenderer::RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                                            bool)
{
    ParticleSystem::CompleteFrameUpdate();
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || count <= 0)
        return;
    auto rendererOf = [](const BatchedDraw& draw) -> ParticleSystemRenderer* {
        return draw.renderer != nullptr && draw.renderer->GetRendererType() == kRendererParticleSystem
                   ? static_cast<ParticleSystemRenderer*>(draw.renderer)
                   : nullptr;
    };
    // Draws the members [first, end) with one chunk and one draw call. The property block of the
    // first member therefore applies to the whole group.
    auto drawGroup = [&](int first, int end, size_t particles) {
        if (particles == 0)
            return;
        ParticleSystemRenderer* lead = rendererOf(draws[first]);
        if (lead == nullptr)
            return;
        if (particles > static_cast<size_t>(kMaxParticlesPerChunk))
        {
            // One renderer alone past a chunk draws itself in chunks.
            if (ParticleSystem* system = SystemOf(*lead))
                lead->DrawParticles(*system, channels, nullptr, particles);
            return;
        }
        if (ShaderPropertyBlock* properties = lead->GetPropertyBlock())
            device->SetMaterialProperties(*properties);
        const Matrix4x4f view = device->GetViewMatrix();
        DynamicVBO* vbo = device->GetDynamicVBO();
        void* vertices = nullptr;
        if (vbo == nullptr ||
            !vbo->ReserveChunk(sizeof(ParticleVertex), static_cast<uint32_t>(particles * 4), 0, kPrimitiveQuads,
                               &vertices, nullptr) ||
            vertices == nullptr)
            return;
        ParticleVertex* out = static_cast<ParticleVertex*>(vertices);
        size_t written = 0;
        for (int k = first; k < end; ++k)
        {
            ParticleSystemRenderer* renderer = rendererOf(draws[k]);
            ParticleSystem* system = renderer != nullptr ? SystemOf(*renderer) : nullptr;
            const size_t p = system != nullptr ? renderer->CountParticles() : 0;
            // Counts are taken again here, and a member that would run past the reserved space is
            // left out rather than written beyond it.
            if (p == 0 || written + p > particles)
                continue;
            // Each member is sorted within its own slice; the order between members stays that of
            // the draw list.
            renderer->DrawParticles(*system, channels, out + written * 4, p);
            written += p;
        }
        vbo->CommitChunk(static_cast<uint32_t>(written * 4), 0);
        device->SetViewMatrix(Matrix4x4f());
        device->SetWorldMatrix(Matrix4x4f());
        VertexLayout* layout = GetParticleVertexLayout();
        vbo->DrawLastChunk(channels, layout != nullptr ? layout->GetVertexDeclaration(channels.sourceMask) : nullptr);
        const int members = end - first;
        // A single renderer is not a batch and is left out of the statistics. Each quad counts as
        // 2 triangles and 4 vertices.
        if (members >= 2)
        {
            GfxDeviceStats& stats = device->GetFrameStats();
            stats.dynamicBatches += 1;
            stats.dynamicBatchedObjects += members;
            stats.dynamicBatchPrimitives += static_cast<int32_t>(2 * written);
            stats.dynamicBatchVertices += static_cast<int32_t>(4 * written);
        }
        device->SetViewMatrix(view);
    };
    int groupStart = 0;
    size_t groupParticles = 0;
    // Collects neighbouring draws while their particles fit one chunk. If a chunk held 1000,
    // counts of 600, 300 and 400 would give a group of 900 and a group of 400.
    for (int k = 0; k < count;)
    {
        ParticleSystemRenderer* renderer = rendererOf(draws[k]);
        const size_t p = renderer != nullptr ? renderer->CountParticles() : 0;
        if (groupParticles + p <= static_cast<size_t>(kMaxParticlesPerChunk))
        {
            groupParticles += p;
            ++k;
            continue;
        }
        // The group so far is drawn and k stays put, so the same draw is tried again with an empty
        // group. It then either starts the next group or proves too large for a chunk.
        if (k > groupStart)
        {
            drawGroup(groupStart, k, groupParticles);
            groupStart = k;
            groupParticles = 0;
            continue;
        }
        // Alone past a chunk.
        drawGroup(k, k + 1, p);
        ++k;
        groupStart = k;
        groupParticles = 0;
    }
    // The loop draws a group only when the next member does not fit, so the last one is still
    // waiting here.
    if (groupStart < count)
        drawGroup(groupStart, count, groupParticles);
}
