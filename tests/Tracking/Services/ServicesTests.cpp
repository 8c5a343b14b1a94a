#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Services/CoreMotion.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Services/CloudReco.h"
#include "Tracking/Services/Diagnostics.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/ServiceHandlers.h"
#include "Tracking/Services/ServiceHooks.h"
#include "Tracking/Services/UsageEvents.h"
#include "tests/support/DiagSession.h"

using namespace VRIX;

namespace
{
SensorRateSet Kind(int32_t kind, std::initializer_list<SensorRate> rates)
{
    SensorRateSet set;
    set.sensorType = kind;
    for (const SensorRate& rate : rates)
        set.rates.pushBack(rate);
    return set;
}
}

TEST(KitServices, TelemetryStatesAnswerThemselves)
{
    LoggerActiveState active;
    LoggerInactiveState inactive;
    UploaderReadyState ready;
    UploaderInProgressState progress;
    for (int installed = 0; installed < 2; ++installed)
    {
        EXPECT_EQ(&active, active.handleEvent(3, "bytes", 5));
        EXPECT_EQ(&inactive, inactive.handleEvent(0));
        EXPECT_EQ(&ready, ready.handleEvent(1));
        EXPECT_EQ(&progress, progress.handleEvent(2, nullptr, 7));
        InstallServiceHooks();
    }
    SetTelemetryStateHandlers(nullptr, nullptr);
}

TEST(KitServices, RateConfigLookups)
{
    SensorRate slow, fastest;
    slow.rateMode = -4, slow.absoluteUpdateInterval = 66667;
    fastest.rateMode = -1, fastest.absoluteUpdateInterval = 1000, fastest.accessMethod = 1;
    KitVector<SensorRate> settings;
    settings.pushBack(slow);
    settings.pushBack(fastest);
    SmartPtr<SensorConfig> rates(new SensorConfig(0, settings));
    EXPECT_EQ(2u, rates->rateCount());
    EXPECT_TRUE(rates->hasRateMode(-1));
    EXPECT_FALSE(rates->hasRateMode(-3));
    ASSERT_NE(nullptr, rates->findRate(1));
    EXPECT_EQ(1000, rates->findRate(1)->absoluteUpdateInterval);
    EXPECT_EQ(66667, rates->findRate(-4)->absoluteUpdateInterval);
    EXPECT_EQ(nullptr, rates->findRate(2));
    EXPECT_EQ(nullptr, rates->findRate(-2));
}

TEST(KitServices, TheProfileListsThePlatformSensorsItHasSettingsFor)
{
    orvex::motion::MotionManager::SetMagnetometerAvailability(false, true);
    ASSERT_EQ(0, PLSensorInit());
    SmartPtr<DeviceProfileView> provider(new DeviceProfileView(nullptr, KitString("Default"), 0));
    SensorRate normal;
    normal.rateMode = -3, normal.absoluteUpdateInterval = 20000;
    provider->profile()->sensorRateSets.pushBack(Kind(0, {normal}));  // gyroscope
    provider->profile()->sensorRateSets.pushBack(Kind(5, {normal}));  // ambient light, not on this device

    const KitVector<SensorDeviceInfo> sensors = provider->getSensors();
    ASSERT_EQ(1u, sensors.size());
    EXPECT_EQ(kPLSensorGyroscope, sensors[0].type);
    EXPECT_EQ(1, sensors[0].index);  // after the accelerometer
    SmartPtr<SensorConfig> gyro = provider->getSensorConfig(kPLSensorGyroscope);
    ASSERT_TRUE(gyro);
    EXPECT_EQ(0, gyro->sensorType());
    EXPECT_EQ(20000, gyro->findRate(-3)->absoluteUpdateInterval);
    EXPECT_TRUE(provider->getSensorConfig(kPLSensorAmbientLight));
    EXPECT_FALSE(provider->getSensorConfig(kPLSensorAccelerometer));
    EXPECT_FALSE(provider->getSensorConfig(0x50000008));
    // The copy is the caller's own: later changes to the data do not reach it.
    provider->profile()->sensorRateSets[0].rates[0].absoluteUpdateInterval = 1;
    EXPECT_EQ(20000, gyro->findRate(0)->absoluteUpdateInterval);

    // A rebuilt list follows the data.
    provider->profile()->sensorRateSets.pushBack(Kind(1, {normal}));
    EXPECT_TRUE(provider->enumerateSensors());
    EXPECT_EQ(2u, provider->getSensors().size());

    EXPECT_EQ(2, provider->getGyroAssist(0));
    EXPECT_EQ(1, provider->getGyroAssist(7));
    provider->profile()->gyroAssist = 0;
    EXPECT_EQ(0, provider->getGyroAssist(0));

    PLSensorDeinit();
    // Without platform sensors the list is empty.
    EXPECT_TRUE(provider->enumerateSensors());
    EXPECT_TRUE(provider->getSensors().empty());
    orvex::motion::MotionManager::SetMagnetometerAvailability(true, true);
}

