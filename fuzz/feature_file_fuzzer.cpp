#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/Base/KitXml.h"
#include "Tracking/ImageTargets/DetectionEngine.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/IndexedSearchTree.h"
#include "Tracking/ImageTargets/TargetVerifiers.h"
#include "Tracking/ImageTargets/VocabularyTree.h"
#include "Tracking/NaturalFeatureTracker/TargetInfo.h"
#include "tests/support/DetectorMemoryFiles.h"

// A feature file from bytes: read straight and through memory; then loaded
// as a data set's "config.feat" into databases with the shared vocabulary
// tree and with the linear searcher (a description naming "a", "b" and the
// object "c"), whose targets are filed, searched, removed and reset; and
// every entry of the file added by hand as the load adds them; and the
// loaded targets registered in a detection engine (duplicate groups), their
// own features matched back as frame features at their positions, voted
// and verified.
namespace
{
using namespace VRIX;

// A small shared tree: a root with 8 words.
SmartPtr<VocabularyTree> SmallTree()
{
    std::vector<uint8_t> bytes;
    auto put = [&](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    const int32_t header[] = {9, 4, 36, 8, 1, 8, 44 + 32, 8 * 40};
    put("SEARCHU", 7);
    put(header, sizeof header);
    int8_t descriptor[36];
    auto node = [&](uint32_t seed) {
        for (int k = 0; k < 36; ++k)
            descriptor[k] = static_cast<int8_t>((seed * 29u + static_cast<uint32_t>(k) * 13u) & 0xFF);
        put(descriptor, 36);
        const float radius = 0.2f;
        put(&radius, 4);
    };
    node(0);
    const uint32_t children = 8;
    put(&children, 4);
    for (int32_t w = 0; w < 8; ++w)
    {
        const int32_t reference = static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(w));
        put(&reference, 4);
    }
    for (uint32_t w = 0; w < 8; ++w)
        node(w + 1);
    SmartPtr<VocabularyTree> tree(new VocabularyTree());
    tree->loadBuiltIn(bytes.data(), bytes.size());
    return tree;
}

// One engine for the run: its vocabulary and extractor tables take a while.
struct Detection
{
    Detection()
    {
        engine.addVerifier(&planar);
        engine.addVerifier(&object);
        const float none[8] = {};
        engine.calibration().setParameters({640, 480}, {500, 500}, {320, 240}, none);
    }
    DetectionEngine engine;
    HomographyVerifier planar;
    PoseVerifier object;
};

void Detect(const TiXmlElement* tracking, const TargetInfoTable& infos)
{
    static Detection* detection = new Detection();
    DetectionEngine& engine = detection->engine;
    DetectorDatabase db(engine.vocabulary());
    db.setDataSetSlot(0);
    engine.vocabulary()->attach(&db.store(), nullptr, 0);
    if (db.load(tracking, "fuzz", StoragePath("fuzz", kStorageFull), infos) == 1)
    {
        db.indexAll();
        engine.setSlot(&db, 0);
        KitVector<QueryFeature> queries;
        for (const KitVector<DetectorFeature>& list : db.store().lists)
        {
            for (uint64_t i = 0; i < list.size() && queries.size() < 256; ++i)
            {
                QueryFeature q = {};
                std::memcpy(q.descriptor, list[i].descriptor, sizeof q.descriptor);
                q.inverseNorm = list[i].inverseNorm;
                q.x = list[i].x * 500.0f + 320.0f;
                q.y = 240.0f - list[i].y * 500.0f;  // y up on the target, down in the image
                q.orientation = list[i].orientation;
                queries.pushBack(q);
            }
        }
        KitVector<PackedTargetId> excluded;
        engine.matchFeatures(excluded, queries, engine.matches(), false);
        engine.selectCandidates(engine.matches(), 1);
        engine.verifyCandidates(false);
        engine.setSlot(nullptr, 0);
        db.unindexAll();
    }
    engine.vocabulary()->attach(nullptr, nullptr, 0);
}

// Field by field (the padding is not written the same way), floats by their
// bits (x to nz are six floats in a row).
bool SameFeatures(const KitVector<DetectorFeature>& a, const KitVector<DetectorFeature>& b)
{
    if (a.size() != b.size())
        return false;
    for (uint64_t i = 0; i < a.size(); ++i)
    {
        const DetectorFeature& x = a[i];
        const DetectorFeature& y = b[i];
        if (std::memcmp(x.descriptor, y.descriptor, 36) != 0 || std::memcmp(&x.inverseNorm, &y.inverseNorm, 4) != 0 ||
            std::memcmp(&x.x, &y.x, 24) != 0 || x.normalValid != y.normalValid || x.orientation != y.orientation ||
            x.viewIndex != y.viewIndex || x.wordIndex != y.wordIndex || x.targetId != y.targetId || x.index != y.index)
            return false;
    }
    return true;
}

void Exercise(DetectorDatabase& db, VocabularyTree* tree)
{
    db.indexAll();
    NeighbourList list;
    FeatureSearcher* searcher = tree != nullptr ? static_cast<FeatureSearcher*>(tree) : db.searcher();
    for (uint64_t l = 0; l < db.store().lists.size() && searcher != nullptr; ++l)
        for (uint64_t i = 0; i < db.store().lists[l].size() && i < 64; ++i)
            searcher->query(db.store().lists[l][i].descriptor, db.store().lists[l][i].inverseNorm, list, 0.5f);
    db.countViews();
    db.unindexAll();
    if (!db.slots().empty())
        db.removeTarget(0);
    db.build();
    db.reset();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    orvex::test::RegisteredKitFile file("fuzz/config.feat", bytes);
    KitVector<FeatureRange> targets, straightTargets;
    KitVector<DetectorFeature> features, straight;
    const bool readStraight = readFeatureFile(StoragePath("fuzz/config.feat", kStorageFull), straightTargets, straight, false);
    const bool read = readFeatureFile(StoragePath("fuzz/config.feat", kStorageFull), targets, features, true);
    // Both ways of reading (the decoder through memory takes several records
    // together, with the widest vector decoder the CPU has and with the
    // 16-byte one) agree on the result and on every feature.
    KitVector<FeatureRange> narrowTargets;
    KitVector<DetectorFeature> narrow;
    setWidestFeatureDecoder(FeatureDecoder::kSse4);
    const bool readNarrow = readFeatureFile(StoragePath("fuzz/config.feat", kStorageFull), narrowTargets, narrow, true);
    setWidestFeatureDecoder(FeatureDecoder::kAvx2);
    if (read != readStraight || read != readNarrow ||
        (read && (targets.size() != straightTargets.size() || !SameFeatures(features, straight) ||
                  !SameFeatures(narrow, straight))))
        __builtin_trap();
    if (!read)
        return 0;

    static const char kTracking[] =
        "<Tracking><ImageTarget name=\"a\" size=\"2 1\"/><ImageTarget name=\"b\" size=\"1 1\" enabled=\"false\"/>"
        "<ObjectTarget name=\"c\"/></Tracking>";
    TiXmlDocument* document = ParseXmlText(kTracking, sizeof kTracking - 1);
    TargetInfoTable infos;
    infos.insert("a")->kind = 0;
    infos.insert("b")->kind = 0;
    infos.insert("c")->kind = 1;
    SmartPtr<VocabularyTree> tree = SmallTree();
    {
        DetectorDatabase shared(tree.get());
        shared.setDataSetSlot(2);
        tree->attach(&shared.store(), nullptr, 2);
        shared.load(document->RootElement(), "fuzz", StoragePath("fuzz", kStorageFull), infos);
        Exercise(shared, tree.get());
        tree->attach(nullptr, nullptr, 2);
    }
    {
        LinearSearcher linear;
        DetectorDatabase db(&linear);
        db.load(document->RootElement(), "fuzz", StoragePath("fuzz", kStorageFull), infos);
        Exercise(db, nullptr);
    }
    Detect(document->RootElement(), infos);
    DeleteXmlDocument(&document);

    // Every entry added by hand, with a running start, to both layouts.
    for (FeatureSearcher* kind : {static_cast<FeatureSearcher*>(tree.get()), static_cast<FeatureSearcher*>(nullptr)})
    {
        LinearSearcher linear;
        DetectorDatabase db(kind != nullptr ? kind : &linear);
        db.setDataSetSlot(3);
        if (kind != nullptr)
            tree->attach(&db.store(), nullptr, 3);
        uint64_t start = 0;
        for (const FeatureRange& entry : targets)
        {
            if (start + entry.count > features.size())
                break;
            DetectorTarget* target = entry.count % 2 == 0 ? static_cast<DetectorTarget*>(new PlanarDetectorTarget())
                                                         : static_cast<DetectorTarget*>(new ObjectDetectorTarget());
            target->name = entry.name;
            target->featureCount = entry.count;
            if (db.addTarget(target, features.data(), start, entry.count, 0) == DetectorDatabase::kNoSlot)
                delete target;
            start += entry.count;
        }
        Exercise(db, kind != nullptr ? tree.get() : nullptr);
        if (kind != nullptr)
            tree->attach(nullptr, nullptr, 3);
    }
    return 0;
}
