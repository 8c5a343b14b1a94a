#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/NodeRequest.h"

// The text tracker as the public API reaches it: its word list, the word
// results and their pool, the implementation and the bridge registered as
// "TextTracker". With the text detection's node classes installed the
// implementation runs its graph of three nodes (the constant-velocity
// motion model, the natural-feature tracker "DuridazAZO5" and the text
// node "TextReco") behind the camera; without them (or without a graph)
// its start and regions are least forms with settable answers.
namespace VRIX
{
class INode;
class NodeFactory;
class NodeHandle;
}

namespace VRIX::TextDetection
{
// The text node's word-list operations on the recognition engine.
class IWordList
{
public:
    virtual ~IWordList() = default;
    // The package's models into the engine.
    virtual bool loadPackage(const StoragePath& path) = 0;
    // The new word count, 0 on a refusal.
    virtual int32_t addWordsFromFile(const StoragePath& path) = 0;
    // The run-time words and phrases.
    virtual int32_t getWordCount() = 0;
    virtual bool addWord(const KitWideString& word) = 0;
    virtual bool removeWord(const KitWideString& word) = 0;
    virtual bool containsWord(const KitWideString& word) = 0;
    // The filter list emptied, the run-time words removed, the stages unloaded.
    virtual bool unloadAll() = 0;
};

// The text node's filter list (0 none, 1 black list, 2 white list).
class IWordFilter
{
public:
    virtual ~IWordFilter() = default;
    virtual int32_t getMode() = 0;
    // Any value is stored; 1.
    virtual int32_t setMode(int32_t mode) = 0;
    virtual int32_t count() = 0;
    // Null outside 0..count-1.
    virtual const KitWideString* wordAt(int32_t index) = 0;
    virtual bool add(const KitWideString& word) = 0;
    virtual bool remove(const KitWideString& word) = 0;
    virtual bool contains(const KitWideString& word) = 0;
    virtual int32_t clear() = 0;
    virtual int32_t loadFile(const StoragePath& path) = 0;
};

// The text node as the word list reaches it: both interfaces are asked for
// on every call (null when the node offers none).
class TextRecoNodeRef
{
public:
    virtual ~TextRecoNodeRef() = default;
    virtual IWordList* wordListInterface() = 0;
    virtual IWordFilter* wordFilterInterface() = 0;
};

// The text node's class, installed by the kit's start-up (the text
// detection's hooks); without it a text tracker has no node and its word
// list refuses every call.
using TextRecoNodeType = TextRecoNodeRef* (*)();
void SetTextRecoNodeType(TextRecoNodeType type);

// What the tracker's graph needs of the node classes' areas, installed by
// the kit's start-up with the text node: the three node classes (0
// "TextReco", 1 "DuridazAZO5", 2 "MotionModelConstantVelocity"; a new
// factory per call) and the natural-feature node's limit of targets
// tracked at once.
struct TextTrackerGraphOperations
{
    NodeFactory* (*nodeType)(int32_t index);
    bool (*setMaxTrackedTargets)(INode* tracker, int32_t count);
};
void SetTextTrackerGraphOperations(const TextTrackerGraphOperations* operations);

// The words the tracker recognises and the filter list, through the text
// node. Nothing but loadWordList works before a word-list package is
// loaded; no call at all is taken while the tracker runs (the recognition
// reads the lists on the node's worker then, and a filter word handed out
// would point into them). The counts are -1 and the filter word null when
// refused; everything else 0.
class WordListImpl
{
public:
    virtual ~WordListImpl() = default;
    virtual bool unloadAllLists();
    virtual bool loadWordList(const StoragePath& path);
    virtual int32_t addWordsFromFile(const StoragePath& path);
    // Words of 2-45 units, at most 10,000 added at run time, none known.
    virtual bool addWord(const KitWideString& word);
    virtual bool removeWord(const KitWideString& word);
    virtual bool containsWord(const KitWideString& word);
    virtual int32_t getWordCount();
    // 0, 1 and 2; others refused.
    virtual bool setFilterMode(int32_t mode);
    // 0, 1 or 2 (any other stored value reads 0).
    virtual int32_t getFilterMode();
    virtual bool addWordToFilterList(const KitWideString& word);
    virtual bool removeWordFromFilterList(const KitWideString& word);
    virtual bool clearFilterList();
    virtual bool loadFilterList(const StoragePath& path);
    virtual int32_t getFilterListWordCount();
    virtual const KitWideString* getFilterListWord(int32_t index);
    virtual void setStopped(bool stopped);

