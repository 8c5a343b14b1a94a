// The legacy particle renderer: one quad per particle built on the CPU in
// view space each time a camera draws it, all in one dynamic chunk and one
// draw under an identity view matrix.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Particles/Legacy/LegacyParticles.h"
#include "Runtime/Particles/ParticleTempArray.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

// Draws an emitter's particles as quads whose corners are already in view space. The emitter
// queues the renderer each frame; FrameUpdate then sets visibility and marks the bounds, which
// UpdateTransformAndBounds rebuilds from the emitter's info. At draw time Render gathers the
// camera's values, reserves vertex memory, lets FillQuads write four vertices per particle and
// issues the draw, putting the view matrix back afterwards. The renderer keeps no particles of its
// own: it reads the emitter's array, and in the sorted mode it also reorders it.
IMPLEMENT_REGISTER_CLASS(ParticleRenderer, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ParticleRenderer)

namespace
{
ParticleEmitter* EmitterOf(const Component& component)
{
    const GameObject* go = component.GetGameObjectPtr();
    return go != nullptr ? go->QueryComponent<ParticleEmitter>() : nullptr;
}

// The offsets have to agree with LegacyParticleVertex as FillQuads writes it: position at 0,
// normal at 12, colour at 24 and texture coordinates at 28. The layout is looked up once and kept.
VertexLayout* GetLegacyParticleVertexLayout()
{
    static VertexLayout* layout = nullptr;
    if (layout == nullptr)
    {
        ChannelInfo channels[kShaderChannelCount] = {};
        channels[kShaderChannelVertex] = ChannelInfo{0, 0, kChannelFormatFloat, 3};
        channels[kShaderChannelNormal] = ChannelInfo{0, 12, kChannelFormatFloat, 3};
        channels[kShaderChannelColor] = ChannelInfo{0, 24, kChannelFormatColor, 4};
        channels[kShaderChannelTexCoord0] = ChannelInfo{0, 28, kChannelFormatFloat, 2};
        layout = GetVertexLayoutRegistry().GetLayout(channels);
    }
    return layout;
}


// Walks forward while neighbours are in order and steps back one after each swap to test the moved
// element again. Keys 3, 1, 2 become 1, 3, 2 and then 1, 2, 3. Swapping only on a strictly greater
// key keeps equal ones in order, and a comparison with NaN is false, so the walk passes on.
void GnomeSort(Particle* particles, float* keys, size_t n)
{
    size_t i = 0;
    while (i + 1 < n)
    {
        if (keys[i] > keys[i + 1])
        {
            std::swap(keys[i], keys[i + 1]);
            std::swap(particles[i], particles[i + 1]);
            // At the front there is nothing to step back to, and the pair just swapped is in
            // order, so the walk goes on to 1.
            i = i == 0 ? 1 : i - 1;
        }
        else
            ++i;
    }
}

struct KeyedIndex
{
    float key;
    uint32_t index;
};
// The index breaks ties, so no two entries compare equal and std::sort, which is not stable, still
// gives the stable order.
inline bool Before(const KeyedIndex& a, const KeyedIndex& b)
{
    return a.key < b.key || (a.key == b.key && a.index < b.index);
}
}  // namespace

