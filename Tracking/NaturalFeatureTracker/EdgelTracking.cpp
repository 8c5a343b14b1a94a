// The edgel tracker's searches: per level, each candidate edgel's expected
// appearance is rendered from the target texture through the local affine
// map of the surface and looked for by correlation on a small circle about
// its prediction; the edge checks look along the projected edge's normal for
// an intensity step instead. Both run on the node's worker thread only.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/ImageScale.h"
#include "Platform/ImagePrimitives/NccCircleSearch.h"
#include "Tracking/Geometry/TrackingGeometry.h"
#include "Tracking/Image/Core/FixedPoint.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// The least variance a search window must have starts at the first value and adapts per level
// between the two. The accepted score must stay above 70, since the match weight is (score - 70) /
// 58 and a negative weight marks a candidate for removal.
constexpr int32_t kInitialVariance = 64;
constexpr int32_t kLeastVariance = 16;
constexpr int32_t kAcceptedScore = 80;

void EdgelCameraPoint(const Pose34& pose, const float P[3], float out[3])
{
    // The pose holds a row-major 3x3 rotation in m[0..8] and the translation in m[9..11].
    const float* m = pose.m;
    for (int i = 0; i < 3; ++i)
        out[i] = m[3 * i] * P[0] + m[3 * i + 1] * P[1] + m[3 * i + 2] * P[2] + m[9 + i];
}

// Level-L pixels to level 0.
float EdgelToLevelZero(float value, int32_t level)
{
    const float scale = static_cast<float>(1 << level);
    // Maps pixel centres: pixel 10 of level 1 covers pixels 20 and 21 of level 0, so it becomes 10
    // * 2 + 1 - 0.5 = 20.5.
    return level >= 1 ? value * scale + scale / 2.0f - 0.5f : value;
}

void EdgelWatchInto(KitStopwatch& watch, float& slot)
{
    watch.stop();
    slot = watch.elapsedSeconds();
}
}

const ImageBuffer* EdgelTracker::levelImage(int32_t level) const
{
    if (frame == nullptr || frame->levelCount <= 0 || level < 0)
        return nullptr;
    // A frame larger than the camera starts at the level of the camera's size.
    int32_t first = 0;
    // For a 640x480 camera and a 1280x960 frame the first level is skipped, and level 0 of the
    // tracker is the 640x480 image. Both dimensions must be larger for a level to be skipped.
    while (first + 1 < frame->levelCount && static_cast<float>(frame->level(first).width()) > camera.width &&
           static_cast<float>(frame->level(first).height()) > camera.height)
        ++first;
    if (first + level >= frame->levelCount || frame->levels[first + level] == nullptr)
        return nullptr;
    return &frame->level(first + level);
}

void EdgelTracker::levelPosition(const Pose34& pose, const float point[3], int32_t level, float out[2]) const
{
    float c[3];
    EdgelCameraPoint(pose, point, c);
    // Lens distortion is applied on the normalised image plane, before focal length and principal
    // point. Depth is not tested here: a point behind the camera gives a mirrored position, and
    // depth 0 gives one that is not finite.
    const Vec2 d = camera.distort(Vec2{c[0] / c[2], c[1] / c[2]});
    const float scale = 1.0f / static_cast<float>(1 << level);
    out[0] = (d.x * camera.focalX + camera.principalX) * scale;
    out[1] = (d.y * camera.focalY + camera.principalY) * scale;
}

void EdgelTracker::updateRadialDirection(const Pose34& pose)
{
    const float* m = pose.m;
    // a and b are the x and y of the rotation's transpose times the translation; negated, they are
    // the camera centre in the target's frame. The result is the unit direction from the z axis
    // towards the camera: with no rotation and a translation of (3, 4, 10) it is (-0.6, -0.8). A
    // camera on the axis has no such direction and gets zero. It must be refreshed for each pose
    // before curved edgels are projected.
    const float a = m[0] * m[9] + m[3] * m[10] + m[6] * m[11];
    const float b = m[1] * m[9] + m[4] * m[10] + m[7] * m[11];
    if (std::max(std::fabs(a), std::fabs(b)) < 1e-10f)
    {
        radialDirection[0] = radialDirection[1] = 0.0f;
        return;
    }
    const float length = std::sqrt(a * a + b * b);
    radialDirection[0] = -a / length;
    radialDirection[1] = -b / length;
}

