/*
 * Checks the hardware report from its parts up to the posted form. Escaping, version trimming, the
 * digest and the body are tested as functions of fixed input. The fixture then sets up settings,
 * device facts, a screen and an OpenGL ES device, and lets SendHardwareStats post to a loopback
 * server. The request is handed back through a holder pointer, and the main loop has to run for it
 * to finish. The "StatsDone" preference carries over from one send to the next and decides whether
 * a later one goes out.
 */
#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include "Classes/Orvex/DeviceInfo.h"
#include "Classes/Orvex/OrvexWWWConnectionDelegate.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Misc/PreferenceFlags.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Player/HardwareStats.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/LoopbackHttpServer.h"

namespace
{
// The digest literal in BodyAndDigestOfAKnownCase depends on this text, so a change here needs a
// new literal there.
const char kSalt[] = "0123456789abcdefghijklmnopqr";

// The real settings classes, in place before the engine's classes register.
const bool g_SettingsClassesRegistered = (RegisterSettingsClasses(), true);

HardwareStatsFields KnownFields()
{
    HardwareStatsFields fields;
    fields.os = "iPhone OS 8.1";
    fields.cpu = "arm64";
    fields.gfxName = "Apple A8 GPU";
    fields.gfxVendor = "Apple Inc.";
    // The driver text starts at position 14 and the space before it goes too, which leaves "OpenGL
    // ES 3.0".
    fields.gfxVersion = RemoveDriverFromVersion("OpenGL ES 3.0 Apple A8 GPU - 53.13", "Apple A8 GPU - 53.13");
    fields.gfxDriver = "Apple A8 GPU - 53.13";
    fields.cpuCount = 2;
    fields.ram = 989;
    fields.vram = 256;
    fields.screenWidth = 640;
    fields.screenHeight = 1136;
    // The body prints this as a signed number: 0xC1000840 becomes -1056962496.
    fields.flags = static_cast<int>(0xC1000840u);
    fields.appId = "com.toy&co.ar=1";
    fields.uuid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    fields.model = "iPhone7,2";
    fields.build = "1.0.3";
    return fields;
}
}

TEST(HardwareStats, EscapeFormValue)
{
    // Escapes use lower-case hex and work byte by byte, so the two UTF-8 bytes of the accented
    // letter give %c3%a9. A space becomes a plus sign, which is why a real plus must become %2b.
    // The comma stays as it is, so a model such as "iPhone7,2" reaches the body unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"a b", "a+b"},
        {"640 x 1136", "640+x+1136"},
        {"k&v=1", "k%26v%3d1"},
        {"@;:<>?\"'/\\!#%+", "%40%3b%3a%3c%3e%3f%22%27%2f%5c%21%23%25%2b"},
        {"caf\xc3\xa9", "caf%c3%a9"},
        {"tab\there\x7f", "tab%09here%7f"},
        {"plain-_.~*()$,", "plain-_.~*()$,"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, EscapeFormValue(c.first)) << c.first;
}

TEST(HardwareStats, VersionLosesItsDriverTextOnlyFromPositionTwo)
{
    // The cut also takes the character before the driver text: in "AB drv" the match is at 3 and
    // "AB" is left. A match at 0 or 1, a missing driver text or an empty one leaves the version
    // whole.
    EXPECT_EQ("OpenGL ES 3.0", RemoveDriverFromVersion("OpenGL ES 3.0 Apple A8 GPU - 53.13", "Apple A8 GPU - 53.13"));
    EXPECT_EQ("AB drv", RemoveDriverFromVersion("AB drv", ""));
    EXPECT_EQ(" drv", RemoveDriverFromVersion(" drv", "drv"));  // found at 1: kept whole
    EXPECT_EQ("drv x", RemoveDriverFromVersion("drv x", "drv"));
    EXPECT_EQ("ES 2.0", RemoveDriverFromVersion("ES 2.0", "missing"));
    EXPECT_EQ("AB", RemoveDriverFromVersion("AB drv", "drv"));
}

// The body and the digest of a known device.
TEST(HardwareStats, BodyAndDigestOfAKnownCase)
{
    const HardwareStatsFields fields = KnownFields();
    const std::string digest = HardwareStatsDigest(kSalt, fields);
    // The report test builds its expected digest with the same function it checks, so this literal
    // is what pins the digest's own form.
    EXPECT_EQ("f6e0bacdc824f5a2293ff45fef3ecb9a", digest);
    // The hash sits in the middle of the form, after the flags and before appId. The platform and
    // orvex values are not among the fields; the builder adds them. The screen value is joined
    // from width and height as "640 x 1136" and then escaped.
    EXPECT_EQ("os=iPhone+OS+8.1&cpu=arm64&gfxname=Apple+A8+GPU&gfxvendor=Apple+Inc.&gfxversion=OpenGL+ES+3.0"
              "&gfxdriver=Apple+A8+GPU+-+53.13&cpucount=2&ram=989&vram=256&screen=640+x+1136&platform=8"
              "&flags=-1056962496&hash=f6e0bacdc824f5a2293ff45fef3ecb9a&appId=com.toy%26co.ar%3d1"
              "&uuid=6F9619FF-8B86-D011-B42D-00C04FC964FF&model=iPhone7,2&orvex=5.1.1f1&build=1.0.3",
              BuildHardwareStatsBody(fields, digest));
    // Empty values still write their names.
    EXPECT_EQ(0u, BuildHardwareStatsBody(HardwareStatsFields(), "").find("os=&cpu=&gfxname=&gfxvendor=&gfxversion="
                                                                         "&gfxdriver=&cpucount=0"));
}

