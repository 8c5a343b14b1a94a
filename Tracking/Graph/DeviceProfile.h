#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Platform/PlatformSensors.h"

// The kit's device profile: how the camera, the sensors and the renderer
// are driven on the device the kit runs on. A profile's data (DeviceProfile)
// comes from a signed document, the built-in database or the device itself;
// the kit holds it through a view (DeviceProfileView, or the generated
// profile GeneratedDeviceProfile), which asks the platform for its cameras
// and sensors and chooses, per opened camera, the capture modes of a
// CameraModeSet. The camera and sensor nodes read the chosen modes and the
// sensor rates; the kit's services do the choosing and the defaults behind
// the hook table below (until they install it a view chooses nothing and
// has no defaults).
//
// Lock order: a view's selection lock, the view's lock, its profile data's
// lock, then a mode set's lock; a scratch profile made during a selection is
// never shared, so its locks nest inside. Mode views are copies, never
// changed once made, and are read without a lock.
namespace VRIX
{
// Device types, optimisation modes (also the camera's mode indices -1 to -3)
// and the directions of a document's camera lists.
constexpr int32_t kDeviceTypeMobile = -1;
constexpr int32_t kDeviceTypeEyewear = -2;
constexpr int32_t kModeDefault = -1;
constexpr int32_t kModeOptimizeSpeed = -2;
constexpr int32_t kModeOptimizeQuality = -3;
constexpr int32_t kModeNone = -4;
constexpr int32_t kProfileDirectionDefault = 0;
constexpr int32_t kProfileDirectionBack = 1;
constexpr int32_t kProfileDirectionFront = 2;

// Render methods of a performance set.
constexpr int32_t kRenderMethodRgb565Texture = 0;
constexpr int32_t kRenderMethodNv21Texture = 1;
constexpr int32_t kRenderMethodNv21StreamingTexture = 2;
constexpr int32_t kRenderMethodNv21TexturePlusSurface = 3;
constexpr int32_t kRenderMethodNv12Texture = 4;
constexpr int32_t kRenderMethodCameraSurface = 5;
constexpr int32_t kRenderMethodRgb565TexturePlusSurface = 6;
constexpr int32_t kRenderMethodBitmap = 7;

// What a mode's render method draws into.
constexpr uint32_t kRenderTargetTexture = 0x40000011;
constexpr uint32_t kRenderTargetTextureAndSurface = 0x40000012;
constexpr uint32_t kRenderTargetOther = 0x40000010;

// Camera feature flags; the first is always set.
constexpr uint32_t kCameraFeatureBase = 0x30000000;
constexpr uint32_t kCameraFeatureFlash = 0x00000002;
constexpr uint32_t kCameraFeatureAutofocus = 0x00000020;
constexpr uint32_t kCameraFeatureContinuousAutofocus = 0x00000040;
constexpr uint32_t kCameraFeatureExposure = 0x00002000;
constexpr uint32_t kCameraFeatureWhiteBalance = 0x00020000;
constexpr uint32_t kCameraFeatureDefaults = 0x30000062;

// The platform's OS kinds.
constexpr int32_t kOsKindAndroid = 0;
constexpr int32_t kOsKindIos = 1;
constexpr int32_t kOsKindDesktop = 2;
constexpr int32_t kOsKindUnknown = 3;

// A list of at most four values with its count (directions, interfaces,
// optimisation modes).
struct ProfileValueList
{
    static constexpr int32_t kCapacity = 4;
    int32_t values[kCapacity] = {0, 0, 0, 0};
    int32_t count = 0;

