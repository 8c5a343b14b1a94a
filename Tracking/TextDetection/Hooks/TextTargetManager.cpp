/*
 * Turns word readings into image targets of the tracker, then follows those targets from frame to
 * frame and reports the words in them. A frame runs in a fixed order: poses from the attribute
 * store refresh targets and word visibility, newer readings are absorbed, and visible words are
 * copied into pooled results. The target list owns its targets and each target owns its words, so
 * whatever erases a pointer also deletes it. The camera calibration read while absorbing also
 * serves the next frame's projection. A data set must exist before targets can be made or
 * refreshed.
 */
#include "Tracking/TextDetection/Hooks/TextTargetManager.h"

#include <cstdio>
#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/TargetHandles.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Services/UsageEvents.h"
#include "Tracking/TextDetection/Hooks/AttributeWord.h"
#include "Tracking/TextDetection/Hooks/TextTargetGeometry.h"

namespace VRIX::TextDetection
{
namespace
{
constexpr uint32_t kPoseTracked = 4;
constexpr uint32_t kPoseExtended = 8;
// The box edges are integers, so this cutoff drops readings whose area comes out as zero or
// negative.
constexpr double kMinReadingArea = 1e-4;

// The data set's id: the key's first two bytes, high byte first.
int32_t DataSetTagOf(const KitByteArray& key)
{
    // Bytes 0x01 and 0x2C give 300. A key too short to hold an id gives -1, which is also
    // m_DataSetId's value without a data set, so the comparison relies on refreshTargets having
    // checked for one first.
    return key.size() >= 2 ? (static_cast<int32_t>(key.data()[0]) << 8) | key.data()[1] : -1;
}

// The source test also keeps out the start pose that makeTarget publishes, which carries another
// source and no flags; a target counts as tracked only through the tracker's own poses.
bool IsTrackedPoseOf(const AttributePose& pose, int32_t dataSetId)
{
    return DataSetTagOf(pose.payload()) == dataSetId && pose.source().equals("DuridazAZO5") &&
           pose.hasFlags(kPoseTracked | kPoseExtended);
}
}

// Frees the list's memory only. Deactivating the data set and returning its id is left to
// destroyAll.
TextTargetManager::~TextTargetManager()
{
    for (TextTarget* target : m_Targets)
    {
        for (TextTargetWord* word : target->words)
            delete word;
        delete target;
    }
}

void TextTargetManager::setGraph(NodeGraph* graph, const KitString& cameraName)
{
    m_Graph = graph;
    m_CameraName = cameraName;
}

// Both pointers are borrowed. destroyAll does nothing without a tracker, so it has to run before
// the tracker is set to null.
void TextTargetManager::setTracker(ITracker* tracker, WordResultPool* pool)
{
    m_Tracker = tracker;
    m_ResultPool = pool;
}

void TextTargetManager::setListener(UsageEventSink* listener)
{
    m_Listener = listener;
}

// The common gate: refreshing, absorbing and making targets all stop when this gives null.
IDuridazAZO5_DataSet* TextTargetManager::dataSetFace() const
{
    return m_DataSet && m_Tracker != nullptr ? m_DataSet->find<IDuridazAZO5_DataSet>() : nullptr;
}

// An existing data set is overwritten without being deactivated, so destroyAll comes first. The
// early failures give the id back; when only the activation fails, the answer is false but the
// data set and its id stay held until destroyAll.
bool TextTargetManager::createDataSet()
{
    if (m_Tracker == nullptr || m_IdAllocator == nullptr)
        return false;
    const uint64_t drawn = m_IdAllocator->acquire();
    // The id travels in two bytes of every pose key.
    if (drawn > 0xFFFF)
    {
        m_IdAllocator->releaseId(drawn);
        return false;
    }
    IDataSet* made = m_Tracker->createDataSet(static_cast<int32_t>(drawn));
    if (made == nullptr)
    {
        m_IdAllocator->releaseId(drawn);
        return false;
    }
    m_DataSet = made;
    // The answer carried a reference for us, which m_DataSet now holds.
    ReleaseReference(made);
    m_DataSetId = static_cast<int32_t>(drawn);
    // Target names start again at TextRecoTarget0 with each data set.
    m_TargetCounter = 0;
    return m_Tracker->activateDataSet(m_DataSet.get());
}

void TextTargetManager::destroyAll()
{
    if (m_Tracker == nullptr)
        return;
    if (m_DataSet)
    {
        // Deactivated while the reference and the id are still held; only then is the id free for
        // another data set.
        m_Tracker->deactivateDataSet(m_DataSet.get());
        if (m_IdAllocator != nullptr && m_DataSetId >= 0)
            m_IdAllocator->releaseId(static_cast<uint64_t>(m_DataSetId));
        m_DataSet = nullptr;
        m_DataSetId = -1;
    }
    for (TextTarget* target : m_Targets)
    {
        for (TextTargetWord* word : target->words)
            delete word;
        delete target;
    }
    // The word id counter and the last word time are kept, so ids go on counting and readings
    // already looked at are not absorbed again.
    m_Targets.clear();
}

void TextTargetManager::storeTrackingRegion(const TextRegion& region)
{
    KitLockGuard<KitMutex> guard(m_TrackingLock);
    m_TrackingRegion = region;
    m_TrackingRegionSet = true;
}

bool TextTargetManager::loadTrackingRegion(TextRegion& region) const
{
    KitLockGuard<KitMutex> guard(m_TrackingLock);
    if (m_TrackingRegionSet)
        region = m_TrackingRegion;
    return m_TrackingRegionSet;
}

void TextTargetManager::storeDetectionRegion(const TextRegion& region)
{
    KitLockGuard<KitMutex> guard(m_DetectionLock);
    m_DetectionRegion = region;
    m_DetectionRegionSet = true;
}

// The region's four values are in the order of PixelBounds: x0, x1, y0, y1. Without a stored
// region the whole camera image counts, which needs m_Camera to have been filled by an earlier
// absorbWords. The caller holds the region's lock.
PixelBounds TextTargetManager::regionOr(const TextRegion& region, bool set) const
{
    if (!set)
        return PixelBounds{0, m_Camera.width, 0, m_Camera.height};
    return PixelBounds{static_cast<float>(region.values[0]), static_cast<float>(region.values[1]),
                       static_cast<float>(region.values[2]), static_cast<float>(region.values[3])};
}

TextTarget* TextTargetManager::targetNamed(const KitString& name, uint64_t* hint) const
{
    // From the hint on: poses come in the targets' order, so the next
    // target is usually the one.
    const uint64_t count = m_Targets.size(), from = hint != nullptr && *hint < count ? *hint : 0;
    for (uint64_t k = 0; k < count; ++k)
    {
        // Wraps round once: with 5 targets and a hint of 3 the order is 3, 4, 0, 1, 2. A hint left
        // at 5 after the last target fails the range test above and starts again at 0.
        const uint64_t at = from + k < count ? from + k : from + k - count;
        if (m_Targets[at]->name.equals(name))
        {
            if (hint != nullptr)
                *hint = at + 1;
            return m_Targets[at];
        }
    }
    return nullptr;
}

// The refresh comes first because absorbing relies on its tracked flags. Absorbing comes before
// the results so that a replaced word is gone before it could be reported. A word absorbed now
// sits in a target not yet tracked, so it is reported in a later frame at the earliest.
void TextTargetManager::update(AttributeStore& store, KitVector<SmartPtr<Internal::Result>>& results,
                               KitTimestamp frameTime)
{
    refreshTargets(store, frameTime);
    if (m_Targets.size() <= static_cast<uint64_t>(kMaxTargetsBeforeAbsorbing))
        absorbWords(store);
    fillResults(results);
}

// The name is needed to remove the tracker's own target, so the object is deleted after that. The
// next target moves into this index; a loop that calls this must not advance.
void TextTargetManager::removeTarget(uint64_t index)
{
    TextTarget* target = m_Targets[index];
    for (TextTargetWord* word : target->words)
        delete word;
    target->words.clear();
    if (IDuridazAZO5_DataSet* face = dataSetFace())
    {
        m_Tracker->deactivateDataSet(m_DataSet.get());
        face->destroyTargetsNamed(target->name.c_str());
        m_Tracker->activateDataSet(m_DataSet.get());
    }
    delete target;
    m_Targets.erase(index);
}

void TextTargetManager::refreshTargets(AttributeStore& store, KitTimestamp frameTime)
{
    if (dataSetFace() == nullptr)
        return;
    // Copied under one lock at a time, so neither lock is held during the projections and the
    // application is not kept waiting by them.
    PixelBounds tracking, detection;
    {
        KitLockGuard<KitMutex> guard(m_TrackingLock);
        tracking = regionOr(m_TrackingRegion, m_TrackingRegionSet);
    }
    {
        KitLockGuard<KitMutex> guard(m_DetectionLock);
        detection = regionOr(m_DetectionRegion, m_DetectionRegionSet);
    }
    // Cleared for all first, so a target without a pose in this frame ends up untracked and is
    // removed below, words included. A new target therefore has to be tracked by the next refresh
    // to survive.
    for (TextTarget* target : m_Targets)
        target->tracked = false;
    // Only this frame's poses: the store keeps earlier frames' too. The
    // time is the cheaper test, so it goes first.
    const SmartPtr<AttributeList> poses =
        store.query(QueryCriterion::ofTime(QueryCriterion::kDataTimeEquals, frameTime),
                    QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()));
    uint64_t hint = 0;
    for (uint64_t i = 0; i < poses->size(); ++i)
    {
        const auto* pose = TypeCast<AttributePose>(poses->at(i));
        if (pose == nullptr || !(pose->dataTime() == frameTime) || !IsTrackedPoseOf(*pose, m_DataSetId))
            continue;
        if (TextTarget* target = targetNamed(pose->name(), &hint))
        {
            target->tracked = true;
            std::memcpy(target->pose, pose->pose(), sizeof(target->pose));
        }
    }
    for (TextTarget* target : m_Targets)
        for (TextTargetWord* word : target->words)
        {
            // Stays false when the target is lost or a corner has no image position;
            // outsideDetection then keeps its earlier value.
            bool visible = false;
            if (target->tracked)
            {
                ComposeWordPose(target->pose, word->pose, word->cameraPose);
                Vec2F corners[4];
                if (PlaceWordCorners(word->cameraPose, word->size, m_Camera, corners, word->cameraBox))
                {
                    const PixelBounds bounds = BoundsOf(corners);
                    visible = BoundsMeetRegion(bounds, tracking);
                    word->outsideDetection = BoundsLeaveRegion(bounds, detection);
                }
            }
            word->visible = visible;
            // Counts frames in a row: after 14 invisible frames one visible frame sets it back to
            // 0, while a 15th invisible one drops the word below.
            word->invisibleFrames = visible ? 0 : word->invisibleFrames + 1;
        }
    for (uint64_t i = 0; i < m_Targets.size();)
    {
        TextTarget* target = m_Targets[i];
        if (target->tracked && !target->words.empty())
        {
            for (uint64_t k = 0; k < target->words.size();)
                if (target->words[k]->invisibleFrames >= kInvisibleFramesToDrop)
                {
                    delete target->words[k];
                    target->words.erase(k);
                }
                else
                    ++k;
            if (!target->words.empty())
            {
                ++i;
                continue;
            }
        }
        // Reached by lost targets, by empty ones and by those that just lost their last word. The
        // index stays, since the next target has moved into it.
        removeTarget(i);
    }
}