void EdgelTracker::reserveProfile(int32_t n)
{
    if (n < 0)
        n = 0;
    const uint64_t capacity = static_cast<uint64_t>(profileLength);
    // The buffers only grow; a smaller request reuses and clears them. The first holds two samples
    // more than the second because each derivative is the difference of samples two apart.
    if (profileLength >= n && profiles[0].size() >= capacity + 2 && profiles[1].size() >= capacity)
    {
        std::fill(profiles[0].begin(), profiles[0].begin() + capacity + 2, 0.0f);
        std::fill(profiles[1].begin(), profiles[1].begin() + capacity, 0.0f);
        return;
    }
    profiles[0].clear();
    profiles[1].clear();
    profiles[0].resize(static_cast<uint64_t>(n) + 2);
    profiles[1].resize(static_cast<uint64_t>(n));
    std::fill(profiles[0].begin(), profiles[0].end(), 0.0f);
    std::fill(profiles[1].begin(), profiles[1].end(), 0.0f);
    profileLength = n;
}

void EdgelTracker::ensureSelection(EdgelSearchState& state)
{
    if (state.selectionBuilt != 0)
        return;
    // The selection is made once per state on the coarsest level, at twice the largest level
    // budget, since a level search asks for twice its budget in candidates.
    int32_t largest = 0;
    for (int32_t budget : budgets)
        largest = std::max(largest, budget);
    const int32_t levels = std::min<int32_t>(std::min(levelCount, kMaxLevels), static_cast<int32_t>(projectors.size()));
    const ImageBuffer* coarsest = levels > 0 ? levelImage(levels - 1) : nullptr;
    if (coarsest != nullptr)
    {
        const float size[2] = {static_cast<float>(coarsest->width()), static_cast<float>(coarsest->height())};
        state.selector.update(*projectors[static_cast<uint64_t>(levels - 1)], size,
                              2 * static_cast<uint64_t>(std::max(largest, 1)));
    }
    // Set even when there was no image to select on, so no further attempt is made until the flag
    // is cleared.
    state.selectionBuilt = 1;
}

// Checks that an edgel can be seen and gives its level position and the local affine map. The
// position is input first: it must hold the predicted position on entry, is tested against the
// bounds, and is then overwritten. Returns 1 on success, -1 when the edgel is behind the camera or
// out of bounds, and -2 when the surface faces away.
int32_t EdgelTracker::projectEdgel(const Pose34& pose, const TargetEdgel& edgel, int32_t level, float position[2],
                                   float jacobian[4], bool radialTest) const
{
    float Pc[3];
    EdgelCameraPoint(pose, edgel.P, Pc);
    // Behind the camera the division would mirror the point into the image.
    if (!(Pc[2] > 0.0f))
        return -1;
    const float x0 = Pc[0] / Pc[2] * camera.focalX + camera.principalX;
    const float y0 = Pc[1] / Pc[2] * camera.focalY + camera.principalY;
    if (position[0] < bounds.pixel[0] || position[0] > bounds.pixel[2] || position[1] < bounds.pixel[1] ||
        position[1] > bounds.pixel[3])
        return -1;
    const float* m = pose.m;
    float Nc[3];
    for (int i = 0; i < 3; ++i)
        Nc[i] = m[3 * i] * edgel.normal[0] + m[3 * i + 1] * edgel.normal[1] + m[3 * i + 2] * edgel.normal[2];
    const float length = std::sqrt(Pc[0] * Pc[0] + Pc[1] * Pc[1] + Pc[2] * Pc[2]);
    // The negated comparison also refuses a NaN, which an ordinary "less than" would let through.
    if (!(-(Pc[0] * Nc[0] + Pc[1] * Nc[1] + Pc[2] * Nc[2]) / length >= facingBound))
        return -2;
    if (radialTest)
    {
        // For a curved side, compares the edgel's direction from the z axis with the direction to
        // the camera. An edgel on the axis gets 0 and is judged by the bound like any other.
        const float r = std::sqrt(edgel.P[0] * edgel.P[0] + edgel.P[1] * edgel.P[1]);
        const float along =
            r > 0.0f ? (edgel.P[0] * radialDirection[0] + edgel.P[1] * radialDirection[1]) / r : 0.0f;
        if (!(along >= radialBound))
            return -2;
    }
    levelPosition(pose, edgel.P, level, position);
    const float scale = 1.0f / static_cast<float>(1 << level);
    float A[3], B[3];
    for (int k = 0; k < 3; ++k)
    {
        A[k] = edgel.P[k] + edgel.axisU[k];
        B[k] = edgel.P[k] + edgel.axisV[k];
    }
    float Ac[3], Bc[3];
    EdgelCameraPoint(pose, A, Ac);
    EdgelCameraPoint(pose, B, Bc);
    const float xA = Ac[0] / Ac[2] * camera.focalX + camera.principalX, yA = Ac[1] / Ac[2] * camera.focalY + camera.principalY;
    const float xB = Bc[0] / Bc[2] * camera.focalX + camera.principalX, yB = Bc[1] / Bc[2] * camera.focalY + camera.principalY;
    // The image displacement for one step along each surface axis, in level pixels: the first
    // column is for axisU, the second for axisV. A step that moves 4 pixels at level 0 moves 1 at
    // level 2. These differences use the projection without lens distortion, which therefore
    // affects the position alone.
    jacobian[0] = (xA - x0) * scale;
    jacobian[1] = (xB - x0) * scale;
    jacobian[2] = (yA - y0) * scale;
    jacobian[3] = (yB - y0) * scale;
    return 1;
}

