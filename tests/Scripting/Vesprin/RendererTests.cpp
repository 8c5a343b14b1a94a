/*
 * Drives the renderer, the engine glue and the surface events through their public calls, with a
 * fake kit from the fixture on the other side. The fake plays two parts: it hands back the answers
 * and structures a test puts into it, and it records each call as text with its arguments. A test
 * therefore checks both what the caller gets and what the kit was asked. Setting g_Editor moves
 * the same calls into play mode, where some of them are answered from stored state and the kit's
 * call count has to stay at zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Runtime/VRIXOrvex.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"
#include "tests/support/LogCapture.h"

// The kit renderer, the engine glue and the surface events over the
// scripted kit, on the phone and in the editor's play mode.
namespace vesprin_tests
{
namespace
{
using OrvexEngine::ScreenOrientation;
using OrvexEngine::Texture2D;
using Vesprin::SurfaceUtilities;
using Vesprin::VideoBGCfgData;
using Vesprin::VRIXOrvex;
using Vesprin::VRIXRenderer;
using Vesprin::VRIXRendererImpl;
using Operation = Vesprin::VRIXOperation;

using VesprinRenderer = VesprinTest;

VRIXRendererImpl* Renderer()
{
    return VRIXRenderer::get_InternalInstance();
}

bool SameConfig(const VideoBGCfgData& a, const VideoBGCfgData& b)
{
    return a.enabled == b.enabled && a.synchronous == b.synchronous && a.position.x == b.position.x &&
           a.position.y == b.position.y && a.size.x == b.size.x && a.size.y == b.size.y &&
           a.reflection == b.reflection;
}

// The two numbers in each pair differ, so a swapped x and y, or position and size mixed up, cannot
// pass unnoticed.
const VideoBGCfgData kConfig{1, 1, {-1, 2}, {1137, 640}, 2, 0};

TEST_F(VesprinRenderer, OnThePhoneTheKitKeepsTheConfigurationAndAnswersTheTexture)
{
    VRIXRendererImpl::SetVideoBackgroundConfig(Renderer(), kConfig);
    EXPECT_TRUE(SameConfig(fake->videoBackground, kConfig));
    // The kit's copy is changed behind the renderer's back. Reading 640 x 1137 instead of the 1137
    // x 640 that was set shows that the getter asks the kit and keeps no copy of its own.
    fake->videoBackground.size = {640, 1137};
    const VideoBGCfgData read = VRIXRendererImpl::GetVideoBackgroundConfig(Renderer());
    EXPECT_EQ(read.size.x, 640);
    EXPECT_EQ(read.size.y, 1137);
    EXPECT_EQ(read.reflection, 2);
    // Clearing is play mode's alone: the availability is still the kit's.
    VRIXRendererImpl::ClearVideoBackgroundConfig(Renderer());
    fake->SetAnswer(Operation::RendererIsVideoBackgroundTextureInfoAvailable, 1);
    EXPECT_TRUE(VRIXRendererImpl::IsVideoBackgroundInfoAvailable(Renderer()));
    fake->SetAnswer(Operation::RendererIsVideoBackgroundTextureInfoAvailable, 0);
    EXPECT_FALSE(VRIXRendererImpl::IsVideoBackgroundInfoAvailable(Renderer()));

    fake->textureInfo = {{1024, 1024}, {640, 480}};
    const Vesprin::VideoTextureInfo info = VRIXRendererImpl::GetVideoTextureInfo(Renderer());
    EXPECT_EQ(info.textureSize.x, 1024);
    EXPECT_EQ(info.imageSize.y, 480);

    // A texture: the bind events start and the kit's answer is passed on.
    Texture2D* texture = Texture2D::New(4, 4);
    // A queued answer serves one call. The refusal only decides the return value: the texture is
    // still stored and the manager's flag is still set, as the next checks show.
    fake->QueueAnswer(Operation::RendererSetVideoBackgroundTextureID, 0.0);
    EXPECT_FALSE(VRIXRendererImpl::SetVideoBackgroundTexture(Renderer(), texture, 7));
    EXPECT_TRUE(Vesprin::VRIXManagerImpl::get_VideoBackgroundTextureSet(Manager()));
    EXPECT_EQ(VRIXRendererImpl::get_VideoBackgroundTexture(Renderer()), texture);
    fake->QueueAnswer(Operation::RendererSetVideoBackgroundTextureID, 1.0);
    EXPECT_TRUE(VRIXRendererImpl::SetVideoBackgroundTexture(Renderer(), texture, 8));
    EXPECT_EQ(fake->CallsOf("RendererSetVideoBackgroundTextureID"),
              (std::vector<std::string>{"RendererSetVideoBackgroundTextureID(7)", "RendererSetVideoBackgroundTextureID(8)"}));
    // No texture: true without asking the kit, and the bind events stop.
    EXPECT_TRUE(VRIXRendererImpl::SetVideoBackgroundTexture(Renderer(), nullptr, 0));
    EXPECT_FALSE(Vesprin::VRIXManagerImpl::get_VideoBackgroundTextureSet(Manager()));
    EXPECT_EQ(VRIXRendererImpl::get_VideoBackgroundTexture(Renderer()), nullptr);
    // Still the two calls for 7 and 8, so the null texture added none.
    EXPECT_EQ(fake->CountOf("RendererSetVideoBackgroundTextureID"), 2u);
}

TEST_F(VesprinRenderer, PlayModeKeepsTheConfigurationUntilCleared)
{
    g_Editor = 1;
    EXPECT_FALSE(VRIXRendererImpl::IsVideoBackgroundInfoAvailable(Renderer()));
    VRIXRendererImpl::SetVideoBackgroundConfig(Renderer(), kConfig);
    EXPECT_TRUE(VRIXRendererImpl::IsVideoBackgroundInfoAvailable(Renderer()));
    // The kit hears it as on the phone, but the answer is the stored one.
    EXPECT_TRUE(SameConfig(fake->videoBackground, kConfig));
    // The fake's copy is emptied so that the configuration read back below can only come from the
    // renderer's own store.
    fake->videoBackground = {};
    VRIXRendererImpl::ClearVideoBackgroundConfig(Renderer());
    EXPECT_FALSE(VRIXRendererImpl::IsVideoBackgroundInfoAvailable(Renderer()));
    // Clearing takes back the availability but not the values, which can still be read afterwards.
    EXPECT_TRUE(SameConfig(VRIXRendererImpl::GetVideoBackgroundConfig(Renderer()), kConfig));
    EXPECT_EQ(fake->CountOf("RendererGetVideoBackgroundCfg"), 0u);
    EXPECT_EQ(fake->CountOf("RendererIsVideoBackgroundTextureInfoAvailable"), 0u);
    // The texture is stored without the kit.
    EXPECT_TRUE(VRIXRendererImpl::SetVideoBackgroundTexture(Renderer(), Texture2D::New(2, 2), 3));
    EXPECT_EQ(fake->CountOf("RendererSetVideoBackgroundTextureID"), 0u);
}

TEST_F(VesprinRenderer, ASurfaceChangeMakesTheRendererDirtyForOneCaller)
{
    SurfaceUtilities::OnSurfaceChanged(1136, 640);
    EXPECT_EQ(fake->CallsOf("OnSurfaceChanged"), std::vector<std::string>{"OnSurfaceChanged(1136, 640)"});
    // This read uses up the mark left by the surface change, so the order of the two reads
    // matters.
    EXPECT_TRUE(VRIXOrvex::IsRendererDirty());
    // The second caller hears the camera device's flag, which it does not consume.
    EXPECT_FALSE(VRIXOrvex::IsRendererDirty());
    Camera()->mIsDirty = true;
    EXPECT_TRUE(VRIXOrvex::IsRendererDirty());
    EXPECT_TRUE(VRIXOrvex::IsRendererDirty());
}

TEST_F(VesprinRenderer, SurfaceEventsReachThePluginsAndTheOrientationStartsUnknown)
{
    EXPECT_EQ(SurfaceUtilities::GetSurfaceOrientation(), ScreenOrientation::Unknown);
    SurfaceUtilities::OnSurfaceCreated();
    SurfaceUtilities::OnSurfaceDeinit();
    // The whole list is compared, so an extra event or a changed order fails too.
    EXPECT_EQ(PluginEvents(), (std::vector<int32_t>{101, 105}));
    fake->SetAnswer(Operation::HasSurfaceBeenRecreated, 1);
    EXPECT_TRUE(SurfaceUtilities::HasSurfaceBeenRecreated());
}

TEST_F(VesprinRenderer, EveryElementOfTheProjectionIsTheKits)
{
    for (int i = 0; i < 16; ++i)
        fake->projection[i] = float(i) * 0.5f;
    const OrvexEngine::Matrix4x4 m = VRIXOrvex::GetProjectionGL(0.05f, 2000.0f, ScreenOrientation::Portrait);
    // The kit's array runs along the first index fastest: i = 6 is Get(2, 1) and holds 3. Halves
    // are exact in a float, so plain equality is enough.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.Get(i % 4, i / 4), float(i) * 0.5f) << i;
    // Element (3, 3) is 1 in the identity: the kit's zero must win.
    fake->projection[15] = 0;
    EXPECT_EQ(VRIXOrvex::GetProjectionGL(0.05f, 2000.0f, ScreenOrientation::Portrait).m33, 0.0f);
    ASSERT_EQ(fake->CountOf("GetProjectionGL"), 2u);
    // The searched text has four characters, so finding it at size - 4 means the call ends with
    // it: Portrait reaches the kit as 1, in last place.
    EXPECT_EQ(fake->CallsOf("GetProjectionGL")[0].rfind(", 1)"), fake->CallsOf("GetProjectionGL")[0].size() - 4);
}

TEST_F(VesprinRenderer, HintsAreLoggedAndSucceedOnlyOnOne)
{
    orvex::test::LogCapture log;
    // The rows with 2 and -1 show that a nonzero answer is not enough.
    const struct
    {
        double answer;
        bool result;
    } table[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
    for (const auto& row : table)
    {
        fake->QueueAnswer(Operation::VrixSetHint, row.answer);
        EXPECT_EQ(VRIXOrvex::SetHint(Vesprin::VRIXHint::HINT_MAX_SIMULTANEOUS_OBJECT_TARGETS, 2), row.result)
            << row.answer;
    }
    // One line for each row, whether the hint was accepted or not.
    EXPECT_EQ(log.CountContaining("SetHint"), 4u);
    EXPECT_EQ(fake->CallsOf("VrixSetHint").front(), "VrixSetHint(1, 2)");
}

TEST_F(VesprinRenderer, PauseResumeAndDeinitReachTheKit)
{
    VRIXOrvex::OnPause();
    VRIXOrvex::OnResume();
    VRIXOrvex::Deinit();
    // Calls() is compared as a whole, so another kit call before or between these three would fail
    // the test.
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"OnPause()", "OnResume()", "VrixDeinit()"}));
}
}
}
