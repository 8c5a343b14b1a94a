/*
 * Checks the vocabulary tree built into the program, first its bytes and shape, then its use in
 * recognising a target. The first test reads the header fields, loads the tree and walks its nodes
 * to prove their numbering. The second extracts keypoints from four drawn textures, passes them
 * through a feature file into a database on that tree, and queries it with altered copies of one
 * texture. Tables must be built before extraction, and the database must be attached, loaded and
 * indexed before a query.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/KitXml.h"
#include "Tracking/ImageTargets/BuiltInVocabulary.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/VocabularyTree.h"
#include "Tracking/NaturalFeatureTracker/TargetInfo.h"
#include "tests/support/DetectorFixtures.h"
#include "tests/support/DetectorImages.h"
#include "tests/support/DetectorMemoryFiles.h"

using namespace VRIX;

namespace
{
// Copied bytewise because the header fields start at odd offsets such as 7 and 11, where a direct
// 32-bit read would be misaligned.
uint32_t U32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

using Image = orvex::test::TextureImage;
}

TEST(BuiltInVocabularyTest, IsACompleteEightWayTreeInPreOrder)
{
    const uint8_t* bytes = BuiltInVocabulary();
    ASSERT_EQ(BuiltInVocabularySize(), 208339u);
    EXPECT_EQ(std::memcmp(bytes, "SEARCHU", 7), 0);
    EXPECT_EQ(U32(bytes + 7), 9u);
    EXPECT_EQ(U32(bytes + 11), 4u);
    // Eight children per node over four levels give 1 + 8 + 64 + 512 = 585 nodes, and the 512
    // bottom nodes hold 8 words each, 4096 in all.
    EXPECT_EQ(U32(bytes + 23), 585u);
    EXPECT_EQ(U32(bytes + 27), 4096u);
    EXPECT_EQ(U32(bytes + 31), 44460u);
    // The 39 header bytes and the last two figures add up to the whole size: 39 + 44460 + 163840 =
    // 208339.
    EXPECT_EQ(U32(bytes + 35), 163840u);

    SmartPtr<VocabularyTree> tree(new VocabularyTree());
    ASSERT_TRUE(tree->loadBuiltIn(bytes, BuiltInVocabularySize()));
    ASSERT_EQ(tree->nodeCount(), 585u);
    ASSERT_EQ(tree->wordCount(), 4096u);
    EXPECT_EQ(tree->packedNodeCount(), 585u);
    // A subtree below the root has 1 + 8 + 64 = 73 nodes, so in pre-order the root's children lie
    // 73 apart.
    const int32_t rootChildren[8] = {1, 74, 147, 220, 293, 366, 439, 512};
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(tree->node(0).children[c], rootChildren[c]);
    EXPECT_EQ(tree->node(1).children[0], 2);
    EXPECT_EQ(tree->node(2).children[0], 3);
    // Bottom node k in pre-order holds words 8k..8k+7; every node has 8 children.
    uint32_t bottom = 0;
    for (uint64_t n = 0; n < 585; ++n)
    {
        const VocabularyTree::TreeNode& node = tree->node(n);
        ASSERT_EQ(node.childCount, 8u) << n;
        // A child without kWordBit is a node index, so this node is not at the bottom and holds no
        // words.
        if ((static_cast<uint32_t>(node.children[0]) & VocabularyTree::kWordBit) == 0)
            continue;
        // Node 3 is the first bottom node and holds words 0 to 7, node 4 holds 8 to 15, and the
        // last one ends at 4095.
        for (int c = 0; c < 8; ++c)
            ASSERT_EQ(static_cast<uint32_t>(node.children[c]), VocabularyTree::kWordBit | (8 * bottom + c)) << n;
        ++bottom;
    }
    EXPECT_EQ(bottom, 512u);
    EXPECT_EQ(tree->node(3).children[0], static_cast<int32_t>(VocabularyTree::kWordBit));
    for (uint64_t w = 0; w < 4096; ++w)
        ASSERT_GT(tree->word(w).inverseNorm, 0.0f);
}

// Targets' keypoints written as a feature file, loaded into a database on
// the shared tree and filed: keypoints of a turned, noisy copy of one
// target's texture are answered mostly with that target's features.
TEST(BuiltInVocabularyTest, AnswersATurnedCopyWithItsTarget)
{
    SmartPtr<VocabularyTree> tree(new VocabularyTree());
    ASSERT_TRUE(tree->loadBuiltIn(BuiltInVocabulary(), BuiltInVocabularySize()));
    auto extractor = std::make_unique<DetectionKeypointExtractor>();
    extractor->buildTables();
    const int32_t w = 400, h = 300;
    orvex::test::FeatureFile file;
    std::vector<orvex::test::DescribedTarget> described;
    std::vector<std::vector<uint8_t>> textures;
    for (uint32_t t = 0; t < 4; ++t)
    {
        // The textures are kept because the queries are made from one of them later.
        textures.push_back(orvex::test::DrawTexture(w, h, 500 + t));
        Image image(w, h, textures.back());
        KitVector<TargetKeypoint> keypoints;
        extractor->extractTargetKeypoints(image.image, keypoints, 0, 500, nullptr, nullptr);
        const std::string name = "target" + std::to_string(t);
        // Features are appended target by target, in the same order as these counts.
        file.targets.push_back({name, static_cast<uint32_t>(keypoints.size())});
        described.push_back({"ImageTarget", name, "400 300", "", ""});
        for (const TargetKeypoint& k : keypoints)
        {
            orvex::test::PlanarFeatureRecord r;
            r.x = k.x;
            r.y = k.y;
            r.orientation = k.orientation;
            std::memcpy(r.descriptor.v, k.descriptor, 36);
            file.features.push_back(r);
        }
    }
    orvex::test::RegisteredKitFile feat("vocabulary/config.feat", orvex::test::WriteFeatureFile(file));
    const std::string xml = orvex::test::TrackingElement(described);
    std::unique_ptr<TiXmlDocument> document(ParseXmlText(xml.data(), xml.size()));
    TargetInfoTable infos;
    // The table gets an entry for each name before the database loads with it.
    for (const auto& d : described)
        infos.insert(d.name.c_str())->kind = 0;
    DetectorDatabase db(tree.get());
    db.setDataSetSlot(1);
    // The tree now points at the database's store until the call with null at the end.
    ASSERT_TRUE(tree->attach(&db.store(), nullptr, 1));
    ASSERT_EQ(db.load(document->RootElement(), "vocabulary", StoragePath("vocabulary", kStorageFull), infos), 1);
    ASSERT_EQ(db.targets().size(), 4u);
    ASSERT_EQ(db.indexAll(), 1);

    // Turned, scaled and noisy copies of target 2.
    const uint32_t wanted = 2;
    const struct
    {
        double angle, scale;
        int32_t noise;
    } copies[] = {{0.5, 0.95, 3}, {2.5, 1.0, 3}, {4.0, 1.05, 3}};
    for (const auto& copy : copies)
    {
        Image turned(w, h, orvex::test::RotateTexture(textures[wanted], w, h, copy.angle, copy.scale, copy.noise, 77));
        KitVector<FrameKeypoint> queries;
        extractor->extractFrameKeypoints(&turned.image, nullptr, nullptr, nullptr, queries, nullptr);
        ASSERT_GT(queries.size(), 100u);
        int answered = 0, right = 0;
        NeighbourList list;
        for (const FrameKeypoint& q : queries)
        {
            tree->query(q.descriptor, q.inverseNorm, list, 0.2f);
            if (list.count == 0)
                continue;
            ++answered;
            // Only the first neighbour counts, and the low 20 bits of its targetId are compared
            // with the wanted target's slot.
            right += (list.entries[0].feature->targetId & 0xFFFFF) == db.slots()[wanted]->slot ? 1 : 0;
        }
        ASSERT_GT(answered, 50) << copy.angle;
        // More than 60 percent must be right: with 51 answers, 31 pass (310 > 306) and 30 do not.
        EXPECT_GT(right * 10, answered * 6) << copy.angle << ": " << right << " of " << answered;
    }
    db.unindexAll();
    // The tree was declared first and so outlives the database. Detaching here keeps it from
    // holding a pointer to a destroyed store.
    tree->attach(nullptr, nullptr, 1);
}