// The report as the player sends it: the device's facts through the shell,
// the graphics fields from the OpenGL ES device's capabilities.
class HardwareReport : public testing::Test
{
protected:
    orvex::test::LoopbackHttpServer server;
    // These pointers start as null because TearDown also runs when an assertion in SetUp fails,
    // possibly before they are set.
    WWW* holder = nullptr;
    PlayerSettings* settings = nullptr;
    BuildSettings* build = nullptr;

    void SetUp() override
    {
        OrvexRegisterWebRequestFunctions();
        ASSERT_TRUE(server.Start());
        server.SetRoute("/stats/HWStats.cgi", orvex::test::HttpRoute::Text("ok"));
        // A "yes" left in "StatsDone" by an earlier test would keep SendHardwareStats from sending
        // anything.
        PlayerPrefs::DeleteAll();
        settings = static_cast<PlayerSettings*>(Object::Produce(129, 0, kMemBaseObject, kCreateDefault));
        ASSERT_NE(nullptr, settings);
        SetManagerInContext(kPlayerSettings, settings);
        // The ampersand and equals sign would split the form if the application id were not
        // escaped.
        settings->bundleIdentifier = "com.toy&co.ar=1";
        settings->hardwareStatsSalt = kSalt;
        settings->hardwareStatsURL = server.URL("/stats/HWStats.cgi");
        orvex::ui::DeviceSettings device;
        device.model = "iPhone7,2";
        device.systemName = "iPhone OS";
        device.vendorIdentifier = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
        orvex::ui::SetDeviceSettings(device);
        orvex::foundation::SetSystemVersion("8.1");
        OrvexInstallDeviceInfoHooks();
        InitScreenManager();
        OrvexSetScreenSize(640, 1136);
        // The OpenGL ES device starts on the current context, so the context comes first.
        ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
        SetSelectedGraphicsAPI(kGfxAPIOpenGLES3);
        ASSERT_TRUE(InitializeGfxDevice());
        build = static_cast<BuildSettings*>(Object::Produce(141, 0, kMemBaseObject, kCreateDefault));
        ASSERT_NE(nullptr, build);
        build->SetVersion("1.0.3");
        SetManagerInContext(kBuildSettings, build);
    }
    void TearDown() override
    {
        CleanupGfxDevice();
        SetSelectedGraphicsAPI(kGfxAPINone);
        ReleaseScreenManager();
        SetShellDeviceServices(nullptr);
        // The context lets go of both managers before the objects are destroyed, so it is not left
        // pointing at freed ones.
        SetManagerInContext(kPlayerSettings, nullptr);
        SetManagerInContext(kBuildSettings, nullptr);
        if (settings != nullptr)
            DestroySingleObject(settings);
        if (build != nullptr)
            DestroySingleObject(build);
        // The holder may be null here, either because nothing was sent or because the test has
        // already released it. The request goes before networking and the server are shut down.
        ReleaseHardwareStatsRequest(holder);
        orvex::net::ShutdownNetworking();
        server.Stop();
    }
    bool RunUntilDone()
    {
        // A null holder does not count as done, so a report that never started cannot satisfy the
        // condition. The limit keeps a stuck transfer from hanging the test.
        return orvex::net::RunMainLoopUntil([&] { return holder && WWW::IsDone(holder); }, 20);
    }
    // What the device and the graphics driver say, read here on their own.
    static HardwareStatsFields ExpectedFields()
    {
        // glGetString needs the context that SetUp made current.
        const auto text = [](GLenum name) { return std::string(reinterpret_cast<const char*>(glGetString(name))); };
        HardwareStatsFields fields;
        fields.os = "iPhone OS 8.1";
        fields.cpu = GetProcessorArchitecture();
        fields.gfxName = text(GL_RENDERER);
        fields.gfxVendor = text(GL_VENDOR);
        fields.gfxVersion = text(GL_VERSION);
        // Driver and version are the same text here. RemoveDriverFromVersion would find it at
        // position 0, where nothing is cut, so the full version is expected.
        fields.gfxDriver = text(GL_VERSION);
        fields.cpuCount = OrvexProcessorCount();
        fields.ram = GetPhysicalMemoryMB();
        fields.vram = 256;
        fields.screenWidth = 640;
        fields.screenHeight = 1136;
        // This differs from the value in KnownFields by one bit, 0x02000000.
        fields.flags = static_cast<int>(0xC3000840u);  // OpenGL ES 3: depth textures and shadow comparison
        fields.appId = "com.toy&co.ar=1";
        fields.uuid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
        fields.model = "iPhone7,2";
        fields.build = "1.0.3";
        return fields;
    }
};

