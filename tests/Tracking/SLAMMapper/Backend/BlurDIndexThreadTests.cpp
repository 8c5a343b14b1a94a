// The BlurD place index called from two threads at once: each adds,
// queries and removes keyframes of its own while the other works, one also
// reloads the tree; the index lock serialises them.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Tracking/SLAMMapper/PlaceIndex/BlurDFeatureIndex.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "tests/support/BlurDTreeFiles.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TempFolderTest.h"

using namespace VRIX;

namespace
{
// The middle 160 x 120 of a rendered room frame, as packed rows.
std::vector<uint8_t> BlurDCrop(const ImageBuffer& image)
{
    // The result must be packed because BlurDImage is given only a width and height. The source
    // may have wider rows, so it is stepped by its own stride.
    std::vector<uint8_t> out(160 * 120);
    // Centres the crop: a 320 x 240 image would start at (80, 60). The image must be at least 160
    // x 120, or the offsets turn negative.
    const int32_t x0 = (image.width() - 160) / 2, y0 = (image.height() - 120) / 2;
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160; ++x)
            out[size_t(y * 160 + x)] = image.pixels()[int64_t(y0 + y) * image.stride() + x0 + x];
    return out;
}
}

class BlurDIndexThreads : public orvex::test::TempFolderTest
{
protected:
    BlurDIndexThreads() : TempFolderTest("blurd-threads") {}
};

TEST_F(BlurDIndexThreads, TwoCallersAddQueryAndRemoveAtOnce)
{
    const std::string path = folder + "/tree.ukm";
    ASSERT_TRUE(orvex::test::WriteBlurDTreeFile(
        path, orvex::test::KMeansBlurDTree(orvex::test::SceneTextureBlurDDescriptors(5, 128, 150), 8, 2, 3)));
    SLAMConfiguration configuration;
    configuration.blurD.treeFile = StoragePath(path.c_str(), kStorageFull);
    SmartPtr<BlurDFeatureIndex> index(new BlurDFeatureIndex(&configuration));
    ASSERT_TRUE(index->loadTree());
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(5);
    // Rendered before the second thread starts and only read afterwards, so the images need no
    // lock.
    const std::vector<uint8_t> images[2] = {
        BlurDCrop(orvex::test::RenderGrey(room, camera, orvex::test::SlamPose())),
        BlurDCrop(orvex::test::RenderGrey(room, camera,
                                     orvex::test::SlamPose::lookAt({0.3, 0.0, 0.0}, {-0.4, 0.5, 3.0})))};
    auto caller = [&](int which) {
        const BlurDImage image{images[which].data(), 160, 120};
        BlurDDetectorSettings settings;
        // At 100 pixels per feature, 19200 pixels allow at most 192 features.
        settings.areaPerFeature = 100.0f;
        for (uint32_t round = 0; round < 4; ++round)
        {
            // Caller 0 uses keys 100 to 103 and caller 1 uses 200 to 203, so neither can be
            // refused for, or remove, the other's keyframe.
            const uint32_t key = uint32_t(which + 1) * 100 + round;
            EXPECT_TRUE(index->addKeyframe(image, key, camera, settings));
            KitVector<BlurDFeatureIndex::BlurDFeature> features, found;
            if (index->keyframeFeatures(key, features))
                for (uint64_t i = 0; i < features.size() && i < 8; ++i)
                    index->query(features[i], found, 0.5f);
            // The reload comes while this caller's keyframe is still indexed, and perhaps the
            // other's too; both must still be removable afterwards.
            if (which == 1 && round == 1)
                index->loadTree();
            EXPECT_TRUE(index->removeKeyframe(key));
        }
    };
    std::thread other(caller, 1);
    caller(0);
    // Must come before the checks, and before the locals that the lambda captures by reference go
    // away.
    other.join();
    // Two callers times four rounds. The count is of additions, so neither the removals nor the
    // reload lowers it.
    EXPECT_EQ(index->keyframesIndexed(), 8);
    // An entry left behind by a removal, or filed twice around the reload, would show here.
    for (uint32_t leaf = 0; leaf < index->leafCount(); ++leaf)
        EXPECT_EQ(index->leafEntryCount(leaf), 0u);
}
