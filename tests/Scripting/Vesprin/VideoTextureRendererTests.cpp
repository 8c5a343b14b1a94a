/*
 * Drives the video texture component by hand against the scripted kit. A configuration change
 * notified on the AR camera reaches the component through the callback it registered in Start and
 * raises a flag. The next Update uses that flag up and hands the texture and its native ID to the
 * kit's renderer. The renderer keeps one current texture, shared with the application, so the
 * checks compare which of the two it holds after an update and after destruction.
 */
#include <gtest/gtest.h>

#include <string>

#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/VideoTextureRenderer.h"
#include "Scripting/Vesprin/Runtime/VRIXRenderer.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"

// The video texture: made once, handed to the kit after each configuration
// change unless the application set its own, taken back when destroyed.
namespace vesprin_tests
{
namespace
{
using Vesprin::VideoTextureRendererAbstractBehaviour;
using Vesprin::VRIXRenderer;
using Vesprin::VRIXRendererImpl;
using TR = VideoTextureRendererAbstractBehaviour;

ScriptingClassPtr VideoTextureClass()
{
    // The function-local static registers the script class on the first call; later calls return
    // the same pointer.
    static const ScriptingClassPtr klass = orvex::test::AddTestClass(
        script_tests::kScripts, "Game", "VideoTexture", &TR::kClassDef, 0);
    return klass;
}

class VesprinVideoTexture : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        // The AR camera has to exist before Start, which registers the component's change callback
        // with it.
        behaviour = MakeARCamera();
        texture = static_cast<TR*>(
            AddScript(orvex::test::MakeGameObject("VideoTexture"), VideoTextureClass()).GetInstance());
        TR::Start(texture);
    }
    void TearDown() override
    {
        // The renderer may still hold a texture from the test, so it is cleared while the scene
        // and the fake kit are still there to take the call.
        VRIXRendererImpl::SetVideoBackgroundTexture(VRIXRenderer::get_InternalInstance(), nullptr, 0);
        ArSceneTest::TearDown();
    }
    B* behaviour = nullptr;
    TR* texture = nullptr;
};

TEST_F(VesprinVideoTexture, TheTextureReachesTheKitAfterEachChangeUnlessTheApplicationSetOne)
{
    ASSERT_NE(texture->mTexture, nullptr);
    VRIXRendererImpl* kit = VRIXRenderer::get_InternalInstance();
    TR::Update(texture);  // no change yet
    // Start alone hands nothing over: without a notified change, Update makes no kit call.
    EXPECT_EQ(fake->CountOf("RendererSetVideoBackgroundTextureID"), 0u);

    B::NotifyVideoBackgroundConfigChanged(behaviour);  // registered in Start
    EXPECT_TRUE(texture->mVideoBgConfigChanged);
    fake->SetAnswer(Operation::RendererSetVideoBackgroundTextureID, 1);
    TR::Update(texture);
    EXPECT_FALSE(texture->mVideoBgConfigChanged);
    EXPECT_TRUE(texture->mTextureAppliedToMaterial);
    EXPECT_EQ(VRIXRendererImpl::get_VideoBackgroundTexture(kit), texture->mTexture);
    EXPECT_EQ(fake->CountOf("RendererSetVideoBackgroundTextureID"), 1u);

    // A refusal is logged with the texture's ID and not retried.
    {
        orvex::test::LogCapture log;
        fake->SetAnswer(Operation::RendererSetVideoBackgroundTextureID, 0);
        TR::OnVideoBackgroundConfigChanged(texture);
        TR::Update(texture);
        // The change was used up by the Update before, refused or not, so this one logs nothing
        // and the count stays at 1.
        TR::Update(texture);
        EXPECT_EQ(log.CountContaining("Failed to setVideoBackgroundTexture " +
                                      std::to_string(texture->mNativeTextureID)),
                  1u);
    }
    // The application's own texture stays.
    {
        orvex::test::LogCapture log;
        OrvexEngine::Texture2D* own = OrvexEngine::Texture2D::New(4, 4);
        VRIXRendererImpl::SetVideoBackgroundTexture(kit, own, 7);
        TR::OnVideoBackgroundConfigChanged(texture);
        TR::Update(texture);
        EXPECT_EQ(VRIXRendererImpl::get_VideoBackgroundTexture(kit), own);
        EXPECT_EQ(log.CountContaining("VideoTextureRendererBehaviour: not setting Video Background Texture because "
                                      "already set by application code!"),
                  1u);
        // Destroying leaves a texture that is not its own.
        TR::OnDestroy(texture);
        EXPECT_EQ(VRIXRendererImpl::get_VideoBackgroundTexture(kit), own);
    }
    // The application's texture is still in place, so the component's own goes back first;
    // OnDestroy then finds its own texture and clears it to null.
    VRIXRendererImpl::SetVideoBackgroundTexture(kit, texture->mTexture, texture->mNativeTextureID);
    TR::OnDestroy(texture);
    EXPECT_EQ(VRIXRendererImpl::get_VideoBackgroundTexture(kit), nullptr);
}
}
}
