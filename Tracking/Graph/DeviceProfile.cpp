/*
 * Answers what the device offers: cameras, capture modes, sensors, acceleration and eyewear data.
 * A view joins a profile record, which several views may share, with its own caches; platform
 * queries fill an empty cache on first use, and mode sets are made on demand by installed service
 * functions. The generated profile extends the view by filling its record from the platform and
 * those services. The record's lock guards the record and m_Lock guards the caches; the two are
 * not nested here, so keep them apart. m_SelectionLock is taken before either.
 */
#include "Tracking/Graph/DeviceProfile.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(DeviceProfile, "DeviceProfile")

namespace
{
// Set at start-up by the services; read by every view.
std::atomic<decltype(DeviceProfileServices::osKind)> g_OsKind{nullptr};
// Users load each pointer into a local before testing it, so a store of null cannot fall between
// the test and the call.
std::atomic<decltype(DeviceProfileServices::selectDocumentModes)> g_SelectDocument{nullptr};
std::atomic<decltype(DeviceProfileServices::selectGeneratedModes)> g_SelectGenerated{nullptr};
std::atomic<decltype(DeviceProfileServices::generateDefaultModes)> g_GenerateModes{nullptr};
std::atomic<decltype(DeviceProfileServices::buildSensorDefaults)> g_SensorDefaults{nullptr};

// Platform sensor codes 0x50000001-0x50000007 are the profile's types 0-6.
constexpr uint32_t kFirstSensorCode = 0x50000001;
constexpr uint32_t kLastSensorCode = 0x50000007;

bool ValidSensorCode(uint32_t code)
{
    return code >= kFirstSensorCode && code <= kLastSensorCode;
}

// The caller must hold the record's lock. The result points into the vector, so it must be used
// before the lock goes or a rate set is added.
const SensorRateSet* FindRateSet(const DeviceProfile& data, int32_t type)
{
    for (const SensorRateSet& set : data.sensorRateSets)
        if (set.sensorType == type)
            return &set;
    return nullptr;
}
}

void SetDeviceProfileServices(const DeviceProfileServices* services)
{
    // Null services clear all five functions. Later queries then fall back: unknown OS kind, no
    // mode set (-1), no default modes and no sensor defaults.
    g_OsKind.store(services != nullptr ? services->osKind : nullptr);
    g_SelectDocument.store(services != nullptr ? services->selectDocumentModes : nullptr);
    g_SelectGenerated.store(services != nullptr ? services->selectGeneratedModes : nullptr);
    g_GenerateModes.store(services != nullptr ? services->generateDefaultModes : nullptr);
    g_SensorDefaults.store(services != nullptr ? services->buildSensorDefaults : nullptr);
}

int32_t DeviceOsKind()
{
    const auto osKind = g_OsKind.load();
    return osKind != nullptr ? osKind() : kOsKindUnknown;
}

bool PlatformHasExtension(const char* name)
{
    const char* list = PLGetString(kPLStringExtensions);
    return list != nullptr && name != nullptr && std::strstr(list, name) != nullptr;
}

// Asks twice: first with no buffer to learn the size, then with a buffer of that size. The output
// is emptied at the start, so it is empty after any failure.
bool ReadPlatformText(const char* key, KitString& out, uint32_t limit)
{
    out = KitString();
    auto function = reinterpret_cast<PLTextQueryFunction>(PLGetExtensionFunction(key));
    if (function == nullptr)
    {
        PLGetLastError();
        return false;
    }
    uint32_t size = 0;
    // The size is checked before it is used for an allocation; with a limit of 128, a reported 129
    // is refused.
    if (function(nullptr, &size) != 0 || size == 0 || size > limit)
    {
        PLGetLastError();
        return false;
    }
    KitVector<char> text;
    if (!text.resize(size))
        return false;
    uint32_t filled = size;
    if (function(text.data(), &filled) != 0)
    {
        PLGetLastError();
        return false;
    }
    // Overwriting the last byte keeps the string inside the buffer even if the query wrote no
    // terminator; a size of 8 leaves at most 7 characters.
    text[size - 1] = '\0';
    out = KitString(text.data());
    return true;
}

// The fallback covers only a function that cannot be found; whatever a found function returns is
// passed on unchanged.
int32_t ReadPlatformInteger(const char* key, int32_t fallback)
{
    auto function = reinterpret_cast<PLIntegerQueryFunction>(PLGetExtensionFunction(key));
    if (function == nullptr)
    {
        PLGetLastError();
        return fallback;
    }
    return function();
}