    // False (unchanged) when the list is full.
    bool add(int32_t value);
    bool contains(int32_t value) const;
    bool empty() const { return count == 0; }
};

// One calibration of a camera at an image size: principal point and focal
// length in pixels, eight distortion coefficients (those not given are 0).
struct CameraCalibrationEntry
{
    float principalPoint[2] = {0, 0};
    float focalLength[2] = {0, 0};
    float distortion[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t width = 0;
    int32_t height = 0;
};
static_assert(sizeof(CameraCalibrationEntry) == 56, "a calibration is fourteen 32-bit words");

// The values of one capture mode of the profile.
struct PerformanceSetValues
{
    int32_t deviceType = kDeviceTypeMobile;
    ProfileValueList modes;
    ProfileValueList cameras;
    int32_t captureWidth = 0;
    int32_t captureHeight = 0;
    float frameRate = 0;
    uint32_t pixelFormat = 0x10001109;
    int32_t rotation = 0;  // quarter turns
    int32_t renderRateLimit = 30;
    int32_t renderThreshold = 15;
    CameraCalibrationEntry calibration;  // filled during selection
    KitString preset;                    // the platform's capture-preset name
    int32_t previewWidth = 0;
    int32_t previewHeight = 0;
    int32_t detectionWidth = 0;  // 0, 0: the capture size
    int32_t detectionHeight = 0;
    int32_t trackingWidth = 0;  // 0, 0: the capture size
    int32_t trackingHeight = 0;
    int32_t renderMethod = kRenderMethodRgb565Texture;
    int32_t captureReflection = 0;  // 0 none, 1 horizontal, 2 vertical, 3 both
    int32_t previewReflection = 0;

    // Whether its camera list names one of the directions.
    bool namesDirection(const ProfileValueList& directions) const;
};

// One capture mode of the profile (copies are of its values).
class PerformanceSet : public KitRefCounted, public PerformanceSetValues
{
public:
    PerformanceSet() = default;
    explicit PerformanceSet(const PerformanceSetValues& values) : PerformanceSetValues(values) {}
};

// One camera of the profile: its features, the directions and camera
// interfaces it stands for, its calibrations by image size.
class CameraDescription : public KitRefCounted
{
public:
    CameraDescription() = default;
    void copyFrom(const CameraDescription& other);
    // A platform direction code: 0x10002010 matches a list holding 0,
    // 0x10002011 one holding a value below 2, 0x10002012 one holding 2.
    bool matchesDirection(uint32_t platformDirection) const;
    bool hasCalibrationOfSize(int32_t width, int32_t height) const;

    uint32_t featureFlags = kCameraFeatureDefaults;
    ProfileValueList directions;
    ProfileValueList interfaces;
    KitVector<CameraCalibrationEntry> calibrations;
    int32_t enabled = 1;
};

// One rate setting of a sensor type (a "SensorRate" of the document).
struct SensorRate
{
    int32_t rateMode = -5;  // -4 SLOW, -3 NORMAL, -2 FAST, -1 FASTEST; -5 not given
    int32_t sensorType = -1;  // 0 GYROSCOPE ... 6; -1 until the reader gives one
    int32_t accessMethod = 0;  // 0 NATIVE, 1 JAVA
    int32_t abstractUpdateInterval = 3;  // 1 LOWRATE ... 4 HIGHESTRATE
    int32_t absoluteUpdateInterval = 10000;  // microseconds
    int32_t enforceUpdateInterval = 0;
    int32_t sensorIndex = -1;
};
static_assert(sizeof(SensorRate) == 28, "a rate setting is seven 32-bit words");

// The rate settings of one sensor type (0-6: the platform's sensor codes
// 0x50000001-0x50000007).
struct SensorRateSet
{
    int32_t sensorType = 0;
    KitVector<SensorRate> rates;
};

// The eyewear geometry of a head-worn display.
struct EyewearDescription
{
    int32_t displayType = 0;  // 1 STEREO ... 5 MONO_RIGHT; 0 none
    KitString canonicalName;
    int32_t seeThrough = 0;
    int32_t displayOrientation = 0;  // 1 PORTRAIT, 2 LANDSCAPE_LEFT, 3 LANDSCAPE_RIGHT
    float eyeToCameraZ = 0;
    float eyeToScreenZ = 0;
    float calibrationMinScale = 0;
    float calibrationMaxScale = 0;
    float defaultSceneScale = 1.0f;
    // Row-major 4 x 4.
    float leftTransformation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float rightTransformation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// The profile's data. New records carry the defaults below until a reader
// or a view fills them; the lists own what they hold. Views that share the
// data change its lists (selection, generated defaults) under its lock.
class DeviceProfile : public Object
{
    VRIX_TYPE(DeviceProfile, Object)

public:
    DeviceProfile() = default;

