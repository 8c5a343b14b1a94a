#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Graph/FramePyramidSource.h"
#include "Tracking/Image/Graph/MotionStateTracker.h"

// The scene judgement a recogniser paces its queries by: once per frame it
// follows sparse features of the graph's camera frames (MotionStateTracker)
// and says whether the view is still, moving or of bad quality, when it was
// last still or moving, and whether the scene is new (most of the features
// followed since the last reset have left their place).
//
// Threads: evaluate, reset, restart and the settings on the recogniser's
// frame thread; state, newScene and featurePoints from any thread.
namespace VRIX
{
class NodeGraph;

class SceneEvaluator
{
public:
    enum State : int32_t
    {
        kNotJudged = 0,
        kStill = 1,
        kMoving = 2,
        kBadQuality = 3,  // too few features, or a dark and flat view
    };

    // The recogniser passes 80.
    explicit SceneEvaluator(int32_t maxTracks);
    SceneEvaluator(const SceneEvaluator&) = delete;
    SceneEvaluator& operator=(const SceneEvaluator&) = delete;

    // The graph whose camera frames are judged, the frames' port name and the
    // image sizes (the initial one, the one asked for: the frames are judged
    // at the latter).
    void setGraph(NodeGraph* graph);
    void setSourceName(const KitString& name);
    const KitString& sourceName() const { return m_SourceName; }
    void setImageSizes(KitSize initial, KitSize requested);
    KitSize initialImageSize() const { return m_InitialSize; }
    KitSize requestedImageSize() const { return m_RequestedSize; }

    // Judges the graph's newest frame.
    void evaluate();
    int32_t state() const { return m_State.load(std::memory_order_acquire); }
    // The time of the last still or moving judgement (restart and the
    // recogniser's start set it too).
    KitTimestamp lastJudgedTime() const { return m_LastJudged; }
    void setLastJudgedTime(KitTimestamp time) { m_LastJudged = time; }
    bool newScene() const { return m_Tracker.reanchorRequested(); }
    // After a query: the new-scene flag cleared, the present features the
    // reference.
    void reset();
    // A fresh start: no features, state 0, the new-scene flag set.
    void restart();
    // The current feature points (level-0 pixels); false when there are none.
    bool featurePoints(KitVector<MotionPoint>& out);

    // The schedule of new features: at most every interval seconds and not
    // before the given frames have passed (the recogniser sets 0.2 and 7).
    void setCadence(float intervalSeconds, int32_t framesBetween);
    // The still and new-scene tests' fractions (MotionStateTracker's
    // setFractions; the recogniser sets 0.125, 0.5 and 0.5).
    void setFractions(float minTrackFraction, float minSteadyRatio, float newSceneFraction);
    // The clock of the judgements (tests fix it), and its time now.
    void setClock(KitTimestamp (*clock)());
    KitTimestamp now() const { return m_Tracker.clock(); }

private:
    void configure();

    MotionStateTracker m_Tracker;
    FramePyramidSource m_Source;
    KitString m_SourceName;
    KitSize m_InitialSize{0, 0};
    KitSize m_RequestedSize{0, 0};
    std::atomic<int32_t> m_State{kNotJudged};
    KitTimestamp m_LastJudged;
};
}
