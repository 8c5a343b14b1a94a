/*
 * Keeps published attributes in one list in publish order and answers queries by scanning it under
 * m_Lock. A result is an AttributeList, reused from the idle ones where possible; its last release
 * comes back through recycle and recycleList, which empty it and make it idle again. purge moves
 * the survivors to a second vector and lets the rest go after unlocking. The camera readers at the
 * end are plain users of the queries: they hold the result list while reading its attributes
 * through raw pointers.
 */
#include "Tracking/Graph/AttributeStore.h"

#include <cstring>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/NodeGraph.h"

namespace VRIX
{
// ---- AttributeList ----------------------------------------------------------------

bool AttributeList::recycle()
{
    // False sends the list to deletion. The acquire load pairs with the release store in clear,
    // after which a list no longer calls its store.
    if (!m_Pooled.load(std::memory_order_acquire) || m_Store == nullptr)
        return false;
    return m_Store->recycleList(this);
}

SmartPtr<BaseAttribute> AttributeList::next()
{
    if (m_Cursor >= m_Elements.size())
        return SmartPtr<BaseAttribute>();
    return m_Elements[m_Cursor++];
}

// ---- criteria --------------------------------------------------------------------------

namespace
{
bool TextEquals(const KitString& value, const char* text)
{
    if (text == nullptr)
        return false;
    // Lengths are compared first, so memcmp reads past neither text: "ab" against "abc" already
    // ends at 2 against 3.
    const size_t length = std::strlen(text);
    return value.length() == length && std::memcmp(value.c_str(), text, length) == 0;
}
}

bool QueryCriterion::matches(const BaseAttribute& a) const
{
    switch (kind)
    {
        case kName:
            return TextEquals(a.name(), text);
        case kSourceName:
            return TextEquals(a.source(), text);
        case kTypeExact:
            return a.typeName() == type;
        case kTypeTest:
            return a.matchesType(type);
        // With a limit of 100, a data time of 100 fails kDataTimeAfter but passes
        // kDataTimeAtOrAfter and kDataTimeEquals.
        case kDataTimeAfter:
            return a.dataTime().toNanoseconds() > time;
        case kDataTimeAtOrAfter:
            return a.dataTime().toNanoseconds() >= time;
        case kDataTimeEquals:
            return a.dataTime().toNanoseconds() == time;
        case kCreationTimeAfter:
            return a.creationTime().toNanoseconds() > time;
        case kPublishTimeAfter:
            return a.publishTime().toNanoseconds() > time;
        case kPublishTimeAtOrAfter:
            return a.publishTime().toNanoseconds() >= time;
        case kParent:
            return a.parent() == attribute;
        default:
            return false;
    }
}

// ---- AttributeStore -----------------------------------------------------------------------

AttributeStore::AttributeStore()
    : m_ReportInterval(KitTimestamp::fromSeconds(1.0)), m_LastReport(KitTimestamp::now())
{
}

AttributeStore::~AttributeStore()
{
    clear();
}

bool AttributeStore::publish(BaseAttribute* attribute)
{
    if (attribute == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    // A relaxed load is enough because numbers are written under m_Lock; the release store serves
    // sequence(), which reads without it. Whoever sees the new number and then queries must wait
    // for this lock, so the scan starts after the append below.
    const uint64_t sequence = m_Sequence.load(std::memory_order_relaxed) + 1;
    m_Sequence.store(sequence, std::memory_order_release);
    attribute->setSequence(sequence);
    attribute->setPublishTime(KitTimestamp::now());
    return m_Published.pushBack(SmartPtr<BaseAttribute>(attribute));
}

// Call with m_Lock held. The list comes back empty, rewound and without a reference; query and
// queryOne wrap it in a SmartPtr, whose last release leads to recycle.
AttributeList* AttributeStore::takeList()
{
    AttributeList* list;
    if (!m_FreeLists.empty())
    {
        list = m_FreeLists.back();
        m_FreeLists.erase(m_FreeLists.size() - 1);
    }
    else
    {
        list = new AttributeList(this, true);
    }
    // recycleList could not find a list that failed to enter here, so such a list is marked for
    // deletion at its last release.
    if (!m_ListsInUse.pushBack(list))
        list->m_Pooled.store(false, std::memory_order_release);
    list->rewind();
    return list;
}

AttributeList* AttributeStore::wrapList(KitVector<SmartPtr<BaseAttribute>>& attributes)
{
    AttributeList* list = takeList();
    list->m_Elements.swap(attributes);
    return list;
}

SmartPtr<AttributeList> AttributeStore::query(const QueryCriterion& a, const QueryCriterion& b, KitTimestamp* queryTime)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    AttributeList* list = takeList();
    // Stamped under the lock that publish holds too, so no attribute can be published between this
    // time and the scan.
    if (queryTime != nullptr)
        *queryTime = KitTimestamp::now();
    // One pass with both tests keeps publish order, as filtering by A and
    // then by B would, without a temporary vector.
    for (const SmartPtr<BaseAttribute>& attribute : m_Published)
    {
        if (a.matches(*attribute) && b.matches(*attribute))
            list->m_Elements.pushBack(attribute);
    }
    return SmartPtr<AttributeList>(list);
}

// The scan behind the four single-criterion queries. The list takes a reference to each match, so
// results outlive a purge that removes them from the store.
SmartPtr<AttributeList> AttributeStore::queryOne(const QueryCriterion& criterion)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    AttributeList* list = takeList();
    for (const SmartPtr<BaseAttribute>& attribute : m_Published)
    {
        if (criterion.matches(*attribute))
            list->m_Elements.pushBack(attribute);
    }
    return SmartPtr<AttributeList>(list);
}

