/*
 * Keeps the state of one eyewear display: what it can do, its stereo mode, its calibration
 * profiles and the matrices used for drawing. init matches a device profile against the display
 * and fills this state; for a see-through display it also reads the built-in matrices, loads the
 * profile file and configures the calibrator. Projection requests are then answered from the
 * camera's projection or, on see-through displays, from a stored profile or the built-in matrices.
 * Each change to a profile rewrites the whole file, and cameraStopped and cameraStarted save and
 * restore the stereo mode around a pause. No method here takes a lock.
 */
#include "Tracking/Api/EyewearSubsystem.h"

#include <cstring>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Core/PlatformCoreTesting.h"
#include "Tracking/Platform/Files/PlatformFiles.h"

namespace VRIX
{
namespace
{
// Steps of 5 reach the diagonal elements 0, 5, 10 and 15; the others keep the values a new
// EyewearMatrix starts with.
EyewearMatrix Identity()
{
    EyewearMatrix identity;
    for (int i = 0; i < 16; i += 5)
        identity.m[i] = 1.0f;
    return identity;
}

// One profile of the profile file: bytes only, so no padding.
struct ProfileRecord
{
    uint8_t start[2];  // 0xFFFD, little-endian
    uint8_t used;
    uint8_t active;
    uint8_t name[60];  // up to 30 UTF-16 units, little-endian, the rest zero
    uint8_t left[64];  // 16 floats in memory order
    uint8_t right[64];
    uint8_t end[2];  // 0xBFFF
};
static_assert(sizeof(ProfileRecord) == 194, "a profile record is 194 bytes");
// Two header bytes and ten records: 2 + 10 · 194 = 1942.
constexpr uint64_t kProfileFileSize = 2 + sizeof(ProfileRecord) * CalibrationProfileManager::kProfileCount;
static_assert(kProfileFileSize == 1942, "the profile file is 1,942 bytes");
constexpr uint8_t kProfileFileMagic = 0xEF;
constexpr uint8_t kProfileFileVersion = 1;
constexpr uint16_t kRecordStart = 0xFFFD;
constexpr uint16_t kRecordEnd = 0xBFFF;
// The new file is written under this name beside the old one, then renamed.
constexpr const char* kProfileFileDraft = ".vdecp.new";

const PLLocation kProfileLocation = {kPLLocationMedia, -1};

// Building the value from single bytes makes the file independent of the machine's byte order: FD
// FF reads as 0xFFFD.
uint16_t ReadLittle16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void WriteLittle16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// The reference to an array of exactly 16 lets the compiler refuse a matrix of another size.
EyewearMatrix FromProfile(const float (&matrix)[16])
{
    EyewearMatrix copy;
    for (int i = 0; i < 16; ++i)
        copy.m[i] = matrix[i];
    return copy;
}
}

// ---- the calibration profiles -----------------------------------------------------------

CalibrationProfileManager::CalibrationProfileManager() : m_Mono(Identity()), m_Left(Identity()), m_Right(Identity())
{
}

// Resets memory only; the profile file stays as it is.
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

// Other methods rely on this test: once it holds, they use profile(id) without checking for null
// again.
bool CalibrationProfileManager::isProfileUsed(int32_t id)
{
    const Profile* p = profile(id);
    return p != nullptr && p->used;
}

// IDs run from 1 to kProfileCount while the array starts at 0. An answer of 0 means that no
// profile is active.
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
    // Clearing all flags first keeps at most one profile active.
    for (Profile& p : m_Profiles)
        p.active = false;
    profile(id)->active = true;
    // The change stays in memory even when saving fails; the answer tells only whether it reached
    // the file.
    return save();
}

