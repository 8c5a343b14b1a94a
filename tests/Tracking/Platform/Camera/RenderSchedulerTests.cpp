#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Services/UIKit.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/RenderScheduler.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;
using orvex::ui::View;

namespace
{
// A view with a chosen layer class that answers one named operation by
// counting its calls (from the render thread).
class GLView : public View
{
public:
    GLView(LayerKind kind, std::string answers) : m_Kind(kind), m_Answers(std::move(answers)) {}
    LayerKind GetLayerKind() const override { return m_Kind; }
    bool RespondsToOperation(const std::string& name) const override { return name == m_Answers; }
    void PerformOperation(const std::string& name) override
    {
        if (name == m_Answers)
            renders.fetch_add(1);
    }
    std::atomic<int> renders{0};

private:
    LayerKind m_Kind;
    std::string m_Answers;
};

std::vector<std::string> Texts(const orvex::test::KitLogCapture& capture)
{
    std::vector<std::string> texts;
    for (const auto& line : capture.Lines())
    {
        const size_t at = line.text.find(") ");
        texts.push_back(at == std::string::npos ? line.text : line.text.substr(at + 2));
    }
    return texts;
}
}

class RenderSchedulerTest : public ::testing::Test
{
protected:
    ~RenderSchedulerTest() override { orvex::ui::application::ResetForTests(); }

    std::shared_ptr<orvex::ui::Window> AddWindow()
    {
        auto window = std::make_shared<orvex::ui::Window>(orvex::ui::Rect{0, 0, 320, 480});
        orvex::ui::application::AddWindow(window);
        return window;
    }
};

TEST_F(RenderSchedulerTest, DiscoveryTakesTheFirstExactGLViewThatAnswers)
{
    VRIXExt extension;
    orvex::test::KitLogCapture capture;
    EXPECT_FALSE(extension.getAppGLSurface());  // no windows
    AddWindow()->AddSubview(std::make_shared<View>());
    auto second = AddWindow();
    auto derived = std::make_shared<GLView>(View::LayerKind::kDerivedFromOpenGLES, "renderFrameVRIX");
    auto silent = std::make_shared<GLView>(View::LayerKind::kOpenGLES, "other");
    auto container = std::make_shared<View>();
    auto deep = std::make_shared<GLView>(View::LayerKind::kOpenGLES, "renderFrameVRIX");
    auto later = std::make_shared<GLView>(View::LayerKind::kOpenGLES, "renderFrameVRIX");
    second->AddSubview(derived);
    second->AddSubview(container);
    container->AddSubview(silent);
    container->AddSubview(deep);
    second->AddSubview(later);
    ASSERT_TRUE(extension.getAppGLSurface());
    EXPECT_EQ(extension.appView(), deep);
    const std::vector<std::string> expected = {
        "Could not find a UIView with CAEAGLLayer layer class that responds to selector renderFrameVRIX",
        "UIView has CAEAGLLayer class",
        "UIView does not respond to selector renderFrameVRIX",
        "UIView has CAEAGLLayer class",
        "UIView responds to selector renderFrameVRIX",
    };
    EXPECT_EQ(Texts(capture), expected);

    // A kept view stays; a new selector name applies to the next search only.
    extension.setRenderFrameSelectorName("other");
    EXPECT_TRUE(extension.getAppGLSurface());
    EXPECT_EQ(extension.appView(), deep);
    extension.renderFrame();
    EXPECT_EQ(deep->renders.load(), 1);
    extension.releaseAppView();
    ASSERT_TRUE(extension.getAppGLSurface());
    EXPECT_EQ(extension.appView(), silent);
}

TEST_F(RenderSchedulerTest, ScheduledModeRendersAtTheRateAndOnRequest)
{
    VRIXExt extension;
    EXPECT_EQ(extension.setRenderMode(2), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    EXPECT_EQ(extension.renderMode(), 0u);
    auto view = std::make_shared<GLView>(View::LayerKind::kOpenGLES, "renderFrameVRIX");
    AddWindow()->AddSubview(view);

    // Rate 0: back to back.
    extension.setFrequency(0, 30, 0);
    ASSERT_EQ(extension.setRenderMode(2), 0);
    EXPECT_EQ(extension.renderMode(), 2u);
    EXPECT_TRUE(extension.renderScheduler().isRunning());
    EXPECT_FALSE(extension.renderScheduler().start());  // a second mode 2 starts no thread
    EXPECT_TRUE(orvex::test::WaitUntil([&] { return view->renders.load() >= 50; }, 5.0, std::chrono::milliseconds(2)));
    ASSERT_EQ(extension.setRenderMode(0), 0);
    EXPECT_FALSE(extension.renderScheduler().isRunning());
    EXPECT_EQ(extension.appView(), nullptr);
    const int stopped = view->renders.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(view->renders.load(), stopped);

    // One frame a second, not synchronous: requests do nothing.
    view->renders = 0;
    extension.setFrequency(0, 30, 1);
    ASSERT_EQ(extension.setRenderMode(2), 0);
    for (int i = 0; i < 25; ++i)
    {
        extension.requestRender();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(view->renders.load(), 0);
    extension.setRenderMode(0);

    // Synchronous at one frame a second: a request to the waiting thread
    // renders at once (long before the second is up).
    view->renders = 0;
    extension.setFrequency(1, 1, 30);
    EXPECT_TRUE(extension.synchronous());
    ASSERT_EQ(extension.setRenderMode(2), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(orvex::test::WaitUntil(
        [&] {
            extension.requestRender();
            return view->renders.load() > 0;
        },
        5.0, std::chrono::milliseconds(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    extension.setRenderMode(0);
}

TEST_F(RenderSchedulerTest, ExtensionKeysReachTheProcessExtension)
{
    PLInstallPlatformHooks();
    auto view = std::make_shared<GLView>(View::LayerKind::kOpenGLES, "drawNow");
    AddWindow()->AddSubview(view);
    auto setMode = reinterpret_cast<PLRenderSetModeFunction>(PLGetExtensionFunction("arrsm"));
    auto setSelector = reinterpret_cast<PLRenderSetSelectorFunction>(PLGetExtensionFunction("arrsfi"));
    auto setRate = reinterpret_cast<PLRenderSetFrequencyFunction>(PLGetExtensionFunction("arrsfl"));
    EXPECT_EQ(setMode(2), -1);  // the default selector is not answered
    ASSERT_EQ(setSelector("drawNow"), 0);
    setRate(1, 200, 30);
    ASSERT_EQ(setMode(2), 0);
    EXPECT_EQ(PLRenderMode(), 2u);
    EXPECT_EQ(PLRenderFrequency(), 200);
    EXPECT_TRUE(orvex::test::WaitUntil([&] { return view->renders.load() > 0; }, 5.0, std::chrono::milliseconds(2)));
    EXPECT_EQ(setMode(0), 0);
    EXPECT_EQ(PLRenderMode(), 0u);
    setSelector("renderFrameVRIX");
}