namespace
{
// The records so far as "id type:value ..." texts.
std::vector<std::string> Recorded()
{
    std::vector<std::string> lines;
    for (const DiagRecord& record : GetDiagRecorder().records())
    {
        std::string line = std::to_string(record.id);
        for (const DiagValue& value : record.values)
            line += " " + std::to_string(value.type) + ":" +
                    (value.type == kDiagString ? std::string(value.text.c_str()) : std::to_string(value.value));
        lines.push_back(line);
    }
    return lines;
}
}

TEST(KitServices, NumberedEventsKeepTheirTypedArgumentsInOrder)
{
    {
        // Off (no configuration yet): every event answers false, nothing is kept.
        orvex::test::DiagSession off(orvex::test::DiagSession::Roomy(), true, false);
        EXPECT_FALSE(DiagEvents::onDataSetLoaded("", 3));
        EXPECT_FALSE(DiagEvents::onCameraStop());
        EXPECT_TRUE(GetDiagRecorder().records().empty());
    }
    orvex::test::DiagSession diagnostics;
    ASSERT_TRUE(diagnostics.started());
    EXPECT_TRUE(DiagEvents::onTrackableAdded("", 1, 0x12345, "a name longer than thirty-two characters!"));
    EXPECT_TRUE(DiagEvents::onObjectTrackerStop(2, 70000));
    EXPECT_TRUE(DiagEvents::onCameraStart(1, 640, 480, 3, 4));
    EXPECT_TRUE(DiagEvents::onScanEnded(7, true, 200, "uid\n"));
    EXPECT_TRUE(DiagEvents::onTextTrackerStart(10, 2, 1));
    EXPECT_TRUE(DiagEvents::onReconstructionStart());
    DiagParameter raw{kDiagUInt16};
    raw.value = 0xFFFF;
    const DiagParameter* list[] = {&raw};
    EXPECT_FALSE(recordDiagEvent(4096, list, 1));
    raw.type = kDiagInt16;  // not the declared type
    EXPECT_FALSE(recordDiagEvent(4095, list, 1));
    EXPECT_FALSE(recordDiagEvent(99, nullptr, 0));  // not declared
    const std::vector<std::string> expected{
        "21 8: 1:1 3:9029 8:a name longer than thirty-two ch",
        "6 3:2 3:4464",
        "19 1:1 3:640 3:480 1:3 1:4",
        "52 1:7 1:1 1:200 8:uid?",
        "53 3:10 3:2 3:1",
        "56",
    };
    EXPECT_EQ(Recorded(), expected);
}

