// Collision meshes and mesh colliders: the stream, the welded triangle list a
// mesh gives, cooking with and without the transform, cooked bytes from
// outside, and mesh colliders on static actors and bodies with their shared
// and own kit meshes, refusals and ray hits naming the source triangle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Physics/CollisionMesh.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PhysicsMeshes.h"
#include "tests/Runtime/Physics/MeshPhysicsTest.h"

namespace orvex::test
{
namespace
{
class CollisionMeshTest : public MeshPhysicsTest
{
};

// The page is 4096 bytes: a write of 10 or exactly 4096 gets one page, and only a larger write
// gets twice its size, so 5000 gives 10000.
TEST(MemoryStreamTest, GrowsByAPageOrTwiceTheWriteAndReadsOnlyWhatWasWritten)
{
    struct Case
    {
        uint32_t bytes;
        uint32_t capacity;
    };
    for (const Case& c : {Case{10, 4096}, Case{4096, 4096}, Case{5000, 10000}})
    {
        MemoryStream stream(nullptr, 0);
        std::vector<uint8_t> data(c.bytes, 7);
        EXPECT_EQ(c.bytes, stream.write(data.data(), c.bytes));
        EXPECT_EQ(c.capacity, stream.GetCapacity()) << c.bytes << " bytes";
        // Asks for 100 bytes more than the capacity. A read that ran to the end of the allocation
        // would return 4096 for the 10-byte case instead of 10.
        std::vector<uint8_t> back(c.capacity + 100, 0);
        EXPECT_EQ(c.bytes, stream.read(back.data(), static_cast<uint32_t>(back.size())))
            << "an owned buffer reads no further than its written bytes";
        // The read position stays at the end of the written bytes, so a further read gives 0 and
        // does not start over.
        EXPECT_EQ(0u, stream.read(back.data(), 1));
    }
    uint8_t wrapped[6] = {1, 2, 3, 4, 5, 6};
    MemoryStream view(wrapped, sizeof(wrapped));
    uint8_t out[8] = {};
    // Takes 4 of the 6 bytes, which leaves 2 for the next read although it asks for 8.
    EXPECT_EQ(4u, view.read(out, 4));
    EXPECT_EQ(2u, view.read(out, 8)) << "a wrapped buffer ends at its length";
    // The array lives on the test's stack, so the stream must not count it as its own to free.
    EXPECT_FALSE(view.OwnsBuffer());
}

// Positions 0 to 3 keep their numbers, vertex 4 folds into 1 and vertex 5 moves down to 4. remap
// is indexed by the source vertex and holds the welded one, so it has six entries for five
// positions. Submesh 0 is a triangle list (topology 0) and submesh 1 a strip (topology 1); their
// triangles are appended in submesh order.
TEST_F(CollisionMeshTest, TrianglesAndAStripBecomeOneWeldedList)
{
    // Vertex 4 repeats vertex 1's position (a seam with other normals or UVs).
    const std::vector<Vector3f> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {2, 0, 1}};
    Mesh& mesh = MakeMesh("two", vertices, {{0, {0, 2, 1}}, {1, {4, 3, 3, 5, 2}}});
    dynamic_array<Vector3f> positions;
    dynamic_array<uint16_t> indices, remap;
    ASSERT_TRUE(ExtractCollisionTriangles(mesh, positions, indices, remap));
    EXPECT_EQ(5u, positions.size()) << "the repeated position is welded";
    ASSERT_EQ(6u, remap.size());
    EXPECT_EQ(1, remap[4]);
    // The strip's windows (4,3,3) and (3,3,5) are degenerate; (3,5,2) names the welded vertices.
    const std::vector<uint16_t> expected = {0, 2, 1, 3, 4, 2};
    EXPECT_EQ(expected, std::vector<uint16_t>(indices.begin(), indices.end()));
}

// One submesh that cannot be used refuses the whole mesh: the result is null and the log names the
// submesh, its reason and the mesh. Only the quad message carries the import settings hint.
TEST_F(CollisionMeshTest, UnusableSubMeshesAreRefusedWithTheirReason)
{
    struct Case
    {
        int topology;
        const char* message;
    };
    const Case cases[] = {
        {2, "Failed to extract collision data: Submesh 0 uses unsupported primitive type \"Quads\". Please use "
            "either \"TriangleStrip\" or \"Triangles\". Please make sure you have unchecked \"Keep Quads\" on your "
            "model's Import Settings. Mesh asset path \"\" Mesh name \"bad\""},
        {3, "Failed to extract collision data: Submesh 0 uses unsupported primitive type \"Lines\". Please use "
            "either \"TriangleStrip\" or \"Triangles\". Mesh asset path \"\" Mesh name \"bad\""},
    };
    const std::vector<Vector3f> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    for (const Case& c : cases)
    {
        // The four indices are the same in both cases and all lie within the vertices, so the
        // topology alone causes the refusal.
        Mesh& mesh = MakeMesh("bad", vertices, {{c.topology, {0, 1, 3, 2}}});
        LogCapture log;
        EXPECT_EQ(nullptr, CreateCollisionMesh(mesh, false, Matrix4x4f(), 0));
        const auto entries = log.LogEntriesContaining("Failed to extract");
        ASSERT_EQ(1u, entries.size()) << c.topology;
        EXPECT_EQ(c.message, entries[0].message);
        // The entry carries the mesh's instance ID, which ties the message to the object that has
        // to be corrected.
        EXPECT_EQ(mesh.GetInstanceID(), entries[0].instanceID);
    }
    Mesh& noIndices = MakeMesh("none", vertices, {{0, {0, 1, 2}}});
    // Adds a second submesh and gives it no indices. Submesh 0 is a good triangle, yet the mesh is
    // still refused, and the message names submesh 1.
    noIndices.SetSubMeshCount(2, false);
    LogCapture log;
    EXPECT_EQ(nullptr, CreateCollisionMesh(noIndices, false, Matrix4x4f(), 0));
    EXPECT_TRUE(log.Contains("Failed getting triangles. Submesh 1 has no indices. Mesh asset path \"\" Mesh name \"none\""));
    // All four points have y = 0, so they span no volume and no hull can be built from them,
    // although the indices form two proper triangles.
    Mesh& flat = MakeMesh("flat", vertices, {{0, {0, 1, 2, 1, 3, 2}}});
    EXPECT_EQ(nullptr, CreateCollisionMesh(flat, true, Matrix4x4f(), 0)) << "a flat hull is refused";
}

// The last argument holds flags. With 0 the matrix is ignored, 1 applies it, and 5 is 1 plus 4,
// where 4 is bit two and reverses the winding as well.
TEST_F(CollisionMeshTest, TheTransformAppliesOnlyWithFlagsAndBitTwoFlipsTheTriangles)
{
    Mesh& cube = MakeCubeMesh();
    Matrix4x4f doubled;
    doubled.SetScale(Vector3f(2, 2, 2));
    // The bool decides the type behind the returned pointer: true gives a convex mesh, false a
    // triangle mesh. The cast has to agree with it, and the caller releases the result.
    auto* plain = static_cast<physx::PxConvexMesh*>(CreateCollisionMesh(cube, true, doubled, 0));
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(8u, plain->getNbVertices());
    EXPECT_FLOAT_EQ(0.5f, plain->getLocalBounds().maximum.x) << "flags 0: the transform is ignored";
    plain->release();

    auto* scaled = static_cast<physx::PxTriangleMesh*>(CreateCollisionMesh(cube, false, doubled, 1));
    auto* flipped = static_cast<physx::PxTriangleMesh*>(CreateCollisionMesh(cube, false, doubled, 5));
    ASSERT_NE(nullptr, scaled);
    ASSERT_NE(nullptr, flipped);
    // The cube reaches 0.5 from its centre, and the doubled matrix baked into the points makes
    // that 1.
    EXPECT_FLOAT_EQ(1.0f, scaled->getLocalBounds().maximum.x);
    ASSERT_EQ(12u, flipped->getNbTriangles());
    // Six faces of two triangles give 12. Comparing them by number relies on both cookings keeping
    // the same triangle order.
    for (uint32_t t = 0; t < 12; ++t)
    {
        const uint32_t* a = scaled->getTriangles() + 3 * t;
        const uint32_t* b = flipped->getTriangles() + 3 * t;
        // A turned triangle keeps its first corner and swaps the other two: (0, 1, 2) becomes (0,
        // 2, 1). The first corner staying put is part of what is checked.
        EXPECT_TRUE(a[0] == b[0] && a[1] == b[2] && a[2] == b[1]) << "triangle " << t << " turned";
    }
    scaled->release();
    flipped->release();
}

// The stand-in's checksum over the bytes before it (64-bit FNV-1a), for crafting bytes that pass it.
void Reseal(std::vector<uint8_t>& bytes)
{
    uint64_t hash = 1469598103934665603ull;
    // Covers all bytes but the last eight, which hold the checksum itself. The sum on the left
    // avoids the wrap that size() - 8 would give for a short buffer.
    for (size_t i = 0; i + 8 < bytes.size(); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    // Needs at least eight bytes in the buffer, since the checksum is written over the last eight
    // in the machine's byte order.
    std::memcpy(bytes.data() + bytes.size() - 8, &hash, 8);
}

// Cooks a good mesh once, proves that it loads, then spoils copies of its bytes in one way each. A
// case that is resealed passes the checksum, so the refusal has to come from the check on the
// content; the other cases leave the checksum as it was.
TEST_F(CollisionMeshTest, CookedBytesFromOutsideAreCheckedBeforeUse)
{
    Mesh& grid = MakeGridMesh(2, 2.0f);
    std::vector<uint8_t> cooked;
    CookMeshToBytes(grid, false, 0, cooked);
    // The header takes 20 bytes and the checksum 8, so anything above 28 holds some mesh data.
    ASSERT_GT(cooked.size(), 28u);
    auto* good = static_cast<physx::PxTriangleMesh*>(CreateKitMeshFromData(false, cooked.data(), cooked.size()));
    ASSERT_NE(nullptr, good);
    // A grid of 2 by 2 cells with two triangles each gives 8, over 3 by 3 points.
    EXPECT_EQ(8u, good->getNbTriangles());
    good->release();
    LogCapture log;
    // The bytes are intact but hold a triangle mesh, so asking for a convex one must fail on the
    // kind of mesh, not on damage.
    EXPECT_EQ(nullptr, CreateKitMeshFromData(true, cooked.data(), cooked.size())) << "not a convex mesh";

    // Starts from the good bytes on each call, so no case inherits the damage of another.
    auto spoiled = [&](auto change) {
        std::vector<uint8_t> bytes = cooked;
        change(bytes);
        return bytes;
    };
    // Overwrites four bytes at a byte offset, not at a word number. The offset plus 4 must lie
    // within the bytes, as nothing here checks it.
    auto word = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); };
    // Each point is three floats, 12 bytes, so the indices begin at 20 + 108 = 128. The value 9
    // written there is the smallest bad index, because the points are numbered 0 to 8.
    const size_t firstIndex = 20 + 9 * 12;  // header, then the 9 points
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"cut short", std::vector<uint8_t>(cooked.begin(), cooked.begin() + cooked.size() / 2)},
        {"one bit off", spoiled([](std::vector<uint8_t>& b) { b[30] ^= 1; })},
        {"claims 16 million points", spoiled([&](std::vector<uint8_t>& b) { word(b, 12, 1u << 24); Reseal(b); })},
        {"an index past the points", spoiled([&](std::vector<uint8_t>& b) { word(b, firstIndex, 9); Reseal(b); })},
        {"a point not finite",
         spoiled([](std::vector<uint8_t>& b) {
             // NaN goes into the first float after the header, the x of the first point. It fails
             // every ordered comparison, so a plain range test that looks for values too large or
             // too small would let it through.
             const float nan = std::numeric_limits<float>::quiet_NaN();
             std::memcpy(&b[20], &nan, 4);
             Reseal(b);
         })},
        {"another version", spoiled([&](std::vector<uint8_t>& b) { word(b, 4, 2); Reseal(b); })},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_EQ(nullptr, CreateKitMeshFromData(false, bytes.data(), bytes.size())) << name;
}

