#include "tests/support/TrackingSequences.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/UnrecordedLocalWork.h"
#include "Tracking/NaturalFeatureTracker/TargetFeatures.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

#include "tests/support/DatasetWriter.h"
#include "tests/support/DetectorImages.h"
#include "tests/support/DetectorTextures.h"

namespace orvex::test
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
// Corner motion a frame stays below this (the tracker's budget is 8).
constexpr float kMostMotion = 7.5f;

// Renderer's pose of the path at s in [0, 1]: scale 0.5-2 about a distance
// of 2.5, in-plane turns of 30 degrees, tilt to 45 degrees, a drifting centre.
WarpPose PathPose(double s)
{
    const double k = std::pow(2.0, std::sin(2.0 * kPi * s));
    const double z = 2.5 / k;
    const double inPlane = 30.0 * std::sin(4.0 * kPi * s);
    const double tilt = 45.0 * std::pow(std::sin(2.0 * kPi * s), 2.0);
    const double x = 0.12 * z * std::sin(6.0 * kPi * s), y = 0.08 * z * std::sin(2.0 * kPi * s + 1.0);
    return TargetPose(static_cast<float>(inPlane), static_cast<float>(tilt), static_cast<float>(z),
                      static_cast<float>(x), static_cast<float>(y));
}

void Project(const WarpCamera& camera, const float* m, const float P[3], float out[2])
{
    const float X = m[0] * P[0] + m[1] * P[1] + m[2] * P[2] + m[9];
    const float Y = m[3] * P[0] + m[4] * P[1] + m[5] * P[2] + m[10];
    const float Z = m[6] * P[0] + m[7] * P[1] + m[8] * P[2] + m[11];
    out[0] = camera.fx * X / Z + camera.cx;
    out[1] = camera.fy * Y / Z + camera.cy;
}

// Horizontal box blur of `length` pixels (a camera panning while exposed).
void MotionBlur(GreyFrame& frame, int32_t length)
{
    if (length <= 1)
        return;
    std::vector<uint8_t> row(static_cast<size_t>(frame.width));
    for (int32_t y = 0; y < frame.height; ++y)
    {
        uint8_t* p = frame.pixels.data() + static_cast<size_t>(y) * frame.width;
        for (int32_t x = 0; x < frame.width; ++x)
        {
            int32_t sum = 0, count = 0;
            for (int32_t d = 0; d < length; ++d)
            {
                const int32_t at = x + d - length / 2;
                if (at >= 0 && at < frame.width)
                {
                    sum += p[at];
                    ++count;
                }
            }
            row[static_cast<size_t>(x)] = static_cast<uint8_t>((sum + count / 2) / count);
        }
        std::copy(row.begin(), row.end(), p);
    }
}

// The finger lit from the front (brightest along its axis), a little skin
// noise, nothing a correlation could lock onto.
void PaintFinger(GreyFrame& frame, const WarpCamera& camera, const float* pose, const FingerOccluder& finger,
                 uint32_t seed)
{
    const float* r = finger.rectangle;
    const float corners[4][3] = {{r[0], r[1], 0}, {r[2], r[1], 0}, {r[2], r[3], 0}, {r[0], r[3], 0}};
    float tip[2] = {0, 0}, projected[4][2];
    for (int32_t c = 0; c < 4; ++c)
    {
        Project(camera, pose, corners[c], projected[c]);
        tip[0] += projected[c][0] / 4.0f;
        tip[1] += projected[c][1] / 4.0f;
    }
    float radius = 0.0f;
    for (const auto& p : projected)
        radius = std::max(radius, std::hypot(p[0] - tip[0], p[1] - tip[1]));
    radius += finger.margin;
    uint32_t state = seed * 2654435761u + 17u;
    for (int32_t y = 0; y < frame.height; ++y)
        for (int32_t x = 0; x < frame.width; ++x)
        {
            // Distance from the axis: straight down from the tip to the image's bottom.
            const float dx = static_cast<float>(x) - tip[0];
            const float dy = std::min(0.0f, static_cast<float>(y) - tip[1]);
            const float d = std::hypot(dx, dy);
            if (d > radius)
                continue;
            state = state * 1664525u + 1013904223u;
            const float shade = std::sqrt(1.0f - (d / radius) * (d / radius));
            const int32_t value = 110 + static_cast<int32_t>(70.0f * shade) + static_cast<int32_t>(state >> 30) - 2;
            frame.pixels[static_cast<size_t>(y) * frame.width + x] = static_cast<uint8_t>(value);
        }
}
}

DatasetTarget SequenceDatasetTarget(const SequenceTarget& drawn, uint32_t seed)
{
    DatasetTarget target;
    // Not the literal assigned: GCC 12 at -O2 gives a false -Wrestrict warning on it.
    target.name = std::string(1, 't');
    target.seed = seed;
    target.width = drawn.width;
    target.height = drawn.height;
    target.keypointBudget = 1000;
    return target;
}

SequenceTarget::SequenceTarget() = default;
SequenceTarget::~SequenceTarget() = default;