bool EdgelTracker::renderEdgelPatch(EdgelSearchState& state, int32_t part, const Pose34& pose,
                                    const TargetEdgel& edgel, const float position[2], uint8_t* patchOut, int32_t level)
{
    if (part < 0 || static_cast<uint64_t>(part) >= state.members.size())
        return false;
    const TrackingTarget* target = state.members[static_cast<uint64_t>(part)].target;
    if (target == nullptr)
        return false;
    // Copied because projectEdgel writes to the position it is given.
    float at[2] = {position[0], position[1]};
    float J[4];
    const bool curved = target->edgelSurface().surfaceKind == kSurfaceCurvedSide;
    if (projectEdgel(pose, edgel, level, at, J, curved) < 0)
        return false;
    // The determinant is the area one texture step in each direction covers in level pixels. Zero
    // means the surface is seen edge-on and the map has no inverse.
    const float det = J[0] * J[3] - J[1] * J[2];
    if (!(det != 0.0f) || !std::isfinite(det))
        return false;
    const KitVector<ImageBuffer>& pyramid = target->pyramid();
    uint64_t k = 0;
    if (textureScales.size() >= 2)
    {
        // The root of that area is the linear scale, and the texture level with the nearest scale
        // is used so that sampling neither skips nor repeats many texels. For a determinant of
        // 0.25 and scales 1, 0.5 and 0.25 the second is chosen. On a tie the lower index stays.
        const float wanted = std::sqrt(std::fabs(det));
        for (uint64_t i = 1; i < textureScales.size(); ++i)
            if (std::fabs(textureScales[i] - wanted) < std::fabs(textureScales[k] - wanted))
                k = i;
    }
    if (k >= pyramid.size() || k >= textureScales.size())
        return false;
    const float s = textureScales[k];
    // The inverse of the Jacobian times the texture level's scale: it takes a step in image pixels
    // to a step in texels of that level.
    const float M[4] = {s / det * J[3], s / det * -J[1], s / det * -J[2], s / det * J[0]};
    // Texel centres of level k: a level-0 position u lies at s (u + 0.5) - 0.5.
    const float cu = s * (edgel.u + 0.5f) - 0.5f, cv = s * (edgel.v + 0.5f) - 0.5f;
    // The fixed-point conversion wraps beyond its range.
    for (float value : {M[0], M[1], M[2], M[3]})
        if (!(std::fabs(value) < 2048.0f))
            return false;
    if (!(std::fabs(cu) < 16384.0f && std::fabs(cv) < 16384.0f))
        return false;
    const int32_t steps[4] = {FloatToFixed(16, M[0]), FloatToFixed(16, M[1]), -FloatToFixed(16, M[2]),
                              -FloatToFixed(16, M[3])};
    WarpedPatch warped;
    if (!SampleWarpedPatch(pyramid[k], FloatToFixed(16, cu), FloatToFixed(16, cv), steps, warped, 0))
        return false;
    std::memcpy(patchOut, warped.pixels, sizeof(warped.pixels));
    return true;
}