    float version = 1.0f;
    KitVector<SmartPtr<PerformanceSet>> performanceSets;
    KitVector<SensorRateSet> sensorRateSets;
    int32_t gyroAssist = 2;  // 0 ON, 1 OFF, 2 AUTO
    int32_t supported = 1;
    int32_t refreshRate = 0;  // days
    KitString deviceName;
    KitString requestUrl;
    int32_t accelerationMode = 0;    // 0 AUTO, 1 CPU, 2 NEON, 3 DSP, 4 GPU, 5 C2D
    int32_t vectorAcceleration = 0;  // 0 AUTO, 1 CPU, 2 NEON
    int32_t gpuTiling = 1;           // 0 ON, 1 OFF, 2 AUTO
    int32_t gpuNpotTextures = 2;     // 0 ON, 1 OFF, 2 AUTO
    KitVector<SmartPtr<CameraDescription>> cameras;
    EyewearDescription eyewear;

    mutable KitMutex lock;  // the lists, when a view changes them
};

// A platform camera's capture size with its preset name.
struct CaptureSize
{
    int32_t width = 0;
    int32_t height = 0;
    KitString preset;
};

// What a mode's capture is opened with.
struct CaptureBlock
{
    int32_t width = 0;
    int32_t height = 0;
    float frameRate = 0;
    uint32_t format = 0;
    int32_t rotation = 0;
};

// One capture mode as a camera reads it: a copy of its performance set made
// with the mode set, so later changes to the profile's data never reach a
// camera that runs on it.
class CameraModeView : public KitRefCounted
{
public:
    // Null: a view without a set (render method -1, the other values the
    // defaults).
    explicit CameraModeView(const PerformanceSetValues* set);

    bool matchesDeviceType(int32_t deviceType) const;
    bool hasOptimisationMode(int32_t mode) const;
    const ProfileValueList& optimisationModes() const { return m_Set.modes; }
    CaptureBlock captureBlock() const;
    uint32_t pixelFormat() const { return m_Set.pixelFormat; }
    int32_t rotation() const { return m_Set.rotation; }
    int32_t renderRateLimit() const { return m_Set.renderRateLimit; }
    int32_t renderThreshold() const { return m_Set.renderThreshold; }
    const CameraCalibrationEntry& calibration() const { return m_Set.calibration; }
    int32_t previewWidth() const { return m_Set.previewWidth; }
    int32_t previewHeight() const { return m_Set.previewHeight; }
    // -1 for a view made without a set.
    int32_t renderMethod() const { return m_HasSet ? m_Set.renderMethod : -1; }
    // 0x10001102 for methods 0 and 6, 0x10001109 for 1-3, 0x10001107 for 4,
    // else 0x10001100.
    uint32_t renderPixelFormat() const;
    // kRenderTargetTexture for 0, 1, 2 and 4, kRenderTargetTextureAndSurface
    // for 3 and 6, else kRenderTargetOther.
    uint32_t renderTargetKind() const;
    const KitString& presetName() const { return m_Set.preset; }
    int32_t detectionWidth() const { return m_Set.detectionWidth; }
    int32_t detectionHeight() const { return m_Set.detectionHeight; }
    int32_t trackingWidth() const { return m_Set.trackingWidth; }
    int32_t trackingHeight() const { return m_Set.trackingHeight; }
    // Platform reflection codes: 0x10005021 horizontal, 0x10005022
    // vertical, 0x10005023 both, else 0x10005020.
    int32_t captureReflection() const { return ReflectionCode(m_Set.captureReflection); }
    int32_t previewReflection() const { return ReflectionCode(m_Set.previewReflection); }
    static int32_t ReflectionCode(int32_t reflection);

private:
    PerformanceSetValues m_Set;
    bool m_HasSet;
};

// The capture modes chosen for one opened camera, and the mode the camera
// selected last ((-1, -4) until then). Locked (a leaf): the camera's thread
// and the kit's may ask.
class CameraModeSet : public KitRefCounted
{
public:
    CameraModeSet(CameraDescription* description, const PLCameraRecord& camera);