EyewearMatrix CalibrationProfileManager::getProjectionMatrix(int32_t id, int32_t eye)
{
    const Profile* p = profile(id);
    // Without a profile for the ID, the device's own matrices answer, and only here does mono have
    // a matrix of its own.
    if (p == nullptr)
        return eye == 2 ? m_Right : eye == 1 ? m_Left : m_Mono;
    // A profile stores two matrices, so mono (0) shares the right one, as it does in
    // setProjectionMatrix.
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
    // Storing a matrix is what makes a profile used. Naming or activating it is refused before
    // that, so the matrix has to come first.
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
    // The length is tested before the unit is read, so a longer name is cut at kNameUnits and
    // nothing beyond that is read.
    while (length < kNameUnits && name[length] != 0)
        ++length;
    profile(id)->name.assignUnits(name, length);
    return save();
}

// Replaces the whole entry, so the name, both matrices and the flags go together, and then
// rewrites the file.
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

// Writes every profile, used or not, to a draft and renames it over the real file only once all of
// it is written, flushed and closed. A failure before the rename leaves the previous file in
// place.
bool CalibrationProfileManager::save()
{
    KitLogger& log = KitLogger::instance();
    const PLLocatedPath draft = {kProfileFileDraft, &kProfileLocation};
    PLFile* file = PLFileOpen(&draft, kPLFileWrite | kPLFileCreate | kPLFileTruncate | kPLFileBinary);
    if (file == nullptr)
    {
        log.error("Error opening user calibration profile file, data will be lost");
        return false;
    }
    const uint8_t header[2] = {kProfileFileMagic, kProfileFileVersion};
    if (PLFileWrite(file, header, 1, 2) != 2)
    {
        PLFileClose(file);
        PLFileRemove(&draft);
        return false;
    }
    int32_t written = 0;
    for (const Profile& p : m_Profiles)
    {
        // Starting from zeros gives a short name its zero tail, which load takes as the end of the
        // name.
        ProfileRecord record = {};
        WriteLittle16(record.start, kRecordStart);
        record.used = p.used ? 1 : 0;
        record.active = p.active ? 1 : 0;
        const uint64_t units = p.name.length() < kNameUnits ? p.name.length() : kNameUnits;
        for (uint64_t i = 0; i < units; ++i)
            WriteLittle16(record.name + 2 * i, static_cast<uint16_t>(p.name.units()[i]));
        std::memcpy(record.left, p.left.m, sizeof(record.left));
        std::memcpy(record.right, p.right.m, sizeof(record.right));
        WriteLittle16(record.end, kRecordEnd);
        // One item of the record's size is written, so the result is 1 for a whole record and
        // anything else ends the loop with written too low.
        if (PLFileWrite(file, &record, sizeof(record), 1) != 1)
            break;
        ++written;
    }
    // A full disk can show only when the buffered bytes go out.
    const bool flushed = PLFileFlush(file) == 0;
    // Closed in a statement of its own, so that a failed flush can't skip the close.
    const bool closed = PLFileClose(file) == 0;
    const PLLocatedPath target = {kFileName, &kProfileLocation};
    // The rename stands last in the condition and runs only if everything before it succeeded.
    if (written < kProfileCount || !flushed || !closed || PLFileRename(&draft, &target) != 0)
    {
        PLFileRemove(&draft);
        PLGetLastError();
        log.error("Error writing user calibration profile file.");
        return false;
    }
    return true;
}

