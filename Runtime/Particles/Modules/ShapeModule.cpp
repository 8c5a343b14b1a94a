/*
 * Turns a shape's settings and a seeded random stream into start offsets and directions for new
 * particles, and gives the box they can occupy. Initialize comes first: it links the owner to the
 * mesh's users, copies the mesh into vertex and triangle caches, and seeds the stream. Start then
 * picks a local point and direction for each particle by shape type and passes both to
 * InitializeParticle, which writes them over the values already in the arrays. The random draws
 * share one stream, so changing their number or order changes the particles a given seed produces.
 * GetBounds repeats the geometry of Start without drawing, so the two have to change together.
 */
#include <algorithm>
#include <cmath>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Particles/Modules/ParticleModules.h"
#include "Runtime/Particles/ParticleArrays.h"
#include "Runtime/Particles/ParticleSystem.h"

namespace
{
constexpr float kShapePI = 3.1415927f;
constexpr float kShapeTwoPI = 6.2831855f;

// The negated test also sends NaN to lo, since every comparison with NaN is false; a plain v < lo
// would let it through.
inline float Clamped(float v, float lo, float hi)
{
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}
// NaN gives lo here too, while positive infinity passes.
inline float Floored(float v, float lo)
{
    return v >= lo ? v : lo;
}

// Rounding can push 1 - z * z slightly below zero at the poles; the result is then 0 instead of
// NaN.
inline float Sqrt0(float v)
{
    return v > 0.0f ? std::sqrt(v) : 0.0f;
}
}

ShapeModule::ShapeModule()
    : ParticleSystemModule(true), type(kConeBase), radius(1.0f), angle(25.0f), length(5.0f), boxX(1.0f), boxY(1.0f),
      boxZ(1.0f), arc(360.0f), placementMode(kVertex), randomDirection(false),
      m_Vertices(kMemParticles), m_Triangles(kMemParticles), m_Random(0)
{
}

// The link is a member of this object, so it has to leave the mesh's list before its memory goes.
ShapeModule::~ShapeModule()
{
    m_MeshNode.RemoveFromList();
}

// Brings stored values into the ranges the placement code relies on. A type of 40 becomes kLine,
// and a NaN or negative radius becomes 0.01. The mesh reference is left alone, as UpdateMeshCache
// judges the mesh itself.
void ShapeModule::CheckConsistency()
{
    type = std::clamp(type, 0, static_cast<int32_t>(kLine));
    placementMode = std::clamp(placementMode, 0, static_cast<int32_t>(kTriangle));
    angle = Clamped(angle, 0.0f, 90.0f);
    radius = Floored(radius, 0.01f);
    length = Floored(length, 0.0f);
    boxX = Floored(boxX, 0.0f);
    boxY = Floored(boxY, 0.0f);
    boxZ = Floored(boxZ, 0.0f);
    arc = Clamped(arc, 0.0f, 360.0f);
}

// May be called again: the old link is dropped before the mesh is resolved, so the owner does not
// stay among the users of a previous mesh. The caches are built from m_ResolvedMesh, which
// therefore has to be set before UpdateMeshCache.
void ShapeModule::Initialize(ParticleSystem& owner, const ParticleSystemSettings& settings)
{
    m_MeshNode.RemoveFromList();
    m_Owner = &owner;
    m_MeshNode.SetData(&owner);
    m_ResolvedMesh = m_Mesh.Dereference();
    if (m_ResolvedMesh != nullptr)
        m_ResolvedMesh->GetUsers().push_front(m_MeshNode);
    UpdateMeshCache();
    ResetSeed(settings);
}

// A nonzero seed restarts the same sequence each time. With seed 0 every call uses up one
// automatic seed, so the number of resets also affects the systems that draw from that counter
// later.
void ShapeModule::ResetSeed(const ParticleSystemSettings& settings)
{
    m_Random.SetSeed(settings.randomSeed != 0 ? settings.randomSeed : NextAutomaticParticleSeed());
}

// Only the link goes. The resolved pointer and the caches stay, so Start can go on placing
// particles from the copied data; ClearMesh is what stops it.
void ShapeModule::DetachMesh()
{
    m_MeshNode.RemoveFromList();
}