// Sorts ascending and moves the particles along with their keys; keys must hold one value per
// particle. With depths in view space, where the camera looks along negative z, ascending means
// the farthest comes first.
void SortParticlesByKey(ParticleArray& array, float* keys)
{
    const size_t n = array.size();
    if (n < 2)
        return;
    Particle* particles = array.data();
    // Frame to frame the order barely changes: the particles are split into a
    // rising run and the few that break it, those are sorted and the two
    // merged by key, then by index, which is the stable order. The merge
    // gathers into a second array that then trades storage with the
    // emitter's; it and the scratch space are kept between draws (main thread
    // only), so a frame touches no fresh pages.
    // The arrays are walked through local pointers: with stores through
    // particle and key pointers in the loops, their members would be loaded
    // again at every element. Each array has a place for an end marker.
    static dynamic_array<KeyedIndex, 16> runArray(kMemParticles), restArray(kMemParticles);
    static ParticleArray sorted(kMemParticles);
    runArray.resize_uninitialized(n + 1);
    restArray.resize_uninitialized(n + 1);
    KeyedIndex* const run = runArray.data();
    KeyedIndex* const rest = restArray.data();
    size_t runCount = 0, restCount = 0;
    bool nan = false;
    for (size_t i = 0; i < n; ++i)
    {
        const KeyedIndex e{keys[i], static_cast<uint32_t>(i)};
        // NaN is the one value that differs from itself.
        nan |= e.key != e.key;
        // Keys 1, 9, 2, 3 show the second case: 9 joins the run, then 2 breaks it but still fits
        // after 1, so 9 moves to the rest and the run becomes 1, 2, 3. If 2 were put aside
        // instead, 3 would have to follow it, and one outlier would empty the run.
        if (runCount == 0 || run[runCount - 1].key <= e.key)
            run[runCount++] = e;
        else if (runCount < 2 || run[runCount - 2].key <= e.key)
        {
            // The last of the run jumped up: it leaves the run instead.
            rest[restCount++] = run[runCount - 1];
            run[runCount - 1] = e;
        }
        else
            rest[restCount++] = e;
    }
    // NaN keys order nothing: only the gnome sort itself gives its order.
    // Short arrays: the same order by insertion.
    if (nan || (restCount != 0 && n <= 32))
    {
        // Up to here only the index arrays have been written, so particles and keys are still in
        // their first order, as this sort needs.
        GnomeSort(particles, keys, n);
        return;
    }
    // Nothing broke the run, so the array is in order already and no copy is made.
    if (restCount == 0)
        return;
    std::sort(rest, rest + restCount, Before);
    // The scratch array is about to become the emitter's storage. It takes at least the same
    // capacity, so the room that EmitForFrame reserved is not lost in the exchange.
    if (sorted.capacity() < array.capacity())
        sorted.reserve(array.capacity());
    sorted.resize_uninitialized(n);
    Particle* out = sorted.data();
    // Each side ends in a marker after every key (no key is NaN here), so
    // the merge needs no test for an exhausted side: n elements are taken,
    // and a marker is never before the other side's element.
    const KeyedIndex marker{std::numeric_limits<float>::infinity(), UINT32_MAX};
    run[runCount] = marker;
    rest[restCount] = marker;
    size_t a = 0, b = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const KeyedIndex& e = Before(rest[b], run[a]) ? rest[b++] : run[a++];
        out[i] = particles[e.index];
        keys[i] = e.key;
    }
    // After the exchange, the local pointer particles refers to the scratch array's storage, so
    // callers must reach the particles through the array again.
    array.swap(sorted);
}

// ---- the texture sheet

template<class TransferFunction>
void UVAnimation::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(xTile, "x Tile", kPlainEditorMask);
    transfer.Transfer(yTile, "y Tile", kPlainEditorMask);
    transfer.Transfer(cycles, "cycles", kPlainEditorMask);
}

// ---- the class

ParticleRenderer::ParticleRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererLegacyParticle)
{
    // Hidden until FrameUpdate finds the first particles.
    SetVisible(false);
}

void ParticleRenderer::Reset()
{
    Super::Reset();
    m_StretchParticles = kBillboard;
    m_LengthScale = 2.0f;
    m_VelocityScale = 0.0f;
    m_MaxParticleSize = 0.25f;
    m_UVAnimation = UVAnimation();
    m_CameraVelocityScale = 0.0f;
}

