/*
 * Checks the type registry, the type ids that public classes report, and the pose and projection
 * helpers, each against fixed expected values. The first test works on the shared registry by name
 * and number; the second asks objects for the same ids through getType and isOfType, so the two
 * must agree on values such as 0x1115. The last test is independent of the registry and feeds each
 * matrix into the next step, so its calls depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/Api/Area.h"
#include "Tracking/Api/Base/TypeRegistry.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Api/Trackers.h"

namespace
{
using namespace VRIX;

TEST(KitPublicTypes, FixedIdsAndChains)
{
    TypeRegistry& types = TypeRegistry::instance();
    // The registry is a single shared instance, so a new name registered earlier in the same
    // process would raise this count.
    EXPECT_EQ(types.entryCount(), 50u);  // the placeholder and 49 names
    struct Row
    {
        const char* name;
        uint16_t id;
    };
    // The last two rows pin the failure answer: an empty or unknown name gives 0.
    const Row rows[] = {{"Tracker", 0x1101},
                        {"ObjectTracker", 0x1102},
                        {"ObjectTargetRawBuilder", 0x1106},
                        {"Trackable", 0x1107},
                        {"ImageTargetLive", 0x1115},
                        {"TrackableResult", 0x1120},
                        {"SmartTerrainBuilder", 0x112E},
                        {"ReconstructionFromEnvironment", 0x1131},
                        {"", 0},
                        {"NoSuchType", 0}};
    for (const Row& row : rows)
        EXPECT_EQ(types.getTypeId(row.name), row.id) << row.name;

    // ImageTargetLive -> ImageTarget -> ObjectTarget -> Trackable.
    EXPECT_TRUE(types.isOfType(0x1115, 0x1107));
    EXPECT_TRUE(types.isOfType(0x1115, types.getTypeId("ObjectTarget")));
    EXPECT_FALSE(types.isOfType(0x1107, 0x1115));
    EXPECT_FALSE(types.isOfType(0x1120, 0x1107));  // unrelated roots
    EXPECT_TRUE(types.isOfType(types.getTypeId("SurfaceState"), types.getTypeId("SmartTerrainTrackable")));
    // 0x1101 to 0x1131 spans 49 values, as many as there are names, so 0x1100 and 0x1132 probe
    // just outside both ends.
    for (uint16_t x : {uint16_t(0), uint16_t(0x1100), uint16_t(0x1107), uint16_t(0x1131), uint16_t(0x1132)})
    {
        EXPECT_FALSE(types.isOfType(x, 0)) << x;
        EXPECT_FALSE(types.isOfType(0, x)) << x;
    }
    // Equal numbers are not enough: an id outside the range matches nothing, not even itself.
    EXPECT_FALSE(types.isOfType(0x1100, 0x1100));
    EXPECT_FALSE(types.isSameType(0x1132, 0x1132));
    EXPECT_TRUE(types.isSameType(0x1115, 0x1115));

    // Registering again answers the id and adds nothing; a new name is
    // appended with its base.
    EXPECT_EQ(types.registerType("ImageTargetLive", "Trackable"), 0x1115);
    EXPECT_EQ(types.registerType("", "Trackable"), 0);
    EXPECT_EQ(types.entryCount(), 50u);
}

TEST(KitPublicTypes, EveryPublicClassAnswersItsId)
{
    // Type queries have to work on an object built from null pointers.
    const ImageTargetLive live(nullptr, 1, nullptr, nullptr, 1);
    EXPECT_EQ(ImageTargetLive::getClassType(), 0x1115);
    EXPECT_EQ(live.getType(), 0x1115);
    EXPECT_TRUE(live.isOfType(Trackable::getClassType()));
    EXPECT_TRUE(live.isOfType(ImageTarget::getClassType()));
    EXPECT_FALSE(live.isOfType(MultiTarget::getClassType()));
    const ImageTargetResult result;
    EXPECT_TRUE(result.isOfType(ObjectTargetResult::getClassType()));
    EXPECT_TRUE(result.isOfType(TrackableResult::getClassType()));
    EXPECT_FALSE(result.isOfType(Trackable::getClassType()));
    ObjectTracker tracker(nullptr);
    EXPECT_EQ(tracker.getType(), 0x1102);
    EXPECT_TRUE(tracker.isOfType(Tracker::getClassType()));
    EXPECT_FALSE(tracker.start());  // no implementation: nothing to start
}

TEST(KitPoseTools, AreasMatricesAndProjection)
{
    EXPECT_EQ(Rectangle().getType(), 0);
    EXPECT_EQ(RectangleInt(1, 2, 3, 4).getType(), 1);
    const Rectangle reversed(5, 6, 1, 2);  // corners in any order, unchecked
    EXPECT_EQ(reversed.getRightBottomX(), 1);

    // The pose is three rows of four, with its translation 1, 2, 3 at indexes 3, 7 and 11. The GL
    // matrix is stored by columns, which moves it to 12, 13 and 14.
    const Matrix34F pose{{1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3}};
    const Matrix44F gl = Tool::convertPoseToGLMatrix(pose);
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(gl.data[i], expected[i]) << i;

    Matrix34F rotated = pose;
    // The axis has length 2 on purpose: without normalizing, element 1 would come out as -2
    // instead of -1.
    const float axis[3] = {0, 0, 2};
    Tool::setPoseRotation(rotated, axis, 90);
    EXPECT_NEAR(rotated.data[0], 0, 1e-6);
    EXPECT_NEAR(rotated.data[1], -1, 1e-6);
    EXPECT_NEAR(rotated.data[4], 1, 1e-6);
    EXPECT_NEAR(rotated.data[5], 0, 1e-6);
    EXPECT_EQ(rotated.data[3], 1);  // the translation stays
    Tool::setPoseRotation(rotated, nullptr, 30);  // no axis: identity rotation
    EXPECT_NEAR(rotated.data[0], 1, 1e-6);
    EXPECT_NEAR(rotated.data[1], 0, 1e-6);
    const float t[3] = {7, 8, 9};
    Tool::setPoseTranslation(rotated, t);
    // Index 7 ends the second row, so it takes the y value, 8.
    EXPECT_EQ(rotated.data[7], 8);

    // B A, column by column: a translation after a scale.
    Matrix44F scale{{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}};
    const Matrix44F product = Tool::multiplyMatrix44(scale, gl);
    EXPECT_EQ(product.data[0], 2);
    EXPECT_EQ(product.data[12], 1);
    // With the arguments swapped the scale acts last and doubles the x translation, 1 to 2.
    const Matrix44F reverse = Tool::multiplyMatrix44(gl, scale);
    EXPECT_EQ(reverse.data[12], 2);

    // No calibration: zeros.
    const Matrix44F projection = Tool::computeProjectionGL(nullptr, 1, 100);
    for (float value : projection.data)
        EXPECT_EQ(value, 0);
    // The default reflection never mirrors; on with a back camera mirrors
    // element 4, or element 0 in the orientations 0x10005014 and 0x10005015.
    Matrix44F p{{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    // Elements 0 and 4 both start at 1, so a sign flip in either one shows.
    Tool::mirrorProjectionForReflection(p, 0, false, 0x10005012);
    Tool::mirrorProjectionForReflection(p, 0, true, 0x10005014);
    EXPECT_EQ(p.data[0], 1);
    EXPECT_EQ(p.data[4], 1);
    Tool::mirrorProjectionForReflection(p, 1, false, 0x10005012);
    EXPECT_EQ(p.data[4], -1);
    // Setting 2 flips in the opposite case to setting 1, when the flag is true. This orientation
    // selects element 0.
    Tool::mirrorProjectionForReflection(p, 2, true, 0x10005015);
    EXPECT_EQ(p.data[0], -1);
    // A second flip would bring element 0 back to 1, so -1 shows the matrix was left alone.
    Tool::mirrorProjectionForReflection(p, 1, true, 0x10005015);  // agrees with the camera
    EXPECT_EQ(p.data[0], -1);
}
}
