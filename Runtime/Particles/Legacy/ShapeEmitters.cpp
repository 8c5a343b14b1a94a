// The two concrete legacy emitters: inside an ellipsoid shell, and on the
// vertices or triangles of a mesh.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Particles/Legacy/LegacyParticles.h"
#include "Runtime/Particles/ParticleCurves.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

// Gives newly emitted legacy particles their starting state, taken from a random point of an
// ellipsoid shell or from the surface of a mesh. Both SetupParticles methods work on the tail of
// the array from first on, read the frame time once, fill the particles one by one and grow the
// emitter's bounds by their positions. The mesh variant first gathers raw vertex and index
// pointers, counts and matrices into a MeshEmissionSource, then picks a placement mode, and its
// paths for a single particle end in FinishSetup. Random numbers come from one shared generator
// per shape, so the order of the draws is part of the result.
IMPLEMENT_REGISTER_CLASS(EllipsoidParticleEmitter, &AddEllipsoidReseed, nullptr, &RemoveEllipsoidReseed)
IMPLEMENT_OBJECT_SERIALIZE(EllipsoidParticleEmitter)
IMPLEMENT_REGISTER_CLASS(MeshParticleEmitter, &AddMeshReseed, nullptr, &RemoveMeshReseed)
IMPLEMENT_OBJECT_SERIALIZE(MeshParticleEmitter)

namespace
{

// Without a time manager the step counts as 0 seconds, so emitters can still run their setup.
float FrameDeltaTime()
{
    const TimeManager* clocks = GetTimeManagerPtr();
    return clocks != nullptr ? clocks->GetDeltaTime() : 0.0f;
}


// Copies with memcpy because channels are interleaved at any stride and the bytes need not be
// aligned for a Vector3f. There is no bounds check here; Position and Normal test k first. A
// stride of 0 reads the same vector for every k.
inline Vector3f ReadVector(const uint8_t* base, uint32_t stride, uint32_t k)
{
    Vector3f v;
    std::memcpy(&v, base + size_t(stride) * k, sizeof(v));
    return v;
}

// The cast is unchecked, so the component handed in must be a MeshParticleEmitter.
void AssignFilterMesh(Component& emitter, PPtr<Mesh> mesh)
{
    static_cast<MeshParticleEmitter&>(emitter).m_Mesh = mesh;
}
}  // namespace

// Installs the callback through which other code can set m_Mesh without knowing the emitter's
// type.
void SetMeshParticleEmitterHandOver()
{
    SetMeshEmitterAssignFunction(&AssignFilterMesh);
}

// ---- the ellipsoid

EllipsoidParticleEmitter::EllipsoidParticleEmitter(MemLabelId label, ObjectCreationMode mode)
    : ParticleEmitter(label, mode)
{
}

// The order of the Transfer calls is the order of the stored data, so a field moved here changes
// the layout. The names passed as strings belong to that format too.
template<class TransferFunction>
void EllipsoidParticleEmitter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Align();
    transfer.Transfer(m_Ellipsoid, "m_Ellipsoid", kPlainEditorMask);
    transfer.Transfer(m_MinEmitterRange, "m_MinEmitterRange");
}

// Particles below first are already alive and keep their state. The bounds are grown after
// SetupParticle, once the final position is known.
void EllipsoidParticleEmitter::SetupParticles(ParticleArray& particles, const Vector3f& baseVelocity,
                                              const Matrix3x3f& rotation, size_t first)
{
    const float dt = FrameDeltaTime();
    for (size_t i = first; i < particles.size(); ++i)
    {
        SetupParticle(particles[i], baseVelocity, rotation, dt);
        GetInfo().AddToBounds(particles[i].position);
    }
}