template<class TransferFunction>
void ParticleRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_CameraVelocityScale, "m_CameraVelocityScale");
    transfer.Transfer(m_StretchParticles, "m_StretchParticles", kPlainEditorMask);
    transfer.Transfer(m_LengthScale, "m_LengthScale", kPlainEditorMask);
    transfer.Transfer(m_VelocityScale, "m_VelocityScale");
    transfer.Transfer(m_MaxParticleSize, "m_MaxParticleSize");
    if (transfer.IsOldVersion(1))
        // Older data stored only the horizontal tile count.
        transfer.Transfer(m_UVAnimation.xTile, "m_AnimatedTextureCount");
    else
        transfer.Transfer(m_UVAnimation, "UV Animation");
}

// m_FrameCount is not stored; it is derived from the tile counts, so it has to be rebuilt once
// they have been read.
void ParticleRenderer::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    BuildUVFrames();
}

void ParticleRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    // The test is phrased so that NaN becomes 0 along with the negative values; the same holds for
    // cycles below.
    m_MaxParticleSize = m_MaxParticleSize >= 0.0f ? m_MaxParticleSize : 0.0f;
    if (m_UVAnimation.xTile < 2)
        m_UVAnimation.xTile = 1;
    if (m_UVAnimation.yTile < 2)
        m_UVAnimation.yTile = 1;
    m_UVAnimation.cycles = m_UVAnimation.cycles >= 0.0f ? m_UVAnimation.cycles : 0.0f;
}

void ParticleRenderer::BuildUVFrames()
{
    if (m_UVAnimation.xTile <= 0)
        m_UVAnimation.xTile = 1;
    if (m_UVAnimation.yTile <= 0)
        m_UVAnimation.yTile = 1;
    // The product is taken in 64 bits because two large 32-bit counts could overflow. A sheet of
    // one tile is recorded as 0 frames, which makes FillQuads skip the animation and use the full
    // texture.
    const int64_t n = int64_t(m_UVAnimation.xTile) * int64_t(m_UVAnimation.yTile);
    m_FrameCount = n == 1 ? 0 : n;
}

// Writes left, bottom, width and height of a tile, counting along rows from the top. On a sheet of
// 4 by 2, frame 0 gives 0, 0.5, 0.25, 0.5, and frame 5 gives 0.25, 0, 0.25, 0.5. Both tile counts
// must be at least 1, which BuildUVFrames ensures.
void ParticleRenderer::GetFrame(int64_t i, float out[4]) const
{
    const int64_t x = m_UVAnimation.xTile, y = m_UVAnimation.yTile;
    out[0] = static_cast<float>(i % x) / static_cast<float>(x);
    out[1] = 1.0f - 1.0f / static_cast<float>(y) - static_cast<float>(i / x) / static_cast<float>(y);
    out[2] = 1.0f / static_cast<float>(x);
    out[3] = 1.0f / static_cast<float>(y);
}

void ParticleRenderer::QueueForUpdate(ParticleRenderer& renderer)
{
    renderer.SetFrameUpdate(true);
}

// With an emitter present the renderer stays registered even when the array is empty, so it can
// show itself again. Without one it takes itself off the frame update, and QueueForUpdate puts it
// back.
void ParticleRenderer::FrameUpdate()
{
    if (ParticleEmitter* emitter = EmitterOf(*this))
    {
        const bool any = !emitter->GetParticles().empty();
        SetVisible(any);
        if (any)
            MarkBoundsDirty();
    }
    else
        SetFrameUpdate(false);
    Super::FrameUpdate();
}

// The stored bounds cover positions only, while a backward streak reaches behind its particle. At
// velocity scale 0 its length is m_LengthScale times the size: speed 2, size 0.5 and length scale
// 2 give s = 0.5 and a tail 1 unit behind. Particles that barely move have no direction to stretch
// along and are skipped.
void ParticleRenderer::AddStretchedTailsToBounds(const ParticleArray& particles, Vector3f& boundsMin,
                                                 Vector3f& boundsMax) const
{
    for (const Particle& p : particles)
    {
        const float v2 = SqrMagnitude(p.velocity);
        if (!(v2 > 1e-5f))
            continue;
        const float s = m_VelocityScale + m_LengthScale * p.size / std::sqrt(v2);
        const Vector3f tail = p.position - p.velocity * s;
        boundsMin = Vector3f(std::min(boundsMin.x, tail.x), std::min(boundsMin.y, tail.y), std::min(boundsMin.z, tail.z));
        boundsMax = Vector3f(std::max(boundsMax.x, tail.x), std::max(boundsMax.y, tail.y), std::max(boundsMax.z, tail.z));
    }
}

