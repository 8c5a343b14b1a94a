// The text engine's stage registry.
#include "Tracking/TextClassification/StageRegistry.h"

namespace VRIX
{
// Each lookup inserts its key, so a null stage still gets an entry, one that loads and unloads
// nothing.
StageRegistry::StageRegistry(RecognitionStage* detector, RecognitionStage* lines, RecognitionStage* words,
                             RecognitionStage* compounds)
{
    lookup(0).stage = detector;
    lookup(1).stage = lines;
    lookup(2).stage = words;
    lookup(3).stage = compounds;
}

// Finds the first entry whose key is not below the wanted one; inserting there keeps the order the
// search relies on. The reference holds until the next insertion, which may move the entries.
StageRegistry::Entry& StageRegistry::lookup(int32_t key)
{
    uint64_t low = 0, high = m_Entries.size();
    while (low < high)
    {
        const uint64_t mid = low + (high - low) / 2;
        if (m_Entries[mid].key < key)
            low = mid + 1;
        else
            high = mid;
    }
    if ((low == m_Entries.size() || m_Entries[low].key != key) && !m_Entries.insertAt(low, Entry{key, nullptr}))
    {
        m_None = Entry{key, nullptr};
        return m_None;
    }
    return m_Entries[low];
}

bool StageRegistry::loadStage(int32_t key, const void* data, uint64_t size, const char* name)
{
    // Tested before the lookup, so an empty model succeeds even for an unknown key and adds no
    // entry.
    if (size == 0)
        return true;
    RecognitionStage* stage = lookup(key).stage;
    return stage != nullptr && stage->load(data, size, name);
}

bool StageRegistry::unloadStage(int32_t key)
{
    RecognitionStage* stage = lookup(key).stage;
    return stage != nullptr && stage->unload();
}
}
