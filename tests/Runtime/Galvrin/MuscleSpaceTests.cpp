#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/MuscleSpace.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "tests/support/AnimationFixtures.h"

namespace muscle_space_tests
{
using namespace galvrin;

// Double-precision quaternions for the references.
struct Q
{
    double x = 0, y = 0, z = 0, w = 1;
};
Q Mul(const Q& a, const Q& b)
{
    return Q{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
             a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
Q About(int axis, double angle)
{
    Q q;
    (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = std::sin(angle / 2);
    q.w = std::cos(angle / 2);
    return q;
}
Q Of(const float4& q)
{
    return Q{q.x, q.y, q.z, q.w};
}
void ExpectRotation(const Q& expected, const float4& actual, const char* what, double tolerance = 1e-3)
{
    const double sign = expected.x * actual.x + expected.y * actual.y + expected.z * actual.z + expected.w * actual.w < 0
                            ? -1
                            : 1;
    EXPECT_NEAR(expected.x, sign * actual.x, tolerance) << what;
    EXPECT_NEAR(expected.y, sign * actual.y, tolerance) << what;
    EXPECT_NEAR(expected.z, sign * actual.z, tolerance) << what;
    EXPECT_NEAR(expected.w, sign * actual.w, tolerance) << what;
}

// One node with axes of the given type; pre and post rotations turn the frame.
struct OneBone
{
    memory::ChainedAllocator allocator{4096};
    Skeleton& skeleton = *CreateSkeleton(2, 1, allocator);
    SkeletonPose pose;
    xform x[2];
    Axes& axes = skeleton.m_AxesArray[0];
    explicit OneBone(uint32_t type)
    {
        skeleton.m_Node[1].m_ParentId = 0;
        skeleton.m_Node[1].m_AxesId = 0;
        axes.m_Type = type;
        axes.m_PreQ = float4{0.0f, 0.38268343f, 0.0f, 0.92387953f};
        axes.m_PostQ = float4{0.25881905f, 0.0f, 0.0f, 0.96592583f};
        axes.m_Sgn = float4{1.0f, -1.0f, 1.0f, 1.0f};
        axes.m_Limit.m_Min = float4{-0.5f, -0.6f, -0.7f, 0.0f};
        axes.m_Limit.m_Max = float4{0.8f, 0.9f, 1.0f, 0.0f};
        pose.m_Count = 2;
        pose.m_X.Set(x);
    }
    // The rotation in the axes' own frame (pre and post undone).
    Q Inner()
    {
        const Q q = Of(x[1].q);
        const Q pre = Of(axes.m_PreQ), post = Of(axes.m_PostQ);
        return Mul(Mul(Q{-pre.x, -pre.y, -pre.z, pre.w}, q), post);
    }
};

TEST(MuscleSpace, ValuesToRotationsAndBack)
{
    for (uint32_t type : {0u, 1u, 2u, 3u, 7u})
    {
        OneBone bone(type);
        const std::string what = "type " + std::to_string(type);
        // Zero values: the frame alone.
        SetNodeDoFs(bone.skeleton, bone.pose, float4{}, 1);
        ExpectRotation(Mul(Of(bone.axes.m_PreQ), Q{-bone.axes.m_PostQ.x, 0, 0, bone.axes.m_PostQ.w}), bone.x[1].q,
                       what.c_str());
        // There and back (type 3 too: both directions take the limit rule;
        // its angles come back through the polynomial arc tangent, within
        // 0.0055 rad of the true one, so within 0.01 of the values here).
        SetNodeDoFs(bone.skeleton, bone.pose, float4{0.3f, -0.4f, 0.5f, 0.0f}, 1);
        const float4 back = GetNodeDoFs(bone.skeleton, bone.pose, 1);
        const float tolerance = type == 3 ? 0.01f : 1e-3f;
        EXPECT_NEAR(0.3f, back.x, tolerance) << what;
        EXPECT_NEAR(-0.4f, back.y, tolerance) << what;
        EXPECT_NEAR(0.5f, back.z, tolerance) << what;
        EXPECT_EQ(0.0f, back.w) << what;
    }

    // Type 3 is z after y after x, with no axis signs.
    OneBone euler(3);
    SetNodeDoFs(euler.skeleton, euler.pose, float4{0.3f, -0.4f, 0.5f, 0.0f}, 1);
    const Q expected = Mul(Mul(About(2, 0.5 * 1.0), About(1, -0.4 * 0.6)), About(0, 0.3 * 0.8));
    // (The polynomial cosine is 4e-4 low near 1, which turns small angles
    // by up to a few thousandths of a radian more.)
    ExpectRotation(expected, [&] {
        const Q inner = euler.Inner();
        return float4{float(inner.x), float(inner.y), float(inner.z), float(inner.w)};
    }(), "type 3", 3e-3);
    const float4 signed1 = euler.x[1].q;
    euler.axes.m_Sgn = float4{-1.0f, -1.0f, -1.0f, 1.0f};
    SetNodeDoFs(euler.skeleton, euler.pose, float4{0.3f, -0.4f, 0.5f, 0.0f}, 1);
    EXPECT_EQ(signed1, euler.x[1].q) << "type 3 ignores the signs";
    // Type 0 does not: the y axis turns the other way.
    OneBone plain(0);
    plain.axes.m_PreQ = plain.axes.m_PostQ = float4{0.0f, 0.0f, 0.0f, 1.0f};
    plain.axes.m_Sgn = float4{1.0f, 1.0f, 1.0f, 1.0f};
    SetNodeDoFs(plain.skeleton, plain.pose, float4{0.0f, 1.0f, 0.0f, 0.0f}, 1);
    ExpectRotation(About(1, 0.9), plain.x[1].q, "y by its maximum");
    plain.axes.m_Sgn.y = -1.0f;
    SetNodeDoFs(plain.skeleton, plain.pose, float4{0.0f, 1.0f, 0.0f, 0.0f}, 1);
    ExpectRotation(About(1, -0.9), plain.x[1].q, "y by its maximum, signed");

    // No axes: the values are the rotation's vector part over w.
    OneBone none(0);
    none.skeleton.m_Node[1].m_AxesId = -1;
    SetNodeDoFs(none.skeleton, none.pose, float4{0.1f, 0.2f, -0.2f, 0.0f}, 1);
    ExpectRotation(Q{0.1 / 1.0440307, 0.2 / 1.0440307, -0.2 / 1.0440307, 1 / 1.0440307}, none.x[1].q, "no axes", 1e-5);
    const float4 raw = GetNodeDoFs(none.skeleton, none.pose, 1);
    EXPECT_NEAR(0.2f, raw.y, 1e-5f);
    // A node past the pose changes nothing.
    SetNodeDoFs(none.skeleton, none.pose, float4{0.5f, 0.0f, 0.0f, 0.0f}, 2);
    EXPECT_EQ(float4{}, GetNodeDoFs(none.skeleton, none.pose, 5));
}

// Values to angles on one axis: by the limit of the value's side, the value
// itself under a limit of the wrong sign, wrapped into one turn.
TEST(MuscleSpace, LimitsAndWrapping)
{
    struct Case
    {
        const char* what;
        float value;
        float minimum;
        float maximum;
        double angle;
    } cases[] = {
        {"1 with a maximum of 0.8", 1.0f, -0.5f, 0.8f, 0.8},
        {"-1 with a minimum of -0.5", -1.0f, -0.5f, 0.8f, -0.5},
        {"5 with a maximum of 0.8 wraps", 5.0f, -0.5f, 0.8f, 4.0 - 2 * M_PI},
        {"a positive minimum", -0.3f, 0.2f, 0.8f, -0.3},
        {"a negative maximum", 0.3f, -0.5f, -0.2f, 0.3},
        {"a zero minimum", -0.3f, 0.0f, 0.8f, 0.0},
    };
    for (const Case& c : cases)
    {
        OneBone bone(0);
        bone.axes.m_PreQ = bone.axes.m_PostQ = float4{0.0f, 0.0f, 0.0f, 1.0f};
        bone.axes.m_Sgn = float4{1.0f, 1.0f, 1.0f, 1.0f};
        bone.axes.m_Limit.m_Min.x = c.minimum;
        bone.axes.m_Limit.m_Max.x = c.maximum;
        SetNodeDoFs(bone.skeleton, bone.pose, float4{c.value, 0.0f, 0.0f, 0.0f}, 1);
        ExpectRotation(About(0, c.angle), bone.x[1].q, c.what);
    }

    // The polynomial arc tangent and arc sine against the library's.
    for (float y : {-3.0f, -0.5f, 0.0f, 0.25f, 2.0f})
        for (float x : {-2.0f, -0.1f, 0.5f, 4.0f})
            EXPECT_NEAR(std::atan2(y, x), FastAtan2(y, x), 0.0055f) << y << " " << x;
    for (float s : {-1.0f, -0.6f, 0.0f, 0.3f, 0.99f})
    {
        EXPECT_NEAR(std::asin(s), FastAsin(s), 1e-3f) << s;
        EXPECT_NEAR(std::acos(s), FastAcos(s), 1e-3f) << s;
    }
}

TEST(MuscleSpace, MissingBonesFoldOntoTheirNeighbours)
{
    Human human;
    for (int i = 0; i < kHumanBoneCount; ++i)
        human.m_HumanBoneIndex[i] = i;
    HumanPose pose;
    pose.m_DoFArray[6] = 0.2f, pose.m_DoFArray[9] = 0.1f;     // neck and head nod
    pose.m_DoFArray[3] = 0.4f, pose.m_DoFArray[0] = 0.05f;    // chest and spine
    pose.m_DoFArray[34] = 1.0f, pose.m_DoFArray[35] = 1.0f;   // left shoulder
    pose.m_DoFArray[36] = 0.0f, pose.m_DoFArray[37] = 0.5f;   // left arm
    pose.m_DoFArray[43] = -1.0f, pose.m_DoFArray[44] = 2.0f;  // right shoulder
    HumanPose kept = pose;
    FoldMissingBoneDoFs(human, kept);
    EXPECT_EQ(0.2f, kept.m_DoFArray[6]) << "nothing missing, nothing moves";

    human.m_HumanBoneIndex[9] = -1;   // neck
    human.m_HumanBoneIndex[8] = -1;   // chest
    human.m_HumanBoneIndex[11] = -1;  // left shoulder
    human.m_HumanBoneIndex[12] = -1;  // right shoulder
    FoldMissingBoneDoFs(human, pose);
    EXPECT_FLOAT_EQ(0.3f, pose.m_DoFArray[9]);
    EXPECT_EQ(0.0f, pose.m_DoFArray[6]);
    EXPECT_FLOAT_EQ(0.45f, pose.m_DoFArray[0]);
    EXPECT_EQ(0.0f, pose.m_DoFArray[3]);
    EXPECT_FLOAT_EQ(0.15f, pose.m_DoFArray[36]);
    EXPECT_FLOAT_EQ(0.5f + 0.28125f, pose.m_DoFArray[37]);
    EXPECT_EQ(0.0f, pose.m_DoFArray[34]);
    EXPECT_FLOAT_EQ(-0.15f, pose.m_DoFArray[45]);
    EXPECT_FLOAT_EQ(0.5625f, pose.m_DoFArray[46]);
}

// The humanoid's bones and fingers from a pose: each bone's values read
// back from its rotation are the pose's channels for it (its axes are of
// type 3, set and read back through the polynomial functions: within 0.02,
// while two channels of one bone differ by 0.04 or more).
TEST(MuscleSpace, BodyAndFingersFromAHumanPose)
{
    orvex::test::AvatarHolder avatar;
    orvex::test::BuildHumanoidAvatar(avatar);
    Human& human = *avatar.constant->m_Human;
    const Skeleton& skeleton = *human.m_Skeleton;
    SkeletonPose& local = *human.m_SkeletonPose;
    HumanPose pose;
    for (int k = 0; k < kHumanMuscleCount; ++k)
        pose.m_DoFArray[k] = (0.1f + 0.02f * float(k)) * (k % 2 == 0 ? 1.0f : -1.0f);
    for (int k = 0; k < kHandMuscleCount; ++k)
        pose.m_LeftHandPose.m_DoFArray[k] = 0.1f + 0.04f * float(k);
    // The neck is gone: its rotation stays as it was.
    const uint32_t neck = static_cast<uint32_t>(human.m_HumanBoneIndex[9]);
    human.m_HumanBoneIndex[9] = -1;
    const xform neckBefore = local.m_X[neck];
    ApplyBodyDoFs(human, pose, local);
    EXPECT_EQ(neckBefore, local.m_X[neck]);

    struct Bone
    {
        int bone;
        int x, y, z;
    } bones[] = {{1, 20, 19, 18}, {3, 22, -1, 21}, {5, -1, 24, 23}, {7, 2, 1, 0}, {12, -1, 44, 43},
                 {16, 49, -1, 48}, {20, -1, -1, 33}, {23, -1, 17, 16}};
    for (const Bone& b : bones)
    {
        const float4 values = GetNodeDoFs(skeleton, local, static_cast<uint32_t>(human.m_HumanBoneIndex[b.bone]));
        const std::string what = "bone " + std::to_string(b.bone);
        EXPECT_NEAR(b.x >= 0 ? pose.m_DoFArray[b.x] : 0.0f, values.x, 0.02f) << what;
        EXPECT_NEAR(b.y >= 0 ? pose.m_DoFArray[b.y] : 0.0f, values.y, 0.02f) << what;
        EXPECT_NEAR(b.z >= 0 ? pose.m_DoFArray[b.z] : 0.0f, values.z, 0.02f) << what;
    }
    // The left index finger: spread and first stretch on the proximal
    // phalanx, the third stretch on the distal one.
    const Hand& hand = *human.m_LeftHand;
    const float4 proximal = GetNodeDoFs(skeleton, local, static_cast<uint32_t>(hand.m_HandBoneIndex[3]));
    EXPECT_NEAR(pose.m_LeftHandPose.m_DoFArray[5], proximal.y, 0.02f);
    EXPECT_NEAR(pose.m_LeftHandPose.m_DoFArray[4], proximal.z, 0.02f);
    const float4 distal = GetNodeDoFs(skeleton, local, static_cast<uint32_t>(hand.m_HandBoneIndex[5]));
    EXPECT_NEAR(0.0f, distal.y, 0.02f);
    EXPECT_NEAR(pose.m_LeftHandPose.m_DoFArray[7], distal.z, 0.02f);
}
}
