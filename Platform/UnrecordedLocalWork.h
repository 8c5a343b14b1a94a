#pragma once
// Work on one thread that ThreadSanitizer does not record. Only for work that
// writes memory it allocated itself and hands out when it is done, reading
// inputs nobody changes meanwhile: no other thread can reach that memory
// before the scope ends, so no race can hide there. Locks, thread starts and
// the accesses after the scope (the hand-over) are still recorded. Used where
// the sanitizer's bookkeeping was most of the time: a test fixture drawing a
// camera frame (every pixel touched several times), and the build's trainers,
// which run on their main thread alone. Outside the ThreadSanitizer build it
// does nothing.
namespace orvex
{
#if defined(ORVEX_THREAD_SANITIZED)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

class UnrecordedLocalWork
{
public:
    UnrecordedLocalWork()
    {
        AnnotateIgnoreReadsBegin("UnrecordedLocalWork", 0);
        AnnotateIgnoreWritesBegin("UnrecordedLocalWork", 0);
    }
    ~UnrecordedLocalWork()
    {
        AnnotateIgnoreWritesEnd("UnrecordedLocalWork", 0);
        AnnotateIgnoreReadsEnd("UnrecordedLocalWork", 0);
    }
    UnrecordedLocalWork(const UnrecordedLocalWork&) = delete;
    UnrecordedLocalWork& operator=(const UnrecordedLocalWork&) = delete;
};
#else
class UnrecordedLocalWork
{
public:
    // Not trivial, so a scope holding one is no unused variable.
    UnrecordedLocalWork() {}
    ~UnrecordedLocalWork() {}
    UnrecordedLocalWork(const UnrecordedLocalWork&) = delete;
    UnrecordedLocalWork& operator=(const UnrecordedLocalWork&) = delete;
};
#endif
}