// The target 1 unit wide with this texture, before its features.
static void SetDrawnTexture(SequenceTarget& drawn, int32_t w, int32_t h, std::vector<uint8_t> texture)
{
    drawn.width = w;
    drawn.height = h;
    drawn.size[0] = 1.0f;
    drawn.size[1] = static_cast<float>(h) / static_cast<float>(w);
    drawn.texture = std::move(texture);
    drawn.target = std::make_unique<VRIX::NaturalFeatures::TrackingTarget>("target", drawn.size[0], drawn.size[1]);
    TextureImage image(w, h, drawn.texture);
    drawn.target->setTexture(image.image);
}

// The target's features at the picked texels (x, y pairs).
static void SetPickedFeatures(SequenceTarget& drawn, const std::vector<uint16_t>& picked)
{
    VRIX::KitVector<VRIX::NaturalFeatures::Keypoint16> points;
    for (size_t i = 0; i + 1 < picked.size(); i += 2)
        points.pushBack(VRIX::NaturalFeatures::Keypoint16{picked[i], picked[i + 1]});
    VRIX::KitVector<VRIX::NaturalFeatures::TargetFeature> features;
    features.reserve(points.size());
    const float imageSize[2] = {static_cast<float>(drawn.width), static_cast<float>(drawn.height)};
    VRIX::NaturalFeatures::keypointsToFeatures(imageSize, points, drawn.size, features, nullptr);
    drawn.target->setFeatures(features);
}

void SequenceTarget::build(uint32_t seed, int32_t w, int32_t h, int32_t keypoints)
{
    SetDrawnTexture(*this, w, h, DrawTexture(w, h, seed));
    // Many grid cells hold no corner: finer grids until about as many as asked.
    std::vector<uint16_t> picked;
    for (int32_t budget = keypoints; budget <= 8 * keypoints; budget = budget * 5 / 4)
    {
        picked = PickTargetKeypoints(texture, w, h, budget);
        if (static_cast<int32_t>(picked.size() / 2) >= keypoints * 19 / 20)
            break;
    }
    picked.resize(std::min(picked.size(), static_cast<size_t>(2 * keypoints)));
    SetPickedFeatures(*this, picked);
}

void SequenceTarget::buildWeak(uint32_t seed, int32_t w, int32_t h)
{
    SetDrawnTexture(*this, w, h, DrawWeakTexture(w, h, seed));
    const std::vector<uint16_t> picked = PickTargetKeypoints(texture, w, h, 200);
    SetPickedFeatures(*this, picked);
    // The edgels as a loaded image target gets them.
    const VRIX::NaturalFeatures::LineProfileTable profiles;
    VRIX::NaturalFeatures::ContourModel model;
    const int32_t pixels[2] = {w, h};
    VRIX::NaturalFeatures::extractTargetEdgels(profiles, target->pyramid()[0], size, pixels, model, 0, 9);
    VRIX::NaturalFeatures::TargetEdgelList edgels;
    edgels.resize(model.modelEdgels.size());
    const float imageSize[2] = {static_cast<float>(w), static_cast<float>(h)};
    VRIX::NaturalFeatures::modelEdgelsToTargetEdgels(imageSize, size, model, edgels, nullptr);
    target->setEdgels(edgels);
}

void SequenceTarget::corner(int32_t i, float out[3]) const
{
    const float x = size[0] / 2.0f, y = size[1] / 2.0f;
    const float corners[4][2] = {{-x, y}, {x, y}, {x, -y}, {-x, -y}};
    out[0] = corners[i & 3][0];
    out[1] = corners[i & 3][1];
    out[2] = 0.0f;
}

TrackingSequence::TrackingSequence(const SequenceTarget& target, const SequenceOptions& options)
    : m_Target(target), m_Options(options), m_Camera(options.camera)
{
    // The renderer puts texel x at target x (x - w/2) a; the tracker's
    // features at (x - (w - 1)/2) a: its frame sits half a texel right and
    // down of the renderer's.
    const float a = target.size[0] / static_cast<float>(target.width);
    const float shift[3] = {-a / 2.0f, a / 2.0f, 0.0f};
    auto toTracker = [&](WarpPose pose) {
        for (int r = 0; r < 3; ++r)
            pose.m[9 + r] += pose.m[3 * r] * shift[0] + pose.m[3 * r + 1] * shift[1];
        return pose;
    };
    // Steps along the path short enough for the motion bound, at least as
    // many as the frames asked for.
    double s = 0.0;
    const double end = std::clamp(static_cast<double>(options.span), 0.0, 1.0);
    const double step = end / std::max(1, options.frames - 1);
    m_Truth.push_back(toTracker(PathPose(0.0)));
    while (s < end - 1e-9)
    {
        double ds = std::min(step, end - s);
        for (;;)
        {
            const WarpPose next = toTracker(PathPose(s + ds));
            float most = 0.0f;
            for (int32_t c = 0; c < 4; ++c)
            {
                float P[3], p0[2], p1[2];
                target.corner(c, P);
                Project(m_Camera, m_Truth.back().m, P, p0);
                Project(m_Camera, next.m, P, p1);
                most = std::max(most, std::hypot(p1[0] - p0[0], p1[1] - p0[1]));
            }
            if (most <= kMostMotion || ds < 1e-4)
                break;
            ds /= 2.0;
        }
        s += ds;
        m_Truth.push_back(toTracker(PathPose(s)));
    }
    if (options.kind == SequenceKind::Jump)
        for (size_t i = static_cast<size_t>(std::max(0, options.jumpFrame)); i < m_Truth.size(); ++i)
            m_Truth[i].m[9] += options.jumpPixels * m_Truth[i].m[11] / m_Camera.fx;
    if (options.kind == SequenceKind::Covered && options.coveredFrame > 0 && options.coveredFrames > 0 &&
        static_cast<size_t>(options.coveredFrame) <= m_Truth.size())
    {
        // The target stays where it was last seen while covered, then goes
        // on along the path from there.
        const WarpPose held = m_Truth[static_cast<size_t>(options.coveredFrame) - 1];
        m_Truth.insert(m_Truth.begin() + options.coveredFrame, static_cast<size_t>(options.coveredFrames), held);
    }
}