// Searches candidates in order until the budget of matches is filled. matches is sized to the
// budget up front and cut to the number found at the end. The slot at index used is filled for
// each edgel but counted only on a hit, so a failed edgel's data is overwritten by the next.
bool EdgelTracker::matchEdgelsAtLevel(EdgelSearchState& state, const Pose34& pose, const ImageBuffer& image,
                                      KitVector<EdgelMatch>& matches, int32_t radius, uint8_t borderFlag,
                                      int32_t budget, const KitVector<uint64_t>& candidates, int32_t level,
                                      const CameraCalibration& levelCamera)
{
    EdgelLevelTiming* timing = level >= 0 && level < kMaxLevels ? timings[level] : nullptr;
    if (this->timing != 0 && timing != nullptr)
    {
        levelWatch.start();
        stepWatch.start();
        EdgelWatchInto(stepWatch, timing->values[2]);
        stepWatch.start();
    }
    const uint64_t records = static_cast<uint64_t>(std::max(budget, 0));
    const uint64_t before = matches.size();
    matches.resize(records);
    for (uint64_t i = before; i < records; ++i)
        matches[i] = EdgelMatch{};
    const int32_t margin = radius + (borderFlag == 0 ? 8 : 0);
    reserveProfile(2 * margin + 1);
    // The adaptive variance is kept per level and grown on demand, so a level seen for the first
    // time starts at the initial value.
    while (state.minimumVariance.size() <= static_cast<uint64_t>(std::max(level, 0)))
        state.minimumVariance.pushBack(kInitialVariance);
    int32_t& variance = state.minimumVariance[static_cast<uint64_t>(std::max(level, 0))];
    updateRadialDirection(pose);
    // The radius of the correlation search. The radius parameter does not widen it; that one sets
    // the border margin and the reported search angle.
    const int32_t r = level > 1 ? 3 : 2;
    int32_t used = 0, accepted = 0, lowVariance = 0;
    const uint64_t n = state.selector.edgelCount();
    const float width = static_cast<float>(image.width()), height = static_cast<float>(image.height());
    const int32_t stride = image.stride();
    const bool searchable = image.pixels() != nullptr && stride <= 65535 && image.height() <= 65535;
    for (uint64_t c = 0; c < candidates.size() && budget > 0 && used < budget && accepted < budget; ++c)
    {
        const uint64_t e = candidates[c];
        if (e >= n)
            continue;
        const TargetEdgel& edgel = *(*state.selector.edgels)[e];
        EdgelMatch& m = matches[static_cast<uint64_t>(used)];
        std::memcpy(m.P, edgel.P, sizeof(m.P));
        std::memcpy(m.Q, edgel.Q, sizeof(m.Q));
        float at[2];
        levelPosition(pose, edgel.P, level, at);
        m.x = at[0];
        m.y = at[1];
        const float low = static_cast<float>(margin + 1);
        // With a radius of 5 and the border flag clear the margin is 13, so x must lie from 14 to
        // below width - 14. Being negated, the test also drops a prediction that is not a number.
        if (!(m.x >= low && m.x < width - low && m.y >= low && m.y < height - low))
            continue;
        m.candidates.clear();
        float q[2];
        levelPosition(pose, edgel.Q, level, q);
        // The normal is the projected edge from P to Q turned by 90 degrees, then scaled so its
        // larger component is 1 in size. An edge from (10, 10) to (13, 14) gives (-4, 3) and then
        // (-1, 0.75). It is not of unit length, so distances measured with it must be corrected,
        // as poseSupport does.
        m.nx = -(q[1] - m.y);
        m.ny = q[0] - m.x;
        const float L = std::max(std::fabs(m.nx), std::fabs(m.ny));
        // P and Q project to the same point, so the edge has no direction and the edgel is passed
        // over.
        if (!(L >= 1e-15f))
        {
            m.nx = m.ny = 0.0f;
            continue;
        }
        m.nx /= L;
        m.ny /= L;
        // The prediction enters as the one candidate; the search below either moves it to the
        // match or marks it for removal.
        m.candidates.pushBack(EdgeCandidate{m.x, m.y, 1.0f});
        EdgelSet::OrientationClass* record = state.selector.record(e);
        if (!renderEdgelPatch(state, state.selector.partOf(static_cast<int64_t>(e)), pose, edgel, at, patch, level))
        {
            if (record != nullptr)
                record->state = 1;
            continue;
        }
        bool found = false;
        for (EdgeCandidate& candidate : m.candidates)
        {
            // The search window is 8x8 about whole pixels, so together with the radius it reaches
            // r + 4 from the centre: 6 pixels on levels 0 and 1, 7 above.
            const int32_t cx = static_cast<int32_t>(candidate.x), cy = static_cast<int32_t>(candidate.y);
            int answer = orvex::ipp::kBadArgument;
            orvex::ipp::NccCircleMatch best{};
            // The window must lie inside the level image, not only its rows.
            if (searchable && cx - r - 4 >= 0 && cy - r - 4 >= 0 && cx + r + 4 <= image.width() &&
                cy + r + 4 <= image.height())
                answer = orvex::ipp::NccCircleSearch8x8(patch, image.pixels(), static_cast<uint16_t>(stride),
                                                        static_cast<uint16_t>(image.height()), cx, cy, r,
                                                        subPixel != 0, 64 * static_cast<int64_t>(variance), &best);
            if (answer == orvex::ipp::kNccFound)
            {
                m.searched = 0;
                if (best.score >= kAcceptedScore)
                {
                    ++accepted;
                    const float fx = static_cast<float>(best.x) + (subPixel != 0 ? best.offset[0] : 0.0f);
                    const float fy = static_cast<float>(best.y) + (subPixel != 0 ? best.offset[1] : 0.0f);
                    if (fx >= 0.0f && fx < width && fy >= 0.0f && fy < height)
                    {
                        // A score of 80 gives weight 10 / 58, about 0.17, and 128 gives 1. The
                        // sub-pixel offset can push a match out of the image, in which case it
                        // does not count as found.
                        candidate = EdgeCandidate{fx, fy,
                                                  candidate.weight * static_cast<float>(best.score - 70) / 58.0f};
                        found = true;
                    }
                }
                else
                    candidate.weight = -1.0f;
            }
            else
            {
                if (answer == orvex::ipp::kNccFlatWindow)
                    ++lowVariance;
                candidate.weight = -1.0f;
            }
        }
        // Drops the marked candidates in place and keeps the order of the others.
        uint64_t kept = 0;
        for (uint64_t i = 0; i < m.candidates.size(); ++i)
            if (!(m.candidates[i].weight < 0.0f))
                m.candidates[kept++] = m.candidates[i];
        m.candidates.resize(kept);
        if (found)
        {
            if (record != nullptr)
                record->state = 2;
            // Recorded by edgel number, for levelCandidates to work with per level.
            if (level >= 0 && level < static_cast<int32_t>(EdgelSelector::kLevels))
                state.selector.found[level].pushBack(e);
            ++used;
        }
        else if (record != nullptr)
            record->state = 1;
    }
    // Many flat windows lower the variance demanded by the next search by 2, few raise it by 1,
    // and 5 to 10 leave it alone. From 64, a search with 12 flat windows goes to 62, and two quiet
    // ones bring it back.
    if (lowVariance >= 11)
        variance = std::max(kLeastVariance, variance - 2);
    else if (lowVariance <= 4)
        variance = std::min(kInitialVariance, variance + 1);
    if (this->timing != 0 && timing != nullptr)
        EdgelWatchInto(stepWatch, timing->values[3]);
    matches.resize(static_cast<uint64_t>(used));
    const float f = (levelCamera.focalX + levelCamera.focalY) / 2.0f;
    if (f > 0.0f)
    {
        // Pixels over the mean focal length give an angle in radians for small angles: radius 5 at
        // focal length 500 is 0.01. Without a positive focal length the previous angles stay.
        state.searchAngle = static_cast<float>(radius) / f;
        state.pixelAngle = 5.0f / f;
    }
    if (this->timing != 0 && timing != nullptr)
        EdgelWatchInto(levelWatch, timing->values[4]);
    return true;
}

