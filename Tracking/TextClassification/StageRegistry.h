#pragma once
// The text engine's stages by key, through which the text database loads
// and unloads their models: 0 the detector, 1 the line recogniser, 2 the
// word recogniser, 3 the compound dictionary. It does not own them.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/TextClassification/RecognitionStage.h"

namespace VRIX
{
class StageRegistry
{
public:
    struct Entry
    {
        int32_t key = 0;
        RecognitionStage* stage = nullptr;
    };

    StageRegistry(RecognitionStage* detector, RecognitionStage* lines, RecognitionStage* words,
                  RecognitionStage* compounds);
    virtual ~StageRegistry() = default;

    // True at once for an empty model; false when no stage has the key.
    bool loadStage(int32_t key, const void* data, uint64_t size, const char* name);
    bool unloadStage(int32_t key);
    const KitVector<Entry>& entries() const { return m_Entries; }

private:
    // The entry of a key, inserted empty where it belongs when absent.
    Entry& lookup(int32_t key);

    KitVector<Entry> m_Entries;  // sorted by key
    Entry m_None;                // a key that could not be inserted: no stage
};
}