void ParticleRenderer::UpdateTransformAndBounds()
{
    TransformInfo& info = GetWritableTransformInfo();
    Transform* transform = GetTransform();
    if (IsTransformDirty() && transform != nullptr)
        info.transformType = static_cast<uint32_t>(transform->UpdateCachedLocalToWorld(info.worldMatrix));
    if (!IsBoundsDirty())
        return;
    const ParticleEmitter* emitter = EmitterOf(*this);
    if (emitter == nullptr)
    {
        info.worldAABB = AABB();
        info.localAABB = AABB();
        return;
    }
    const ParticleEmitterInfo& particles = emitter->GetInfo();
    // These are copies, so widening them for the tails leaves the emitter's info as it was.
    Vector3f mn = particles.boundsMin, mx = particles.boundsMax;
    if (m_StretchParticles == kStretchedBackward)
        AddStretchedTailsToBounds(emitter->GetParticles(), mn, mx);
    // Empty bounds (no particle placed yet) are a point at the origin.
    if (!(mn.x <= mx.x && mn.y <= mx.y && mn.z <= mx.z))
        mn = mx = Vector3f(0.0f, 0.0f, 0.0f);
    // Half the diagonal of a square with side maxParticleSize, so a quad stays inside at whatever
    // angle it is turned: size 2 puts its corners about 1.414 from the centre.
    const float grow = particles.maxParticleSize * 0.70710677f;
    const Vector3f g(grow, grow, grow);
    AABB b;
    b.FromMinMax(mn - g, mx + g);
    const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    const Quaternionf rotation = transform != nullptr ? transform->GetRotation() : Quaternionf::identity;
    // The box is exact in the space the particles live in; the other one is derived from it by the
    // transform's position and rotation, without scale.
    if (particles.worldSpace)
    {
        info.worldAABB = b;
        InverseTransformAABBPosRot(b, position, rotation, info.localAABB);
    }
    else
    {
        info.localAABB = b;
        TransformAABBPosRot(b, position, rotation, info.worldAABB);
    }
}