    void setNode(TextRecoNodeRef* node) { m_Node = node; }
    // No list loaded any more (the node that held it goes).
    void forget() { m_Loaded = false; }
    bool loaded() const { return m_Loaded; }
    bool stopped() const { return m_Stopped; }

private:
    // The interfaces when the call's guards pass (loaded and stopped),
    // else null.
    IWordList* words() const;
    IWordFilter* filter() const;

    TextRecoNodeRef* m_Node = nullptr;
    bool m_Loaded = false;
    bool m_Stopped = true;
};

// A word's oriented box: centre, half extents, rotation.
struct WordBox
{
    Vec2F centre;
    Vec2F halfExtents;
    float rotation;
};

// One tracked word as the state builder reads it each frame.
class WordResult : public Internal::Result
{
    VRIX_TYPE(WordResult, Internal::Result)

public:
    WordResult(AttributePool* pool = nullptr, int32_t pooled = 0) : Internal::Result(pool, pooled) {}
    void reset() override;

    int32_t id = -1;  // the word's id in its text target
    Vec2F size{};
    KitWideString text;
    SmartPtr<SharedImage> letterMask;
    // Four floats each, in the tracker's order (left x, right x, bottom y,
    // top y as the public side reads them).
    KitVector<Vec4F> letterBoxes;
    WordBox box{};
    // The reading's origin: 1 a dictionary word, 2 a free reading (which
    // sets the public flag).
    int32_t status = 0;
    Matrix34F pose{};
};

// The text tracker's word result, with the word's text as bytes too.
class WordResultImpl : public WordResult
{
    VRIX_TYPE(WordResultImpl, WordResult)

public:
    using WordResult::WordResult;

    virtual const KitWideString& getText() const { return text; }
    virtual const KitString& getNarrowText() const { return narrowText; }
    virtual int32_t getStatus() const { return status; }
    virtual const Matrix34F& getPose() const { return pose; }
    virtual Vec2F getSize() const { return size; }
    virtual SharedImage* getLetterMask() const { return letterMask.get(); }
    virtual KitVector<Vec4F> getLetterBoxes() const { return letterBoxes; }
    virtual WordBox getBox() const { return box; }
    virtual int32_t getId() const { return id; }

    // narrowText := text's units as bytes; empty when text is empty or a
    // unit is 256 or above.
    void rebuildNarrowText();

    KitString narrowText;
};

// The free word results the tracker fills each frame, so the per-frame path
// allocates only when none is free. Results are reference counted like
// every attribute: the pool holds one reference to each free result. Its
// mutex is a leaf: nothing is locked while it is held.
class WordResultPool
{
public:
    WordResultPool() = default;
    // The free results' references go with the pool.
    virtual ~WordResultPool() = default;
    WordResultPool(const WordResultPool&) = delete;
    WordResultPool& operator=(const WordResultPool&) = delete;

    // The last free result, else a new one (id -1, no text, box, mask or
    // letter boxes).
    virtual SmartPtr<WordResultImpl> acquire();
    // As many as acquire would give, appended to the results (free ones
    // handed over without count traffic, under one lock); answers how many
    // were appended (fewer only when memory runs out).
    uint64_t acquireInto(KitVector<SmartPtr<Internal::Result>>& results, uint64_t count);
    // Resets the result (id -1, both texts empty, box zero) and keeps it;
    // false for null.
    bool release(WordResultImpl* result);
    // Drops every free result.
    void destroyAll();
    int32_t freeCount();

private:
    KitMutex m_Lock;
    // Every one a WordResultImpl; held as results so that one moves into a
    // frame's results by a swap.
    KitVector<SmartPtr<Internal::Result>> m_Free;
};
// A region of interest: left x, right x, top y, bottom y.
struct TextRegion
{
    int32_t values[4];
};

// Lock order: the region lock is a leaf (the text node's own region lock is
// taken outside it).
class TextTargetManager;

class TextTrackerImpl : public Internal::TrackerImpl
{
    VRIX_TYPE(TextTrackerImpl, Internal::TrackerImpl)

public:
    struct StartAnswer
    {
        bool ok;
        int32_t value;
    };
    struct Answers
    {
        StartAnswer start{true, 0};
    };