    // How many of its modes match the device type.
    int32_t countModes(int32_t deviceType) const;
    // A position (whose mode matches the device type) or an optimisation
    // mode (-1 to -3: the first matching mode listing it); when nothing is
    // found for another device type than -1, the same for -1. Null when
    // none.
    SmartPtr<CameraModeView> getMode(int32_t deviceType, int32_t index) const;
    // getMode, remembering the pair on success and (-1, -4) on failure.
    SmartPtr<CameraModeView> selectMode(int32_t deviceType, int32_t index);
    // The mode of the remembered pair; null before a selection.
    SmartPtr<CameraModeView> selectedMode() const;
    void selection(int32_t& deviceType, int32_t& index) const;
    // Every bit of the mask among the camera's features.
    bool supportsFeature(uint32_t mask) const;
    // The value among the camera's interfaces (an empty list takes only 0).
    bool supportsInterface(int32_t value) const;
    // Holds a reference; false for null or when the list cannot grow.
    bool addMode(CameraModeView* mode);
    uint64_t modeCount() const;

    const PLCameraRecord& camera() const { return m_Camera; }
    CameraDescription* description() const { return m_Description.get(); }

private:
    int32_t findMode(int32_t deviceType, int32_t index) const;  // under the lock

    SmartPtr<CameraDescription> m_Description;
    PLCameraRecord m_Camera;
    mutable KitMutex m_Lock;
    KitVector<SmartPtr<CameraModeView>> m_Modes;  // under the lock
    int32_t m_SelectedDeviceType = -1;            // under the lock
    int32_t m_SelectedMode = kModeNone;           // under the lock
};

// The rate settings of one sensor type as a profile hands them out (a copy).
class SensorConfig : public KitRefCounted
{
public:
    SensorConfig(int32_t sensorType, const KitVector<SensorRate>& rates) : m_SensorType(sensorType)
    {
        m_Rates.assign(rates);
    }
    int32_t sensorType() const { return m_SensorType; }
    uint64_t rateCount() const { return m_Rates.size(); }
    bool hasRateMode(int32_t mode) const;
    // A non-negative value selects by position (null when out of range), a
    // negative one the first setting with that rate mode.
    const SensorRate* findRate(int32_t indexOrMode) const;

private:
    int32_t m_SensorType;
    KitVector<SensorRate> m_Rates;
};

// A copy of the profile's eyewear description.
class EyewearInfo : public KitRefCounted
{
public:
    explicit EyewearInfo(const EyewearDescription& description) : m_Description(description) {}
    int32_t getDisplayType() const { return m_Description.displayType; }
    KitString getCanonicalName() const { return m_Description.canonicalName; }
    bool isSeeThrough() const { return m_Description.seeThrough != 0; }
    int32_t getDisplayOrientation() const { return m_Description.displayOrientation; }
    float getEyeToCameraZ() const { return m_Description.eyeToCameraZ; }
    float getEyeToScreenZ() const { return m_Description.eyeToScreenZ; }
    float getCalibrationMinScale() const { return m_Description.calibrationMinScale; }
    float getCalibrationMaxScale() const { return m_Description.calibrationMaxScale; }
    float getDefaultSceneScale() const { return m_Description.defaultSceneScale; }
    struct Matrix
    {
        float m[16];
    };
    Matrix getLeftTransformation() const;
    Matrix getRightTransformation() const;

private:
    const EyewearDescription m_Description;
};

class DeviceProfileView;
class GeneratedDeviceProfile;

// What the kit's services do for the views (installed at start-up; null
// entries answer nothing).
struct DeviceProfileServices
{
    // The platform's OS kind (kOsKind*).
    int32_t (*osKind)();
    // Chooses the modes of a camera of a view of a document's data, or of a
    // generated profile: the index of the mode set appended, or -1.
    int32_t (*selectDocumentModes)(DeviceProfileView& view, const PLCameraRecord& camera);
    int32_t (*selectGeneratedModes)(GeneratedDeviceProfile& view, const PLCameraRecord& camera);
    // The generated profile's three modes for a description.
    bool (*generateDefaultModes)(GeneratedDeviceProfile& view, CameraDescription& description,
                                 const PLCameraRecord& camera, const KitVector<CaptureSize>& sizes);
    // The platform's sensor defaults into a generated profile's data.
    void (*buildSensorDefaults)(GeneratedDeviceProfile& view);
};
// Null puts the empty table back; the table is copied.
void SetDeviceProfileServices(const DeviceProfileServices* services);
// The services' OS kind, kOsKindUnknown without them.
int32_t DeviceOsKind();

// A text the platform answers under an extension key (two-call protocol):
// false (empty) when the extension is missing, fails or answers more than
// limit bytes.
bool ReadPlatformText(const char* key, KitString& out, uint32_t limit = 256);
// An integer extension ("ariis", "arignp", "arigmcf"); the fallback
// without it.
int32_t ReadPlatformInteger(const char* key, int32_t fallback);
// Whether the platform's extension list names the extension.
bool PlatformHasExtension(const char* name);

// The profile the kit holds: shared profile data with its name ("Default"
// when made without a document), the platform flag ("ariis"), the cameras
// and sensors the platform lists, and the mode sets chosen so far (one per
// opened camera). Locked; see the order above.
class DeviceProfileView : public KitRefCounted
{
public:
    // A view of a document's (or the database's) data.
    DeviceProfileView(DeviceProfile* profile, const KitString& name, int32_t platformFlag);
    ~DeviceProfileView() override;