// ---- records --------------------------------------------------------------------

bool ProfileValueList::add(int32_t value)
{
    // A full list refuses the value and stays as it was. The last accepted add happens at count
    // kCapacity - 1.
    if (count < 0 || count >= kCapacity)
        return false;
    values[count++] = value;
    return true;
}

bool ProfileValueList::contains(int32_t value) const
{
    // The second bound keeps the read inside the array even when count is larger than the
    // capacity.
    for (int32_t i = 0; i < count && i < kCapacity; ++i)
        if (values[i] == value)
            return true;
    return false;
}

// True when the two lists share at least one value, so an empty list on either side gives false.
bool PerformanceSetValues::namesDirection(const ProfileValueList& directions) const
{
    for (int32_t i = 0; i < directions.count && i < ProfileValueList::kCapacity; ++i)
        if (cameras.contains(directions.values[i]))
            return true;
    return false;
}

void CameraDescription::copyFrom(const CameraDescription& other)
{
    featureFlags = other.featureFlags;
    directions = other.directions;
    interfaces = other.interfaces;
    calibrations.assign(other.calibrations);
    enabled = other.enabled;
}

bool CameraDescription::matchesDirection(uint32_t platformDirection) const
{
    for (int32_t i = 0; i < directions.count && i < ProfileValueList::kCapacity; ++i)
    {
        const int32_t value = directions.values[i];
        // Default and front need an exact value, but back accepts each value below
        // kProfileDirectionFront. The numeric order of the profile direction constants therefore
        // matters. An empty list matches nothing.
        if ((platformDirection == kARCameraDirectionDefault && value == kProfileDirectionDefault) ||
            (platformDirection == kARCameraDirectionBack && value < kProfileDirectionFront) ||
            (platformDirection == kARCameraDirectionFront && value == kProfileDirectionFront))
            return true;
    }
    return false;
}

bool CameraDescription::hasCalibrationOfSize(int32_t width, int32_t height) const
{
    for (const CameraCalibrationEntry& entry : calibrations)
        if (entry.width == width && entry.height == height)
            return true;
    return false;
}

// ---- mode views and sets -----------------------------------------------------------

CameraModeView::CameraModeView(const PerformanceSetValues* set) : m_HasSet(set != nullptr)
{
    // The set is copied, so later changes to the caller's set do not reach this view. With no set,
    // m_HasSet is the only record that the values are not from a profile.
    if (set != nullptr)
        m_Set = *set;
}

bool CameraModeView::matchesDeviceType(int32_t deviceType) const
{
    return m_Set.deviceType == deviceType;
}

bool CameraModeView::hasOptimisationMode(int32_t mode) const
{
    return m_Set.modes.contains(mode);
}

CaptureBlock CameraModeView::captureBlock() const
{
    return CaptureBlock{m_Set.captureWidth, m_Set.captureHeight, m_Set.frameRate, m_Set.pixelFormat,
                        m_Set.rotation};
}

// The surface variants return the same code as their texture-only forms; that difference is
// reported by renderTargetKind, so a new render method needs a case in both switches.
uint32_t CameraModeView::renderPixelFormat() const
{
    switch (renderMethod())
    {
        case kRenderMethodRgb565Texture:
        case kRenderMethodRgb565TexturePlusSurface:
            return 0x10001102;
        case kRenderMethodNv21Texture:
        case kRenderMethodNv21StreamingTexture:
        case kRenderMethodNv21TexturePlusSurface:
            return 0x10001109;
        case kRenderMethodNv12Texture:
            return 0x10001107;
        default:
            return 0x10001100;
    }
}

uint32_t CameraModeView::renderTargetKind() const
{
    switch (renderMethod())
    {
        case kRenderMethodRgb565Texture:
        case kRenderMethodNv21Texture:
        case kRenderMethodNv21StreamingTexture:
        case kRenderMethodNv12Texture:
            return kRenderTargetTexture;
        case kRenderMethodNv21TexturePlusSurface:
        case kRenderMethodRgb565TexturePlusSurface:
            return kRenderTargetTextureAndSurface;
        default:
            return kRenderTargetOther;
    }
}

