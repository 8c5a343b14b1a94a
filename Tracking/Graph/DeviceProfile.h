#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Platform/PlatformSensors.h"

// The kit's device profile as the graph's nodes use it: camera capture modes
// per profile camera and device mode, and rate settings per sensor kind. The
// kit's services grow the record and its reader, and serve the provider's
// sensor operations.
namespace VRIX
{
class DeviceProfileProvider;

constexpr int32_t kVideoModePreview = 0x40000012;

struct CameraVideoMode
{
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = 0;
    float frameRate = 0;
    int32_t kind = 0;  // kVideoModePreview: a preview mode
    KitString customText;
};

// A profile camera's configuration record: how the camera is mounted (its
// rotation in quarter turns, reflection codes A and B: 0x10005021-0x10005023,
// else 0x10005020), its calibration (principal point, focal length, four
// distortion coefficients, the calibrated image's integer size), and how the
// video background renders it (the capture size, the size the texture is
// made for, equal or half, its pixel format, the render scheduler's
// frequencies for synchronous and free-running drawing); the image sizes the
// image tracker's detector and tracker work at and the cloud recognition's
// image size and pixel format. present: the profile gave one.
struct CameraConfigRecord
{
    bool present = false;
    int32_t captureWidth = 0;
    int32_t captureHeight = 0;
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    uint32_t format = 0;
    int64_t synchronousFrequency = 0;
    int64_t freeFrequency = 0;
    int32_t rotationQuarters = 0;
    int32_t reflectionA = 0x10005020;
    int32_t reflectionB = 0x10005020;
    float principalPoint[2] = {160, 120};
    float focalLength[2] = {300, 300};
    float distortion[4] = {0, 0, 0, 0};
    int32_t calibrationWidth = 320;
    int32_t calibrationHeight = 240;
    int32_t detectorSize[2] = {0, 0};
    int32_t trackingSize[2] = {0, 0};
    int32_t recognitionSize[2] = {0, 0};
    uint32_t recognitionFormat = 0;
};

// One camera of the profile: its modes and the focus and torch mode codes
// the device supports.
struct CameraProfileEntry
{
    int32_t cameraIndex = 0;
    int32_t deviceMode = 0;
    KitVector<CameraVideoMode> modes;
    KitVector<int32_t> supportedModeCodes;
    int32_t selectedMode = -1;
    CameraConfigRecord render;
};

// One rate setting of a sensor kind (a "SensorRate" of the profile).
struct SensorRateSetting
{
    int32_t mode = -5;  // -4 SLOW, -3 NORMAL, -2 FAST, -1 FASTEST; -5 not given
    int32_t type = -1;  // 0 GYROSCOPE ... 5 AMBIENT_LIGHT; -1 until the reader sets it
    int32_t accessMethod = 0;  // 0 NATIVE, 1 JAVA
    int32_t abstractRate = 3;  // 1 LOWRATE ... 4 HIGHESTRATE
    int32_t nativeRate = 10000;  // the update interval in microseconds
    int32_t enforcedRate = 0;
    int32_t sensorIndex = -1;
};
static_assert(sizeof(SensorRateSetting) == 28, "a rate setting is seven 32-bit words");

// One entry of the profile's sensor table: a sensor kind (0-6, the platform
// sensor types 0x50000001-0x50000007) and its settings.
struct SensorRateList
{
    int32_t kind = 0;
    KitVector<SensorRateSetting> settings;
};

// The settings of one sensor kind as a provider hands them out (a copy).
class SensorRates : public KitRefCounted
{
public:
    SensorRates(int32_t kind, const KitVector<SensorRateSetting>& settings) : m_Kind(kind)
    {
        m_Settings.assign(settings);
    }
    int32_t kind() const { return m_Kind; }
    uint64_t rateCount() const { return m_Settings.size(); }
    bool hasRateMode(int32_t mode) const;
    // A level of 0 or more is a position; a negative one the first setting
    // with that mode. Null when there is none.
    const SensorRateSetting* findRate(int32_t level) const;

private:
    int32_t m_Kind;
    KitVector<SensorRateSetting> m_Settings;
};

// A 4 x 4 matrix of the profile, row by row.
struct ProfileMatrix4
{
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// The profile's eyewear display section (the profile reader fills it).
struct EyewearProfileSection
{
    int32_t displayType = 0;  // 1 STEREO ... 5 MONO_RIGHT; 0 none
    KitString deviceName;
    float eyeToCameraZ = 0;
    float eyeToScreenZ = 0;
    float calibrationMinScale = 0;
    float calibrationMaxScale = 0;
    int32_t orientationCode = 0;
    int32_t seeThrough = 0;
    float sceneScale = 1.0f;
    ProfileMatrix4 leftMatrix;
    ProfileMatrix4 rightMatrix;
};

// An entry of the profile's second list: one text.
struct ProfileTextEntry
{
    KitString text;
};

// The profile's device section.
struct DeviceProfileSection
{
    int32_t flag = 1;
    int32_t secondInt = 0;
    KitString firstText;  // "default" from the platform defaults
    KitString secondText;
    int32_t ints[4] = {0, 0, 1, 2};
};

// The kit's description of the phone it runs on. Values are those of a new
// record until the profile reader or the platform defaults fill it; then
// it is shared read-only by the providers that hold it. It owns everything
// it lists.
class DeviceProfile : public KitRefCounted
{
public:
    DeviceProfile() = default;
    ~DeviceProfile() override;
    virtual KitString name() const { return KitString("DeviceProfile"); }
    float profileValue = 1.0f;
    KitVector<ProfileTextEntry*> secondList;
    KitVector<SensorRateList> sensorTable;
    int32_t gyroAssist = 2;  // 0 ON, 1 OFF, 2 AUTO
    DeviceProfileSection device;
    KitVector<CameraProfileEntry> cameras;
    EyewearProfileSection eyewear;
    // Whether the kit runs on this device, and the profile's version (newer
    // documents replace older ones).
    bool isSupported() const { return supported; }
    bool supported = true;
    float version = 0;
    // The image library's and the linear-algebra kernels' processing-mode
    // preferences (indexes 0-5).
    int32_t processingModes[2] = {0, 0};
    // The platform's texture tiling: 0 on, 1 off, 2 left alone.
    int32_t textureTiling = 2;
    // Camera textures rounded up to powers of two.
    bool powerOfTwoTextures = false;
    // The profile camera of a camera number; null when it has none.
    const CameraProfileEntry* cameraFor(int32_t cameraIndex) const;
};

// What a profile getter hands out of the eyewear section: a copy of it.
class EyewearCalibrationSnapshot : public KitRefCounted
{
public:
    explicit EyewearCalibrationSnapshot(const EyewearProfileSection& section) : section(section) {}
    const EyewearProfileSection section;
};

// The provider's sensor operations, served by the kit's services, which set
// them at start-up (until then a provider lists no sensors and has no
// settings).
struct DeviceProfileSensorServices
{
    // Fills the list with the platform sensors the profile has settings for;
    // false when the platform's list cannot be read.
    bool (*enumerateSensors)(const DeviceProfileProvider& provider, KitVector<SensorDeviceInfo>& sensors);
    // A new settings copy for a platform sensor type (not yet held), or null.
    SensorRates* (*sensorConfig)(const DeviceProfileProvider& provider, uint32_t platformType);
};
// Null puts the empty services back; the table is copied.
void SetDeviceProfileSensorServices(const DeviceProfileSensorServices* services);

// A plain 32-byte record a provider keeps for the services.
struct ProviderRecord
{
    uint8_t bytes[32] = {};
};

// Holds a device profile (shared) for the camera node and the services.
class DeviceProfileProvider : public KitRefCounted
{
public:
    DeviceProfileProvider() : m_Name("Default"), m_Profile(new DeviceProfile) {}
    // A provider of a profile the kit already holds (shared).
    explicit DeviceProfileProvider(DeviceProfile* profile) : m_Name("Default"), m_Profile(profile) {}
    const KitString& name() const { return m_Name; }
    DeviceProfile* profile() const { return m_Profile.get(); }
    // A new provider of the same kind sharing this profile (retained), with
    // its own copies of the name, the value, the records and the references
    // (each retained again); the value list starts empty. Null when it
    // cannot be had.
    virtual DeviceProfileProvider* clone() const;

