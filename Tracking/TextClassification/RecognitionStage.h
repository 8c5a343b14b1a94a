#pragma once
// The operations the text engine's four stages share: their models come from
// the text database's files and go with an unload.
#include <cstdint>

namespace VRIX
{
class RecognitionStage
{
public:
    virtual ~RecognitionStage() = default;
    // Takes one model file from memory.
    virtual bool load(const void* data, uint64_t size, const char* name) = 0;
    // Releases every loaded model.
    virtual bool unload() = 0;
};
}
