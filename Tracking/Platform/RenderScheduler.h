#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orvex::ui
{
class View;
}

// The kit driving the application's rendering: VRIXExt finds the
// application's OpenGL ES view and calls its render operation by name;
// RenderScheduler is the thread that does so at a rate, or at once when the
// kit asks in synchronous mode. The render keys of the extension table
// ("arrims" to "arrsp") are served by the process-wide VRIXExt.
//
// Lock order: the scheduler's mutex (held by its thread while rendering),
// then VRIXExt's own lock (a leaf: selector, accepted view). The controlling
// thread joins the scheduler holding neither.
namespace VRIX
{
class VRIXExt;

class RenderScheduler
{
public:
    explicit RenderScheduler(VRIXExt& owner);
    ~RenderScheduler();
    RenderScheduler(const RenderScheduler&) = delete;
    RenderScheduler& operator=(const RenderScheduler&) = delete;

    // Clears the exit request; starts the thread unless one runs. True only
    // when a thread was started now.
    bool start();
    // Asks the loop to end and joins it (the wait in progress runs to its
    // deadline and renders once more: up to one frame period).
    void stop();
    pthread_mutex_t* mutexPtr() { return &m_Mutex; }
    pthread_cond_t* condPtr() { return &m_Condition; }
    int64_t timerFrequencyHz() const { return m_Rate.load(std::memory_order_acquire); }
    void setTimerFrequencyHz(int64_t rate) { m_Rate.store(rate, std::memory_order_release); }
    bool exitRequested() const { return m_ExitRequested.load(std::memory_order_acquire); }
    bool isRunning() const { return m_Running; }

private:
    static void* Run(void* scheduler);
    void loop();

    VRIXExt& m_Owner;
    pthread_t m_Thread{};
    pthread_mutex_t m_Mutex;
    pthread_cond_t m_Condition;
    std::atomic<int64_t> m_Rate{0};
    std::atomic<bool> m_ExitRequested{false};
    bool m_Running = false;  // the controlling thread's own
};

class VRIXExt
{
public:
    static constexpr uint32_t kRenderModeOff = 0;
    static constexpr uint32_t kRenderModeScheduled = 2;

    // The process-wide extension, made on first use.
    static VRIXExt& instance();

    VRIXExt();
    ~VRIXExt();
    VRIXExt(const VRIXExt&) = delete;
    VRIXExt& operator=(const VRIXExt&) = delete;

    // Its layer is exactly the OpenGL ES layer class and it answers the
    // selector (remembered as the render operation when accepted).
    bool viewCanBeRendered(const std::shared_ptr<orvex::ui::View>& view);
    // Depth first, the view before its subviews; the first accepted view.
    std::shared_ptr<orvex::ui::View> findGLSurfaceInViewHierarchy(const std::shared_ptr<orvex::ui::View>& view);
    // Keeps the first view found in the application's windows; true when one
    // is kept.
    bool getAppGLSurface();
    void releaseAppView();
    // Calls the accepted view's render operation (nothing without one).
    void renderFrame();

    std::string renderFrameSelectorName();
    void setRenderFrameSelectorName(const char* name);
    std::shared_ptr<orvex::ui::View> appView();
    RenderScheduler& renderScheduler() { return *m_Scheduler; }
    uint32_t renderMode() const { return m_Mode.load(std::memory_order_acquire); }
    bool synchronous() const { return m_Synchronous.load(std::memory_order_acquire); }

    // The bodies of "arrsm", "arrsfl" and "arrrr".
    int setRenderMode(uint32_t mode);
    int setFrequency(int32_t synchronous, int64_t synchronousRate, int64_t otherRate);
    int requestRender();

private:
    std::mutex m_Lock;
    std::string m_SelectorName = "renderFrameVRIX";
    std::string m_Selector;  // the render operation of the accepted view
    std::shared_ptr<orvex::ui::View> m_AppView;
    std::atomic<uint32_t> m_Mode{kRenderModeOff};
    std::atomic<bool> m_Synchronous{false};
    // Last: made after, and stopped before, everything it reads.
    std::unique_ptr<RenderScheduler> m_Scheduler;
};
}