// Each draw has its own statement, since C++ does not fix the order in which function arguments
// are evaluated. Swapping two draws would give other particles for the same seed.
void EllipsoidParticleEmitter::SetupParticle(Particle& p, const Vector3f& baseVelocity, const Matrix3x3f& rotation,
                                             float dt)
{
    ParticleRandom& random = GetLegacyEmitterRandom();
    InitParticleEnergy(*this, random, p, dt);
    SpawnAlongPath(random, baseVelocity, dt, p);
    const float a = random.GetFloat();
    // A height u spread evenly over -1..1 together with an even angle phi gives points spread
    // evenly over the unit sphere. With a = 0.25, u is 0.5 and the circle at that height has
    // radius s = 0.866.
    const float u = 1.0f - 2.0f * a;
    const float b = random.GetFloat();
    const float phi = (1.0f - b) * kLegacyTwoPi;
    const float c = random.GetFloat();
    // The cube root makes the points even by volume instead of crowding at the centre. The blend
    // runs from 1 at c = 0 to m_MinEmitterRange at c = 1, so the range is a share of the volume:
    // 0.125 leaves an inner hollow of half the radius.
    const float k = std::pow(m_MinEmitterRange * c + (1.0f - c), 0.33333334f);
    // Rounding may push u * u a little above 1; the max keeps the square root from giving NaN.
    const float s = std::sqrt(std::max(0.0f, 1.0f - u * u));
    const Vector3f o(s * std::cos(phi) * m_Ellipsoid.x * k, s * std::sin(phi) * m_Ellipsoid.y * k,
                     u * m_Ellipsoid.z * k);
    // The offset is added to what SpawnAlongPath left in the position, so this must come after it.
    // The velocity below is assigned, not added, and the random and tangent parts then build on
    // it.
    p.position += rotation.MultiplyVector3(o);
    p.velocity = baseVelocity;
    AddRandomVelocity(random, rotation, p);
    SetupRotationAndSpin(random, p);
    // Tangent velocity from the unrotated offset, each term only when it has a direction.
    const float l1 = std::sqrt(o.x * o.x + o.z * o.z);
    // (o.z, 0, -o.x) is the offset turned a quarter about the y axis. For o = (3, 0, 4), l1 is 5
    // and the direction is (0.8, 0, -0.6). On the axis itself l1 is near 0 and the division would
    // blow up.
    if (l1 > 1e-5f)
        p.velocity += rotation.MultiplyVector3(Vector3f(o.z, 0.0f, -o.x) / l1 * m_TangentVelocity.x);
    const float l2 = std::sqrt(o.x * o.x + o.y * o.y);
    if (l2 > 1e-5f)
        p.velocity += rotation.MultiplyVector3(Vector3f(o.x, 0.0f, -o.y) / l2 * m_TangentVelocity.y);
    // The z component of m_TangentVelocity acts along the offset itself, straight out from the
    // centre.
    const float l3 = Magnitude(o);
    if (l3 > 1e-5f)
        p.velocity += rotation.MultiplyVector3(o / l3 * m_TangentVelocity.z);
    p.color = ColorRGBA32(255, 255, 255, 255);
    SetupSize(random, p);
}

// ---- the mesh

Vector3f MeshEmissionSource::Position(uint32_t k) const
{
    // An index naming no vertex reads as the mesh origin.
    return positions != nullptr && k < vertexCount ? ReadVector(positions, positionStride, k)
                                                   : Vector3f(0.0f, 0.0f, 0.0f);
}

// A mesh without normals yields the zero vector, which FinishSetup leaves at zero, so such
// particles get no speed along a normal.
Vector3f MeshEmissionSource::Normal(uint32_t k) const
{
    return normals != nullptr && k < vertexCount ? ReadVector(normals, normalStride, k) : Vector3f(0.0f, 0.0f, 0.0f);
}

MeshParticleEmitter::MeshParticleEmitter(MemLabelId label, ObjectCreationMode mode) : ParticleEmitter(label, mode)
{
}

// m_Mesh and the running m_VertexIndex are not touched here.
void MeshParticleEmitter::Reset()
{
    Super::Reset();
    m_InterpolateTriangles = false;
    m_Systematic = false;
    m_MinNormalVelocity = 0.0f;
    m_MaxNormalVelocity = 0.0f;
}

