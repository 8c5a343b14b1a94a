/*
 * Runs the text tracker in two forms: alone, where settings are only remembered, and on a camera's
 * graph, where three leased nodes do the work. attach moves filter words, regions and mode onto
 * the graph and detach brings them back, while the word list is pointed at whichever node is
 * current. On the graph, initialise starts tracking on the leases, and startWithValue activates
 * them once a word list is loaded. Each frame collectFrameResults lets the text targets fill
 * results from the pool, and reclaimResult puts them back.
 */
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

#include <atomic>
#include <new>

#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/NodeRequest.h"
#include "Tracking/Services/UsageEvents.h"
#include "Tracking/TextDetection/Hooks/TextRecoInterfaces.h"
#include "Tracking/TextDetection/Hooks/TextTargetManager.h"

namespace VRIX::TextDetection
{
VRIX_DEFINE_TYPE(TextTrackerImpl, "TextTrackerImpl")
VRIX_DEFINE_TYPE(TextTracker, "TextTracker")
VRIX_DEFINE_TYPE(TextTrackerBridge, "TextTrackerBridge")
VRIX_DEFINE_TYPE(WordResult, "WordResult")
VRIX_DEFINE_TYPE(WordResultImpl, "WordResultImpl")

// ---- the word list ----------------------------------------------------------------

namespace
{
// Written once by the start-up on the application thread, before any
// tracker exists.
TextRecoNodeType g_TextRecoNodeType = nullptr;
}

void SetTextRecoNodeType(TextRecoNodeType type)
{
    g_TextRecoNodeType = type;
}

// The one gate for calls that need a loaded list: null unless a node is set, a list is loaded and
// the tracker is stopped. The interface is asked for anew because setNode can change the node
// between calls.
IWordList* WordListImpl::words() const
{
    return m_Node != nullptr && m_Loaded && m_Stopped ? m_Node->wordListInterface() : nullptr;
}

IWordFilter* WordListImpl::filter() const
{
    return m_Node != nullptr && m_Loaded && m_Stopped ? m_Node->wordFilterInterface() : nullptr;
}

bool WordListImpl::unloadAllLists()
{
    IWordList* list = words();
    if (list == nullptr)
        return false;
    list->unloadAll();
    // From here words() and filter() answer null, so a second unload returns false and only
    // loadWordList can open the list again.
    m_Loaded = false;
    return true;
}

bool WordListImpl::loadWordList(const StoragePath& path)
{
    // Goes past words(), which would refuse: that gate needs m_Loaded, and this is the call that
    // sets it.
    IWordList* list = m_Node != nullptr && m_Stopped ? m_Node->wordListInterface() : nullptr;
    if (list == nullptr)
        return false;
    // A refused load leaves a loaded list loaded (the engine still holds
    // it; clearing the flag would leave it impossible to unload).
    const bool loaded = list->loadPackage(path);
    m_Loaded = loaded || m_Loaded;
    return loaded;
}

int32_t WordListImpl::addWordsFromFile(const StoragePath& path)
{
    IWordList* list = words();
    return list != nullptr ? list->addWordsFromFile(path) : 0;
}

bool WordListImpl::addWord(const KitWideString& word)
{
    // The engine's single add checks the length, the room and a known word
    // with their messages.
    IWordList* list = words();
    return list != nullptr && list->addWord(word);
}

bool WordListImpl::removeWord(const KitWideString& word)
{
    IWordList* list = words();
    return list != nullptr && list->removeWord(word);
}

bool WordListImpl::containsWord(const KitWideString& word)
{
    IWordList* list = words();
    return list != nullptr && list->containsWord(word);
}

int32_t WordListImpl::getWordCount()
{
    IWordList* list = words();
    return list != nullptr ? list->getWordCount() : -1;
}

bool WordListImpl::setFilterMode(int32_t mode)
{
    IWordFilter* list = filter();
    return list != nullptr && mode >= 0 && mode <= 2 && list->setMode(mode) != 0;
}

int32_t WordListImpl::getFilterMode()
{
    IWordFilter* list = filter();
    if (list == nullptr)
        return -1;
    const int32_t mode = list->getMode();
    return mode >= 0 && mode <= 2 ? mode : 0;
}

bool WordListImpl::addWordToFilterList(const KitWideString& word)
{
    IWordFilter* list = filter();
    return list != nullptr && list->add(word);
}

bool WordListImpl::removeWordFromFilterList(const KitWideString& word)
{
    IWordFilter* list = filter();
    return list != nullptr && list->remove(word);
}

bool WordListImpl::clearFilterList()
{
    IWordFilter* list = filter();
    return list != nullptr && list->clear() != 0;
}

bool WordListImpl::loadFilterList(const StoragePath& path)
{
    IWordFilter* list = filter();
    return list != nullptr && list->loadFile(path) != 0;
}

int32_t WordListImpl::getFilterListWordCount()
{
    IWordFilter* list = filter();
    return list != nullptr ? list->count() : -1;
}

const KitWideString* WordListImpl::getFilterListWord(int32_t index)
{
    IWordFilter* list = filter();
    return list != nullptr ? list->wordAt(index) : nullptr;
}

void WordListImpl::setStopped(bool stopped)
{
    m_Stopped = stopped;
}

// ---- the tracker --------------------------------------------------------------------

namespace
{
// The pointer is kept, not the table behind it, so the table must outlive its use by the trackers.
// The release store and acquire load make the table's contents visible to a thread that sees the
// pointer.
std::atomic<const TextTrackerGraphOperations*> g_GraphOperations{nullptr};

const TextTrackerGraphOperations* GraphOperations()
{
    return g_GraphOperations.load(std::memory_order_acquire);
}

// Indexed by the slot constants, and also the order in which attach chains the nodes. The
// operations' nodeType counts the other way, with "TextReco" at 0, so the two indices must not be
// mixed.
const char* const kSlotTypes[3] = {"MotionModelConstantVelocity", "DuridazAZO5", "TextReco"};

template<class Face>
Face* FaceOf(INode* node)
{
    // Null passes through, so callers can hand in graphNode's answer unchecked and test only the
    // interface.
    return node != nullptr ? node->node()->findInterface<Face>() : nullptr;
}

TextVisionTracker* TextVisionOf(INode* node)
{
    return TypeCast<TextVisionTracker>(FaceOf<IVisionTracker>(node));
}

// The filter list and its mode as one node holds them, put in place of
// another's: the list the application edited goes where the words are
// judged.
void CarryFilter(TextRecoNodeRef* from, TextRecoNodeRef* to)
{
    IWordFilter* source = from != nullptr ? from->wordFilterInterface() : nullptr;
    IWordFilter* target = to != nullptr ? to->wordFilterInterface() : nullptr;
    // With one list on both sides, the clear below would empty the source before its words were
    // copied.
    if (source == nullptr || target == nullptr || source == target)
        return;
    target->clear();
    const int32_t count = source->count();
    for (int32_t i = 0; i < count; ++i)
        if (const KitWideString* word = source->wordAt(i))
            target->add(*word);
    // The target ends with the source's words and mode and nothing of its own.
    target->setMode(source->getMode());
}

bool ValidRegion(const TextRegion& r)
{
    // Equal edges pass, so {0, 0, 0, 0} is valid, while {10, 5, 0, 20} fails because its right
    // edge lies before its left.
    return r.values[0] >= 0 && r.values[1] >= 0 && r.values[2] >= 0 && r.values[3] >= 0 && r.values[1] >= r.values[0] &&
           r.values[3] >= r.values[2];
}
}

void SetTextTrackerGraphOperations(const TextTrackerGraphOperations* operations)
{
    g_GraphOperations.store(operations, std::memory_order_release);
}

TextTrackerImpl::TextTrackerImpl()
    : m_Node(g_TextRecoNodeType != nullptr ? g_TextRecoNodeType() : nullptr), m_Targets(new TextTargetManager())
{
    // The word list only borrows the node, which the tracker owns. Wherever m_Node changes, the
    // word list has to be pointed at the new one or be given null before the old one is deleted.
    m_WordList.setNode(m_Node);
    for (Slot& slot : m_Slots)
        slot.client = NodeHandleManager::kNoClient;
}

TextTrackerImpl::~TextTrackerImpl()
{
    // The word tracking first (it holds references into the rest), then
    // the word list, the results the pool still holds, the nodes.
    delete m_Targets;
    m_Targets = nullptr;
    m_WordList.setNode(nullptr);
    m_WordList.forget();
    m_ResultPool.destroyAll();
    // On the graph both pointers are owned: m_Node wraps the leased text node and goes before
    // releaseSlots drops that lease. Off the graph m_LeastList is null and m_Node is the single
    // list to delete.
    if (m_Node != m_LeastList)
        delete m_Node;
    releaseSlots();
    delete m_LeastList;
}

INode* TextTrackerImpl::graphNode(int32_t slot) const
{
    // An index out of range and a slot without a lease both give null, which the callers take as
    // the node being absent.
    return slot >= 0 && slot < 3 && m_Slots[slot].lease ? m_Slots[slot].lease->node() : nullptr;
}

void TextTrackerImpl::releaseSlots()
{
    for (int32_t index : {kSlotNaturalFeatures, kSlotText, kSlotMotionModel})
    {
        m_Slots[index].lease = nullptr;
        m_Slots[index].client = NodeHandleManager::kNoClient;
    }
}

int32_t TextTrackerImpl::nodeTypeCount()
{
    return GraphOperations() != nullptr ? 3 : 0;
}

NodeFactory* TextTrackerImpl::nodeType(int32_t index)
{
    const TextTrackerGraphOperations* operations = GraphOperations();
    return operations != nullptr && index >= 0 && index < 3 ? operations->nodeType(index) : nullptr;
}

bool TextTrackerImpl::attach(NodeGraph* graph, INode* camera, NodeHandleManager* leases)
{
    // Without the node classes (or a graph) the least forms answer.
    if (graph == nullptr || camera == nullptr || leases == nullptr || GraphOperations() == nullptr)
        return true;
    // The least form's list stays until the tracker goes: the engine it made
    // (and a list loaded before the camera came) is the text node's now.
    m_WordList.setNode(nullptr);
    // Taken once only: after an attach that failed, m_Node is null and m_LeastList still holds the
    // first list, which a second assignment would lose.
    if (m_LeastList == nullptr)
        m_LeastList = m_Node;
    m_Node = nullptr;
    // Set before the nodes are known to be usable, because detach does nothing without it. After a
    // false return below, detach can then still release the leases and restore the least form's
    // list.
    m_OnGraph = true;
    NodeSpec wanted;
    wanted.setRoot(camera);
    KitVector<const char*> path;
    // The motion model, the natural-feature tracker behind it, the text
    // node behind both.
    for (int32_t slot = 0; slot < 3; ++slot)
    {
        // The path grows by one type per turn: the motion model gets no predecessors, the
        // natural-feature tracker gets one, the text node gets both in that order.
        wanted.setPredecessors(path);
        wanted.setNodeType(kSlotTypes[slot]);
        NodeHandleResult acquired = leases->getOrCreate(wanted, 0);
        m_Slots[slot].lease = acquired.handle;
        m_Slots[slot].client = acquired.client;
        path.pushBack(kSlotTypes[slot]);
    }
    INode* text = graphNode(kSlotText);
    // The text node must be of the very class that takes regions; for the natural-feature node the
    // vision interface is enough here.
    if (TextVisionOf(text) == nullptr || FaceOf<IVisionTracker>(graphNode(kSlotNaturalFeatures)) == nullptr)
        return false;
    m_Camera = camera;
    nameCameras();
    m_Node = new GraphTextRecoNodeRef(text);
    // Filter words and mode set before the camera came.
    CarryFilter(m_LeastList, m_Node);
    // The loaded flag is left alone, so a package loaded before the camera came still counts as
    // loaded and can satisfy startWithValue.
    m_WordList.setNode(m_Node);
    m_Targets->setGraph(graph, camera->getInstanceName());
    // Must follow m_OnGraph and the leases: the setters it calls choose the node or the remembered
    // values by that flag.
    carrySettingsOntoNode();
    // A tracker made before its camera was initialised then: its nodes now.
    return !m_InitialiseAsked || initialiseGraph();
}

// Regions and recognition mode set before the camera came go where the
// frames are read.
void TextTrackerImpl::carrySettingsOntoNode()
{
    TextRegion detection, tracking;
    int32_t up = 0;
    bool regions = false;
    {
        // Copied out and released before the setter runs, since setRegionOfInterest reaches into
        // the text node and then takes this lock itself.
        KitLockGuard<KitMutex> guard(m_RegionLock);
        regions = m_RegionsSet;
        detection = m_Detection;
        tracking = m_Tracking;
        up = m_UpDirection;
    }
    if (regions)
        setRegionOfInterest(detection, tracking, up);
    if (m_ModeSet)
        setRecognitionMode(m_RecognitionMode);
}

// The node's regions and mode live on in the least form's.
void TextTrackerImpl::carrySettingsBack()
{
    TextRegion detection, tracking;
    int32_t up = 0;
    bool accepted = false;
    {
        KitLockGuard<KitMutex> guard(m_RegionLock);
        accepted = m_RoiAccepted;
        detection = m_Detection;
        up = m_UpDirection;
    }
    // Without an accepted region the node has nothing newer, and the values remembered earlier
    // stay as they are.
    if (accepted)
    {
        // Called without the lock, which it takes itself. The detection region and up direction go
        // in with their remembered values because the getter leaves them untouched when the node
        // has none.
        getRegionOfInterest(detection, tracking, up);
        KitLockGuard<KitMutex> guard(m_RegionLock);
        m_Detection = detection;
        m_Tracking = tracking;
        m_UpDirection = up;
        // Marks the regions for the next attach, which hands them to its new text node. The
        // accepted flag is cleared because it spoke for the node now leaving.
        m_RegionsSet = true;
        m_RoiAccepted = false;
    }
    if (auto* control = FaceOf<RecoControlInterface>(graphNode(kSlotText)))
    {
        m_RecognitionMode = control->getMode();
        m_ModeSet = true;
    }
}

void TextTrackerImpl::nameCameras()
{
    if (!m_Camera)
        return;
    for (int32_t slot : {kSlotText, kSlotNaturalFeatures})
        if (IVisionTracker* vision = FaceOf<IVisionTracker>(graphNode(slot)))
            vision->setCameraName(m_Camera->getInstanceName());
}

void TextTrackerImpl::detach()
{
    if (!m_OnGraph)
        return;
    // The word list lets go first, so that no call reaches the wrapper deleted below.
    m_WordList.setNode(nullptr);
    // The list edited on the graph's node lives on in the least form's.
    CarryFilter(m_Node, m_LeastList);
    // Needs m_OnGraph still true and the leases still held; after either is gone, it would read
    // the remembered values instead of the node's.
    carrySettingsBack();
    delete m_Node;
    m_Node = m_LeastList;
    m_LeastList = nullptr;
    m_WordList.setNode(m_Node);
    m_OnGraph = false;
    releaseSlots();
    m_Camera = nullptr;
    m_Targets->setGraph(nullptr, KitString());
}

void TextTrackerImpl::setCameraNode(INode* camera)
{
    m_Camera = camera;
    nameCameras();
    // The graph is taken from the text node itself, so a change of camera passes only the new
    // instance name. A null camera leaves the text targets' graph as it was.
    if (camera != nullptr && graphNode(kSlotText) != nullptr)
        m_Targets->setGraph(graphNode(kSlotText)->node()->getGraph(), camera->getInstanceName());
}

void TextTrackerImpl::setIdAllocator(KitIdPool* allocator)
{
    m_Targets->setIdAllocator(allocator);
}

void TextTrackerImpl::setUsageEventQueue(UsageEventSink* queue)
{
    m_Targets->setListener(queue);
}

void TextTrackerImpl::collectFrameResults(AttributeStore& store, KitVector<SmartPtr<Internal::Result>>& results,
                                          KitTimestamp frameTime)
{
    INode* text = graphNode(kSlotText);
    // A paused text node or targets without a pool add nothing: the results stay as they came in.
    if (text == nullptr || text->getPaused() != kNodeRunning || !m_Targets->hasResultPool())
        return;
    m_Targets->update(store, results, frameTime);
}

bool TextTrackerImpl::initialise()
{
    // Remembered so that attach can do the graph's part later; off the graph this call has nothing
    // else to do and succeeds.
    m_InitialiseAsked = true;
    return !m_OnGraph || initialiseGraph();
}

bool TextTrackerImpl::initialiseGraph()
{
    INode* text = graphNode(kSlotText);
    INode* features = graphNode(kSlotNaturalFeatures);
    // Evaluated left to right: the camera and both nodes are checked before any lease is used, and
    // the natural-feature lease is asked only after the text lease has started.
    if (!m_Camera || text == nullptr || features == nullptr ||
        !m_Slots[kSlotText].lease->startTracking(m_Slots[kSlotText].client) ||
        !m_Slots[kSlotNaturalFeatures].lease->startTracking(m_Slots[kSlotNaturalFeatures].client))
        return false;
    if (const TextTrackerGraphOperations* operations = GraphOperations())
        operations->setMaxTrackedTargets(features, 10);
    text->setThreaded(true);
    // Leaves the leases deactivated and the word list open to changes until startWithValue
    // activates them.
    stop();
    // The pool is lent: it stays a member of the tracker, and deinitialise takes both pointers
    // back.
    m_Targets->setTracker(FaceOf<ITracker>(features), &m_ResultPool);
    return m_Targets->createDataSet();
}

void TextTrackerImpl::deinitialise()
{
    if (!m_OnGraph || graphNode(kSlotText) == nullptr || graphNode(kSlotNaturalFeatures) == nullptr)
        return;
    m_ResultPool.destroyAll();
    // The text node stops before its targets are destroyed. The natural-feature node stops last,
    // once the targets have let go of the tracker they were given. The leases themselves stay, so
    // initialise can run again.
    m_Slots[kSlotText].lease->stopTracking(m_Slots[kSlotText].client);
    m_Targets->destroyAll();
    m_Targets->setTracker(nullptr, nullptr);
    m_Slots[kSlotNaturalFeatures].lease->stopTracking(m_Slots[kSlotNaturalFeatures].client);
}

void TextTrackerImpl::onCameraChanged(const CameraModeView* record)
{
    if (!m_OnGraph || !m_Camera)
        return;
    auto* sequence = m_Camera->node()->findInterface<IImageSequence>();
    if (sequence == nullptr)
        return;
    for (int32_t slot : {kSlotText, kSlotNaturalFeatures})
    {
        IVisionTracker* vision = FaceOf<IVisionTracker>(graphNode(slot));
        // A node that does not take the calibration is passed over, without a new size or formats,
        // and the loop goes on to the other node.
        if (vision == nullptr || !vision->setCalibration(nullptr))
            continue;
        if (record != nullptr)
        {
            const CaptureBlock capture = record->captureBlock();
            vision->setImageSize(capture.width, capture.height);
        }
        else if (auto* camera = m_Camera->node()->findInterface<ICamera>())
        {
            // Without a record the size comes from the selected video mode. A negative selection
            // means there is none, and the node keeps the size it had; its formats are still asked
            // for.
            const int32_t selected = camera->getSelectedVideoMode();
            if (selected >= 0)
            {
                const VideoModeInfo mode = camera->getVideoMode(selected);
                vision->setImageSize(mode.width, mode.height);
            }
        }
        AddWantedFormats(*sequence, *vision);
    }
}

TextTrackerImpl::StartAnswer TextTrackerImpl::startWithValue()
{
    if (!m_OnGraph)
    {
        // Alone, the preset answer decides: {true, 0} counts as started and closes the word list,
        // a false one leaves it open.
        m_Started = answers.start.ok;
        m_WordList.setStopped(!m_Started);
        return answers.start;
    }
    for (const Slot& slot : m_Slots)
        if (!slot.lease)
            return StartAnswer{false, 0};
    if (!m_WordList.loaded())
        return StartAnswer{false, 0};
    // Closed before the first activation, because the recognition may read the lists on the node's
    // worker as soon as it runs.
    m_WordList.setStopped(false);
    bool running = true;
    // The first refusal ends the activations. If the text node refuses, the natural-feature node
    // is never asked, and stop() below deactivates all leased slots alike.
    for (int32_t slot : {kSlotMotionModel, kSlotText, kSlotNaturalFeatures})
        if (running)
            running = m_Slots[slot].lease->activate(m_Slots[slot].client);
    if (!running)
    {
        // What was started stops again: the word list may change.
        stop();
        return StartAnswer{false, 0};
    }
    m_Started = true;
    return StartAnswer{true, 1};
}

bool TextTrackerImpl::reclaimResult(Internal::Result* result)
{
    WordResultImpl* word = TypeCast<WordResultImpl>(result);
    return word != nullptr && m_ResultPool.release(word);
}

void TextTrackerImpl::stop()
{
    // Slots without a lease are skipped, so off the graph only the two flags change.
    for (int32_t slot : {kSlotMotionModel, kSlotText, kSlotNaturalFeatures})
        if (m_Slots[slot].lease)
            m_Slots[slot].lease->deactivate(m_Slots[slot].client);
    m_Started = false;
    // Opened last, after the deactivations, so that a list is not changed under a node still
    // active.
    m_WordList.setStopped(true);
}

bool TextTrackerImpl::setRegionOfInterest(const TextRegion& detection, const TextRegion& tracking, int32_t upDirection)
{
    // Both regions are checked before either is stored, so an invalid one leaves the earlier pair
    // in force.
    if (!ValidRegion(detection) || !ValidRegion(tracking))
        return false;
    if (!m_OnGraph)
    {
        KitLockGuard<KitMutex> guard(m_RegionLock);
        m_Detection = detection;
        m_Tracking = tracking;
        m_UpDirection = upDirection;
        m_RegionsSet = true;
        return true;
    }
    m_Targets->storeTrackingRegion(tracking);
    m_Targets->storeDetectionRegion(detection);
    TextVisionTracker* vision = TextVisionOf(graphNode(kSlotText));
    if (vision == nullptr || !vision->setRegionOfInterest(detection, upDirection))
        return false;
    KitLockGuard<KitMutex> guard(m_RegionLock);
    // Set only after the node took the region; until then getRegionOfInterest reports the
    // detection region as the tracking region too.
    m_RoiAccepted = true;
    return true;
}

void TextTrackerImpl::getRegionOfInterest(TextRegion& detection, TextRegion& tracking, int32_t& upDirection) const
{
    if (!m_OnGraph)
    {
        KitLockGuard<KitMutex> guard(m_RegionLock);
        detection = m_Detection;
        tracking = m_Tracking;
        upDirection = m_UpDirection;
        return;
    }
    // Left as it is while the node has no region.
    if (TextVisionTracker* vision = TextVisionOf(graphNode(kSlotText)))
        vision->getRegionOfInterest(detection, upDirection);
    bool accepted = false;
    {
        KitLockGuard<KitMutex> guard(m_RegionLock);
        accepted = m_RoiAccepted;
    }
    // The node knows only the detection region; the tracking region comes from the text targets.
    // Without an accepted or stored one, the caller gets the same rectangle twice.
    if (!accepted || !m_Targets->loadTrackingRegion(tracking))
        tracking = detection;
}

bool TextTrackerImpl::setRecognitionMode(int32_t mode)
{
    if (mode != 1 && mode != 2)
        return false;
    if (!m_OnGraph)
    {
        m_RecognitionMode = mode;
        m_ModeSet = true;
        return true;
    }
    auto* control = FaceOf<RecoControlInterface>(graphNode(kSlotText));
    return control != nullptr && control->setMode(mode) != 0;
}

int32_t TextTrackerImpl::getRecognitionMode() const
{
    if (!m_OnGraph)
        return m_RecognitionMode;
    auto* control = FaceOf<RecoControlInterface>(graphNode(kSlotText));
    // The remembered mode stands in when the node offers no control interface.
    return control != nullptr ? control->getMode() : m_RecognitionMode;
}

Internal::TrackerFactory* MakeTextTrackerFactory()
{
    return new Internal::PairFactory<TextTrackerBridge, TextTrackerImpl>("TextTracker");
}

void WordResult::reset()
{
    id = -1;
    size = Vec2F{};
    text = KitWideString();
    letterMask.reset();
    letterBoxes.reserve(0);
    box = WordBox{};
    // Neither of the two origins a reading can have, so an emptied result claims none.
    status = 0;
    pose = Matrix34F{};
    BaseAttribute::reset();
}

void WordResultImpl::rebuildNarrowText()
{
    // In place: a recycled result keeps its text's storage. A unit above
    // 255 leaves the narrow text empty.
    narrowText.assign("", 0);
    const uint64_t length = text.length();
    const char16_t* units = text.units();
    // Bytes are gathered so that the string is appended to once per 64 units: a text of 150 units
    // is added as 64, 64 and 22.
    char chunk[64];
    uint64_t n = 0;
    for (uint64_t at = 0; at < length; ++at)
    {
        // Earlier chunks may be in the string already, so it is emptied again rather than left cut
        // short. Units from 128 to 255 pass as one byte each, which is not UTF-8.
        if (units[at] >= 256)
        {
            narrowText.assign("", 0);
            return;
        }
        chunk[n++] = static_cast<char>(units[at]);
        if (n == sizeof chunk)
        {
            narrowText.append(chunk, n);
            n = 0;
        }
    }
    // The rest after the last full chunk; n is 0 here for an empty text or a length that divides
    // by 64.
    narrowText.append(chunk, n);
}

// ---- the result pool --------------------------------------------------------------

SmartPtr<WordResultImpl> WordResultPool::acquire()
{
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (!m_Free.empty())
        {
            // The cast holds because release, the one place that fills m_Free, takes only
            // WordResultImpl. The new pointer takes its reference before the truncate drops the
            // list's, so the result cannot die in between.
            SmartPtr<WordResultImpl> result(static_cast<WordResultImpl*>(m_Free.back().get()));
            m_Free.truncate(m_Free.size() - 1);
            return result;
        }
    }
    return SmartPtr<WordResultImpl>(new WordResultImpl());
}

