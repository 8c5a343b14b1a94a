#pragma once
#include <pthread.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The tracking kit's only door to the operating system: flat functions with
// numeric codes. Integer results are 0 for success and -1 for failure, pointer
// results null on failure, boolean queries 0 or 1. Every failure stores a
// last-error code before returning; success leaves the code alone. A null
// handle fails with kPLErrorInvalidHandle, another null pointer argument with
// kPLErrorInvalidArgument. Text results use the two-call size protocol: a null
// buffer asks for the size (characters plus the terminating zero), a buffer
// smaller than that fails with kPLErrorInvalidArgument.
//
// No function here throws, aborts or logs on its own, except PLLogError, whose
// purpose is to log. Every function may be called from any thread; memory,
// threads, locks, clocks and the log work without PLInit.

// ---- last-error codes --------------------------------------------------------
constexpr int32_t kPLErrorNone = 0;
constexpr int32_t kPLErrorSystem = 1;           // unspecified system failure
constexpr int32_t kPLErrorInvalidArgument = 2;
constexpr int32_t kPLErrorOutOfRange = 3;       // also a module failing during start-up
constexpr int32_t kPLErrorInvalidHandle = 4;
constexpr int32_t kPLErrorNotSupported = 5;     // in this state or on this platform
constexpr int32_t kPLErrorFailed = 6;
constexpr int32_t kPLErrorTimedOut = 8;

// The current code, reset to 0 in the same locked step. The code is one value
// for the whole process: a caller that needs its own clears it right before
// the call and reads it right after.
int32_t PLGetLastError();
// Stores a code below 10 (0); any other value stores kPLErrorInvalidHandle (-1).
int PLSetLastError(int32_t code);

// ---- start and stop ------------------------------------------------------------
constexpr int32_t kPLRenderingNone = 0x40000000;
constexpr int32_t kPLRenderingGLES1 = 0x40000001;  // fixed-function OpenGL ES 1.x
constexpr int32_t kPLRenderingGLES2 = 0x40000002;

struct PLPlatformContext
{
    void* context;
    int32_t renderingInterface;
};

// First start-up step: runs every module's first-step hook in module order,
// then the view extension's and the capture-size registry's. A module hook
// that fails gives -1 with kPLErrorFailed; modules already started stay so.
int PLInit();
// Second step: keeps a copy of the record and runs every module's second-step
// hook. A null record, an unknown rendering interface or a failing hook gives
// -1 with kPLErrorOutOfRange (the copy is kept in the last two cases).
int PLSetPlatformContext(const PLPlatformContext* record);
// The kept copy (context null and kPLRenderingNone after PLInit).
const PLPlatformContext* PLGetPlatformContext();
// Stops the view extension, clears the capture-size registry, then stops every
// module in module order. 0.
int PLDeinit();

// The platform modules, in the order their hooks run. ViewExtension and
// CaptureSizes are not in the loop: they start after it and stop first.
enum class PLModule : int
{
    Camera,
    Cryptography,
    Errors,
    Folders,
    Files,
    Process,
    Log,
    Connections,
    Extensions,
    Threads,
    Clocks,
    Http,
    CameraTextures,
    Sensors,
    CameraFunctions,
    ViewExtension,
    CaptureSizes,
    Count
};

// A module's three hooks; a null hook answers 0. Each answers 0 for success.
struct PLModuleHooks
{
    int (*firstStep)();
    int (*secondStep)();
    int (*stop)();
};

// The kit's pseudo-random generator, which the trackers' random choices and
// the multipart boundaries draw from: the C library's rand() algorithm (the
// same draws for the same seed). PLRandomNext answers the next value in
// [0, 2^31). A thread that seeds it (PLSeedRandom) draws from a state of its
// own from then on, so that what it draws after its seed depends only on its
// own draws, never on what other threads draw meanwhile; the threads that
// never seeded share the process-wide state, as they shared rand().
void PLSeedRandom(uint32_t seed);
int32_t PLRandomNext();

// The seed setting: the seed the connections module gives the process-wide
// state at PLInit (the calling thread drawing from it again), and where that
// state starts when drawn before. A setting, fixed unless changed, so that
// the same frames give the same states; kPLRandomSeedFromClock seeds from
// the clock instead. Set before PLInit; any thread.
constexpr int64_t kPLRandomSeedFromClock = -1;
constexpr uint32_t kPLDefaultRandomSeed = 1;
void PLSetRandomSeed(int64_t seed);
int64_t PLRandomSeed();

// Installs a module's hooks and returns the ones it replaces. The area that
// owns a module installs its hooks at start-up, before PLInit; the core's own
// hooks (errors, process, connections) are there from the start.
PLModuleHooks PLSetModuleHooks(PLModule module, PLModuleHooks hooks);

// ---- platform strings and extension functions ----------------------------------
constexpr int32_t kPLStringVendor = 0x10001000;      // "Brantoll"
constexpr int32_t kPLStringVersion = 0x10001001;     // "0.8"
constexpr int32_t kPLStringExtensions = 0x10001002;  // space-separated extension names