// Copies what Start needs from the resolved mesh. The caches are emptied first, so each early
// return leaves them empty and Start then places no mesh particles. Vertices come from the whole
// mesh, but triangles only from submesh 0.
void ShapeModule::UpdateMeshCache()
{
    m_Vertices.clear();
    m_Triangles.clear();
    m_TotalArea = 0.0f;
    Mesh* mesh = m_ResolvedMesh;
    if (mesh == nullptr || mesh->GetSubMeshCount() == 0)
        return;
    const SubMesh& sub = mesh->GetSubMeshes()[0];
    const uint16_t* indices = mesh->GetSubMeshBuffer16(0);
    if ((sub.topology != kPrimitiveTriangles && sub.topology != kPrimitiveTriangleStrip) ||
        (indices == nullptr && sub.indexCount != 0))
    {
        // Forgetting the mesh also makes GetBounds use an empty box at the origin, in line with
        // Start placing nothing.
        m_ResolvedMesh = nullptr;
        return;
    }
    const uint32_t vertexCount = mesh->GetVertexCount();
    // Positions that are not three floats leave both caches empty: there is
    // nothing to place particles at.
    const StrideIterator positions = mesh->GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
    if (positions.pointer == nullptr || vertexCount == 0)
        return;
    // Normals and colours are optional. A zero normal ends as a zero velocity in
    // InitializeParticle unless the direction is random, and white is the neutral factor for the
    // tint in Start.
    const StrideIterator normals = mesh->GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
    const StrideIterator colors = mesh->GetChannelView(kShaderChannelColor, kChannelFormatColor, 4);

    m_Vertices.resize_uninitialized(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        ShapeMeshVertex& out = m_Vertices[v];
        std::memcpy(&out.position, positions.pointer + size_t(v) * positions.stride, sizeof(Vector3f));
        if (normals.pointer != nullptr)
            std::memcpy(&out.normal, normals.pointer + size_t(v) * normals.stride, sizeof(Vector3f));
        else
            out.normal = Vector3f(0.0f, 0.0f, 0.0f);
        if (colors.pointer != nullptr)
            std::memcpy(&out.color, colors.pointer + size_t(v) * colors.stride, sizeof(ColorRGBA32));
        else
            out.color = ColorRGBA32(255, 255, 255, 255);
    }

    // Holds the triangles of an unrolled strip. tri points into it, so it has to live until the
    // triangle loop ends.
    dynamic_array<uint16_t> list(kMemTempAlloc);
    const uint16_t* tri = indices;
    uint32_t triIndexCount = sub.indexCount;
    if (sub.topology == kPrimitiveTriangleStrip)
    {
        AppendStripTriangles16(indices, sub.indexCount, list);
        tri = list.data();
        triIndexCount = static_cast<uint32_t>(list.size());
    }
    // The division drops an incomplete triangle at the end: 8 indices give 2 triangles.
    const uint32_t triangleCount = triIndexCount / 3;
    m_Triangles.reserve(triangleCount);
    for (uint32_t t = 0; t < triangleCount; ++t)
    {
        const uint16_t a = tri[t * 3], b = tri[t * 3 + 1], c = tri[t * 3 + 2];
        // Indices past the vertices name nothing to place at.
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount)
            continue;
        const Vector3f& pa = m_Vertices[a].position;
        ShapeMeshTriangle record;
        // Half the length of the cross product of two edges: corners (0,0,0), (2,0,0) and (0,3,0)
        // give 6 * 0.5 = 3.
        record.area = Magnitude(Cross(m_Vertices[b].position - pa, m_Vertices[c].position - pa)) * 0.5f;
        // Only NaN differs from itself. One NaN area would spoil the total and with it every
        // weighted pick, and would break the ordering that the sort below needs.
        if (!(record.area == record.area))
            record.area = 0.0f;
        record.indices[0] = a;
        record.indices[1] = b;
        record.indices[2] = c;
        m_Triangles.push_back(record);
        m_TotalArea += record.area;
    }
    // With the largest areas first, the linear search in RandomMeshPoint tends to end early. The
    // stable sort keeps equal areas in mesh order, so a seed picks the same triangles from the
    // same mesh.
    std::stable_sort(m_Triangles.begin(), m_Triangles.end(),
                     [](const ShapeMeshTriangle& x, const ShapeMeshTriangle& y) { return x.area > y.area; });
}