    TextTrackerImpl();
    ~TextTrackerImpl() override;
    TextTrackerImpl(const TextTrackerImpl&) = delete;
    TextTrackerImpl& operator=(const TextTrackerImpl&) = delete;

    bool start() override { return startWithValue().ok; }
    // The word list takes no change while started. On the graph: false
    // without the three nodes or a loaded word list.
    StartAnswer startWithValue();
    void stop() override;
    bool isStarted() const { return m_Started; }
    // False when a corner is negative or a region is inverted; on the graph
    // also when the text node refuses the up direction.
    bool setRegionOfInterest(const TextRegion& detection, const TextRegion& tracking, int32_t upDirection);
    void getRegionOfInterest(TextRegion& detection, TextRegion& tracking, int32_t& upDirection) const;
    // 1 or 2; others refused (on the graph: the engine's answer).
    bool setRecognitionMode(int32_t mode);
    int32_t getRecognitionMode() const;

    // The graph: three node classes once installed, the nodes behind the
    // camera, the text node's worker started at initialise.
    int32_t nodeTypeCount() override;
    NodeFactory* nodeType(int32_t index) override;
    bool attach(NodeGraph* graph, INode* camera, NodeHandleManager* leases) override;
    void detach() override;
    void setCameraNode(INode* camera) override;
    bool initialise() override;
    void deinitialise() override;
    // The text node first, then the natural-feature node: each reads the
    // camera's calibration, works at the capture size and asks the camera
    // for the formats it wants.
    void onCameraChanged(const CameraModeView* record) override;
    // The text targets' update and one result per visible word, while the
    // text node runs.
    void collectFrameResults(AttributeStore& store, KitVector<SmartPtr<Internal::Result>>& results,
                             KitTimestamp frameTime) override;
    void setIdAllocator(KitIdPool* allocator) override;
    // The listener the text targets tell about absorbed words (event 9).
    void setUsageEventQueue(UsageEventSink* queue) override;
    TextTargetManager& targets() { return *m_Targets; }
    bool onGraph() const { return m_OnGraph; }
    // The node behind a lease (0 motion model, 1 natural features, 2 text), or null.
    INode* graphNode(int32_t slot) const;
    WordListImpl& wordList() { return m_WordList; }
    WordResultPool& resultPool() { return m_ResultPool; }
    // A word result of a recycled frame goes back to the pool; any other
    // result is not the tracker's (false, left as it is).
    bool reclaimResult(Internal::Result* result) override;

    Answers answers;

private:
    static constexpr int32_t kSlotMotionModel = 0;
    static constexpr int32_t kSlotNaturalFeatures = 1;
    static constexpr int32_t kSlotText = 2;
    struct Slot
    {
        SmartPtr<NodeHandle> lease;
        uint32_t client;
    };
    void releaseSlots();
    void nameCameras();
    bool initialiseGraph();
    void carrySettingsOntoNode();
    void carrySettingsBack();

    TextRecoNodeRef* m_Node = nullptr;
    // The least form's list while the graph's node answers.
    TextRecoNodeRef* m_LeastList = nullptr;
    bool m_InitialiseAsked = false;
    WordResultPool m_ResultPool;
    WordListImpl m_WordList;
    // After the word list and the pool: destroyed first.
    TextTargetManager* m_Targets;
    mutable KitMutex m_RegionLock;  // a leaf: the least forms' regions below
    TextRegion m_Detection{{0, 0, 0, 0}};
    TextRegion m_Tracking{{0, 0, 0, 0}};
    int32_t m_UpDirection = 0;
    bool m_RoiAccepted = false;
    // Set on the least form, waiting for the text node.
    bool m_RegionsSet = false;
    bool m_ModeSet = false;
    int32_t m_RecognitionMode = 1;
    bool m_Started = false;
    bool m_OnGraph = false;
    Slot m_Slots[3];
    SmartPtr<INode> m_Camera;
};

class TextTracker : public Internal::Tracker
{
    VRIX_TYPE(TextTracker, Internal::Tracker)

public:
    using Tracker::Tracker;
};

class TextTrackerBridge : public TextTracker
{
    VRIX_TYPE(TextTrackerBridge, TextTracker)

public:
    explicit TextTrackerBridge(TextTrackerImpl* impl) : TextTracker(impl) {}
    TextTrackerImpl* tracker() const { return static_cast<TextTrackerImpl*>(m_Impl); }
};

// "TextTracker".
Internal::TrackerFactory* MakeTextTrackerFactory();
}
