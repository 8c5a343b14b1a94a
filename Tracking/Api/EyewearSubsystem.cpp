#include "Tracking/Api/EyewearSubsystem.h"

#include <cstring>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
namespace
{
EyewearMatrix Identity()
{
    EyewearMatrix identity;
    for (int i = 0; i < 16; i += 5)
        identity.m[i] = 1.0f;
    return identity;
}

EyewearMatrix FromProfile(const ProfileMatrix4& matrix)
{
    EyewearMatrix copy;
    for (int i = 0; i < 16; ++i)
        copy.m[i] = matrix.m[i];
    return copy;
}
}

// ---- the calibration profiles -----------------------------------------------------------

CalibrationProfileManager::CalibrationProfileManager() : m_Mono(Identity()), m_Left(Identity()), m_Right(Identity())
{
}

void CalibrationProfileManager::clear()
{
    m_Mono = m_Left = m_Right = Identity();
    for (Profile& p : m_Profiles)
        p = Profile();
}

int32_t CalibrationProfileManager::getUsedCount()
{
    int32_t used = 0;
    for (const Profile& p : m_Profiles)
        used += p.used ? 1 : 0;
    return used;
}

bool CalibrationProfileManager::isProfileUsed(int32_t id)
{
    const Profile* p = profile(id);
    return p != nullptr && p->used;
}

int32_t CalibrationProfileManager::getActiveProfile()
{
    for (int32_t id = 1; id <= kProfileCount; ++id)
        if (m_Profiles[id - 1].active)
            return id;
    return 0;
}

bool CalibrationProfileManager::setActiveProfile(int32_t id)
{
    if (!isProfileUsed(id))
        return false;
    for (Profile& p : m_Profiles)
        p.active = false;
    profile(id)->active = true;
    return save();
}

EyewearMatrix CalibrationProfileManager::getProjectionMatrix(int32_t id, int32_t eye)
{
    const Profile* p = profile(id);
    if (p == nullptr)
        return eye == 2 ? m_Right : eye == 1 ? m_Left : m_Mono;
    return eye == 1 ? p->left : p->right;
}

bool CalibrationProfileManager::setProjectionMatrix(int32_t id, int32_t eye, const EyewearMatrix& matrix)
{
    Profile* p = profile(id);
    if (p == nullptr)
    {
        KitLogger::instance().error("Error: Attempt to store to invalid user calibration profile ID.");
        return false;
    }
    if (eye == 0 || eye == 2)
        p->right = matrix;
    else if (eye == 1)
        p->left = matrix;
    p->used = true;
    return save();
}

const char16_t* CalibrationProfileManager::getProfileName(int32_t id)
{
    return isProfileUsed(id) ? profile(id)->name.units() : nullptr;
}

bool CalibrationProfileManager::setProfileName(int32_t id, const char16_t* name)
{
    if (name == nullptr || !isProfileUsed(id))
        return false;
    uint64_t length = 0;
    while (length < kNameUnits && name[length] != 0)
        ++length;
    profile(id)->name.assignUnits(name, length);
    return save();
}

bool CalibrationProfileManager::clearProfile(int32_t id)
{
    if (!isProfileUsed(id))
    {
        KitLogger::instance().error("Error: Attempt to clear invalid user calibration profile.");
        return false;
    }
    *profile(id) = Profile();
    return save();
}

void CalibrationProfileManager::readDeviceMatrices(const EyewearProfileSection& section)
{
    m_Left = FromProfile(section.leftMatrix);
    m_Right = FromProfile(section.rightMatrix);
    if (section.displayType == 4)
        m_Mono = m_Left;
    else if (section.displayType == 5)
        m_Mono = m_Right;
}

// ---- the sub-system -----------------------------------------------------------------------

EyewearSubsystem::EyewearSubsystem()
{
    m_SensorAvailable = reinterpret_cast<SensorFunction>(PLGetExtensionFunction("arpse"));
    m_SensorOpen = reinterpret_cast<SensorFunction>(PLGetExtensionFunction("arpso"));
    m_SensorClose = reinterpret_cast<SensorFunction>(PLGetExtensionFunction("arpsc"));
    PLGetLastError();
    clearDevice();
}

EyewearSubsystem& EyewearSubsystem::instance()
{
    static EyewearSubsystem subsystem;
    return subsystem;
}

void EyewearSubsystem::clearDevice()
{
    m_Supported = m_SeeThru = m_StereoCapable = m_StereoStretched = m_StereoGLOnly = m_SensorEnabled = false;
    m_ScreenOrientation = 0;
    m_DisplayCode = 0;
    m_SceneScale = 1.0f;
    // Diagonal (1, 1, -1, 1), elements 12 and 13 negative zero.
    m_EyeMatrix = Identity();
    m_EyeMatrix.m[10] = -1.0f;
    m_EyeMatrix.m[12] = m_EyeMatrix.m[13] = -0.0f;
}

