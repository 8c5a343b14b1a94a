/*
 * Drives an application view's render operation from a timed thread. Asking for the scheduled mode
 * searches the windows for a suitable view, keeps it with its selector and starts the thread;
 * turning the mode off joins the thread and then drops the view. Each pass of the loop waits until
 * a deadline worked out from the rate, or until requestRender signals the condition, and then has
 * the extension render one frame. The view and selector pass between threads under m_Lock and are
 * copied out before the application is called.
 */
#include "Tracking/Platform/RenderScheduler.h"

#include <sys/time.h>

#include <cerrno>
#include <vector>

#include "Platform/Services/UIKit.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
using orvex::ui::View;

// ---- the scheduler

RenderScheduler::RenderScheduler(VRIXExt& owner) : m_Owner(owner)
{
    pthread_mutex_init(&m_Mutex, nullptr);
    pthread_cond_init(&m_Condition, nullptr);
}

RenderScheduler::~RenderScheduler()
{
    stop();
    pthread_cond_destroy(&m_Condition);
    pthread_mutex_destroy(&m_Mutex);
}

bool RenderScheduler::start()
{
    // Cleared before the thread exists, because loop() tests the flag on its first pass and a
    // value left by stop() would end it at once.
    m_ExitRequested.store(false, std::memory_order_release);
    if (m_Running)
        return false;
    if (pthread_create(&m_Thread, nullptr, &RenderScheduler::Run, this) != 0)
        return false;
    m_Running = true;
    return true;
}

// Call it from a thread other than the scheduler's, which cannot join itself. No signal is sent,
// so the loop sees the flag only when its wait ends.
void RenderScheduler::stop()
{
    m_ExitRequested.store(true, std::memory_order_release);
    if (!m_Running)
        return;
    pthread_join(m_Thread, nullptr);
    m_Running = false;
}

void* RenderScheduler::Run(void* scheduler)
{
    static_cast<RenderScheduler*>(scheduler)->loop();
    return nullptr;
}

void RenderScheduler::loop()
{
    // Held for the whole loop except inside the timed wait, which gives it up. That is how the
    // trylock in requestRender tells a waiting thread from a rendering one.
    pthread_mutex_lock(&m_Mutex);
    while (!exitRequested())
    {
        // The deadline on the wall clock (the condition's clock): one period
        // after now, none with a rate of 0.
        timeval now;
        gettimeofday(&now, nullptr);
        const int64_t rate = timerFrequencyHz();
        // The rate is read on each pass, so a new one counts from the next wait. At 60 the period
        // is 16666 microseconds; from tv_usec 990000 the sum 1006666 carries one second and leaves
        // 6666, or 6666000 nanoseconds. Without the carry tv_nsec could reach a full second, which
        // the wait refuses with EINVAL.
        int64_t microseconds = now.tv_usec + (rate > 0 ? 1000000 / rate : 0);
        timespec deadline;
        deadline.tv_sec = now.tv_sec + static_cast<time_t>(microseconds / 1000000);
        microseconds %= 1000000;
        deadline.tv_nsec = static_cast<long>(microseconds * 1000);
        // A time-out and a wake-up both render one frame.
        if (pthread_cond_timedwait(&m_Condition, &m_Mutex, &deadline) != EINVAL)
            m_Owner.renderFrame();
    }
    pthread_mutex_unlock(&m_Mutex);
}

// ---- the extension

VRIXExt& VRIXExt::instance()
{
    static VRIXExt extension;
    return extension;
}

VRIXExt::VRIXExt() : m_Scheduler(new RenderScheduler(*this)) {}

VRIXExt::~VRIXExt()
{
    m_Scheduler.reset();
}

std::string VRIXExt::renderFrameSelectorName()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_SelectorName;
}

// The name must not be null. A view already accepted keeps the selector it was accepted with.
void VRIXExt::setRenderFrameSelectorName(const char* name)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_SelectorName = name;
}

std::shared_ptr<View> VRIXExt::appView()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_AppView;
}

bool VRIXExt::viewCanBeRendered(const std::shared_ptr<View>& view)
{
    if (view == nullptr || view->GetLayerKind() != View::LayerKind::kOpenGLES)
        return false;
    PLLogDebug("UIView has CAEAGLLayer class");
    const std::string selector = renderFrameSelectorName();
    if (!view->RespondsToOperation(selector))
    {
        PLLogDebug("UIView does not respond to selector %s", selector.c_str());
        return false;
    }
    PLLogDebug("UIView responds to selector %s", selector.c_str());
    // Stores the copy that was tested, not m_SelectorName, which another thread may have changed
    // since.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Selector = selector;
    return true;
}

