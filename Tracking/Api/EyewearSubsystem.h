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
struct EyewearDescription;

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

// Estimates, from alignment readings, the eye's pose relative to the camera
// and the eye's projection onto the display (all arithmetic in doubles).
// Points are in display units for the image (y up, height 2; x scaled to
// [-1, 1]) and in the pose's length unit for the objects (camera frame).
class ProjectionSolver
{
public:
    struct Point2
    {
        double v[2];
    };
    struct Point3
    {
        double v[3];
    };
    struct Matrix3
    {
        double m[9];
    };

    ProjectionSolver();
    virtual ~ProjectionSolver() = default;
    // The row-major 4 x 4 projection of camera-frame points into OpenGL clip
    // space for a display of width x height with the given near and far
    // planes, eye-to-screen distance e and eye-to-camera distance z. False
    // when a solve is singular or the result is not finite.
    virtual bool solve(double width, double height, double nearPlane, double farPlane, double e, double z,
                       float out[16]);

    // Image point i and object point i belong together.
    KitVector<Point2>& imagePoints() { return m_ImagePoints; }
    KitVector<Point3>& objectPoints() { return m_ObjectPoints; }
    // The solved eye pose (eye = R . camera + t) and the intrinsics before
    // and after refinement (cx, cy, f, s).
    const double* rotation() const { return m_Rotation; }
    const double* translation() const { return m_Translation; }
    const double* initialIntrinsics() const { return &m_Cx; }
    const double* refinedIntrinsics() const { return &m_RefinedCx; }

    // The orthogonal iteration of the pose for the current intrinsics.
    bool solvePose(double absoluteTolerance, double relativeTolerance, int32_t iterationLimit);
    // Levenberg-Marquardt over the four intrinsics; false when the damped
    // system became singular (the last accepted intrinsics are kept).
    bool refineIntrinsics(int32_t iterationLimit);
    // The eye's rotation (orthonormalised) and translation for the refined
    // intrinsics x = (cx', cy', f', s').
    void eyePose(const double x[4], double rotation[9], double translation[3]) const;

private:
    double costAt(const double x[4], const double poseX[4], double* residuals) const;

    KitVector<Point2> m_ImagePoints;
    KitVector<Point3> m_ObjectPoints;
    KitVector<Point3> m_Rays;
    double m_Cx = 0, m_Cy = 0, m_F = 0, m_S = 0;
    double m_RefinedCx = 0, m_RefinedCy = 0, m_RefinedF = 0, m_RefinedS = 0;
    double m_Rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double m_Translation[3] = {0, 0, 0};
    double m_Aspect = 0;
    KitVector<Matrix3> m_LineOfSight;
    double m_T[9] = {};
};

// The user calibrator: turns alignment readings into a projection for one
// eye (column-major, OpenGL layout).
class EyewearUserCalibrator
{
public:
    virtual ~EyewearUserCalibrator() = default;
    // False (and not initialised) for a surface or target side below 1.
    virtual bool init(int32_t surfaceWidth, int32_t surfaceHeight, int32_t targetWidth, int32_t targetHeight);
    virtual float getMinScaleHint() { return m_MinScaleHint; }
    virtual float getMaxScaleHint() { return m_MaxScaleHint; }
    virtual bool isStereoStretched() { return m_StereoStretched; }
    // False for fewer than two readings, before init, and when the readings
    // give no finite projection.
    virtual bool getProjectionMatrix(const EyewearCalibrationReading* readings, int32_t count, float out[16]);

    // From the device profile's eyewear section, before the application's init.
    void configure(const EyewearDescription& section);
    // The viewport one eye sees.
    int32_t width() const { return m_Width; }
    int32_t height() const { return m_Height; }
    bool isInitialised() const { return m_Initialised; }
    const ProjectionSolver& solver() const { return m_Solver; }
    // Back to the unconfigured state.
    void clear();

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
    ProjectionSolver m_Solver;
};