// m_VertexIndex is not transferred: it is a running position of the systematic mode, not a
// setting.
template<class TransferFunction>
void MeshParticleEmitter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_InterpolateTriangles, "m_InterpolateTriangles");
    transfer.Transfer(m_Systematic, "m_Systematic");
    // The two flags before this are single bytes; aligning here puts the floats that follow on a
    // proper boundary.
    transfer.Align();
    transfer.Transfer(m_MinNormalVelocity, "m_MinNormalVelocity");
    transfer.Transfer(m_MaxNormalVelocity, "m_MaxNormalVelocity");
    transfer.Transfer(m_Mesh, "m_Mesh");
}

// Placement is chosen in this order: the origin when there is no usable mesh, then systematic
// vertices, then random triangles, then random vertices. m_Systematic therefore wins over
// m_InterpolateTriangles when both are set.
void MeshParticleEmitter::SetupParticles(ParticleArray& particles, const Vector3f& baseVelocity,
                                         const Matrix3x3f& rotation, size_t first)
{
    const float dt = FrameDeltaTime();
    Mesh* mesh = m_Mesh;
    MeshEmissionSource source;
    if (Transform* transform = LegacyTransformOf(*this))
        source.scale = transform->GetWorldScaleMatrix();
    // Normals need the inverse transpose of rotation times scale to stay perpendicular to a
    // stretched surface. With no rotation and a scale of (2, 1, 1), the normal (1, 1, 0) becomes
    // (0.5, 1, 0), and FinishSetup brings it back to unit length.
    Matrix3x3f normalMatrix = rotation;
    Matrix3x3f scale3;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            scale3.Get(r, c) = source.scale.Get(r, c);
    normalMatrix *= scale3;
    normalMatrix.InvertTranspose();
    source.normalMatrix = normalMatrix;

    const size_t end = particles.size();
    auto place = [&](size_t i) { GetInfo().AddToBounds(particles[i].position); };
    bool usable = false;
    int32_t topology = -1;
    if (mesh != nullptr && mesh->GetSubMeshCount() >= 1 && mesh->GetSubMeshes()[0].indexCount != 0 &&
        mesh->GetVertexData().GetDataPtr() != nullptr)
    {
        // Triangles are taken from the first submesh, while the vertex modes draw from the
        // vertices of the whole mesh.
        const SubMesh& sub = mesh->GetSubMeshes()[0];
        const StrideIterator positions = mesh->GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
        const StrideIterator normals = mesh->GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
        source.positions = positions.pointer;
        source.positionStride = positions.stride;
        source.normals = normals.pointer;
        source.normalStride = normals.stride;
        // A position channel that gives no pointer counts as no vertices, so Position returns the
        // origin for any index.
        source.vertexCount = positions.pointer != nullptr ? mesh->GetVertexCount() : 0;
        // Only the indices the buffer really holds.
        const size_t bufferBytes = mesh->GetSharedMeshData().indexBuffer.size();
        // Indices are 16-bit, hence the division by 2. A buffer of 100 bytes with firstByte at 40
        // holds 30 more indices, whatever indexCount claims. The test before it keeps the unsigned
        // subtraction from wrapping round.
        const size_t available = sub.firstByte < bufferBytes ? (bufferBytes - sub.firstByte) / 2 : 0;
        source.indices = mesh->GetSubMeshBuffer16(0);
        source.indexCount = static_cast<uint32_t>(std::min<size_t>(sub.indexCount, available));
        if (source.indices == nullptr)
            source.indexCount = 0;
        topology = sub.topology;
        usable = true;
    }
    if (!usable)
    {
        // Without a usable mesh: one point at the emitter's origin, no normal.
        static const Vector3f kOrigin(0.0f, 0.0f, 0.0f);
        // The static vector outlives the calls below that read it through this pointer; with one
        // vertex and a stride of 0, index 0 reads it.
        source.positions = reinterpret_cast<const uint8_t*>(&kOrigin);
        source.positionStride = 0;
        source.vertexCount = 1;
        source.normals = nullptr;
        for (size_t i = first; i < end; ++i)
        {
            SetupParticleAtVertex(source, 0, particles[i], baseVelocity, rotation, dt);
            place(i);
        }
        return;
    }
    const uint32_t V = source.vertexCount;
    if (m_Systematic)
    {
        if (V == 0)
            return;
        // The index is kept between calls, so emission goes on where the last one stopped. It may
        // be out of range if the mesh now has fewer vertices, and then starts over at 0.
        if (m_VertexIndex < 0 || static_cast<uint32_t>(m_VertexIndex) >= V)
            m_VertexIndex = 0;
        for (size_t i = first; i < end; ++i)
        {
            SetupParticleAtVertex(source, static_cast<uint32_t>(m_VertexIndex), particles[i], baseVelocity, rotation,
                                  dt);
            place(i);
            // With V = 4 and an index of 3, vertex 3 is used and the next particle takes vertex 0.
            if (static_cast<uint32_t>(++m_VertexIndex) >= V)
                m_VertexIndex = 0;
        }
        return;
    }
    if (m_InterpolateTriangles)
    {
        if (topology == kPrimitiveTriangles)
        {
            // Rounding down drops an unfinished triangle at the end: 10 indices give 3 triangles,
            // and the highest index read is 8.
            const uint32_t triangles = source.indexCount / 3;
            for (size_t i = first; i < end; ++i)
            {
                // V is one past the last vertex, so Position and Normal both return zero and the
                // particle lands on the mesh origin. This also keeps SetupParticleOnTriangle from
                // taking a remainder by 0.
                if (triangles == 0)
                    SetupParticleAtVertex(source, V, particles[i], baseVelocity, rotation, dt);
                else
                    SetupParticleOnTriangle(source, triangles, particles[i], baseVelocity, rotation, dt);
                place(i);
            }
        }
        else if (topology == kPrimitiveTriangleStrip)
            for (size_t i = first; i < end; ++i)
            {
                SetupParticleOnStripTriangle(source, particles[i], baseVelocity, rotation, dt);
                place(i);
            }
        return;
    }
    // The remainder by V below would divide by zero.
    if (V == 0)
        return;
    for (size_t i = first; i < end; ++i)
    {
        const uint32_t k = GetLegacyMeshRandom().GetWord() % V;
        SetupParticleAtVertex(source, k, particles[i], baseVelocity, rotation, dt);
        place(i);
    }
}