// Terrain's height fields through the physics module: copied from the
// descriptor's samples (any stride), refused when the descriptor cannot be one.
TEST_F(CollisionMeshTest, HeightFieldsAreMadeFromTheirDescriptor)
{
    IPhysics* physics = GetIPhysics();
    ASSERT_NE(nullptr, physics) << "the physics module is installed at start-up";
    // The extra word makes the stride larger than a sample. A copy that took the samples as
    // tightly packed would read the unused words as heights.
    struct Padded
    {
        physx::PxHeightFieldSample sample;
        uint32_t unused;
    };
    std::vector<Padded> samples(12);
    // Heights run from -300 to 800 in steps of 100, so each sample has its own value and a wrong
    // index shows in the height read back.
    for (int i = 0; i < 12; ++i)
        samples[i].sample.height = static_cast<int16_t>(100 * i - 300);
    physx::PxHeightFieldDesc desc;
    desc.nbRows = 3;
    desc.nbColumns = 4;
    desc.samples = physx::PxBoundedData{12, sizeof(Padded), samples.data()};
    physx::PxHeightField* field = physics->CreateHeightField(desc);
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(3u, field->getNbRows());
    EXPECT_EQ(4u, field->getNbColumns());
    EXPECT_EQ(-300.0f, field->getHeight(0, 0));
    // Samples are stored row by row: row 2, column 3 is sample 2 * 4 + 3 = 11, and 100 * 11 - 300
    // = 800.
    EXPECT_EQ(800.0f, field->getHeight(2, 3));
    EXPECT_EQ(0.0f, field->getHeight(3, 0)) << "outside the grid";
    // The field came from the physics module and goes back through it, as a PxBase, instead of
    // being released directly.
    physics->ReleaseKitObject(static_cast<physx::PxBase*>(field));

    LogCapture log;
    physx::PxHeightFieldDesc one = desc;
    one.nbRows = 1;
    physx::PxHeightFieldDesc huge = desc;
    // 65536 times 65536 is 2 to the power 32, which wraps to 0 in 32 bits. A size check done in
    // that width would find that no samples are needed.
    huge.nbRows = huge.nbColumns = 1u << 16;
    physx::PxHeightFieldDesc tight = desc;
    // A stride of 2 is smaller than a sample, so neighbouring samples would overlap.
    tight.samples.stride = 2;
    physx::PxHeightFieldDesc none = desc;
    none.samples.data = nullptr;
    for (const physx::PxHeightFieldDesc& bad : {one, huge, tight, none})
        EXPECT_EQ(nullptr, physics->CreateHeightField(bad));
}