TEST(KitServices, StandInsRecordWhatTheyAreHandedAndAnswerWhatTestsSet)
{
    UsageEventSender sender;
    EXPECT_EQ(sender.deviceIdentifier().length(), 40u);
    sender.eventSource()->recordCameraStart(1, 640, 480, 2);
    sender.eventSource()->recordDetection(KitString("poster"), 1, KitTimestamp());
    EXPECT_EQ(sender.eventSource()->drain().size(), 2u);
    EXPECT_EQ(sender.eventSource()->queued(), 0u);
    for (uint64_t i = 0; i < UsageEventSink::kCapacity + 3; ++i)
        sender.eventSource()->recordTrackableEvent(KitString("t"), 4, KitTimestamp());
    EXPECT_EQ(sender.eventSource()->queued(), UsageEventSink::kCapacity);  // the oldest went
    EXPECT_FALSE(sender.readEyewearId());                                   // no extensions here
    EXPECT_FALSE(sender.start());                                           // no usage endpoint

    RemoteConfigClient& client = RemoteConfigClient::instance();
    SmartPtr<DeviceProfileView> profile;
    AnalyticsConfig analytics;
    EXPECT_FALSE(client.fetch(profile, analytics, true));  // a generated profile
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->isSupported());
    EXPECT_EQ(analytics.maxLogSize, AnalyticsConfig().maxLogSize);
    client.shutdown();
    EXPECT_EQ(client.fetchCount(), 1);
    EXPECT_EQ(client.cancelCount(), 1);
    RemoteConfigClient::destroy();
    EXPECT_FALSE(RemoteConfigClient::exists());
    RemoteConfigClient::destroy();  // none: nothing to do

    CloudRecoRecorder cloud;
    EXPECT_FALSE(cloud.startRecognition());  // before init
    EXPECT_FALSE(cloud.init("access", nullptr));
    EXPECT_TRUE(cloud.init("access", "secret"));
    EXPECT_TRUE(cloud.hasKeys());
    EXPECT_TRUE(cloud.startRecognition());
    EXPECT_TRUE(cloud.isRequesting());
    CloudRecoResult found;
    found.name = "poster";
    cloud.answers.results.pushBack(found);
    cloud.answers.updateStatus = 3;
    EXPECT_EQ(cloud.update(), 3);
    ASSERT_EQ(cloud.resultCount(), 1);
    EXPECT_STREQ(cloud.result(0)->name.c_str(), "poster");
    EXPECT_EQ(cloud.result(1), nullptr);
    cloud.setUIScanlineColor(1, 0, 0);
    EXPECT_EQ(cloud.scanlineColor()[1], 0.0f);
    EXPECT_TRUE(cloud.deinit());
    EXPECT_EQ(cloud.resultCount(), 0);
    EXPECT_EQ(cloud.getInitState(), 0);
}

TEST(KitServices, TheMessageFactoryMakesTheHandlerOfEachKindAndStage)
{
    InstallServiceHooks();
    struct Case
    {
        uint32_t kind, stage;
        int expected;  // a handler kind, -1 for none
    };
    using H = ServiceMessageFactory;
    const Case cases[] = {
        {1, 0, H::kDeviceProfileDocument},   {1, 1, H::kDeviceProfileDocument}, {1, 2, H::kDeviceProfileDocument},
        {2, 0, H::kAnalyticsConfigDocument}, {2, 2, H::kAnalyticsConfigDocument}, {3, 0, H::kCombinedDocument},
        {3, 2, H::kCombinedDocument},        {8, 0, H::kCloudRecoConfigDocument}, {8, 1, H::kCloudRecoConfigUpdate},
        {8, 3, -1},                          {4, 0, -1},                          {1, 3, -1},
    };
    ServiceMessageFactory factory;
    SmartPtr<KitMemoryBuffer> payload(new KitMemoryBuffer(4, 16));
    std::memcpy(payload->data(), "abcd", 4);
    for (const Case& c : cases)
    {
        ServiceHandler* handler;
        {
            // The handler keeps its own copy: the document goes first.
            ConfigDocument document(payload.get(), c.kind, c.stage);
            handler = factory.create(document);
        }
        if (c.expected < 0)
        {
            EXPECT_EQ(handler, nullptr) << c.kind << "/" << c.stage;
            continue;
        }
        auto* made = dynamic_cast<ConfigDocumentHandler*>(handler);
        ASSERT_NE(made, nullptr) << c.kind << "/" << c.stage;
        EXPECT_EQ(made->kind(), c.expected);
        EXPECT_EQ(made->document().kind, c.kind);
        EXPECT_EQ(made->document().stage, c.stage);
        // Copies share nothing: the bytes are the handler's own.
        ASSERT_TRUE(made->document().payload);
        EXPECT_NE(made->document().payload.get(), payload.get());
        EXPECT_EQ(std::memcmp(made->document().payload->data(), "abcd", 4), 0);
        if (c.kind == 3)
        {
            EXPECT_EQ(&static_cast<CombinedDocumentHandler*>(made)->factory(), &factory);
        }
        if (c.expected == H::kAnalyticsConfigDocument)
        {
            // Counted: a holder's last release deletes it.
            SmartPtr<AnalyticsConfigDocumentHandler> held(static_cast<AnalyticsConfigDocumentHandler*>(made));
            EXPECT_STREQ(held->documentName().c_str(), "AnalyticsConfig");
            EXPECT_EQ(held->getRefCount(), 1);
            continue;
        }
        delete handler;
    }
    EXPECT_EQ(payload->getRefCount(), 1);
}

