// Writes the seeds of the natural-feature tracker's data-set fuzz harness
// and of its binary target files from the data-set writer (run by hand:
// make-nft-seeds fuzz/corpus).
#include <cstdio>
#include <string>

#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/DetectorFixtures.h"
#include "tests/support/KitZipFixtures.h"
#include "tests/support/TargetFileBytes.h"

using namespace orvex::test;

namespace
{
// Gives the textured targets one common size, 32 by 24, so the seeds stay short. The name and seed
// tell two targets apart, and fields not set here keep the defaults of DatasetTarget.
DatasetTarget Small(const char* name, uint32_t seed)
{
    DatasetTarget target;
    target.name = name;
    target.seed = seed;
    target.width = 32;
    target.height = 24;
    return target;
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make-nft-seeds <corpus folder>\n");
        return 2;
    }
    const std::string root = std::string(argv[1]) + "/nft_dataset/";
    VRIX::DetectionKeypointExtractor extractor;
    // The tables are built before the extractor goes to the first DatasetWriter, because all the
    // writers below share this one extractor.
    extractor.buildTables();
    bool ok = true;
    // Flag byte (1: the harness signs), the description's length, the
    // description, the archive.
    auto write = [&](const std::string& name, uint8_t flag, const DatasetWriter& writer,
                     const DatasetOptions& options = DatasetOptions()) {
        const std::string description = writer.description(options);
        const Bytes archive = writer.archive(options);
        // The length goes low byte first: a description of 300 bytes (0x012C) is stored as 0x2C,
        // 0x01. Two bytes hold at most 65535, so the description has to stay within that.
        Bytes seed{flag, static_cast<uint8_t>(description.size() & 0xFF), static_cast<uint8_t>(description.size() >> 8)};
        seed.insert(seed.end(), description.begin(), description.end());
        seed.insert(seed.end(), archive.begin(), archive.end());
        // WriteBytes stands left of the && so that one failed seed does not keep the later ones
        // from being written, while ok still remembers the failure.
        ok = WriteBytes(root + name, seed) && ok;
    };

    DatasetWriter full(extractor);
    DatasetTarget a = Small("a", 1);
    a.buttons = {{"up", "0 0.1 0.2 0"}, {"down", "0.3 0.1 0.5 0"}};
    a.unpaddedSize = "30 20";
    full.add(a);
    DatasetTarget b = Small("b", 2);
    b.enabled = "false";
    b.buttonSensitivity = "high";
    b.buttons = {{"x", "-0.4 0.3 -0.1 0"}};
    full.add(b);
    DatasetTarget multi;
    multi.element = "MultiTarget";
    multi.name = "box";
    // The parts refer by name to the two image targets added above. Translations and rotations are
    // parallel lists, so entry 0 belongs to "a" and entry 1 to "b". The two rotations use
    // different notations: a chain of two AD: entries, and four bare numbers.
    multi.parts = {"a", "b"};
    multi.partTranslations = {"0 0 0", "0 0 1"};
    multi.partRotations = {"AD: 1 0 0 90;0 0 1 90", "0 0.7071 0 0.7071"};
    full.add(multi);
    DatasetTarget can;
    can.element = "CylinderTarget";
    can.name = "can";
    can.seed = 3;
    can.keyframes = "<Keyframe name=\"k0\" translation=\"0 0 1\" rotation=\"AR: 0 1 0 1.5\"/>"
                    "<PoselessKeyframe name=\"k1\"/>";
    full.add(can);
    write("signed_images_buttons_multi_cylinder", 1, full);
    write("unsigned_images_buttons_multi_cylinder", 0, full);
    // The same targets again with one option changed, so this seed differs from the plain signed
    // one only through infoVersion.
    DatasetOptions tooNew;
    tooNew.infoVersion = "6.0";
    write("signed_info_too_new", 1, full, tooNew);
    DatasetOptions named;
    named.fileAttribute = "d.dat";
    write("signed_file_attribute", 1, full, named);

    DatasetWriter broken(extractor);
    DatasetTarget noTexture = Small("a", 4);
    noTexture.withTexture = false;
    broken.add(noTexture);
    DatasetTarget noSize = Small("b", 5);
    // One number here, where unpaddedSize of the full set carries two.
    noSize.size = "1";
    broken.add(noSize);
    DatasetTarget dropped;
    dropped.element = "MultiTarget";
    dropped.name = "box";
    dropped.parts = {"a", "b"};
    // Neither entry has the form used in the full set: the first AD: rotation stops after three
    // numbers instead of four, and the second is a lone dash.
    dropped.partRotations = {"AD: 1 0 0", "-"};
    broken.add(dropped);
    write("signed_missing_texture_and_parts", 1, broken);

    DatasetWriter none(extractor);
    DatasetTarget empty;
    empty.element = "MultiTarget";
    empty.name = "nothing";
    none.add(empty);
    write("no_targets", 1, none);

    // The target files: a reader byte (0 keypoints, 1 part features, 2 part
    // edgels), then the file as the writer puts it into the archive.
    const std::string files = std::string(argv[1]) + "/nft_target_files/";
    auto file = [&](const std::string& name, uint8_t reader, const std::vector<uint8_t>& bytes) {
        Bytes seed{reader};
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        ok = WriteBytes(files + name, seed) && ok;
    };
    file("keypoints", 0, KeypointFileBytes(full.keypoints("a")));
    file("keypoints_none", 0, KeypointFileBytes({}));
    KeypointFileOptions wrapping;
    wrapping.count = 0x40000001;
    // 0x40000001 times 4 is 0x100000004, which leaves 4 in 32 bits, the same as this payload size.
    // The count therefore looks plausible to a size check whose product wraps.
    wrapping.payloadSize = 4;
    file("keypoints_count_wrapping", 0, KeypointFileBytes({1, 2}, wrapping));
    DatasetTarget cylinder;
    cylinder.element = "CylinderTarget";
    cylinder.name = "can";
    DatasetWriter cans(extractor);
    // The part records below are looked up by target and part name, so the cylinder has to be
    // added first.
    cans.add(cylinder);
    for (uint8_t version : {1, 2})
    {
        PartFileOptions options;
        options.version = version;
        const std::string v = std::to_string(version);
        // Feature files pass an empty frame, while the edgel files pass the one computed from the
        // cylinder for the same part as their records.
        file("side_features_v" + v, 1, PartFileBytes(14, cans.partFeatureRecords("can", "Side"), {}, options));
        file("lid_edgels_v" + v, 2,
             PartFileBytes(17, cans.partEdgelRecords("can", "Lid.Top"), DatasetWriter::partEdgelFrame(cylinder, "Lid.Top"),
                           options));
        file("side_edgels_v" + v, 2,
             PartFileBytes(17, cans.partEdgelRecords("can", "Side"), DatasetWriter::partEdgelFrame(cylinder, "Side"),
                           options));
    }
    PartFileOptions badTrailer;
    // Only the trailer's magic differs from the defaults, so the records ahead of it are ordinary
    // ones.
    badTrailer.trailerMagic = "BXPLANT";
    file("features_wrong_trailer", 1, PartFileBytes(14, cans.partFeatureRecords("can", "Base"), {}, badTrailer));
    return ok ? 0 : 1;
}
