/*
 * Keeps a map point's sightings and what follows from them: active counts, a view-direction normal
 * and geometry. A new sighting gets its bearing from setSighting, enters the table the point owns
 * and feeds one direction to the normal bins; later switching and removal go by handle and adjust
 * the counts. Triangulation, the in-front test and depth sampling walk the same table and reach
 * keyframe poses or depth through it. The bins have a lock and the status is atomic, while the
 * table and the counts change without either.
 */
#include "Tracking/SLAMMap/MapPoint.h"

#include <cmath>

namespace VRIX
{
MapPoint::~MapPoint()
{
    observations.forEach([](Observation* observation) { delete observation; });
    observations.clear();
}

void Observation::setSighting(const float imagePosition[2], const float normalisedPosition[2])
{
    for (int i = 0; i < 2; ++i)
    {
        image[i] = imagePosition[i];
        normalised[i] = normalisedPosition[i];
    }
    // The z of (x, y, 1) becomes scale itself. Normalised (0.75, 0) has length 1.25, so scale is
    // 0.8 and the bearing (0.6, 0, 0.8).
    const float scale = 1.0f / std::sqrt(normalised[0] * normalised[0] + normalised[1] * normalised[1] + 1.0f);
    bearing[0] = normalised[0] * scale;
    bearing[1] = normalised[1] * scale;
    bearing[2] = scale;
}

ObservationHandle MapPoint::addObservation(Keyframe* keyframe, const float image[2], const float normalised[2],
                                           float value)
{
    auto* observation = new Observation();
    observation->keyframe = keyframe;
    observation->setSighting(image, normalised);
    observation->value = value;
    // The counter is wider than the id, so counter 65537 gives id 1 again. A refused insertion
    // uses up its number too.
    observation->handle.id = static_cast<uint16_t>(nextObservationId & 0xFFFF);
    ++nextObservationId;
    if (!observations.insert(observation))
    {
        delete observation;
        return ObservationHandle();
    }
    ++activeObservations;
    if (keyframe != nullptr)
    {
        float d[3];
        // The direction uses the position as it is now, so set that before adding sightings;
        // moving the point later does not re-count them.
        for (int i = 0; i < 3; ++i)
            d[i] = keyframe->pose.centre[i] - position[i];
        const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (length > 0)
            for (float& v : d)
                v /= length;
        addViewDirection(d);
    }
    return observation->handle;
}

bool MapPoint::removeObservation(ObservationHandle handle)
{
    Observation* observation = nullptr;
    if (!observations.remove(handle, &observation))
        return false;
    // The counts are settled before the delete, because the keyframe is reached through the
    // observation. An inactive sighting already left the counts when it was switched off.
    if (observation->active != 0 && state != kStateKeyframesUncounted)
    {
        if (observation->keyframe && observation->keyframe->activeObservations > 0)
            --observation->keyframe->activeObservations;
        if (activeObservations > 0)
            --activeObservations;
    }
    delete observation;
    return true;
}

bool MapPoint::setObservationActive(ObservationHandle handle, bool active)
{
    Observation* observation = observations.findItem(handle);
    if (observation == nullptr)
        return false;
    // Returning early moves the counts once per real switch: a second call with false subtracts
    // nothing. True means the handle was found, not that something changed.
    if ((observation->active != 0) == active)
        return true;
    observation->active = active ? 1 : 0;
    Keyframe* keyframe = state != kStateKeyframesUncounted ? observation->keyframe.get() : nullptr;
    if (active)
    {
        ++activeObservations;
        if (keyframe != nullptr)
            ++keyframe->activeObservations;
    }
    else
    {
        // The counts are unsigned, so a decrement at zero would wrap to a huge value.
        if (activeObservations > 0)
            --activeObservations;
        if (keyframe != nullptr && keyframe->activeObservations > 0)
            --keyframe->activeObservations;
    }
    return true;
}

bool MapPoint::isObservationActive(ObservationHandle handle)
{
    const Observation* observation = observations.findItem(handle);
    return observation != nullptr && observation->active != 0;
}

void MapPoint::deactivate()
{
    observations.forEach([this](Observation* observation) { setObservationActive(observation->handle, false); });
    valid = 0;
}

void MapPoint::addViewDirection(const float direction[3])
{
    int32_t none = 0;
    // Only a status of 0 is replaced, so an established 5 stays 5; on failure the current value
    // lands in none and is ignored. Relaxed order is enough because the lock below orders the
    // bins.
    status.compare_exchange_strong(none, 2, std::memory_order_relaxed);
    KitLockGuard<KitMutex> guard(m_BinLock);
    m_Bins.add(direction);
}

void MapPoint::binNormal(float out[3]) const
{
    KitLockGuard<KitMutex> guard(m_BinLock);
    for (int i = 0; i < 3; ++i)
        out[i] = m_Bins.normal[i];
}

bool MapPoint::sampleDepth(const CameraCalibration& depthCamera)
{
    if (depthSampled != 0)
        return true;
    // The walk visits every sighting, so the flag check skips those after the first hit. Depth and
    // normal go to locals first: a sighting with only one of them leaves the point untouched, and
    // a later call tries again.
    observations.forEach([&](const Observation* observation) {
        if (depthSampled != 0 || !observation->keyframe)
            return;
        float point[3], normal[3];
        if (observation->keyframe->depthPointAt(observation->image, depthCamera, point) &&
            observation->keyframe->depthNormalAt(observation->image, depthCamera, normal))
        {
            for (int i = 0; i < 3; ++i)
            {
                depthPoint[i] = point[i];
                depthNormal[i] = normal[i];
            }
            depthSampled = 1;
        }
    });
    return depthSampled != 0;
}

Observation* MapPoint::findObservation(KeyframeHandle keyframe)
{
    // The keyframe's id names it; a valid slot half must match too.
    if (!keyframe.idValid())
        return nullptr;
    Observation* found = nullptr;
    observations.forEach([&](Observation* observation) {
        if (found == nullptr && observation->keyframe && observation->keyframe->handle.id == keyframe.id &&
            (!keyframe.slotValid() || observation->keyframe->handle.slot == keyframe.slot))
            found = observation;
    });
    return found;
}

bool MapPoint::triangulateTwoView()
{
    // Inactive sightings count here too, so switching off one of three does not bring the number
    // to two.
    if (observations.liveCount() != 2)
        return triangulated != 0;
    const Observation* seen[2] = {nullptr, nullptr};
    int n = 0;
    observations.forEach([&](const Observation* observation) { seen[n++] = observation; });
    if (!seen[0]->keyframe || !seen[1]->keyframe)
        return false;
    double d[2][3], c[2][3];
    for (int k = 0; k < 2; ++k)
    {
        const KeyframePose& pose = seen[k]->keyframe->pose;
        const float* rt = pose.rotationTransposed;
        const float* b = seen[k]->bearing;
        for (int r = 0; r < 3; ++r)
        {
            // The transposed rotation turns the bearing from camera axes to world axes, so both
            // rays can be compared.
            d[k][r] = static_cast<double>(rt[3 * r]) * b[0] + static_cast<double>(rt[3 * r + 1]) * b[1] +
                      static_cast<double>(rt[3 * r + 2]) * b[2];
            c[k][r] = pose.centre[r];
        }
    }
    const auto cross = [](const double a[3], const double b[3], double out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    const auto dot = [](const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    double normal[3];
    cross(d[0], d[1], normal);
    // Relative to the squared ray lengths this is the squared sine of the angle between the rays,
    // so the 1e-12 below refuses sines under 1e-6. The negated comparison also catches NaN.
    const double nn = dot(normal, normal);
    // Parallel (or non-finite) rays have no closest points to meet at.
    if (!(nn >= 1e-12 * dot(d[0], d[0]) * dot(d[1], d[1])) || !std::isfinite(nn))
        return false;
    const double between[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
    double a[3], b[3];
    cross(between, d[1], a);
    cross(between, d[0], b);
    // Steps along each ray to its closest point. With centres (0, 0, 0) and (1, 0, 0) and rays (0,
    // 0, 1) and (-1, 0, 1), normal is (0, -1, 0), both steps are 1 and both ends are (0, 0, 1). A
    // negative step is not refused here; isInFrontOfCameras tests for that.
    const double t1 = dot(a, normal) / nn, t2 = dot(b, normal) / nn;
    for (int r = 0; r < 3; ++r)
        position[r] = static_cast<float>(((c[0][r] + t1 * d[0][r]) + (c[1][r] + t2 * d[1][r])) / 2);
    return true;
}

bool MapPoint::isInFrontOfCameras() const
{
    bool front = true;
    observations.forEach([&](const Observation* observation) {
        if (observation->active == 0 || !observation->keyframe)
            return;
        const KeyframePose& pose = observation->keyframe->pose;
        // The third rotation row is the camera's viewing axis in world axes, so the dot product
        // below is the depth. A zero or NaN depth counts as not in front.
        const float* r3 = pose.rotation + 6;
        float depth = 0;
        for (int i = 0; i < 3; ++i)
            depth += (position[i] - pose.centre[i]) * r3[i];
        if (!(depth > 0))
            front = false;
    });
    return front;
}

// ---- normal bins ------------------------------------------------------------------------

namespace
{
constexpr float kA = 0.356822f, kB = 0.934172f, kC = 0.57735f;
constexpr float kFaces[NormalBins::kBins][3] = {
    {0, kA, kB},   {-kC, kC, kC},   {-kA, kB, 0},   {kA, kB, 0},   {kC, kC, kC},    {kB, 0, kA},   {kB, 0, -kA},
    {kC, kC, -kC}, {0, kA, -kB},    {0, -kA, -kB},  {kC, -kC, -kC}, {kA, -kB, 0},   {-kA, -kB, 0}, {-kC, -kC, kC},
    {0, -kA, kB},  {kC, -kC, kC},   {-kB, 0, kA},   {-kB, 0, -kA},  {-kC, kC, -kC}, {-kC, -kC, -kC}};
// Indexed by (x < 0) * 4 + (y < 0) * 2 + (z < 0).
constexpr int32_t kCandidates[8][4] = {{0, 3, 4, 5},   {3, 6, 7, 8},   {5, 11, 14, 15}, {11, 6, 9, 10},
                                       {0, 1, 2, 16},  {2, 8, 17, 18}, {16, 14, 12, 13}, {12, 17, 9, 19}};
}

const float* NormalBins::face(int32_t bin)
{
    return bin >= 0 && bin < kBins ? kFaces[bin] : nullptr;
}

int32_t NormalBins::binOf(const float d[3])
{
    // The signs cut twenty faces down to four. For (0, 0, -1) the row is 1 and candidates 3, 6, 7
    // and 8 give 0, 0.357, 0.577 and 0.934, so the bin is 8. A NaN component fails each comparison
    // and leaves -1.
    const int row = (d[0] < 0 ? 4 : 0) + (d[1] < 0 ? 2 : 0) + (d[2] < 0 ? 1 : 0);
    int32_t best = -1;
    float bestDot = -1;
    for (int32_t candidate : kCandidates[row])
    {
        const float* f = kFaces[candidate];
        const float dot = d[0] * f[0] + d[1] * f[1] + d[2] * f[2];
        if (dot > bestDot)
        {
            bestDot = dot;
            best = candidate;
        }
    }
    return best;
}

bool NormalBins::add(const float direction[3])
{
    const int32_t bin = binOf(direction);
    if (bin < 0)
        return false;
    // A repeat only raises the counter. Each occupied bin weighs once in the sum, however many
    // directions it holds, so the normal cannot change.
    if (counters[bin]++ != 0)
        return false;
    float sum[3] = {0, 0, 0};
    for (int32_t b = 0; b < kBins; ++b)
        if (counters[b] > 0)
            for (int i = 0; i < 3; ++i)
                sum[i] += kFaces[b][i];
    // Opposite faces cancel: with only bins 0 and 9 occupied the sum is zero, and so is the
    // normal.
    const float squared = sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2];
    if (squared > 0)
    {
        const float length = std::sqrt(squared);
        for (int i = 0; i < 3; ++i)
            normal[i] = sum[i] / length;
    }
    else
        normal[0] = normal[1] = normal[2] = 0;
    return true;
}
}