// The cloud-recognition configuration through the provider: the defaults
// until the document is cached, one outstanding request at a time carrying
// the access key, the cached document's version and its parameter.
TEST(KitRemoteConfig, CloudConfigurationThroughTheProvider)
{
    RemoteConfigClient& client = RemoteConfigClient::instance();
    CloudRecoConfigProvider& provider = client.configProvider();
    provider.setAccessKey(KitString("access-key"));

    RecoClientParameters record = provider.getConfiguration("search");
    EXPECT_TRUE(record.valid);
    EXPECT_STREQ(record.name.c_str(), "DEFAULT");
    EXPECT_TRUE(record.base.empty());  // no address set
    ASSERT_EQ(client.cloudRequests().size(), 1u);
    EXPECT_STREQ(client.cloudRequests()[0].accessKey.c_str(), "access-key");
    EXPECT_EQ(client.cloudRequests()[0].version, 0);
    EXPECT_EQ(client.cloudRequests()[0].parameter, 10000);
    provider.getConfiguration("search");
    EXPECT_EQ(client.cloudRequests().size(), 1u);  // still outstanding

    SmartPtr<CloudRecoConfig> document(new CloudRecoConfig());
    RecoClientParameters stored;
    stored.name = KitString("search");
    stored.base = KitString("https://example.invalid/search");
    stored.imageSize = 320;
    ASSERT_TRUE(document->setRecord(stored));
    client.answers.cloudAnswer = document;
    client.answers.cloudDocumentVersion = 3;
    client.answers.cloudRequestParameter = 500;
    ASSERT_TRUE(client.answerCloudRequest());
    EXPECT_FALSE(client.answerCloudRequest());

    record = provider.getConfiguration("search");
    EXPECT_EQ(record.imageSize, 320);
    EXPECT_STREQ(record.base.c_str(), "https://example.invalid/search");
    EXPECT_STREQ(provider.getConfiguration("other").name.c_str(), "DEFAULT");
    EXPECT_EQ(provider.getConfiguration(nullptr).imageSize, 640);
    ASSERT_EQ(client.cloudRequests().size(), 2u);
    EXPECT_EQ(client.cloudRequests()[1].version, 3);
    EXPECT_EQ(client.cloudRequests()[1].parameter, 500);
    // The copies are the caller's own.
    record.base = KitString("changed");
    RecoClientParameters* made = provider.createRecoConfig("search");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->base.c_str(), "https://example.invalid/search");
    delete made;

    // Cancelling the client's requests drops the outstanding one too.
    EXPECT_TRUE(client.cloudRequestOutstanding());
    client.cancelRequests();
    EXPECT_FALSE(client.cloudRequestOutstanding());
    RemoteConfigClient::destroy();
}
