/*
 * Turns a bone's values into a local rotation in stages: AngleOf scales each value to an angle by
 * its axis limit, and RotationFromAngles joins the three angles into a quaternion in the bone's
 * axes frame, through half-angle tangents except for type 3. AnglesOf and ValueOf run the stages
 * in reverse, so a change in one direction needs its match in the other. FoldMissingBoneDoFs has
 * to come before ApplyBodyDoFs, which skips bones the human lacks and would lose their values.
 */
#include "Runtime/Galvrin/MuscleSpace.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
namespace
{
// Just under pi / 2 (1.5707963), where the tangent in WrappedHalfTangent would run off to
// infinity.
constexpr float kHalfAngleLimit = 1.5707954f;
// Replaces a w of exactly 0, a half turn, so that the division by w gives a large tangent and not
// an infinity or NaN.
constexpr float kSmallW = 0.000001f;

// Per human bone 0-23, the DoF driving its x (twist), y and z axes (-1: none).
constexpr int8_t kBoneChannels[kHumanBoneCount][3] = {
    {-1, -1, -1},  // Hips
    {20, 19, 18}, {28, 27, 26},  // upper legs
    {22, -1, 21}, {30, -1, 29},  // lower legs
    {-1, 24, 23}, {-1, 32, 31},  // feet
    {2, 1, 0},    // Spine
    {5, 4, 3},    // Chest
    {8, 7, 6},    // Neck
    {11, 10, 9},  // Head
    {-1, 35, 34}, {-1, 44, 43},  // shoulders
    {38, 37, 36}, {47, 46, 45},  // upper arms
    {40, -1, 39}, {49, -1, 48},  // lower arms
    {-1, 42, 41}, {-1, 51, 50},  // hands
    {-1, -1, 25}, {-1, -1, 33},  // toes
    {-1, 13, 12}, {-1, 15, 14},  // eyes
    {-1, 17, 16},                // Jaw
};

float Sign(float v)
{
    return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f;
}

// +1 or -1 by the sign bit (an axis sign of 0 counts as positive).
float AxisSign(float s)
{
    return std::signbit(s) ? -1.0f : 1.0f;
}

// A value to its angle by the axis limits; a limit of the wrong sign takes the value itself.
float AngleOf(float v, float minimum, float maximum)
{
    // A value of -1 or 1 reaches the limit on its side: -0.5 with a minimum of -0.8 gives -0.4.
    // Nothing is clamped, so 2 with a maximum of 1.2 gives 2.4.
    if (v < 0.0f)
        return minimum <= 0.0f ? -v * minimum : v;
    if (v > 0.0f)
        return maximum >= 0.0f ? v * maximum : v;
    return 0.0f;
}

float ValueOf(float a, float minimum, float maximum)
{
    // A limit of 0 gives 0 instead of a division by zero, and one of the wrong sign hands the
    // angle back, as in AngleOf. An angle of -0.4 with a minimum of -0.8 gives -0.5.
    if (a < 0.0f)
        return minimum < 0.0f ? -a / minimum : minimum > 0.0f ? a : 0.0f;
    return maximum > 0.0f ? a / maximum : maximum < 0.0f ? a : 0.0f;
}

float AxisComponent(const float4& v, int c)
{
    return c == 0 ? v.x : c == 1 ? v.y : v.z;
}

float4 AxisRotation(int axis, float angle)
{
    const float h = 0.5f * angle;
    const float s = FastSin(h);
    return float4{axis == 0 ? s : 0.0f, axis == 1 ? s : 0.0f, axis == 2 ? s : 0.0f, FastCos(h)};
}

const Axes* AxesOf(const Skeleton& skeleton, uint32_t node)
{
    return NodeAxes(skeleton, node);
}

bool Holds(const Skeleton& skeleton, const SkeletonPose& pose, uint32_t node)
{
    return !skeleton.m_Node.IsNull() && node < skeleton.m_Count && !pose.m_X.IsNull() && node < pose.m_Count;
}
}