// Ten numbered user-calibration profiles (ids 1 to 10), each a name, a
// left-eye and a right-eye matrix, a used and an active flag; and three
// default matrices (mono, left, right) from the device profile. Every change
// is saved to the profile file ".vdecp" in the kit's media folder (1,942
// bytes: a magic byte 0xEF, the version 1, then ten 194-byte records). A
// save writes a new file beside the old one and puts it in place only when
// every byte is written, so a failed save loses nothing already stored.
class CalibrationProfileManager
{
public:
    static constexpr int32_t kProfileCount = 10;
    static constexpr uint64_t kNameUnits = 30;
    static constexpr const char* kFileName = ".vdecp";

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
    virtual void readDeviceMatrices(const EyewearDescription& section);
    // Reads the profile file: true when it is missing (nothing changes) or
    // all ten records were read whole; a record without its start marker
    // leaves its slot as it was.
    virtual bool load();
    // Writes all ten profiles; false (the profiles stay as they are in
    // memory, the file as it was) when the file cannot be written whole.
    bool save();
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

class DeviceProfile;

// What a device stood in by a test answers (the platform's display match
// never succeeds here).
struct EyewearTestDevice
{
    bool seeThru = false;
    int32_t screenOrientation = 0;  // as the device reports it
    bool stereoCapable = false;
    bool stereoStretched = false;
    bool stereoGLOnly = false;
    // The platform's display code the device matched (stereo can be switched
    // on only for codes 2 and 3).
    int32_t displayCode = 0;
    float sceneScale = 1.0f;
    EyewearMatrix cameraProjection;
    EyewearMatrix eyeMatrix;
};

// The process-wide eyewear sub-system, made on first use and kept. It runs
// on the engine's main thread (the camera hooks on the thread that starts
// and stops the camera) and takes no lock.
class EyewearSubsystem
{
public:
    static EyewearSubsystem& instance();

    // Learns the device from the profile: -2 without a profile or when the
    // platform matches no display; else 1, with the stereo properties of the
    // display type, and for a see-through display the profiles' defaults and
    // the calibrator's configuration.
    int32_t init(const DeviceProfile* profile);
    // Switches platform stereo off on a stereo device.
    void deinit();
    // A new profile: init again when a device is supported (0 when that
    // fails), else 1.
    int32_t deviceProfileChanged(const DeviceProfile* profile);
    // Around every camera start and stop: the stereo state is kept while the
    // camera is stopped, and the predictive sensor closed.
    void cameraStopped();
    void cameraStarted();
    // The projection of the camera's calibration (near 10, far 5000); a
    // stereo device that does not stretch doubles element 0.
    void updateCameraProjection(const EyewearMatrix& projection);

    bool isSupportedDeviceDetected() const { return m_Supported; }
    bool isSeeThru() const { return m_SeeThru; }
    int32_t screenOrientation() const { return m_ScreenOrientation; }
    bool isStereoCapable() const { return m_StereoCapable; }
    bool isStereoEnabled() const;
    bool isStereoGLOnly() const { return m_StereoGLOnly; }
    // Refused without a device; switching on only for display codes 2 and 3
    // and when the platform takes it.
    bool setStereo(bool enable);
    float defaultSceneScale() const { return m_SceneScale; }
    // See-through: the profile's matrix (profile 0 stays 0, -1 the active one,
    // an unused one falls back to the active one with a warning); otherwise
    // the camera projection.
    EyewearMatrix projectionMatrix(int32_t eye, int32_t profile);
    const EyewearMatrix& eyeMatrix() const { return m_EyeMatrix; }
    CalibrationProfileManager& profileManager() { return m_Profiles; }
    EyewearUserCalibrator& userCalibrator() { return m_Calibrator; }
    // How many projections were asked of the device (tests).
    uint64_t projectionRequests() const { return m_ProjectionRequests; }

    // Tests: the platform's display match succeeds, with no predictive
    // sensor (off: it never does). The platform's eyewear stand-in
    // (PLSetEyewearStandInForTests) also supplies the sensor.
    void setDisplayMatchForTests(bool match);
    // Tests: stands a device in with these answers (null: none, and every
    // profile, the calibrator and the platform's eyewear stand-in back to
    // their start).
    void setTestDevice(const EyewearTestDevice* device);

private:
    using SensorFunction = int32_t (*)();
    EyewearSubsystem();
    // No device: every flag clear, scale 1, the eye matrix reset.
    void clearDevice();
    // The platform's predictive-sensor extensions, by name.
    void findSensor();

    bool m_Supported = false;
    bool m_SeeThru = false;
    bool m_StereoCapable = false;
    bool m_StereoStretched = false;
    bool m_StereoGLOnly = false;
    bool m_SensorEnabled = false;
    bool m_SavedStereo = false;
    int32_t m_ScreenOrientation = 0;
    int32_t m_DisplayCode = 0;
    float m_SceneScale = 1.0f;
    EyewearMatrix m_CameraProjection;
    EyewearMatrix m_EyeMatrix;
    CalibrationProfileManager m_Profiles;
    EyewearUserCalibrator m_Calibrator;
    // The platform's predictive-sensor extensions: availability, open, close.
    SensorFunction m_SensorAvailable = nullptr;
    SensorFunction m_SensorOpen = nullptr;
    SensorFunction m_SensorClose = nullptr;
    uint64_t m_ProjectionRequests = 0;
};
}
