/*
 * Keeps one data set's targets and their features in step across several parallel arrays, in one
 * of two layouts chosen by the searcher's kind. On a shared tree (kind 15) one slot number indexes
 * m_Slots, the store's target table and its feature lists alike, and removal leaves other slots in
 * place; otherwise the features lie end to end in list 0, and removal closes the gap and
 * renumbers. load makes targets from the description, checks them against the target info table
 * and pairs them by name with the feature file's entries, through addTarget or, for the indexed
 * tree, loadIndexed. Adding to a shared tree picks words but files no postings: indexAll files
 * them and unindexAll takes them out, both working from the stored features.
 */
#include "Tracking/ImageTargets/DetectorDatabase.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/ImageTargets/IndexedSearchTree.h"
#include "Tracking/ImageTargets/VocabularyTree.h"
#include "Tracking/NaturalFeatureTracker/TargetInfo.h"

namespace VRIX
{
namespace
{
// A slot at or above this would spill into the data-set bits of the id, so addTarget refuses to
// grow past it.
constexpr uint64_t kMaxTargetSlots = 0x100000;  // the low 20 bits of a PackedTargetId

// Does not keep the order: removing A from A, B, C leaves C, B. Only the first occurrence goes,
// and a target that is not in the list changes nothing.
void RemoveSwapLast(KitVector<DetectorTarget*>& list, DetectorTarget* target)
{
    for (uint64_t i = 0; i < list.size(); ++i)
    {
        if (list[i] != target)
            continue;
        // The last element fills the hole, then the list gives up its last place; the code relies
        // on reserve with a smaller count to shorten the list.
        list[i] = list[list.size() - 1];
        list.reserve(list.size() - 1);
        return;
    }
}

// The folder and the file name, with a separator between them when needed.
StoragePath InFolder(const StoragePath& folder, const char* file)
{
    StoragePath path(folder);
    const KitString& text = folder.path();
    // An empty folder gives the bare file name, since a leading separator would turn it into an
    // absolute path.
    if (!text.empty() && text.c_str()[text.length() - 1] != '/')
        path.appendChars("/");
    path.appendChars(file);
    return path;
}

KitString Formatted(float value)
{
    KitString text;
    text.format("%f", static_cast<double>(value));
    // A finite float prints as at most 47 characters (sign, 39 digits, point, six decimals), so
    // the cut leaves such values whole; 0.25 becomes "0.250000".
    return text.length() > 63 ? text.substr(0, 63) : text;
}

// "enabled": exactly "false" clears, exactly "true" sets, anything else keeps 1.
void ReadEnabled(const TiXmlElement* element, DetectorTarget* target)
{
    const char* enabled = element->Attribute("enabled");
    if (enabled != nullptr && std::strcmp(enabled, "false") == 0)
        target->enabled = 0;
    else if (enabled != nullptr && std::strcmp(enabled, "true") == 0)
        target->enabled = 1;
}

// The targets a load creates until they join the database (destroyed if not).
struct PendingTargets
{
    // Runs on every return from load, so an early return needs no cleanup of its own for targets
    // the database has not taken.
    ~PendingTargets()
    {
        for (DetectorTarget* target : created)
            delete target;
    }
    // Hands ownership over: the target is no longer destroyed here, so call it only when the
    // database holds the target or is about to.
    DetectorTarget* take(DetectorTarget* target)
    {
        RemoveSwapLast(created, target);
        return target;
    }
    KitVector<DetectorTarget*> created;
};
}

DetectorTarget::DetectorTarget()
{
    // The covariance is 6 by 6 in one array, so the diagonal lies at 0, 7, 14, 21, 28 and 35; a
    // new target starts with the identity.
    for (int32_t i = 0; i < 6; ++i)
        covariance[i * 7] = 1.0f;
}

DetectorDatabase::DetectorDatabase(FeatureSearcher* templateSearcher)
{
    if (templateSearcher != nullptr)
    {
        switch (templateSearcher->kind())
        {
            case 15:
                m_Searcher = templateSearcher;
                break;
            case 0:
                m_Searcher = new LinearSearcher();
                break;
            case 1:
                m_Searcher = new IndexedSearchTree();
                break;
            default:
                break;
        }
    }
    // Comes after the searcher is chosen, because reset prepares the first slot only for a shared
    // tree.
    reset();
}

DetectorDatabase::~DetectorDatabase()
{
    reset();
}

bool DetectorDatabase::sharedTree() const
{
    return m_Searcher && m_Searcher->kind() == 15;
}

// Puts the target in m_All and in exactly one of the two lists by kind. leaveLists must undo the
// same choice, so a target's kind may not change while it is listed.
void DetectorDatabase::joinLists(DetectorTarget* target)
{
    m_All.pushBack(target);
    (target->targetKind() == 1 ? m_Objects : m_Planar).pushBack(target);
}

void DetectorDatabase::leaveLists(DetectorTarget* target)
{
    RemoveSwapLast(m_All, target);
    RemoveSwapLast(target->targetKind() == 1 ? m_Objects : m_Planar, target);
}

// Destroys the targets through m_Slots (null entries are harmless to delete), then empties every
// list that pointed to them. With a shared tree, call unindexAll first if postings are filed: they
// are found from the feature lists, which are cleared here.
void DetectorDatabase::reset()
{
    for (DetectorTarget* target : m_Slots)
        delete target;
    m_Slots.clear();
    m_FreeSlots.clear();
    m_Store.targets.clear();
    m_Store.lists.clear();
    m_All.clear();
    m_Planar.clear();
    m_Objects.clear();
    m_MatchSlots.clear();
    if (!m_Searcher)
        return;
    if (sharedTree())
    {
        // Slot 0 is made in all three arrays and offered as free, so the first addTarget takes it
        // without growing anything. The tree itself is not cleared, because other databases may be
        // using it.
        m_Slots.pushBack(nullptr);
        m_FreeSlots.pushBack(0);
        m_Store.targets.resize(1);
        m_Store.lists.resize(1);
        return;
    }
    m_Searcher->clear();
    m_Store.lists.resize(1);
}

int32_t DetectorDatabase::build()
{
    // Without a shared tree, having no features counts as success, but the reset also destroys any
    // targets still held. With features and no searcher the result is 0.
    if ((m_Store.lists.empty() || m_Store.lists[0].empty()) && !sharedTree())
    {
        reset();
        return 1;
    }
    return m_Searcher ? m_Searcher->build(&m_Store) : 0;
}

int32_t DetectorDatabase::setSearcher(FeatureSearcher* searcher, bool attachNow, KitInputFile* stream)
{
    // A database on a shared tree keeps it; only moveToSharedTree changes one such tree for
    // another.
    if (sharedTree())
        return 0;
    // The new searcher stays even when the attach below fails. Without attachNow the result is 1,
    // even for a null searcher.
    m_Searcher = searcher;
    if (!attachNow)
        return 1;
    return m_Searcher ? (m_Searcher->attach(&m_Store, stream, m_DataSetSlot) ? 1 : 0) : 0;
}

bool DetectorDatabase::moveToSharedTree(FeatureSearcher* tree)
{
    if (!sharedTree() || tree == nullptr || tree->kind() != 15)
        return false;
    if (m_Searcher.get() == tree)
        return true;
    // Attached before m_Searcher changes, so a failure leaves the database on its old tree.
    if (!tree->attach(&m_Store, nullptr, m_DataSetSlot))
        return false;
    // The old tree goes with the last database that still holds it; no
    // engine searches it any more.
    m_Searcher = tree;
    return true;
}

uint64_t DetectorDatabase::addTarget(DetectorTarget* target, const DetectorFeature* features, uint64_t first,
                                     uint64_t count, int32_t)
{
    // When kNoSlot is returned, here or below, the target has joined no list and still belongs to
    // the caller. The range from first to first + count is not checked, so the caller must keep it
    // inside the features, as load does.
    if (target == nullptr)
        return kNoSlot;
    const bool shared = sharedTree();
    uint64_t slot = kNoSlot;
    if (shared)
    {
        // Each candidate leaves the free list whether or not it fits; one that is out of range or
        // occupied is dropped and the next is tried.
        while (!m_FreeSlots.empty() && slot == kNoSlot)
        {
            const uint32_t candidate = m_FreeSlots.back();
            m_FreeSlots.reserve(m_FreeSlots.size() - 1);
            if (candidate < m_Slots.size() && m_Slots[candidate] == nullptr)
                slot = candidate;
        }
        if (slot == kNoSlot)
        {
            // The target table, the feature lists and m_Slots grow together, as one slot number
            // indexes all three.
            if (m_Slots.size() >= kMaxTargetSlots || !m_Store.targets.resize(m_Slots.size() + 1) ||
                !m_Store.lists.resize(m_Slots.size() + 1) || !m_Slots.pushBack(nullptr))
                return kNoSlot;
            slot = m_Slots.size() - 1;
        }
        m_Slots[slot] = target;
    }
    else
    {
        if (m_Slots.size() >= kMaxTargetSlots || !m_Slots.pushBack(target))
            return kNoSlot;
        slot = m_Slots.size() - 1;
    }
    joinLists(target);
    // The id holds the data-set slot above the low 20 bits: data set 3, slot 5 gives 0x300005. It
    // uses the data-set slot set at this moment, and setDataSetSlot does not renumber existing
    // targets, so set that first.
    target->targetId = packedId(slot);
    target->slot = slot;
    if (shared)
    {
        auto* tree = static_cast<VocabularyTree*>(m_Searcher.get());
        KitVector<DetectorFeature>& list = m_Store.lists[slot];
        list.reserve(list.size() + count);
        for (uint64_t i = 0; i < count; ++i)
        {
            DetectorFeature copy = features[first + i];
            // The posting is built from targetId and index and filed under wordIndex, so all three
            // must stay unchanged between indexAll and unindexAll, or the removal looks for a
            // different posting.
            copy.targetId = target->targetId;
            copy.index = list.size();
            copy.wordIndex = static_cast<int32_t>(tree->assignWord(copy.descriptor));
            list.pushBack(copy);
        }
        FeatureRange& range = m_Store.targets[slot];
        range.slot = static_cast<uint32_t>(slot);
        // The slot has a list to itself, so its range starts at 0.
        range.first = 0;
        range.count = count;
        range.name = target->name;
        range.kind = target->targetKind();
    }
    else
    {
        if (m_Store.lists.empty())
            m_Store.lists.resize(1);
        KitVector<DetectorFeature>& list = m_Store.lists[0];
        const uint64_t start = list.size();
        list.reserve(start + count);
        for (uint64_t i = 0; i < count; ++i)
        {
            DetectorFeature copy = features[first + i];
            copy.targetId = target->targetId;
            copy.index = first + i;
            list.pushBack(copy);
        }
        FeatureRange range;
        range.slot = static_cast<uint32_t>(slot);
        // The offset in list 0: after a target with 100 features, one with 50 gets first 100 and
        // count 50.
        range.first = static_cast<uint32_t>(start);
        range.count = count;
        range.name = target->name;
        range.kind = target->targetKind();
        m_Store.targets.pushBack(range);
    }
    m_MatchSlots.resize(m_Store.targets.size());
    return slot;
}

// Files (or unfiles) the postings of the features that have a word.
void DetectorDatabase::filePostings(const KitVector<DetectorFeature>& list, bool insert)
{
    // The cast holds only for a shared tree, so callers check sharedTree before coming here.
    auto* tree = static_cast<VocabularyTree*>(m_Searcher.get());
    for (const DetectorFeature& feature : list)
    {
        // The unsigned cast lets one test skip both cases: a wordIndex of -1 becomes 4294967295,
        // which fails the range check like any word past the end.
        const uint32_t word = static_cast<uint32_t>(feature.wordIndex);
        if (word >= tree->wordCount())
            continue;
        const uint64_t posting = MakePosting(feature.targetId, static_cast<uint32_t>(feature.index));
        if (insert)
            tree->insertPosting(word, posting);  // a refused posting is dropped
        else
            tree->removePosting(word, posting);
    }
}

int32_t DetectorDatabase::indexAll()
{
    if (!sharedTree())
        return 0;
    for (const KitVector<DetectorFeature>& list : m_Store.lists)
        filePostings(list, true);
    return 1;
}

int32_t DetectorDatabase::unindexAll()
{
    if (!sharedTree())
        return 0;
    for (const KitVector<DetectorFeature>& list : m_Store.lists)
        filePostings(list, false);
    return 1;
}

// Destroys the target, so pointers to it are dead afterwards. Without a shared tree the later
// targets also move down by one slot, and slot numbers kept from before no longer fit.
bool DetectorDatabase::removeTarget(uint64_t slot)
{
    if (sharedTree())
    {
        if (slot >= m_Slots.size() || m_Slots[slot] == nullptr)
            return false;
        DetectorTarget* target = m_Slots[slot];
        leaveLists(target);
        m_Slots[slot] = nullptr;
        KitVector<DetectorFeature>& list = m_Store.lists[slot];
        // Must come before the list is cleared, since the postings to take out are worked out from
        // its features.
        filePostings(list, false);
        if (!list.empty())
        {
            m_Store.targets[slot] = FeatureRange();
            list.clear();
            m_FreeSlots.pushBack(static_cast<uint32_t>(slot));
        }
        delete target;
        return true;
    }
    // All features in list 0, in slot order: the target's start is the sum
    // of the feature counts before it.
    uint64_t position = 0, start = 0;
    for (; position < m_Slots.size(); ++position)
    {
        // Only the low 20 bits are compared, which leaves the data-set part of the id out of the
        // match.
        if ((m_Slots[position]->targetId & 0xFFFFF) == slot)
            break;
        start += m_Slots[position]->featureCount;
    }
    if (position == m_Slots.size())
        return false;
    DetectorTarget* target = m_Slots[position];
    leaveLists(target);
    if (!m_Store.lists.empty())
    {
        KitVector<DetectorFeature>& list = m_Store.lists[0];
        // Both the start and the count are cut to the list's size, so the shift below stays inside
        // it. With featureCount 100, 50 and 70, removing the second gives begin 100 and removed
        // 50, and the last 70 features move from 150 to 100.
        const uint64_t begin = start < list.size() ? start : list.size();
        const uint64_t removed = target->featureCount < list.size() - begin ? target->featureCount : list.size() - begin;
        for (uint64_t i = begin; i + removed < list.size(); ++i)
            list[i] = list[i + removed];
        list.reserve(list.size() - removed);
    }
    m_Slots.erase(position);
    delete target;
    for (uint64_t i = 0; i < m_Slots.size(); ++i)
        m_Slots[i]->targetId = packedId(i);
    if (position < m_Store.targets.size())
        m_Store.targets.erase(position);
    uint64_t total = 0;
    for (const FeatureRange& range : m_Store.targets)
        total += range.count;
    // The walk hands out ids by range counts alone, which is right only if the ranges cover list 0
    // exactly; otherwise the features keep their ids.
    if (!m_Store.lists.empty() && total == m_Store.lists[0].size())
    {
        uint64_t next = 0;
        for (uint64_t r = 0; r < m_Store.targets.size(); ++r)
            for (uint64_t i = 0; i < m_Store.targets[r].count; ++i)
                m_Store.lists[0][next++].targetId = packedId(r);
    }
    m_MatchSlots.resize(m_Store.targets.size());
    for (uint64_t i = 0; i < m_Slots.size(); ++i)
        m_Slots[i]->slot = i;
    return true;
}

void DetectorDatabase::countViews()
{
    for (uint64_t s = 0; s < m_Slots.size(); ++s)
    {
        DetectorTarget* target = m_Slots[s];
        if (target == nullptr || target->targetKind() != 1)
            continue;
        // The count is the highest view index plus one, not the number of different views: indices
        // 0, 2 and 5 give 6. No features give 1, and the result is capped at 65535 to fit the
        // field.
        uint32_t views = 1;
        if (s < m_Store.lists.size())
            for (const DetectorFeature& feature : m_Store.lists[s])
                views = feature.viewIndex + 1u > views ? feature.viewIndex + 1u : views;
        static_cast<ObjectDetectorTarget*>(target)->viewCount = static_cast<uint16_t>(views > 0xFFFF ? 0xFFFF : views);
    }
}

// ---- loading

int32_t DetectorDatabase::load(const TiXmlElement* tracking, const KitString& baseName, const StoragePath& folder,
                               const TargetInfoTable& infos)
{
    if (tracking == nullptr)
        return 0;
    const bool indexed = m_Searcher && m_Searcher->kind() == 1;
    KitString featureFile, searchFile;
    // A base name selects the fixed file names; without one, the "Detector" element must name the
    // feature file, and for the indexed tree the search file too.
    if (!baseName.empty())
    {
        featureFile = "config.feat";
        if (indexed)
            searchFile = "config.src";
    }
    else
    {
        const TiXmlElement* detector = tracking->FirstChildElement("Detector");
        const char* features = detector != nullptr ? detector->Attribute("features-file") : nullptr;
        const char* search = detector != nullptr ? detector->Attribute("search-file") : nullptr;
        if (features == nullptr || (indexed && search == nullptr))
            return 0;
        featureFile = features;
        searchFile = search != nullptr ? search : "";
    }
    const uint16_t tag = static_cast<uint16_t>(m_DataSetSlot);
    PendingTargets pending;
    KitVector<DetectorTarget*> ordered;
    for (const TiXmlElement* e = tracking->FirstChildElement("ImageTarget"); e != nullptr;
         e = e->NextSiblingElement("ImageTarget"))
    {
        const char* size = e->Attribute("size");
        const char* name = e->Attribute("name");
        if (size == nullptr || name == nullptr)
            return 0;
        // Looked up before anything is made for it: a description may name
        // far more targets than the verified archive holds.
        const TargetInfo* info = infos.find(name);
        if (info == nullptr || info->kind != 0)
            return 0;
        auto* target = new PlanarDetectorTarget();
        pending.created.pushBack(target);
        target->name = name;
        target->key.set(name, tag);
        // "0.2 0.1" gives width 0.2 and height 0.1. A number that cannot be read leaves its field
        // at 0 and does not fail the load.
        std::sscanf(size, "%f %f", &target->width, &target->height);
        target->identifier = info->targetId;
        ReadEnabled(e, target);
        ordered.pushBack(target);
    }
    for (const TiXmlElement* e = tracking->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
    {
        const bool object = std::strcmp(e->Value(), "ObjectTarget") == 0;
        const bool cylinder = std::strcmp(e->Value(), "CylinderTarget") == 0;
        if (!object && !cylinder)
            continue;
        const char* name = e->Attribute("name");
        if (name == nullptr)
            return 0;
        const TargetInfo* info = infos.find(name);
        // The info table must agree on the kind, 1 for an object and 2 for a cylinder; one
        // mismatch fails the whole load.
        if (info == nullptr || info->kind != (object ? 1 : 2))
            return 0;
        auto* target = new ObjectDetectorTarget();
        pending.created.pushBack(target);
        target->name = name;
        target->key.set(name, tag);
        target->identifier = info->targetId;
        ReadEnabled(e, target);
        if (cylinder)
        {
            const char* side = e->Attribute("sideLength");
            if (side == nullptr)
                return 0;
            target->properties.set("targetSubType", "CylinderTarget");
            // The description's own text is kept beside the info table's measure, which goes under
            // "sideLength".
            target->properties.set("userSideLength", side);
            target->properties.set("sideLength", Formatted(info->sideLength));
            target->properties.set("topDiameter", Formatted(info->topDiameter));
            target->properties.set("bottomDiameter", Formatted(info->bottomDiameter));
        }
        ordered.pushBack(target);
    }
    SortedStringMap<DetectorTarget*> byName;
    for (DetectorTarget* target : ordered)
    {
        // The indexed tree's targets join the database now, because loadIndexed pairs them from
        // m_Slots. The others stay pending until addTarget gives them a slot, so a target without
        // a usable entry is destroyed when load returns.
        if (indexed)
        {
            m_Slots.pushBack(pending.take(target));
            joinLists(target);
        }
        else
        {
            // A later target of the same name takes the earlier one's place.
            byName.set(target->name, target);
        }
    }
    KitVector<FeatureRange> entries;
    KitVector<DetectorFeature> features;
    if (!readFeatureFile(InFolder(folder, featureFile.c_str()), entries, features, m_Store.readThroughMemory != 0,
                         m_FileSource))
        return 0;
    int32_t result = 0;
    if (indexed)
    {
        bool matched = false;
        result = loadIndexed(entries, features, folder, searchFile, matched) ? 1 : 0;
        // An unmatched load stops before finishLoad. A matched one whose attach failed still goes
        // through it, but returns 0.
        if (!matched)
            return 0;
    }
    else
    {
        uint64_t start = 0;
        for (const FeatureRange& entry : entries)
        {
            DetectorTarget* const* found = byName.find(entry.name.c_str());
            if (found != nullptr && *found != nullptr && entry.count != 0 && start + entry.count <= features.size())
            {
                DetectorTarget* target = *found;
                if (addTarget(target, features.data(), start, entry.count, 0) != kNoSlot)
                {
                    pending.take(target);
                    // The name stays with a null target, so a second entry of the same name is
                    // skipped and cannot add the target twice.
                    byName.set(entry.name, nullptr);
                }
            }
            // Skipped entries advance the start too, because the features of all entries follow
            // one another: with counts 40, 60 and 30 the third starts at 100 even if the second
            // has no target.
            start += entry.count;
        }
        // On a shared tree the features wait for indexAll; any other searcher is built at once.
        result = sharedTree() ? 1 : (m_Searcher ? m_Searcher->build(&m_Store) : 0);
    }
    finishLoad();
    return result;
}

// Expects load to have put the named targets in m_Slots. matched tells whether the entries fit the
// features and every target found an entry; the return value also needs the search file's attach
// to succeed.
bool DetectorDatabase::loadIndexed(KitVector<FeatureRange>& entries, KitVector<DetectorFeature>& features,
                                   const StoragePath& folder, const KitString& searchFile, bool& matched)
{
    // Entries that run past the features would address features outside the list.
    uint64_t total = 0;
    for (const FeatureRange& entry : entries)
        total += entry.count;
    if (total > features.size())
    {
        matched = false;
        return false;
    }
    uint64_t start = 0;
    for (uint64_t e = 0; e < entries.size(); ++e)
    {
        entries[e].first = static_cast<uint32_t>(start);
        entries[e].slot = packedId(e);
        start += entries[e].count;
    }
    if (total == features.size())
    {
        // The index restarts at 0 for each entry: with counts 40 and 60, feature 45 belongs to
        // entry 1 and gets index 5.
        uint64_t next = 0;
        for (uint64_t e = 0; e < entries.size(); ++e)
            for (uint64_t i = 0; i < entries[e].count; ++i, ++next)
                features[next].targetId = packedId(e), features[next].index = i;
    }
    m_Store.targets.swap(entries);
    if (m_Store.lists.empty())
        m_Store.lists.resize(1);
    m_Store.lists[0].swap(features);
    // Each entry with features takes the first unplaced target of its name.
    KitVector<DetectorTarget*> placed;
    // A copy, so placed targets can be struck out as null while m_Slots stays whole. Two targets
    // of one name thus go to two entries of that name, in order.
    KitVector<DetectorTarget*> unplaced(m_Slots);
    for (uint64_t e = 0; e < m_Store.targets.size(); ++e)
    {
        const FeatureRange& entry = m_Store.targets[e];
        if (entry.count == 0)
            continue;
        for (DetectorTarget*& target : unplaced)
        {
            if (target == nullptr || !(target->name == entry.name))
                continue;
            target->featureCount = entry.count;
            // The id takes the entry's number, not the target's place in placed; the two differ
            // when an earlier entry was skipped.
            target->targetId = packedId(e);
            placed.pushBack(target);
            target = nullptr;
            break;
        }
    }
    matched = true;
    for (DetectorTarget* target : unplaced)
    {
        if (target == nullptr)
            continue;
        // Needs the target alive, since it asks for its kind, so it comes before the delete.
        leaveLists(target);
        delete target;
        matched = false;
    }
    // Done before the failure return as well, so m_Slots does not keep pointers to the targets
    // just destroyed.
    m_Slots.swap(placed);
    if (!matched)
        return false;
    const StoragePath searchPath = InFolder(folder, searchFile.c_str());
    KitInputFile* stream = m_FileSource != nullptr ? m_FileSource->openFile(searchPath, 0)
                                                   : StorageManager::instance().openFile(searchPath, 0);
    // Called even when the file did not open, with a null stream. The stream is closed and
    // destroyed afterwards whatever the result.
    const bool attached = m_Searcher->attach(&m_Store, stream, m_DataSetSlot);
    if (stream != nullptr)
    {
        stream->close();
        KitInputFile::destroy(stream);
    }
    return attached;
}

void DetectorDatabase::finishLoad()
{
    countViews();
    // Shrinking to nothing first drops matches from before the load, so every target starts with
    // an empty match list.
    m_MatchSlots.resize(0);
    m_MatchSlots.resize(m_All.size());
    for (uint64_t i = 0; i < m_All.size(); ++i)
        m_All[i]->slot = i;
}
}
