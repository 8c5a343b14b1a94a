// Writes the seeds of the terrain-collider harness: make-terrain-collider-seeds
// <corpus folder> (fuzz/corpus). Each seed is the reader byte (0 stream, 1
// byte-swapping, 2 converting), the collider's length (32 bits,
// little-endian), a TerrainCollider's stored bytes, then a 65 x 65 asset
// (two levels) with four tree prototypes and 70 trees over them (the grid of
// four actors); the hostile seed's trees have positions and scales that are
// not finite, and a prototype index past the list.
#include <cmath>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <tuple>

#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/SeedFiles.h"
#include "tests/support/TerrainDataWriter.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    RegisterMeshClasses();
    RegisterPhysicsClasses();
    RegisterTerrainClasses();
    RegisterTerrainPhysicsClasses();
    orvex::bench::StartObjectModelEngine();
    const std::string folder = std::string(argv[1]) + "/terrain_collider";
    mkdir(folder.c_str(), 0755);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    bool ok = true;
    for (const auto& [name, reader, hostile] : {std::tuple<const char*, uint8_t, bool>{"trees_stream", 0, false},
                                                {"trees_swapped", 1, false},
                                                {"trees_converting", 2, false},
                                                {"hostile_trees", 0, true}})
    {
        TerrainData& data = orvex::test::MakeTerrainData("seed", {2, Vector3f(2, 30, 2), [](int x, int y) {
                                                                    return 0.2f + 0.004f * float((x * 5 + y * 3) % 37);
                                                                }});
        TreeDatabase& trees = data.m_TreeDatabase;
        trees.m_TreePrototypes.resize_initialized(4);
        for (int i = 0; i < 70; ++i)
        {
            TreeInstance& tree = trees.m_TreeInstances.push_back();
            tree.position = Vector3f(float(i % 10) / 9.0f, 0.3f, float(i / 10) / 6.0f);
            tree.widthScale = 1.0f + 0.1f * float(i % 3);
            tree.heightScale = 0.8f + 0.1f * float(i % 4);
            tree.index = i % 4;
        }
        if (hostile)
        {
            trees.m_TreeInstances[0].position = Vector3f(nan, inf, -inf);
            trees.m_TreeInstances[1].widthScale = nan;
            trees.m_TreeInstances[2].heightScale = -1e30f;
            trees.m_TreeInstances[3].index = 9;
        }
        auto* collider =
            static_cast<TerrainCollider*>(Object::Produce(TerrainCollider::kClassID, 0, kMemBaseObject, kCreateDefault));
        const dynamic_array<uint8_t> part = orvex::test::BytesForReader(*collider, orvex::test::kAllReaders[reader]);
        const dynamic_array<uint8_t> asset = orvex::test::BytesForReader(data, orvex::test::kAllReaders[reader]);
        std::vector<uint8_t> seed = {reader};
        const uint32_t length = uint32_t(part.size());
        for (int b = 0; b < 4; ++b)
            seed.push_back(uint8_t(length >> (8 * b)));
        seed.insert(seed.end(), part.begin(), part.end());
        seed.insert(seed.end(), asset.begin(), asset.end());
        ok = ok && orvex::test::WriteSeedFile(folder + "/" + name, seed);
        DestroySingleObject(collider);
        DestroySingleObject(&data);
    }
    return ok ? 0 : 1;
}
