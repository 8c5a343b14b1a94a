#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"

// The kit's eyewear device service: whether a supported eyewear display is
// there, its stereo and see-through properties, per-eye projections, the
// user-calibration profiles and the user calibrator. On this platform no
// display ever matches, so the sub-system reports no device; a test switch
// stands a device in with the answers a test gives it.
namespace VRIX
{
struct EyewearProfileSection;

// One user alignment reading (60 bytes): the target's pose in the camera
// frame (3 x 4, row by row), the drawn rectangle's half height and centre.
struct EyewearCalibrationReading
{
    float pose[12];
    float scale;
    float centerX;
    float centerY;
};
static_assert(sizeof(EyewearCalibrationReading) == 60, "a reading is fifteen 32-bit values");

struct EyewearMatrix
{
    float m[16] = {};
};

// The user-calibration interface of the device service. It validates its
// set-up and readings; the projection of a calibration is the answer a test
// sets until the solver comes with the calibration work itself.
class EyewearUserCalibrator
{
public:
    virtual ~EyewearUserCalibrator() = default;
    // False (and not initialised) for a surface or target side below 1.
    virtual bool init(int32_t surfaceWidth, int32_t surfaceHeight, int32_t targetWidth, int32_t targetHeight);
    virtual float getMinScaleHint() { return m_MinScaleHint; }
    virtual float getMaxScaleHint() { return m_MaxScaleHint; }
    virtual bool isStereoStretched() { return m_StereoStretched; }
    // False for fewer than two readings or before init.
    virtual bool getProjectionMatrix(const EyewearCalibrationReading* readings, int32_t count, float out[16]);

    // From the device profile's eyewear section, before the application's init.
    void configure(const EyewearProfileSection& section);
    // The viewport one eye sees.
    int32_t width() const { return m_Width; }
    int32_t height() const { return m_Height; }
    bool isInitialised() const { return m_Initialised; }
    // Back to the unconfigured state.
    void clear();

    // Tests: the answer and matrix of a calibration, and the readings of the last.
    void setCalibrationForTests(const float matrix[16], bool answer);
    const KitVector<EyewearCalibrationReading>& lastReadings() const { return m_LastReadings; }

private:
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_TargetWidth = 0;
    int32_t m_TargetHeight = 0;
    double m_EyeToScreenZ = 0;
    double m_EyeToCameraZ = 0;
    float m_MinScaleHint = 0;
    float m_MaxScaleHint = 0;
    bool m_StereoStretched = false;
    bool m_Initialised = false;
    EyewearMatrix m_Result;
    bool m_ResultAnswer = false;
    KitVector<EyewearCalibrationReading> m_LastReadings;
};

// Ten numbered user-calibration profiles (ids 1 to 10), each a name, a
// left-eye and a right-eye matrix, a used and an active flag; and three
// default matrices (mono, left, right) from the device profile. Every change
// is saved (kept in memory until the profile file comes with the calibration
// work; save answers true).
class CalibrationProfileManager
{
public:
    static constexpr int32_t kProfileCount = 10;
    static constexpr uint64_t kNameUnits = 30;

    CalibrationProfileManager();
    virtual ~CalibrationProfileManager() = default;
    virtual int32_t getMaxCount() { return kProfileCount; }
    virtual int32_t getUsedCount();
    virtual bool isProfileUsed(int32_t id);
    // The lowest active id, 0 when none is active.
    virtual int32_t getActiveProfile();
    virtual bool setActiveProfile(int32_t id);
    // Outside 1..10 the defaults (eye 2 right, eye 1 left, else mono); in
    // range eye 1 the left matrix, any other eye the right.
    virtual EyewearMatrix getProjectionMatrix(int32_t id, int32_t eye);
    // Eyes 0 and 2 store the right matrix, 1 the left, others nothing; the
    // profile becomes used either way. Outside 1..10: false.
    virtual bool setProjectionMatrix(int32_t id, int32_t eye, const EyewearMatrix& matrix);
    // Null for a profile that is not used.
    virtual const char16_t* getProfileName(int32_t id);
    // The first 30 units; false for null or a profile that is not used.
    virtual bool setProfileName(int32_t id, const char16_t* name);
    virtual bool clearProfile(int32_t id);
    // The defaults from the profile's two transformations (mono by display
    // type 4 or 5).
    virtual void readDeviceMatrices(const EyewearProfileSection& section);
    bool save() { return true; }
    // Every profile empty, the defaults identity.
    void clear();

private:
    struct Profile
    {
        bool used = false;
        bool active = false;
        KitWideString name;
        EyewearMatrix left;
        EyewearMatrix right;
    };
    Profile* profile(int32_t id) { return id >= 1 && id <= kProfileCount ? &m_Profiles[id - 1] : nullptr; }

    EyewearMatrix m_Mono;
    EyewearMatrix m_Left;
    EyewearMatrix m_Right;
    Profile m_Profiles[kProfileCount];
};

// What a device stood in by a test answers.
struct EyewearTestDevice
{
    bool seeThru = false;
    int32_t screenOrientation = 0;  // as the device reports it
    bool stereoCapable = false;
    bool stereoEnabled = false;
    bool stereoGLOnly = false;
    bool acceptsStereo = false;
    float sceneScale = 1.0f;
    EyewearMatrix cameraProjection;
    EyewearMatrix eyeMatrix;
};

// The process-wide eyewear sub-system, made on first use and kept.
class EyewearSubsystem
{
public:
    static EyewearSubsystem& instance();

    bool isSupportedDeviceDetected() const { return m_Supported; }
    bool isSeeThru() const { return m_Supported && m_Device.seeThru; }
    int32_t screenOrientation() const { return m_Supported ? m_Device.screenOrientation : 0; }
    bool isStereoCapable() const { return m_Supported && m_Device.stereoCapable; }
    bool isStereoEnabled() const { return m_Supported && m_Device.stereoEnabled; }
    bool isStereoGLOnly() const { return m_Supported && m_Device.stereoGLOnly; }
    // Refused without a device or when the device refuses.
    bool setStereo(bool enable);
    float defaultSceneScale() const { return m_Supported ? m_Device.sceneScale : 1.0f; }
    // See-through: the profile's matrix (profile 0 stays 0, -1 the active one,
    // an unused one falls back to the active one with a warning); otherwise
    // the camera projection.
    EyewearMatrix projectionMatrix(int32_t eye, int32_t profile);
    EyewearMatrix eyeMatrix() const;
    CalibrationProfileManager& profileManager() { return m_Profiles; }
    EyewearUserCalibrator& userCalibrator() { return m_Calibrator; }
    // How many projections were asked of the device (tests).
    uint64_t projectionRequests() const { return m_ProjectionRequests; }

    // Tests: stands a device in (null: none, every profile and the
    // calibrator back to their start).
    void setTestDevice(const EyewearTestDevice* device);

private:
    EyewearSubsystem();

    bool m_Supported = false;
    EyewearTestDevice m_Device;
    CalibrationProfileManager m_Profiles;
    EyewearUserCalibrator m_Calibrator;
    uint64_t m_ProjectionRequests = 0;
};
}