void RenderTarget(const SequenceTarget& target, const WarpPose& trackerPose, const WarpCamera& camera,
                  const WarpOptions& options, WarpPyramid& out, int32_t blur, const FingerOccluder* finger)
{
    // Back to the renderer's frame.
    WarpPose pose = trackerPose;
    const float a = target.size[0] / static_cast<float>(target.width);
    for (int r = 0; r < 3; ++r)
        pose.m[9 + r] -= pose.m[3 * r] * (-a / 2.0f) + pose.m[3 * r + 1] * (a / 2.0f);
    const PlacedTarget placed{&target.texture, target.width, target.height, pose};
    GreyFrame grey;
    {
        // The frame is this call's own until the pyramid is made of it.
        const UnrecordedLocalWork unrecorded;
        grey = RenderTargets({placed}, camera, options);
        if (finger != nullptr)
            PaintFinger(grey, camera, trackerPose.m, *finger, options.seed);
        MotionBlur(grey, std::min(5, blur));
    }
    MakePyramid(grey, 4, out);
}

void TrackingSequence::render(int32_t frame, WarpPyramid& out) const
{
    WarpOptions options;
    options.noise = m_Options.noise;
    options.clutter = m_Options.clutter;
    options.seed = m_Options.seed * 7919u + static_cast<uint32_t>(frame);
    if (m_Options.kind == SequenceKind::Occluded)
    {
        // A band from the left over the third of the target nearest to it.
        float lowest = 1e9f, highest = -1e9f;
        for (int32_t c = 0; c < 4; ++c)
        {
            float P[3], p[2];
            m_Target.corner(c, P);
            project(truth(frame).m, P, p);
            lowest = std::min(lowest, p[0]);
            highest = std::max(highest, p[0]);
        }
        options.occlusion = std::max(0.0f, (lowest + (highest - lowest) / 3.0f) / static_cast<float>(m_Camera.width));
    }
    if (m_Options.kind == SequenceKind::Covered && frame >= m_Options.coveredFrame &&
        frame < m_Options.coveredFrame + m_Options.coveredFrames)
    {
        // A band from the left past the target's rightmost corner.
        float highest = 0.0f;
        for (int32_t c = 0; c < 4; ++c)
        {
            float P[3], p[2];
            m_Target.corner(c, P);
            project(truth(frame).m, P, p);
            highest = std::max(highest, p[0] + 8.0f);
        }
        options.occlusion = std::min(1.0f, highest / static_cast<float>(m_Camera.width));
    }
    if (frame == m_Options.uniformFrame)
    {
        options.noise = 0;
        options.occlusion = 1.0f;
    }
    RenderTarget(m_Target, truth(frame), m_Camera, options, out, frame == m_Options.uniformFrame ? 0 : m_Options.blur,
                 m_Options.finger.covers(frame) ? &m_Options.finger : nullptr);
}

WarpPose TrackingSequence::detectorPose() const
{
    WarpPose pose = truth(0);
    pose.m[9] += 4.0f * pose.m[11] / m_Camera.fx;
    pose.m[10] += 3.0f * pose.m[11] / m_Camera.fy;
    return pose;
}

void TrackingSequence::project(const float pose[12], const float point[3], float out[2]) const
{
    Project(m_Camera, pose, point, out);
}

float TrackingSequence::cornerError(const float pose[12], int32_t frame) const
{
    float sum = 0.0f;
    for (int32_t c = 0; c < 4; ++c)
    {
        float P[3], a[2], b[2];
        m_Target.corner(c, P);
        project(pose, P, a);
        project(truth(frame).m, P, b);
        sum += std::hypot(a[0] - b[0], a[1] - b[1]);
    }
    return sum / 4.0f;
}
}