// Runs one level: builds the selection if needed, takes the candidates, matches them, and converts
// the result to level-0 pixels. False means a missing state; a level without camera or image
// returns true with no matches, so callers must look at the list as well.
bool EdgelTracker::searchLevel(EdgelSearchState* state, const Pose34& pose, KitVector<EdgelMatch>& matches,
                               int32_t level, bool fixedRadius)
{
    if (state == nullptr)
        return false;
    matches.resize(0);
    ensureSelection(*state);
    if (level < 0 || level >= kMaxLevels || static_cast<uint64_t>(level) >= levelCameras.size())
        return true;
    // Twice the budget, because candidates may fail the border, rendering or correlation tests.
    const KitVector<uint64_t>& candidates =
        state->selector.levelCandidates(level, 2 * static_cast<uint64_t>(std::max(budgets[level], 0)));
    // poseSupport reads this count, so it describes the latest search of the level.
    selected[level] = static_cast<int32_t>(candidates.size());
    if (timing != 0 && timings[level] != nullptr)
    {
        EdgelWatchInto(stepWatch, timings[level]->values[0]);
        timings[level]->values[1] = timings[level]->values[0];
    }
    const int32_t radius = fixedRadius ? 5 : radii[level];
    const ImageBuffer* image = levelImage(level);
    if (image == nullptr)
        return true;
    matchEdgelsAtLevel(*state, pose, *image, matches, radius, borderFlags[level], budgets[level], candidates, level,
                       *levelCameras[static_cast<uint64_t>(level)]);
    // Positions are converted but the normals are not, as a uniform scale leaves directions
    // unchanged.
    for (EdgelMatch& m : matches)
    {
        m.x = EdgelToLevelZero(m.x, level);
        m.y = EdgelToLevelZero(m.y, level);
        for (EdgeCandidate& c : m.candidates)
        {
            c.x = EdgelToLevelZero(c.x, level);
            c.y = EdgelToLevelZero(c.y, level);
        }
    }
    return true;
}