// Common end of the vertex, triangle and strip paths, whose callers have run InitParticleEnergy
// first. The point is in mesh space and is scaled, then rotated; the normal need not have unit
// length.
void MeshParticleEmitter::FinishSetup(const MeshEmissionSource& mesh, const Vector3f& point, const Vector3f& normal,
                                      Particle& p, const Vector3f& baseVelocity, const Matrix3x3f& rotation, float dt)
{
    ParticleRandom& random = GetLegacyMeshRandom();
    Vector3f n = mesh.normalMatrix.MultiplyVector3(normal);
    const float n2 = SqrMagnitude(n);
    // A zero normal stays zero; dividing it by its length would give NaN, which would spread into
    // the velocity.
    if (n2 != 0.0f)
        n = n / std::sqrt(n2);
    SpawnAlongPath(random, baseVelocity, dt, p);
    p.position += rotation.MultiplyVector3(mesh.scale.MultiplyPoint3(point));
    const float r = random.GetFloat();
    // r = 0 gives the maximum and r = 1 the minimum. With limits 1 and 3 and r = 0.25 the speed is
    // 0.25 + 2.25 = 2.5.
    const float speed = m_MinNormalVelocity * r + m_MaxNormalVelocity * (1.0f - r);
    p.velocity = baseVelocity + n * speed;
    AddRandomVelocity(random, rotation, p);
    SetupRotationAndSpin(random, p);
    p.color = ColorRGBA32(255, 255, 255, 255);
    SetupSize(random, p);
}

// k may lie past the last vertex; the point and normal are then zero.
void MeshParticleEmitter::SetupParticleAtVertex(const MeshEmissionSource& mesh, uint32_t k, Particle& p,
                                                const Vector3f& baseVelocity, const Matrix3x3f& rotation, float dt)
{
    InitParticleEnergy(*this, GetLegacyMeshRandom(), p, dt);
    FinishSetup(mesh, mesh.Position(k), mesh.Normal(k), p, baseVelocity, rotation, dt);
}