TextTarget* TextTargetManager::makeTarget(NodeGraph& graph, const AttributeWord& word)
{
    IDuridazAZO5_DataSet* face = dataSetFace();
    const SmartPtr<SharedImage> loupe = word.getLoupe();
    int32_t imageSize[2];
    word.getImageSize(imageSize);
    // The camera width is a divisor in the depth below; the negated comparison also refuses NaN.
    if (face == nullptr || !loupe || loupe->pixels() == nullptr || imageSize[0] <= 0 || imageSize[1] <= 0 ||
        !(m_Camera.width > 0))
        return nullptr;
    char name[32];
    // The number is used up even if the tracker refuses the image, so names do not repeat within a
    // data set.
    std::snprintf(name, sizeof(name), "TextRecoTarget%d", m_TargetCounter++);
    // The tracker builds targets from images whose sides are multiples of 8:
    // any other side grows to the next one, zero-filled.
    const int32_t width = loupe->width(), height = loupe->height();
    ImageBuffer image;
    KitVector<uint8_t> padded;
    if (width % 8 == 0 && height % 8 == 0)
        image.wrap(loupe->pixels(), KitSize{width, height}, loupe->stride());
    else
    {
        // For an image of 100 by 50, 108 / 8 * 8 gives 104 and 58 / 8 * 8 gives 56. Rows are
        // copied one by one because the source stride may differ from the padded width.
        const int32_t paddedWidth = (width + 8) / 8 * 8, paddedHeight = (height + 8) / 8 * 8;
        padded.resize(static_cast<uint64_t>(paddedWidth) * static_cast<uint64_t>(paddedHeight));
        std::memset(padded.data(), 0, padded.size());
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(padded.data() + static_cast<int64_t>(paddedWidth) * y,
                        loupe->pixels() + static_cast<int64_t>(loupe->stride()) * y, static_cast<size_t>(width));
        image.wrap(padded.data(), KitSize{paddedWidth, paddedHeight}, paddedWidth);
    }
    const float size[2] = {static_cast<float>(imageSize[0]), static_cast<float>(imageSize[1])};
    // The data set is inactive while it is changed, and is activated again before the outcome is
    // looked at, so a refused image does not leave the other targets inactive.
    m_Tracker->deactivateDataSet(m_DataSet.get());
    const bool made = face->createImageTarget(name, "", size, image, KitSize{image.width(), image.height()}, &m_Camera);
    m_Tracker->activateDataSet(m_DataSet.get());
    if (!made)
        return nullptr;
    SmartPtr<AttributePose> start(graph.attributePool().acquire<AttributePose>());
    if (!start)
    {
        face->destroyTargetsNamed(name);
        return nullptr;
    }
    // The target faces the camera, its plane where the whole image fills the view.
    const float depth = m_Camera.focalX * size[0] / m_Camera.width;
    const float pose[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, depth};
    start->setName(name);
    start->setFlags(0);
    start->setSource("TextTracker");
    start->setPayload(TaggedByteArray(name, static_cast<uint16_t>(m_DataSetId)));
    start->setPose(pose);
    start->setDataTime(word.dataTime());
    start->setCreationTime(KitTimestamp::now());
    graph.store().publish(start.get());
    auto* target = new TextTarget();
    target->name = name;
    // Lets absorbWords find this target again for other words read in the same frame.
    target->createdTime = word.dataTime();
    m_Targets.pushBack(target);
    return target;
}