// Values 1 to 3 are added to the base code, so 2 gives 0x10005022; other values, negatives
// included, give the base 0x10005020.
int32_t CameraModeView::ReflectionCode(int32_t reflection)
{
    switch (reflection)
    {
        case 1:
            return 0x10005021;
        case 2:
            return 0x10005022;
        case 3:
            return 0x10005023;
        default:
            return 0x10005020;
    }
}

CameraModeSet::CameraModeSet(CameraDescription* description, const PLCameraRecord& camera)
    : m_Description(description), m_Camera(camera)
{
}

int32_t CameraModeSet::countModes(int32_t deviceType) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    int32_t count = 0;
    // Counts exact matches only, without the mobile fallback of findMode, so the count can be 0
    // for a type for which getMode still returns a mode.
    for (const SmartPtr<CameraModeView>& mode : m_Modes)
        count += mode->matchesDeviceType(deviceType) ? 1 : 0;
    return count;
}

// The caller must hold m_Lock. The asked type is tried first, then mobile. A position counts
// through the whole list, not within one type: if entry 0 is a mobile mode, asking for another
// type at 0 fails the first pass and returns 0 in the second.
int32_t CameraModeSet::findMode(int32_t deviceType, int32_t index) const
{
    for (int32_t type : {deviceType, kDeviceTypeMobile})
    {
        if (index >= 0 && static_cast<uint64_t>(index) < m_Modes.size() &&
            m_Modes[static_cast<uint64_t>(index)]->matchesDeviceType(type))
            return index;
        // The named modes are searched for rather than used as positions; the first entry in list
        // order with the right type and optimisation mode wins.
        if (index == kModeDefault || index == kModeOptimizeSpeed || index == kModeOptimizeQuality)
            for (uint64_t i = 0; i < m_Modes.size(); ++i)
                if (m_Modes[i]->matchesDeviceType(type) && m_Modes[i]->hasOptimisationMode(index))
                    return static_cast<int32_t>(i);
        // A mobile request has already had its only useful pass; the second would repeat it.
        if (deviceType == kDeviceTypeMobile)
            break;
    }
    return -1;
}

SmartPtr<CameraModeView> CameraModeSet::getMode(int32_t deviceType, int32_t index) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const int32_t found = findMode(deviceType, index);
    // The returned pointer holds its own reference, so the mode can be used after the lock is
    // released.
    return found >= 0 ? m_Modes[static_cast<uint64_t>(found)] : SmartPtr<CameraModeView>();
}

SmartPtr<CameraModeView> CameraModeSet::selectMode(int32_t deviceType, int32_t index)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const int32_t found = findMode(deviceType, index);
    if (found < 0)
    {
        // A failed selection also drops the earlier one; callers cannot count on the previous mode
        // staying selected.
        m_SelectedDeviceType = kDeviceTypeMobile;
        m_SelectedMode = kModeNone;
        return SmartPtr<CameraModeView>();
    }
    // Stores the request, not the position found. selectedMode repeats the search, so if a mobile
    // mode was chosen as fallback, a matching mode added later for the asked type takes its place.
    m_SelectedDeviceType = deviceType;
    m_SelectedMode = index;
    return m_Modes[static_cast<uint64_t>(found)];
}

SmartPtr<CameraModeView> CameraModeSet::selectedMode() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const int32_t found = findMode(m_SelectedDeviceType, m_SelectedMode);
    return found >= 0 ? m_Modes[static_cast<uint64_t>(found)] : SmartPtr<CameraModeView>();
}

void CameraModeSet::selection(int32_t& deviceType, int32_t& index) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    deviceType = m_SelectedDeviceType;
    index = m_SelectedMode;
}

bool CameraModeSet::supportsFeature(uint32_t mask) const
{
    // All bits of the mask must be present: flags 0x2 fail a mask of 0x6. A mask of 0 passes
    // whenever there is a description.
    return m_Description != nullptr && (m_Description->featureFlags & mask) == mask;
}

bool CameraModeSet::supportsInterface(int32_t value) const
{
    if (m_Description == nullptr)
        return false;
    // An empty list stands for interface 0 alone. Once the list has entries, 0 is supported only
    // if it is listed.
    if (m_Description->interfaces.empty())
        return value == 0;
    return m_Description->interfaces.contains(value);
}

bool CameraModeSet::addMode(CameraModeView* mode)
{
    // Refusing null here is what lets countModes and findMode call through the entries without a
    // test.
    if (mode == nullptr)
        return false;
    SmartPtr<CameraModeView> held(mode);
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Modes.pushBack(held);
}

