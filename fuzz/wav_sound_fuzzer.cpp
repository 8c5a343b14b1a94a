// WAV data arrives in bundles and downloads: any bytes are opened with the
// type sniffed, played and mixed, or refused.
#include "fuzz/SoundKitFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzSoundKitOpen(data, size, 0);
}
