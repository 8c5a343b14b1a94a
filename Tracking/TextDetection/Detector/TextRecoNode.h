#pragma once
// The "TextReco" graph node: on every input it looks at the newest grey
// camera image, decides whether this frame is read (a still view or the
// "start-text-reco" trigger, the worker idle, the camera not focusing),
// and its worker then cuts the region of interest out of the widest grey
// image of that frame, turns it upright, reads it with the text engine,
// filters the words and keeps one "WordResults" word attribute per word
// inside the region; they are published at the next idle input (one frame
// after the reading). It keeps the camera focused while it reads.
//
// Locks, in the order they may be taken: BaseNode's process lock (held by
// every worker pass), then the frame lock (held by process for its whole
// pass and try-locked by the input side: the decision and the frame's
// preparation run only while the worker is idle), then the leaves: the
// region lock (the region records and their flags, shared with the
// application thread) and the result lock (the words waiting to be
// published). The engine's word lists change only while the tracker is
// stopped (the node paused).
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Image/Graph/FramePyramidSource.h"
#include "Tracking/Image/Graph/MotionStateTracker.h"
#include "Tracking/TextDetection/Detector/TextRecoConfig.h"
#include "Tracking/TextDetection/Detector/TextRecoFocus.h"
#include "Tracking/TextDetection/Detector/TextRecoWindow.h"
#include "Tracking/TextDetection/Detector/WordListFiles.h"
#include "Tracking/TextDetection/Hooks/AttributeWord.h"
#include "Tracking/TextDetection/Hooks/TextRecoInterfaces.h"

namespace VRIX
{
class NodeFactory;
struct RecognizedWord;

class TextRecoNode : public BaseNode
{
    VRIX_TYPE(TextRecoNode, BaseNode)

public:
    TextRecoNode();
    ~TextRecoNode() override;

    // The "Config" child: the region ("ULx", "ULy", "width", "height",
    // "upDirection") and the required "wordList" package (loaded; the
    // answer does not depend on it).
    bool configure(const XmlElement* element) override;
    void process() override;
    // The next step of process gives up.
    void abortProcessing() override { m_AbortRequested.store(true, std::memory_order_release); }

    // ITracker: the engine made unless one exists (false without a graph),
    // the word attribute's class and the frame monitor; the engine the node
    // made destroyed; the start's recognition mode.
    bool initTracker();
    bool deinitTracker();
    void onTrackerStart();

    // IVisionTracker.
    void setCameraName(const KitString& name);
    KitString cameraName() const;
    // skipCalibration false: the input camera's calibration read from the
    // graph (false when there is none).
    bool initCamera(bool skipCalibration);
    bool setProcessingSize(int32_t width, int32_t height);
    bool getRequiredFormats(KitVector<ImageFormatRecord>& out);
    // x0, x1, y0, y1; false for an up direction outside 1-4.
    bool setRegionOfInterest(const TextDetection::TextRegion& region, int32_t upDirection);
    bool getRegionOfInterest(TextDetection::TextRegion& region, int32_t& upDirection);

    // IRecoControl.
    int32_t setMode(int32_t mode);
    int32_t getMode() const { return m_Config.recognitionMode; }

    // The filter list (IWordFilter).
    WordFilterList& filterList() { return m_Filter; }

    // For tests and the tracker's tests: the switches, the focus state and
    // the frame monitor's clock.
    TextRecoConfig& config() { return m_Config; }
    TextRecoFocus& focus() { return m_Focus; }
    RecoRegion requestedRegion();
    RecoRegion trackingRegion();
    RecoRegion window();
    // Readings done and words kept by the last one, from any thread.
    uint64_t recognitionCount() const { return m_Recognitions.load(std::memory_order_acquire); }
    // The monitor's state of the last idle input (0 before any).
    int32_t monitorState() const { return m_MonitorState.load(std::memory_order_acquire); }
    // Tests may hold the monitor's judgement: a value 1-3 replaces it.
    void setMonitorOverride(int32_t state) { m_MonitorOverride.store(state, std::memory_order_release); }

protected:
    void onInput(SourceLink* link, InputPort* port) override;

private:
    class TrackerFace;
    class VisionFace;
    class WordListFace;
    class WordFilterFace;
    class RecoControlFace;
    class CameraLink;

    void input();
    void decide();
    void prepareFrame();
    bool prepareWindow();
    void keepWords(const KitVector<RecognizedWord>& words);
    SmartPtr<TextDetection::AttributeWord> fillWord(NodeGraph& graph, const RecognizedWord& word,
                                                    const KitWideString& text, KitTimestamp created);
    void configureMonitor();
    bool aborted();

    Interface* m_TrackerFace;
    Interface* m_VisionFace;
    Interface* m_WordFilterFace;
    Interface* m_WordListFace;
    Interface* m_RecoControlFace;

    TextRecoConfig m_Config;
    WordFilterList m_Filter;
    std::atomic<bool> m_AbortRequested{false};
    KitTimestamp m_ImageTime;
    KitTimestamp m_PreviousImageTime;

    // Under the frame lock.
    KitMutex m_FrameLock;
    KitTimestamp m_FrameTime;
    SmartPtr<AttributeImage> m_FullImage;
    SmartPtr<AttributeImage> m_SmallImage;
    SmartPtr<SharedImage> m_UprightImage;
    SmartPtr<SharedImage> m_WindowImage;
    KitVector<SmartPtr<BaseAttribute>> m_TrackedPoses;
    KitTimestamp m_FrameImageTime;
    TextRecoFocus m_Focus;
    RecoRegion m_Window;
    RecoRegion m_UprightWindow;

    // Under the region lock.
    mutable KitMutex m_RegionLock;
    RecoRegion m_RequestedRegion;
    RecoRegion m_TrackingRegion;
    bool m_RegionSet = false;
    bool m_RegionChanged = false;
    KitString m_InputName;  // also the monitor's camera name
    CameraCalibration m_Calibration;
    int32_t m_ProcessingSize[2] = {-1, -1};

    std::atomic<bool> m_RecognizeNow{false};
    // The frame monitor: corners followed through the graph's frames.
    FramePyramidSource m_MonitorSource;
    MotionStateTracker m_Monitor;
    std::atomic<int32_t> m_MonitorState{0};
    std::atomic<int32_t> m_MonitorOverride{0};
    std::atomic<uint64_t> m_Recognitions{0};

    KitMutex m_ResultLock;  // a leaf
    KitVector<SmartPtr<TextDetection::AttributeWord>> m_PendingWords;
};

// The node class entry ("TextReco").
NodeFactory* MakeTextRecoNodeFactory();
}