// The view matrix must lead from the particles' own space to view space, cameraVelocity must be in
// the particles' space, and out needs room for four vertices per particle. Each mode fills c in
// the same order around the quad, since the texture coordinates at the end are assigned by that
// order.
void ParticleRenderer::FillQuads(ParticleEmitter& emitter, const Matrix4x4f& view, const Vector3f& cameraVelocity,
                                 const Vector3f& cameraForward, bool orthographic, float viewportWorldWidth,
                                 float farClip, LegacyParticleVertex* out)
{
    ParticleArray& particles = emitter.GetParticles();
    const size_t n = particles.size();
    const int mode = m_StretchParticles;
    // The oriented axes of modes 4 and 5, in the particles' space.
    Vector3f a(1.0f, 0.0f, 0.0f), b(0.0f, 0.0f, 1.0f);
    if (mode == kVerticalBillboard)
    {
        // Gives the horizontal direction at right angles to the camera's forward: forward (0, 0,
        // 1) gives (1, 0, 0). Looking straight up or down leaves no such direction, and a zero
        // axis flattens the quads to lines instead of dividing by almost nothing.
        const Vector3f f = cameraForward;
        const Vector3f side(f.z, 0.0f, -f.x);
        const float l = Magnitude(side);
        a = l > 1e-5f ? side / l : Vector3f(0.0f, 0.0f, 0.0f);
        b = Vector3f(0.0f, 1.0f, 0.0f);
    }
    // The size limit L(z) = k1 z + k0 (no limit without a camera).
    float k1 = 0.0f, k0 = 0.0f;
    const bool limited = viewportWorldWidth > 0.0f;
    // In perspective the limit grows with distance, as z is negative in front of the camera. A
    // viewport width of 100, a far plane of 200 and a maximum of 0.25 make k1 -0.125, so at z =
    // -40 the limit is 5: a particle of size 8 is drawn as 5, with a half size of 2.5.
    if (limited)
    {
        if (orthographic)
            k0 = m_MaxParticleSize * viewportWorldWidth;
        else
            k1 = farClip != 0.0f ? -(m_MaxParticleSize * viewportWorldWidth) / farClip : 0.0f;
    }
    auto half = [&](float z, float size) {
        const float L = k1 * z + k0;
        return 0.5f * (limited && L < size ? L : size);
    };

    if (mode == kSortedBillboard)
    {
        // The stack buffer fits exactly: 496 particles make 496 * 4 + 15 = 1999 bytes, and one
        // more goes to the temporary array.
        const size_t bytes = n * 4 + 15;
        float stackKeys[496];
        ParticleTempArray<float> heapKeys(bytes <= 1999 ? 0 : n);
        float* keys = bytes <= 1999 ? stackKeys : heapKeys.data;
        // Only the rotation part of the depth row is used. The translation would add the same
        // amount to each key and leave the order unchanged.
        const float v20 = view.Get(2, 0), v21 = view.Get(2, 1), v22 = view.Get(2, 2);
        for (size_t i = 0; i < n; ++i)
            keys[i] = v20 * particles[i].position.x + v21 * particles[i].position.y + v22 * particles[i].position.z;
        // This reorders the emitter's own array, so an index does not keep naming the same
        // particle across a draw.
        SortParticlesByKey(particles, keys);
    }

    const Vector3f u = cameraVelocity * m_CameraVelocityScale;
    const Vector3f kNormal(0.0f, 0.0f, 1.0f);
    // The sheet's frames over a life, saturated into 32 bits as stored.
    const double cyclesTotal = double(m_FrameCount) * double(m_UVAnimation.cycles);
    // A sheet of 8 frames played for 2 cycles gives 16 steps over a life. The limit keeps the
    // later conversion to an integer in range, and a NaN product ends as 0.
    const double total = cyclesTotal >= double(INT_MAX) ? double(INT_MAX)
                         : cyclesTotal > 0.0           ? std::trunc(cyclesTotal)
                                                       : 0.0;
    for (size_t i = 0; i < n; ++i, out += 4)
    {
        const Particle& p = particles[i];
        Vector3f c[4];
        switch (mode)
        {
            case kStretchedForward:
            case kStretchedBackward:
            {
                // The streak follows the motion relative to the scaled camera velocity. If that is
                // close to zero, sr is 0 and both ends fall on the particle, which avoids a
                // division by a tiny speed.
                const Vector3f r = p.velocity - u;
                const float r2 = SqrMagnitude(r);
                const float sr = r2 > 1e-5f ? m_VelocityScale + m_LengthScale * p.size / std::sqrt(r2) : 0.0f;
                if (mode == kStretchedForward)
                {
                    const Vector3f A = view.MultiplyPoint3(p.position);
                    const Vector3f B = view.MultiplyPoint3(p.position + r * sr);
                    const float h = half(B.z, p.size);
                    float dx = B.x - A.x, dy = B.y - A.y;
                    const float d2 = dx * dx + dy * dy;
                    // A streak pointing almost straight at the camera has no usable direction on
                    // screen, so the x axis stands in and the quad is widened along y.
                    if (!(d2 >= 1e-5f))
                        dx = 1.0f, dy = 0.0f;
                    else
                    {
                        const float l = std::sqrt(d2);
                        dx /= l;
                        dy /= l;
                    }
                    const Vector3f e(-dy * h, dx * h, 0.0f);
                    c[0] = A + e;
                    c[1] = B + e;
                    c[2] = B - e;
                    c[3] = A - e;
                }
                else
                {
                    const Vector3f P = view.MultiplyPoint3(p.position);
                    const Vector3f T = view.MultiplyPoint3(p.position - r * sr);
                    const float h = half(T.z, p.size);
                    // The cross product is normal to the plane through the eye and the streak, so
                    // its x and y part gives the sideways direction as seen in perspective. When
                    // that part is zero, the quad keeps no width, and nothing is divided by zero.
                    const Vector3f c3 = Cross(P, P - T);
                    const float l2 = c3.x * c3.x + c3.y * c3.y;
                    Vector3f e(0.0f, 0.0f, 0.0f);
                    if (l2 != 0.0f)
                    {
                        const float l = std::sqrt(l2);
                        e = Vector3f(c3.x / l * h, c3.y / l * h, 0.0f);
                    }
                    c[0] = P + e;
                    c[1] = T + e;
                    c[2] = T - e;
                    c[3] = P - e;
                }
                break;
            }
            case kHorizontalBillboard:
            case kVerticalBillboard:
            {
                const Vector3f P = view.MultiplyPoint3(p.position);
                // The limit is taken at the depth a corner can reach on the far side, half a
                // diagonal behind the centre, because these quads do not face the camera.
                const float h = half(P.z - 0.70710677f * p.size, p.size);
                // Turned in the plane of a and b like the camera-facing quads in view.
                const float s = std::sin(p.rotation), co = std::cos(p.rotation);
                static const float kUnit[4][2] = {{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}};
                for (int k = 0; k < 4; ++k)
                {
                    float x = kUnit[k][0], y = kUnit[k][1];
                    if (p.rotation != 0.0f)
                    {
                        // tx holds the new x until y has been computed from the old one. A quarter
                        // turn takes corner (-1, 1) to (1, 1), so positive angles turn clockwise.
                        const float tx = x * co + y * s;
                        y = -x * s + y * co;
                        x = tx;
                    }
                    // Corners go through the view matrix one by one, since in view space they lie
                    // at different depths.
                    c[k] = view.MultiplyPoint3(p.position + (a * x + b * y) * h);
                }
                break;
            }
            default:  // the camera-facing modes (stored values past 5 draw as them)
            {
                const Vector3f P = view.MultiplyPoint3(p.position);
                const float h = half(P.z, p.size);
                // Same result as the general case at angle 0, without the sine and cosine.
                if (p.rotation == 0.0f)
                {
                    c[0] = Vector3f(P.x - h, P.y + h, P.z);
                    c[1] = Vector3f(P.x + h, P.y + h, P.z);
                    c[2] = Vector3f(P.x + h, P.y - h, P.z);
                    c[3] = Vector3f(P.x - h, P.y - h, P.z);
                }
                else
                {
                    const float s = std::sin(p.rotation), co = std::cos(p.rotation);
                    static const float kUnit[4][2] = {{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}};
                    for (int k = 0; k < 4; ++k)
                    {
                        const float x = kUnit[k][0], y = kUnit[k][1];
                        c[k] = Vector3f(P.x + (x * co + y * s) * h, P.y + (-x * s + y * co) * h, P.z);
                    }
                }
                break;
            }
        }
        float tu = 0.0f, tv = 0.0f, tw = 1.0f, th = 1.0f;
        if (m_FrameCount > 0)
        {
            // A new particle has slightly more energy than startEnergy; the clamp to 1 makes it
            // begin at frame 0. With 8 frames and 2 cycles, e = 0.375 gives 0.625 * 16 = 10, and
            // 10 % 8 is frame 2. NaN counts as the end of life.
            float e = p.energy / p.startEnergy;
            e = e > 0.0f ? std::min(e, 1.0f) : 0.0f;
            const double f = std::trunc(double(1.0f - e) * total);
            const int64_t frame = static_cast<int64_t>(static_cast<uint64_t>(f) % static_cast<uint64_t>(m_FrameCount));
            float rect[4];
            GetFrame(frame, rect);
            tu = rect[0];
            tv = rect[1];
            tw = rect[2];
            th = rect[3];
        }
        // The first two corners take the upper edge of the tile and the last two the lower,
        // matching the order of c. On a stretched quad, u therefore runs from the particle to the
        // far end of the streak.
        const float uvs[4][2] = {{tu, tv + th}, {tu + tw, tv + th}, {tu + tw, tv}, {tu, tv}};
        for (int k = 0; k < 4; ++k)
        {
            out[k].position = c[k];
            out[k].normal = kNormal;
            out[k].color = p.color;
            out[k].uv[0] = uvs[k][0];
            out[k].uv[1] = uvs[k][1];
        }
    }
}

