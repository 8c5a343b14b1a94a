#include "Tracking/ImageTargets/CloudSupport/CloudSearchRecords.h"

#include <cstring>
#include <limits>

#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX::ImageTargets
{
namespace
{
// Byte-wise order of two ids (unsigned bytes; a prefix sorts first).
int CompareIds(const KitString& a, const KitString& b)
{
    const uint64_t shorter = a.length() < b.length() ? a.length() : b.length();
    const int bytes = shorter != 0 ? std::memcmp(a.c_str(), b.c_str(), shorter) : 0;
    if (bytes != 0)
        return bytes;
    return a.length() < b.length() ? -1 : (a.length() > b.length() ? 1 : 0);
}
}

SearchResponseItem::~SearchResponseItem()
{
    delete metadata;
}

SearchResponse::~SearchResponse()
{
    for (SearchResponseItem* item : m_Items)
        delete item;
    m_Items.clear();
}

bool SearchResponse::addItem(SearchResponseItem* item)
{
    if (item == nullptr)
        return false;
    if (!m_Items.pushBack(item))
    {
        delete item;
        return false;
    }
    return true;
}

TargetSearchResult::TargetSearchResult(const SearchResponseItem& item, const SearchResultMetadata& metadata)
    : m_Name(metadata.name), m_TargetId(item.targetId), m_TargetSize(metadata.width),
      m_TrackingRating(metadata.trackingRating), m_TrackingData(metadata.trackingData),
      m_Metadata(metadata.applicationMetadata), m_Timestamp(item.timestamp)
{
}

TargetSearchResult::~TargetSearchResult()
{
    // The image frees its pixels and drops its owner reference itself.
    delete m_TrackingImage;
}

bool TargetSearchResult::setTrackingImage(const ImageBuffer& grey)
{
    delete m_TrackingImage;
    m_TrackingImage = nullptr;
    const int64_t width = grey.width();
    const int64_t height = grey.height();
    if (grey.pixels() == nullptr || width <= 0 || height <= 0)
        return false;
    const int64_t paddedWidth = (width + 7) / 8 * 8;
    const int64_t paddedHeight = (height + 7) / 8 * 8;
    if (paddedWidth > std::numeric_limits<int32_t>::max() || paddedHeight > std::numeric_limits<int32_t>::max())
        return false;
    auto* padded = new ImageBuffer();
    if (!padded->resize(KitSize{static_cast<int32_t>(paddedWidth), static_cast<int32_t>(paddedHeight)}))
    {
        delete padded;
        return false;
    }
    for (int32_t y = 0; y < padded->height(); ++y)
    {
        uint8_t* row = padded->row(y);
        std::memset(row, 0, static_cast<size_t>(paddedWidth));
        if (y < height)
            std::memcpy(row, grey.row(y), static_cast<size_t>(width));
    }
    m_TrackingImage = padded;
    return true;
}

uint64_t AppendSearchResults(const SearchResponse& response, SearchResultList& results)
{
    uint64_t appended = 0;
    for (const SearchResponseItem* item : response.items())
    {
        if (item == nullptr || item->metadata == nullptr)
            continue;
        SmartPtr<TargetSearchResult> result(new TargetSearchResult(*item, *item->metadata));
        if (results.pushBack(result))
            ++appended;
    }
    return appended;
}

uint64_t ResultFilter::lowerBound(const KitString& targetId) const
{
    uint64_t low = 0;
    uint64_t high = m_Entries.size();
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (CompareIds(m_Entries[middle].targetId, targetId) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

ResultFilter::Entry* ResultFilter::findOrInsert(const KitString& targetId)
{
    const uint64_t at = lowerBound(targetId);
    if (at < m_Entries.size() && CompareIds(m_Entries[at].targetId, targetId) == 0)
        return &m_Entries[at];
    if (!m_Entries.insertAt(at, Entry{targetId, 0}))
        return nullptr;
    return &m_Entries[at];
}

bool ResultFilter::set(const KitString& targetId, int32_t value)
{
    Entry* entry = findOrInsert(targetId);
    if (entry == nullptr)
        return false;
    entry->value = value;
    return true;
}

bool ResultFilter::remove(const KitString& targetId)
{
    const uint64_t at = lowerBound(targetId);
    if (at >= m_Entries.size() || CompareIds(m_Entries[at].targetId, targetId) != 0)
        return false;
    m_Entries.erase(at);
    return true;
}

const ResultFilter::Entry* ResultFilter::find(const KitString& targetId) const
{
    const uint64_t at = lowerBound(targetId);
    return at < m_Entries.size() && CompareIds(m_Entries[at].targetId, targetId) == 0 ? &m_Entries[at] : nullptr;
}

bool ResultFilter::keeps(const KitString& targetId, int32_t timestamp) const
{
    const Entry* entry = find(targetId);
    return entry == nullptr || timestamp > entry->value;
}
}