float EdgelTracker::poseSupport(int32_t level, const Pose34& pose, int32_t width, int32_t height,
                                const KitVector<EdgelMatch>& matches, float distance) const
{
    if (level < 0 || level >= kMaxLevels)
        return 0.0f;
    // The share is taken against what could have been matched, not against what was, so failed
    // searches lower it. Fewer than 8 possible matches is too thin a basis and gives 0.
    const int32_t k = std::min(selected[level], budgets[level]);
    if (selected[level] < 1 || k < 8)
        return 0.0f;
    int32_t count = 0;
    const float d2 = distance * distance;
    for (const EdgelMatch& m : matches)
    {
        if (m.candidates.empty())
            continue;
        float at[2];
        levelPosition(pose, m.P, 0, at);
        if (!(at[0] >= 0.0f && at[0] < static_cast<float>(width) && at[1] >= 0.0f && at[1] < static_cast<float>(height)))
            continue;
        // Offsets along the normal are scaled by its length, so the limit is scaled too. For the
        // normal (-1, 0.75), of length 1.25, and a distance of 2, the squared product may reach 4
        // * 1.5625 = 6.25, which is 2 pixels across the edge. Movement along the edge is not
        // penalised.
        const float scale = d2 * (m.nx * m.nx + m.ny * m.ny);
        for (const EdgeCandidate& c : m.candidates)
        {
            const float across = (at[0] - c.x) * m.nx + (at[1] - c.y) * m.ny;
            if (across * across <= scale)
            {
                ++count;
                break;
            }
        }
        // Stopping at k keeps the result at 1 or below.
        if (count >= k)
            break;
    }
    return static_cast<float>(count) / static_cast<float>(k);
}

bool sampleLineProfile(const float position[2], const float direction[2], const uint8_t* data, int32_t width,
                       int32_t height, int32_t stride, float* out, int32_t count)
{
    if (data == nullptr || count <= 0)
        return false;
    const int32_t dx = FloatToFixed(16, direction[0]), dy = FloatToFixed(16, direction[1]);
    if (dx == 0 && dy == 0)
        return false;
    const int32_t m = std::max(std::abs(dx), std::abs(dy));
    const int64_t reciprocal = FixedReciprocal(m);
    // Dividing by the larger component makes each step about one pixel along the dominant axis.
    // The products are formed in 64 bits because they exceed 32.
    const int64_t sx = (static_cast<int64_t>(dx) * reciprocal) >> 16, sy = (static_cast<int64_t>(dy) * reciprocal) >> 16;
    // The given position falls on sample count / 2, so an odd count is symmetric about it.
    const int64_t h = count / 2;
    const int64_t x0 = static_cast<int64_t>(FloatToFixed(16, position[0] + 0.5f)) - h * sx;
    const int64_t y0 = static_cast<int64_t>(FloatToFixed(16, position[1] + 0.5f)) - h * sy;
    const bool alongX = std::abs(dx) >= std::abs(dy);
    // The border of two pixels leaves room for the neighbours that sample reads on either side.
    const auto valid = [&](int64_t px, int64_t py) { return px >= 2 && px < width - 2 && py >= 2 && py < height - 2; };
    const auto sample = [&](int64_t px, int64_t py) {
        const uint8_t* p = data + py * stride + px;
        // Smooths across the line with weights 1, 2, 1, so noise is reduced without blurring the
        // step along it. Values 10, 20 and 30 give 80 >> 2 = 20.
        const int32_t value = alongX ? p[-stride] + 2 * p[0] + p[stride] : p[-1] + 2 * p[0] + p[1];
        return static_cast<float>(value >> 2);
    };
    const int64_t lastX = x0 + 2 * h * sx, lastY = y0 + 2 * h * sy;
    // With an odd count these are the first and last samples. If both ends of a straight line are
    // inside a rectangle so is everything between, and the samples need no separate test.
    if (valid(x0 >> 16, y0 >> 16) && valid(lastX >> 16, lastY >> 16) && count % 2 == 1)
    {
        for (int32_t i = 0; i < count; ++i)
            out[i] = sample((x0 + i * sx) >> 16, (y0 + i * sy) >> 16);
        return true;
    }
    // Invalid samples are marked negative until filled from their valid
    // neighbours.
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < count; ++i)
    {
        const int64_t px = (x0 + i * sx) >> 16, py = (y0 + i * sy) >> 16;
        if (valid(px, py))
        {
            out[i] = sample(px, py);
            if (first < 0)
                first = i;
            last = i;
        }
        else
            out[i] = -1.0f;
    }
    if (first < 0)
        return false;
    // The valid samples form one unbroken run, so only the two ends need filling. Repeating the
    // nearest value makes the derivative there zero instead of faking an edge.
    for (int32_t i = 0; i < first; ++i)
        out[i] = out[first];
    for (int32_t i = last + 1; i < count; ++i)
        out[i] = out[last];
    return true;
}