SmartPtr<AttributeList> AttributeStore::queryByName(const char* name)
{
    return queryOne(QueryCriterion::ofText(QueryCriterion::kName, name));
}

SmartPtr<AttributeList> AttributeStore::querySource(const char* sourceName)
{
    return queryOne(QueryCriterion::ofText(QueryCriterion::kSourceName, sourceName));
}

SmartPtr<AttributeList> AttributeStore::queryByType(TypeId type)
{
    return queryOne(QueryCriterion::ofType(QueryCriterion::kTypeExact, type));
}

SmartPtr<AttributeList> AttributeStore::queryByTypeTest(TypeId type)
{
    return queryOne(QueryCriterion::ofType(QueryCriterion::kTypeTest, type));
}

bool AttributeStore::recycleList(AttributeList* list)
{
    // Its holder has let go: the elements go first, outside the lock (an
    // attribute's last release may come back to this store).
    list->m_Elements.reserve(0);
    KitLockGuard<KitMutex> guard(m_Lock);
    uint64_t i = 0;
    while (i < m_ListsInUse.size() && m_ListsInUse[i] != list)
        ++i;
    // clear may have emptied m_ListsInUse after recycle read m_Pooled as true; answering false
    // then has the list deleted.
    if (i == m_ListsInUse.size())
        return false;
    m_ListsInUse.erase(i);
    // The list has already left m_ListsInUse, so a failed append must answer false too, or nobody
    // would delete it.
    return m_FreeLists.pushBack(list);
}

