#pragma once
#include <atomic>
#include <cstdint>

#include "Platform/FMOD/fmod.h"

// The process-wide DSP clock record: the kit's mixer thread advances the
// tick (in the master effect), the main thread writes flags and rate once per
// frame, every effect instance reads all three. Each field is atomic on its
// own; readers need no consistent snapshot of the three.
struct AudioDSPClockRecord
{
    std::atomic<uint64_t> tick{0};
    // Bit 0: the audio update has run; bit 1: the player is paused.
    std::atomic<uint32_t> flags{0};
    std::atomic<uint32_t> sampleRate{0};
};
AudioDSPClockRecord& GetAudioDSPClockRecord();

// The kit's text for a result, "Unknown error." past the known codes.
const char* GetFMODErrorText(FMOD::FMOD_RESULT result);

// Logs a failed kit call as "<source>(<line>) : Error executing <call>
// (<text>)"; true for success. The source is the calling file's path
// without its extension.
bool CheckFMODResult(FMOD::FMOD_RESULT result, const char* file, int line, const char* call, int instanceID = 0);

// Every kit call whose result the audio glue tests goes through this, so
// that a failure names the call as written.
#define FMOD_CHECKED(call) CheckFMODResult((call), __FILE__, __LINE__, #call)
// The same with a text of the caller's own for the call.
#define FMOD_CHECKED_AS(call, text) CheckFMODResult((call), __FILE__, __LINE__, (text))

// The 32-bit halves of a DSP clock value, as the kit's delay calls take them.
inline uint32_t Orvex_HiWord(uint64_t value)
{
    return static_cast<uint32_t>(value >> 32);
}
inline uint32_t Orvex_LoWord(uint64_t value)
{
    return static_cast<uint32_t>(value);
}
