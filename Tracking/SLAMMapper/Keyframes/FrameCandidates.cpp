/*
 * Keeps recent frames in a bounded queue, matches a camera image with a depth image by capture
 * time, and discards entries up to a used match. Frames enter through push, which takes ownership.
 * findPair hands back raw pointers into the queue, valid only until push, dropThrough or clear
 * destroys those entries, so a pair must be read first. A time of zero marks a missing image
 * throughout.
 */
#include "Tracking/SLAMMapper/Keyframes/FrameCandidates.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
namespace
{
// Seconds between two capture times (nanoseconds).
double SecondsApart(int64_t a, int64_t b)
{
    // Converting before subtracting keeps two far apart int64 times from overflowing.
    return std::fabs(double(a) - double(b)) * 1e-9;
}
}

// Only the fields assigned here are carried over; the rest of m_Frame keeps its defaults.
FrameSnapshot::FrameSnapshot(const SLAMFrameInput& frame)
{
    m_Frame.pyramid = frame.pyramid;
    m_Frame.attributes = frame.attributes;
    m_Frame.hasAccelerometer = frame.hasAccelerometer;
    std::memcpy(m_Frame.accelerometer, frame.accelerometer, sizeof(m_Frame.accelerometer));
    m_Frame.target = frame.target;
    m_Frame.depth = frame.depth;
    m_Frame.depthWidth = frame.depthWidth;
    m_Frame.depthHeight = frame.depthHeight;
    m_Frame.cameraTime = frame.cameraTime;
    m_Frame.depthTime = frame.depthTime;
    const ImagePyramid* pyramid = frame.pyramid.get();
    m_LevelCount = pyramid != nullptr ? std::min(pyramid->levelCount(), kMaxLevels) : 0;
    // Wrapping borrows the pixels, which is sound only while m_Frame.pyramid owns them, hence the
    // comparison of addresses with level 0.
    const bool firstLevel = m_LevelCount > 0 && frame.image.pixels() != nullptr &&
                            frame.image.pixels() == pyramid->level(0).pixels();
    if (firstLevel)
    {
        m_Frame.image.wrap(frame.image.pixels(), frame.image.bufferSize(), frame.image.stride());
        m_Frame.image.resize(frame.image.size(), 1, false);
    }
    else
        m_Frame.image = frame.image;
}

FrameSnapshot::~FrameSnapshot() = default;

int64_t FrameSnapshot::cameraTimestamp() const
{
    return m_Frame.image.pixels() != nullptr ? m_Frame.cameraTime.toNanoseconds() : 0;
}

int64_t FrameSnapshot::depthTimestamp() const
{
    return m_Frame.depth ? m_Frame.depthTime.toNanoseconds() : 0;
}

void FrameSnapshot::takeDepthOf(const FrameSnapshot& other)
{
    m_Frame.depth = other.m_Frame.depth;
    m_Frame.depthWidth = other.m_Frame.depthWidth;
    m_Frame.depthHeight = other.m_Frame.depthHeight;
    m_Frame.depthTime = other.m_Frame.depthTime;
}

FrameCandidate::FrameCandidate(const SLAMFrameInput& frame, const float pose_[12], MapHandle map_,
                               const SLAMTrackingResult& statistics_)
    : FrameSnapshot(frame), map(map_), statistics(statistics_)
{
    std::memcpy(pose, pose_, sizeof(pose));
}

// At least 1, since a capacity of 0 would make push erase from an empty list.
FrameCandidateHistory::FrameCandidateHistory(uint64_t capacity) : m_Capacity(std::max<uint64_t>(capacity, 1))
{
}

void FrameCandidateHistory::push(std::unique_ptr<FrameCandidate> candidate)
{
    if (!candidate)
        return;
    while (m_Entries.size() >= m_Capacity)
        m_Entries.erase(m_Entries.begin());
    m_Entries.push_back(std::move(candidate));
}

// The earlier of the two newest times is the fixed side, and the other kind is searched for its
// nearest. With camera times of 100 and 133 ms and a newest depth of 90 ms, depth is fixed and the
// camera at 100 ms wins, offset 0.010. On ties the older entry stays, as the comparisons are
// strict.
bool FrameCandidateHistory::findPair(FramePair& pair) const
{
    const FrameCandidate* newestCamera = nullptr;
    const FrameCandidate* newestDepth = nullptr;
    for (const auto& entry : m_Entries)
    {
        const int64_t c = entry->cameraTimestamp(), d = entry->depthTimestamp();
        if (c != 0 && (newestCamera == nullptr || c > newestCamera->cameraTimestamp()))
            newestCamera = entry.get();
        if (d != 0 && (newestDepth == nullptr || d > newestDepth->depthTimestamp()))
            newestDepth = entry.get();
    }
    if (newestCamera == nullptr || newestDepth == nullptr)
        return false;
    double best = 1e9;
    const FrameCandidate* closest = nullptr;
    const bool depthIsEarlier = newestDepth->depthTimestamp() < newestCamera->cameraTimestamp();
    for (const auto& entry : m_Entries)
    {
        const int64_t time = depthIsEarlier ? entry->cameraTimestamp() : entry->depthTimestamp();
        if (time == 0)
            continue;
        const double apart = SecondsApart(time, depthIsEarlier ? newestDepth->depthTimestamp()
                                                               : newestCamera->cameraTimestamp());
        if (apart < best)
        {
            best = apart;
            closest = entry.get();
        }
    }
    if (closest == nullptr)
        return false;
    pair.camera = depthIsEarlier ? closest : newestCamera;
    pair.depth = depthIsEarlier ? newestDepth : closest;
    pair.offset = best;
    return true;
}

// With the pair at indices 1 and 3, entries 0 and 1 are destroyed and 3 stays available for
// another pair. The pair's pointer to the erased entry dangles afterwards. If neither is found,
// nothing changes.
void FrameCandidateHistory::dropThrough(const FramePair& pair)
{
    for (uint64_t i = 0; i < m_Entries.size(); ++i)
        if (m_Entries[i].get() == pair.camera || m_Entries[i].get() == pair.depth)
        {
            m_Entries.erase(m_Entries.begin(), m_Entries.begin() + int64_t(i) + 1);
            return;
        }
}
}