    virtual float getVersion() const;
    virtual KitString getDeviceName() const;
    // The data's supported flag, and the view named after the data's device
    // or "Default".
    virtual bool isSupported() const;
    // AUTO (0) becomes NEON (2) on iOS, else CPU (1) with the platform flag
    // 0, else stays 0; the same for the vector acceleration.
    virtual int32_t getAccelerationMode() const;
    virtual int32_t getVectorAcceleration() const;
    // AUTO (2) is OFF (1) when the platform flag is set.
    virtual int32_t getTiling() const;
    virtual int32_t getNpotTextures() const;
    // The platform's cameras: at most one front and one back camera, in
    // platform order, without those whose description is disabled. False
    // when none (or the platform cannot list them).
    virtual bool enumerateCameras();
    virtual KitVector<PLCameraRecord> getCameras();
    // The platform's sensors this profile has a configuration for; true.
    virtual bool enumerateSensors();
    virtual KitVector<SensorDeviceInfo> getSensors();
    // The index of the camera's mode set, chosen now when there is none;
    // -1 when no modes can be had.
    virtual int32_t getCameraModeSet(const PLCameraRecord& camera);
    virtual bool hasCameraModeSet(const PLCameraRecord& camera);
    virtual bool isGyroAssistOn(int32_t forced) const;
    // 1 when forced, else the data's gyro assist.
    virtual int32_t getGyroAssist(int32_t forced) const;
    virtual SmartPtr<EyewearInfo> createEyewearInfo() const;
    virtual SmartPtr<CameraModeSet> getCameraModeSetForCamera(int32_t cameraId);
    // A new configuration of the first rate set of the platform sensor
    // code's type, or null.
    virtual SmartPtr<SensorConfig> getSensorConfig(uint32_t platformSensorCode);
    virtual SmartPtr<CameraModeSet> getCameraModeSetByIndex(int32_t index);
    virtual int32_t findCameraModeSet(int32_t cameraId);
    // Name, platform flag, the shared data and the three lists.
    virtual void assign(const DeviceProfileView& other);
    // The platform's capture sizes of the camera ("arcgacis"); false when
    // they cannot be read.
    virtual bool getCaptureImageSizes(const PLCameraRecord& camera, KitVector<CaptureSize>& sizes);