float FastAtan2(float y, float x)
{
    const float ay = std::fabs(y), ax = std::fabs(x);
    // Keeps the polynomial's input within [0, 1]; the floor under the divisor makes (0, 0) give 0.
    // For y = 1 and x = -2, m is 0.5, p about 0.4616, and the mirroring for x < 0 gives about
    // 2.680.
    const float m = std::min(ay, ax) / std::max(std::max(ay, ax), 1.1754944e-38f);
    float p = m * (0.970562756f - 0.18951416f * m * m);
    if (ay > ax)
        p = 0.5f * kPi - p;
    if (x < 0.0f)
        p = kPi - p;
    return std::signbit(y) ? -p : p;
}

float FastAsin(float s)
{
    // Rounding can push a sine past 1, which would put a negative number under the root. An input
    // of 1 gives 1.57046, slightly less than pi / 2, so FastAcos(1) is about 0.0003.
    const float a = std::min(std::fabs(s), 1.0f);
    const float r = 1.57046f - std::sqrt(1.0f - a) * (1.57046f - 0.202755f * a + 0.0472596f * a * a);
    return std::signbit(s) ? -r : r;
}

float FastAcos(float s)
{
    return 0.5f * kPi - FastAsin(s);
}

namespace
{
// tan(a / 2) of an angle wrapped into a turn, its half clamped short of a
// quarter turn, through the polynomial sine and cosine.
float WrappedHalfTangent(float a)
{
    const float m = std::fabs(a) + kPi;
    // Whole turns drop out: for 270 degrees m is 2.5 pi, one turn is taken off and then pi, which
    // leaves -90 degrees and a tangent of about -1.
    const float wrapped = Sign(a) * ((m - std::trunc(m / (2.0f * kPi)) * 2.0f * kPi) - kPi);
    const float h = std::min(std::max(0.5f * wrapped, -kHalfAngleLimit), kHalfAngleLimit);
    return FastSin(h) / FastCos(h);
}

// A local rotation from the three angles in the axes' frame, by its type.
float4 RotationFromAngles(const Axes& axes, const float a[3])
{
    float4 r;
    if (axes.m_Type == 3)
        r = Multiply(Multiply(AxisRotation(2, a[2]), AxisRotation(1, a[1])), AxisRotation(0, a[0]));
    else
    {
        float t[3];
        for (int c = 0; c < 3; ++c)
            t[c] = WrappedHalfTangent(a[c]) * AxisSign(AxisComponent(axes.m_Sgn, c));
        // The products of a swing (0, t1, t2, 1) and a twist (t0, 0, 0, 1) multiplied out, with
        // the swing on the left in type 1 and the twist on the left in type 2, which flips the
        // cross terms.
        if (axes.m_Type == 1)
            r = float4{t[0], t[1] + t[0] * t[2], t[2] - t[0] * t[1], 1.0f};
        else if (axes.m_Type == 2)
            r = float4{t[0], t[1] - t[0] * t[2], t[2] + t[0] * t[1], 1.0f};
        else
            r = float4{t[0], t[1], t[2], 1.0f};
        r = Normalize(r);
    }
    return Normalize(Multiply(Multiply(axes.m_PreQ, r), Conjugate(axes.m_PostQ)));
}

// RotationFromAngles undone.
void AnglesOf(const Axes& axes, const float4& q, float a[3])
{
    const float4 r = Normalize(Multiply(Multiply(Conjugate(axes.m_PreQ), q), axes.m_PostQ));
    if (axes.m_Type == 3)
    {
        // The angles of the z * y * x product that type 3 builds; m_Sgn plays no part for this
        // type in either direction.
        a[0] = FastAtan2(2.0f * (r.w * r.x + r.y * r.z), 1.0f - 2.0f * (r.x * r.x + r.y * r.y));
        a[1] = FastAsin(2.0f * (r.w * r.y - r.z * r.x));
        a[2] = FastAtan2(2.0f * (r.w * r.z + r.x * r.y), 1.0f - 2.0f * (r.y * r.y + r.z * r.z));
        return;
    }
    const float w = r.w != 0.0f ? r.w : kSmallW;
    // Dividing by w undoes the normalising and makes q and -q give the same angles.
    const float p[3] = {r.x / w, r.y / w, r.z / w};
    float t[3] = {p[0], p[1], p[2]};
    // Solves the cross-term equations for t1 and t2. In type 1, t = (1, 0.5, 0.25) gives p = (1,
    // 0.75, -0.25) and d = 2, so t1 comes back as (0.75 + 0.25) / 2 = 0.5.
    const float d = 1.0f + p[0] * p[0];
    if (axes.m_Type == 1)
    {
        t[1] = (p[1] - p[0] * p[2]) / d;
        t[2] = (p[2] + p[0] * p[1]) / d;
    }
    else if (axes.m_Type == 2)
    {
        t[1] = (p[1] + p[0] * p[2]) / d;
        t[2] = (p[2] - p[0] * p[1]) / d;
    }
    for (int c = 0; c < 3; ++c)
        a[c] = 2.0f * std::atan(AxisSign(AxisComponent(axes.m_Sgn, c)) * t[c]);
}
}