class MeshColliderTest : public MeshPhysicsTest
{
};

// Double precision keeps the reference test clear of the float rounding in the code it checks.
// Widening a float to double is exact, so no error enters through the constructor from Vector3f.
struct Vector3d3
{
    double x = 0, y = 0, z = 0;
    Vector3d3() = default;
    Vector3d3(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
    explicit Vector3d3(const Vector3f& v) : x(v.x), y(v.y), z(v.z) {}
    Vector3d3 operator-(const Vector3d3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    double Dot(const Vector3d3& o) const { return x * o.x + y * o.y + z * o.z; }
    Vector3d3 Cross(const Vector3d3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
};

// The nearest triangle the ray crosses, in double (Moller-Trumbore over every triangle).
int BruteForceTriangle(Mesh& mesh, const Vector3f& offset, const Vector3d3& origin, const Vector3d3& direction)
{
    std::vector<Vector3f> vertices(mesh.GetVertexCount());
    mesh.GetVertices(vertices.data());
    // Reads submesh 0 only, through 16-bit indices. The returned number therefore counts triangles
    // within that submesh and matches the ray hit's number only for a mesh with a single submesh.
    const uint16_t* indices = mesh.GetSubMeshBuffer16(0);
    const uint32_t count = mesh.GetSubMeshes()[0].indexCount / 3;
    int best = -1;
    double nearest = std::numeric_limits<double>::infinity();
    for (uint32_t t = 0; t < count; ++t)
    {
        Vector3d3 p[3];
        // Only a translation is applied, so the object under test must have neither rotation nor
        // scale.
        for (int k = 0; k < 3; ++k)
            p[k] = Vector3d3(vertices[indices[3 * t + k]] + offset);
        const Vector3d3 e1 = p[1] - p[0], e2 = p[2] - p[0];
        const Vector3d3 h = direction.Cross(e2);
        // This determinant goes to zero as the ray becomes parallel to the triangle's plane. Such
        // triangles are skipped before the divisions below. Its sign is not tested, so triangles
        // count from both sides.
        const double a = e1.Dot(h);
        if (std::fabs(a) < 1e-15)
            continue;
        const Vector3d3 s = origin - p[0];
        // u and v weigh the second and third corners. For the triangle (0,0,0), (1,0,0), (0,0,1)
        // and a ray from (0.25, 1, 0.25) straight down, a is -1, u and v are both 0.25 and the
        // distance is 1.
        const double u = s.Dot(h) / a;
        const Vector3d3 q = s.Cross(e1);
        const double v = direction.Dot(q) / a;
        const double distance = e2.Dot(q) / a;
        // Drops points outside the triangle, crossings behind the origin and those no nearer than
        // the best so far. On an exact tie the lower triangle number stays.
        if (u < 0 || v < 0 || u + v > 1 || distance <= 0 || distance >= nearest)
            continue;
        nearest = distance;
        best = static_cast<int>(t);
    }
    return best;
}

// Sends a raster of slanted rays at a moved grid and compares each result with the brute-force
// search, misses included. The offset given to that search must be the ground's position.
TEST_F(MeshColliderTest, AStaticTriangleMeshIsHitOnTheTriangleABruteForceTestPicks)
{
    Mesh& grid = MakeGridMesh(6, 6.0f);
    GameObject& ground = Make("ground", Vector3f(1, -1, 0.5f));
    MeshCollider& collider = AddMeshCollider(ground, grid);
    ASSERT_NE(nullptr, collider.GetShape());
    EXPECT_EQ(physx::PxGeometryType::eTRIANGLEMESH, collider.GetShape()->getGeometryType());
    int checked = 0;
    for (float x = -1.7f; x < 3.6f; x += 0.61f)
        for (float z = -2.2f; z < 3.1f; z += 0.73f)
        {
            // The direction is normalised so that the 100 passed to Raycast is a length in world
            // units. The ray drops 6 units to the ground's height of -1 and travels a little over
            // 6.
            const Vector3f origin(x, 5, z), direction = Normalize(Vector3f(0.1f, -1, 0.05f));
            RaycastHit hit;
            const int expected = BruteForceTriangle(grid, Vector3f(1, -1, 0.5f), Vector3d3(origin), Vector3d3(direction));
            const bool found = manager->Raycast(Ray(origin, direction), 100.0f, ~0u, hit);
            ASSERT_EQ(expected >= 0, found) << x << ", " << z;
            if (!found)
                continue;
            ++checked;
            EXPECT_EQ(expected, hit.triangleIndex) << x << ", " << z;
            EXPECT_EQ(&collider, hit.collider);
            // The hit stores two of the three barycentric weights and the third is what remains of
            // 1. None may be negative, beyond a small allowance for rounding at the edges.
            const float w = 1 - hit.barycentric.x - hit.barycentric.y;
            EXPECT_TRUE(w >= -1e-4f && hit.barycentric.x >= -1e-4f && hit.barycentric.y >= -1e-4f);
            EXPECT_GT(hit.normal.y, 0.5f) << "the face turned towards the ray";
        }
    // Without this count the loop would also pass if both searches missed every time.
    EXPECT_GT(checked, 40);
    SphereCollider& sphere = Add<SphereCollider>(Make("ball", Vector3f(20, 0, 0)));
    RaycastHit hit;
    ASSERT_TRUE(manager->Raycast(Ray(Vector3f(20, 5, 0), Vector3f(0, -1, 0)), 100.0f, ~0u, hit));
    EXPECT_EQ(&sphere, hit.collider);
    // A sphere has no triangles, so the hit must say -1; 0 would name a real triangle.
    EXPECT_EQ(-1, hit.triangleIndex);
}

// A plain scale lives in the shape's geometry and leaves the cooked mesh alone, so many colliders
// can use one. A mirrored scale is baked into a mesh that the collider itself owns, and
// GetOwnedKitMesh is null in all the other states tested here.
TEST_F(MeshColliderTest, PlainScalesShareTheMeshsKitMeshAndMirrorsCookTheirOwn)
{
    Mesh& cube = MakeCubeMesh();
    GameObject& a = Make("a", Vector3f(0, 0, 0));
    a.QueryComponent<Transform>()->SetLocalScale(Vector3f(2, 2, 2));
    GameObject& b = Make("b", Vector3f(5, 0, 0));
    MeshCollider& first = AddMeshCollider(a, cube);
    MeshCollider& second = AddMeshCollider(b, cube);
    physx::PxTriangleMeshGeometry g1, g2;
    ASSERT_TRUE(first.GetShape()->getTriangleMeshGeometry(g1));
    ASSERT_TRUE(second.GetShape()->getTriangleMeshGeometry(g2));
    EXPECT_EQ(g1.triangleMesh, g2.triangleMesh) << "one kit mesh for both";
    EXPECT_FLOAT_EQ(2.0f, g1.scale.scale.x);
    EXPECT_EQ(nullptr, first.GetOwnedKitMesh());
    // Destroying one user must not free the kit mesh that the other shape still points at; the ray
    // below would then find nothing or read freed memory.
    DestroyGameObjectHierarchy(b);
    RaycastHit hit;
    ASSERT_TRUE(manager->Raycast(Ray(Vector3f(0, 5, 0), Vector3f(0, -1, 0)), 100.0f, ~0u, hit))
        << "the other collider still has the shared kit mesh";
    // The cube's top at 0.5, scaled by 2, lies at y = 1.
    EXPECT_NEAR(1.0f, hit.point.y, 1e-4);

    GameObject& mirrored = Make("mirrored", Vector3f(0, 0, 10));
    mirrored.QueryComponent<Transform>()->SetLocalScale(Vector3f(-1, 1, 1));
    MeshCollider& own = AddMeshCollider(mirrored, cube);
    physx::PxTriangleMeshGeometry g3;
    ASSERT_TRUE(own.GetShape()->getTriangleMeshGeometry(g3));
    EXPECT_NE(g1.triangleMesh, g3.triangleMesh);
    EXPECT_EQ(g3.triangleMesh, own.GetOwnedKitMesh());
    EXPECT_FLOAT_EQ(1.0f, g3.scale.scale.x) << "the scale is baked in";
    mirrored.QueryComponent<Transform>()->SetLocalScale(Vector3f(1, 1, 1));
    // Fetches the geometry again because g3 is a copy taken before the scale changed.
    ASSERT_TRUE(own.GetShape()->getTriangleMeshGeometry(g3));
    EXPECT_EQ(g1.triangleMesh, g3.triangleMesh) << "unmirrored: back to the shared kit mesh";
    EXPECT_EQ(nullptr, own.GetOwnedKitMesh());

    physx::PxShape* shape = first.GetShape();
    first.SetSharedMesh(&cube);
    EXPECT_EQ(shape, first.GetShape()) << "the applied mesh again rebuilds nothing";
}

// Covers a triangle mesh on a body that turns from kinematic to dynamic, then the rule that a
// collider cannot be both concave and a trigger, tried from either side.
TEST_F(MeshColliderTest, TrianglesGoOnlyOnStaticsAndKinematicBodiesAndRefusalsWaitForTheStep)
{
    Mesh& cube = MakeCubeMesh();
    cube.SetName("crate mesh");
    GameObject& object = Make("crate", Vector3f(0, 0, 0));
    Rigidbody& body = Add<Rigidbody>(object);
    // Made kinematic before the collider is added, so the triangle shape is allowed from the
    // start.
    body.SetIsKinematic(true);
    MeshCollider& collider = AddMeshCollider(object, cube);
    ASSERT_NE(nullptr, collider.GetShape());
    EXPECT_EQ(&body, collider.GetAttachedRigidbody());

    LogCapture log;
    // The shape goes at once, but the message waits for the next step.
    body.SetIsKinematic(false);
    EXPECT_EQ(nullptr, collider.GetShape()) << "rebuilt and refused";
    EXPECT_EQ(0u, log.LogEntriesContaining("Non-convex").size()) << "not before the step";
    Step(1);
    const auto entries = log.LogEntriesContaining("Non-convex");
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("Non-convex MeshCollider with non-kinematic Rigidbody is no longer supported in Orvex 5.\nIf you want to "
              "use a non-convex mesh either make the Rigidbody kinematic or remove the Rigidbody component. Scene "
              "hierarchy path \"crate\", Mesh asset path \"\" Mesh name \"crate mesh\"",
              entries[0].message);
    EXPECT_EQ(collider.GetInstanceID(), entries[0].instanceID);
    Step(1);
    // The capture keeps the earlier entry, so a count that is still 1 means the second step added
    // nothing.
    EXPECT_EQ(1u, log.LogEntriesContaining("Non-convex").size()) << "reported once";

    collider.SetConvex(true);
    ASSERT_NE(nullptr, collider.GetShape()) << "a hull goes on any body";
    EXPECT_EQ(physx::PxGeometryType::eCONVEXMESH, collider.GetShape()->getGeometryType());
    collider.SetIsTrigger(true);
    // Refused while the trigger flag is set, so the collider stays convex. The flag has to be
    // cleared before SetConvex(false) takes effect, which the next two calls do in that order.
    collider.SetConvex(false);
    EXPECT_TRUE(collider.GetConvex()) << "a trigger cannot be made concave";
    collider.SetIsTrigger(false);
    collider.SetConvex(false);
    collider.SetIsTrigger(true);
    EXPECT_FALSE(collider.GetIsTrigger()) << "a concave collider cannot be made a trigger";
    // One message for each refused setter: the attempt to make a trigger concave and the attempt
    // to make a concave collider a trigger.
    EXPECT_EQ(2u, log.LogEntriesContaining("Triggers on concave MeshColliders are not supported").size());
}

TEST_F(MeshColliderTest, AHullFallsOntoATriangleFloorAndRests)
{
    Mesh& grid = MakeGridMesh(4, 8.0f);
    GameObject& floor = Make("floor", Vector3f(0, 0, 0));
    AddMeshCollider(floor, grid);
    Mesh& cube = MakeCubeMesh();
    GameObject& crate = Make("crate", Vector3f(0, 2, 0));
    Add<Rigidbody>(crate);
    AddMeshCollider(crate, cube, true);
    // The crate starts at y = 2 with a half height of 0.5. Ending between 0 and 1.2 shows both
    // that it moved and that it did not drop through.
    Step(150);
    const Vector3f rest = PositionOf(crate);
    EXPECT_TRUE(std::isfinite(rest.y));
    EXPECT_GT(rest.y, 0.0f) << "held up by the triangles";
    EXPECT_LT(rest.y, 1.2f) << "it fell";
}

// A zero scale has two outcomes. With no shape yet, none is made and the next transform change
// tries again; with a shape in place, the new scale is refused with a message and the old shape
// stays.
TEST_F(MeshColliderTest, AMeshWithoutDataOrAFlatScaleGivesNoShapeAndTriesAgainLater)
{
    Mesh& cube = MakeCubeMesh();
    GameObject& flat = Make("flat", Vector3f(0, 0, 0));
    flat.QueryComponent<Transform>()->SetLocalScale(Vector3f(1, 0, 1));
    LogCapture log;
    MeshCollider& collider = AddMeshCollider(flat, cube);
    EXPECT_EQ(nullptr, collider.GetShape());
    flat.QueryComponent<Transform>()->SetLocalScale(Vector3f(1, 1, 1));
    EXPECT_NE(nullptr, collider.GetShape()) << "the transform change tries again";
    flat.QueryComponent<Transform>()->SetLocalScale(Vector3f(0, 1, 1));
    EXPECT_TRUE(log.Contains("Setting scale failed, ignoring request. Please check all scaling axes are non-zero."));
    EXPECT_NE(nullptr, collider.GetShape()) << "the shape is left as it was";
    // No entry mentions the kit, so the zero scales were turned away without a complaint from it.
    EXPECT_EQ(0u, log.LogEntriesContaining("kit").size());

    collider.SetSharedMesh(PPtr<Mesh>());
    EXPECT_EQ(nullptr, collider.GetShape());
}
}  // namespace
}  // namespace orvex::test
