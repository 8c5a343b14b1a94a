/*
 * Connects the application's life-cycle notifications to listener objects and passes rendering
 * events on to a group of delegates. Registration walks a table that pairs each operation bit with
 * a notification name and a handler, and subscribes only to those the listener claims in
 * ImplementedOperations. The array delegate registers like a plain one, then relays what it
 * receives to its members through ForEachResponding. Observers capture the raw listener pointer,
 * so a listener must be unregistered before its memory goes, which its destructor does.
 */
#include "Classes/LifeCycleListener.h"

#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"

namespace
{
using orvex::foundation::Notification;
using orvex::foundation::NotificationCenter;

// The handler pointer names the base class's virtual method, so calling through it still reaches
// the listener's override.
struct ListenerBinding
{
    uint32_t operation;
    const char* name;
    void (LifeCycleListener::*call)(const Notification&);
};

const ListenerBinding kListenerBindings[] = {
    {kListenDidFinishLaunching, orvex::ui::kApplicationDidFinishLaunchingNotification,
     &LifeCycleListener::DidFinishLaunching},
    {kListenDidBecomeActive, orvex::ui::kApplicationDidBecomeActiveNotification, &LifeCycleListener::DidBecomeActive},
    {kListenWillResignActive, orvex::ui::kApplicationWillResignActiveNotification,
     &LifeCycleListener::WillResignActive},
    {kListenDidEnterBackground, orvex::ui::kApplicationDidEnterBackgroundNotification,
     &LifeCycleListener::DidEnterBackground},
    {kListenWillEnterForeground, orvex::ui::kApplicationWillEnterForegroundNotification,
     &LifeCycleListener::WillEnterForeground},
    {kListenWillTerminate, orvex::ui::kApplicationWillTerminateNotification, &LifeCycleListener::WillTerminate},
};

// Calls delegates in array order, skipping null entries and those without the operation's bit. The
// snapshot's shared pointers also keep the delegates alive until the pass ends: one added during
// the pass is first called on the next event, and one removed is still called in this one.
template<class Call>
void ForEachResponding(const std::vector<std::shared_ptr<RenderPluginDelegate>>& delegates, uint32_t operation,
                       Call call)
{
    // A copy: a delegate may change the array.
    std::vector<std::shared_ptr<RenderPluginDelegate>> snapshot = delegates;
    for (const std::shared_ptr<RenderPluginDelegate>& delegate : snapshot)
        if (delegate != nullptr && delegate->RespondsTo(operation))
            call(*delegate);
}
}

LifeCycleListener::~LifeCycleListener()
{
    // The centre must not call a destroyed listener.
    NotificationCenter::Default().RemoveObserver(this);
}

void OrvexRegisterLifeCycleListener(LifeCycleListener* listener)
{
    if (listener == nullptr)
        return;
    for (const ListenerBinding& binding : kListenerBindings)
    {
        if (!listener->RespondsTo(binding.operation))
            continue;
        auto call = binding.call;
        NotificationCenter::Default().AddObserver(
            listener, binding.name, [listener, call](const Notification& notification) { (listener->*call)(notification); });
    }
}

void OrvexUnregisterLifeCycleListener(LifeCycleListener* listener)
{
    NotificationCenter::Default().RemoveObserver(listener);
}

void RenderPluginDelegate::MainDisplayInited(OrvexDisplaySurfaceBase* surface)
{
    // Stored before registering, so a handler can already read the surface. The pointer is not
    // owned.
    mainDisplaySurface = surface;
    OrvexRegisterLifeCycleListener(this);
}

uint32_t RenderPluginArrayDelegate::ImplementedOperations() const
{
    // Removing bit 0 from the mask 0x3f leaves 0x3e, and the rendering bits 0x40, 0x80 and 0x100
    // bring the result to 0x1fe. A handler added to this class needs its bit here, or RespondsTo
    // will pass it over.
    return (kListenLifeCycleMask & ~kListenDidFinishLaunching) | kListenOnBeforeMainDisplaySurfaceRecreate |
           kListenOnAfterMainDisplaySurfaceRecreate | kListenOnFrameResolved;
}

void RenderPluginArrayDelegate::MainDisplayInited(OrvexDisplaySurfaceBase* surface)
{
    // MainDisplayInited has no operation bit, so it goes to each non-null member without a
    // RespondsTo check.
    RenderPluginDelegate::MainDisplayInited(surface);
    std::vector<std::shared_ptr<RenderPluginDelegate>> snapshot = delegateArray;
    for (const std::shared_ptr<RenderPluginDelegate>& delegate : snapshot)
        if (delegate != nullptr)
            delegate->MainDisplayInited(surface);
}

void RenderPluginArrayDelegate::OnBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params)
{
    // The members get the same params pointer in turn, so a later one sees the changes of an
    // earlier one.
    ForEachResponding(delegateArray, kListenOnBeforeMainDisplaySurfaceRecreate,
                      [params](RenderPluginDelegate& d) { d.OnBeforeMainDisplaySurfaceRecreate(params); });
}

void RenderPluginArrayDelegate::OnAfterMainDisplaySurfaceRecreate()
{
    ForEachResponding(delegateArray, kListenOnAfterMainDisplaySurfaceRecreate,
                      [](RenderPluginDelegate& d) { d.OnAfterMainDisplaySurfaceRecreate(); });
}

void RenderPluginArrayDelegate::OnFrameResolved()
{
    ForEachResponding(delegateArray, kListenOnFrameResolved, [](RenderPluginDelegate& d) { d.OnFrameResolved(); });
}

void RenderPluginArrayDelegate::DidBecomeActive(const Notification& n)
{
    ForEachResponding(delegateArray, kListenDidBecomeActive, [&n](RenderPluginDelegate& d) { d.DidBecomeActive(n); });
}

void RenderPluginArrayDelegate::WillResignActive(const Notification& n)
{
    ForEachResponding(delegateArray, kListenWillResignActive,
                      [&n](RenderPluginDelegate& d) { d.WillResignActive(n); });
}

void RenderPluginArrayDelegate::DidEnterBackground(const Notification& n)
{
    ForEachResponding(delegateArray, kListenDidEnterBackground,
                      [&n](RenderPluginDelegate& d) { d.DidEnterBackground(n); });
}

void RenderPluginArrayDelegate::WillEnterForeground(const Notification& n)
{
    ForEachResponding(delegateArray, kListenWillEnterForeground,
                      [&n](RenderPluginDelegate& d) { d.WillEnterForeground(n); });
}

void RenderPluginArrayDelegate::WillTerminate(const Notification& n)
{
    ForEachResponding(delegateArray, kListenWillTerminate, [&n](RenderPluginDelegate& d) { d.WillTerminate(n); });
}