// Picks a triangle with a chance proportional to its area, then a point inside it or on one of its
// edges, and blends normal and colour with the same weights. Needs at least one cached triangle,
// which Start checks beforehand.
bool ShapeModule::RandomMeshPoint(Vector3f& p, Vector3f& d, ColorRGBA32& color)
{
    // u is a position along the summed areas. With areas 3, 2 and 1 and u = 4.5, the running sums
    // 3 and 5 select the second triangle. The total was added up before the sort, so rounding can
    // leave u just above the last sum; the largest triangle, preset above the loop, is then used.
    const float u = (1.0f - Draw()) * m_TotalArea;
    const ShapeMeshTriangle* chosen = &m_Triangles[0];
    float sum = 0.0f;
    for (const ShapeMeshTriangle& t : m_Triangles)
    {
        sum += t.area;
        if (sum >= u)
        {
            chosen = &t;
            break;
        }
    }
    // Two free weights cover a parallelogram; folding the half beyond the diagonal back keeps the
    // points even over the triangle. Weights 0.8 and 0.6 become 0.2 and 0.4, which leaves 0.4 for
    // the third corner.
    float wa = Draw(), wb = Draw();
    if (wa + wb > 1.0f)
    {
        wa = 1.0f - wa;
        wb = 1.0f - wb;
    }
    float wc = 1.0f - wa - wb;
    // Moves the point onto an edge by sharing one corner's weight equally between the other two,
    // so the sum stays 1: 0.2, 0.4, 0.4 without the second corner becomes 0.4, 0, 0.6. The weight
    // is cleared last because both additions read it.
    if (placementMode == kEdge)
    {
        switch (m_Random.Get() % 3u)
        {
            case 0:
                wa += wb / 2.0f;
                wc += wb / 2.0f;
                wb = 0.0f;
                break;
            case 1:
                wb += wa / 2.0f;
                wc += wa / 2.0f;
                wa = 0.0f;
                break;
            default:
                wa += wc / 2.0f;
                wb += wc / 2.0f;
                wc = 0.0f;
                break;
        }
    }
    const ShapeMeshVertex& A = m_Vertices[chosen->indices[0]];
    const ShapeMeshVertex& B = m_Vertices[chosen->indices[1]];
    const ShapeMeshVertex& C = m_Vertices[chosen->indices[2]];
    p = A.position * wa + B.position * wb + C.position * wc;
    d = A.normal * wa + B.normal * wb + C.normal * wc;
    const ColorRGBAf ca = A.color.ToColorRGBAf(), cb = B.color.ToColorRGBAf(), cc = C.color.ToColorRGBAf();
    // Clamping comes before the cast because a float outside the byte's range has no defined
    // conversion. Adding 0.5 rounds to the nearest step: 0.5 gives 128.
    auto channel = [&](float x, float y, float z) {
        const float v = Clamped(x * wa + y * wb + z * wc, 0.0f, 1.0f);
        return static_cast<uint8_t>(v * 255.0f + 0.5f);
    };
    color = ColorRGBA32(channel(ca.r, cb.r, cc.r), channel(ca.g, cb.g, cc.g), channel(ca.b, cb.b, cc.b),
                        channel(ca.a, cb.a, cc.a));
    return true;
}

// Writes one particle's placement. It adds to the position and takes the speed from the length of
// the current velocity, so both have to be set beforehand and a second call would add the offset
// twice. The emitter scale applies to the point but not to the direction.
void ShapeModule::InitializeParticle(const Matrix4x4f& m, const Vector3f& scale, ParticleArrays& ps, size_t i,
                                     Vector3f p, Vector3f d, bool random)
{
    if (random)
    {
        // A uniform height and a uniform angle around z spread directions evenly over the sphere.
        // A height of 0.6 gives a circle of radius 0.8.
        const float z = 1.0f - 2.0f * Draw();
        const float phi = kShapeTwoPI * (1.0f - Draw());
        const float s = Sqrt0(1.0f - z * z);
        d = Vector3f(s * std::cos(phi), s * std::sin(phi), z);
    }
    const float len = Magnitude(d);
    // A direction too short to normalize becomes zero, and the particle then loses its start
    // speed. This happens at the centre of a sphere or disc and for missing normals.
    d = len > 1e-5f ? d / len : Vector3f(0.0f, 0.0f, 0.0f);
    p = Vector3f(p.x * scale.x, p.y * scale.y, p.z * scale.z);
    const Vector3f pw = m.MultiplyVector3(p);
    ps.position[i] += pw;
    ps.velocity[i] = m.MultiplyVector3(d) * Magnitude(ps.velocity[i]);
    if (ps.usesAxisOfRotation)
    {
        // This is the z axis crossed with the direction, so it is perpendicular to both. Near z
        // the product fades: a box's direction (0, 0, 1) gives zero. The particle's offset then
        // takes the direction's place, and the y axis is the last resort that keeps Normalize from
        // receiving a near-zero vector.
        Vector3f axis(-d.y, d.x, 0.0f);
        if (SqrMagnitude(axis) <= 0.01f)
            axis = Vector3f(-pw.y, pw.x, 0.0f);
        if (SqrMagnitude(axis) <= 0.01f)
            axis = Vector3f(0.0f, 1.0f, 0.0f);
        ps.axisOfRotation[i] = Normalize(axis);
    }
}