uint64_t CameraModeSet::modeCount() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Modes.size();
}

bool SensorConfig::hasRateMode(int32_t mode) const
{
    for (const SensorRate& rate : m_Rates)
        if (rate.rateMode == mode)
            return true;
    return false;
}

// Zero and above is a position, below zero a rate mode. With two rates, 1 gives the second, 2
// gives null, and -1 gives the first rate whose mode is -1. The pointer refers into this config
// and must not outlive it.
const SensorRate* SensorConfig::findRate(int32_t indexOrMode) const
{
    if (indexOrMode >= 0)
        return static_cast<uint64_t>(indexOrMode) < m_Rates.size() ? &m_Rates[static_cast<uint64_t>(indexOrMode)]
                                                                    : nullptr;
    for (const SensorRate& rate : m_Rates)
        if (rate.rateMode == indexOrMode)
            return &rate;
    return nullptr;
}

EyewearInfo::Matrix EyewearInfo::getLeftTransformation() const
{
    Matrix out;
    // The length is taken from the destination, so the description's array must hold at least as
    // many bytes as Matrix::m.
    std::memcpy(out.m, m_Description.leftTransformation, sizeof out.m);
    return out;
}

EyewearInfo::Matrix EyewearInfo::getRightTransformation() const
{
    Matrix out;
    std::memcpy(out.m, m_Description.rightTransformation, sizeof out.m);
    return out;
}

// ---- the view ------------------------------------------------------------------------

DeviceProfileView::DeviceProfileView(DeviceProfile* profile, const KitString& name, int32_t platformFlag)
    : m_PlatformFlag(platformFlag), m_Profile(profile != nullptr ? profile : new DeviceProfile()), m_Name(name)
{
}

DeviceProfileView::~DeviceProfileView() = default;

KitString DeviceProfileView::name() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Name;
}

void DeviceProfileView::setName(const KitString& name)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Name = name;
}

float DeviceProfileView::getVersion() const
{
    // The record needs a lock of its own because assign lets several views share it, and one
    // view's m_Lock would not keep the others out.
    KitLockGuard<KitMutex> guard(m_Profile->lock);
    return m_Profile->version;
}

KitString DeviceProfileView::getDeviceName() const
{
    KitLockGuard<KitMutex> guard(m_Profile->lock);
    return m_Profile->deviceName;
}

bool DeviceProfileView::isSupported() const
{
    // The name is read first, because name() takes m_Lock, which is not to be held together with
    // the record's lock. A view named "Default" passes for whatever device name the record has.
    const KitString viewName = name();
    KitLockGuard<KitMutex> guard(m_Profile->lock);
    return m_Profile->supported != 0 && (viewName == m_Profile->deviceName || viewName == "Default");
}

namespace
{
// A stored 0 means "decide here": iOS gives 2, elsewhere a platform flag of 0 gives 1 and any
// other flag gives 0. Nonzero stored values pass unchanged.
int32_t AutoAcceleration(int32_t stored, int32_t platformFlag)
{
    if (stored != 0)
        return stored;
    if (DeviceOsKind() == kOsKindIos)
        return 2;
    return platformFlag == 0 ? 1 : 0;
}
}

int32_t DeviceProfileView::getAccelerationMode() const
{
    int32_t stored;
    {
        // The inner scope ends the lock before AutoAcceleration calls the installed OS function,
        // so that outside function does not run under the record's lock.
        KitLockGuard<KitMutex> guard(m_Profile->lock);
        stored = m_Profile->accelerationMode;
    }
    return AutoAcceleration(stored, m_PlatformFlag);
}

int32_t DeviceProfileView::getVectorAcceleration() const
{
    int32_t stored;
    {
        KitLockGuard<KitMutex> guard(m_Profile->lock);
        stored = m_Profile->vectorAcceleration;
    }
    return AutoAcceleration(stored, m_PlatformFlag);
}

int32_t DeviceProfileView::getTiling() const
{
    KitLockGuard<KitMutex> guard(m_Profile->lock);
    // A stored 2 is reported as 1 when the platform flag is set; other values are returned as
    // stored.
    return m_Profile->gpuTiling == 2 && m_PlatformFlag != 0 ? 1 : m_Profile->gpuTiling;
}

int32_t DeviceProfileView::getNpotTextures() const
{
    KitLockGuard<KitMutex> guard(m_Profile->lock);
    return m_Profile->gpuNpotTextures;
}

