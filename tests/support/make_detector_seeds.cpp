// Writes the seeds of the detector's fuzz harnesses from the fixtures'
// writers (run by hand: make-detector-seeds fuzz/corpus).
#include <cstdio>
#include <string>

#include "tests/support/DetectorFixtures.h"

using namespace orvex::test;

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make-detector-seeds <corpus folder>\n");
        return 2;
    }
    const std::string root = argv[1];
    bool ok = true;
    auto write = [&](const std::string& harness, const std::string& name, const Bytes& bytes) {
        ok = WriteBytes(root + "/" + harness + "/" + name, bytes) && ok;
    };

    write("searchu_stream", "complete_8x2", WriteSearchu(CompleteSearchu(8, 2, 1)));
    write("searchu_stream", "complete_4x3", WriteSearchu(CompleteSearchu(4, 3, 2)));
    SearchuStream old = CompleteSearchu(2, 2, 3);
    old.version = 3;
    write("searchu_stream", "version_3", WriteSearchu(old));
    SearchuStream twice = CompleteSearchu(3, 3, 4);
    twice.nodes[0].children[1] = twice.nodes[0].children[0];
    write("searchu_stream", "node_twice", WriteSearchu(twice));

    Search1Stream tree;
    tree.nodes.push_back({RandomDescriptor(1), 2, {1, 2}});
    tree.nodes.push_back(Search1Leaf(RandomDescriptor(2), 0, 30));
    tree.nodes.push_back(Search1Leaf(RandomDescriptor(3), 30, 34));
    for (uint32_t i = 0; i < 64; ++i)
        tree.indices.push_back(i);
    write("search1_stream", "version_4", WriteSearch1(tree));
    tree.version = 2;
    write("search1_stream", "version_2", WriteSearch1(tree));
    Search1Stream leaf;
    leaf.nodes.push_back(Search1Leaf(RandomDescriptor(4), 0, 8));
    leaf.indices = {7, 6, 5, 4, 3, 2, 1, 0};
    write("search1_stream", "root_leaf", WriteSearch1(leaf));

    FeatureFile planar = PlanarFeatures({"a", "x", "b"}, 5, 1);
    planar.version = 1;
    write("feature_file", "planar_v1", WriteFeatureFile(planar));
    FeatureFile objects = PlanarFeatures({"b", "a"}, 6, 2);
    objects.withObjects = true;
    ObjectTargetRecord c;
    c.name = "c";
    for (uint16_t v = 0; v < 4; ++v)
    {
        ObjectFeatureRecord r;
        r.q[0] = static_cast<uint16_t>(v * 1000);
        r.q[3] = 65535;
        r.q[4] = r.q[5] = 32767;
        r.view = v;
        r.descriptor = RandomDescriptor(50 + v);
        c.features.push_back(r);
    }
    objects.objects = {ObjectTargetRecord{"empty", 0, 1, -1, 2, {}}, c};
    write("feature_file", "planar_v2_and_objects", WriteFeatureFile(objects));
    write("feature_file", "one_target", WriteFeatureFile(PlanarFeatures({"a"}, 3, 3)));
    // Enough features for the harness's detection to reach both verifiers.
    FeatureFile verified = PlanarFeatures({"a"}, 40, 4);
    verified.withObjects = true;
    ObjectTargetRecord box;
    box.name = "c";
    for (uint16_t i = 0; i < 30; ++i)
    {
        ObjectFeatureRecord r;
        r.q[0] = static_cast<uint16_t>((i % 6) * 13000);
        r.q[1] = static_cast<uint16_t>((i / 6) * 16000);
        r.q[2] = static_cast<uint16_t>((i * 7919) % 65536);
        r.q[5] = 65535;
        r.view = static_cast<uint16_t>(i % 2);
        r.descriptor = RandomDescriptor(300 + i);
        box.features.push_back(r);
    }
    verified.objects = {box};
    write("feature_file", "verified", WriteFeatureFile(verified));
    return ok ? 0 : 1;
}
