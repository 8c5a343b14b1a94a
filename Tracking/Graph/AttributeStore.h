#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Graph/Attribute.h"

namespace VRIX
{
class AttributeStore;
struct CameraCalibration;
class NodeGraph;

// The result of a store query: published attributes, each retained, read in
// order with next. Lists made by a store go back to its free lists with their
// last release; a list released after the store was cleared is deleted. One
// holder at a time: the cursor is not locked.
class AttributeList : public KitRefCounted
{
public:
    AttributeList(AttributeStore* store, bool pooled) : m_Store(store), m_Pooled(pooled) {}

    bool recycle() override;
    // The element at the cursor (null at the end), then the cursor moves on.
    SmartPtr<BaseAttribute> next();
    void rewind() { m_Cursor = 0; }
    uint64_t size() const { return m_Elements.size(); }
    BaseAttribute* at(uint64_t index) const { return m_Elements[index].get(); }

private:
    friend class AttributeStore;
    KitVector<SmartPtr<BaseAttribute>> m_Elements;
    uint64_t m_Cursor = 0;
    AttributeStore* m_Store;
    // Cleared by the store's clear while a holder may be releasing: atomic.
    std::atomic<bool> m_Pooled;
};

// What a query selects. Kinds 0 and 1 compare texts (same length and
// characters; a null text selects nothing), 2 and 3 type ids, 4 to 9 times
// as signed nanoseconds, 10 the parent; any other kind selects nothing.
struct QueryCriterion
{
    enum Kind : int32_t
    {
        kName = 0,
        kSourceName = 1,
        kTypeExact = 2,
        kTypeTest = 3,
        kDataTimeAfter = 4,
        kDataTimeAtOrAfter = 5,
        kDataTimeEquals = 6,
        kCreationTimeAfter = 7,
        kPublishTimeAfter = 8,
        kPublishTimeAtOrAfter = 9,
        kParent = 10
    };

    int32_t kind;
    union
    {
        const char* text;
        TypeId type;
        int64_t time;
        const BaseAttribute* attribute;
        uint64_t raw;
    };

    static QueryCriterion ofText(int32_t kind, const char* value)
    {
        QueryCriterion c{kind, {}};
        c.text = value;
        return c;
    }
    static QueryCriterion ofType(int32_t kind, TypeId value)
    {
        QueryCriterion c{kind, {}};
        c.type = value;
        return c;
    }
    static QueryCriterion ofTime(int32_t kind, KitTimestamp value)
    {
        QueryCriterion c{kind, {}};
        c.time = value.toNanoseconds();
        return c;
    }
    static QueryCriterion ofParent(const BaseAttribute* parent)
    {
        QueryCriterion c{kParent, {}};
        c.attribute = parent;
        return c;
    }

    bool matches(const BaseAttribute& attribute) const;
};

// The shared table into which a graph's nodes publish and from which they
// query. Publishing numbers attributes from 1; the graph purges what every
// node has moved past. One lock guards everything; it is taken after a
// graph's sources lock. Attributes and lists the store lets go are released
// outside it, so their resets may use the store again.
class AttributeStore
{
public:
    AttributeStore();
    ~AttributeStore();
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;

    // Numbers the attribute, stamps its publish time and keeps a reference.
    // False for null.
    bool publish(BaseAttribute* attribute);
    // Attributes matching both criteria, in publish order; never null.
    SmartPtr<AttributeList> query(const QueryCriterion& a, const QueryCriterion& b, KitTimestamp* queryTime = nullptr);
    SmartPtr<AttributeList> queryByName(const char* name);
    SmartPtr<AttributeList> querySource(const char* sourceName);
    SmartPtr<AttributeList> queryByType(TypeId type);
    SmartPtr<AttributeList> queryByTypeTest(TypeId type);
    // Calls f(attribute) for each attribute matching the criterion, in
    // publish order, under the lock and without taking references (a
    // reader of a few values of many attributes pays no reference counts):
    // f must not use the store nor drop a reference it did not take here
    // (a last release may come back to the store); it may take its own.
    template<class F>
    void visit(const QueryCriterion& criterion, F&& f)
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        for (const SmartPtr<BaseAttribute>& attribute : m_Published)
            if (criterion.matches(*attribute))
                f(*attribute);
    }

    // With the lock held: an idle or new list holding the vector's attributes
    // (the vector gets the list's empty storage), without a reference.
    AttributeList* wrapList(KitVector<SmartPtr<BaseAttribute>>& attributes);
    // From a list's recycle: false when the list is not one of this store's
    // lists in use (the holder deletes it then).
    bool recycleList(AttributeList* list);

    // Removes attributes whose duration has passed and, unless pinned or
    // within their third time, those numbered at or below the limit; answers
    // how many.
    uint64_t purge(uint64_t sequenceLimit);
    void clear();
    // The periodic report (see setReportMode).
    void report();

    uint64_t sequence();
    uint64_t publishedCount();

    // 0 off, 2 counts per type id, 3 the printable form of every attribute.
    // The report is kept for the caller to read (the graph writes no
    // messages of its own).
    void setReportMode(int32_t mode);
    void setReportInterval(KitTimestamp interval);
    KitVector<KitString> lastReport();
    void setKeepExpired(bool keep);
    uint64_t expiredCount();

private:
    SmartPtr<AttributeList> queryOne(const QueryCriterion& criterion);
    AttributeList* takeList();

    KitVector<AttributeList*> m_FreeLists;
    KitVector<AttributeList*> m_ListsInUse;
    KitVector<SmartPtr<BaseAttribute>> m_Published;
    KitVector<SmartPtr<BaseAttribute>> m_Scratch;
    // Written under m_Lock, read without it (every source's step reads it).
    std::atomic<uint64_t> m_Sequence{0};
    KitMutex m_Lock;
    bool m_KeepExpired = false;
    KitVector<SmartPtr<BaseAttribute>> m_Expired;
    int32_t m_ReportMode = 0;
    KitTimestamp m_ReportInterval;
    KitTimestamp m_LastReport;
    KitVector<KitString> m_Report;
};

// Fills the calibration from the newest "camera-size", "camera-focal-length",
// "camera-principal-point" and optional "camera-distortion" attributes of the
// source; false (the calibration unchanged) when size, focal length or
// principal point is missing.
bool ReadCameraCalibration(AttributeStore& store, const char* sourceName, CameraCalibration& calibration);
bool ReadCameraCalibration(NodeGraph* graph, const char* sourceName, CameraCalibration& calibration);
// The newest data time of the "camera-image" images; 0 without any or without a graph.
KitTimestamp LatestCameraImageTime(AttributeStore& store);
KitTimestamp LatestCameraImageTime(NodeGraph* graph);
}