// Splits the published attributes in one pass: survivors move back to m_Published in their old
// order, while the removed ones stay behind in m_Scratch and are counted.
uint64_t AttributeStore::purge(uint64_t sequenceLimit)
{
    const KitTimestamp now = KitTimestamp::now();
    const int64_t nowNs = now.toNanoseconds();
    KitVector<SmartPtr<BaseAttribute>> removedList;
    m_Lock.lock();
    m_Published.swap(m_Scratch);
    uint64_t removed = 0;
    for (SmartPtr<BaseAttribute>& x : m_Scratch)
    {
        const int64_t created = x->creationTime().toNanoseconds();
        bool remove = false;
        // An expired duration removes an attribute whatever its sequence: created at 100 with a
        // duration of 50, it goes at 150. The second rule needs all three conditions and its time
        // bound is strict: created at 100 with an auxTime of 50, an attribute stays at 150 and may
        // go at 151. With a limit of 10, number 10 qualifies and 11 does not.
        if (x->hasDuration() && nowNs >= created + x->duration().toNanoseconds())
            remove = true;
        else if (x->sequence() <= sequenceLimit && created + x->auxTime().toNanoseconds() < nowNs &&
                 x->version() < 1)
            remove = true;
        if (!remove)
        {
            // Swapping into an empty slot moves the reference without changing its count and
            // leaves null in the scratch vector.
            m_Published.pushBack(SmartPtr<BaseAttribute>());
            m_Published.back().swap(x);
            continue;
        }
        ++removed;
        // This extra reference keeps the attribute from going back to its pool until clear empties
        // m_Expired.
        if (m_KeepExpired)
            m_Expired.pushBack(x);
    }
    // The store's references to the removed attributes are dropped outside
    // the lock (with the last one an attribute goes back to its pool, and its
    // reset may reach this store); the scratch storage comes back after.
    removedList.swap(m_Scratch);
    m_Lock.unlock();
    removedList.reserve(0);
    m_Lock.lock();
    // Another purge may have returned its storage while the lock was open; this one's is then
    // dropped with removedList.
    if (m_Scratch.capacity() == 0)
        m_Scratch.swap(removedList);
    m_Lock.unlock();
    return removed;
}

// Empties the store but not its numbering: m_Sequence runs on, so later attributes still get
// higher numbers.
void AttributeStore::clear()
{
    KitVector<AttributeList*> idle;
    KitVector<SmartPtr<BaseAttribute>> published;
    KitVector<SmartPtr<BaseAttribute>> expired;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        idle.swap(m_FreeLists);
        // Lists still held stop being the store's: with the flag off, their last release deletes
        // them without a call back here.
        for (AttributeList* list : m_ListsInUse)
            list->m_Pooled.store(false, std::memory_order_release);
        m_ListsInUse.clear();
        published.swap(m_Published);
        expired.swap(m_Expired);
    }
    // Released outside the lock, like everything the store lets go.
    for (AttributeList* list : idle)
        delete list;
}

void AttributeStore::report()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_ReportMode == 0)
        return;
    const KitTimestamp now = KitTimestamp::now();
    // With an interval of 1 s and the last report at 10.0 s, a call at 10.9 s returns and one at
    // 11.0 s goes on. m_LastReport starts at construction, so the first report waits as well.
    if (now.toNanoseconds() - m_LastReport.toNanoseconds() < m_ReportInterval.toNanoseconds())
        return;
    m_LastReport = now;
    if (m_ReportMode == 3)
    {
        m_Report.reserve(0);
        for (const SmartPtr<BaseAttribute>& attribute : m_Published)
            m_Report.pushBack(attribute->toString());
    }
    else if (m_ReportMode == 2)
    {
        // Type ids in order of first appearance, each with its count.
        KitVector<TypeId> types;
        KitVector<uint64_t> counts;
        for (const SmartPtr<BaseAttribute>& attribute : m_Published)
        {
            uint64_t i = 0;
            // Attributes of types A, B, A end as the lines "A: 2" and "B: 1".
            while (i < types.size() && types[i] != attribute->typeName())
                ++i;
            if (i == types.size())
            {
                types.pushBack(attribute->typeName());
                counts.pushBack(0);
            }
            ++counts[i];
        }
        m_Report.reserve(0);
        for (uint64_t i = 0; i < types.size(); ++i)
        {
            KitString line;
            line.format("%s: %llu", types[i], static_cast<unsigned long long>(counts[i]));
            m_Report.pushBack(line);
        }
    }
}

uint64_t AttributeStore::sequence()
{
    return m_Sequence.load(std::memory_order_acquire);
}

uint64_t AttributeStore::publishedCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Published.size();
}

void AttributeStore::setReportMode(int32_t mode)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_ReportMode = mode;
}

void AttributeStore::setReportInterval(KitTimestamp interval)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_ReportInterval = interval;
}

KitVector<KitString> AttributeStore::lastReport()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Report;
}

void AttributeStore::setKeepExpired(bool keep)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_KeepExpired = keep;
}

