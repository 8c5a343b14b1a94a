#include <gtest/gtest.h>

#include "Platform/Services/CoreMotion.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Services/ServiceHooks.h"

using namespace VRIX;

namespace
{
SensorRateList Kind(int32_t kind, std::initializer_list<SensorRateSetting> settings)
{
    SensorRateList list;
    list.kind = kind;
    for (const SensorRateSetting& setting : settings)
        list.settings.pushBack(setting);
    return list;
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

TEST(KitServices, RateSettingsAndTheirLookups)
{
    // Grown settings take the record's defaults.
    KitVector<SensorRateSetting> grown;
    ASSERT_TRUE(grown.resize(2));
    EXPECT_EQ(-5, grown[1].mode);
    EXPECT_EQ(0, grown[1].accessMethod);
    EXPECT_EQ(3, grown[1].abstractRate);
    EXPECT_EQ(10000, grown[1].nativeRate);
    EXPECT_EQ(0, grown[1].enforcedRate);
    EXPECT_EQ(-1, grown[1].sensorIndex);

    SensorRateSetting slow, fastest;
    slow.mode = -4, slow.nativeRate = 66667;
    fastest.mode = -1, fastest.nativeRate = 1000, fastest.accessMethod = 1;
    KitVector<SensorRateSetting> settings;
    settings.pushBack(slow);
    settings.pushBack(fastest);
    SmartPtr<SensorRates> rates(new SensorRates(0, settings));
    EXPECT_EQ(2u, rates->rateCount());
    EXPECT_TRUE(rates->hasRateMode(-1));
    EXPECT_FALSE(rates->hasRateMode(-3));
    ASSERT_NE(nullptr, rates->findRate(1));
    EXPECT_EQ(1000, rates->findRate(1)->nativeRate);
    EXPECT_EQ(66667, rates->findRate(-4)->nativeRate);
    EXPECT_EQ(nullptr, rates->findRate(2));
    EXPECT_EQ(nullptr, rates->findRate(-2));
}

TEST(KitServices, TheProfileListsThePlatformSensorsItHasSettingsFor)
{
    SetDeviceProfileSensorServices(nullptr);
    orvex::motion::MotionManager::SetMagnetometerAvailability(false, true);
    ASSERT_EQ(0, PLSensorInit());
    SmartPtr<DeviceProfileProvider> provider(new DeviceProfileProvider());
    SensorRateSetting normal;
    normal.mode = -3, normal.nativeRate = 20000;
    provider->profile()->sensorTable.pushBack(Kind(0, {normal}));  // gyroscope
    provider->profile()->sensorTable.pushBack(Kind(5, {normal}));  // ambient light, not on this device

    // Without the services: no sensors, no settings.
    EXPECT_TRUE(provider->getSensors().empty());
    EXPECT_FALSE(provider->getSensorConfig(kPLSensorGyroscope));

    InstallServiceHooks();
    const KitVector<SensorDeviceInfo> sensors = provider->getSensors();
    ASSERT_EQ(1u, sensors.size());
    EXPECT_EQ(kPLSensorGyroscope, sensors[0].type);
    EXPECT_EQ(1, sensors[0].index);  // after the accelerometer
    SmartPtr<SensorRates> gyro = provider->getSensorConfig(kPLSensorGyroscope);
    ASSERT_TRUE(gyro);
    EXPECT_EQ(0, gyro->kind());
    EXPECT_EQ(20000, gyro->findRate(-3)->nativeRate);
    EXPECT_TRUE(provider->getSensorConfig(kPLSensorAmbientLight));
    EXPECT_FALSE(provider->getSensorConfig(kPLSensorAccelerometer));
    EXPECT_FALSE(provider->getSensorConfig(0x50000008));
    // The copy is the provider's own: later table changes do not reach it.
    provider->profile()->sensorTable[0].settings[0].nativeRate = 1;
    EXPECT_EQ(20000, gyro->findRate(0)->nativeRate);

    // A rebuilt list follows the table.
    provider->profile()->sensorTable.pushBack(Kind(1, {normal}));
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
    SetDeviceProfileSensorServices(nullptr);
    orvex::motion::MotionManager::SetMagnetometerAvailability(true, true);
}