// Fills the profiles from the file. A missing file counts as success and leaves the profiles in
// memory unchanged. Otherwise the answer is true only if all records were read with both marks
// intact; records read before a problem stay loaded.
bool CalibrationProfileManager::load()
{
    KitLogger& log = KitLogger::instance();
    const PLLocatedPath path = {kFileName, &kProfileLocation};
    if (PLFileExists(&path) != 1)
    {
        log.warning("Calibration profile file does not exist or is not accessible, a new one will be created.");
        return true;
    }
    PLFile* file = PLFileOpen(&path, kPLFileRead | kPLFileBinary);
    if (file == nullptr)
    {
        log.error("Error opening calibration profile file.");
        return false;
    }
    uint8_t header[2];
    if (PLFileRead(file, header, 1, 2) != 2)
    {
        log.error("Error reading calibration profile file.");
        PLFileClose(file);
        return false;
    }
    if (header[0] != kProfileFileMagic)
    {
        log.error("Calibration file is corrupt, no profiles loaded.");
        PLFileClose(file);
        return false;
    }
    // A newer version only warns, and the records are still read in the known layout.
    if (header[1] > kProfileFileVersion)
        log.warning("Calibration file version is newer, profiles may fail to load.");
    int32_t loaded = 0;
    for (Profile& p : m_Profiles)
    {
        ProfileRecord record;
        if (PLFileRead(file, &record, sizeof(record), 1) != 1)
            break;
        // The read has already moved past this record, so the next one still lines up. The skipped
        // slot keeps its earlier contents and isn't counted.
        if (ReadLittle16(record.start) != kRecordStart)
            continue;
        // Only the value 1 counts as set; any other byte reads as false.
        p.used = record.used == 1;
        p.active = record.active == 1;
        char16_t units[kNameUnits];
        uint64_t length = 0;
        // A name that fills the whole field has no zero after it, so the unit limit has to end the
        // loop.
        while (length < kNameUnits && ReadLittle16(record.name + 2 * length) != 0)
        {
            units[length] = static_cast<char16_t>(ReadLittle16(record.name + 2 * length));
            ++length;
        }
        p.name.assignUnits(units, length);
        std::memcpy(p.left.m, record.left, sizeof(record.left));
        std::memcpy(p.right.m, record.right, sizeof(record.right));
        // The end mark is tested after the fields are copied: a record with a wrong one is kept
        // but makes the final answer false.
        if (ReadLittle16(record.end) == kRecordEnd)
            ++loaded;
    }
    PLFileClose(file);
    PLGetLastError();
    return loaded == kProfileCount;
}

void CalibrationProfileManager::readDeviceMatrices(const EyewearDescription& section)
{
    m_Left = FromProfile(section.leftTransformation);
    m_Right = FromProfile(section.rightTransformation);
    // Types 4 and 5 take their mono matrix from the left or the right eye. For other types m_Mono
    // keeps its previous value, which is the identity at construction.
    if (section.displayType == 4)
        m_Mono = m_Left;
    else if (section.displayType == 5)
        m_Mono = m_Right;
}

// ---- the sub-system -----------------------------------------------------------------------

EyewearSubsystem::EyewearSubsystem()
{
    findSensor();
    clearDevice();
}

// Looks up the optional sensor functions by name. The pointers may be null, so each use tests its
// pointer first.
void EyewearSubsystem::findSensor()
{
    m_SensorAvailable = reinterpret_cast<SensorFunction>(PLGetExtensionFunction("arpse"));
    m_SensorOpen = reinterpret_cast<SensorFunction>(PLGetExtensionFunction("arpso"));
    m_SensorClose = reinterpret_cast<SensorFunction>(PLGetExtensionFunction("arpsc"));
    PLGetLastError();
}

// Built on the first call; the language guarantees a single construction even if several threads
// arrive together.
EyewearSubsystem& EyewearSubsystem::instance()
{
    static EyewearSubsystem subsystem;
    return subsystem;
}

// Resets what describes the display. The camera projection, the profiles, the calibrator and the
// saved stereo mode stay, and setTestDevice resets those itself.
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