uint64_t WordResultPool::acquireInto(KitVector<SmartPtr<Internal::Result>>& results, uint64_t count)
{
    uint64_t appended = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // With 3 free and 5 wanted, this loop hands over 3 and the one below makes 2, outside the
        // lock so that other users need not wait for the allocations.
        for (; appended < count && !m_Free.empty(); ++appended)
        {
            // Room is made before the free list is touched: if the vector cannot grow, the free
            // result stays in the pool.
            if (!results.pushBack(SmartPtr<Internal::Result>()))
                return appended;
            // The swap leaves an empty pointer at the end of the free list, and the truncate
            // removes just that.
            results.back().swap(m_Free.back());
            m_Free.truncate(m_Free.size() - 1);
        }
    }
    for (; appended < count; ++appended)
    {
        // A reference of its own: freed here when the vector cannot grow.
        const SmartPtr<Internal::Result> made(new (std::nothrow) WordResultImpl());
        if (!made || !results.pushBack(made))
            break;
    }
    return appended;
}

bool WordResultPool::release(WordResultImpl* result)
{
    if (result == nullptr)
        return false;
    // Emptied in place: the storage serves the result's next word.
    result->id = -1;
    // Emptied before the lock and before the result joins the list, so another thread's acquire
    // cannot be handed one half cleared. The caller must be done with it by now.
    result->text.assignUnits(u"", 0);
    result->narrowText.assign("", 0);
    result->box = WordBox{};
    KitLockGuard<KitMutex> guard(m_Lock);
    // Made in place: one reference taken, not a temporary's copied.
    return m_Free.emplaceBack(result);
}

void WordResultPool::destroyAll()
{
    // Results out in a frame are not in the list and live on; releasing one later starts the list
    // again.
    KitVector<SmartPtr<Internal::Result>> free;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        free.swap(m_Free);
    }
    // The references go here, outside the lock.
}

int32_t WordResultPool::freeCount()
{
    // A snapshot: the number may have changed by the time the caller reads it.
    KitLockGuard<KitMutex> guard(m_Lock);
    return static_cast<int32_t>(m_Free.size());
}
}