int32_t EyewearSubsystem::init(const DeviceProfile* profile)
{
    clearDevice();
    if (profile == nullptr)
        return -2;
    const EyewearProfileSection& section = profile->eyewear;
    static const int32_t kDisplayCodes[6] = {0, 1, 2, 2, 3, 4};
    int32_t code = 0;
    if (section.displayType >= 1 && section.displayType <= 5)
        code = kDisplayCodes[section.displayType];
    else
        KitLogger::instance().error("Unexpected error matching display type in Eyewear sub-system.");
    // The platform knows no eyewear display: only a test makes it match.
    if (code == 0 || !m_MatchForTests)
        return -2;
    PLEyewearSetDisplayType(nullptr, code);
    m_DisplayCode = code;
    m_Supported = true;
    m_StereoCapable = section.displayType >= 1 && section.displayType <= 3;
    m_StereoStretched = section.displayType == 2 || section.displayType == 3;
    m_StereoGLOnly = section.displayType == 3;
    if (section.displayType == 1)
        m_EyeMatrix.m[0] = 2.0f;
    if (section.seeThrough != 0)
    {
        m_SeeThru = true;
        m_Profiles.readDeviceMatrices(section);
        m_Calibrator.configure(section);
    }
    if (m_SensorAvailable != nullptr)
    {
        m_SensorEnabled = m_SensorAvailable() == 1;
        if (m_SensorEnabled && m_SensorOpen != nullptr && m_SensorOpen() == -1)
            KitLogger::instance().error("Failed to open predictive sensor");
    }
    m_ScreenOrientation = section.orientationCode >= 1 && section.orientationCode <= 3 ? section.orientationCode : 0;
    m_SceneScale = section.sceneScale;
    return 1;
}

void EyewearSubsystem::deinit()
{
    if (m_Supported && m_StereoCapable)
        PLEyewearSetStereo(0);
}

int32_t EyewearSubsystem::deviceProfileChanged(const DeviceProfile* profile)
{
    if (!m_Supported)
        return 1;
    return init(profile) == 1 ? 1 : 0;
}

void EyewearSubsystem::cameraStopped()
{
    if (m_Supported)
    {
        m_SavedStereo = isStereoEnabled();
        PLEyewearSetStereo(0);
    }
    if (m_SensorEnabled && m_SensorClose != nullptr)
        m_SensorClose();
}

void EyewearSubsystem::cameraStarted()
{
    if (m_Supported)
        setStereo(m_SavedStereo);
    if (m_SensorEnabled && m_SensorOpen != nullptr)
        m_SensorOpen();
}

void EyewearSubsystem::updateCameraProjection(const EyewearMatrix& projection)
{
    m_CameraProjection = projection;
    if (m_StereoCapable && !m_StereoStretched)
        m_CameraProjection.m[0] *= 2.0f;
}

bool EyewearSubsystem::isStereoEnabled() const
{
    return m_Supported && PLEyewearIsStereo() != 0;
}

bool EyewearSubsystem::setStereo(bool enable)
{
    if (!m_Supported || (enable && m_DisplayCode != 2 && m_DisplayCode != 3))
        return false;
    return PLEyewearSetStereo(enable ? 1 : 0) == 1;
}

EyewearMatrix EyewearSubsystem::projectionMatrix(int32_t eye, int32_t profile)
{
    ++m_ProjectionRequests;
    if (!m_SeeThru)
        return m_CameraProjection;
    int32_t chosen = profile;
    if (profile == -1)
        chosen = m_Profiles.getActiveProfile();
    else if (profile != 0 && !m_Profiles.isProfileUsed(profile))
    {
        KitLogger::instance().warning("Request for empty calibration profile, falling back to active profile.");
        chosen = m_Profiles.getActiveProfile();
    }
    return m_Profiles.getProjectionMatrix(chosen, eye);
}

void EyewearSubsystem::setTestDevice(const EyewearTestDevice* device)
{
    clearDevice();
    if (device == nullptr)
    {
        PLEyewearSetStereo(0);
        PLEyewearSetDisplayType(nullptr, 0);
        m_CameraProjection = EyewearMatrix();
        m_Profiles.clear();
        m_Calibrator.clear();
        m_MatchForTests = false;
        m_SavedStereo = false;
        m_ProjectionRequests = 0;
        return;
    }
    m_Supported = true;
    m_SeeThru = device->seeThru;
    m_ScreenOrientation = device->screenOrientation;
    m_StereoCapable = device->stereoCapable;
    m_StereoStretched = device->stereoStretched;
    m_StereoGLOnly = device->stereoGLOnly;
    m_DisplayCode = device->displayCode;
    PLEyewearSetDisplayType(nullptr, device->displayCode);
    m_SceneScale = device->sceneScale;
    m_CameraProjection = device->cameraProjection;
    m_EyeMatrix = device->eyeMatrix;
}
}
