// The play-mode web camera's profiles and texture sources over the
// scripted kit: the resampled height from the camera's aspect, profiles by
// lower-case device name with the default otherwise, and the blank
// stand-in's frames at the requested rate on a test clock (nothing sleeps).
#include <gtest/gtest.h>

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDateTime.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/Vesprin/Runtime/WebCamProfile.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"
#include "tests/support/LogCapture.h"

namespace vesprin_tests::webcam
{
namespace
{
using namespace Vesprin;

mrt::DateTime g_Now = mrt::DateTime::FromTicks(mrt::DateTime::kUnixEpochTicks);
mrt::DateTime TestNow()
{
    return g_Now;
}
void Advance(double milliseconds)
{
    g_Now = mrt::DateTime::FromTicks(g_Now.Ticks() + int64_t(milliseconds * 10000));
}

// A utility whose collection has one profile, "hd cam".
struct ProfilesUtility : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
ProfileCollection OneProfile(mrt::Object*, mrt::String*)
{
    mrt::DictionaryObject* profiles = mrt::DictionaryNew();
    ProfileData hd{Vec2I{1280, 720}, Vec2I{640, 0}, 30};
    mrt::DictionarySet(profiles, mrt::StringNew("hd cam"), mrt::Box(&ProfileData::kClassDef, &hd));
    return ProfileCollection::New(ProfileData{Vec2I{640, 480}, Vec2I{640, 480}, 15}, profiles);
}
const IPlayModeEditorUtility::Slots kProfilesSlots = {[](mrt::Object*, mrt::String*, mrt::String*, mrt::String*) {},
                                                      &OneProfile};
const mrt::DispatchTable kProfilesTables[] = {{&IPlayModeEditorUtility::kClassDef, &kProfilesSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kProfilesInterfaces[] = {&IPlayModeEditorUtility::kClassDef, nullptr};
const mrt::ClassDef ProfilesUtility::kClassDef = {.nameSpace = "Game",
                                                  .name = "ProfilesUtility",
                                                  .parent = &mrt::kObjectClass,
                                                  .elementType = mrt::kTypeClass,
                                                  .instanceSize = sizeof(ProfilesUtility),
                                                  .interfaces = kProfilesInterfaces,
                                                  .dispatchTables = kProfilesTables};

class VesprinWebCamProfile : public VesprinTest
{
protected:
    void SetUp() override
    {
        VesprinTest::SetUp();
        binding_tests::ResetClassStatics(PlayModeEditorUtility::kClassDef);
        mrt::DateTime::SetNowForTesting(&TestNow);
    }
    void TearDown() override
    {
        mrt::DateTime::SetNowForTesting(nullptr);
        binding_tests::ResetClassStatics(PlayModeEditorUtility::kClassDef);
        VesprinTest::TearDown();
    }
};

TEST_F(VesprinWebCamProfile, TheResampledHeightFollowsTheCamerasAspect)
{
    const struct
    {
        int32_t width, height, resampledWidth, resampledHeight;
    } table[] = {{1280, 720, 640, 360}, {640, 480, 640, 480}, {1024, 768, 500, 375}, {0, 480, 640, 0}};
    for (const auto& row : table)
        EXPECT_EQ(ResampledHeight(row.width, row.height, row.resampledWidth), row.resampledHeight)
            << row.width << "x" << row.height;
}

// Without an editor utility there are no profiles: the all-zero default;
// with one, a device's profile is found by its lower-case name.
TEST_F(VesprinWebCamProfile, ProfilesAreFoundByLowerCaseNameElseTheDefault)
{
    WebCamProfile* none = WebCamProfile::New();
    EXPECT_FALSE(WebCamProfile::ProfileAvailable(none, mrt::StringNew("HD Cam")));
    EXPECT_EQ(WebCamProfile::GetProfile(none, mrt::StringNew("HD Cam")).RequestedFPS, 0);

    PlayModeEditorUtility::set_Instance(mrt::ObjectNew(&ProfilesUtility::kClassDef));
    WebCamProfile* profiles = WebCamProfile::New();
    EXPECT_TRUE(WebCamProfile::ProfileAvailable(profiles, mrt::StringNew("HD Cam")));
    const ProfileData hd = WebCamProfile::GetProfile(profiles, mrt::StringNew("HD Cam"));
    EXPECT_EQ(hd.RequestedTextureSize.x, 1280);
    EXPECT_EQ(hd.ResampledTextureSize.y, 0);
    EXPECT_EQ(WebCamProfile::GetProfile(profiles, mrt::StringNew("other")).RequestedFPS, 15);
    EXPECT_EQ(WebCamProfile::get_Default(profiles).RequestedFPS, 15);
}

// The stand-in reports its first frame at once, then one at most every
// 33.3 ms at 30 frames a second; with the kit enabled it says why.
TEST_F(VesprinWebCamProfile, TheBlankCameraKeepsItsFrameRate)
{
    orvex::test::LogCapture log;
    NullWebCamTexAdaptor* blank = NullWebCamTexAdaptor::New(30, Vec2I{64, 48});
    EXPECT_TRUE(log.Contains("No camera connected!\nTo run your application using Play Mode, please connect a webcam to "
                             "your computer."));
    const WebCamTexAdaptor::Slots& slots = blank->SlotsOf();
    EXPECT_TRUE(slots.get_DidUpdateThisFrame(blank));
    Advance(20);
    EXPECT_FALSE(slots.get_DidUpdateThisFrame(blank));
    Advance(13);
    EXPECT_FALSE(slots.get_DidUpdateThisFrame(blank));  // 33 ms: not yet
    Advance(1);
    EXPECT_TRUE(slots.get_DidUpdateThisFrame(blank));
    EXPECT_TRUE(slots.get_IsPlaying(blank));
    slots.Stop(blank);
    EXPECT_FALSE(slots.get_IsPlaying(blank));
    EXPECT_EQ(OrvexEngine::Texture::get_width(slots.get_Texture(blank)), 64);
}
}
}