    DeviceProfile* profile() const { return m_Profile.get(); }
    KitString name() const;
    void setName(const KitString& name);
    int32_t platformFlag() const { return m_PlatformFlag; }
    // Appends a chosen mode set (the services' selection); its index, or -1.
    int32_t addCameraModeSet(CameraModeSet* set);
    uint64_t cameraModeSetCount();

protected:
    int32_t m_PlatformFlag;  // set while the view is its maker's alone
    // Serialises selections (a selection runs outside the view's lock: it
    // asks the view for its cameras and sets).
    KitMutex m_SelectionLock;

private:
    // The description matching a platform direction, under the data's lock.
    CameraDescription* matchingDescription(uint32_t direction) const;

    mutable KitMutex m_Lock;
    SmartPtr<DeviceProfile> m_Profile;
    KitString m_Name;                           // under the lock
    KitVector<PLCameraRecord> m_Cameras;        // under the lock
    KitVector<SensorDeviceInfo> m_Sensors;      // under the lock
    KitVector<SmartPtr<CameraModeSet>> m_Sets;  // under the lock
};

// The profile made on the device when no document names it ("Device
// Default" once its modes are generated): its data starts empty but for the
// platform's sensor defaults, and its camera descriptions come from the
// platform's cameras.
class GeneratedDeviceProfile : public DeviceProfileView
{
public:
    // Reads the platform's facts itself: the platform flag, the maximum
    // frequency, the processor count and the manufacturer, which with the
    // OS kind set the default render method.
    GeneratedDeviceProfile();
    GeneratedDeviceProfile(int32_t processorCount, int32_t platformFlag, int32_t defaultRenderMethod,
                           int32_t maxFrequency);
    // Render method 1 with the platform flag set, else 0.
    GeneratedDeviceProfile(int32_t processorCount, int32_t platformFlag, int32_t maxFrequency);

    // Adds a description for every listed camera that has none.
    bool enumerateCameras() override;
    int32_t getCameraModeSet(const PLCameraRecord& camera) override;
    // Without data of its own for the type, the platform defaults a scratch
    // generated profile builds, added to its data.
    SmartPtr<SensorConfig> getSensorConfig(uint32_t platformSensorCode) override;
    // Also the four generated-profile values.
    virtual void assignGenerated(const GeneratedDeviceProfile& other);
    virtual GeneratedDeviceProfile* clone() const;
    // The preset names of three positions of the camera's capture sizes.
    virtual bool getPresetNames(const int32_t (&indices)[3], KitString (&names)[3], const PLCameraRecord& camera);
    // The three "Device Default" modes of a description (the services').
    virtual bool generateDefaultModes(CameraDescription& description, const PLCameraRecord& camera,
                                      const KitVector<CaptureSize>& sizes);

    void setPlatformFlag(int32_t flag) { m_PlatformFlag = flag; }
    int32_t processorCount = 1;
    int32_t maxFrequency = 0;  // MHz; 0 unknown
    int32_t defaultRenderMethod = 0;
    float focalFactor = 0.84516f;

private:
    void finishConstruction();
};
}
