// The BlurD worker's track steps: a chosen point becomes a new track or
// joins the tracks its supporting features already support (merged when
// they lie together, else the best reprojecting one wins), the position is
// re-estimated from every observation ray and observations that no longer
// reproject within the radius are marked outliers.
#include <cmath>

#include "Tracking/SLAMMapper/PlaceIndex/BlurDWorker.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/Hooks/RayTriangulation.h"

namespace VRIX
{
namespace
{
constexpr float kMergeSpread = 0.1f;
// Start value of the search for the lowest mean pixel error: a track whose mean is not below it
// cannot win.
constexpr float kNoWinner = 100000.0f;
}

// Grows both lists together, so one position serves for an observation and its link. It does not
// look for an earlier observation of the same keyframe; callers that want one per keyframe ask
// findObservation first.
int32_t PointTrack::addObservation(KeyframeHandle keyframe, const float pixel[2], const float normalised[2],
                                   const FeatureLink& link)
{
    TrackObservation o;
    o.x = pixel[0];
    o.y = pixel[1];
    o.nx = normalised[0];
    o.ny = normalised[1];
    o.keyframe = keyframe;
    observations.pushBack(o);
    links.pushBack(link);
    ++inlierCount;
    return static_cast<int32_t>(observations.size() - 1);
}

int32_t PointTrack::findObservation(KeyframeHandle keyframe) const
{
    for (uint64_t i = 0; i < observations.size(); ++i)
        if (observations[i].keyframe == keyframe)
            return static_cast<int32_t>(i);
    return -1;
}

bool PointTrack::setInlier(int32_t i, bool flag)
{
    if (i < 0 || uint64_t(i) >= observations.size())
        return false;
    // rejectOutliers and retire clear flags without asking whether they are already clear. This
    // test keeps the count from falling twice for one observation.
    if (observations[uint64_t(i)].inlier != flag)
    {
        observations[uint64_t(i)].inlier = flag;
        inlierCount += flag ? 1 : -1;
    }
    return true;
}

bool BlurDWorker::designates(const FeatureLink& link, const PointTrack& track)
{
    uint32_t slot = 0, id = 0;
    if (!m_Index->trackLink(link.keyframe, link.feature, slot, id))
        return false;
    // Both halves must agree, since a position in the list can be used again after the tracks are
    // cleared. The kNoTrack tests keep an unlinked feature from matching a track whose own id
    // holds those values.
    return slot != BlurDIndexFeature::kNoTrack && id != BlurDIndexFeature::kNoTrack && slot == track.id.slot &&
           id == track.id.id;
}

void BlurDWorker::linkFeature(const FeatureLink& link, const PointTrack& track)
{
    m_Index->setTrackLink(link.keyframe, link.feature, track.id.slot, track.id.id);
}

// A feature that has meanwhile been linked to another track keeps that link. The merging code
// relies on this: it can relink a feature first and retire the old track afterwards.
void BlurDWorker::unlinkIfDesignates(const FeatureLink& link, const PointTrack& track)
{
    if (designates(link, track))
        m_Index->setTrackLink(link.keyframe, link.feature, BlurDIndexFeature::kNoTrack, BlurDIndexFeature::kNoTrack);
}

void BlurDWorker::clearTracks()
{
    // The links go before the list does, because the count of tracks made restarts at 0. A
    // leftover link to slot 0, id 0 would otherwise name the first track made next.
    for (PointTrack& track : m_Tracks)
        for (const FeatureLink& link : track.links)
            unlinkIfDesignates(link, track);
    m_Tracks.clear();
    m_TracksMade = 0;
}

// Afterwards every observation is an outlier and the inlier count is 0, but the entry stays in the
// list, since ids and links address tracks by position. applyChosenPoint does not test the alive
// flag; it no longer reaches the track because its features' links are cleared here.
void BlurDWorker::retire(PointTrack& track)
{
    for (uint64_t i = 0; i < track.observations.size(); ++i)
    {
        track.setInlier(int32_t(i), false);
        unlinkIfDesignates(track.links[i], track);
    }
    track.alive = false;
}

// Turns each observation into a world ray from its keyframe's centre and moves the point to where
// the rays meet best. Observations marked as outliers take part too. Callers ignore the result:
// after a failure they go on with the point as it was.
bool BlurDWorker::refinePoint(PointTrack& track)
{
    const uint64_t count = track.observations.size();
    KitVector<float> origins, directions, weights;
    origins.resize(count * 3);
    directions.resize(count * 3);
    weights.resize(count);
    for (uint64_t i = 0; i < count; ++i)
    {
        const TrackObservation& o = track.observations[i];
        const WorkerKeyframe* keyframe = slotOf(o.keyframe);
        // One keyframe that has left the working copies ends the whole attempt, with the point
        // still unchanged.
        if (keyframe == nullptr)
            return false;
        // The direction is the rotation applied to (u.x, u.y, 1). With the identity rotation, u =
        // (0.1, -0.2) gives (0.1, -0.2, 1).
        const Vec2 u = m_PassCamera.undistort(Vec2{o.nx, o.ny});
        const float* r = keyframe->rotation;
        float* d = directions.data() + i * 3;
        d[0] = r[0] * u.x + r[1] * u.y + r[2];
        d[1] = r[3] * u.x + r[4] * u.y + r[5];
        d[2] = r[6] * u.x + r[7] * u.y + r[8];
        for (int c = 0; c < 3; ++c)
            origins[i * 3 + uint64_t(c)] = keyframe->centre[c];
        // The weight is the inverse of the x-y distance between centre and current point: offsets
        // of 3 and 4 give 1/5 = 0.2, so nearer cameras count for more. It has to be taken before
        // the solve overwrites the point.
        const float dx = keyframe->centre[0] - track.point[0], dy = keyframe->centre[1] - track.point[1];
        weights[i] = 1.0f / std::sqrt(dx * dx + dy * dy);
    }
    if (count == 2)
    {
        // Two rays meet at the middle of their closest points, whatever
        // their weights.
        TriangulateRays(origins.data(), directions.data(), origins.data() + 3, directions.data() + 3, track.point);
        return true;
    }
    // A refused solve (parallel rays, an infinite weight) keeps the point.
    return intersectRays(reinterpret_cast<const float(*)[3]>(origins.data()),
                         reinterpret_cast<const float(*)[3]>(directions.data()), weights.data(), int32_t(count),
                         track.point);
}

// Only clears flags: an outlier that reprojects well after a later refinement stays an outlier.
// Observations whose keyframe is gone, or into whose image the point does not project, keep the
// flag they have.
void BlurDWorker::rejectOutliers(PointTrack& track, float radius)
{
    for (uint64_t i = 0; i < track.observations.size(); ++i)
    {
        const TrackObservation& o = track.observations[i];
        const WorkerKeyframe* keyframe = slotOf(o.keyframe);
        float pixel[2];
        if (keyframe == nullptr || !ProjectIntoKeyframe(*keyframe, m_PassCamera, track.point, pixel))
            continue;
        // An error equal to the radius still passes. A feature seen at (100, 50) with the point
        // projected to (103, 54) is off by 5 pixels: rejected for a radius of 4, kept for 5.
        if (std::hypot(pixel[0] - o.x, pixel[1] - o.y) > radius)
        {
            track.setInlier(int32_t(i), false);
            unlinkIfDesignates(track.links[i], track);
        }
    }
}

// The track must already have its id, because the link written to the index is made from it.
void BlurDWorker::addSupport(PointTrack& track, const BlurDIndexFeature& s)
{
    const float pixel[2] = {s.x, s.y}, normalised[2] = {s.nx, s.ny};
    const FeatureLink link{s.keyframe, static_cast<uint16_t>(s.index)};
    track.addObservation(BlurDHandleOf(s.keyframe), pixel, normalised, link);
    linkFeature(link, track);
}

// Three cases, by how many tracks the support is already linked to: none makes a new track, one
// extends that track, several are merged or compete. The given point is used only for a new track;
// existing tracks start from their own position. Each case that keeps a track ends by retiring it
// if fewer than two inliers are left, as one ray cannot fix a point.
void BlurDWorker::applyChosenPoint(const float point[3], const KitVector<BlurDIndexFeature>& support)
{
    const float radius = m_Params->pixelRadius;
    // The distinct live tracks the support designates, by list position.
    KitVector<uint64_t> designated;
    for (const BlurDIndexFeature& s : support)
    {
        if (!s.linked() || s.pointSlot >= m_Tracks.size())
            continue;
        const PointTrack& track = m_Tracks[s.pointSlot];
        // A link counts only if the track at that place still carries the same id: slot 3 with id
        // 7 is passed over when place 3 now holds id 12.
        if (track.id.slot != s.pointSlot || track.id.id != s.pointId)
            continue;
        bool listed = false;
        for (uint64_t at : designated)
            listed = listed || at == s.pointSlot;
        if (!listed)
            designated.pushBack(s.pointSlot);
    }
    if (designated.empty())
    {
        PointTrack made(static_cast<int32_t>(m_Tracks.size()));
        // Its id: the list position, then the count of tracks made, so a
        // link names the live track at that place and no earlier one.
        made.id = MapPointHandle{static_cast<uint32_t>(m_Tracks.size()), m_TracksMade++};
        for (int c = 0; c < 3; ++c)
            made.point[c] = point[c];
        for (const BlurDIndexFeature& s : support)
            addSupport(made, s);
        if (!m_Tracks.pushBack(made))
            return;
        // The list holds its own copy of the track, so the remaining steps must work on that
        // element and not on the local one.
        PointTrack& track = m_Tracks[m_Tracks.size() - 1];
        // With two features the chosen point is kept as given, without refinement or an outlier
        // check. A single feature leaves one inlier, so its track is retired at once.
        if (support.size() > 2)
        {
            refinePoint(track);
            rejectOutliers(track, radius);
        }
        if (track.inlierCount < 2)
            retire(track);
        return;
    }
    if (designated.size() == 1)
    {
        PointTrack& track = m_Tracks[designated[0]];
        int32_t added = 0;
        for (const BlurDIndexFeature& s : support)
        {
            const int32_t at = track.findObservation(BlurDHandleOf(s.keyframe));
            // A keyframe whose first observation was rejected may contribute again, so one
            // keyframe can have several observations in a track.
            if (at < 0 || !track.observations[uint64_t(at)].inlier)
            {
                addSupport(track, s);
                ++added;
            }
        }
        // With nothing added the rays are the same as before, so the position is left alone; only
        // the inlier count is still checked.
        if (added > 0)
        {
            refinePoint(track);
            rejectOutliers(track, radius);
        }
        if (track.inlierCount < 2)
            retire(track);
        return;
    }
    const PointTrack& first = m_Tracks[designated[0]];
    // The spread is measured from the first track, not between all pairs. Positions 0, 0.09 and
    // -0.09 along one axis give 0.09 and are merged, although the outer two lie 0.18 apart.
    float spread = 0;
    for (uint64_t at : designated)
    {
        const float* p = m_Tracks[at].point;
        spread = std::fmax(spread, std::sqrt((p[0] - first.point[0]) * (p[0] - first.point[0]) +
                                             (p[1] - first.point[1]) * (p[1] - first.point[1]) +
                                             (p[2] - first.point[2]) * (p[2] - first.point[2])));
    }
    if (!(spread < kMergeSpread))
    {
        // Tracks too far apart compete. Each one's point is projected into the keyframes of all
        // their observations, outliers included, and the lowest mean pixel error wins; on a tie
        // the earlier track stays.
        float best = kNoWinner;
        int64_t winner = -1;
        for (uint64_t ti : designated)
        {
            float sum = 0;
            int32_t cnt = 0;
            for (uint64_t tj : designated)
                for (const TrackObservation& o : m_Tracks[tj].observations)
                {
                    const WorkerKeyframe* keyframe = slotOf(o.keyframe);
                    float pixel[2];
                    if (keyframe != nullptr && ProjectIntoKeyframe(*keyframe, m_PassCamera, m_Tracks[ti].point, pixel))
                    {
                        sum += std::hypot(pixel[0] - o.x, pixel[1] - o.y);
                        ++cnt;
                    }
                }
            // Views the point does not project into are left out of the mean rather than counted
            // against it: errors 2 and 4 give 3 and lose to a track with a single view at 2.5. The
            // count test also avoids dividing by zero.
            if (cnt > 0 && sum / float(cnt) < best)
            {
                best = sum / float(cnt);
                winner = int64_t(ti);
            }
        }
        // No point projects into any of the views, so all the competing tracks are given up and
        // the chosen point makes no new one.
        if (winner < 0)
        {
            for (uint64_t at : designated)
                retire(m_Tracks[at]);
            return;
        }
        PointTrack& w = m_Tracks[uint64_t(winner)];
        for (uint64_t tj : designated)
        {
            if (tj == uint64_t(winner))
                continue;
            PointTrack& other = m_Tracks[tj];
            KitVector<TrackObservation> observations;
            observations.assign(other.observations);
            for (uint64_t m = 0; m < observations.size(); ++m)
            {
                const TrackObservation& o = observations[m];
                // The winner's own observation of a keyframe takes precedence, even one marked as
                // an outlier.
                if (w.findObservation(o.keyframe) >= 0)
                    continue;
                const WorkerKeyframe* keyframe = slotOf(o.keyframe);
                float pixel[2];
                if (keyframe != nullptr && ProjectIntoKeyframe(*keyframe, m_PassCamera, w.point, pixel) &&
                    std::hypot(pixel[0] - o.x, pixel[1] - o.y) < radius)
                {
                    const float seen[2] = {o.x, o.y}, normalised[2] = {o.nx, o.ny};
                    w.addObservation(o.keyframe, seen, normalised, other.links[m]);
                    // This has to come before the loser is retired: retiring clears only links
                    // that still name the loser, so the features moved here stay linked to the
                    // winner.
                    linkFeature(other.links[m], w);
                }
            }
            retire(other);
        }
        refinePoint(w);
        rejectOutliers(w, radius);
        if (w.inlierCount < 2)
            retire(w);
        return;
    }
    // Tracks close together are joined into the first. The list does not grow in this case, so the
    // references into it stay valid throughout.
    PointTrack& t0 = m_Tracks[designated[0]];
    for (uint64_t j = 1; j < designated.size(); ++j)
    {
        PointTrack& other = m_Tracks[designated[j]];
        for (uint64_t m = 0; m < other.observations.size(); ++m)
        {
            const TrackObservation o = other.observations[m];
            const FeatureLink link = other.links[m];
            other.setInlier(int32_t(m), false);
            unlinkIfDesignates(link, other);
            // Observations are taken over without a radius test, because the joint position is not
            // known yet; rejectOutliers judges them after the refinement. A feature from a
            // keyframe the first track already has is left unlinked.
            if (t0.findObservation(o.keyframe) < 0 && slotOf(o.keyframe) != nullptr)
            {
                const float seen[2] = {o.x, o.y}, normalised[2] = {o.nx, o.ny};
                t0.addObservation(o.keyframe, seen, normalised, link);
                linkFeature(link, t0);
            }
        }
        retire(other);
    }
    // Support comes last, so a keyframe brought in by a merged track is not observed a second time
    // through it.
    for (const BlurDIndexFeature& s : support)
        if (t0.findObservation(BlurDHandleOf(s.keyframe)) < 0)
            addSupport(t0, s);
    refinePoint(t0);
    rejectOutliers(t0, radius);
    if (t0.inlierCount < 2)
        retire(t0);
}
}