// The end of a cone type's placement from its base point b and side
// direction d: the volume types move the point up to `length` along d; the
// base types draw their own random side direction when asked (and then take
// no further random direction).
Vector3f ShapeModule::ConeTail(const Vector3f& b, Vector3f& d, bool volume, float sA, float cA, bool& random)
{
    if (volume)
    {
        // d is not unit length between the axis and the rim, so it is divided by its own length to
        // make L a true distance.
        const float L = length * Draw();
        const float dl = Magnitude(d);
        return dl > 1e-5f ? b + d * (L / dl) : b;
    }
    if (randomDirection)
    {
        // The new direction is independent of the base point but stays within the cone's angle.
        const float theta = kShapeTwoPI * (1.0f - Draw());
        const float q = Sqrt0(1.0f - Draw());
        d = Vector3f(sA * q * std::cos(theta), sA * q * std::sin(theta), cA);
    }
    random = false;
    return b;
}

// Places particles [first, Count()), leaving earlier ones alone. Their start speed and colour have
// to be in the arrays already, because placement rescales the one and multiplies the other.
void ShapeModule::Start(const ParticleSystemPlayState& state, ParticleArrays& ps, const Matrix4x4f& emitMatrix,
                        size_t first)
{
    const Vector3f& S = state.emitterScale;
    const float a = angle / 360.0f * 2.0f * kShapePI;
    const float sA = std::sin(a), cA = std::cos(a);
    const size_t count = ps.Count();
    // ClearMesh leaves the caches filled, so the pointer is tested as well. Triangles are required
    // even for vertex placement.
    const bool meshReady = m_ResolvedMesh != nullptr && !m_Vertices.empty() && !m_Triangles.empty();
    for (size_t i = first; i < count; ++i)
    {
        Vector3f p(0.0f, 0.0f, 0.0f), d(0.0f, 0.0f, 1.0f);
        bool random = randomDirection;
        switch (type)
        {
            case kSphereVolume:
            case kHemisphereVolume:
            {
                const float z = 1.0f - 2.0f * Draw();
                const float phi = kShapeTwoPI * (1.0f - Draw());
                // Volume grows with the cube of the radius, so the cube root keeps the density
                // even: a draw of 0.125 gives half the radius, which encloses an eighth of the
                // volume.
                const float k = std::pow(Draw(), 0.33333334f);
                const float s = Sqrt0(1.0f - z * z);
                p = Vector3f(s * std::cos(phi) * k, s * std::sin(phi) * k, k * z) * radius;
                // Mirroring the lower half upwards keeps the distribution even and takes no extra
                // draws.
                if (type == kHemisphereVolume)
                    p.z = std::fabs(p.z);
                d = p;
                break;
            }
            case kSphereSurface:
            case kHemisphereSurface:
            {
                const float z = 1.0f - 2.0f * Draw();
                const float phi = kShapeTwoPI * (1.0f - Draw());
                const float s = Sqrt0(1.0f - z * z);
                p = Vector3f(s * std::cos(phi), s * std::sin(phi), z) * radius;
                if (type == kHemisphereSurface)
                    p.z = std::fabs(p.z);
                d = p;
                break;
            }
            case kConeBase:
            case kConeVolume:
            {
                const float theta = kShapeTwoPI * (1.0f - Draw());
                // Area grows with the square of the radius, hence the root: a draw of 0.75 gives q
                // = 0.5, which encloses a quarter of the disc. q also sets the tilt, from straight
                // up at the centre to the full angle at the rim.
                const float q = Sqrt0(1.0f - Draw());
                const Vector3f b = Vector3f(q * std::cos(theta), q * std::sin(theta), 0.0f) * radius;
                d = Vector3f(sA * q * std::cos(theta), sA * q * std::sin(theta), cA);
                p = ConeTail(b, d, type == kConeVolume, sA, cA, random);
                break;
            }
            case kBox:
            {
                const float hx = boxX * 0.5f, hy = boxY * 0.5f, hz = boxZ * 0.5f;
                const float r1 = Draw(), r2 = Draw(), r3 = Draw();
                // Runs from +half at draw 0 to -half at draw 1: a width of 2 and a draw of 0.25
                // give 0.75 - 0.25 = 0.5.
                p = Vector3f(hx * (1.0f - r1) - hx * r1, hy * (1.0f - r2) - hy * r2, hz * (1.0f - r3) - hz * r3);
                d = Vector3f(0.0f, 0.0f, 1.0f);
                break;
            }
            case kMesh:
            {
                // The particle stays in the arrays with the position and velocity it had, and no
                // draws are taken.
                if (!meshReady)
                    continue;
                ColorRGBA32 tint;
                if (placementMode == kVertex)
                {
                    // Each vertex is equally likely whatever the size of its triangles, so densely
                    // modelled areas receive more particles.
                    const ShapeMeshVertex& v = m_Vertices[m_Random.Get() % static_cast<uint32_t>(m_Vertices.size())];
                    p = v.position;
                    d = v.normal;
                    tint = v.color;
                }
                else
                    RandomMeshPoint(p, d, tint);
                // Mesh particles are finished here because of their tint; the continue below keeps
                // the shared call after the switch from placing them again.
                InitializeParticle(emitMatrix, S, ps, i, p, d, random);
                ps.color[i] = Modulate(ps.color[i], tint);
                continue;
            }
            case kConeBaseRim:
            case kConeVolumeRim:
            {
                const float theta = kShapeTwoPI * (1.0f - Draw());
                float u = std::cos(theta), v = std::sin(theta);
                const float l = std::sqrt(u * u + v * v);
                if (l > 1e-5f)
                {
                    u /= l;
                    v /= l;
                }
                else
                    u = v = 0.0f;
                const Vector3f b(radius * u, radius * v, 0.0f);
                d = Vector3f(sA * u, sA * v, cA);
                p = ConeTail(b, d, type == kConeVolumeRim, sA, cA, random);
                break;
            }
            case kDisc:
            {
                const float phi = (arc / 360.0f * 2.0f * kShapePI) * (1.0f - Draw());
                // The distance is linear in the draw, without the square root of the cone base, so
                // particles gather towards the centre.
                const float q = radius * (1.0f - Draw());
                p = Vector3f(q * std::cos(phi), q * std::sin(phi), 0.0f);
                d = p;
                break;
            }
            case kDiscRim:
            {
                const float phi = (arc / 360.0f * 2.0f * kShapePI) * (1.0f - Draw());
                p = Vector3f(std::cos(phi), std::sin(phi), 0.0f) * radius;
                d = p;
                break;
            }
            default:  // kLine
            {
                const float r1 = Draw();
                p = Vector3f(radius * (1.0f - r1) - radius * r1, 0.0f, 0.0f);
                d = Vector3f(0.0f, 1.0f, 0.0f);
                break;
            }
        }
        InitializeParticle(emitMatrix, S, ps, i, p, d, random);
    }
}

