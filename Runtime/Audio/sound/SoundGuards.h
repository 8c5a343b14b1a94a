#pragma once
#include <cstdint>
#include <cstring>

#include "Runtime/Utilities/CRC32.h"

// The user data the audio glue hands the kit with its sounds and channels: a
// tag naming the owner's type (the CRC-32 of the type's name), the owner and
// the name. Whoever reads it back from the kit checks the tag before using
// the owner, since the kit's objects may carry anyone's user data.
struct SoundUserDataGeneric
{
    uint32_t tag = 0;
    void* owner = nullptr;
    const char* typeName = nullptr;

    template<class T>
    static const char* GetUserDataString()
    {
        return T::kSoundUserDataName;
    }
    template<class T>
    static uint32_t GetTag()
    {
        static const uint32_t tag = [] {
            const char* name = GetUserDataString<T>();
            return CRC32End(CRC32Update(CRC32Begin(), name, std::strlen(name)));
        }();
        return tag;
    }
    template<class T>
    void Set(T* target)
    {
        tag = GetTag<T>();
        owner = target;
        typeName = GetUserDataString<T>();
    }
    template<class T>
    T* Get() const
    {
        return tag == GetTag<T>() ? static_cast<T*>(owner) : nullptr;
    }
};

// Sound, handle and channel operations run on the main thread only: another
// thread logs "Function <name> may only be called from main thread!" and
// stops the program.
void SoundCheckMainThread(const char* function);
#define SOUND_MAIN_THREAD_ONLY() SoundCheckMainThread(__PRETTY_FUNCTION__)

// A loop over sounds and channels that may wait on the kit stops the program
// with "Stuck in loop at <file> line <line>" once it ran 15 seconds (on the
// engine's clock, which tests can drive by hand).
class SoundLoopWatchdog
{
public:
    SoundLoopWatchdog(const char* file, int line);
    // Call once per round.
    void Check();
    // What a stuck loop does; the default logs and aborts. Tests replace it.
    typedef void (*StuckHandler)(const char* message);
    static void SetStuckHandler(StuckHandler handler);

private:
    const char* m_File;
    int m_Line;
    double m_Start;
    bool m_Reported = false;
};