namespace
{
// A point of the triangle (i0, i1, i2) by two draws, and its normal.
void PointOnTriangle(const MeshEmissionSource& mesh, ParticleRandom& random, uint32_t i0, uint32_t i1, uint32_t i2,
                     Vector3f& point, Vector3f& normal)
{
    float a = random.GetFloat();
    float b = random.GetFloat();
    // Two draws cover a square, of which half lies outside the triangle. Folding that half back
    // keeps the spread even without drawing again: a = 0.8, b = 0.6 become 0.2 and 0.4, leaving c
    // = 0.4.
    if (a + b > 1.0f)
    {
        a = 1.0f - a;
        b = 1.0f - b;
    }
    const float c = 1.0f - a - b;
    point = mesh.Position(i0) * a + mesh.Position(i1) * b + mesh.Position(i2) * c;
    normal = mesh.Normal(i0) * a + mesh.Normal(i1) * b + mesh.Normal(i2) * c;
}
}  // namespace

// triangles must not be 0. A count above 0 also means that mesh.indices is set, because
// SetupParticles clears indexCount when the pointer is null.
void MeshParticleEmitter::SetupParticleOnTriangle(const MeshEmissionSource& mesh, uint32_t triangles, Particle& p,
                                                  const Vector3f& baseVelocity, const Matrix3x3f& rotation, float dt)
{
    ParticleRandom& random = GetLegacyMeshRandom();
    InitParticleEnergy(*this, random, p, dt);
    const uint32_t j = random.GetWord() % triangles;
    Vector3f point, normal;
    PointOnTriangle(mesh, random, mesh.indices[3 * j], mesh.indices[3 * j + 1], mesh.indices[3 * j + 2], point,
                    normal);
    FinishSetup(mesh, point, normal, p, baseVelocity, rotation, dt);
}

// Picks a random place in the strip and moves on from there when the three indices do not form a
// real triangle. Unlike the list variant it handles a strip that is too short by itself.
void MeshParticleEmitter::SetupParticleOnStripTriangle(const MeshEmissionSource& mesh, Particle& p,
                                                       const Vector3f& baseVelocity, const Matrix3x3f& rotation,
                                                       float dt)
{
    ParticleRandom& random = GetLegacyMeshRandom();
    InitParticleEnergy(*this, random, p, dt);
    const uint32_t L = mesh.indexCount;
    if (L < 3)
    {
        // Too short for a triangle: the fallback point.
        FinishSetup(mesh, Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f), p, baseVelocity, rotation, dt);
        return;
    }
    // Strips repeat indices to join separate pieces; such triangles have no area and are passed
    // over.
    auto degenerate = [](uint32_t a, uint32_t b, uint32_t c) { return a == b || b == c || a == c; };
    // d is the last corner of the triangle, so it runs from 2 to L - 1. A strip of L = 5 indices
    // has 3 triangles, with d = 2, 3 or 4.
    uint32_t d = 2 + random.GetWord() % (L - 2);
    uint32_t i0 = mesh.indices[d - 2], i1 = mesh.indices[d - 1], i2 = mesh.indices[d];
    // A strip of degenerate triangles only would scan for ever: after L draws
    // the particle takes the fallback point.
    uint32_t draws = 0;
    while (degenerate(i0, i1, i2))
    {
        if (++draws > L)
        {
            FinishSetup(mesh, Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f), p, baseVelocity, rotation, dt);
            return;
        }
        d = 2 + random.GetWord() % (L - 2);
        i0 = mesh.indices[d - 2];
        i1 = mesh.indices[d - 1];
        i2 = mesh.indices[d];
        // Walks on from the new place instead of drawing for each step. With indices 0 1 1 2 3 and
        // d = 3, (1, 1, 2) is degenerate and the step to d = 4 gives (1, 2, 3). If the end is
        // reached first, the outer loop draws again.
        while (degenerate(i0, i1, i2) && d + 1 < L)
        {
            ++d;
            i0 = i1;
            i1 = i2;
            i2 = mesh.indices[d];
        }
    }
    Vector3f point, normal;
    PointOnTriangle(mesh, random, i0, i1, i2, point, normal);
    FinishSetup(mesh, point, normal, p, baseVelocity, rotation, dt);
}