// Constant text of a platform string id; another id gives null with kPLErrorOutOfRange.
const char* PLGetString(int32_t id);

// Extension functions have no common signature: each caller casts the pointer
// to the one it knows.
using PLExtensionFunction = void (*)();
struct PLExtensionPair
{
    const char* key;
    PLExtensionFunction function;
};

// The function stored under the key (exact comparison, first match). The walk
// ends at the first pair whose key or function is null. A null or unknown key
// gives null with kPLErrorInvalidArgument.
PLExtensionFunction PLGetExtensionFunction(const char* key);
// Fills the function of one key of the built-in table, which lists every key
// in its fixed order with no function until the owning area sets it at
// start-up. An unlisted or null key gives -1 with kPLErrorInvalidArgument.
int PLSetExtensionFunction(const char* key, PLExtensionFunction function);
// Puts another table (ending with a pair of nulls) in place of the built-in one
// and returns the one in use; null puts the built-in table back. For tests.
const PLExtensionPair* PLSwapExtensionTable(const PLExtensionPair* table);

// ---- device queries ----------------------------------------------------------------
constexpr int32_t kPLSurfaceRotationNone = 0x10005010;

// The view extension's stored render-view rotation ("arrgrvr"); missing
// function: kPLErrorNotSupported and 0.
int32_t PLGetSurfaceOrientation();
// As PLGetSurfaceOrientation, but only 0x10005012-0x10005015 pass; anything
// else, or a missing function, gives kPLSurfaceRotationNone.
int32_t PLGetSurfaceOrientationChecked();
// Processor feature bits (3). Null out: kPLErrorNotSupported, -1.
int PLGetCpuFeatures(int32_t* features);
// Not provided here: kPLErrorNotSupported, -1, the pair untouched.
int PLGetScreenSize(int32_t* widthHeight);
// Not provided here (unless a test placed a document,
// PLSetConfigurationLocationForTests): -1 with outputs and last error
// untouched.
int PLGetConfigurationLocation(char* folder, uint32_t folderSize, char* fileName, uint32_t fileNameSize,
                               int32_t* isResource);

// Eyewear: a display type and a stereo flag, both 0 at load.
int PLEyewearSetDisplayType(void* ignored, int32_t displayType);
int32_t PLEyewearIsStereo();
// Flag 1 is taken only for display types 1 and 2 (else 0, nothing changes);
// every other value is stored. 1 when stored.
int32_t PLEyewearSetStereo(int32_t flag);

// Whether the platform drives an eyewear display of the code (1-4) on the
// named device: the code is recorded (PLEyewearSetDisplayType) and stereo
// switched off either way. This platform drives none and answers 0.
int32_t PLMatchDisplay(const char* deviceName, int32_t displayCode);

// ---- memory ------------------------------------------------------------------------
// Blocks of the engine's memory manager under the MallocFree label.
void* PLMalloc(size_t size);                 // null on failure, no code
void PLFree(void* block);                    // null allowed
void* PLRealloc(void* block, size_t size);   // null on failure, no code
// A block whose address is a multiple of the alignment (a power of two), with
// the raw block's address stored in the 8 bytes below it. Failure: null with
// kPLErrorFailed; an alignment that is not a power of two: null with
// kPLErrorInvalidArgument.
void* PLAlignedAlloc(size_t size, uint32_t alignment);
void PLAlignedFree(void* block);             // null allowed

// ---- threads ------------------------------------------------------------------------
struct PLThread;
using PLThreadEntry = void* (*)(void* argument);

// Starts a thread on entry(argument); null when it cannot be started (no code).
PLThread* PLThreadCreate(PLThreadEntry entry, void* argument);
// Frees the handle; the thread is neither stopped nor joined (one never joined
// is detached, so that it leaves nothing behind when it ends).
int PLThreadDestroy(PLThread* thread);
// Waits for the thread's end (at once when it was joined before).
int PLThreadJoin(PLThread* thread);
// Mode 0 normal, 1 low (the policy's minimum priority). Another mode:
// kPLErrorOutOfRange; the system refusing: kPLErrorFailed.
int PLThreadSetPriority(PLThread* thread, int32_t mode);
// 0, or -1 when the system sleep fails or the time is negative (no code).
int PLSleepMilliseconds(int32_t milliseconds);

// Stores the code and answers -1: the failure return of the inline functions.
int PLReportFailure(int32_t code);