// The caller must hold the record's lock. The first match in list order wins, and the pointer is
// only borrowed from the record.
CameraDescription* DeviceProfileView::matchingDescription(uint32_t direction) const
{
    for (const SmartPtr<CameraDescription>& description : m_Profile->cameras)
        if (description->matchesDirection(direction))
            return description.get();
    return nullptr;
}

// Keeps at most one back and one front camera, the first usable of each. The list is built locally
// and swapped in at the end, so readers see the old list or the whole new one. Finding none
// empties the cache and returns false.
bool DeviceProfileView::enumerateCameras()
{
    KitVector<PLCameraRecord> cameras;
    const uint64_t count = PLGetCameraCount();
    bool haveBack = false, haveFront = false;
    for (uint64_t i = 0; i < count && i < INT32_MAX; ++i)
    {
        PLCameraRecord record = {};
        if (PLGetCameraInfo(static_cast<int32_t>(i), &record) != 0)
        {
            PLGetLastError();
            // Failure on the first camera ends the search, while a later failure skips just that
            // camera.
            if (i == 0)
                break;
            continue;
        }
        // Directions other than back all bind to haveFront, so the test below must drop unknown
        // directions before seen is set. Back, back, front keeps cameras 0 and 2.
        bool& seen = record.direction == kARCameraDirectionBack ? haveBack : haveFront;
        if ((record.direction != kARCameraDirectionBack && record.direction != kARCameraDirectionFront) || seen)
            continue;
        {
            KitLockGuard<KitMutex> guard(m_Profile->lock);
            const CameraDescription* description = matchingDescription(record.direction);
            // Only a description that says so disables a camera; one without a description is
            // kept.
            if (description != nullptr && description->enabled == 0)
                continue;
        }
        seen = true;
        cameras.pushBack(record);
    }
    const bool any = !cameras.empty();
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Cameras.swap(cameras);
    return any;
}

KitVector<PLCameraRecord> DeviceProfileView::getCameras()
{
    bool empty;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        empty = m_Cameras.empty();
    }
    // The lock is released first because enumerateCameras takes it itself. An empty result is not
    // remembered as done, so the next call queries the platform again.
    if (empty)
        enumerateCameras();
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Cameras;
}

bool DeviceProfileView::enumerateSensors()
{
    KitVector<SensorDeviceInfo> sensors;
    const int32_t count = PLSensorGetCount();
    for (int32_t index = 0; index < count; ++index)
    {
        SensorDeviceInfo info = {};
        if (PLSensorGetInfo(index, &info) != 0)
        {
            PLGetLastError();
            continue;
        }
        // Sensors for which no config can be found are left out. This lookup takes the record's
        // lock, which is why m_Lock is taken only after the loop.
        if (getSensorConfig(info.type))
            sensors.pushBack(info);
    }
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Sensors.swap(sensors);
    // Unlike the camera search, this returns true even when no sensor was kept.
    return true;
}

KitVector<SensorDeviceInfo> DeviceProfileView::getSensors()
{
    bool empty;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        empty = m_Sensors.empty();
    }
    if (empty)
        enumerateSensors();
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Sensors;
}

// Returns a position in m_Sets, or -1. Adding sets appends and leaves earlier positions valid, but
// assign replaces the whole list.
int32_t DeviceProfileView::findCameraModeSet(int32_t cameraId)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t i = 0; i < m_Sets.size(); ++i)
        if (m_Sets[i]->camera().index == cameraId)
            return static_cast<int32_t>(i);
    return -1;
}

SmartPtr<CameraModeSet> DeviceProfileView::getCameraModeSetByIndex(int32_t index)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return index >= 0 && static_cast<uint64_t>(index) < m_Sets.size() ? m_Sets[static_cast<uint64_t>(index)]
                                                                      : SmartPtr<CameraModeSet>();
}

SmartPtr<CameraModeSet> DeviceProfileView::getCameraModeSetForCamera(int32_t cameraId)
{
    // A missing camera needs no test here: its -1 fails the range check and comes back as an empty
    // pointer.
    return getCameraModeSetByIndex(findCameraModeSet(cameraId));
}

bool DeviceProfileView::hasCameraModeSet(const PLCameraRecord& camera)
{
    return findCameraModeSet(camera.index) >= 0;
}