void SetNodeDoFs(const Skeleton& skeleton, SkeletonPose& pose, const float4& values, uint32_t node)
{
    if (!Holds(skeleton, pose, node))
        return;
    const Axes* axes = AxesOf(skeleton, node);
    // Without axes there are no limits and no frame, so the values are taken as the rotation's x /
    // w, y / w and z / w, which GetNodeDoFs reads back.
    if (axes == nullptr)
    {
        pose.m_X[node].q = Normalize(float4{values.x, values.y, values.z, 1.0f});
        return;
    }
    float a[3];
    for (int c = 0; c < 3; ++c)
        a[c] = AngleOf(AxisComponent(values, c), AxisComponent(axes->m_Limit.m_Min, c),
                       AxisComponent(axes->m_Limit.m_Max, c));
    pose.m_X[node].q = RotationFromAngles(*axes, a);
}

float4 GetNodeDoFs(const Skeleton& skeleton, const SkeletonPose& pose, uint32_t node)
{
    if (!Holds(skeleton, pose, node))
        return float4{};
    const float4 q = pose.m_X[node].q;
    const Axes* axes = AxesOf(skeleton, node);
    if (axes == nullptr)
    {
        const float w = q.w != 0.0f ? q.w : kSmallW;
        return float4{q.x / w, q.y / w, q.z / w, 0.0f};
    }
    float a[3];
    AnglesOf(*axes, q, a);
    float4 values;
    values.x = ValueOf(a[0], axes->m_Limit.m_Min.x, axes->m_Limit.m_Max.x);
    values.y = ValueOf(a[1], axes->m_Limit.m_Min.y, axes->m_Limit.m_Max.y);
    values.z = ValueOf(a[2], axes->m_Limit.m_Min.z, axes->m_Limit.m_Max.z);
    return values;
}

float4 AngleVector(const float4& q)
{
    const float w = q.w != 0.0f ? q.w : kSmallW;
    return float4{2.0f * std::atan(q.x / w), 2.0f * std::atan(q.y / w), 2.0f * std::atan(q.z / w), 0.0f};
}

float4 RotationFromAngleVector(const float4& a)
{
    return Normalize(float4{WrappedHalfTangent(a.x), WrappedHalfTangent(a.y), WrappedHalfTangent(a.z), 1.0f});
}

bool GetNodeAngles(const Skeleton& skeleton, const float4& q, uint32_t node, float4& angles)
{
    if (skeleton.m_Node.IsNull() || node >= skeleton.m_Count)
        return false;
    const Axes* axes = AxesOf(skeleton, node);
    if (axes == nullptr)
        return false;
    float a[3];
    AnglesOf(*axes, q, a);
    angles = float4{a[0], a[1], a[2], 0.0f};
    return true;
}

