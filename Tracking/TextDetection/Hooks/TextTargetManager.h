#pragma once
// The text tracker's targets: every word the text node publishes at a new
// place becomes a target of the natural-feature tracker ("TextRecoTarget%d"),
// made from the small camera image of the word's frame, with the word stored
// in it at its pose inside the target. Each frame the manager takes the
// tracker's poses of its targets, projects their words into the camera
// image, follows which words are visible, replaces a word read twice at its
// place with another text, drops words invisible for 15 frames and targets
// the tracker lost, and reports one word result per visible word.
//
// Threads: everything runs on the thread that collects the frame's results,
// except the two regions, which the application sets under their own locks
// (leaves).
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/TextDetection/Hooks/TextTargetGeometry.h"
#include "Tracking/TextDetection/Hooks/TextTargetWords.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace VRIX
{
class AttributeStore;
class IDataSet;
class IDuridazAZO5_DataSet;
class ITracker;
class KitIdPool;
class NodeGraph;
class UsageEventSink;
}

namespace VRIX::TextDetection
{
class AttributeWord;

struct TextTarget
{
    KitString name;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    bool tracked = false;
    KitTimestamp createdTime;  // the data time of the word that made it
    KitVector<TextTargetWord*> words;
};

class TextTargetManager
{
public:
    // Words are absorbed only while there are at most this many targets.
    static constexpr int32_t kMaxTargetsBeforeAbsorbing = 9;
    static constexpr int32_t kInvisibleFramesToDrop = 15;
    // The listener's event for absorbed words.
    static constexpr int32_t kWordsAbsorbedEvent = 9;

    TextTargetManager() = default;
    ~TextTargetManager();
    TextTargetManager(const TextTargetManager&) = delete;
    TextTargetManager& operator=(const TextTargetManager&) = delete;

    // The graph whose store and pool the targets' poses go through, and the
    // camera whose calibration projects the words (null: none).
    void setGraph(NodeGraph* graph, const KitString& cameraName);
    // The natural-feature node's ITracker and the tracker's result pool
    // (null, null: dropped).
    void setTracker(ITracker* tracker, WordResultPool* pool);
    void setIdAllocator(KitIdPool* allocator) { m_IdAllocator = allocator; }
    // Retained; told when words were absorbed.
    void setListener(UsageEventSink* listener);
    bool hasResultPool() const { return m_ResultPool != nullptr; }

    // A data set of the natural-feature node, with an id of the allocator,
    // activated; false without the tracker or the allocator.
    bool createDataSet();
    // The data set deactivated and its id given back; every target and word gone.
    void destroyAll();

    void storeTrackingRegion(const TextRegion& region);
    // False while none was stored.
    bool loadTrackingRegion(TextRegion& region) const;
    void storeDetectionRegion(const TextRegion& region);

    // The frame's targets refreshed, new words absorbed (at most 9 targets),
    // one result per visible word appended.
    void update(AttributeStore& store, KitVector<SmartPtr<Internal::Result>>& results, KitTimestamp frameTime);
    void refreshTargets(AttributeStore& store, KitTimestamp frameTime);
    void absorbWords(AttributeStore& store);
    void fillResults(KitVector<SmartPtr<Internal::Result>>& results);

    const KitVector<TextTarget*>& targets() const { return m_Targets; }
    int32_t dataSetId() const { return m_DataSetId; }

private:
    IDuridazAZO5_DataSet* dataSetFace() const;
    // The target leaves the tracker's data set and the list (later ones move up).
    void removeTarget(uint64_t index);
    PixelBounds regionOr(const TextRegion& region, bool set) const;
    // The search starts at *hint and leaves it after the found target.
    TextTarget* targetNamed(const KitString& name, uint64_t* hint = nullptr) const;
    // A target of the word's loupe; null when the tracker refuses it.
    TextTarget* makeTarget(NodeGraph& graph, const AttributeWord& word);

    KitVector<TextTarget*> m_Targets;
    NodeGraph* m_Graph = nullptr;
    KitString m_CameraName;
    int32_t m_NextWordId = 0;
    KitTimestamp m_LastWordTime;
    SmartPtr<IDataSet> m_DataSet;
    int32_t m_DataSetId = -1;
    ITracker* m_Tracker = nullptr;
    WordResultPool* m_ResultPool = nullptr;
    int32_t m_TargetCounter = 0;
    mutable KitMutex m_TrackingLock;  // a leaf
    TextRegion m_TrackingRegion{{0, 0, 0, 0}};
    bool m_TrackingRegionSet = false;
    CameraCalibration m_Camera;
    KitIdPool* m_IdAllocator = nullptr;
    mutable KitMutex m_DetectionLock;  // a leaf
    TextRegion m_DetectionRegion{{0, 0, 0, 0}};
    bool m_DetectionRegionSet = false;
    SmartPtr<UsageEventSink> m_Listener;
};
}
