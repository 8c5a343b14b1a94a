#include <gtest/gtest.h>

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Scripting/Vesprin/Bridge/Native/VRIXNativeIosWrapper.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"
#include "tests/support/TestPaths.h"

namespace vesprin_tests
{
namespace
{
using Vesprin::IVRIXWrapper;
using Vesprin::VRIXWrapper;

std::string RaisedText(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const mrt::ManagedException& thrown)
    {
        return std::string(thrown.Get()->klass->name) + ": " + mrt::ExceptionGetMessage(thrown.Get());
    }
    return "";
}

// A platform player that counts what it is asked.
struct CountingPlayer : Vesprin::IOrvexPlayer
{
    static inline int loads = 0;
};
void CountLoad(Vesprin::IOrvexPlayer*)
{
    ++CountingPlayer::loads;
}
void Nothing(Vesprin::IOrvexPlayer*) {}
Vesprin::InitError Started(Vesprin::IOrvexPlayer*)
{
    return Vesprin::InitError::INIT_SUCCESS;
}
const Vesprin::IOrvexPlayer::Slots kCountingSlots = {&CountLoad, &Nothing, &Started, &Nothing,
                                                     &Nothing,   &Nothing, &Nothing, &Nothing};
const mrt::DispatchTable kCountingTables[] = {{&Vesprin::IOrvexPlayer::kClassDef, &kCountingSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kCountingInterfaces[] = {&Vesprin::IOrvexPlayer::kClassDef, nullptr};
const mrt::ClassDef kCountingPlayerClass = Vesprin::RefClass(
    "CountingPlayer", {.interfaces = kCountingInterfaces, .dispatchTables = kCountingTables});

class VesprinWrapper : public VesprinTest
{
protected:
    void SetUp() override
    {
        VesprinTest::SetUp();
        // The tests' desktop library lies in the build's tests/support.
        mrt::SetNativeLibrarySearchPath({orvex::test::SupportBuildDir()});
    }
    void TearDown() override
    {
        mrt::SetNativeLibrarySearchPath({});
        VesprinTest::TearDown();
    }
};

TEST_F(VesprinWrapper, TheNullWrapperAnswersNeutrallyButForItsSevenAnswers)
{
    IVRIXWrapper* kit = Vesprin::VRIXNullWrapper::New();
    EXPECT_EQ(kit->GetCameraThreadID(), -1);
    EXPECT_EQ(kit->CameraDeviceSetFlashTorchMode(1), 1);
    EXPECT_EQ(kit->CameraDeviceSetFocusMode(2), 1);
    EXPECT_EQ(kit->ImageTargetBuilderGetFrameQuality(), 1);
    EXPECT_EQ(kit->VirtualButtonSetEnabled(nullptr, nullptr, nullptr, 1), 1);
    EXPECT_EQ(kit->VirtualButtonSetSensitivity(nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(kit->VirtualButtonSetAreaRectangle(nullptr, nullptr, nullptr, nullptr), 1);
    // Everything else: 0, false, a null pointer, 0.0.
    Vesprin::FrameState state{};
    EXPECT_EQ(kit->UpdateVRIX(nullptr, 0, &state, 1), 0);
    EXPECT_EQ(kit->ObjectTrackerCreateDataSet(), nullptr);
    EXPECT_FALSE(kit->HasSurfaceBeenRecreated());
    EXPECT_FALSE(kit->EyewearIsSeeThru());
    EXPECT_EQ(kit->EyewearUserCalibratorGetMaxScaleHint(), 0.0f);
    EXPECT_EQ(kit->CameraDeviceInitCamera(1), 0);
}

// The first read on the phone loads the player's libraries once and makes
// the phone's wrapper (linked in with the kit); later reads keep it. In the
// editor without a web camera Create makes the null wrapper.
TEST_F(VesprinWrapper, InstanceLoadsThePlayersLibrariesOnceAndChoosesByPlatform)
{
    VRIXWrapper::SetImplementation(nullptr);
    CountingPlayer::loads = 0;
    Vesprin::OrvexPlayer::SetImplementation(static_cast<Vesprin::IOrvexPlayer*>(mrt::ObjectNew(&kCountingPlayerClass)));
    IVRIXWrapper* first = VRIXWrapper::get_Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->klass, &Vesprin::VRIXNativeIosWrapper::kClassDef);
    EXPECT_EQ(VRIXWrapper::get_Instance(), first);
    EXPECT_EQ(CountingPlayer::loads, 1);

    g_Editor = 1;
    VRIXWrapper::Create();
    IVRIXWrapper* editor = VRIXWrapper::get_Instance();
    EXPECT_EQ(editor->klass, &Vesprin::VRIXNullWrapper::kClassDef);
    EXPECT_EQ(editor->GetCameraThreadID(), -1);
    EXPECT_EQ(editor->CameraDeviceSetFocusMode(2), 1);
    EXPECT_EQ(CountingPlayer::loads, 1);

    // Without a player set, the null player answers.
    VRIXWrapper::SetImplementation(nullptr);
    Vesprin::OrvexPlayer::SetImplementation(nullptr);
    EXPECT_NE(VRIXWrapper::get_Instance(), nullptr);
    EXPECT_EQ(Vesprin::OrvexPlayer::get_Instance()->klass, &Vesprin::NullOrvexPlayer::kClassDef);
}

// The desktop wrapper over libVRIXWrapper.so: arguments converted as the C
// side takes them, results as the table says, builders read back.
TEST_F(VesprinWrapper, TheDesktopWrapperConvertsArgumentsAndResults)
{
    IVRIXWrapper* kit = Vesprin::VRIXNativeWrapper::New();
    using LastText = const char* (*)();
    auto lastText = reinterpret_cast<LastText>(const_cast<void*>(mrt::ResolveNativeFunction("VRIXWrapper", "fakeVrixLastText")));

    EXPECT_EQ(kit->CameraDeviceInitCamera(2), 42);
    EXPECT_TRUE(Vesprin::VRIXNativeWrapper::IsSlotFilled(static_cast<int>(Vesprin::VRIXOperation::CameraDeviceInitCamera)));
    // A 2 is non-zero (true) but not 1 (false).
    EXPECT_TRUE(kit->HasSurfaceBeenRecreated());
    EXPECT_FALSE(kit->EyewearIsSeeThru());

    const char16_t withZero[] = u"VRIX/a\0b.xml";
    EXPECT_EQ(kit->DataSetExists(mrt::StringNewUtf16(withZero, sizeof(withZero) / 2 - 1), 2), 1);
    EXPECT_STREQ(lastText(), "VRIX/a");
    EXPECT_EQ(kit->DataSetExists(mrt::StringNew("\xC3\xA9t\xC3\xA9"), 0), 0);
    EXPECT_STREQ(lastText(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(kit->DataSetExists(nullptr, 0), 0);
    EXPECT_STREQ(lastText(), "<null>");

    // A name that does not fit its 128 bytes is not copied: the builder
    // comes back empty; one that fits comes back whole.
    mrt::StringBuilder name(128);
    name.Append("stale");
    EXPECT_EQ(kit->DataSetGetTrackableName(nullptr, 200, &name, 128), 0);
    EXPECT_EQ(name.Length(), 0);
    EXPECT_EQ(kit->DataSetGetTrackableName(nullptr, 1, &name, 128), 1);
    EXPECT_EQ(std::u16string(name.View()), u"target");
}

// A function the library lacks fails each call with the error naming it,
// and its slot stays empty; the others keep working.
TEST_F(VesprinWrapper, AMissingDesktopFunctionFailsOnEveryCall)
{
    IVRIXWrapper* kit = Vesprin::VRIXNativeWrapper::New();
    const int slot = static_cast<int>(Vesprin::VRIXOperation::CameraDeviceStartCamera);
    for (int call = 0; call < 2; ++call)
    {
        EXPECT_EQ(RaisedText([&] { kit->CameraDeviceStartCamera(); }),
                  "NotSupportedException: Unable to find method for p/invoke: 'cameraDeviceStartCamera'");
        EXPECT_FALSE(Vesprin::VRIXNativeWrapper::IsSlotFilled(slot));
    }
    EXPECT_EQ(kit->CameraDeviceInitCamera(0), 40);
    // A library that is not there: the runtime's own error.
    EXPECT_EQ(RaisedText([] { mrt::ResolveNativeFunction("NoSuchKitLibrary", "vrixInit"); }).rfind("DllNotFoundException: Unable to load DLL 'NoSuchKitLibrary'", 0), 0u);
}
}
}