std::shared_ptr<View> VRIXExt::findGLSurfaceInViewHierarchy(const std::shared_ptr<View>& view)
{
    // Pre-order on an explicit stack: a deep hierarchy cannot exhaust the
    // thread's stack.
    std::vector<std::shared_ptr<View>> pending;
    if (view != nullptr)
        pending.push_back(view);
    while (!pending.empty())
    {
        std::shared_ptr<View> next = std::move(pending.back());
        pending.pop_back();
        if (viewCanBeRendered(next))
            return next;
        const std::vector<std::shared_ptr<View>>& subviews = next->GetSubviews();
        // Pushed in reverse so that the first subview is popped first: for A and B, A and
        // everything below it are tried before B.
        for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
            pending.push_back(*it);
    }
    return nullptr;
}

bool VRIXExt::getAppGLSurface()
{
    // A kept view is not checked again; a new search needs releaseAppView first.
    if (appView() != nullptr)
        return true;
    const std::vector<std::shared_ptr<orvex::ui::Window>> windows = orvex::ui::application::Windows();
    for (const std::shared_ptr<orvex::ui::Window>& window : windows)
    {
        std::shared_ptr<View> found = findGLSurfaceInViewHierarchy(window);
        if (found == nullptr)
        {
            // Second attempt, from the root controller's view, when the window's own tree has no
            // match. The test against the window avoids searching the same tree twice.
            const std::shared_ptr<orvex::ui::ViewController> root = window->GetRootViewController();
            const std::shared_ptr<View> rootView = root != nullptr ? root->GetView() : nullptr;
            if (rootView != nullptr && rootView != window)
                found = findGLSurfaceInViewHierarchy(rootView);
        }
        if (found == nullptr)
        {
            PLLogDebug("Could not find a UIView with CAEAGLLayer layer class that responds to selector %s",
                       renderFrameSelectorName().c_str());
            continue;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        m_AppView = found;
        return true;
    }
    return false;
}

void VRIXExt::releaseAppView()
{
    // Declared outside the locked block, so that if this is the last reference the view is
    // destroyed with m_Lock free.
    std::shared_ptr<View> released;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        released.swap(m_AppView);
    }
}

void VRIXExt::renderFrame()
{
    std::shared_ptr<View> view;
    std::string selector;
    {
        // The copied pointer keeps the view alive during the call, and with the lock free the
        // operation may use this object's accessors.
        std::lock_guard<std::mutex> lock(m_Lock);
        view = m_AppView;
        selector = m_Selector;
    }
    if (view != nullptr)
        view->PerformOperation(selector);
}

int VRIXExt::setRenderMode(uint32_t mode)
{
    if (mode == kRenderModeScheduled)
    {
        if (!getAppGLSurface())
        {
            PLSetLastError(kPLErrorFailed);
            return -1;
        }
        m_Scheduler->start();
        m_Mode.store(kRenderModeScheduled, std::memory_order_release);
        return 0;
    }
    if (mode == kRenderModeOff)
    {
        // Joined before the view is released, so the last frame still finds its view.
        m_Scheduler->stop();
        releaseAppView();
        m_Mode.store(kRenderModeOff, std::memory_order_release);
        return 0;
    }
    PLSetLastError(kPLErrorInvalidArgument);
    return -1;
}

// Only the value 1 selects synchronous mode: (1, 60, 30) sets a rate of 60, (0, 60, 30) a rate of
// 30. A wait in progress keeps its old deadline.
int VRIXExt::setFrequency(int32_t synchronous, int64_t synchronousRate, int64_t otherRate)
{
    m_Synchronous.store(synchronous == 1, std::memory_order_release);
    const int64_t rate = synchronous == 1 ? synchronousRate : otherRate;
    if (rate != m_Scheduler->timerFrequencyHz())
        m_Scheduler->setTimerFrequencyHz(rate);
    return 0;
}

int VRIXExt::requestRender()
{
    // Only a waiting thread is woken: a request during a render is dropped.
    if (synchronous() && pthread_mutex_trylock(m_Scheduler->mutexPtr()) == 0)
    {
        // The trylock also succeeds when no thread runs; the signal then wakes nobody.
        pthread_cond_signal(m_Scheduler->condPtr());
        pthread_mutex_unlock(m_Scheduler->mutexPtr());
    }
    return 0;
}
}
