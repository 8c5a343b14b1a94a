#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Services/Device.h"
#include "Tracking/ImageTargets/CloudSupport/CloudRecoClient.h"
#include "Tracking/Platform/PlatformInfo.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/ConfigObjectReader.h"
#include "Tracking/Services/DeviceAppInfo.h"
#include "Tracking/Services/DeviceInfoExtensions.h"
#include "Tracking/Services/DocumentSchemas.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/ServiceHooks.h"
#include "tests/support/ConfigDocumentFixtures.h"

using namespace VRIX;

namespace
{
int Failing(char*, uint32_t*)
{
    return -1;
}

int FailingEscape(const char*, char*, uint32_t*)
{
    return -1;
}

int RawIdentifier(uint8_t* buffer, uint32_t* size, int32_t* kind)
{
    const uint8_t bytes[] = {9, 0, 7};
    std::memcpy(buffer, bytes, sizeof bytes);
    *size = sizeof bytes;
    *kind = 2;
    return 0;
}
}

// The platform's extensions as the kit's start-up installs them; the keys a
// test replaces are put back.
class RequestHeaders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PLInstallPlatformHooks();
        orvex::ui::DeviceSettings settings;
        settings.model = "iPhone6,1";
        orvex::ui::SetDeviceSettings(settings);
    }
    void TearDown() override
    {
        for (const auto& replaced : m_Replaced)
            PLSetExtensionFunction(replaced.first, replaced.second);
        orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());
    }
    void Replace(const char* key, PLExtensionFunction function)
    {
        m_Replaced.emplace_back(key, PLGetExtensionFunction(key));
        PLGetLastError();
        PLSetExtensionFunction(key, function);
    }
    std::vector<std::pair<const char*, PLExtensionFunction>> m_Replaced;
};

