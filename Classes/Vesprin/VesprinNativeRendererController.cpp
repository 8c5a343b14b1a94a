/*
 * Waits for camera work before a fixed-step frame is painted, and hands the shell the render
 * delegate and the render-event function when it asks for them. The controller class registers and
 * names itself during static initialisation, ahead of the ApplicationMain call in main.
 */
#include "Classes/Vesprin/VesprinNativeRendererController.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "Classes/ShellEnvironment.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/Player/RenderingPlugins.h"
#include "Tracking/Api/Entry/CInterface.h"

void VesprinRenderDelegate::OnAfterMainDisplaySurfaceRecreate()
{
    setSurfaceRecreated();
}

void VesprinNativeRendererController::ShouldAttachRenderDelegate()
{
    SetRenderDelegate(std::make_shared<VesprinRenderDelegate>());
    RegisterRenderingPlugin(nullptr, &vrixRenderEvent);
}

bool WaitForCameraFrameState()
{
    const auto start = std::chrono::steady_clock::now();
    if (!orvex::media::WaitForLockStepFrames(kCameraFrameWaitSeconds))
        return false;
    // Measures from the one shared start, so the later waits only get what the earlier ones left:
    // after 0.4 s, about 600 ms remain. The clamp to zero keeps a late call from passing a
    // negative wait.
    const auto left = [&start] {
        const double seconds =
            kCameraFrameWaitSeconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return static_cast<int32_t>(std::max(seconds, 0.0) * 1000);
    };
    // The State, then the detection the frame woke beside it: a busy
    // machine then sees the same detections at the same frames.
    return waitForNewestFrameState(left()) != 0 && waitForTrackingPasses(left()) != 0;
}

void VesprinNativeRendererController::Repaint()
{
    if (orvex::ui::RunLoop::Main().IsFixedStep())
        WaitForCameraFrameState();
    OrvexAppController::Repaint();
}

void LoadVesprinNativeRendererController()
{
    // The function-local static runs the lambda on the first call only, which makes repeated calls
    // harmless.
    static const bool loaded = [] {
        RegisterOrvexControllerClass<VesprinNativeRendererController>(VesprinNativeRendererController::kClassName);
        SetOrvexControllerClassName(VesprinNativeRendererController::kClassName);
        return true;
    }();
    (void)loaded;
}

namespace
{
// The class's load: before program entry runs.
const bool g_VesprinControllerLoaded = (LoadVesprinNativeRendererController(), true);
}