void ParticleRenderer::Render(int, const ChannelAssignments& channels)
{
    ParticleEmitter* emitter = EmitterOf(*this);
    if (emitter == nullptr || emitter->GetParticles().empty())
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    CameraRegistry* cameras = GetCameraRegistry();
    const Camera* camera = cameras != nullptr ? cameras->GetCurrentCamera() : nullptr;
    // These defaults serve a draw without a current camera: a width of 0 switches the size limit
    // off in FillQuads.
    Vector3f forward(0.0f, 0.0f, 1.0f), cameraVelocity(0.0f, 0.0f, 0.0f);
    bool orthographic = false;
    float width = 0.0f, farClip = 0.0f;
    if (camera != nullptr)
    {
        if (const GameObject* go = camera->GetGameObjectPtr())
            if (const Transform* t = go->GetTransformComponent())
                forward = RotateVectorByQuat(t->GetRotation(), Vector3f(0.0f, 0.0f, 1.0f));
        cameraVelocity = camera->GetVelocity();
        orthographic = camera->GetOrthographic();
        width = camera->GetViewportWorldWidth();
        farClip = camera->GetFarClipPlane();
    }
    const Matrix4x4f savedView = device->GetViewMatrix();
    Matrix4x4f view = savedView;
    const bool world = emitter->GetInfo().worldSpace;
    // For local particles the object's transform is folded into the view matrix, so FillQuads can
    // go straight from particle space to view space. Scale is left out, and the camera velocity is
    // turned into the same space to be comparable with the particles' velocities.
    if (!world)
        if (Transform* transform = GetTransform())
        {
            view *= transform->GetLocalToWorldMatrixNoScale();
            cameraVelocity = transform->InverseTransformDirection(cameraVelocity);
        }

    DynamicVBO* vbo = device->GetDynamicVBO();
    if (vbo == nullptr)
        return;
    const size_t n = emitter->GetParticles().size();
    void* vertices = nullptr;
    // Four vertices per particle and no indices, as the chunk is made of quads. A failed
    // reservation returns before any device matrix has been changed, so there is nothing to put
    // back.
    if (!vbo->ReserveChunk(sizeof(LegacyParticleVertex), static_cast<uint32_t>(n * 4), 0, kPrimitiveQuads, &vertices,
                           nullptr) ||
        vertices == nullptr)
        return;
    FillQuads(*emitter, view, cameraVelocity, forward, orthographic, width, farClip,
              static_cast<LegacyParticleVertex*>(vertices));
    vbo->CommitChunk(static_cast<uint32_t>(n * 4), 0);
    // The vertices are in view space already; with the camera's view or a world matrix still set,
    // they would be transformed a second time.
    device->SetViewMatrix(Matrix4x4f());
    device->SetWorldMatrix(Matrix4x4f());
    if (ShaderPropertyBlock* properties = GetPropertyBlock())
        device->SetMaterialProperties(*properties);
    VertexLayout* layout = GetLegacyParticleVertexLayout();
    vbo->DrawLastChunk(channels, layout != nullptr ? layout->GetVertexDeclaration(channels.sourceMask) : nullptr);
    // Whatever is drawn next with this device expects the camera's view matrix, so it is restored
    // once the draw has been issued.
    device->SetViewMatrix(savedView);
}