// Plain (not recursive) mutexes and condition variables on the heap; null when
// the system cannot set one up. The mutex is defined here so that locking
// inlines: the kit's small objects take theirs on hot paths.
struct PLMutex
{
    pthread_mutex_t mutex;
};
struct PLCondition;
PLMutex* PLMutexCreate();
int PLMutexDestroy(PLMutex* mutex);
// -1 with kPLErrorFailed when busy.
inline int PLMutexTryLock(PLMutex* mutex)
{
    if (mutex == nullptr)
        return PLReportFailure(kPLErrorInvalidHandle);
    return pthread_mutex_trylock(&mutex->mutex) == 0 ? 0 : PLReportFailure(kPLErrorFailed);
}
inline int PLMutexLock(PLMutex* mutex)
{
    if (mutex == nullptr)
        return PLReportFailure(kPLErrorInvalidHandle);
    return pthread_mutex_lock(&mutex->mutex) == 0 ? 0 : PLReportFailure(kPLErrorFailed);
}
inline int PLMutexUnlock(PLMutex* mutex)
{
    if (mutex == nullptr)
        return PLReportFailure(kPLErrorInvalidHandle);
    return pthread_mutex_unlock(&mutex->mutex) == 0 ? 0 : PLReportFailure(kPLErrorFailed);
}
PLCondition* PLConditionCreate();
int PLConditionDestroy(PLCondition* condition);
int PLConditionSignal(PLCondition* condition);     // wakes one waiter
int PLConditionBroadcast(PLCondition* condition);  // wakes all
int PLConditionWait(PLCondition* condition, PLMutex* mutex);
// Waits at most the time, against a wall-clock deadline. Time-out:
// kPLErrorTimedOut; refused (not the owner, bad deadline): kPLErrorNotSupported;
// anything else: kPLErrorSystem.
int PLConditionTimedWait(PLCondition* condition, PLMutex* mutex, uint32_t milliseconds);
// The same wait answering its outcome instead of storing it: 0, or the code
// PLConditionTimedWait would store. Nothing shared is written, so a waiter
// never reads another thread's code.
int32_t PLConditionTimedWaitOutcome(PLCondition* condition, PLMutex* mutex, uint32_t milliseconds);

// ---- clocks ---------------------------------------------------------------------------
// Offset of the local time zone from UTC in seconds (unavailable: kPLErrorFailed, 0).
int32_t PLGetUtcOffset();
double PLGetEpochTime();                     // seconds since 1970, microsecond resolution
uint64_t PLGetEpochNanoseconds();
// The local date and time of the current second; each out may be null.
int PLGetLocalDateTime(int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute,
                       int32_t* second);
// "%a, %d %b %Y %X %Z" of the current time in UTC, two-call size protocol.
int PLGetUtcDateString(char* buffer, uint32_t* size);
// Monotonic nanoseconds: Platform's ticks scaled by its timebase (0 when the
// timebase's denominator is 0).
int64_t PLGetMonotonicNanoseconds();
// Seconds x 1e9 truncated; NaN gives 0, values beyond the range the nearest end.
int64_t PLSecondsToNanoseconds(double seconds);
double PLNanosecondsToSeconds(int64_t nanoseconds);
// The native time unit is the nanosecond: both answer the value unchanged.
int64_t PLNanosecondsToNative(int64_t value);
int64_t PLNativeToNanoseconds(int64_t value);

// ---- stopwatches (wall clock, microseconds) ------------------------------------------
struct PLStopwatch;
PLStopwatch* PLStopwatchCreate();
int PLStopwatchDestroy(PLStopwatch* stopwatch);
int PLStopwatchStart(PLStopwatch* stopwatch);
// Stops, stores and answers the elapsed time. Not running: kPLErrorNotSupported.
int PLStopwatchStop(PLStopwatch* stopwatch, uint64_t* elapsedMicroseconds);
// Elapsed time of a running stopwatch without stopping it. Not running:
// kPLErrorNotSupported and 0.
int PLStopwatchElapsed(PLStopwatch* stopwatch, uint64_t* elapsedMicroseconds);

// ---- console log ------------------------------------------------------------------------
constexpr int32_t kPLLogError = 1;
constexpr int32_t kPLLogWarning = 2;
constexpr int32_t kPLLogDebug = 3;
constexpr int32_t kPLLogInfo = 4;
constexpr int32_t kPLLogVerbose = 5;
constexpr int kPLLogLineMax = 1023;  // characters of one line, prefix included

// Writes one line "LEVEL/tag(pid) text" to standard error (one trailing newline
// of the text removed), cut to kPLLogLineMax characters. Level 0 writes
// nothing (0); another level outside 1-5: kPLErrorOutOfRange; a null format:
// kPLErrorInvalidArgument.
int PLLog(int32_t level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
int PLLogV(int32_t level, const char* tag, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
// Stores the code as last error, then logs at ERROR with the tag "AR".
int PLLogError(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Logs at DEBUG with the tag "AR".
int PLLogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives each line in place of standard error (without the final newline).
using PLLogSink = void (*)(int32_t level, const char* line);
// Installs a sink (null: standard error again) and returns the previous one.
PLLogSink PLSetLogSink(PLLogSink sink);

// ---- profiling hooks (they record nothing in this system) ---------------------------
int PLPerfRecordTimer(const char* name, PLStopwatch* stopwatch, double value);
int PLPerfLogValue(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
