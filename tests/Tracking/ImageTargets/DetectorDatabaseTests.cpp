/*
 * Checks the path from a binary feature file to searchable targets: records are read into flat
 * arrays, joined with a description and target information, and filed in a database under one of
 * three searchers. The inputs are built as records in memory and registered as files under fixed
 * names, so a test can compare what was read with what it wrote. The searcher decides the layout:
 * with the shared vocabulary tree a target has its own feature list and keeps its slot when others
 * go, while the linear and indexed searchers put the features into one list.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/IndexedSearchTree.h"
#include "Tracking/ImageTargets/VocabularyTree.h"
#include "Tracking/NaturalFeatureTracker/TargetInfo.h"
#include "tests/support/DetectorFixtures.h"
#include "tests/support/DetectorMemoryFiles.h"

using namespace VRIX;
using orvex::test::Bytes;
using orvex::test::RegisteredKitFile;

namespace
{
// Makes n features from consecutive seeds, so the same arguments give the same descriptors again.
// View indices count up from the given start: Features(4, 50, 2) yields views 2, 3, 4 and 5. Other
// fields keep the values of a fresh feature.
std::vector<DetectorFeature> Features(uint32_t n, uint32_t seed, uint16_t view = 0)
{
    std::vector<DetectorFeature> out(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const orvex::test::Descriptor36 d = orvex::test::RandomDescriptor(seed + i);
        std::memcpy(out[i].descriptor, d.v, 36);
        // Has to be computed from the final descriptor, because queries take the norm from the
        // feature instead of working it out again.
        out[i].inverseNorm = DescriptorInverseNorm(out[i].descriptor);
        out[i].viewIndex = static_cast<uint16_t>(view + i);
    }
    return out;
}

// Returns a bare pointer that the tests hand to addTarget() and never delete themselves.
PlanarDetectorTarget* Planar(const char* name)
{
    auto* t = new PlanarDetectorTarget();
    t->name = name;
    return t;
}

// Builds the tree that several databases could share. The steps are in order: the words are
// loaded, then the pools for postings are set up, then the children are packed; after that a store
// can be attached.
SmartPtr<VocabularyTree> SharedTree()
{
    SmartPtr<VocabularyTree> tree(new VocabularyTree());
    orvex::test::KitBytesFile file(orvex::test::WriteSearchu(orvex::test::CompleteSearchu(8, 2, 21)));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so doesn't
    // compile in a function that returns one.
    EXPECT_TRUE(tree->load(file.get(), true, nullptr));
    tree->setUpPools(16, 2.0f, 1.5f);
    tree->packChildren();
    return tree;
}

// Adds up the postings of each word. The sum tells how many feature copies are filed without
// depending on which words the random descriptors fall into.
uint64_t TotalPostings(const VocabularyTree& tree)
{
    uint64_t total = 0;
    for (uint64_t w = 0; w < tree.wordCount(); ++w)
        total += tree.word(w).postingCount;
    return total;
}

bool ReadFeatures(const Bytes& bytes, KitVector<FeatureRange>& targets, KitVector<DetectorFeature>& features,
                  bool throughMemory = true)
{
    RegisteredKitFile file("features/probe.feat", bytes);
    // The path given ends in .dat while the bytes are registered as .feat: the reader replaces the
    // extension and looks for the feature file beside the archive.
    return readFeatureFile(StoragePath("features/probe.dat", kStorageFull), targets, features, throughMemory);
}

// A data set in memory: config.feat (and config.src) under "set/", its
// description and target information.
struct BuiltDataSet
{
    // Description and feature file are passed in separately, so a test can make them disagree, for
    // example with a described target that has no features.
    BuiltDataSet(const std::vector<orvex::test::DescribedTarget>& described, const orvex::test::FeatureFile& file)
        : xml(orvex::test::TrackingElement(described)),
          feat(std::make_unique<RegisteredKitFile>("set/config.feat", orvex::test::WriteFeatureFile(file)))
    {
        // The result may be null for text that doesn't parse; load() then passes on a null
        // element, which the database has to refuse.
        document.reset(ParseXmlText(xml.data(), xml.size()));
        for (const auto& t : described)
        {
            TargetInfo* info = infos.insert(t.name.c_str());
            // 0 for an image, 1 for an object and 2 for anything else, which in these tests is the
            // cylinder. The load compares this kind with the element in the description.
            info->kind = t.element == "ImageTarget" ? 0 : (t.element == "ObjectTarget" ? 1 : 2);
            info->targetId = ("id-" + t.name).c_str();
            // Chosen to differ from the side length in the description, 12.5, so the load test can
            // see which source a property came from. Image targets get the values too, where they
            // don't matter.
            info->sideLength = 4.5f;
            info->topDiameter = 2.0f;
            info->bottomDiameter = 3.0f;
        }
    }
    int32_t load(DetectorDatabase& db) const
    {
        return db.load(document ? document->RootElement() : nullptr, "set", StoragePath("set", kStorageFull), infos);
    }
    std::string xml;
    std::unique_ptr<TiXmlDocument> document;
    TargetInfoTable infos;
    std::unique_ptr<RegisteredKitFile> feat;
    // Stays null unless a test sets it; the search file is needed by the indexed searcher's load.
    // It must be in place before load() is called.
    std::unique_ptr<RegisteredKitFile> src;
};
}

TEST(DetectorDatabaseTest, SharedTreeSlotsAreReusedAndFiled)
{
    SmartPtr<VocabularyTree> tree = SharedTree();
    DetectorDatabase db(tree.get());
    // Set before the first addTarget(), because the slot goes into the upper bits of each target
    // id. The store is attached under the same number.
    db.setDataSetSlot(3);
    ASSERT_TRUE(tree->attach(&db.store(), nullptr, 3));
    const std::vector<DetectorFeature> features = Features(20, 1);
    EXPECT_EQ(db.addTarget(Planar("a"), features.data(), 0, 5, 0), 0u);
    EXPECT_EQ(db.addTarget(Planar("b"), features.data(), 5, 5, 0), 1u);
    ASSERT_EQ(db.store().lists.size(), 2u);
    // "b" was given five features from position 5, so its third is features[7]. With the shared
    // tree the index counts within the target's own list, hence 2.
    const DetectorFeature& f = db.store().lists[1][2];
    // The slot lies above 20 bits of index: 3 * 1048576 + 1 = 3145729.
    EXPECT_EQ(f.targetId, (3u << 20) | 1u);
    EXPECT_EQ(f.index, 2u);
    EXPECT_EQ(static_cast<uint32_t>(f.wordIndex), tree->assignWord(features[7].descriptor));
    EXPECT_EQ(db.store().targets[1].count, 5u);
    EXPECT_EQ(db.matchSlots().size(), 2u);

    // Filing twice files every posting twice; each unfiling takes one copy.
    EXPECT_EQ(db.indexAll(), 1);
    // Two targets with five features each.
    EXPECT_EQ(TotalPostings(*tree), 10u);
    db.indexAll();
    EXPECT_EQ(TotalPostings(*tree), 20u);
    db.unindexAll();
    EXPECT_EQ(TotalPostings(*tree), 10u);
    NeighbourList list;
    // The probe is the stored feature itself, so it comes first in the answer. Comparing addresses
    // shows that postings point into the store's lists and are not copies, so those lists must not
    // move while they are filed.
    tree->query(features[7].descriptor, features[7].inverseNorm, list, 0.01f);
    ASSERT_GE(list.count, 1u);
    EXPECT_EQ(list.entries[0].feature, &f);

    EXPECT_TRUE(db.removeTarget(0));
    // Removal also unfiles the target: its five postings leave the tree and the five of "b" stay.
    // Slot 0 becomes a hole instead of being closed, so "b" keeps its id.
    EXPECT_EQ(TotalPostings(*tree), 5u);
    EXPECT_EQ(db.addTarget(Planar("c"), features.data(), 10, 2, 0), 0u);  // slot 0 again
    // A target without features leaves no slot to reuse.
    EXPECT_EQ(db.addTarget(Planar("empty"), features.data(), 0, 0, 0), 2u);
    EXPECT_TRUE(db.removeTarget(2));
    // Slot 2 belonged to the empty target and is not handed out again, so "d" goes to 3. The slots
    // now hold "c", "b", a hole and "d", which makes three live targets and explains why removing
    // 2 a second time fails.
    EXPECT_EQ(db.addTarget(Planar("d"), features.data(), 12, 1, 0), 3u);
    EXPECT_FALSE(db.removeTarget(2));
    EXPECT_FALSE(db.removeTarget(99));
    EXPECT_EQ(db.targets().size(), 3u);

    LinearSearcher other;
    // The attempt to swap the searcher is answered with 0 and leaves the shared tree in place.
    EXPECT_EQ(db.setSearcher(&other, true, nullptr), 0);
    EXPECT_EQ(db.searcher(), tree.get());

    // View counts of three-dimensional targets.
    auto* object = new ObjectDetectorTarget();
    const std::vector<DetectorFeature> views = Features(4, 50, 2);  // views 2..5
    const uint64_t slot = db.addTarget(object, views.data(), 0, 4, 0);
    db.countViews();
    // The count is the highest view index plus one: views 2 to 5 give 6, although there are just
    // four features. Views without features are thus counted as well.
    EXPECT_EQ(object->viewCount, 6);
    EXPECT_EQ(db.objectTargets().size(), 1u);
    // Slot 4 follows "d" at 3, since no free slot was left after "c" had taken slot 0.
    EXPECT_EQ(slot, 4u);

    db.reset();
    // After a reset one slot remains and is marked free, so the next target gets number 0 as in a
    // new database.
    EXPECT_EQ(db.slots().size(), 1u);
    EXPECT_EQ(db.freeSlots().size(), 1u);
    EXPECT_EQ(db.addTarget(Planar("e"), features.data(), 0, 1, 0), 0u);
}

// With the linear searcher the targets lie one after another in a single list. Removal closes the
// gap and renumbers what follows, so an id or slot kept from before a removal may name another
// target afterwards.
TEST(DetectorDatabaseTest, LinearRemovalRenumbersTheRest)
{
    LinearSearcher templateSearcher;
    DetectorDatabase db(&templateSearcher);
    ASSERT_NE(db.searcher(), nullptr);
    EXPECT_EQ(db.searcher()->kind(), 0);
    // The searcher passed in serves as a pattern for the kind: the database makes its own. The
    // shared tree of the test above is different, as there the very object passed in is used.
    EXPECT_NE(db.searcher(), &templateSearcher);
    db.setDataSetSlot(2);
    const std::vector<DetectorFeature> features = Features(9, 7);
    for (int i = 0; i < 3; ++i)
    {
        PlanarDetectorTarget* t = Planar(i == 0 ? "x" : (i == 1 ? "y" : "z"));
        t->featureCount = 3;
        EXPECT_EQ(db.addTarget(t, features.data(), 3 * i, 3, 0), static_cast<uint64_t>(i));
    }
    EXPECT_EQ(db.store().lists[0].size(), 9u);
    // The third target starts after two runs of three. The index of a feature here counts through
    // the whole list, 7 for the middle feature of "z", and not within its target.
    EXPECT_EQ(db.store().targets[2].first, 6u);
    EXPECT_EQ(db.store().lists[0][7].index, 7u);
    // The linear searcher has no postings to file, so the answer is 0 and not an error.
    EXPECT_EQ(db.indexAll(), 0);
    EXPECT_TRUE(db.removeTarget(0));
    ASSERT_EQ(db.slots().size(), 2u);
    EXPECT_TRUE(db.slots()[0]->name == "y");
    // "y" moved from slot 1 to 0, so its id is now the data set's slot with index 0, and "z"
    // follows with index 1.
    EXPECT_EQ(db.slots()[0]->targetId, 2u << 20);
    EXPECT_EQ(db.slots()[1]->targetId, (2u << 20) | 1u);
    EXPECT_EQ(db.slots()[1]->slot, 1u);
    ASSERT_EQ(db.store().lists[0].size(), 6u);
    // The list begins with what was features[3], the first of "y": nine features less the three of
    // "x" leave six. The ids stored in the features are rewritten together with those of the
    // targets.
    EXPECT_EQ(std::memcmp(db.store().lists[0][0].descriptor, features[3].descriptor, 36), 0);
    EXPECT_EQ(db.store().lists[0][0].targetId, 2u << 20);
    EXPECT_EQ(db.store().lists[0][5].targetId, (2u << 20) | 1u);
    EXPECT_EQ(db.matchSlots().size(), 2u);
    EXPECT_FALSE(db.removeTarget(7));
    EXPECT_EQ(db.build(), 1);

    // Without a searcher a database with features answers 0 instead of
    // calling through null; an empty one resets and answers 1.
    DetectorDatabase bare(nullptr);
    EXPECT_EQ(bare.build(), 1);
    bare.addTarget(Planar("p"), features.data(), 0, 2, 0);
    EXPECT_EQ(bare.build(), 0);
    EXPECT_EQ(bare.setSearcher(nullptr, true, nullptr), 0);
}

TEST(FeatureFileTest, ReadsBlocksAndRefusesWhatDoesNotAddUp)
{
    // Three features for each of two targets, six records in all. "two" owns records 3 to 5, so
    // features[4] is its middle one.
    orvex::test::FeatureFile file = orvex::test::PlanarFeatures({"one", "two"}, 3, 5);
    KitVector<FeatureRange> targets;
    KitVector<DetectorFeature> features;
    // The output vectors are used again without being cleared. The sizes stay 2 and 6 on the
    // second pass, so the reader replaces their content and doesn't append.
    for (uint8_t version : {1, 2})
    {
        file.version = version;
        ASSERT_TRUE(ReadFeatures(orvex::test::WriteFeatureFile(file), targets, features)) << int(version);
        ASSERT_EQ(targets.size(), 2u);
        EXPECT_TRUE(targets[1].name == "two");
        EXPECT_EQ(targets[1].count, 3u);
        EXPECT_EQ(targets[1].kind, -1);
        ASSERT_EQ(features.size(), 6u);
        EXPECT_EQ(features[4].orientation, file.features[4].orientation);
        EXPECT_EQ(features[4].wordIndex, -1);
        // Version 1 doesn't keep positions exactly, so a small error is allowed; version 2 must
        // return the written float unchanged.
        EXPECT_NEAR(features[4].x, file.features[4].x, version == 1 ? 1e-4f : 0.0f);
        EXPECT_EQ(std::memcmp(features[4].descriptor, file.features[4].descriptor.v, 36), 0);
        EXPECT_FLOAT_EQ(features[4].inverseNorm, DescriptorInverseNorm(file.features[4].descriptor.v));
    }
    // The 3D block: quantised positions and normals, the bad normal dropped.
    orvex::test::FeatureFile withObjects = file;
    withObjects.withObjects = true;
    orvex::test::ObjectTargetRecord object;
    object.name = "cup";
    // A quantised value q becomes offset + range * q / 65535. With offset -1 and range 2, 65535
    // gives 1 and 0 gives -1, the x and y expected below.
    object.pOffset = -1.0f;
    object.pRange = 2.0f;
    orvex::test::ObjectFeatureRecord r;
    // The first three values are the position and the next three the normal.
    r.q[0] = 65535;
    r.q[3] = 65535;
    r.view = 4;
    r.descriptor = orvex::test::RandomDescriptor(90);
    object.features = {r, r};
    // (1, sqrt(0.06), 0): length^2 1.06.
    object.features[1].q[4] = static_cast<uint16_t>(65535 * (1.0 + std::sqrt(0.06)) / 2.0 + 0.5);
    // Encodes 0.245 for y: 65535 * 1.245 / 2 is about 40794. Together with x = 1 the squared
    // length is 1.06, too far from 1 for a normal.
    object.features[1].q[5] = 32767;
    object.features[0].q[3] = 65535;
    object.features[0].q[4] = object.features[0].q[5] = 32767;  // (1, ~0, ~0): a normal
    // The object without features comes first, so the test also shows that it is listed without
    // using up records: "cup" is target 3 and its two features still follow directly on the six
    // planar ones.
    withObjects.objects = {orvex::test::ObjectTargetRecord{"empty", 0, 1, -1, 2, {}}, object};
    ASSERT_TRUE(ReadFeatures(orvex::test::WriteFeatureFile(withObjects), targets, features));
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[3].count, 2u);
    ASSERT_EQ(features.size(), 8u);
    EXPECT_FLOAT_EQ(features[6].x, 1.0f);
    EXPECT_FLOAT_EQ(features[6].y, -1.0f);
    EXPECT_EQ(features[6].normalValid, 1);
    EXPECT_NEAR(features[6].nx, 1.0f, 1e-4f);
    // A bad normal doesn't fail the file. The feature is kept with its view and position, the
    // normal is zeroed and the flag tells users to ignore it.
    EXPECT_EQ(features[7].normalValid, 0);
    EXPECT_EQ(features[7].nx, 0.0f);
    EXPECT_EQ(features[7].viewIndex, 4);

    struct Case
    {
        const char* what;
        void (*change)(orvex::test::FeatureFile&);
    };
    // Two rows hang on arithmetic. A version 2 record takes 52 bytes, so six make 312, and 313 is
    // refused. For the huge count the block size is 0x7FFFFFFF * 52 modulo 2^32, that is
    // 4294967244: a size check in 32 bits would agree with it, so the product must be formed in a
    // wider type.
    const Case cases[] = {
        {"descriptor 32", [](orvex::test::FeatureFile& f) { f.descriptorLength = 32; }},
        {"block one byte long", [](orvex::test::FeatureFile& f) { f.blockSize = 6 * 52 + 1; }},
        {"version 3", [](orvex::test::FeatureFile& f) { f.version = 3; }},
        {"huge feature count", [](orvex::test::FeatureFile& f) { f.featureCount = 0x7FFFFFFF; f.blockSize = 0x7FFFFFFFll * 52 % (1ll << 32); }},
        {"counts past the features", [](orvex::test::FeatureFile& f) { f.targets[1].count = 4; }},
        {"negative range", [](orvex::test::FeatureFile& f) { f.objects[1].pRange = -1.0f; }},
        {"negative normal range", [](orvex::test::FeatureFile& f) { f.objects[1].nRange = -0.5f; }},
    };
    for (const Case& c : cases)
    {
        // A new copy for each case, as the change functions alter it in place and the defects
        // would otherwise pile up.
        orvex::test::FeatureFile changed = withObjects;
        c.change(changed);
        EXPECT_FALSE(ReadFeatures(orvex::test::WriteFeatureFile(changed), targets, features)) << c.what;
    }
    // Cut anywhere: the planar part fails, a cut inside the 3D header ends
    // the file there, a cut later fails.
    const Bytes planar = orvex::test::WriteFeatureFile(file);
    // The file with objects starts with the same bytes as the planar one, so planar.size() is
    // where the 3D block begins.
    const Bytes full = orvex::test::WriteFeatureFile(withObjects);
    // The 3D header is 20 bytes long. With P planar bytes, cuts at P to P + 19 are accepted as a
    // planar file, while P - 1 and P + 20 are refused. The uncut length is left out, since it was
    // read above.
    for (size_t cut = 0; cut < full.size(); ++cut)
    {
        const bool planarOnly = cut >= planar.size() && cut < planar.size() + 20;
        EXPECT_EQ(ReadFeatures(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)), targets, features),
                  planarOnly)
            << cut;
    }
    Bytes renamed = full;
    renamed[planar.size() + 1] = 'Y';  // "BY_NPLF": no 3D block
    EXPECT_TRUE(ReadFeatures(renamed, targets, features));
    EXPECT_EQ(features.size(), 6u);
    // A file that isn't there is a plain false, like one that can't be read.
    EXPECT_FALSE(readFeatureFile(StoragePath("features/missing.feat", kStorageFull), targets, features));
}

// Read through memory (a chunk of records at a time, several records
// decoded together, by each vector decoder the CPU has) or record by record:
// every field as the file has it, the inverse norm bit for bit the scalar
// one, the rest as a fresh feature has it, across chunk ends and last runs
// shorter than a decoder's; extreme descriptors sit in every position of a
// run of eight.
TEST(FeatureFileTest, ThroughMemoryMatchesRecordByRecord)
{
    // 3 * 901 = 2703 features, which is 337 runs of eight and seven over, so the shorter path at
    // the end is taken too.
    orvex::test::FeatureFile file = orvex::test::PlanarFeatures({"a", "b", "c"}, 901, 11);
    const int8_t fills[] = {-128, 0, 127, 1};
    for (size_t i = 0; i < 12; ++i)
    {
        // 2040 is a multiple of 8, so the first eight special records fill one run of eight, with
        // each fill value in two positions. The twelve records reach to 2051.
        orvex::test::PlanarFeatureRecord& r = file.features[2040 + i];
        std::memset(r.descriptor.v, fills[i % 4], 36);
        if (i >= 8)  // alternating signs, one -128 among them
            for (int k = 0; k < 36; ++k)
                r.descriptor.v[k] = static_cast<int8_t>(k % 2 == 0 ? -127 + k : 120 - k);
        if (i == 11)
            r.descriptor.v[35] = -128;
        r.z = 0.25f * static_cast<float>(i);
        // Negative orientations and views near 65535 show up a 16-bit field widened with the wrong
        // sign: the views run from 65535 down to 65524.
        r.orientation = static_cast<int16_t>(-512 + static_cast<int>(i));
        r.view = static_cast<uint16_t>(65535 - i);
    }
    // An all-zero descriptor in the very last record, so its special norm is tested in the short
    // final run as well.
    std::memset(file.features.back().descriptor.v, 0, 36);
    KitVector<FeatureRange> targets;
    KitVector<DetectorFeature> features;
    for (uint8_t version : {2, 1})
    {
        file.version = version;
        const Bytes bytes = orvex::test::WriteFeatureFile(file);
        // The last way reads record by record and serves as the cross-check for the three that
        // decode in memory.
        const struct
        {
            FeatureDecoder decoder;
            bool throughMemory;
        } ways[] = {{FeatureDecoder::kAvx2, true},
                    {FeatureDecoder::kSse4, true},
                    {FeatureDecoder::kPortable, true},
                    {FeatureDecoder::kAvx2, false}};
        for (const auto& [decoder, throughMemory] : ways)
        {
            setWidestFeatureDecoder(decoder);
            const bool read = ReadFeatures(bytes, targets, features, throughMemory);
            // The setting outlives the call, so it is put back before the assertion: a failing
            // ASSERT leaves the test at once and would hand the narrower decoder to the tests
            // after it.
            setWidestFeatureDecoder(FeatureDecoder::kAvx2);
            ASSERT_TRUE(read);
            ASSERT_EQ(features.size(), 2703u);
            for (uint64_t i = 0; i < features.size(); ++i)
            {
                const DetectorFeature& f = features[i];
                const orvex::test::PlanarFeatureRecord& r = file.features[i];
                const float expectedNorm = DescriptorInverseNorm(r.descriptor.v);
                const bool v2 = version == 2;
                // One condition for the whole feature, so a failure stops at the first bad record
                // and the message names version, decoder and position. The norm is compared by its
                // bytes, because the decoders must match the scalar result to the last bit.
                // Version 1 holds neither z nor view, so both are expected as 0.
                ASSERT_TRUE(std::memcmp(f.descriptor, r.descriptor.v, 36) == 0 &&
                            std::memcmp(&f.inverseNorm, &expectedNorm, 4) == 0 &&
                            std::fabs(f.x - r.x) <= (v2 ? 0.0f : 1e-4f) && std::fabs(f.y - r.y) <= (v2 ? 0.0f : 1e-4f) &&
                            f.z == (v2 ? r.z : 0.0f) && f.orientation == r.orientation &&
                            f.viewIndex == (v2 ? r.view : 0) && f.nx == 0.0f && f.ny == 0.0f && f.nz == 0.0f &&
                            f.normalValid == 0 && f.wordIndex == -1 && f.targetId == 0 && f.index == 0)
                    << "version " << int(version) << ", decoder " << int(decoder)
                    << (throughMemory ? " through memory" : " by record") << ", feature " << i;
            }
        }
    }
    // 36 * 128 * 128 is 589824, whose root is 768, so the value is 1 / 768. The next record is all
    // zeros, where the norm is defined as 1 and a division by zero is avoided. The features
    // checked are those of the last read.
    EXPECT_EQ(features[2040].inverseNorm, 1.0f / std::sqrt(36.0f * 128 * 128));
    EXPECT_EQ(features[2041].inverseNorm, 1.0f);
    EXPECT_EQ(features.back().inverseNorm, 1.0f);
}

TEST(DetectorDatabaseTest, LoadJoinsDescriptionAndFeatureFile)
{
    SmartPtr<VocabularyTree> tree = SharedTree();
    const std::vector<orvex::test::DescribedTarget> described = {
        {"ImageTarget", "alpha", "200 150", "False", ""},
        {"ImageTarget", "beta", "100 50", "false", ""},
        {"ImageTarget", "unfiled", "1 1", "", ""},
        {"CylinderTarget", "can", "", "true", "12.5"},
    };
    // Four records for each name: "alpha" has 0 to 3, "orphan" 4 to 7 and "beta" 8 to 11. "orphan"
    // is in the file but not in the description.
    orvex::test::FeatureFile file = orvex::test::PlanarFeatures({"alpha", "orphan", "beta"}, 4, 9);
    file.withObjects = true;
    orvex::test::ObjectTargetRecord can;
    can.name = "can";
    // The views 0, 1 and 2 make the view count of 3 expected after the load, which therefore
    // counts views itself.
    for (uint16_t v = 0; v < 3; ++v)
    {
        orvex::test::ObjectFeatureRecord r;
        r.view = v;
        r.descriptor = orvex::test::RandomDescriptor(200 + v);
        can.features.push_back(r);
    }
    file.objects = {can};
    BuiltDataSet set(described, file);
    // The tree is passed without attaching the store, as this test looks at targets and lists and
    // makes no query.
    DetectorDatabase db(tree.get());
    db.setDataSetSlot(1);
    ASSERT_EQ(set.load(db), 1);
    // "unfiled" has no features and is not added; "orphan" only advances the start.
    ASSERT_EQ(db.targets().size(), 3u);
    DetectorTarget* alpha = db.slots()[0];
    DetectorTarget* beta = db.slots()[1];
    ASSERT_TRUE(alpha->name == "alpha");
    EXPECT_EQ(alpha->enabled, 1);  // "False" is not "false"
    EXPECT_EQ(beta->enabled, 0);
    EXPECT_FLOAT_EQ(static_cast<PlanarDetectorTarget*>(alpha)->width, 200.0f);
    EXPECT_TRUE(alpha->identifier == "id-alpha");
    EXPECT_EQ(alpha->key.tag(), 1);
    EXPECT_TRUE(alpha->key.text() == "alpha");
    // The first feature of "beta" is record 8. If the skipped target's four records were not
    // stepped over, record 4 would stand here.
    EXPECT_EQ(std::memcmp(db.store().lists[1][0].descriptor, file.features[8].descriptor.v, 36), 0);
    auto* cylinder = static_cast<ObjectDetectorTarget*>(db.slots()[2]);
    EXPECT_EQ(cylinder->viewCount, 3);
    ASSERT_NE(cylinder->properties.find("targetSubType"), nullptr);
    // The two side lengths stay apart: the user's keeps the text of the description as written,
    // "12.5", while the other is the number from the target information, 4.5, printed with six
    // decimals.
    EXPECT_TRUE(*cylinder->properties.find("userSideLength") == "12.5");
    EXPECT_TRUE(*cylinder->properties.find("sideLength") == "4.500000");
    EXPECT_TRUE(*cylinder->properties.find("bottomDiameter") == "3.000000");
    EXPECT_EQ(db.matchSlots().size(), 3u);

    // Refusals of the description.
    struct Case
    {
        const char* what;
        std::vector<orvex::test::DescribedTarget> targets;
        int infoKind;  // the kind the information lists for the first target (-1: as described)
    };
    const Case cases[] = {
        {"not listed", {{"ImageTarget", "ghost", "1 1", "", ""}}, 99},
        {"listed as an object", {{"ImageTarget", "alpha", "1 1", "", ""}}, 1},
        {"object listed as a cylinder", {{"ObjectTarget", "alpha", "", "", ""}}, 2},
    };
    for (const Case& c : cases)
    {
        BuiltDataSet bad(c.targets, file);
        // BuiltDataSet lists each described target by itself, so the mismatch is made afterwards:
        // 99 empties the information, and another value from 0 up replaces the kind of "alpha".
        if (c.infoKind == 99)
            bad.infos.clear();
        else if (c.infoKind >= 0)
            bad.infos.insert("alpha")->kind = c.infoKind;
        // A database of its own for each case, so the check that no target was added isn't blurred
        // by earlier loads.
        DetectorDatabase other(tree.get());
        EXPECT_EQ(bad.load(other), 0) << c.what;
        EXPECT_EQ(other.targets().size(), 0u) << c.what;
    }
    DetectorDatabase other(tree.get());
    // A null element, as it comes from a description that didn't parse, is refused without being
    // touched.
    EXPECT_EQ(other.load(nullptr, "set", StoragePath("set", kStorageFull), set.infos), 0);
    // A description with a missing size or name, or a cylinder without its side length.
    for (const char* xml : {"<Tracking><ImageTarget name=\"alpha\"/></Tracking>", "<Tracking><ImageTarget size=\"1 1\"/></Tracking>",
                            "<Tracking><CylinderTarget name=\"can\"/></Tracking>", "<Tracking><Detector/></Tracking>"})
    {
        std::unique_ptr<TiXmlDocument> doc(ParseXmlText(xml, std::strlen(xml)));
        // These texts must parse, so that the 0 below comes from the load and not from a missing
        // document.
        ASSERT_NE(doc, nullptr);
        DetectorDatabase target(tree.get());
        const KitString base = std::strstr(xml, "Detector") != nullptr ? "" : "set";
        EXPECT_EQ(target.load(doc->RootElement(), base, StoragePath("set", kStorageFull), set.infos), 0) << xml;
    }
}

TEST(DetectorDatabaseTest, IndexedLoadReadsTheSearchFile)
{
    // The description and the feature file name the targets in opposite order, so the slots show
    // which of the two orders counts.
    const std::vector<orvex::test::DescribedTarget> described = {{"ImageTarget", "left", "10 10", "", ""},
                                                                 {"ImageTarget", "right", "10 10", "", ""}};
    const orvex::test::FeatureFile file = orvex::test::PlanarFeatures({"right", "left"}, 3, 4);
    orvex::test::Search1Stream search;
    // A tree of one leaf that covers entries 0 to 5 of the index list, which is each of the six
    // features, so a query reaches them all.
    search.nodes.push_back(orvex::test::Search1Leaf(file.features[0].descriptor, 0, 6));
    search.indices = {0, 1, 2, 3, 4, 5};
    IndexedSearchTree templateTree;
    // Versions 4 and 2 are read, 3 is refused.
    for (int32_t version : {4, 2, 3})
    {
        search.version = version;
        BuiltDataSet set(described, file);
        set.src = std::make_unique<RegisteredKitFile>("set/config.src", orvex::test::WriteSearch1(search));
        DetectorDatabase db(&templateTree);
        db.setDataSetSlot(5);
        ASSERT_EQ(db.searcher()->kind(), 1);
        EXPECT_EQ(set.load(db), version == 3 ? 0 : 1) << version;
        // The targets are in the lists either way; the slot table follows the file.
        ASSERT_EQ(db.slots().size(), 2u);
        EXPECT_TRUE(db.slots()[0]->name == "right");
        EXPECT_EQ(db.slots()[0]->featureCount, 3u);
        EXPECT_EQ(db.slots()[1]->targetId, (5u << 20) | 1u);
        // Record 4 is the second feature of "left", whose records start at 3. With the indexed
        // searcher the targets share list 0, as with the linear one.
        EXPECT_EQ(db.store().lists[0][4].targetId, (5u << 20) | 1u);
        if (version == 3)
            continue;
        NeighbourList list;
        const DetectorFeature& probe = db.store().lists[0][4];
        // The limit is wide enough for all six features to come back. The nearest comes first, and
        // that is the probe itself.
        db.searcher()->query(probe.descriptor, probe.inverseNorm, list, 4.0f);
        ASSERT_EQ(list.count, 6u);
        EXPECT_EQ(list.entries[0].feature, &probe);
    }
    // A target the file does not name fails the load.
    BuiltDataSet extra({{"ImageTarget", "left", "1 1", "", ""}, {"ImageTarget", "nowhere", "1 1", "", ""}}, file);
    // The loop ends with version 3, which would fail by itself and hide the reason tested here.
    search.version = 4;
    extra.src = std::make_unique<RegisteredKitFile>("set/config.src", orvex::test::WriteSearch1(search));
    DetectorDatabase db(&templateTree);
    EXPECT_EQ(extra.load(db), 0);
    // "left" was added before "nowhere" failed the load and it stays. The shared tree's load is
    // more lenient: there a described target without features is merely left out.
    EXPECT_EQ(db.targets().size(), 1u);
}
