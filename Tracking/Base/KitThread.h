#pragma once
#include <atomic>
#include <cstdint>

struct PLThread;

namespace VRIX
{
// Base of the kit's worker threads. start runs run() on a new platform thread,
// then onExit(), then clears the running flag; the owner asks it to end with
// requestStop (run polls isStopRequested) and joins it before destroying the
// object. A finished thread may be started again. The two flags are shared
// between the thread and its controllers: atomics.
class KitThread
{
public:
    explicit KitThread(int32_t lowPriority = 0);
    // Frees the platform handle; neither stops nor joins the thread.
    virtual ~KitThread();
    KitThread(const KitThread&) = delete;
    KitThread& operator=(const KitThread&) = delete;

    // True when it started the thread; false when it was running already or the
    // platform could not create the thread (the running flag is then clear).
    virtual bool start();
    virtual void requestStop();
    // 0, or -1 when there is no thread or the platform join fails.
    virtual int join();
    virtual bool isRunning();
    // Called on the thread after run returns; the base does nothing.
    virtual void onExit();
    // The thread's work.
    virtual void run() = 0;

    bool isStopRequested() const { return m_StopRequested.load(std::memory_order_acquire); }

private:
    static void* Entry(void* self);

    std::atomic<bool> m_Running;
    std::atomic<bool> m_StopRequested;
    PLThread* m_Handle;
    int32_t m_LowPriority;
};
}
