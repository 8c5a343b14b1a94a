// The SLAM tracker's frame inputs besides the camera frame: the depth and
// colour images of the frame's moment, a target tracker's pose with the
// correspondences that back it, a prior pose and gravity, gathered from
// the graph's store on the node's worker.
#include <cmath>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMTracking/SLAMTrackerPoses.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "Tracking/SLAMTracking/TargetMatchSource.h"

namespace VRIX
{
namespace
{
bool IsDepthFormat(uint32_t format)
{
    return format == kPixelFormatDepthFloat || format == kPixelFormatDepthUShort;
}

bool IsColourFormat(uint32_t format)
{
    return format == kPixelFormatRGB565 || format == kPixelFormatRGB8888 || format == kPixelFormatNV12 ||
           format == kPixelFormatNV21;
}

// An empty list gives false, so with nothing listed a pose can pass only through the any-target
// setting in collectTargetPose.
bool Listed(const KitVector<KitByteArray>& list, const KitByteArray& key)
{
    for (const KitByteArray& entry : list)
        if (entry == key)
            return true;
    return false;
}

bool Listed(const KitVector<KitString>& list, const KitString& name)
{
    for (const KitString& entry : list)
        if (entry.equals(name))
            return true;
    return false;
}

// The poses of the store at the data time the criterion's kind compares.
SmartPtr<AttributeList> PosesByTime(NodeGraph& graph, int32_t kind, KitTimestamp t)
{
    return graph.store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                               QueryCriterion::ofTime(kind, t));
}

// The name part of a pose's key.
KitString KeyName(const KitByteArray& key)
{
    TaggedByteArray tagged;
    tagged.assign(key.data(), key.size());
    return tagged.text();
}
}

// Takes the depth image with the latest data time among those newer than the last one taken.
// m_DepthImage is cleared first, so after a false return it is null, while m_LastDepthTime keeps
// its earlier value.
bool SLAMTracker::selectDepthImage(KitTimestamp t)
{
    m_DepthImage = nullptr;
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return false;
    SmartPtr<AttributeList> list = graph->store().queryByType(AttributeImage::typeId());
    AttributeImage* best = nullptr;
    AttributeImage* chosen = nullptr;
    int64_t limit = t.toNanoseconds();
    for (uint64_t i = 0; i < list->size(); ++i)
    {
        auto* image = TypeCast<AttributeImage>(list->at(i));
        if (image == nullptr || image->getImage() == nullptr || !IsDepthFormat(image->getImage()->format()))
            continue;
        const int64_t d = image->dataTime().toNanoseconds();
        // A data time equal to the last one is skipped too, so a depth image already used is not
        // picked again on a later frame.
        if (d <= m_LastDepthTime.toNanoseconds())
            continue;
        if (best == nullptr || (best->dataTime().toNanoseconds() < d && best != image))
            best = image;
        // The limit rises with each pick. With t at 100 and images at 90, 110 and 130, 90 is
        // passed over, 110 is chosen, then 130 replaces it. If no image reaches t, best supplies
        // the newest unread one instead.
        if (d >= limit)
        {
            chosen = image;
            limit = d;
        }
    }
    if (chosen == nullptr)
        chosen = best;
    if (chosen == nullptr)
        return false;
    m_DepthImage = chosen->getImage();
    m_LastDepthTime = chosen->dataTime();
    return true;
}

// Works on the caller's list and needs the very data time t, unlike the depth choice, which
// accepts other times. The loop runs to the end, so with several matches the last one stays.
bool SLAMTracker::selectColourImage(KitTimestamp t, AttributeList& images)
{
    m_ColourImage = nullptr;
    for (uint64_t i = 0; i < images.size(); ++i)
    {
        auto* image = TypeCast<AttributeImage>(images.at(i));
        if (image != nullptr && image->getImage() != nullptr && image->dataTime() == t &&
            IsColourFormat(image->getImage()->format()))
            m_ColourImage = image->getImage();
    }
    return m_ColourImage.get() != nullptr;
}