int32_t DeviceProfileView::addCameraModeSet(CameraModeSet* set)
{
    if (set == nullptr)
        return -1;
    SmartPtr<CameraModeSet> held(set);
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Sets.pushBack(held))
        return -1;
    // The size is read under the same lock as the push, so no other thread's set can slip in and
    // shift the reported position.
    return static_cast<int32_t>(m_Sets.size() - 1);
}

uint64_t DeviceProfileView::cameraModeSetCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Sets.size();
}

int32_t DeviceProfileView::getCameraModeSet(const PLCameraRecord& camera)
{
    // Held across both lookup and selection, so two threads asking for the same camera cannot both
    // create a set. m_Lock is free again by the time the selector runs, which lets it add a set to
    // this view.
    KitLockGuard<KitMutex> selection(m_SelectionLock);
    const int32_t existing = findCameraModeSet(camera.index);
    if (existing >= 0)
        return existing;
    const auto select = g_SelectDocument.load();
    return select != nullptr ? select(*this, camera) : -1;
}

bool DeviceProfileView::isGyroAssistOn(int32_t forced) const
{
    KitLockGuard<KitMutex> guard(m_Profile->lock);
    return forced == 0 && m_Profile->gyroAssist == 0;
}

int32_t DeviceProfileView::getGyroAssist(int32_t forced) const
{
    if (forced != 0)
        return 1;
    KitLockGuard<KitMutex> guard(m_Profile->lock);
    return m_Profile->gyroAssist;
}

SmartPtr<EyewearInfo> DeviceProfileView::createEyewearInfo() const
{
    KitLockGuard<KitMutex> guard(m_Profile->lock);
    return SmartPtr<EyewearInfo>(new EyewearInfo(m_Profile->eyewear));
}

SmartPtr<SensorConfig> DeviceProfileView::getSensorConfig(uint32_t platformSensorCode)
{
    // The range test comes before the subtraction, which would wrap for smaller codes. Code
    // 0x50000004 becomes type 3.
    if (!ValidSensorCode(platformSensorCode))
        return SmartPtr<SensorConfig>();
    KitLockGuard<KitMutex> guard(m_Profile->lock);
    const SensorRateSet* set = FindRateSet(*m_Profile, static_cast<int32_t>(platformSensorCode - kFirstSensorCode));
    return set != nullptr ? SmartPtr<SensorConfig>(new SensorConfig(set->sensorType, set->rates))
                          : SmartPtr<SensorConfig>();
}

void DeviceProfileView::assign(const DeviceProfileView& other)
{
    if (&other == this)
        return;
    KitString name;
    KitVector<PLCameraRecord> cameras;
    KitVector<SensorDeviceInfo> sensors;
    KitVector<SmartPtr<CameraModeSet>> sets;
    {
        // The other view's data goes through locals so that the two m_Lock mutexes are not held
        // together; two views assigning to each other would otherwise be able to deadlock.
        KitLockGuard<KitMutex> guard(other.m_Lock);
        name = other.m_Name;
        cameras.assign(other.m_Cameras);
        sensors.assign(other.m_Sensors);
        sets.assign(other.m_Sets);
    }
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Name = name;
    m_PlatformFlag = other.m_PlatformFlag;
    // The record is shared, not duplicated, and so are the mode sets: a change to the record or a
    // mode selection made through one view shows in the other.
    m_Profile = other.m_Profile;
    m_Cameras.swap(cameras);
    m_Sensors.swap(sensors);
    m_Sets.swap(sets);
}

bool DeviceProfileView::getCaptureImageSizes(const PLCameraRecord& camera, KitVector<CaptureSize>& sizes)
{
    sizes.clear();
    auto function = reinterpret_cast<int (*)(PLSizeList*, uint32_t, uintptr_t)>(PLGetExtensionFunction("arcgacis"));
    if (function == nullptr)
    {
        PLGetLastError();
        return false;
    }
    // The first call passes no arrays and learns only the count. The query goes by the camera's
    // direction, not its index.
    PLSizeList probe = {0, nullptr, nullptr};
    if (function(&probe, camera.direction, 0) != 0)
    {
        PLGetLastError();
        return false;
    }
    // No sizes is a success with an empty list, distinct from the failed query above.
    if (probe.count == 0)
        return true;
    KitVector<uint64_t> packed;
    KitVector<char*> names;
    if (!packed.resize(probe.count) || !names.resize(probe.count))
        return false;
    // Null marks a size without a preset name and ensures the release loop does not meet an
    // uninitialised pointer.
    for (char*& name : names)
        name = nullptr;
    PLSizeList filled = {probe.count, packed.data(), names.data()};
    const bool read = function(&filled, camera.direction, 0) == 0;
    // The second call may report another count than the first; the arrays hold only probe.count
    // entries, so both limits apply.
    for (uint32_t i = 0; read && i < filled.count && i < probe.count; ++i)
    {
        CaptureSize size;
        // Width is in the low half and height in the high half: 0x000001E000000280 gives 640 by
        // 480.
        size.width = static_cast<int32_t>(packed[i] & 0xFFFFFFFFu);
        size.height = static_cast<int32_t>(packed[i] >> 32);
        if (names[i] != nullptr)
            size.preset = KitString(names[i]);
        sizes.pushBack(size);
    }
    // The names are released whether or not the read succeeded; by now each kept preset has its
    // own KitString.
    for (char* name : names)
        PLFree(name);
    if (!read)
        PLGetLastError();
    return read;
}