    int32_t value = 0;
    KitVector<ProviderRecord> records;
    KitVector<int32_t> values;
    KitVector<SmartPtr<KitRefCounted>> references;

    // The profile camera entry of a camera index (-1: none).
    virtual int32_t profileIdForCamera(int32_t cameraIndex) const;
    // Modes of the entry for the device mode (0 when the entry is unknown).
    virtual int32_t modeCount(int32_t profileId, int32_t deviceMode) const;
    virtual bool mode(int32_t profileId, int32_t deviceMode, int32_t index, CameraVideoMode& out) const;
    virtual void modeSelected(int32_t profileId, int32_t deviceMode, int32_t index);
    virtual bool supportsMode(int32_t profileId, int32_t code) const;

    // Rebuilds the sensor list (the services' enumeration).
    bool enumerateSensors();
    // Enumerates when the list is empty, then copies it.
    KitVector<SensorDeviceInfo> getSensors();
    // The settings of a platform sensor type, or null.
    SmartPtr<SensorRates> getSensorConfig(uint32_t platformType) const;
    // 1 when forced, else the profile's gyro assist.
    int32_t getGyroAssist(int32_t forced) const { return forced != 0 ? 1 : m_Profile->gyroAssist; }

protected:
    // The copy of the base part clone makes.
    void copyBaseInto(DeviceProfileProvider& copy) const;

private:
    const CameraProfileEntry* entry(int32_t profileId, int32_t deviceMode) const;
    KitString m_Name;
    SmartPtr<DeviceProfile> m_Profile;
    KitMutex m_SensorLock;  // a leaf
    KitVector<SensorDeviceInfo> m_Sensors;  // under the sensor lock
};

// One capture mode of a camera-mode list, keyed by the two selection values
// the list is asked with.
class CameraModeItem : public KitRefCounted
{
public:
    CameraModeItem(int32_t first, int32_t second, const CameraVideoMode& mode) :
        first(first), second(second), mode(mode)
    {
    }
    const int32_t first;
    const int32_t second;
    const CameraVideoMode mode;
};

// The capture modes a provider offers for one camera, with the selection the
// camera asked for last. Holds a reference to each item; select and the
// lookups may come from the camera's thread and the kit's, so the list and
// the selection are under the list's lock (a leaf).
class CameraModeList : public KitRefCounted
{
public:
    // Holds a reference to the item; false (nothing held) for null or when
    // the list cannot grow.
    bool add(CameraModeItem* item);
    uint64_t count() const;
    void select(int32_t first, int32_t second);
    // The list's own lookup with the stored selection (-1, -4 until select).
    SmartPtr<CameraModeItem> current() const;
    // The first item whose two values are the ones given, or null. A provider
    // with its own matching rule overrides it.
    virtual SmartPtr<CameraModeItem> lookup(int32_t first, int32_t second) const;

private:
    mutable KitMutex m_Lock;
    KitVector<SmartPtr<CameraModeItem>> m_Items;  // under the lock
    int32_t m_Selection[2] = {-1, -4};              // under the lock
};

// The object through which a camera's settings are read and written; it has
// no state of its own (the provider's operations do the work).
class CameraSettingsAccess : public KitRefCounted
{
};

// The platform's provider: the base and three values and a factor of its own.
class PlatformDeviceProfileProvider : public DeviceProfileProvider
{
public:
    DeviceProfileProvider* clone() const override;
    int32_t platformValues[3] = {0, 0, 0};
    float platformFactor = 0;
};
}