// Gathers from the poses whose data time equals t. Each accepted pose overwrites m_TargetPose, so
// the last one in the list wins; when none is accepted the record keeps its old contents and the
// result is false. The correspondence collectors read the target id written here, so this has to
// run before them.
bool SLAMTracker::collectTargetPose(KitTimestamp t, const KitByteArray* key)
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return false;
    SmartPtr<AttributeList> poses = PosesByTime(*graph, QueryCriterion::kDataTimeEquals, t);
    KitVector<KitByteArray> ids;
    KitVector<KitString> markers;
    m_Core->targetIds(ids);
    m_Core->markerNames(markers);
    SlamContext* holder = m_Holder.get();
    // Coupling to any target needs the setting and a core that names neither ids nor markers. As
    // soon as the core names one, only listed poses are accepted.
    const bool anyTarget =
        holder != nullptr && holder->configuration().coupleAnyTarget != 0 && ids.empty() && markers.empty();
    const uint32_t unusable = kPoseFlagSmoothed | kPoseFlagPredicted | kPoseFlagRelocalised | kPoseFlagExtended;
    bool found = false;
    for (uint64_t i = 0; i < poses->size(); ++i)
    {
        auto* q = TypeCast<AttributePose>(poses->at(i));
        if (q == nullptr)
            continue;
        const bool fromTargets = q->source().equals("DuridazAZO5");
        bool accepted = false;
        if (fromTargets || q->source().equals("SLAMTracker"))
        {
            // The flag tests apply to these two sources only; a marker's pose is judged by its
            // name alone.
            if (!q->hasFlags(kPoseFlagTracked) || q->hasFlags(unusable))
                continue;
            accepted = !ids.empty() && Listed(ids, q->payload()) && (key == nullptr || q->payload() == *key);
        }
        else if (q->source().equals("MarkerTracker"))
            accepted = Listed(markers, q->name());
        else
            continue;
        if (!accepted && !anyTarget)
            continue;
        // A rotation that cannot be made orthonormal (or a translation that
        // is not finite) would carry NaNs into the core.
        float pose[12];
        if (!PoseForInput(q->pose(), m_Core->poseScale(), pose))
            continue;
        TargetPoseRecord& record = *m_TargetPose;
        std::memcpy(record.rotation, pose, sizeof(record.rotation));
        std::memcpy(record.translation, pose + 9, sizeof(record.translation));
        // A pose from the target tracker earns the flag only in its tracking states; the other
        // sources get 1 at once. A 0 set here can still be raised to 1 by the correspondence
        // collectors.
        record.poseFlag = fromTargets ? (q->hasFlags(kPoseFlagTrackingStates) ? 1 : 0) : 1;
        record.targetId = q->payload();
        found = true;
    }
    return found;
}

uint64_t SLAMTracker::countTargetInliers(const TargetPoseRecord& record, float focalX)
{
    const float* R = record.rotation;
    const float* T = record.translation;
    const float bound = 1.5f / focalX;
    uint64_t inliers = 0;
    for (const CorrespondenceEntry& e : record.values)
    {
        // A depth of exactly zero makes x and y infinite or NaN; the comparison below is then
        // false and the entry is not counted.
        const float z = R[6] * e.X + R[7] * e.Y + R[8] * e.Z + T[2];
        const float x = (R[0] * e.X + R[1] * e.Y + R[2] * e.Z + T[0]) / z;
        const float y = (R[3] * e.X + R[4] * e.Y + R[5] * e.Z + T[1]) / z;
        const float du = e.u - x, dv = e.v - y;
        // With a focal length of 600 the bound is 0.0025, or 6.25e-6 squared. Offsets of 0.002 and
        // 0.001 give 5e-6 and count; 0.002 and 0.002 give 8e-6 and do not.
        inliers += du * du + dv * dv < bound * bound ? 1 : 0;
    }
    return inliers;
}

// Fills the record with the target tracker's matches for record.targetId. False means no tracker
// was found or a request was only just placed. True does not promise matches: when none can be
// copied, the values stay empty and poseFlag is unchanged.
bool SLAMTracker::collectTargetCorrespondences()
{
    TargetPoseRecord& record = *m_TargetPose;
    record.values.clear();
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return false;
    // The tracker is looked up once and then held in the member. Only the first node found is
    // considered, and a failed lookup is tried again on the next call.
    if (!m_NftTracker)
    {
        KitVector<SmartPtr<INode>> trackers;
        graph->findNodesOfClass("DuridazAZO5", trackers);
        if (trackers.empty() || !IsNaturalFeatureTracker(trackers[0]->node()))
            return false;
        m_NftTracker = trackers[0];
    }
    BaseNode* nft = m_NftTracker->node();
    if (m_Holder.get()->configuration().requestTargetCorrespondences != 0)
    {
        // Requests alternate with the frames that read what was recorded.
        if (!m_NftRequestPending)
        {
            RequestTargetMatches(nft, record.targetId);
            m_NftRequestPending = true;
            return false;
        }
        m_NftRequestPending = false;
    }
    KitVector<CorrespondenceEntry> matches;
    if (!CopyTargetMatches(nft, record.targetId, matches))
        return true;
    // The points are divided by the same scale as the pose's translation in collectTargetPose.
    // Both must be in the map's units, or the projection in countTargetInliers would not fit.
    const float scale = m_Core->poseScale();
    const CameraCalibration& camera = m_Core->calibration();
    for (const CorrespondenceEntry& m : matches)
    {
        // Pixels become normalised coordinates before the distortion is removed: with a principal
        // point of 320 and a focal length of 600, u = 470 gives 0.25.
        const Vec2 undistorted =
            camera.undistort(Vec2{(m.u - camera.principalX) / camera.focalX, (m.v - camera.principalY) / camera.focalY});
        record.values.pushBack(CorrespondenceEntry{m.X / scale, m.Y / scale, m.Z / scale, undistorted.x, undistorted.y, 0.0f});
    }
    const uint64_t n = record.values.size();
    const uint64_t inliers = countTargetInliers(record, camera.focalX);
    // Both an absolute count and a majority are needed: 80 inliers of 150 pass, 80 of 160 do not.
    // A failed test leaves poseFlag as collectTargetPose set it.
    if (inliers > 75 && 2 * inliers > n)
        record.poseFlag = 1;
    return true;
}