namespace
{
class RecordingClient : public HttpConnectionProvider
{
public:
    int addHeader(ARHttpRequest_t*, const char* name, const char* value) override
    {
        added.emplace_back(name, value);
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> added;
};

std::string HeaderOf(const HttpRequest& request, const char* name)
{
    const KitString* value = request.headers().find(name);
    return value != nullptr ? std::string(value->c_str()) : std::string("(none)");
}
}

TEST_F(RequestHeaders, TheTenHeadersInOrderWithEmptyValuesForFailures)
{
    const DeviceInfoExtensions record = DeviceInfoExtensions::FromPlatform();
    ASSERT_TRUE(record.available());
    HttpRequest request(KitString("http://127.0.0.1/"), true, nullptr);
    ASSERT_TRUE(record.addRequestHeaders(&request));
    EXPECT_EQ(request.headers().size(), 10u);
    EXPECT_EQ(HeaderOf(request, "X-Vrix-Device-Model"), "iPhone6,1");
    EXPECT_EQ(HeaderOf(request, "X-Vrix-Os-Type"), "iOS");
    EXPECT_NE(HeaderOf(request, "X-Vrix-Device-Id"), "");
    EXPECT_FALSE(record.addRequestHeaders(nullptr));

    RecordingClient client;
    int handle = 0;
    ASSERT_TRUE(record.addConnectionHeaders(reinterpret_cast<ARHttpRequest_t*>(&handle), &client));
    ASSERT_EQ(client.added.size(), 10u);
    const char* const order[] = {"X-Vrix-App-Id",          "X-Vrix-App-Version",       "X-Vrix-Device-Id",
                                 "X-Vrix-Device-Hardware", "X-Vrix-Device-Manufacturer", "X-Vrix-Device-Model",
                                 "X-Vrix-Os-Type",         "X-Vrix-Os-Version",        "X-Vrix-Os-Kernel-Version",
                                 "X-Vrix-Market-Id"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(client.added[i].first, order[i]);
    EXPECT_FALSE(record.addConnectionHeaders(nullptr, &client));

    // A failing escape empties the escaped headers only; a failing value
    // function its header, which is still sent.
    Replace("aricsturie", reinterpret_cast<PLExtensionFunction>(&FailingEscape));
    Replace("arigdid", reinterpret_cast<PLExtensionFunction>(&Failing));
    HttpRequest failing(KitString("http://127.0.0.1/"), true, nullptr);
    ASSERT_TRUE(DeviceInfoExtensions::FromPlatform().addRequestHeaders(&failing));
    EXPECT_EQ(failing.headers().size(), 10u);
    EXPECT_EQ(HeaderOf(failing, "X-Vrix-App-Id"), "");
    EXPECT_EQ(HeaderOf(failing, "X-Vrix-Market-Id"), "");
    EXPECT_EQ(HeaderOf(failing, "X-Vrix-Device-Id"), "");
    EXPECT_EQ(HeaderOf(failing, "X-Vrix-Device-Model"), "iPhone6,1");

    // A missing function: nothing is attached.
    Replace("arigkv", nullptr);
    const DeviceInfoExtensions missing = DeviceInfoExtensions::FromPlatform();
    EXPECT_FALSE(missing.available());
    HttpRequest none(KitString("http://127.0.0.1/"), true, nullptr);
    EXPECT_FALSE(missing.addRequestHeaders(&none));
    EXPECT_EQ(none.headers().size(), 0u);
    RecordingClient untouched;
    EXPECT_FALSE(missing.addConnectionHeaders(reinterpret_cast<ARHttpRequest_t*>(&handle), &untouched));
    EXPECT_TRUE(untouched.added.empty());
}

namespace
{
// A source of the documents it was given.
class ListedSource : public ConfigDocumentSource
{
public:
    int32_t loadDocuments(uint32_t, uint32_t, KitVector<ConfigDocument>& out) override
    {
        ++loads;
        for (const ConfigDocument& document : documents)
            out.pushBack(document);
        return documents.empty() ? 1 : 0;
    }
    std::vector<ConfigDocument> documents;
    int loads = 0;
};
}

// A document that yields two objects hands them out most recent first
// without reading another; a reader without a factory reads nothing.
TEST(ConfigObjectReading, ObjectsComeMostRecentFirst)
{
    InstallServiceHooks();
    const std::vector<uint8_t> profile = orvex::test::Container(
        "<VRIXDeviceProfile version=\"4\"><DeviceParameters><Device name=\"a\" /></DeviceParameters>"
        "</VRIXDeviceProfile>",
        kDeviceProfileSchema);
    const std::vector<uint8_t> analytics =
        orvex::test::Container("<Analytics version=\"5\"><measurement_policy MEASURE_INTERVAL=\"9\" /></Analytics>",
                               kAnalyticsSchema);
    ListedSource source;
    source.documents.push_back(orvex::test::Document(orvex::tools::CombinedDocument("DP", profile, analytics), 3, 1));
    source.documents.push_back(orvex::test::Document(std::string("not a document"), 1, 0));
    ServiceMessageFactory factory;
    ConfigObjectReader reader(&source, &factory);
    EXPECT_FALSE(reader.hasNext());
    ASSERT_EQ(reader.prepare(3, 1), 0);
    ASSERT_TRUE(reader.hasNext());
    ConfigObject object;
    ASSERT_TRUE(reader.next(object));
    EXPECT_TRUE(object.isAnalytics);
    EXPECT_EQ(object.analytics.measureInterval, 9);
    ASSERT_TRUE(reader.hasNext());
    ASSERT_TRUE(reader.next(object));
    ASSERT_TRUE(object.profile);
    EXPECT_EQ(object.profile->version, 4.0f);
    ASSERT_TRUE(reader.hasNext());       // the second document waits
    EXPECT_FALSE(reader.next(object));  // and is refused
    EXPECT_FALSE(reader.hasNext());
    EXPECT_EQ(source.loads, 1);

    ConfigObjectReader withoutFactory(&source, nullptr);
    EXPECT_EQ(withoutFactory.prepare(3, 1), 0);
    EXPECT_FALSE(withoutFactory.hasNext());
    EXPECT_FALSE(withoutFactory.next(object));
    ConfigObjectReader withoutSource(nullptr, &factory);
    EXPECT_EQ(withoutSource.prepare(3, 1), 1);
    EXPECT_FALSE(withoutSource.next(object));
}

// The configuration request's headers: a "native" environment sends the
// environment type alone before "X-Vrix-First-Install"; another its version
// and the wrapper's too.
TEST_F(RequestHeaders, ConfigurationRequestHeaders)
{
    ASSERT_TRUE(GetDeviceInfoExtensions().available());
    RequestEnvironment native;
    HttpRequest first(KitString("http://127.0.0.1/"), true, nullptr);
    RemoteConfigClient::setRequestHeaders(&first, 0, 1.25f, native, true);
    EXPECT_EQ(first.headers().size(), 15u);
    EXPECT_EQ(HeaderOf(first, "X-Vrix-Sdk-Version"), "4.2.3");
    EXPECT_EQ(HeaderOf(first, "X-Vrix-Device-Profile-Version"), "0.0");
    EXPECT_EQ(HeaderOf(first, "X-Vrix-Analytics-Config-Version"), "1.2");
    EXPECT_EQ(HeaderOf(first, "X-Vrix-Software-Env-Type"), "native");
    EXPECT_EQ(HeaderOf(first, "X-Vrix-Sdk-Wrapper-Type"), "(none)");
    EXPECT_EQ(HeaderOf(first, "X-Vrix-First-Install"), "true");
    EXPECT_EQ(HeaderOf(first, "X-Vrix-Device-Model"), "iPhone6,1");

    RequestEnvironment player;
    player.type = "orvexPlayer";
    player.version = "5.1.1";
    player.wrapperType = "orvexWrapper";
    HttpRequest later(KitString("http://127.0.0.1/"), true, nullptr);
    RemoteConfigClient::setRequestHeaders(&later, 2.5f, 0, player, false);
    EXPECT_EQ(later.headers().size(), 18u);
    EXPECT_EQ(HeaderOf(later, "X-Vrix-Software-Env-Version"), "5.1.1");
    EXPECT_EQ(HeaderOf(later, "X-Vrix-Sdk-Wrapper-Type"), "orvexWrapper");
    EXPECT_EQ(HeaderOf(later, "X-Vrix-Sdk-Wrapper-Version"), "0.0.0");
    EXPECT_EQ(HeaderOf(later, "X-Vrix-Device-Profile-Version"), "2.5");
    EXPECT_EQ(HeaderOf(later, "X-Vrix-First-Install"), "false");
    RemoteConfigClient::setRequestHeaders(nullptr, 0, 0, native, true);
}

// The device and application record: the platform's texts, the escaped
// identifiers, the raw identifier with its kind; a failing function leaves
// only its own text empty (an identifier also when its escape fails); a
// missing function leaves the whole record empty.
TEST_F(RequestHeaders, TheDeviceAppRecordReadsTheFourteenFunctions)
{
    Replace("arigdidr", reinterpret_cast<PLExtensionFunction>(&RawIdentifier));
    {
        const DeviceAppInfo info;
        ASSERT_TRUE(info.available());
        const DeviceAppFacts facts = info.facts();
        EXPECT_STREQ(facts.model.c_str(), "iPhone6,1");
        EXPECT_STREQ(facts.manufacturer.c_str(), "Apple");
        EXPECT_STREQ(facts.osName.c_str(), "iOS");
        EXPECT_STREQ(facts.osVersion.c_str(), "8");
        EXPECT_FALSE(facts.deviceId.empty());
        EXPECT_EQ(facts.rawDeviceIdKind, 2u);
        ASSERT_NE(facts.rawDeviceId, nullptr);
        ASSERT_EQ(facts.rawDeviceId->size(), 3u);
        EXPECT_EQ(facts.rawDeviceId->data()[2], 7);
        EXPECT_TRUE(facts.sdkVersionText.empty());  // the start-up's to set
    }
    Replace("arigmn", reinterpret_cast<PLExtensionFunction>(&Failing));
    Replace("aricsturie", reinterpret_cast<PLExtensionFunction>(&FailingEscape));
    {
        const DeviceAppInfo info;
        ASSERT_TRUE(info.available());
        const DeviceAppFacts facts = info.facts();
        EXPECT_TRUE(facts.model.empty());
        EXPECT_TRUE(facts.appId.empty());
        EXPECT_TRUE(facts.marketId.empty());
        EXPECT_STREQ(facts.osName.c_str(), "iOS");
    }
    Replace("arignp", nullptr);
    const DeviceAppInfo none;
    EXPECT_FALSE(none.available());
    EXPECT_TRUE(none.facts().osName.empty());
}

namespace
{
// The identifiers the token tests answer.
std::string g_DeviceId;
std::string g_AppId;

int DeviceIdText(char* buffer, uint32_t* size)
{
    return PLAnswerText(g_DeviceId.c_str(), buffer, size);
}

int AppIdText(char* buffer, uint32_t* size)
{
    return PLAnswerText(g_AppId.c_str(), buffer, size);
}

int MarketIdText(char* buffer, uint32_t* size)
{
    return PLAnswerText("store-7", buffer, size);
}

std::string Sha1Hex(const std::string& text)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string out;
    char hex[3];
    for (unsigned char byte : digest)
    {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        out += hex;
    }
    return out;
}
}

TEST_F(RequestHeaders, TheRecognitionRequestTokenNamesTheDeviceAndTheApplication)
{
    struct Case
    {
        const char* what;
        std::string deviceId;
        PLExtensionFunction app;
        PLExtensionFunction market;
        std::string token;  // empty: no token
    };
    const auto app = reinterpret_cast<PLExtensionFunction>(&AppIdText);
    const auto market = reinterpret_cast<PLExtensionFunction>(&MarketIdText);
    const auto failing = reinterpret_cast<PLExtensionFunction>(&Failing);
    const Case cases[] = {
        {"all three", "0123ABCD", app, market, "0123ABCD" + Sha1Hex("com.example.app" "store-7")},
        {"no market identifier", "0123ABCD", app, failing, "0123ABCD" + Sha1Hex("com.example.app")},
        {"the empty input's digest", CloudRecoClient::kNoDeviceIdentifier, app, market, ""},
        {"an empty device identifier", "", app, market, ""},
        {"no application identifier", "0123ABCD", failing, market, ""},
        {"no application function", "0123ABCD", nullptr, market, ""},
        {"no market function", "0123ABCD", app, nullptr, ""},
    };
    // Replaced once (the fixture puts the platform's back), then set per case.
    Replace("arigdid", reinterpret_cast<PLExtensionFunction>(&DeviceIdText));
    Replace("arigai", app);
    Replace("arigmid", market);
    g_AppId = "com.example.app";
    HttpConnectionProvider client;
    for (const Case& c : cases)
    {
        g_DeviceId = c.deviceId;
        PLSetExtensionFunction("arigai", c.app);
        PLSetExtensionFunction("arigmid", c.market);
        PLGetLastError();
        CloudRecoClient handler(&client);
        EXPECT_EQ(handler.buildRequestToken(), !c.token.empty()) << c.what;
        EXPECT_EQ(handler.requestToken().c_str(), c.token) << c.what;
    }
}