uint64_t AttributeStore::expiredCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Expired.size();
}

// ---- camera readers --------------------------------------------------------------------

bool ReadCameraCalibration(AttributeStore& store, const char* sourceName, CameraCalibration& calibration)
{
    // Must live to the end of the function: the pointers below are not retained, and only this
    // list is sure to hold their attributes if a purge runs meanwhile.
    SmartPtr<AttributeList> list = store.querySource(sourceName);
    // The kept attribute of each name: the latest creation time wins, the
    // first published among equals.
    BaseAttribute* size = nullptr;
    BaseAttribute* principal = nullptr;
    BaseAttribute* focal = nullptr;
    BaseAttribute* distortion = nullptr;
    auto keep = [](BaseAttribute*& slot, BaseAttribute* candidate) {
        if (slot == nullptr || slot->creationTime().toNanoseconds() < candidate->creationTime().toNanoseconds())
            slot = candidate;
    };
    for (uint64_t i = 0; i < list->size(); ++i)
    {
        BaseAttribute* a = list->at(i);
        // The exact type is tested along with the name, which is what makes the static casts below
        // valid. A matching name with another type is passed over.
        const bool vec2 = a->typeName() == AttributeVec2F::typeId();
        if (vec2 && a->name() == "camera-size")
            keep(size, a);
        else if (vec2 && a->name() == "camera-principal-point")
            keep(principal, a);
        else if (vec2 && a->name() == "camera-focal-length")
            keep(focal, a);
        else if ((a->typeName() == AttributeVec4F::typeId() || a->typeName() == AttributeVec8F::typeId()) &&
                 a->name() == "camera-distortion")
            keep(distortion, a);
    }
    if (size == nullptr || principal == nullptr || focal == nullptr)
        return false;
    const float* s = static_cast<AttributeVec2F*>(size)->get();
    const float* c = static_cast<AttributeVec2F*>(principal)->get();
    const float* f = static_cast<AttributeVec2F*>(focal)->get();
    // -1 marks a value the camera could not give.
    if (s[0] == -1.0f || f[0] == -1.0f || c[0] == -1.0f)
        return false;
    float coefficients[8] = {};
    if (distortion != nullptr && distortion->typeName() == AttributeVec8F::typeId())
    {
        const float* d = static_cast<AttributeVec8F*>(distortion)->get();
        for (int i = 0; i < 8; ++i)
            coefficients[i] = d[i];
    }
    else if (distortion != nullptr)
    {
        // k1, k2, p1, p2; k3 to k6 stay 0.
        const float* d = static_cast<AttributeVec4F*>(distortion)->get();
        for (int i = 0; i < 4; ++i)
            coefficients[i] = d[i];
    }
    // The order is size, focal length, principal point, not the order of reading above. Nothing is
    // written to the calibration before this call, so each earlier return leaves it as it was.
    calibration.setParameters(Vec2{s[0], s[1]}, Vec2{f[0], f[1]}, Vec2{c[0], c[1]}, coefficients);
    return true;
}

bool ReadCameraCalibration(NodeGraph* graph, const char* sourceName, CameraCalibration& calibration)
{
    return graph != nullptr && ReadCameraCalibration(graph->store(), sourceName, calibration);
}

KitTimestamp LatestCameraImageTime(AttributeStore& store)
{
    SmartPtr<AttributeList> list = store.queryByType(AttributeImage::typeId());
    int64_t latest = 0;
    bool found = false;
    for (uint64_t i = 0; i < list->size(); ++i)
    {
        BaseAttribute* a = list->at(i);
        // The found flag lets the first image in whatever its time: data times of -9 and -5 give
        // -5, where comparing with the initial 0 would take neither.
        if (a->name() == "camera-image" && (!found || a->dataTime().toNanoseconds() > latest))
        {
            latest = a->dataTime().toNanoseconds();
            found = true;
        }
    }
    return KitTimestamp::fromNanoseconds(latest);
}

KitTimestamp LatestCameraImageTime(NodeGraph* graph)
{
    return graph != nullptr ? LatestCameraImageTime(graph->store()) : KitTimestamp();
}
}