// Takes the correspondences from the first SLAM tracker whose core has some for the name in the
// record's target id; later trackers are not asked. False means that none had any.
bool SLAMTracker::collectPeerCorrespondences()
{
    TargetPoseRecord& record = *m_TargetPose;
    record.values.clear();
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return false;
    KitVector<SmartPtr<INode>> trackers;
    graph->findNodesOfClass("SLAMTracker", trackers);
    const KitString name = KeyName(record.targetId);
    KitVector<CorrespondenceEntry> entries;
    for (const SmartPtr<INode>& node : trackers)
    {
        auto* peer = TypeCast<SLAMTracker>(node->node());
        SLAMTrackingCore* core = peer != nullptr ? peer->trackingCore() : nullptr;
        if (core == nullptr || !core->correspondencesFor(name, entries))
            continue;
        // Turns the peer's map units into this core's. With scales of 2 for the peer and 0.5 here
        // the ratio is 4: an X of 1.5 is 3 at the common scale and 6 in this map. The image
        // coordinates need no change.
        const float ratio = core->poseScale() / m_Core->poseScale();
        for (CorrespondenceEntry e : entries)
        {
            e.X *= ratio;
            e.Y *= ratio;
            e.Z *= ratio;
            record.values.pushBack(e);
        }
        if (record.values.size() > 25)
            record.poseFlag = 1;
        return true;
    }
    return false;
}

// Finds the latest usable pose of this core's own map from the given time on. The output is
// written only on success.
bool SLAMTracker::collectPriorPose(KitTimestamp since, float out[12])
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return false;
    SmartPtr<AttributeList> poses = PosesByTime(*graph, QueryCriterion::kDataTimeAtOrAfter, since);
    const KitString& map = m_Core->mapName();
    AttributePose* best = nullptr;
    float bestPose[12];
    for (uint64_t i = 0; i < poses->size(); ++i)
    {
        auto* q = TypeCast<AttributePose>(poses->at(i));
        float pose[12];
        // The conversion is part of the filter, so a pose that cannot be converted never displaces
        // a usable one.
        if (q == nullptr || q->hasFlags(kPoseFlagSmoothed) || !q->name().equals(map) ||
            !PoseForInput(q->pose(), m_Core->poseScale(), pose))
            continue;
        // A later data time wins. At equal times the pose listed later wins, unless the one held
        // carries kPoseFlagSecond: of a plain, a second and another plain pose, all at one time,
        // the second is kept.
        const bool replaces = best == nullptr ||
                              (q != best && !(q->dataTime() < best->dataTime()) &&
                               !(q->dataTime() == best->dataTime() && best->hasFlags(kPoseFlagSecond)));
        if (replaces)
        {
            best = q;
            std::memcpy(bestPose, pose, sizeof(bestPose));
        }
    }
    if (best == nullptr)
        return false;
    std::memcpy(out, bestPose, sizeof(bestPose));
    return true;
}

// Sums the stored accelerometer samples and scales the sum to unit length. The sum points the same
// way as the mean, so no division by the count is needed: (0, 6, 8) becomes (0, 0.6, 0.8). True
// says that samples were listed, not that the vector has unit length.
bool SLAMTracker::readGravity()
{
    m_Gravity[0] = m_Gravity[1] = m_Gravity[2] = 0.0f;
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return false;
    SmartPtr<AttributeList> samples = graph->store().queryByName("accelerometer-data");
    for (uint64_t i = 0; i < samples->size(); ++i)
        if (auto* sample = TypeCast<AttributeVec3F>(samples->at(i)))
            for (int k = 0; k < 3; ++k)
                m_Gravity[k] += sample->get()[k];
    if (samples->size() == 0)
        return false;
    const float length =
        std::sqrt(m_Gravity[0] * m_Gravity[0] + m_Gravity[1] * m_Gravity[1] + m_Gravity[2] * m_Gravity[2]);
    if (length > 0.0f && std::isfinite(length))
        for (float& g : m_Gravity)
            g /= length;
    return true;
}
}