void TextTargetManager::absorbWords(AttributeStore& store)
{
    if (dataSetFace() == nullptr || m_Graph == nullptr)
        return;
    // Read before the loop because both the overlap test and makeTarget use the calibration.
    ReadCameraCalibration(store, m_CameraName.c_str(), m_Camera);
    const SmartPtr<AttributeList> all = store.queryByType(AttributeWord::typeId());
    // m_LastWordTime must not move inside the loop: with a last time of 100 and two readings at
    // 120, updating it after the first would shut out the second.
    KitTimestamp newest = m_LastWordTime;
    // Targets made during this pass are appended behind this count. The readings' pose lists
    // cannot name them yet, so they are left out of the check.
    const uint64_t before = m_Targets.size();
    bool stored = false;
    for (uint64_t i = 0; i < all->size(); ++i)
    {
        const auto* reading = TypeCast<AttributeWord>(all->at(i));
        if (reading == nullptr || !(m_LastWordTime < reading->dataTime()) || !reading->source().equals("TextReco"))
            continue;
        // Moved on before the remaining tests, so a reading rejected below is not looked at again
        // in later frames.
        if (newest < reading->dataTime())
            newest = reading->dataTime();
        const KitVector<SmartPtr<BaseAttribute>>& poses = reading->getTrackedPoses();
        // Every target that existed must be tracked in the word's frame.
        bool allSeen = true;
        for (uint64_t t = 0; t < before && allSeen; ++t)
        {
            bool named = false;
            for (const SmartPtr<BaseAttribute>& pose : poses)
                named = named || pose->name().equals(m_Targets[t]->name.c_str());
            // A target missing from the reading's frame could hide an overlap, and its word would
            // then be stored twice. With no targets the check passes.
            allSeen = m_Targets[t]->tracked && named;
        }
        if (!allSeen)
            continue;
        int32_t box[4];
        reading->getBox(box);
        // Widened to double before subtracting, so large edges cannot overflow an int.
        const double area = (static_cast<double>(box[1]) - box[0]) * (static_cast<double>(box[3]) - box[2]);
        if (area < kMinReadingArea)
            continue;
        bool overlapped = false, ignored = false, replacementDue = false;
        for (const SmartPtr<BaseAttribute>& attribute : poses)
        {
            const auto* pose = TypeCast<AttributePose>(attribute.get());
            TextTarget* target = pose != nullptr ? targetNamed(pose->name()) : nullptr;
            if (target == nullptr)
                continue;
            for (TextTargetWord* word : target->words)
            {
                // Words already due for replacement no longer compete with new readings. This and
                // the sweep at the end rely on the numeric order of the states.
                if (word->replaceState > TextTargetWord::kReadOnceOtherwise)
                    continue;
                float placed[12];
                // Uses the target's pose from the reading's own frame, not target->pose of the
                // current one, because the box is in that frame's pixels.
                ComposeWordPose(pose->pose(), word->pose, placed);
                Vec2F corners[4];
                if (!ProjectWordCorners(placed, word->size, m_Camera, corners) || !ReadingOverlapsWord(box, corners))
                    continue;
                overlapped = true;
                // An ignored verdict wins whatever the order: due, ignored, due ends with
                // replacementDue false. Other verdicts leave both flags as they are.
                switch (JudgeReading(*word, reading->getWord(), reading->sequence()))
                {
                case ReadingVerdict::kIgnored:
                    ignored = true;
                    replacementDue = false;
                    break;
                case ReadingVerdict::kReplacementDue:
                    replacementDue = !ignored;
                    break;
                default:
                    break;
                }
            }
        }
        // Only marks the words this reading was the candidate for; they are deleted in the sweep
        // after the loop.
        if (replacementDue)
            for (TextTarget* target : m_Targets)
                for (TextTargetWord* word : target->words)
                    if (word->replaceState == TextTargetWord::kReadOnceOtherwise &&
                        word->candidateSource == reading->sequence())
                        word->replaceState = TextTargetWord::kToBeReplaced;
        // Goes on only for a reading at a free place or one that replaces a word.
        if (ignored || (overlapped && !replacementDue))
            continue;
        // New words of one frame share a target: three of them give one target holding three
        // words. A replacement gets a target of its own.
        TextTarget* target = nullptr;
        if (!replacementDue)
            for (TextTarget* listed : m_Targets)
                if (listed->createdTime == reading->dataTime())
                    target = listed;
        if (target == nullptr)
            target = makeTarget(*m_Graph, *reading);
        if (target == nullptr)
            continue;
        auto* word = new TextTargetWord();
        word->id = m_NextWordId++;
        word->size = reading->getSize();
        word->text = reading->getWord();
        word->kind = reading->getKind();
        // [R | t] rows into the rotation rows and the translation.
        const Matrix34F& inFrame = reading->getPose();
        for (int r = 0; r < 3; ++r)
        {
            // Row 1, column 2 moves from data[6] to pose[5]; that row's translation moves from
            // data[7] to pose[10].
            for (int c = 0; c < 3; ++c)
                word->pose[r * 3 + c] = inFrame.data[r * 4 + c];
            word->pose[9 + r] = inFrame.data[r * 4 + 3];
        }
        word->letterMask = reading->getLetterMask();
        word->letterBoxes = reading->getLetterBoxes();
        word->targetName = target->name;
        word->target = target;
        target->words.pushBack(word);
        stored = true;
    }
    m_LastWordTime = newest;
    // Told once per pass, however many words were stored.
    if (stored && m_Listener)
        m_Listener->recordTrackableEvent(KitString(), kWordsAbsorbedEvent, m_LastWordTime);
    // Targets made above already hold a word that is not marked, so the sweep leaves them alone.
    for (uint64_t i = 0; i < m_Targets.size();)
    {
        TextTarget* target = m_Targets[i];
        for (uint64_t k = 0; k < target->words.size();)
            if (target->words[k]->replaceState >= TextTargetWord::kToBeReplaced)
            {
                delete target->words[k];
                target->words.erase(k);
            }
            else
                ++k;
        if (target->words.empty())
            removeTarget(i);
        else
            ++i;
    }
}