// ---- the generated profile ---------------------------------------------------------

GeneratedDeviceProfile::GeneratedDeviceProfile() : DeviceProfileView(nullptr, KitString("Default"), 0)
{
    // Without the extension none of these queries run and only finishConstruction is applied. The
    // platform flag is read first because the render method below depends on it.
    if (PlatformHasExtension("AR_EXT_BX_VRIX"))
    {
        m_PlatformFlag = ReadPlatformInteger("ariis", 0);
        maxFrequency = ReadPlatformInteger("arigmcf", 0);
        processorCount = ReadPlatformInteger("arignp", 1);
        KitString manufacturer;
        ReadPlatformText("arigm", manufacturer, 128);
        defaultRenderMethod = 0;
        if (DeviceOsKind() == kOsKindAndroid)
        {
            KitString version;
            ReadPlatformText("arigosv", version);
            // atoi stops at the first non-digit, so "11.2" counts as 11 and passes, while "10"
            // does not. A failed version read leaves empty text, which counts as 0.
            const bool quirk = std::atoi(version.c_str()) > 10 || manufacturer == "Motorola";
            // The flag picks NV21 over RGB565, the quirk adds the surface: version "12" with a
            // flag of 0 gives RGB565 texture plus surface, and "9" with a flag of 1 gives the
            // plain NV21 texture if the manufacturer does not match.
            if (quirk)
                defaultRenderMethod = m_PlatformFlag != 0 ? kRenderMethodNv21TexturePlusSurface
                                                          : kRenderMethodRgb565TexturePlusSurface;
            else
                defaultRenderMethod = m_PlatformFlag != 0 ? kRenderMethodNv21Texture : kRenderMethodRgb565Texture;
        }
    }
    finishConstruction();
}

// Takes the values as given instead of querying the platform, which clone relies on; the focal
// factor and sensor defaults are still set up.
GeneratedDeviceProfile::GeneratedDeviceProfile(int32_t processors, int32_t platformFlag, int32_t renderMethod,
                                               int32_t frequency)
    : DeviceProfileView(nullptr, KitString("Default"), platformFlag)
{
    processorCount = processors;
    maxFrequency = frequency;
    defaultRenderMethod = renderMethod;
    finishConstruction();
}

GeneratedDeviceProfile::GeneratedDeviceProfile(int32_t processors, int32_t platformFlag, int32_t frequency)
    : GeneratedDeviceProfile(processors, platformFlag, platformFlag != 0 ? 1 : 0, frequency)
{
}

// Must come last in construction, since the sensor defaults function receives this object and
// should find the other fields set. An unknown OS kind gets the same focal factor as Android.
void GeneratedDeviceProfile::finishConstruction()
{
    const int32_t os = DeviceOsKind();
    focalFactor = os == kOsKindIos ? 0.930059f : os == kOsKindDesktop ? 0.99f : 0.84516f;
    if (const auto defaults = g_SensorDefaults.load())
        defaults(*this);
}

bool GeneratedDeviceProfile::enumerateCameras()
{
    // After a true result the cache holds cameras, so getCameras below can return them without
    // enumerating again.
    if (!DeviceProfileView::enumerateCameras())
        return false;
    // The data's descriptions are the platform's cameras.
    const KitVector<PLCameraRecord> cameras = getCameras();
    KitLockGuard<KitMutex> guard(profile()->lock);
    for (const PLCameraRecord& camera : cameras)
    {
        bool described = false;
        // Only a direction that no description matches gets a new one, so existing descriptions
        // and their settings are kept.
        for (const SmartPtr<CameraDescription>& description : profile()->cameras)
            described = described || description->matchesDirection(camera.direction);
        if (described)
            continue;
        SmartPtr<CameraDescription> description(new CameraDescription());
        description->directions.add(camera.direction == kARCameraDirectionFront ? kProfileDirectionFront
                                                                                 : kProfileDirectionBack);
        profile()->cameras.pushBack(description);
    }
    return true;
}

