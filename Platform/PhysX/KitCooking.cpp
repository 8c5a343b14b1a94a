// Cooked meshes: the hull and triangle cooking, the stand-in's byte format
// and its reader, the Bullet shapes of every geometry and single-shape rays.
//
// The format (host byte order; the cooked bytes are read back only by this
// kit): a header of five 32-bit words (magic, version, kind, vertex count,
// triangle count), the points (three floats each), for triangle meshes the
// triangles (three 32-bit indices each) and the remap table (one 32-bit
// source index each), then a 64-bit FNV-1a checksum of everything before it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <LinearMath/btConvexHullComputer.h>

#include "Platform/PhysX/KitInternal.h"

namespace physx
{
namespace kit
{
namespace
{
constexpr uint32_t kMagic = 0x4D58564Fu;  // "OVXM"
// ReadHeader compares magic, version and kind before it looks at the counts. Any change to the
// byte layout needs a new version, or data cooked earlier would pass the header and be parsed with
// the wrong layout.
constexpr uint32_t kVersion = 1;
constexpr uint32_t kKindConvex = 1;
constexpr uint32_t kKindTriangles = 2;
// Caps the vertex limit when cooking and the vertex count when reading, so lowering it also makes
// larger hulls that are already cooked unreadable.
constexpr uint32_t kMaxHullPoints = 256;
// Bullet's quantised BVH names a triangle in 21 bits.
constexpr uint32_t kMaxTriangles = (1u << 21) - 1;
// 16777216 points of 12 bytes are about 201 MB, which keeps one array's byte size inside the
// 32-bit size that Writer::Put passes to the stream.
constexpr uint32_t kMaxMeshPoints = 1u << 24;
// Beyond this a coordinate overflows the BVH's quantisation and the hull's arithmetic.
constexpr float kMaxCoordinate = 1e18f;
// Hull shapes collide this far outside their points (Bullet's convex margin).
constexpr float kHullMargin = 0.01f;
// A box's margin: Bullet's own, but at most this share of its smallest half extent.
constexpr float kBoxMargin = 0.04f;
// The two margins meet at a smallest half extent of 0.2, where 0.2 * 0.2 = 0.04. A box with half
// extents 0.5, 0.5, 0.1 gets 0.2 * 0.1 = 0.02; one with 1, 1, 1 gets 0.04.
constexpr float kSmallBoxMargin = 0.2f;

// Writer and Reader both start from this value and multiply by the same prime. Changing either
// number makes every mesh cooked before fail its checksum.
constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Takes the running hash and returns the new one, so a block may be fed in pieces: the result
// depends on the bytes and their order, not on where they were split. Reader relies on this, as it
// hashes arrays chunk by chunk while Writer hashes them whole. The product wraps modulo 2^64,
// which is defined for unsigned integers.
uint64_t Fnv(uint64_t hash, const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * kFnvPrime;
    return hash;
}

// A comparison with NaN is false, so this turns away NaN as well as infinities and huge values
// without a separate finiteness test.
bool UsablePoint(const PxVec3& p)
{
    return std::fabs(p.x) <= kMaxCoordinate && std::fabs(p.y) <= kMaxCoordinate && std::fabs(p.z) <= kMaxCoordinate;
}

// Starts from the first point rather than from extreme sentinels; an empty list gives a
// default-constructed PxBounds3.
PxBounds3 BoundsOf(const std::vector<PxVec3>& points)
{
    PxBounds3 bounds;
    if (points.empty())
        return bounds;
    bounds.minimum = bounds.maximum = points[0];
    for (const PxVec3& p : points)
    {
        bounds.minimum = PxVec3(std::min(bounds.minimum.x, p.x), std::min(bounds.minimum.y, p.y),
                                std::min(bounds.minimum.z, p.z));
        bounds.maximum = PxVec3(std::max(bounds.maximum.x, p.x), std::max(bounds.maximum.y, p.y),
                                std::max(bounds.maximum.z, p.z));
    }
    return bounds;
}

// The described points, or false when one is missing or unusable.
bool ReadPoints(const PxBoundedData& data, std::vector<PxVec3>& out)
{
    // The count is checked before anything is allocated from it. A stride above 12 is fine and
    // skips interleaved data: with a stride of 32, each step reads 12 bytes and passes over 20.
    if (data.data == nullptr || data.count == 0 || data.stride < sizeof(float) * 3 || data.count > kMaxMeshPoints)
        return false;
    out.resize(data.count);
    const auto* bytes = static_cast<const unsigned char*>(data.data);
    for (uint32_t i = 0; i < data.count; ++i)
    {
        float xyz[3];
        // Copied byte by byte because the caller's stride need not keep the floats aligned.
        std::memcpy(xyz, bytes + static_cast<size_t>(i) * data.stride, sizeof(xyz));
        out[i] = PxVec3(xyz[0], xyz[1], xyz[2]);
        // On this failure the output already holds some points, so callers must not use it after a
        // false result.
        if (!UsablePoint(out[i]))
            return false;
    }
    return true;
}

// Writes and hashes in one pass. A failed write only clears the flag and later calls carry on, so
// the cooking functions can ignore single writes and test the result of Finish alone.
class Writer
{
public:
    explicit Writer(PxOutputStream& stream) : stream(stream) {}
    void Put(const void* data, size_t size)
    {
        hash = Fnv(hash, data, size);
        // The stream takes at most 4 GB a call; cooked meshes are far below that.
        if (stream.write(data, static_cast<uint32_t>(size)) != size)
            ok = false;
    }
    void Word(uint32_t value) { Put(&value, sizeof(value)); }
    bool Finish()
    {
        // The sum goes straight to the stream and not through Put, since it must not hash itself.
        // Reader::Checksum mirrors this, so Finish has to be the last call.
        const uint64_t sum = hash;
        if (stream.write(&sum, sizeof(sum)) != sizeof(sum))
            ok = false;
        return ok;
    }

private:
    PxOutputStream& stream;
    uint64_t hash = kFnvOffset;
    bool ok = true;
};

// Reads what the stream really holds: arrays grow as their bytes arrive,
// never to a count the header only claims.
class Reader
{
public:
    explicit Reader(PxInputStream& stream) : stream(stream) {}
    // A stream may hand over fewer bytes than asked, so this loops until the block is full and
    // takes a read of zero bytes as the end. Requests are cut to 1 MB (1 << 20). The hash moves on
    // only once the whole block has arrived; after a false result the output may be partly filled.
    bool Get(void* out, size_t size)
    {
        auto* at = static_cast<unsigned char*>(out);
        size_t done = 0;
        while (done < size)
        {
            const uint32_t got = stream.read(at + done, static_cast<uint32_t>(std::min<size_t>(size - done, 1u << 20)));
            if (got == 0)
                return false;
            done += got;
        }
        hash = Fnv(hash, out, size);
        return true;
    }
    bool Word(uint32_t& value) { return Get(&value, sizeof(value)); }
    template<class T>
    bool Array(std::vector<T>& out, size_t count)
    {
        // Counted in elements, not bytes: 16384 points are 196608 bytes. A short stream whose
        // header claims 16 million points fails after its real data runs out, with at most one
        // chunk allocated beyond it (apart from the vector's own growth). T must be a plain type
        // that can be filled from raw bytes.
        constexpr size_t kChunk = 16384;
        out.clear();
        while (out.size() < count)
        {
            const size_t at = out.size();
            const size_t take = std::min(kChunk, count - at);
            out.resize(at + take);
            if (!Get(out.data() + at, take * sizeof(T)))
                return false;
        }
        return true;
    }
    // Compares the hash of everything read so far with the eight bytes that follow. It has to come
    // after the last array, and it reads from the stream directly so that the stored sum stays out
    // of the hash. Bytes after the sum are left unread.
    bool Checksum()
    {
        const uint64_t expected = hash;
        uint64_t stored = 0;
        auto* at = reinterpret_cast<unsigned char*>(&stored);
        size_t done = 0;
        while (done < sizeof(stored))
        {
            const uint32_t got = stream.read(at + done, static_cast<uint32_t>(sizeof(stored) - done));
            if (got == 0)
                return false;
            done += got;
        }
        return stored == expected;
    }

private:
    PxInputStream& stream;
    uint64_t hash = kFnvOffset;
};

void ReportCooking(const char* message)
{
    Report(PxErrorCode::eINVALID_PARAMETER, message, __FILE__, __LINE__);
}

// Four points that span a volume (in double): Bullet's hull computer is
// only given inputs that have one.
bool SpansVolume(const std::vector<PxVec3>& points)
{
    // Both operands are widened before the subtraction, so close points with large coordinates do
    // not lose their difference to float rounding.
    auto sub = [](const PxVec3& a, const PxVec3& b) {
        return std::array<double, 3>{double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z};
    };
    auto cross = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    auto dot = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    // Needs at least one point, which ReadPoints guarantees. The search goes up one dimension at a
    // time: a point apart from the origin, then one off that line, then one off that plane.
    const PxVec3& origin = points[0];
    size_t second = 1;
    while (second < points.size() && dot(sub(points[second], origin), sub(points[second], origin)) == 0.0)
        ++second;
    if (second >= points.size())
        return false;
    const auto edge = sub(points[second], origin);
    // Each search may go on where the last one stopped: points skipped before the second coincide
    // with the origin, and those skipped before the third lie on the line, so none of them could
    // leave the plane.
    size_t third = second + 1;
    std::array<double, 3> normal{};
    for (; third < points.size(); ++third)
    {
        normal = cross(edge, sub(points[third], origin));
        if (dot(normal, normal) > 0.0)
            break;
    }
    if (third >= points.size())
        return false;
    // The dot product below is the point's height over the plane times the normal's length.
    // Dividing that length out, the test asks for a height above 1e-9 times the edge's length, so
    // for an edge of length 1 a point must be more than 1e-9 off the plane.
    const double scale = std::sqrt(dot(normal, normal));
    for (size_t i = third + 1; i < points.size(); ++i)
        if (std::fabs(dot(normal, sub(points[i], origin))) > 1e-9 * scale * std::sqrt(dot(edge, edge)))
            return true;
    return false;
}

// The hull's points: Bullet's hull of the input, cut to the limit by
// keeping the extreme points along evenly spread directions and hulling again.
bool HullPoints(const std::vector<PxVec3>& input, uint32_t limit, std::vector<PxVec3>& out)
{
    btConvexHullComputer hull;
    // Bullet walks the vector as raw floats with sizeof(PxVec3) as the stride, and the two zeros
    // ask for no shrinking of the hull.
    hull.compute(&input[0].x, sizeof(PxVec3), static_cast<int>(input.size()), 0.0f, 0.0f);
    std::vector<PxVec3> points;
    points.reserve(static_cast<size_t>(hull.vertices.size()));
    for (int i = 0; i < hull.vertices.size(); ++i)
        points.push_back(ToPx(hull.vertices[i]));
    if (points.size() > limit)
    {
        // Flags by index instead of a list of picks: several directions can choose the same point,
        // and each point must enter the second hull once. The set may therefore be smaller than
        // the limit.
        std::vector<char> kept(points.size(), 0);
        // The golden angle, about 2.4 radians. Turning by it while y steps evenly from top to
        // bottom spreads the directions over the sphere without clusters.
        const double golden = 3.14159265358979 * (3.0 - std::sqrt(5.0));
        for (uint32_t d = 0; d < limit; ++d)
        {
            // With a limit of 4 the heights are 0.75, 0.25, -0.25 and -0.75. The half step keeps
            // the directions off the poles, where the circle's radius would be zero.
            const double y = 1.0 - 2.0 * (d + 0.5) / limit;
            const double r = std::sqrt(std::max(0.0, 1.0 - y * y));
            const double x = std::cos(golden * d) * r, z = std::sin(golden * d) * r;
            size_t best = 0;
            double bestDot = -std::numeric_limits<double>::infinity();
            for (size_t i = 0; i < points.size(); ++i)
            {
                const double dot = x * points[i].x + y * points[i].y + z * points[i].z;
                // The strict comparison keeps the lowest index on a tie, so the same list of
                // points always gives the same choice.
                if (dot > bestDot)
                {
                    bestDot = dot;
                    best = i;
                }
            }
            kept[best] = 1;
        }
        std::vector<PxVec3> extreme;
        for (size_t i = 0; i < points.size(); ++i)
            if (kept[i])
                extreme.push_back(points[i]);
        btConvexHullComputer again;
        again.compute(&extreme[0].x, sizeof(PxVec3), static_cast<int>(extreme.size()), 0.0f, 0.0f);
        points.clear();
        for (int i = 0; i < again.vertices.size(); ++i)
            points.push_back(ToPx(again.vertices[i]));
    }
    // A hull of fewer than four points encloses nothing, and ReadHeader would refuse it as well.
    // The output is only swapped in on success, so it is unchanged after a false result.
    if (points.size() < 4 || points.size() > limit)
        return false;
    out.swap(points);
    return true;
}

// Reads the points by index without a range check, so the caller must have checked the indices
// first. Only an area of exactly zero, computed in double, counts as degenerate; thin slivers are
// kept.
bool DegenerateTriangle(const std::vector<PxVec3>& points, uint32_t a, uint32_t b, uint32_t c)
{
    if (a == b || b == c || a == c)
        return true;
    const PxVec3 &p = points[a], &q = points[b], &r = points[c];
    const double ux = double(q.x) - p.x, uy = double(q.y) - p.y, uz = double(q.z) - p.z;
    const double vx = double(r.x) - p.x, vy = double(r.y) - p.y, vz = double(r.z) - p.z;
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    return cx * cx + cy * cy + cz * cz == 0.0;
}
}  // namespace

// ---- mesh objects
ConvexMesh::ConvexMesh(std::vector<PxVec3> points) : points(std::move(points))
{
    // The parameter hides the member of the same name and has been moved from by now, hence the
    // explicit this. The bounds are those of the unscaled points.
    bounds = BoundsOf(this->points);
}

void ConvexMesh::release()
{
    // This gives up the caller's reference only. Each Bullet shape made from the mesh holds one of
    // its own, so the mesh lives on until the last of those is destroyed.
    ReleaseMeshReference(this);
}

TriangleMesh::TriangleMesh(std::vector<PxVec3> points, std::vector<uint32_t> triangles, std::vector<uint32_t> remap)
    : points(std::move(points)), triangles(std::move(triangles)), remap(std::move(remap))
{
    bounds = BoundsOf(this->points);
    // Bullet gets raw pointers into the member vectors and copies nothing, so neither vector may
    // be resized or replaced while the BVH exists.
    btIndexedMesh part;
    // The remap table has one entry per triangle, so its size is the triangle count; the index
    // vector is three times as long.
    part.m_numTriangles = static_cast<int>(this->remap.size());
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(this->triangles.data());
    part.m_triangleIndexStride = 3 * sizeof(uint32_t);
    part.m_numVertices = static_cast<int>(this->points.size());
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(this->points.data());
    part.m_vertexStride = sizeof(PxVec3);
    part.m_indexType = PHY_INTEGER;
    part.m_vertexType = PHY_FLOAT;
    arrays.reset(new btTriangleIndexVertexArray());
    arrays->addIndexedMesh(part, PHY_INTEGER);
    // The two flags ask for quantised bounds and for the tree to be built right here. The
    // quantised form is what sets kMaxTriangles and kMaxCoordinate.
    bvh.reset(new btBvhTriangleMeshShape(arrays.get(), true, true));
}

TriangleMesh::~TriangleMesh()
{
    // The BVH shape refers to the vertex array and the array to the point and index vectors, so
    // they are taken down in that order.
    bvh.reset();
    arrays.reset();
}

void TriangleMesh::release()
{
    ReleaseMeshReference(this);
}

namespace
{
// Drops one reference of a counted kit object; the last one frees it.
template<class Ours, class Kit>
void DropReference(Kit* object)
{
    auto* ours = static_cast<Ours*>(object);
    // fetch_sub returns the count from before the subtraction, so exactly one caller sees 1 and
    // deletes, even when several threads let go at once. A null pointer is ignored.
    if (ours != nullptr && ours->references.fetch_sub(1) == 1)
        delete ours;
}
}  // namespace

void ReleaseMeshReference(PxConvexMesh* mesh)
{
    DropReference<ConvexMesh>(mesh);
}

void ReleaseMeshReference(PxTriangleMesh* mesh)
{
    DropReference<TriangleMesh>(mesh);
}

// ---- cooking
bool CookConvex(const PxConvexMeshDesc& desc, PxOutputStream& stream)
{
    std::vector<PxVec3> input;
    if (!ReadPoints(desc.points, input))
    {
        ReportCooking("PxCooking::cookConvexMesh: the points are missing or not finite");
        return false;
    }
    // A larger request is quietly cut to 256, while one below 4 is refused, as no volume has fewer
    // than four corners.
    const uint32_t limit = std::min<uint32_t>(desc.vertexLimit, kMaxHullPoints);
    std::vector<PxVec3> hull;
    // The order matters: HullPoints divides by the limit and hands the input to Bullet, so both
    // earlier tests must have passed.
    if (limit < 4 || !SpansVolume(input) || !HullPoints(input, limit, hull))
    {
        ReportCooking("PxCooking::cookConvexMesh: the points span no volume");
        return false;
    }
    Writer out(stream);
    // Nothing reaches the stream until the hull is complete, so a refused description leaves it
    // untouched. The triangle count is written as 0, which ReadHeader insists on for a hull.
    for (uint32_t word : {kMagic, kVersion, kKindConvex, static_cast<uint32_t>(hull.size()), 0u})
        out.Word(word);
    out.Put(hull.data(), hull.size() * sizeof(PxVec3));
    return out.Finish();
}

bool CookTriangles(const PxTriangleMeshDesc& desc, PxOutputStream& stream)
{
    std::vector<PxVec3> points;
    if (!ReadPoints(desc.points, points))
    {
        ReportCooking("PxCooking::cookTriangleMesh: the points are missing or not finite");
        return false;
    }
    const bool sixteen = (desc.flags & PxMeshFlag::e16_BIT_INDICES) != 0;
    const uint32_t indexSize = sixteen ? 2 : 4;
    // The smallest stride is 6 bytes with 16-bit indices and 12 with 32-bit ones. A count of zero
    // passes here and is turned away later by the empty remap test.
    if (desc.triangles.data == nullptr || desc.triangles.stride < 3 * indexSize ||
        desc.triangles.count > kMaxTriangles)
    {
        ReportCooking("PxCooking::cookTriangleMesh: the triangles are missing or too many");
        return false;
    }
    const bool flip = (desc.flags & PxMeshFlag::eFLIPNORMALS) != 0;
    std::vector<uint32_t> triangles, remap;
    triangles.reserve(static_cast<size_t>(desc.triangles.count) * 3);
    remap.reserve(desc.triangles.count);
    const auto* bytes = static_cast<const unsigned char*>(desc.triangles.data);
    for (uint32_t t = 0; t < desc.triangles.count; ++t)
    {
        uint32_t index[3];
        const unsigned char* at = bytes + static_cast<size_t>(t) * desc.triangles.stride;
        for (int k = 0; k < 3; ++k)
        {
            if (sixteen)
            {
                // memcpy again, as a triangle may start at any byte; the 16-bit value is then
                // widened, so the cooked indices are 32-bit either way.
                uint16_t small;
                std::memcpy(&small, at + k * 2, 2);
                index[k] = small;
            }
            else
                std::memcpy(&index[k], at + k * 4, 4);
            // Has to come before DegenerateTriangle, which looks the points up by these indices.
            // One bad index fails the whole mesh rather than dropping its triangle.
            if (index[k] >= points.size())
            {
                ReportCooking("PxCooking::cookTriangleMesh: a triangle names a point past the points");
                return false;
            }
        }
        if (DegenerateTriangle(points, index[0], index[1], index[2]))
            continue;
        // Exchanging two corners reverses the winding and with it the face normal; the first
        // corner stays in place.
        if (flip)
            std::swap(index[1], index[2]);
        triangles.insert(triangles.end(), index, index + 3);
        // Remembers the triangle's place in the description, since dropping degenerate ones shifts
        // those after it. If triangle 1 of 0, 1, 2 has no area, the table is {0, 2} and cooked
        // triangle 1 stands for source triangle 2.
        remap.push_back(t);
    }
    if (remap.empty())
    {
        ReportCooking("PxCooking::cookTriangleMesh: no triangle with an area");
        return false;
    }
    Writer out(stream);
    for (uint32_t word : {kMagic, kVersion, kKindTriangles, static_cast<uint32_t>(points.size()),
                          static_cast<uint32_t>(remap.size())})
        out.Word(word);
    // Points go out in full, including any that no kept triangle uses; dropping some would mean
    // renumbering the indices.
    out.Put(points.data(), points.size() * sizeof(PxVec3));
    out.Put(triangles.data(), triangles.size() * sizeof(uint32_t));
    out.Put(remap.data(), remap.size() * sizeof(uint32_t));
    return out.Finish();
}

namespace
{
// The header of the kind with its counts in range, or false.
bool ReadHeader(Reader& in, uint32_t kind, uint32_t& vertices, uint32_t& triangles)
{
    // The five words are read in the order the cooking functions write them. The counts are
    // limited here, before the callers size arrays by them.
    uint32_t magic = 0, version = 0, stored = 0;
    if (!in.Word(magic) || !in.Word(version) || !in.Word(stored) || !in.Word(vertices) || !in.Word(triangles))
        return false;
    if (magic != kMagic || version != kVersion || stored != kind)
        return false;
    // The lower bounds match what cooking can produce: four points for a hull, three points and
    // one triangle for a mesh.
    if (kind == kKindConvex)
        return vertices >= 4 && vertices <= kMaxHullPoints && triangles == 0;
    return vertices >= 3 && vertices <= kMaxMeshPoints && triangles >= 1 && triangles <= kMaxTriangles;
}

bool PointsUsable(const std::vector<PxVec3>& points)
{
    return std::all_of(points.begin(), points.end(), [](const PxVec3& p) { return UsablePoint(p); });
}

void ReportRead(const char* message)
{
    Report(PxErrorCode::eINVALID_PARAMETER, message, __FILE__, __LINE__);
}
}  // namespace

PxConvexMesh* ReadConvexMesh(PxInputStream& stream)
{
    Reader in(stream);
    uint32_t vertices = 0, triangles = 0;
    std::vector<PxVec3> points;
    // The short-circuit order is the order of the bytes in the stream. Checksum comes last because
    // it compares the hash of everything before it.
    if (!ReadHeader(in, kKindConvex, vertices, triangles) || !in.Array(points, vertices) || !in.Checksum())
    {
        ReportRead("PxPhysics::createConvexMesh: the stream is not a cooked convex mesh of this kit");
        return nullptr;
    }
    // A matching checksum says the bytes agree with their sum, not that the values are in range,
    // so the limit used when cooking is applied again.
    if (!PointsUsable(points))
    {
        ReportRead("PxPhysics::createConvexMesh: the cooked points are not finite");
        return nullptr;
    }
    return new ConvexMesh(std::move(points));
}

PxTriangleMesh* ReadTriangleMesh(PxInputStream& stream)
{
    Reader in(stream);
    uint32_t vertices = 0, count = 0;
    std::vector<PxVec3> points;
    std::vector<uint32_t> triangles, remap;
    if (!ReadHeader(in, kKindTriangles, vertices, count) || !in.Array(points, vertices) ||
        !in.Array(triangles, static_cast<size_t>(count) * 3) || !in.Array(remap, count) || !in.Checksum())
    {
        ReportRead("PxPhysics::createTriangleMesh: the stream is not a cooked triangle mesh of this kit");
        return nullptr;
    }
    // Bullet follows the indices straight into the point array while the constructor builds the
    // BVH, so each must be below the vertex count before the mesh is made.
    const bool indicesInside =
        std::all_of(triangles.begin(), triangles.end(), [&](uint32_t index) { return index < vertices; });
    // Source numbers must fit a non-negative 32-bit signed integer, at most 2147483647.
    const bool remapInside = std::all_of(remap.begin(), remap.end(), [](uint32_t source) {
        return source <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    });
    if (!PointsUsable(points) || !indicesInside || !remapInside)
    {
        ReportRead("PxPhysics::createTriangleMesh: the cooked data names points it lacks or is not finite");
        return nullptr;
    }
    return new TriangleMesh(std::move(points), std::move(triangles), std::move(remap));
}

// ---- height fields
PxHeightField* CreateHeightField(const PxHeightFieldDesc& desc)
{
    // Multiplied in 64 bits: 65536 rows by 65536 columns would wrap to 0 in 32 bits and pass the
    // size limit below.
    const uint64_t count = uint64_t(desc.nbRows) * desc.nbColumns;
    // Two rows and two columns are the least that form a cell. The sample limit of 1 << 24 is
    // reached by a 4096 by 4096 field.
    if (desc.nbRows < 2 || desc.nbColumns < 2 || count > (1u << 24) || !std::isfinite(desc.thickness) ||
        desc.samples.data == nullptr ||
        desc.samples.stride < sizeof(PxHeightFieldSample) || desc.format != PxHeightFieldFormat::eS16_TM)
    {
        ReportCooking("PxPhysics::createHeightField: the descriptor is not valid");
        return nullptr;
    }
    std::vector<PxHeightFieldSample> samples(static_cast<size_t>(count));
    const auto* bytes = static_cast<const unsigned char*>(desc.samples.data);
    for (size_t i = 0; i < samples.size(); ++i)
        std::memcpy(&samples[i], bytes + i * desc.samples.stride, sizeof(PxHeightFieldSample));
    return new HeightField(desc.nbRows, desc.nbColumns, std::move(samples), desc.thickness);
}

// bulletHeights is sized from the samples member, not from the moved parameter, so the class must
// declare samples before bulletHeights: members are initialised in declaration order. At least one
// sample is needed, which CreateHeightField ensures.
HeightField::HeightField(uint32_t rows, uint32_t columns, std::vector<PxHeightFieldSample> given, float thickness)
    : rows(rows), columns(columns), samples(std::move(given)), bulletHeights(samples.size()), thickness(thickness)
{
    lowest = highest = samples[0].height;
    // Bullet takes one diagonal setting for the whole terrain, so the first sample's flag decides
    // for every cell.
    tessellated = (samples[0].materialIndex0 & PxHeightFieldSample::kTessFlag) != 0;
    for (uint32_t row = 0; row < rows; ++row)
        for (uint32_t column = 0; column < columns; ++column)
        {
            const int16_t h = samples[size_t(row) * columns + column].height;
            // Transposes the grid: samples run along the columns first, while Bullet, given the
            // rows as its width, wants the rows to run first. With 3 rows and 4 columns, row 2
            // column 1 moves from index 2 * 4 + 1 = 9 to 1 * 3 + 2 = 5.
            bulletHeights[size_t(column) * rows + row] = h;
            lowest = std::min(lowest, h);
            highest = std::max(highest, h);
        }
}

void HeightField::release()
{
    ReleaseMeshReference(this);
}

void ReleaseMeshReference(PxHeightField* field)
{
    DropReference<HeightField>(field);
}

// ---- Bullet shapes of the geometries
BulletShape MakeBulletShape(const PxGeometryHolder& geometry, void* storage, size_t storageSize)
{
    PxGeometryHolder g = geometry;
    BulletShape made;
    // Builds a shape in the caller's storage if it is large enough, else on the heap, and records
    // which in allocated so that DestroyBulletShape can undo it the right way. The tag is a null
    // pointer that only carries the type. The storage must be suitably aligned; only its size is
    // checked here.
    auto place = [&](auto* tag, auto&&... arguments) {
        using T = std::remove_pointer_t<decltype(tag)>;
        if (storage != nullptr && storageSize >= sizeof(T))
            made.shape = ::new (storage) T(arguments...);
        else
        {
            made.shape = new T(arguments...);
            made.allocated = true;
        }
    };
    switch (g.getType())
    {
    case PxGeometryType::eBOX:
    {
        // Bullet rounds a box inside its margin (0.04): a small box would be
        // mostly rounded and rest rolling on it, so its margin follows its size.
        const PxVec3& half = g.box().halfExtents;
        place(static_cast<btBoxShape*>(nullptr), ToBt(half));
        made.shape->setMargin(std::min(kBoxMargin, kSmallBoxMargin * std::min({half.x, half.y, half.z})));
        break;
    }
    case PxGeometryType::eSPHERE: place(static_cast<btSphereShape*>(nullptr), g.sphere().radius); break;
    case PxGeometryType::eCAPSULE:
        // Bullet wants the full length of the cylinder between the two end spheres: a half height
        // of 1.5 becomes 3.
        place(static_cast<btCapsuleShapeX*>(nullptr), g.capsule().radius, 2.0f * g.capsule().halfHeight);
        break;
    case PxGeometryType::eCONVEXMESH:
    {
        auto* mesh = static_cast<ConvexMesh*>(g.convexMesh().convexMesh);
        // A missing mesh leaves the shape null with no reference taken, which callers must test
        // for; DestroyBulletShape accepts that state.
        if (mesh == nullptr)
            break;
        // Paired with the release in DestroyBulletShape. Every shape from the three mesh cases
        // owns one reference, so skipping the destroy call would keep the mesh alive for good.
        mesh->acquireReference();
        auto* hull = new btConvexHullShape(&mesh->points[0].x, static_cast<int>(mesh->points.size()), sizeof(PxVec3));
        hull->setLocalScaling(ToBt(g.convexMesh().scale.scale));
        hull->setMargin(kHullMargin);
        made.shape = hull;
        made.allocated = true;
        break;
    }
    case PxGeometryType::eTRIANGLEMESH:
    {
        auto* mesh = static_cast<TriangleMesh*>(g.triangleMesh().triangleMesh);
        if (mesh == nullptr)
            break;
        mesh->acquireReference();
        // The wrapper only adds a scale and points at the mesh's one BVH, so shapes of different
        // scale share the tree. The reference taken above keeps that tree alive.
        made.shape = new btScaledBvhTriangleMeshShape(mesh->bvh.get(), ToBt(g.triangleMesh().scale.scale));
        made.allocated = true;
        break;
    }
    case PxGeometryType::eHEIGHTFIELD:
    {
        // Rows along x, columns along z, y up; Bullet's box is centred on
        // the origin, so the shape sits at the offset back to the first sample.
        const PxHeightFieldGeometry& geometry = g.heightField();
        auto* field = static_cast<HeightField*>(geometry.heightField);
        if (field == nullptr)
            break;
        field->acquireReference();
        // Bullet's box takes in the thickness (below the surface when negative, above it
        // when positive), so that bodies inside it meet the field (KitContacts.cpp).
        const float lowest = field->lowest * geometry.heightScale + std::min(field->thickness, 0.0f);
        // With raw heights 0 to 10, a height scale of 0.1 and a thickness of -2, the box runs from
        // 0 - 2 = -2 up to 1 + 0 = 1.
        const float highest = field->highest * geometry.heightScale + std::max(field->thickness, 0.0f);
        // Bullet keeps the pointer to the heights and does not copy them, so the field has to
        // outlive the terrain. The 1 names y as the up axis.
        auto* terrain = new btHeightfieldTerrainShape(int(field->rows), int(field->columns), field->bulletHeights.data(),
                                                      geometry.heightScale, lowest, highest, 1, PHY_SHORT,
                                                      field->tessellated);
        // The y factor stays 1 because the height scale is already given to the constructor;
        // setting it here too would apply it twice.
        terrain->setLocalScaling(btVector3(geometry.rowScale, 1.0f, geometry.columnScale));
        made.shape = terrain;
        made.allocated = true;
        // Half the field's extent along each axis. Five rows at a row scale of 2 span 8, so x
        // moves by 4; a box from -2 to 1 moves y by -0.5. Whoever places the shape must add this
        // offset to the pose, as PxGeometryQuery::raycast does.
        made.offset = btVector3(0.5f * float(field->rows - 1) * geometry.rowScale, 0.5f * (lowest + highest),
                                0.5f * float(field->columns - 1) * geometry.columnScale);
        break;
    }
    default: break;
    }
    return made;
}

// The geometry must be the one the shape was made from, as it alone tells which mesh reference to
// drop.
void DestroyBulletShape(BulletShape& shape, const PxGeometryHolder& geometry)
{
    // A shape built in storage is a primitive's: no mesh to let go of.
    if (shape.shape != nullptr && !shape.allocated)
        shape.shape->~btCollisionShape();
    else if (shape.shape != nullptr)
    {
        // The shape goes before the reference: dropping the last reference frees the BVH or
        // heights the shape still points to.
        delete shape.shape;
        PxGeometryHolder g = geometry;
        if (g.getType() == PxGeometryType::eCONVEXMESH)
            ReleaseMeshReference(g.convexMesh().convexMesh);
        else if (g.getType() == PxGeometryType::eTRIANGLEMESH)
            ReleaseMeshReference(g.triangleMesh().triangleMesh);
        else if (g.getType() == PxGeometryType::eHEIGHTFIELD)
            ReleaseMeshReference(g.heightField().heightField);
    }
    // Clears the pointer, so a second call on the same object does nothing.
    shape = BulletShape();
}

namespace
{
// Gathers the nearest hit of Bullet's general ray test, with its normal in world space. It holds
// the pose by reference, so the pose must outlive it.
struct OneShapeRay : btCollisionWorld::RayResultCallback
{
    explicit OneShapeRay(const btTransform& pose) : pose(pose) {}
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override
    {
        if (result.m_hitFraction > m_closestHitFraction)
            return m_closestHitFraction;
        // Returning the new fraction as well as storing it lets Bullet shorten the ray and pass
        // over anything farther away.
        m_closestHitFraction = result.m_hitFraction;
        m_collisionObject = result.m_collisionObject;
        normal = normalInWorldSpace ? result.m_hitNormalLocal : pose.getBasis() * result.m_hitNormalLocal;
        // Without shape information or with a negative part there is no triangle to name, and -1
        // says so.
        triangle = result.m_localShapeInfo != nullptr && result.m_localShapeInfo->m_shapePart >= 0
                       ? result.m_localShapeInfo->m_triangleIndex
                       : -1;
        return result.m_hitFraction;
    }
    const btTransform& pose;
    btVector3 normal{0, 0, 0};
    int triangle = -1;
};
}  // namespace

namespace
{
// Exact ray tests of the primitives in double, in the shape's frame: Bullet's
// convex cast sees a box with its margin's rounded edges and stops within a
// tolerance, up to 1e-2 off at a glancing hit. Fraction along the segment
// and the outward normal (shape frame); false for no hit or a start inside.
struct Local
{
    // The direction is the whole segment from start to end, not a unit vector, so a parameter from
    // 0 to 1 is directly the hit fraction.
    double o[3], d[3];
};

// Clips the segment against the three pairs of faces; it hits if the latest entry comes no later
// than the earliest exit. From x = -3 to x = 1 with a half extent of 1, it enters at (-1 + 3) / 4
// = 0.5 and leaves at (1 + 3) / 4 = 1, so t is 0.5 and the normal is -x.
bool RayBox(const Local& ray, const btVector3& half, double& t, double normal[3])
{
    double enter = -1e300, leave = 1e300;
    int axis = -1;
    double sign = 0;
    for (int a = 0; a < 3; ++a)
    {
        const double h = half[a];
        // A segment parallel to these faces either misses for good or is unlimited by them;
        // dividing by the zero would give infinities or NaN.
        if (ray.d[a] == 0.0)
        {
            if (ray.o[a] < -h || ray.o[a] > h)
                return false;
            continue;
        }
        double t0 = (-h - ray.o[a]) / ray.d[a], t1 = (h - ray.o[a]) / ray.d[a];
        // Entry through the low face has an outward normal of -1; if the segment runs the other
        // way, the times swap and the high face gives +1.
        double s = -1;
        if (t0 > t1)
        {
            std::swap(t0, t1);
            s = 1;
        }
        if (t0 > enter)
        {
            enter = t0;
            axis = a;
            sign = s;
        }
        leave = std::min(leave, t1);
    }
    // The axis stays -1 for a segment of zero length. A negative entry means the start is inside
    // or already past the box, while a start on a face heading inward counts as a hit at 0.
    if (axis < 0 || enter > leave || enter < 0.0 || enter > 1.0)
        return false;
    t = enter;
    normal[0] = normal[1] = normal[2] = 0;
    normal[axis] = sign;
    return true;
}

// The smallest root in [0, 1] of |o + t d - c|^2 = r^2 with the ray starting outside.
bool RaySphere(const Local& ray, const double c[3], double r, double& t)
{
    const double m[3] = {ray.o[0] - c[0], ray.o[1] - c[1], ray.o[2] - c[2]};
    const double a = ray.d[0] * ray.d[0] + ray.d[1] * ray.d[1] + ray.d[2] * ray.d[2];
    // Half of the usual linear coefficient, so the discriminant is b * b - a * k without the
    // factor 4. From -3 to 1 along x against a unit sphere: a = 16, b = -12, k = 8, the
    // discriminant is 16 and t = (12 - 4) / 16 = 0.5.
    const double b = m[0] * ray.d[0] + m[1] * ray.d[1] + m[2] * ray.d[2];
    const double k = m[0] * m[0] + m[1] * m[1] + m[2] * m[2] - r * r;
    // k is the squared distance of the start from the centre less the squared radius: negative
    // means inside. A zero a is a segment without length and would divide by zero below.
    if (k < 0.0 || a == 0.0)
        return false;
    const double disc = b * b - a * k;
    if (disc < 0.0)
        return false;
    t = (-b - std::sqrt(disc)) / a;
    return t >= 0.0 && t <= 1.0;
}

// A capsule along x: the cylinder's side, else the nearer end sphere.
bool RayCapsule(const Local& ray, double radius, double halfHeight, double& t, double normal[3])
{
    // Inside the capsule at the start: no hit.
    const double cx = std::max(-halfHeight, std::min(halfHeight, ray.o[0]));
    if ((ray.o[0] - cx) * (ray.o[0] - cx) + ray.o[1] * ray.o[1] + ray.o[2] * ray.o[2] < radius * radius)
        return false;
    // Any value above 1 stands for no hit, so each candidate only has to be smaller.
    double best = 2.0;
    double bestNormal[3] = {0, 0, 0};
    // Measures movement across the axis only. It is zero for a segment parallel to x, which can
    // meet the end spheres but not the side.
    const double a = ray.d[1] * ray.d[1] + ray.d[2] * ray.d[2];
    if (a > 0.0)
    {
        const double b = ray.o[1] * ray.d[1] + ray.o[2] * ray.d[2];
        const double k = ray.o[1] * ray.o[1] + ray.o[2] * ray.o[2] - radius * radius;
        const double disc = b * b - a * k;
        if (disc >= 0.0)
        {
            const double side = (-b - std::sqrt(disc)) / a;
            const double x = ray.o[0] + side * ray.d[0];
            // The quadratic describes an endless cylinder, so a hit beyond either end is dropped
            // and left to the end spheres.
            if (side >= 0.0 && side <= 1.0 && x >= -halfHeight && x <= halfHeight)
            {
                best = side;
                bestNormal[1] = (ray.o[1] + side * ray.d[1]) / radius;
                bestNormal[2] = (ray.o[2] + side * ray.d[2]) / radius;
            }
        }
    }
    // Whole spheres are tested, though half of each lies within the cylinder. The start is outside
    // the capsule, so a segment reaching a hidden half has crossed the real surface earlier, and
    // that smaller fraction wins.
    for (double end : {-halfHeight, halfHeight})
    {
        const double c[3] = {end, 0, 0};
        double cap = 0;
        if (RaySphere(ray, c, radius, cap) && cap < best)
        {
            best = cap;
            for (int i = 0; i < 3; ++i)
                bestNormal[i] = (ray.o[i] + cap * ray.d[i] - c[i]) / radius;
        }
    }
    if (best > 1.0)
        return false;
    t = best;
    std::copy(bestNormal, bestNormal + 3, normal);
    return true;
}
}  // namespace

// Boxes, spheres and capsules along x are solved exactly, height fields go to their grid walk, and
// other shapes to Bullet's own test. The fraction runs from 0 at from to 1 at to, the normal is in
// world space, and hit is left untouched when the result is false.
bool RayTestShape(const btCollisionShape& shape, const btTransform& pose, const btVector3& from, const btVector3& to,
                  ShapeRayHit& hit)
{
    const int type = shape.getShapeType();
    if (type == BOX_SHAPE_PROXYTYPE || type == SPHERE_SHAPE_PROXYTYPE || type == CAPSULE_SHAPE_PROXYTYPE)
    {
        // The segment in the shape's frame (rotation inverse in double).
        const btMatrix3x3& basis = pose.getBasis();
        const btVector3& origin = pose.getOrigin();
        Local ray{};
        for (int i = 0; i < 3; ++i)
        {
            double o = 0, d = 0;
            for (int k = 0; k < 3; ++k)
            {
                // Indexing the basis by column applies its transpose, which for a pure rotation is
                // the inverse. The start is moved by the origin first; the direction is a
                // difference and needs only the rotation.
                o += double(basis[k][i]) * (double(from[k]) - origin[k]);
                d += double(basis[k][i]) * (double(to[k]) - from[k]);
            }
            ray.o[i] = o;
            ray.d[i] = d;
        }
        double t = 0, normal[3] = {0, 0, 0};
        bool found = false;
        if (type == BOX_SHAPE_PROXYTYPE)
            found = RayBox(ray, static_cast<const btBoxShape&>(shape).getHalfExtentsWithMargin(), t, normal);
        else if (type == SPHERE_SHAPE_PROXYTYPE)
        {
            const double c[3] = {0, 0, 0};
            const double r = static_cast<const btSphereShape&>(shape).getRadius();
            found = RaySphere(ray, c, r, t);
            if (found)
                for (int i = 0; i < 3; ++i)
                    normal[i] = (ray.o[i] + t * ray.d[i]) / r;
        }
        else
        {
            const auto& capsule = static_cast<const btCapsuleShape&>(shape);
            // RayCapsule knows only the x axis. A capsule along another axis stays unfound here
            // and drops through to Bullet's test at the end.
            if (capsule.getUpAxis() == 0)
                found = RayCapsule(ray, capsule.getRadius(), capsule.getHalfHeight(), t, normal);
        }
        if (found)
        {
            hit.fraction = static_cast<btScalar>(t);
            const btVector3 local(static_cast<btScalar>(normal[0]), static_cast<btScalar>(normal[1]),
                                  static_cast<btScalar>(normal[2]));
            const btVector3 world = basis * local;
            hit.normal = world.length2() > 0 ? world.normalized() : world;
            hit.triangle = -1;
            return true;
        }
        if (type != CAPSULE_SHAPE_PROXYTYPE || static_cast<const btCapsuleShape&>(shape).getUpAxis() == 0)
            return false;
    }

    if (type == TERRAIN_SHAPE_PROXYTYPE)
    {
        // Straight to the height field's grid walk, as Bullet's single-object ray test does it,
        // without a collision object made per ray.
        struct Nearest : btTriangleRaycastCallback
        {
            using btTriangleRaycastCallback::btTriangleRaycastCallback;
            btScalar reportHit(const btVector3& normal, btScalar fraction, int, int) override
            {
                // Hits come in the order of the grid walk, and only a nearer one replaces the
                // last; the starting fraction of 1 bounds the search to the segment.
                if (fraction < m_hitFraction)
                {
                    m_hitFraction = fraction;
                    nearest = normal;
                    found = true;
                }
                return m_hitFraction;
            }
            btVector3 nearest{0, 0, 0};
            bool found = false;
        };
        const btVector3 localFrom = pose.invXform(from), localTo = pose.invXform(to);
        // Flags of 0 keep both sides of a triangle hittable and have Bullet turn the normal
        // towards the start of the ray.
        Nearest nearest(localFrom, localTo, 0);
        nearest.m_hitFraction = 1;
        static_cast<const btHeightfieldTerrainShape&>(shape).performRaycast(&nearest, localFrom, localTo);
        if (!nearest.found)
            return false;
        const btVector3 world = pose.getBasis() * nearest.nearest;
        hit.fraction = nearest.m_hitFraction;
        hit.normal = world.length2() > 0 ? world.normalized() : world;
        hit.triangle = -1;
        return true;
    }

    // A temporary object on the stack, as Bullet's callback interface expects one. The const_cast
    // is only there because setCollisionShape takes a non-const pointer.
    btCollisionObject object;
    object.setCollisionShape(const_cast<btCollisionShape*>(&shape));
    object.setWorldTransform(pose);
    OneShapeRay result(pose);
    btTransform start = btTransform::getIdentity(), end = btTransform::getIdentity();
    start.setOrigin(from);
    end.setOrigin(to);
    btCollisionWorld::rayTestSingle(start, end, &object, &shape, pose, result);
    if (!result.hasHit())
        return false;
    hit.fraction = result.m_closestHitFraction;
    // A zero normal is passed on as it is, since normalising it would divide by zero.
    hit.normal = result.normal.length2() > 0 ? result.normal.normalized() : result.normal;
    hit.triangle = result.triangle;
    return true;
}

// Works out the barycentric coordinates and the face normal for a hit on one cooked triangle. With
// an index out of range, u and v are 0 and the caller's normal stays as it was.
void TriangleHit(const TriangleMesh& mesh, uint32_t triangle, const btTransform& pose, const btVector3& scale,
                 const btVector3& point, const btVector3& direction, float& u, float& v, btVector3& normal)
{
    u = v = 0.0f;
    if (triangle >= mesh.remap.size())
        return;
    btVector3 p[3];
    // The scale acts in the mesh's own frame, so it comes before the rotation and translation of
    // the pose.
    for (int k = 0; k < 3; ++k)
        p[k] = pose * (ToBt(mesh.points[mesh.triangles[triangle * 3 + k]]) * scale);
    const btVector3 e0 = p[1] - p[0], e1 = p[2] - p[0], e2 = point - p[0];
    // The face's normal in world space (exact under any scale), facing the ray.
    const btVector3 face = e0.cross(e1);
    // A positive dot product means the face points along the ray, so it is turned round. Only the
    // sign counts, so the direction need not have unit length.
    if (face.length2() > 0)
        normal = face.dot(direction) > 0 ? -face.normalized() : face.normalized();
    // Solves point = p0 + u * e0 + v * e1 by least squares. With e0 = (2, 0, 0), e1 = (0, 4, 0)
    // and an offset of (1, 1, 0), the denominator is 4 * 16 = 64, u = 16 * 2 / 64 = 0.5 and v = 4
    // * 4 / 64 = 0.25.
    const double d00 = e0.dot(e0), d01 = e0.dot(e1), d11 = e1.dot(e1), d20 = e2.dot(e0), d21 = e2.dot(e1);
    const double denominator = d00 * d11 - d01 * d01;
    if (denominator == 0.0)
        return;
    u = static_cast<float>((d11 * d20 - d01 * d21) / denominator);
    v = static_cast<float>((d00 * d21 - d01 * d20) / denominator);
}
}  // namespace kit

bool PxMeshScale::isValid() const
{
    // A zero factor would flatten the mesh; negative factors, which mirror it, pass.
    return kit::IsFinite(scale) && scale.x != 0 && scale.y != 0 && scale.z != 0;
}

// Tests one geometry without a scene. It reports at most one hit, the nearest, and writes only the
// first element of rayHits, leaving it alone on a miss.
uint32_t PxGeometryQuery::raycast(const PxVec3& origin, const PxVec3& unitDir, const PxGeometry& geometry,
                                  const PxTransform& pose, float maxDist, uint32_t, uint32_t maxHits,
                                  PxRaycastHit* rayHits)
{
    const btVector3 direction = kit::ToBt(unitDir);
    // The direction is normalised later, so it need not be exactly unit length, but below a length
    // of 1e-6 (1e-12 squared) it is refused.
    if (maxHits == 0 || rayHits == nullptr || !kit::IsFinite(origin) || !kit::IsFinite(unitDir) ||
        !kit::IsFinite(pose) || !std::isfinite(maxDist) || maxDist <= 0.0f || direction.length2() < 1e-12f)
        return 0;
    PxGeometryHolder holder;
    holder.storeAny(geometry);
    // Room for the largest primitive on the stack, aligned to 16 bytes for Bullet's vectors, so
    // that queries against primitives make no heap allocation for the shape.
    alignas(16) unsigned char storage[std::max({sizeof(btBoxShape), sizeof(btSphereShape), sizeof(btCapsuleShapeX)})];
    kit::BulletShape shape = kit::MakeBulletShape(holder, storage, sizeof(storage));
    if (shape.shape == nullptr)
        return 0;
    const btTransform world = kit::ToBt(pose);
    // The offset is applied in the geometry's own frame, before the pose. It is set only for
    // height fields, whose Bullet box is centred.
    const btTransform collisionPose = world * btTransform(btQuaternion::getIdentity(), shape.offset);
    // Squared, 1e18 gives 1e36, still below the float maximum of about 3.4e38, so the segment's
    // squared length does not overflow.
    const float length = std::min(maxDist, 1e18f);
    const btVector3 from = kit::ToBt(origin);
    const btVector3 to = from + direction.normalized() * length;
    kit::ShapeRayHit found;
    const bool hit = kit::RayTestShape(*shape.shape, collisionPose, from, to, found);
    // Done before the early return so that a miss gives up its mesh reference too. The result
    // holds plain values and does not need the shape.
    kit::DestroyBulletShape(shape, holder);
    if (!hit)
        return 0;
    PxRaycastHit& out = rayHits[0];
    out = PxRaycastHit();
    out.position = kit::ToPx(from.lerp(to, found.fraction));
    out.normal = kit::ToPx(found.normal);
    // The fraction is of the shortened segment, so it is scaled by length and not by maxDist: 0.2
    // of a length of 50 is a distance of 10.
    out.distance = found.fraction * length;
    if (found.triangle >= 0 && holder.getType() == PxGeometryType::eTRIANGLEMESH)
    {
        // This is the number of the cooked triangle, which can differ from its place in the
        // description when degenerate triangles were dropped.
        out.faceIndex = static_cast<uint32_t>(found.triangle);
        const auto& mesh = static_cast<const kit::TriangleMesh&>(*holder.triangleMesh().triangleMesh);
        btVector3 normal = found.normal;
        // Replaces the normal from Bullet with the one computed from the scaled and posed corners.
        // The plain pose is enough, as triangle meshes have no offset.
        kit::TriangleHit(mesh, out.faceIndex, world, kit::ToBt(holder.triangleMesh().scale.scale),
                         kit::ToBt(out.position), direction, out.u, out.v, normal);
        out.normal = kit::ToPx(normal);
    }
    return 1;
}
}  // namespace physx
