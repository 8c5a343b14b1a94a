// Sound banks come inside resource files of the application and of bundles:
// any bytes are opened as a bank or refused, and what opens plays and mixes.
#include "fuzz/SoundKitFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzSoundKitOpen(data, size, FMOD::FMOD_SOUND_TYPE_FSB);
}