// Builds the box of start points, then the box of possible directions, and joins them over the
// given distances. The result is local: no emit matrix is applied.
void ShapeModule::GetBounds(Vector3f& outMin, Vector3f& outMax, const Vector3f& S, float nearDistance,
                            float farDistance) const
{
    const float r = radius;
    const float a = angle / 360.0f * 2.0f * kShapePI;
    const float sA = std::sin(a), cA = std::cos(a);
    Vector3f lo, hi;
    switch (type)
    {
        case kSphereVolume:
        case kSphereSurface:
            lo = Vector3f(-r, -r, -r);
            hi = Vector3f(r, r, r);
            break;
        case kHemisphereVolume:
        case kHemisphereSurface:
            lo = Vector3f(-r, -r, 0.0f);
            hi = Vector3f(r, r, r);
            break;
        case kConeBase:
        case kConeBaseRim:
            lo = Vector3f(-r, -r, -0.0f);
            hi = Vector3f(r, r, 0.0f);
            break;
        case kBox:
            lo = Vector3f(-boxX, -boxY, -boxZ) * 0.5f;
            hi = Vector3f(boxX, boxY, boxZ) * 0.5f;
            break;
        case kMesh:
            if (m_ResolvedMesh != nullptr)
            {
                // The box of the whole mesh fits vertex placement, which draws from all vertices
                // and not just those of submesh 0.
                const AABB& box = m_ResolvedMesh->m_LocalAABB;
                lo = box.m_Center - box.m_Extent;
                hi = box.m_Center + box.m_Extent;
            }
            else
                lo = hi = Vector3f(0.0f, 0.0f, 0.0f);
            break;
        case kConeVolume:
        case kConeVolumeRim:
        {
            // Sideways reach of a rim point moved the full length at the cone's angle: radius 1,
            // length 5 and 30 degrees give 1 + 5 * 0.5 = 3.5.
            const float g = r + length * sA;
            lo = Vector3f(-g, -g, -0.0f);
            hi = Vector3f(g, g, length * cA);
            break;
        }
        case kDisc:
        case kDiscRim:
            // The full circle is used whatever the arc, and the 0.1 gives the flat shape some
            // thickness.
            lo = Vector3f(-r, -r, -0.1f);
            hi = Vector3f(r, r, 0.1f);
            break;
        default:
            lo = Vector3f(-r, -0.1f, -0.1f);
            hi = Vector3f(r, 0.1f, 0.1f);
            break;
    }
    lo = Vector3f(lo.x * S.x, lo.y * S.y, lo.z * S.z);
    hi = Vector3f(hi.x * S.x, hi.y * S.y, hi.z * S.z);
    Vector3f dmin, dmax;
    // The cone base types are left out because ConeTail keeps their random directions inside the
    // cone. For the others the direction box is symmetric, so only the size of a distance matters;
    // a negative one would shrink the box in the sums below.
    if (randomDirection && type != kConeBase && type != kConeBaseRim)
    {
        dmin = Vector3f(-1.0f, -1.0f, -1.0f);
        dmax = Vector3f(1.0f, 1.0f, 1.0f);
        nearDistance = std::fabs(nearDistance);
        farDistance = std::fabs(farDistance);
    }
    else
        switch (type)
        {
            case kHemisphereVolume:
            case kHemisphereSurface:
                dmin = Vector3f(-1.0f, -1.0f, 0.0f);
                dmax = Vector3f(1.0f, 1.0f, 1.0f);
                break;
            case kConeBase:
            case kConeBaseRim:
            case kConeVolume:
            case kConeVolumeRim:
                // The sideways part of a unit direction is at most sA, reached at the rim, while
                // the upward part reaches 1 on the axis.
                dmin = Vector3f(-sA, -sA, 0.0f);
                dmax = Vector3f(sA, sA, 1.0f);
                break;
            case kBox:
                dmin = Vector3f(0.0f, 0.0f, 0.0f);
                dmax = Vector3f(0.0f, 0.0f, 1.0f);
                break;
            case kLine:
                dmin = Vector3f(0.0f, 0.0f, 0.0f);
                dmax = Vector3f(0.0f, 1.0f, 0.0f);
                break;
            default:
                dmin = Vector3f(-1.0f, -1.0f, -1.0f);
                dmax = Vector3f(1.0f, 1.0f, 1.0f);
                break;
        }
    for (int k = 0; k < 3; ++k)
    {
        // For a box of depth 1 with distances 0 to 10, z runs from -0.5 to 0.5 + 10 = 10.5. The
        // near terms leave out the start box, so a near distance of 0 makes the result include the
        // local origin.
        outMin[k] = std::min({lo[k], lo[k] + farDistance * dmin[k], nearDistance * dmin[k], nearDistance * dmax[k]});
        outMax[k] = std::max({hi[k], hi[k] + farDistance * dmax[k], nearDistance * dmin[k], nearDistance * dmax[k]});
    }
}
