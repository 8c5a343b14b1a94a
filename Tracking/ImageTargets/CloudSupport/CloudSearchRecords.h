#pragma once
#include <cstdint>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

// What the cloud-recognition client receives and hands on: the server's
// response records, the result the application is given for each item that
// describes a target, and the client's lists (results, response items, the
// result filter, named values). The records are filled on the thread that
// reads a response and then only read; the lists are not synchronised (the
// client locks around them).
namespace VRIX
{
template<class Element>
class ImageBufferOf;
}

namespace VRIX::ImageTargets
{
// What the server tells of one target.
struct SearchResultMetadata
{
    SmartPtr<KitMemoryBuffer> trackingData;  // the downloaded tracking image data
    KitString name;
    float width = 0;
    uint8_t trackingRating = 0;
    KitString applicationMetadata;
};

// One item of a response; the metadata record is owned (null when the
// server sent none).
class SearchResponseItem
{
public:
    SearchResponseItem() = default;
    ~SearchResponseItem();
    SearchResponseItem(const SearchResponseItem&) = delete;
    SearchResponseItem& operator=(const SearchResponseItem&) = delete;

    KitString targetId;
    int32_t timestamp = 0;
    SearchResultMetadata* metadata = nullptr;
};

using ResponseItemList = KitVector<SearchResponseItem*>;

// One response of the server: its items (owned) and status.
class SearchResponse
{
public:
    explicit SearchResponse(int32_t status) : m_Status(status) {}
    ~SearchResponse();
    SearchResponse(const SearchResponse&) = delete;
    SearchResponse& operator=(const SearchResponse&) = delete;

    // Takes the item; false (the item deleted) when the list cannot grow.
    bool addItem(SearchResponseItem* item);
    const ResponseItemList& items() const { return m_Items; }
    int32_t status() const { return m_Status; }

    KitString first;
    KitString second;

private:
    ResponseItemList m_Items;
    int32_t m_Status;
};

// A recognised target as the application gets it, shared by reference
// between the client's result list and whoever took it. Filled by its maker
// before it is shared, then only read.
class TargetSearchResult : public KitRefCounted
{
public:
    TargetSearchResult() = default;
    // The target's fields from a response item and its metadata.
    TargetSearchResult(const SearchResponseItem& item, const SearchResultMetadata& metadata);
    ~TargetSearchResult() override;

    virtual const KitString& name() const { return m_Name; }
    virtual const KitString& targetId() const { return m_TargetId; }
    virtual float targetSize() const { return m_TargetSize; }
    virtual uint8_t trackingRating() const { return m_TrackingRating; }
    // The decoded grey tracking image, sides multiples of 8; null when none.
    virtual const ImageBufferOf<uint8_t>* trackingImage() const { return m_TrackingImage; }
    virtual const KitString& metadata() const { return m_Metadata; }
    virtual int32_t timestamp() const { return m_Timestamp; }

    KitMemoryBuffer* trackingData() const { return m_TrackingData.get(); }

    void setName(const KitString& name) { m_Name = name; }
    void setTargetId(const KitString& id) { m_TargetId = id; }
    void setTargetSize(float size) { m_TargetSize = size; }
    void setTrackingRating(uint8_t rating) { m_TrackingRating = rating; }
    void setTrackingData(KitMemoryBuffer* data) { m_TrackingData = data; }
    void setMetadata(const KitString& metadata) { m_Metadata = metadata; }
    void setTimestamp(int32_t timestamp) { m_Timestamp = timestamp; }
    // A copy of the grey image padded with zeros on the right and at the
    // bottom to sides that are multiples of 8; an empty image (or one whose
    // padded size does not fit) leaves none. False when there is none after.
    bool setTrackingImage(const ImageBufferOf<uint8_t>& grey);

private:
    KitString m_Name;
    KitString m_TargetId;
    float m_TargetSize = 0;
    uint8_t m_TrackingRating = 0;
    SmartPtr<KitMemoryBuffer> m_TrackingData;
    ImageBufferOf<uint8_t>* m_TrackingImage = nullptr;  // owned
    KitString m_Metadata;
    int32_t m_Timestamp = 0;
};

using SearchResultList = KitVector<SmartPtr<TargetSearchResult>>;

// Appends a new result for every item of the response that carries
// metadata, in the response's order; an item without metadata describes no
// target and gives none. The number appended.
uint64_t AppendSearchResults(const SearchResponse& response, SearchResultList& results);

// Which results of a target id are kept: {target id, value} sorted byte-wise
// by id. A result whose id has an entry is kept only when its timestamp
// exceeds the entry's value; results of other ids are kept.
class ResultFilter
{
public:
    struct Entry
    {
        KitString targetId;
        int32_t value;
    };

    // The entry of the id, inserted at its sorted place with value 0 when
    // absent (the list grows by 16 entries); null when it cannot grow.
    Entry* findOrInsert(const KitString& targetId);
    // Inserts or overwrites; false when the list cannot grow.
    bool set(const KitString& targetId, int32_t value);
    // False when the id has no entry.
    bool remove(const KitString& targetId);
    const Entry* find(const KitString& targetId) const;
    bool keeps(const KitString& targetId, int32_t timestamp) const;

    uint64_t size() const { return m_Entries.size(); }
    uint64_t capacity() const { return m_Entries.capacity(); }
    const Entry& operator[](uint64_t index) const { return m_Entries[index]; }
    // Drops the entries from count on (their strings released).
    bool resize(uint64_t count) { return m_Entries.resize(count); }
    void clear() { m_Entries.clear(); }

private:
    // The first entry whose id is not below the id.
    uint64_t lowerBound(const KitString& targetId) const;

    KitVector<Entry> m_Entries;
};

// A value under a name, as the client keeps its request settings.
struct NamedValue
{
    KitString name;
    int32_t value;
};
using NamedValueList = KitVector<NamedValue>;
}