// Follows the base method's locking and lookup, but hands a camera without a set to the
// generated-mode selector.
int32_t GeneratedDeviceProfile::getCameraModeSet(const PLCameraRecord& camera)
{
    KitLockGuard<KitMutex> selection(m_SelectionLock);
    const int32_t existing = findCameraModeSet(camera.index);
    if (existing >= 0)
        return existing;
    const auto select = g_SelectGenerated.load();
    return select != nullptr ? select(*this, camera) : -1;
}

SmartPtr<SensorConfig> GeneratedDeviceProfile::getSensorConfig(uint32_t platformSensorCode)
{
    SmartPtr<SensorConfig> own = DeviceProfileView::getSensorConfig(platformSensorCode);
    if (own || !ValidSensorCode(platformSensorCode))
        return own;
    const int32_t type = static_cast<int32_t>(platformSensorCode - kFirstSensorCode);
    // A type missing from the record is taken from a fresh profile, whose construction runs the
    // sensor defaults again. If that has no such type either, the empty result is returned.
    SmartPtr<GeneratedDeviceProfile> scratch(new GeneratedDeviceProfile());
    SensorRateSet found;
    {
        KitLockGuard<KitMutex> guard(scratch->profile()->lock);
        const SensorRateSet* set = FindRateSet(*scratch->profile(), type);
        if (set == nullptr)
            return own;
        // Copied out so that the scratch record's lock is released before this record's lock is
        // taken.
        found.sensorType = set->sensorType;
        found.rates.assign(set->rates);
    }
    KitLockGuard<KitMutex> guard(profile()->lock);
    // Looked up again because the lock was free since the first search; another thread may have
    // added the type, and a second set for it would be a duplicate.
    if (const SensorRateSet* set = FindRateSet(*profile(), type))
        return SmartPtr<SensorConfig>(new SensorConfig(set->sensorType, set->rates));
    profile()->sensorRateSets.pushBack(found);
    return SmartPtr<SensorConfig>(new SensorConfig(found.sensorType, found.rates));
}

void GeneratedDeviceProfile::assignGenerated(const GeneratedDeviceProfile& other)
{
    // This makes both profiles share one record; the fields below belong to each profile and are
    // copied separately.
    assign(other);
    processorCount = other.processorCount;
    maxFrequency = other.maxFrequency;
    defaultRenderMethod = other.defaultRenderMethod;
    focalFactor = other.focalFactor;
}

GeneratedDeviceProfile* GeneratedDeviceProfile::clone() const
{
    // The constructor builds a record with sensor defaults, which assignGenerated then replaces
    // with this profile's shared one. The clone is thus independent only in its own fields and
    // caches, and the caller takes over the new object.
    auto* copy = new GeneratedDeviceProfile(processorCount, m_PlatformFlag, defaultRenderMethod, maxFrequency);
    copy->assignGenerated(*this);
    return copy;
}

bool GeneratedDeviceProfile::getPresetNames(const int32_t (&indices)[3], KitString (&names)[3],
                                            const PLCameraRecord& camera)
{
    KitVector<CaptureSize> sizes;
    if (!getCaptureImageSizes(camera, sizes))
        return false;
    // An index outside the list gives an empty name: with two sizes, {0, 5, -1} can fill only
    // names[0]. If the size query fails, the names are left untouched.
    for (int i = 0; i < 3; ++i)
        names[i] = indices[i] >= 0 && static_cast<uint64_t>(indices[i]) < sizes.size()
                       ? sizes[static_cast<uint64_t>(indices[i])].preset
                       : KitString();
    return true;
}

bool GeneratedDeviceProfile::generateDefaultModes(CameraDescription& description, const PLCameraRecord& camera,
                                                  const KitVector<CaptureSize>& sizes)
{
    const auto generate = g_GenerateModes.load();
    // With no generator installed the answer is false and the description is left as it was.
    return generate != nullptr && generate(*this, description, camera, sizes);
}
}
