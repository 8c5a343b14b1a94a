/*
 * Wraps the motion tracker for a recogniser: the setters pass source, sizes and schedule on, and
 * evaluate runs one tracker frame and translates its state. The graph, source name and a positive
 * requested size should be set before frames are judged.
 */
#include "Tracking/Image/Graph/SceneEvaluator.h"

namespace VRIX
{
SceneEvaluator::SceneEvaluator(int32_t maxTracks) : m_Tracker(maxTracks)
{
    // The tracker keeps a pointer to the member source, so the two must stay in one object.
    m_Tracker.frameSource = &m_Source;
    m_Tracker.detectionInterval = 0.2f;
    m_Tracker.minFramesBetweenDetections = 7;
}

void SceneEvaluator::setGraph(NodeGraph* graph)
{
    m_Source.setSource(graph);
}

void SceneEvaluator::setSourceName(const KitString& name)
{
    m_SourceName = name;
    configure();
}

void SceneEvaluator::setImageSizes(KitSize initial, KitSize requested)
{
    m_InitialSize = initial;
    m_RequestedSize = requested;
    configure();
}

void SceneEvaluator::configure()
{
    // The setters may come in either order; nothing is configured until both name and size are
    // usable.
    if (m_SourceName.empty() || m_RequestedSize.width <= 0 || m_RequestedSize.height <= 0)
        return;
    m_Source.configureLevels(m_SourceName, m_RequestedSize);
    m_Tracker.setMaskSize(m_RequestedSize.width, m_RequestedSize);
}

void SceneEvaluator::setCadence(float intervalSeconds, int32_t framesBetween)
{
    m_Tracker.detectionInterval = intervalSeconds;
    m_Tracker.minFramesBetweenDetections = framesBetween;
}

void SceneEvaluator::setFractions(float minTrackFraction, float minSteadyRatio, float newSceneFraction)
{
    m_Tracker.setFractions(minTrackFraction, minSteadyRatio, newSceneFraction);
}

void SceneEvaluator::setClock(KitTimestamp (*clock)())
{
    // Null restores the real clock, so the tracker's clock stays callable.
    m_Tracker.clock = clock != nullptr ? clock : &KitTimestamp::now;
}

void SceneEvaluator::evaluate()
{
    m_Tracker.processFrame();
    const int32_t tracked = m_Tracker.state();
    int32_t judged = kBadQuality;  // too few features, or dark
    if (tracked == MotionStateTracker::kNotTracking)
        judged = kNotJudged;
    else if (tracked == MotionStateTracker::kStill || tracked == MotionStateTracker::kMoving)
    {
        // Both enums give still and moving the same numbers, 1 and 2.
        judged = tracked;
        m_LastJudged = m_Tracker.lastGoodTime();
    }
    m_State.store(judged, std::memory_order_release);
}

void SceneEvaluator::reset()
{
    // The judged state and its time stay as they are, unlike in restart.
    m_Tracker.anchorTracks();
}

void SceneEvaluator::restart()
{
    m_Tracker.reset();
    m_State.store(kNotJudged, std::memory_order_release);
    m_LastJudged = m_Tracker.clock();
}

bool SceneEvaluator::featurePoints(KitVector<MotionPoint>& out)
{
    out.clear();
    return m_Tracker.activePoints(out, 0);
}
}