// Looks along the normal for places where brightness rises, and adds each as a candidate at its
// pixel. The match must come in with its position and Q set and its candidates empty, since the
// result is whether the list holds anything. The sample count should be 2 * radius + 1, so that
// sample k lies k - radius steps from the prediction.
bool EdgelTracker::searchEdgeAlongNormal(const Pose34& pose, const ImageBuffer& image, bool, int32_t firstOffset,
                                         int32_t radius, int32_t sampleCount, EdgelMatch& match, int32_t level,
                                         int32_t* minOffset)
{
    float q[2];
    levelPosition(pose, match.Q, level, q);
    float nx = -(q[1] - match.y), ny = q[0] - match.x;
    // A value larger than any offset within the radius, which stays if no edge is found.
    if (minOffset != nullptr)
        *minOffset = radius * 256;
    const float L = std::max(std::fabs(nx), std::fabs(ny));
    if (!(L >= 1e-15f))
    {
        match.nx = match.ny = 0.0f;
        return false;
    }
    nx /= L;
    ny /= L;
    match.nx = nx;
    match.ny = ny;
    if (sampleCount < 1 || profiles[0].size() < static_cast<uint64_t>(sampleCount) + 2 ||
        profiles[1].size() < static_cast<uint64_t>(sampleCount))
        reserveProfile(sampleCount);
    float* profile = profiles[0].data();
    float* g = profiles[1].data();
    const float centre[2] = {match.x, match.y}, direction[2] = {nx, ny};
    if (!sampleLineProfile(centre, direction, image.pixels(), image.width(), image.height(), image.stride(), profile,
                           sampleCount + 2))
        return false;
    // The profile has one extra sample at each end, so g[k] is the central difference about step k
    // - radius.
    for (int32_t k = 0; k < sampleCount; ++k)
        g[k] = profile[k + 2] - profile[k];
    const float threshold2 = edgeThreshold * edgeThreshold;
    const float b = 0.7f * directionBound;
    // The first and last derivative samples have no outer neighbour: not tested.
    const int32_t from = std::max(firstOffset, 1), to = std::min(sampleCount - firstOffset - 1, sampleCount - 2);
    const int32_t stride = image.stride();
    for (int32_t k = from; k <= to; ++k)
    {
        // Takes local peaks of the rise; on a plateau of equal values the last one counts. Falls
        // in brightness are not taken, so the direction from P to Q decides which side must be
        // brighter.
        if (!(g[k] >= edgeThreshold && g[k - 1] <= g[k] && g[k] > g[k + 1]))
            continue;
        const int32_t t = k - radius;
        const int32_t px = static_cast<int32_t>(match.x + static_cast<float>(t) * nx + 0.5f);
        const int32_t py = static_cast<int32_t>(match.y + static_cast<float>(t) * ny + 0.5f);
        // The 3x3 gradient below needs a neighbour on every side.
        if (px < 1 || py < 1 || px >= image.width() - 1 || py >= image.height() - 1)
            continue;
        const uint8_t* p = image.pixels() + static_cast<int64_t>(py) * stride + px;
        const int32_t TL = p[-stride - 1], T = p[-stride], TR = p[-stride + 1];
        const int32_t Lf = p[-1], R = p[1];
        const int32_t BL = p[stride - 1], B = p[stride], BR = p[stride + 1];
        const float gx = static_cast<float>((TR + 2 * R + BR) - (TL + 2 * Lf + BL));
        const float gy = static_cast<float>((BL + 2 * B + BR) - (TL + 2 * T + TR));
        // Compared as squares to avoid a root. As the squared threshold is not negative, passing
        // this test also ensures that the division below is not by zero.
        const float magnitude = gx * gx + gy * gy;
        if (magnitude <= threshold2)
            continue;
        const float along = gx * nx + gy * ny;
        // The squared cosine of the angle between image gradient and normal: 1 for an edge lying
        // exactly as predicted, 0 for one across it.
        const float c = along * along / ((nx * nx + ny * ny) * magnitude);
        if (c <= b)
            continue;
        // Rescales the range from b to 1 onto 0 to 1. If b is 0.7, a squared cosine of 0.85 gives
        // 0.5 and a weight of 0.25.
        const float w = (c - b) / (1.0f - b);
        match.candidates.pushBack(EdgeCandidate{static_cast<float>(px), static_cast<float>(py), w * w});
        if (minOffset != nullptr)
            *minOffset = std::min(*minOffset, std::abs(t));
        // The walk starts at the far negative end, so reaching the limit keeps the candidates met
        // first, not the strongest or nearest.
        if (static_cast<int32_t>(match.candidates.size()) >= maxCandidates)
            break;
    }
    return !match.candidates.empty();
}

