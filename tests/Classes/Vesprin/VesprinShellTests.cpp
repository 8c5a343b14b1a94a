#include <gtest/gtest.h>

#include <memory>

#include "Classes/ShellEnvironment.h"
#include "Classes/Vesprin/VesprinNativeRendererController.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/Player/RenderingPlugins.h"
#include "Tracking/Api/Entry/CInterface.h"

namespace
{
// Linking the kit's shell classes is all it takes: before main the
// framework already creates the kit's controller, which once graphics are
// up keeps the kit's render delegate and registers one plug-in; the
// delegate hears only the surface's recreation and sets the kit's flag.
TEST(VesprinShell, TheKitsControllerTakesThePlaceAndAttachesItsDelegate)
{
    EXPECT_STREQ(GetOrvexControllerClassName(), "VesprinNativeRendererController");
    std::shared_ptr<orvex::ui::ApplicationDelegate> made =
        orvex::ui::CreateApplicationDelegate(GetOrvexControllerClassName());
    auto controller = std::dynamic_pointer_cast<VesprinNativeRendererController>(made);
    ASSERT_NE(controller, nullptr);

    const int plugins = GetRenderingPluginCount();
    controller->ShouldAttachRenderDelegate();
    EXPECT_EQ(GetRenderingPluginCount(), plugins + 1);
    auto delegate = std::dynamic_pointer_cast<VesprinRenderDelegate>(controller->GetRenderDelegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_TRUE(delegate->RespondsTo(kListenOnAfterMainDisplaySurfaceRecreate));
    EXPECT_FALSE(delegate->RespondsTo(kListenOnBeforeMainDisplaySurfaceRecreate));

    VRIX::capi::setSurfaceRecreatedFlag(0);
    EXPECT_EQ(hasSurfaceBeenRecreated(), 0);
    delegate->OnAfterMainDisplaySurfaceRecreate();
    EXPECT_NE(hasSurfaceBeenRecreated(), 0);
    RenderingPluginRegistry::TruncateForTests(plugins);
}
}