// Answers 1 when the profile matches the display and -2 when it is null or doesn't match. The old
// state is cleared first, so after a failure the device counts as unsupported.
int32_t EyewearSubsystem::init(const DeviceProfile* profile)
{
    clearDevice();
    if (profile == nullptr)
        return -2;
    const EyewearDescription& section = profile->eyewear;
    // Indexed by display type: types 2 and 3 share code 2, and types 4 and 5 become 3 and 4. Only
    // types 1 to 5 reach the table; others are logged and matched with code 0.
    static const int32_t kDisplayCodes[6] = {0, 1, 2, 2, 3, 4};
    int32_t code = 0;
    if (section.displayType >= 1 && section.displayType <= 5)
        code = kDisplayCodes[section.displayType];
    else
        KitLogger::instance().error("Unexpected error matching display type in Eyewear sub-system.");
    if (PLMatchDisplay(section.canonicalName.c_str(), code) != 1)
        return -2;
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
        // The result of load is not used, so an unreadable profile file doesn't stop the device
        // from starting; the built-in matrices are already in place.
        m_Profiles.readDeviceMatrices(section);
        m_Profiles.load();
        m_Calibrator.configure(section);
    }
    // Extensions a platform registers after the sub-system was made count too.
    findSensor();
    if (m_SensorAvailable != nullptr)
    {
        m_SensorEnabled = m_SensorAvailable() == 1;
        if (m_SensorEnabled && m_SensorOpen != nullptr && m_SensorOpen() == -1)
            KitLogger::instance().error("Failed to open predictive sensor");
    }
    m_ScreenOrientation = section.displayOrientation >= 1 && section.displayOrientation <= 3 ? section.displayOrientation : 0;
    m_SceneScale = section.defaultSceneScale;
    return 1;
}

void EyewearSubsystem::deinit()
{
    if (m_Supported && m_StereoCapable)
        PLEyewearSetStereo(0);
}

// With no supported device there is nothing to renew, which counts as success. Otherwise init runs
// again, and its -2 becomes 0.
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
        // The mode must be read before stereo is switched off, or cameraStarted would always
        // restore mono.
        m_SavedStereo = isStereoEnabled();
        PLEyewearSetStereo(0);
    }
    if (m_SensorEnabled && m_SensorClose != nullptr)
        m_SensorClose();
}

void EyewearSubsystem::cameraStarted()
{
    if (m_Supported)
    {
        // The file is read again, so changes made to it during the pause take effect.
        m_Profiles.load();
        setStereo(m_SavedStereo);
    }
    if (m_SensorEnabled && m_SensorOpen != nullptr)
        m_SensorOpen();
}

void EyewearSubsystem::updateCameraProjection(const EyewearMatrix& projection)
{
    m_CameraProjection = projection;
    // Without stretching, each eye covers half the width, so the horizontal scale doubles: 1.5
    // becomes 3. The stored copy is changed, not the caller's matrix.
    if (m_StereoCapable && !m_StereoStretched)
        m_CameraProjection.m[0] *= 2.0f;
}

bool EyewearSubsystem::isStereoEnabled() const
{
    return m_Supported && PLEyewearIsStereo() != 0;
}

bool EyewearSubsystem::setStereo(bool enable)
{
    // Switching on needs display code 2 or 3; switching off is allowed on any supported device.
    if (!m_Supported || (enable && m_DisplayCode != 2 && m_DisplayCode != 3))
        return false;
    return PLEyewearSetStereo(enable ? 1 : 0) == 1;
}

EyewearMatrix EyewearSubsystem::projectionMatrix(int32_t eye, int32_t profile)
{
    ++m_ProjectionRequests;
    // Without see-through the camera's projection answers for every eye and profile.
    if (!m_SeeThru)
        return m_CameraProjection;
    // -1 asks for the active profile and 0 passes through unchanged. With profile 2 active, a
    // request for an unused profile 3 gives profile 2; with none active it gives 0.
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

void EyewearSubsystem::setDisplayMatchForTests(bool match)
{
    static const PLEyewearStandIn kMatchOnly = {nullptr, nullptr, nullptr};
    PLSetEyewearStandInForTests(match ? &kMatchOnly : nullptr);
}

// Puts a described device in place without matching a display, loading profiles or opening the
// sensor. Null undoes this and also resets the projection, profiles, calibrator, saved stereo mode
// and request counter, so that one test doesn't affect the next.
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
        PLSetEyewearStandInForTests(nullptr);
        findSensor();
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