// Counts first with the same conditions as the copying loop, so that the pool can be asked once
// for the exact number.
void TextTargetManager::fillResults(KitVector<SmartPtr<Internal::Result>>& results)
{
    if (m_ResultPool == nullptr)
        return;
    uint64_t visible = 0;
    for (const TextTarget* target : m_Targets)
        if (target->tracked)
            for (const TextTargetWord* word : target->words)
                visible += word->visible ? 1 : 0;
    // One trip to the pool for the frame's results.
    const uint64_t first = results.size();
    const uint64_t made = m_ResultPool->acquireInto(results, visible);
    uint64_t next = first;
    for (const TextTarget* target : m_Targets)
    {
        if (!target->tracked)
            continue;
        for (const TextTargetWord* word : target->words)
        {
            if (!word->visible)
                continue;
            // The pool may have given fewer results than asked for; the remaining visible words
            // then go unreported in this frame. Entries that were in the list before this call are
            // not touched.
            if (next == first + made)
                return;
            // Relies on the pool handing out WordResultImpl objects only.
            auto* result = static_cast<WordResultImpl*>(results[next++].get());
            result->id = word->id;
            result->text.assignUnits(word->text.units(), word->text.length());
            result->rebuildNarrowText();
            result->status = word->kind;
            result->size = word->size;
            result->letterMask = word->letterMask;
            result->letterBoxes.assign(word->letterBoxes);
            // Visible words were placed by this frame's refresh.
            const float* pose = word->cameraPose;
            // [R | t] rows from the rotation rows and the translation.
            for (int r = 0; r < 3; ++r)
            {
                // The reverse of the copy in absorbWords: pose[5] goes back to data[6] and
                // pose[10] to data[7].
                for (int c = 0; c < 3; ++c)
                    result->pose.data[r * 4 + c] = pose[r * 3 + c];
                result->pose.data[r * 4 + 3] = pose[9 + r];
            }
            // May be all zero, when the corners had image positions but the box could not be
            // formed.
            result->box = word->cameraBox;
        }
    }
}
}