TEST_F(HardwareReport, PostsTheFormOnceAndMarksTheInstallation)
{
    SendHardwareStats(holder);
    ASSERT_NE(nullptr, holder);
    // The installation is marked as soon as the request is made: these checks run before the main
    // loop has let it finish, so the mark does not wait for the server's answer.
    EXPECT_TRUE(GetPrefBool("StatsDone", false));
    EXPECT_EQ("yes", GetPrefString("StatsDone"));
    ASSERT_TRUE(RunUntilDone());
    const std::vector<orvex::test::HttpRecordedRequest> seen = server.Requests();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("POST", seen[0].method);
    EXPECT_EQ("application/x-www-form-urlencoded", seen[0].Header("Content-Type"));
    EXPECT_EQ("5.1.1f1", seen[0].Header("X-Orvex-Version"));
    const HardwareStatsFields expected = ExpectedFields();
    // Comparing the whole body checks the order and escaping of the fields as well as their
    // values.
    EXPECT_EQ(BuildHardwareStatsBody(expected, HardwareStatsDigest(kSalt, expected)), seen[0].body);

    // A second start does not send again.
    WWW* second = nullptr;
    SendHardwareStats(second);
    EXPECT_EQ(nullptr, second);
    // Releasing also sets the caller's pointer to null, so the release in TearDown finds nothing
    // left to free.
    ReleaseHardwareStatsRequest(holder);
    EXPECT_EQ(nullptr, holder);
}

TEST_F(HardwareReport, NothingIsSentOrMarkedWithoutEverythingItNeeds)
{
    // Kept so that the address can be put back once the empty one has been tried. Each step
    // restores what the previous one removed, leaving one reason at a time for not sending.
    const std::string address = settings->GetHardwareStatsURL();
    settings->hardwareStatsSalt.clear();
    SendHardwareStats(holder);
    EXPECT_EQ(nullptr, holder);
    // With no mark written, a later start can still send once the salt is there.
    EXPECT_EQ("", GetPrefString("StatsDone"));

    settings->hardwareStatsSalt = kSalt;
    settings->hardwareStatsURL.clear();
    SendHardwareStats(holder);
    EXPECT_EQ(nullptr, holder);
    EXPECT_EQ("", GetPrefString("StatsDone"));

    settings->hardwareStatsURL = address;
    settings->submitAnalytics = false;
    SendHardwareStats(holder);
    EXPECT_EQ(nullptr, holder);

    SetManagerInContext(kPlayerSettings, nullptr);
    // Analytics are allowed again while no settings are registered, so the missing manager is what
    // stops this send.
    settings->submitAnalytics = true;
    SendHardwareStats(holder);
    EXPECT_EQ(nullptr, holder);
    SetManagerInContext(kPlayerSettings, settings);

    SetPrefString("StatsDone", "yes");
    SendHardwareStats(holder);
    EXPECT_EQ(nullptr, holder);

    SetPrefString("StatsDone", "maybe");  // only "yes" counts as done
    const char* arguments[] = {"player", "-batchmode"};
    SetupArgv(2, arguments);
    SendHardwareStats(holder);
    EXPECT_EQ(nullptr, holder);
    // The arguments are global, so batch mode would otherwise carry over into later tests.
    SetupArgv(0, nullptr);
}

TEST_F(HardwareReport, MissingBuildSettingsReportVersionZero)
{
    // Only the context forgets the build settings; the fixture still holds the object and destroys
    // it in TearDown.
    SetManagerInContext(kBuildSettings, nullptr);
    // A system that names no processor architecture.
    ShellDeviceServices services = {};
    // The table is zeroed, so it offers no way to ask for the architecture and the report falls
    // back to UNKNOWN.
    SetShellDeviceServices(&services);
    SendHardwareStats(holder);
    ASSERT_TRUE(RunUntilDone());
    const std::string body = server.Requests().at(0).body;
    EXPECT_NE(std::string::npos, body.find("&cpu=UNKNOWN&"));
    // "&build=0.0.0" is 12 characters long, so finding it at size minus 12 shows that it ends the
    // body.
    EXPECT_EQ(body.size() - 12, body.find("&build=0.0.0"));
}
