#include "Classes/Vesprin/VesprinNativeRendererController.h"

#include <memory>

#include "Classes/ShellEnvironment.h"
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

void LoadVesprinNativeRendererController()
{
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