float4 RotationFromNodeAngles(const Skeleton& skeleton, const float4& angles, uint32_t node)
{
    const Axes* axes = skeleton.m_Node.IsNull() || node >= skeleton.m_Count ? nullptr : AxesOf(skeleton, node);
    if (axes == nullptr)
        return float4{0.0f, 0.0f, 0.0f, 1.0f};
    const float a[3] = {angles.x, angles.y, angles.z};
    return RotationFromAngles(*axes, a);
}

void FoldMissingBoneDoFs(const Human& human, HumanPose& pose)
{
    float* dof = pose.m_DoFArray;
    auto fold = [dof](int to, int from, float share) {
        dof[to] += share * dof[from];
    };
    // A neck value of 0.2 and a head value of 0.3 make 0.5, with no clamp on the sum. Clearing the
    // source means that folding the same pose twice adds nothing more.
    if (human.m_HumanBoneIndex[9] < 0)  // neck onto head
        for (int k = 0; k < 3; ++k)
            fold(9 + k, 6 + k, 1.0f), dof[6 + k] = 0.0f;
    if (human.m_HumanBoneIndex[8] < 0)  // chest onto spine
        for (int k = 0; k < 3; ++k)
            fold(0 + k, 3 + k, 1.0f), dof[3 + k] = 0.0f;
    if (human.m_HumanBoneIndex[11] < 0)  // left shoulder onto the arm
    {
        // Only part of the shoulder's z and y reaches the upper arm: 0.4 in value 34 adds 0.06 to
        // value 36, and the rest is dropped.
        fold(36, 34, 0.15f), fold(37, 35, 0.28125f);
        dof[34] = dof[35] = 0.0f;
    }
    if (human.m_HumanBoneIndex[12] < 0)
    {
        fold(45, 43, 0.15f), fold(46, 44, 0.28125f);
        dof[43] = dof[44] = 0.0f;
    }
}

void ApplyFingerDoFs(const Hand& hand, const Skeleton& skeleton, const float* dofs, SkeletonPose& local)
{
    for (uint32_t f = 0; f < kFingerCount; ++f)
        for (uint32_t p = 0; p < kPhalanxCount; ++p)
        {
            const int32_t node = hand.m_HandBoneIndex[3 * f + p];
            if (node < 0)
                continue;
            // Each finger has four values: 4f and 4f + 1 bend the first phalanx in z and y, 4f + 2
            // and 4f + 3 the other two in z. Finger 1, phalanx 2 is bone 5 and reads value 7.
            static const uint32_t kStretch[kPhalanxCount] = {0, 2, 3};
            const float4 values{0.0f, p == 0 ? dofs[4 * f + 1] : 0.0f, dofs[4 * f + kStretch[p]], 0.0f};
            SetNodeDoFs(skeleton, local, values, static_cast<uint32_t>(node));
        }
}

void ApplyBodyDoFs(const Human& human, const HumanPose& pose, SkeletonPose& local)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    if (skeleton == nullptr)
        return;
    // Starts past the hips, which no value drives.
    for (uint32_t bone = 1; bone < kHumanBoneCount; ++bone)
    {
        const int32_t node = human.m_HumanBoneIndex[bone];
        if (node < 0)
            continue;
        float v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = kBoneChannels[bone][c] >= 0 ? pose.m_DoFArray[kBoneChannels[bone][c]] : 0.0f;
        // An axis without a channel is set to 0, not left as the pose had it. Only local rotations
        // change, so globals computed earlier no longer match.
        SetNodeDoFs(*skeleton, local, float4{v[0], v[1], v[2], 0.0f}, static_cast<uint32_t>(node));
    }
    if (human.m_HasLeftHand && !human.m_LeftHand.IsNull())
        ApplyFingerDoFs(*human.m_LeftHand, *skeleton, pose.m_LeftHandPose.m_DoFArray, local);
    if (human.m_HasRightHand && !human.m_RightHand.IsNull())
        ApplyFingerDoFs(*human.m_RightHand, *skeleton, pose.m_RightHandPose.m_DoFArray, local);
}
}
