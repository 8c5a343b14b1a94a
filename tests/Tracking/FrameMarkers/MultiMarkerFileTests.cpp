// Multi-marker target files written here: settings that carry over and
// those that start again at each member, the two placements, the ids and
// files it passes over.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/MultiMarkerFile.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

class MultiMarkerFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "multi-marker-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::unique_ptr<TargetMultiMarker> Load(const std::string& text)
    {
        const std::string path = root + "/target.txt";
        std::ofstream(path) << text;
        return std::unique_ptr<TargetMultiMarker>(loadMultiMarkerTarget("multi", StoragePath(path.c_str(), kStorageFull)));
    }
    static int32_t IdOf(const MultiMarkerMember& member) { return static_cast<MarkerSimpleId*>(member.marker)->markerId; }
    std::string root;
};

TEST_F(MultiMarkerFiles, SettingsCarryOverOrStartAgain)
{
    std::unique_ptr<TargetMultiMarker> target =
        Load("# two members\nsize: 40\nsimple-id: 3\noffset: 100 0\nsimple-id: 4\nrotation: 90\n");
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->members.size(), 2u);
    const MultiMarkerMember& first = target->members[0];
    const MultiMarkerMember& second = target->members[1];
    EXPECT_EQ(IdOf(first), 3);
    EXPECT_EQ(first.offset[0], 100);
    EXPECT_EQ(first.angle, 0);
    EXPECT_EQ(first.marker->width, 40);
    EXPECT_EQ(IdOf(second), 4);
    EXPECT_EQ(second.offset[0], 100);  // the offset carries over
    EXPECT_FLOAT_EQ(second.angle, 90 * 0.017452778f);
    EXPECT_EQ(second.marker->width, 40);

    // A scale halves sides and offsets; a rotation before the first member
    // does nothing; an id past 511 is skipped.
    target = Load("rotation: 45\nscale: 0.5\nsize: 40\noffset: 10 20 30\nsimple-id: 600\nsimple-id: 1\nsimple-id: 2\n");
    ASSERT_EQ(target->members.size(), 2u);
    EXPECT_EQ(IdOf(target->members[0]), 1);
    EXPECT_EQ(target->members[0].marker->width, 20);
    EXPECT_EQ(target->members[0].angle, 0);
    EXPECT_EQ(target->members[0].offset[1], 10);
    EXPECT_EQ(target->members[1].marker->width, 20);
}

TEST_F(MultiMarkerFiles, DirectionsPlaceOneMemberAndTheNextIsPlanarAgain)
{
    std::unique_ptr<TargetMultiMarker> target = Load("size: 2\nsimple-id: 5\nright: 0 0 1\nsimple-id: 6\n");
    ASSERT_EQ(target->members.size(), 2u);
    // By directions: x along (0, 0, 1), the corners off the xy plane.
    EXPECT_EQ(target->members[0].rotation[2], 1);
    EXPECT_EQ(target->members[0].corners[0][2], -1);
    // Planar again: rotation rows (1, 0, 0), (0, 1, 0).
    EXPECT_EQ(target->members[1].rotation[0], 1);
    EXPECT_EQ(target->members[1].corners[0][2], 0);
}

TEST_F(MultiMarkerFiles, EmptyLongAndMissingFiles)
{
    std::unique_ptr<TargetMultiMarker> empty = Load("");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->members.empty());
    // A line of 300 characters is read in pieces: its tail is no keyword.
    std::unique_ptr<TargetMultiMarker> longLine = Load(std::string(300, 'x') + "simple-id: 9\nsimple-id: 8\n");
    ASSERT_EQ(longLine->members.size(), 1u);
    EXPECT_EQ(IdOf(longLine->members[0]), 8);
    EXPECT_EQ(loadMultiMarkerTarget("none", StoragePath((root + "/missing.txt").c_str(), kStorageFull)), nullptr);
    EXPECT_EQ(loadMultiMarkerTarget("folder", StoragePath(root.c_str(), kStorageFull)), nullptr);
}
}
