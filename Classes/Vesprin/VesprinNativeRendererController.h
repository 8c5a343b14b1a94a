#pragma once
#include "Classes/LifeCycleListener.h"
#include "Classes/OrvexAppController.h"

// The kit's part of the phone shell: the application controller that takes
// the shell's place at program start (its class-load registration) and, once
// graphics are up, installs the kit's render delegate and registers the
// kit's render-event function as a rendering plug-in; the delegate tells the
// kit when the main display's surface was recreated.
class VesprinRenderDelegate : public RenderPluginDelegate
{
public:
    uint32_t ImplementedOperations() const override { return kListenOnAfterMainDisplaySurfaceRecreate; }
    void MainDisplayInited(OrvexDisplaySurfaceBase*) override {}
    void OnAfterMainDisplaySurfaceRecreate() override;
};

class VesprinNativeRendererController : public OrvexAppController
{
public:
    static constexpr const char* kClassName = "VesprinNativeRendererController";
    void ShouldAttachRenderDelegate() override;
    // Under a fixed-step loop each frame waits for the camera first (see
    // WaitForCameraFrameState), so that runs repeat frame for frame.
    void Repaint() override;
};

// Under a fixed-step main loop: waits, at most kCameraFrameWaitSeconds in
// all, until the camera frames the loop's clock has made due have reached
// the kit, the kit has pushed its State of the newest and the threaded
// passes that frame woke (the detector's) have ended. False when the time
// ran out (the frame goes on with what there is). Main thread.
constexpr double kCameraFrameWaitSeconds = 1.0;
bool WaitForCameraFrameState();

// The class-load hook's work: the controller registered and named for
// program entry. Done once before main; calling it again does nothing.
void LoadVesprinNativeRendererController();