namespace
{
// The work record of an edge check of one selected edgel: false when the
// edgel is skipped (not an edgel, or too close to the level's border).
bool PrepareEdgeCheck(const EdgelTracker& tracker, const EdgelSearchState& state, const Pose34& pose, uint64_t e,
                      int32_t level, int32_t d, const ImageBuffer& image, EdgelMatch& work)
{
    if (e >= state.selector.edgelCount())
        return false;
    const TargetEdgel& edgel = *(*state.selector.edgels)[e];
    std::memcpy(work.P, edgel.P, sizeof(work.P));
    std::memcpy(work.Q, edgel.Q, sizeof(work.Q));
    float at[2];
    tracker.levelPosition(pose, edgel.P, level, at);
    work.x = at[0];
    work.y = at[1];
    const float low = static_cast<float>(d + 1);
    // Leaves room for d steps and one more pixel in each direction. A position that is not a
    // number is refused as well.
    if (!(work.x >= low && work.x < static_cast<float>(image.width()) - low && work.y >= low &&
          work.y < static_cast<float>(image.height()) - low))
        return false;
    // The record is shared between edgels, so candidates of the previous one would otherwise make
    // the search report an edge.
    work.candidates.clear();
    return true;
}
}

// Rates how closely image edges lie to the projected ones, from at most 50 searches. An edge at
// offset 3 with a range of 5 adds 1 - 9 / 25 = 0.64, and a search without an edge adds 0 but still
// counts. With a range of at least 1 the mean lies between 0 and 1.
float EdgelTracker::edgeAlignmentScore(EdgelSearchState* state, const Pose34& pose, int32_t level, float range)
{
    if (state == nullptr)
        return 0.0f;
    ensureSelection(*state);
    const KitVector<uint64_t>& selection = state->selector.selection;
    const ImageBuffer* image = levelImage(level);
    if (selection.empty() || image == nullptr || !(range > 0.0f))
        return 0.0f;
    const int32_t d = std::max(1, static_cast<int32_t>(range));
    reserveProfile(2 * d + 1);
    updateRadialDirection(pose);
    const uint64_t n = selection.size();
    // The stride rounds up: 120 selected edgels give 3, so the first pass tries 40 spread over the
    // selection and the second supplies up to 10 more. Edgels skipped near the border do not use
    // up the 50.
    const uint64_t D = (n + 49) / 50;
    int32_t searches = 0;
    float sum = 0.0f;
    for (uint64_t start = 0; start < D && searches < 50; ++start)
        for (uint64_t at = start; at < n && searches < 50; at += D)
        {
            if (!PrepareEdgeCheck(*this, *state, pose, selection[at], level, d, *image, workMatch))
                continue;
            int32_t offset = 0;
            const bool found = searchEdgeAlongNormal(pose, *image, false, 0, d, 2 * d + 1, workMatch, level, &offset);
            ++searches;
            if (found)
                sum += 1.0f - static_cast<float>(offset * offset) / (range * range);
        }
    // Fewer than 5 searches say too little and count as no alignment.
    return searches >= 5 ? sum / static_cast<float>(searches) : 0.0f;
}

// The share of selected edgels with no edge near their prediction, tested over the whole selection
// instead of a sample. Here 1 is the worst value, and it is also the answer when there is no
// state, image or selection.
float EdgelTracker::edgeMissRatio(EdgelSearchState* state, const Pose34& pose, int32_t level, int32_t radius)
{
    if (state == nullptr)
        return 1.0f;
    ensureSelection(*state);
    const KitVector<uint64_t>& selection = state->selector.selection;
    const ImageBuffer* image = levelImage(level);
    if (selection.empty() || image == nullptr)
        return 1.0f;
    const int32_t d = std::max(1, radius);
    reserveProfile(2 * d + 1);
    updateRadialDirection(pose);
    int32_t tested = 0, found = 0;
    for (uint64_t e : selection)
    {
        if (!PrepareEdgeCheck(*this, *state, pose, e, level, d, *image, workMatch))
            continue;
        ++tested;
        found += searchEdgeAlongNormal(pose, *image, false, 0, d, 2 * d + 1, workMatch, level, nullptr) ? 1 : 0;
    }
    // At least 20 edgels must have been tested. With 40 tested and 30 found the ratio is 0.25.
    return tested >= 20 ? 1.0f - static_cast<float>(found) / static_cast<float>(tested) : 1.0f;
}
}
