/*
 * Holds the process-wide clock record and turns failed kit results into logged errors with the
 * kit's own text.
 */
#include "Runtime/Audio/AudioTypes.h"

#include <cstring>
#include <string>

#include "Runtime/Logging/LogAssert.h"

// Built on the first call, from whichever thread makes it; the language guards that construction
// against a race.
AudioDSPClockRecord& GetAudioDSPClockRecord()
{
    static AudioDSPClockRecord record;
    return record;
}

const char* GetFMODErrorText(FMOD::FMOD_RESULT result)
{
    return result > 95 ? "Unknown error." : FMOD::FMOD_ErrorString(result);
}

bool CheckFMODResult(FMOD::FMOD_RESULT result, const char* file, int line, const char* call, int instanceID)
{
    if (result == FMOD::FMOD_OK)
        return true;
    std::string source = file != nullptr ? file : "";
    // A dot counts only in the file name itself: "a/b.cpp" becomes "a/b", but "a.b/c" stays whole.
    const size_t dot = source.rfind('.');
    if (dot != std::string::npos && source.find('/', dot) == std::string::npos)
        source.erase(dot);
    LogMessageFormat(kLogModeError, "", line, instanceID, "%s(%d) : Error executing %s (%s)", source.c_str(), line, call,
                     GetFMODErrorText(result));
    return false;
}
