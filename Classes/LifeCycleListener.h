#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace orvex::foundation
{
struct Notification;
}
struct OrvexDisplaySurfaceBase;
struct RenderingSurfaceParams;

// Operations a listener may implement; it says which through
// ImplementedOperations (the platform's respondsToSelector:).
enum ShellListenerOperation : uint32_t
{
    kListenDidFinishLaunching = 1u << 0,
    kListenDidBecomeActive = 1u << 1,
    kListenWillResignActive = 1u << 2,
    kListenDidEnterBackground = 1u << 3,
    kListenWillEnterForeground = 1u << 4,
    kListenWillTerminate = 1u << 5,
    kListenOnBeforeMainDisplaySurfaceRecreate = 1u << 6,
    kListenOnAfterMainDisplaySurfaceRecreate = 1u << 7,
    kListenOnFrameResolved = 1u << 8,
    kListenLifeCycleMask = 0x3fu,
};

// Hears the application's life-cycle notifications once registered with
// OrvexRegisterLifeCycleListener; stops hearing them when destroyed.
class LifeCycleListener
{
public:
    LifeCycleListener() = default;
    LifeCycleListener(const LifeCycleListener&) = delete;
    LifeCycleListener& operator=(const LifeCycleListener&) = delete;
    virtual ~LifeCycleListener();

    virtual uint32_t ImplementedOperations() const { return 0; }
    bool RespondsTo(uint32_t operation) const { return (ImplementedOperations() & operation) != 0; }

    virtual void DidFinishLaunching(const orvex::foundation::Notification& notification) {}
    virtual void DidBecomeActive(const orvex::foundation::Notification& notification) {}
    virtual void WillResignActive(const orvex::foundation::Notification& notification) {}
    virtual void DidEnterBackground(const orvex::foundation::Notification& notification) {}
    virtual void WillEnterForeground(const orvex::foundation::Notification& notification) {}
    virtual void WillTerminate(const orvex::foundation::Notification& notification) {}
};

// Observes, for each life-cycle operation the listener implements, the
// matching application notification from any sender.
void OrvexRegisterLifeCycleListener(LifeCycleListener* listener);
void OrvexUnregisterLifeCycleListener(LifeCycleListener* listener);

// A rendering plug-in's delegate: told the main display's surface once
// graphics start (it keeps it and registers itself as a life-cycle listener),
// and, when it implements them, around the main display's surface recreation
// and after each frame's colour buffer is resolved.
class RenderPluginDelegate : public LifeCycleListener
{
public:
    virtual void MainDisplayInited(OrvexDisplaySurfaceBase* surface);
    // May change the parameters.
    virtual void OnBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) {}
    virtual void OnAfterMainDisplaySurfaceRecreate() {}
    virtual void OnFrameResolved() {}

    OrvexDisplaySurfaceBase* mainDisplaySurface = nullptr;
};

// Hands every call on to the delegates of its array, in order, each that
// implements it; it does not hear did-finish-launching.
class RenderPluginArrayDelegate : public RenderPluginDelegate
{
public:
    uint32_t ImplementedOperations() const override;
    void MainDisplayInited(OrvexDisplaySurfaceBase* surface) override;
    void OnBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) override;
    void OnAfterMainDisplaySurfaceRecreate() override;
    void OnFrameResolved() override;
    void DidBecomeActive(const orvex::foundation::Notification& notification) override;
    void WillResignActive(const orvex::foundation::Notification& notification) override;
    void DidEnterBackground(const orvex::foundation::Notification& notification) override;
    void WillEnterForeground(const orvex::foundation::Notification& notification) override;
    void WillTerminate(const orvex::foundation::Notification& notification) override;

    std::vector<std::shared_ptr<RenderPluginDelegate>> delegateArray;
};
