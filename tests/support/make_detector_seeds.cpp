// Writes the seeds of the detector's fuzz harnesses from the fixtures'
// writers (run by hand: make-detector-seeds fuzz/corpus).
#include <cstdio>
#include <string>

#include "tests/support/DetectorFixtures.h"
#include "tests/support/KitImageFixtures.h"
#include "tests/support/KitZipFixtures.h"

using namespace orvex::test;

// Writes seeds for five harnesses, from bare tree streams up to whole data sets. The later parts
// build on the earlier ones: the "verified" feature file goes into the archives, and its box
// record is used again for the tracker's sets.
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
        // The write stands before "&& ok", so a failure is remembered but the remaining seeds are
        // still attempted.
        ok = WriteBytes(root + "/" + harness + "/" + name, bytes) && ok;
    };

    write("searchu_stream", "complete_8x2", WriteSearchu(CompleteSearchu(8, 2, 1)));
    write("searchu_stream", "complete_4x3", WriteSearchu(CompleteSearchu(4, 3, 2)));
    SearchuStream old = CompleteSearchu(2, 2, 3);
    // Only the version field changes after the build; the nodes stay as they were made.
    old.version = 3;
    write("searchu_stream", "version_3", WriteSearchu(old));
    SearchuStream twice = CompleteSearchu(3, 3, 4);
    // Node 0 now lists its first child twice, and the node that was its second child is no longer
    // listed there.
    twice.nodes[0].children[1] = twice.nodes[0].children[0];
    write("searchu_stream", "node_twice", WriteSearchu(twice));

    Search1Stream tree;
    // Node 0 has two children, nodes 1 and 2. Their leaves start at 0 and 30 with 30 and 34
    // entries, which together cover the 64 indices pushed below; change these numbers together.
    tree.nodes.push_back({RandomDescriptor(1), 2, {1, 2}});
    tree.nodes.push_back(Search1Leaf(RandomDescriptor(2), 0, 30));
    tree.nodes.push_back(Search1Leaf(RandomDescriptor(3), 30, 34));
    for (uint32_t i = 0; i < 64; ++i)
        tree.indices.push_back(i);
    write("search1_stream", "version_4", WriteSearch1(tree));
    // The same tree is written again under another version, so the first write must come before
    // this line.
    tree.version = 2;
    write("search1_stream", "version_2", WriteSearch1(tree));
    Search1Stream leaf;
    leaf.nodes.push_back(Search1Leaf(RandomDescriptor(4), 0, 8));
    // Eight indices for the leaf's eight entries, in falling order, so that position and value
    // differ.
    leaf.indices = {7, 6, 5, 4, 3, 2, 1, 0};
    write("search1_stream", "root_leaf", WriteSearch1(leaf));

    FeatureFile planar = PlanarFeatures({"a", "x", "b"}, 5, 1);
    planar.version = 1;
    write("feature_file", "planar_v1", WriteFeatureFile(planar));
    // The names come in another order than in the file above, and object records follow the planar
    // ones.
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
    // A record without features stands before the filled one, so a reader has to step over an
    // empty list to reach "c".
    objects.objects = {ObjectTargetRecord{"empty", 0, 1, -1, 2, {}}, c};
    write("feature_file", "planar_v2_and_objects", WriteFeatureFile(objects));
    write("feature_file", "one_target", WriteFeatureFile(PlanarFeatures({"a"}, 3, 3)));
    // Enough features for the harness's detection to reach both verifiers.
    FeatureFile verified = PlanarFeatures({"a"}, 40, 4);
    verified.withObjects = true;
    ObjectTargetRecord box;
    box.name = "c";
    // Thirty features on a grid of 6 by 5. The steps keep the largest values, 65000 and 64000,
    // within 16 bits, and the modulo does so for q[2]. Feature 9 gets 39000, 16000 and 71271 -
    // 65536 = 5735, in view 1.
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

    // detector_dataset: a flag byte (1: the harness signs the archive), the
    // description's length (two bytes), the description, the archive.
    auto dataSet = [&](const std::string& name, uint8_t flag, const std::string& description,
                       const std::vector<KitZipEntry>& entries) {
        const Bytes archive = MakeKitZip(entries);
        // The length goes low byte first: a description of 600 bytes gives 88, then 2. Two bytes
        // limit it to 65535.
        Bytes seed{flag, static_cast<uint8_t>(description.size() & 0xFF), static_cast<uint8_t>(description.size() >> 8)};
        seed.insert(seed.end(), description.begin(), description.end());
        seed.insert(seed.end(), archive.begin(), archive.end());
        write("detector_dataset", name, seed);
    };
    // The names a, b and c are the ones used in the descriptions and, for a and c, in the feature
    // file, so the parts of a data set can be matched.
    const std::string info =
        "<VRIXInfo><TargetSet version=\"5.0\"><ImageTarget name=\"a\" targetId=\"ta\" version=\"5.0\"/>"
        "<ImageTarget name=\"b\" targetId=\"tb\" version=\"5.0\"/><CylinderTarget name=\"c\" targetId=\"tc\" "
        "version=\"4.0\" sideLength=\"10\" topDiameter=\"4\" bottomDiameter=\"6\"><Keyframe name=\"c0\" "
        "translation=\"0 0 1\" rotation=\"AR: 0 1 0 0\"/></CylinderTarget></TargetSet></VRIXInfo>";
    const Bytes features = WriteFeatureFile(verified);
    // Built from iterators, so zero bytes inside the binary file do not cut the string short.
    const std::string feat(features.begin(), features.end());
    // Disables b and gives the cylinder a side length of 20 where the info says 10, so the two
    // sources differ in size.
    const std::string two = "<VRIXConfig><Tracking><ImageTarget name=\"a\" size=\"1 0.75\"/>"
                            "<ImageTarget name=\"b\" size=\"2 1\" enabled=\"false\"/>"
                            "<CylinderTarget name=\"c\" sideLength=\"20\"/></Tracking></VRIXConfig>";
    // This seed and the next differ in the flag byte alone.
    dataSet("signed_targets", 1, two, {{"config.info", info, true}, {"config.feat", feat, true}});
    dataSet("unsigned_targets", 0, two, {{"config.info", info, true}, {"config.feat", feat, true}});
    dataSet("signed_no_info", 1, two, {{"config.feat", feat, true}});
    // The info names a higher version, 6.1 against 5.0 above, and lists no targets.
    dataSet("signed_info_too_new", 1, two,
            {{"config.info", "<VRIXInfo><TargetSet version=\"6.1\"/></VRIXInfo>", true}, {"config.feat", feat, true}});
    dataSet("signed_file_elsewhere", 1,
            "<VRIXConfig><Tracking file=\"../x.dat\"><ImageTarget name=\"a\" size=\"1 1\"/></Tracking></VRIXConfig>",
            {{"config.info", info, true}, {"config.feat", feat, true}});
    // No entries at all: the archive part is what MakeKitZip makes of an empty list.
    dataSet("no_targets", 0, "<VRIXConfig><Tracking/></VRIXConfig>", {});

    // image_tracker_dataset: the same layout, through the image tracker's
    // data set over its three sides.
    auto trackerSet = [&](const std::string& name, uint8_t flag, const std::string& description,
                          const std::vector<KitZipEntry>& entries) {
        const Bytes archive = MakeKitZip(entries);
        Bytes seed{flag, static_cast<uint8_t>(description.size() & 0xFF), static_cast<uint8_t>(description.size() >> 8)};
        seed.insert(seed.end(), description.begin(), description.end());
        seed.insert(seed.end(), archive.begin(), archive.end());
        write("image_tracker_dataset", name, seed);
    };
    // Features for both image targets and the cylinder.
    FeatureFile both = PlanarFeatures({"a", "b"}, 40, 4);
    both.withObjects = true;
    both.objects = {box};
    const Bytes bothBytes = WriteFeatureFile(both);
    const std::string bothFeat(bothBytes.begin(), bothBytes.end());
    // The parts of the multi target name the image targets a and b declared before it, so these
    // names must stay in step.
    const std::string multi =
        "<VRIXConfig><Tracking><ImageTarget name=\"a\" size=\"1 0.75\"><VirtualButton name=\"up\" "
        "rectangle=\"0 0.1 0.2 0\" sensitivity=\"LOW\"/></ImageTarget><ImageTarget name=\"b\" size=\"2 1\"/>"
        "<MultiTarget name=\"box\"><Part name=\"a\" translation=\"0 0 0\" rotation=\"AD: 1 0 0 90\"/>"
        "<Part name=\"b\" translation=\"0 0 1\" rotation=\"AD: 0 1 0 0\"/></MultiTarget>"
        "<CylinderTarget name=\"c\" sideLength=\"20\"/></Tracking></VRIXConfig>";
    // The tracker side's textures: small grey JPEGs.
    const std::vector<uint8_t> grey = EncodeJpeg(8, 8, 1, std::vector<uint8_t>(64, 90));
    const std::string texture(grey.begin(), grey.end());
    trackerSet("signed_buttons_multi_cylinder", 1, multi,
               {{"config.info", info, true}, {"config.feat", bothFeat, true}, {"a.tex.jpg", texture, true},
                {"b.tex.jpg", texture, true}});
    trackerSet("unsigned_buttons_multi_cylinder", 0, multi,
               {{"config.info", info, true}, {"config.feat", bothFeat, true}, {"a.tex.jpg", texture, true},
                {"b.tex.jpg", texture, true}});
    // Takes the earlier feature file, which has a and c but no b, while the description and the
    // textures still name b.
    trackerSet("signed_detector_lacks_b", 1, multi,
               {{"config.info", info, true}, {"config.feat", feat, true}, {"a.tex.jpg", texture, true},
                {"b.tex.jpg", texture, true}});
    // Neither object target appears in the info, and the archive holds no features.
    trackerSet("signed_objects", 1,
               "<VRIXConfig><Tracking><ObjectTarget name=\"chair\"/><ObjectTarget name=\"table\"/></Tracking>"
               "</VRIXConfig>",
               {{"config.info", info, true}});
    // Has no Tracking element, whereas "no_targets" above has an empty one.
    trackerSet("no_tracking", 1, "<VRIXConfig/>", {});
    return ok ? 0 : 1;
}
