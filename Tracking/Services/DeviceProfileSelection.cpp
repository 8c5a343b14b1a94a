// The device profile's choices, behind the graph's hook table: the
// platform's OS kind, the capture modes of a camera in a document's profile
// and in a generated one, the generated "Device Default" modes, calibration
// assignment and the platform's sensor defaults.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Services/DeviceProfileServices.h"
#include "Tracking/Services/ServiceHandlers.h"
#include "Tracking/Services/ServiceHooks.h"
#include "Tracking/Services/ServicesInternal.h"

namespace VRIX
{
namespace
{
// -1 until the platform named its OS (read once, then kept for the process).
std::atomic<int32_t> g_OsKind{-1};

// Acquire here pairs with the release store below. Two threads may both find -1 and both ask the
// platform; they store what they read, so no lock is needed as long as the platform gives the same
// answer.
int32_t OsKind()
{
    const int32_t known = g_OsKind.load(std::memory_order_acquire);
    if (known >= 0)
        return known;
    // Names are compared exactly, with their case. A name outside the ones below is stored as
    // kOsKindUnknown.
    KitString name;
    // While the extension is missing the kind stays unknown and is asked again.
    if (!ReadPlatformText("arigosn", name))
        return kOsKindUnknown;
    int32_t kind = kOsKindUnknown;
    if (name == "iOS")
        kind = kOsKindIos;
    else if (name == "Android")
        kind = kOsKindAndroid;
    else if (name == "Windows" || name == "MacOSX" || name == "Linux")
        kind = kOsKindDesktop;
    g_OsKind.store(kind, std::memory_order_release);
    return kind;
}

// The OS major version ("arigosv"), 0 when it is missing or no number.
int32_t OsMajorVersion()
{
    KitString text;
    if (!ReadPlatformText("arigosv", text))
        return 0;
    // strtol reports an out-of-range number through errno and does not clear it on success, so an
    // earlier error would otherwise be taken for its own.
    errno = 0;
    char* end = nullptr;
    // Parsing stops at the first character that is not a digit, so "14.2" gives 14. Text without a
    // leading number leaves end at the start and gives 0, and 0 falls below the version limits
    // tested in this code.
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || value < 0 || value > INT32_MAX)
        return 0;
    return static_cast<int32_t>(value);
}

// All the optimisation modes a camera should end up with. Whatever a document does not provide
// from this list is taken from the generated profile.
constexpr int32_t kMissingOrder[3] = {kModeDefault, kModeOptimizeQuality, kModeOptimizeSpeed};

bool Contains(const KitVector<int32_t>& list, int32_t value)
{
    for (int32_t item : list)
        if (item == value)
            return true;
    return false;
}

// An integral quotient that is 1 or even.
bool GoodMultiple(float quotient)
{
    // 1280 over 640 is 2 and passes, 1920 over 640 is 3 and fails, and 640 over 1280 is 0.5 and
    // fails. A calibration wider than the image therefore never counts as a fit.
    return std::isfinite(quotient) && quotient == std::floor(quotient) &&
           (quotient == 1.0f || std::fmod(quotient, 2.0f) == 0.0f);
}

// b must not be zero; callers test their sizes first. Equal proportions give the same float for
// ordinary image sizes, so 1280 by 720 and 640 by 360 can be compared with ==.
float Ratio(int32_t a, int32_t b)
{
    return static_cast<float>(a) / static_cast<float>(b);
}

// Every performance set of the description's directions gets the
// calibration that fits its sizes. A zero or negative size never fits:
// the aspect and multiple tests would divide by zero.
bool AssignCalibrations(DeviceProfile& data, const CameraDescription& description)
{
    for (const SmartPtr<PerformanceSet>& set : data.performanceSets)
    {
        if (!set->namesDirection(description.directions))
            continue;
        // All six numbers are checked before the first division, and one bad number fails the
        // whole assignment, not just this set.
        const int32_t sizes[6] = {set->detectionWidth, set->detectionHeight, set->trackingWidth,
                                  set->trackingHeight, set->captureWidth,   set->captureHeight};
        for (int32_t size : sizes)
            if (size <= 0)
                return false;
        // Detection, tracking and capture must share one aspect exactly. Capture at 800 by 480
        // (about 1.667) with detection at 640 by 480 (about 1.333) is refused.
        const float aspect = Ratio(set->captureWidth, set->captureHeight);
        if (Ratio(set->detectionWidth, set->detectionHeight) != aspect ||
            Ratio(set->trackingWidth, set->trackingHeight) != aspect)
            return false;
        // The reference is the wider of detection and tracking. With detection 320, tracking 640
        // and capture 1280, the reference is 640 and both quotients are 2, so the sizes pass.
        const int32_t reference = set->detectionWidth > set->trackingWidth ? set->detectionWidth : set->trackingWidth;
        const int32_t other = set->detectionWidth > set->trackingWidth ? set->trackingWidth : set->detectionWidth;
        if (!GoodMultiple(Ratio(reference, other)) || set->captureWidth < reference ||
            !GoodMultiple(Ratio(set->captureWidth, reference)))
            return false;
        bool fitted = false;
        for (const CameraCalibrationEntry& calibration : description.calibrations)
        {
            if (calibration.width <= 0 || calibration.height <= 0 ||
                Ratio(calibration.width, calibration.height) != aspect)
                continue;
            // It is enough for the calibration's width to divide either the reference or the
            // capture width well. With reference 640 and capture 1280, a calibration of width 1280
            // gives 0.5 for the first and 1 for the second, and is accepted.
            if (!GoodMultiple(Ratio(reference, calibration.width)) &&
                !GoodMultiple(Ratio(set->captureWidth, calibration.width)))
                continue;
            // A later fit replaces an earlier one, until one with exactly the reference width is
            // found, which ends the search. Without an exact one, the last fitting entry in the
            // list wins.
            set->calibration = calibration;
            fitted = true;
            if (calibration.width == reference)
                break;
        }
        // A set without a fit fails the whole call. Sets handled before it have already received
        // their calibration, so callers must treat the data as unfinished after a false.
        if (!fitted)
            return false;
    }
    return true;
}

// The set of the description's modes, appended to the view; its index or -1.
int32_t AppendModeSet(DeviceProfileView& view, CameraDescription* description, const PLCameraRecord& camera)
{
    SmartPtr<CameraModeSet> set(new CameraModeSet(description, camera));
    {
        // The data's lock is taken here, so callers must have let go of it. The inner block
        // releases it again before the view is called, which keeps to the order of view lock
        // outside, data lock inside.
        KitLockGuard<KitMutex> guard(view.profile()->lock);
        for (const SmartPtr<PerformanceSet>& mode : view.profile()->performanceSets)
            if (mode->namesDirection(description->directions))
                set->addMode(new CameraModeView(mode.get()));
    }
    return view.addCameraModeSet(set.get());
}

// Applies to all sets in the data, whatever camera direction they name. The caller holds the
// data's lock.
void SetRenderMethods(DeviceProfile& data, int32_t method)
{
    for (const SmartPtr<PerformanceSet>& set : data.performanceSets)
        set->renderMethod = method;
}

// Returns the first match in list order, or null. The pointer is borrowed from the list, and
// callers hold the lock of the profile they pass.
CameraDescription* MatchingDescription(const DeviceProfile& data, uint32_t direction)
{
    for (const SmartPtr<CameraDescription>& description : data.cameras)
        if (description->matchesDirection(direction))
            return description.get();
    return nullptr;
}

// The returned pointer is used after the lock is released, so it depends on the description
// staying in data.cameras, whose smart pointer owns it.
CameraDescription* LockedMatchingDescription(DeviceProfile& data, uint32_t direction)
{
    KitLockGuard<KitMutex> guard(data.lock);
    return MatchingDescription(data, direction);
}

// The generated modes for the missing optimisation modes, from a scratch
// generated profile of the same camera: its description (or its
// calibrations of sizes the profile's lacks) and its sets of the missing
// modes join the profile. Called under the data's lock; the scratch
// profile is never shared, so its locks nest inside.
bool FillFromGenerated(DeviceProfile& data, CameraDescription* description, const PLCameraRecord& camera,
                       const KitVector<int32_t>& missing)
{
    SmartPtr<GeneratedDeviceProfile> scratch(new GeneratedDeviceProfile());
    // The cameras are enumerated first, so the scratch profile has descriptions before its modes
    // are asked for. Its sets are then generated for this camera as a side effect of
    // getCameraModeSet, whose index is needed just as a sign of success.
    scratch->enumerateCameras();
    if (scratch->getCameraModeSet(camera) < 0)
        return false;
    DeviceProfile& generated = *scratch->profile();
    KitLockGuard<KitMutex> guard(generated.lock);
    const CameraDescription* source = MatchingDescription(generated, camera.direction);
    if (source == nullptr)
        return false;
    if (description == nullptr)
    {
        SmartPtr<CameraDescription> copy(new CameraDescription());
        // The description is copied so that the profile does not share an object with the scratch
        // one, which goes away on return. After the push the list owns the copy, and the raw
        // pointer is used for the rest of the function.
        copy->copyFrom(*source);
        if (!data.cameras.pushBack(copy))
            return false;
        description = copy.get();
    }
    else
        for (const CameraCalibrationEntry& calibration : source->calibrations)
            if (!description->hasCalibrationOfSize(calibration.width, calibration.height))
                description->calibrations.pushBack(calibration);
    for (const SmartPtr<PerformanceSet>& set : generated.performanceSets)
    {
        if (!set->namesDirection(description->directions))
            continue;
        // One missing mode is enough to bring the set over. The sets made by GenerateDefaultModes
        // carry one mode each, so a mode the document already provides does not come along with
        // them.
        bool wanted = false;
        for (int32_t mode : missing)
            wanted = wanted || set->modes.contains(mode);
        if (wanted)
            data.performanceSets.pushBack(
                SmartPtr<PerformanceSet>(new PerformanceSet(static_cast<const PerformanceSetValues&>(*set))));
    }
    return true;
}

bool CaptureSizeListed(const KitVector<CaptureSize>& sizes, int32_t width, int32_t height)
{
    for (const CaptureSize& size : sizes)
        if (size.width == width && size.height == height)
            return true;
    return false;
}

// Document-defined capture settings reach the camera capture through the
// platform's registry ("aracs"), keyed by the camera's direction.
void RegisterCaptureSettings(const DeviceProfile& data, const PLCameraRecord& camera)
{
    if (!PlatformHasExtension("AR_EXT_BX_CAMERASETTINGS"))
        return;
    auto add = reinterpret_cast<int (*)(const uint64_t*, const char*, int32_t)>(PLGetExtensionFunction("aracs"));
    if (add == nullptr)
    {
        PLGetLastError();
        return;
    }
    for (const SmartPtr<PerformanceSet>& set : data.performanceSets)
    {
        // The registry takes named presets only.
        if (set->previewWidth <= 0 || set->previewHeight <= 0 || set->preset.empty())
            continue;
        // The width goes into the low 32 bits and the height into the high 32: 1280 by 720 becomes
        // 0x000002D000000500. Going through uint32_t first keeps the two halves from disturbing
        // each other.
        const uint64_t value = static_cast<uint64_t>(static_cast<uint32_t>(set->previewWidth)) |
                               static_cast<uint64_t>(static_cast<uint32_t>(set->previewHeight)) << 32;
        if (add(&value, set->preset.c_str(), static_cast<int32_t>(camera.direction)) != 0)
            PLGetLastError();
    }
}

int32_t SelectDocumentModes(DeviceProfileView& view, const PLCameraRecord& camera)
{
    DeviceProfile& data = *view.profile();
    // The lock is held for the lookup alone, because getCaptureImageSizes below is called without
    // it. It is taken again for the part that changes the sets.
    CameraDescription* description = LockedMatchingDescription(data, camera.direction);
    if (description == nullptr)
    {
        KitLockGuard<KitMutex> guard(data.lock);
        KitVector<int32_t> all;
        // The document says nothing about this camera, so all modes are requested.
        // FillFromGenerated adds the description along with them, which is why the lookup is
        // repeated afterwards.
        for (int32_t mode : kMissingOrder)
            all.pushBack(mode);
        if (!FillFromGenerated(data, nullptr, camera, all))
            return -1;
        description = MatchingDescription(data, camera.direction);
        if (description == nullptr)
            return -1;
    }
    KitVector<CaptureSize> sizes;
    if (!view.getCaptureImageSizes(camera, sizes))
        return -1;
    // When this holds, the document's capture sizes are accepted without being in the platform's
    // list.
    const bool anySize = OsKind() == kOsKindIos && PlatformHasExtension("AR_EXT_BX_CAMERASETTINGS");
    {
        KitLockGuard<KitMutex> guard(data.lock);
        KitVector<int32_t> provided, removed;
        // The index is advanced inside the body, because erasing moves the next set into the
        // current place. A step in the loop header would skip the set after each erased one.
        for (uint64_t i = 0; i < data.performanceSets.size();)
        {
            PerformanceSet& set = *data.performanceSets[i];
            // Only the sets of this camera are judged by its sizes.
            if (!set.namesDirection(description->directions))
            {
                ++i;
                continue;
            }
            const bool usable = anySize || CaptureSizeListed(sizes, set.captureWidth, set.captureHeight);
            KitVector<int32_t>& list = usable ? provided : removed;
            // A usable set for another device type stays in the profile, but its modes do not
            // count as provided. A mobile set for the same mode may then still be generated beside
            // it.
            if (usable && set.deviceType != kDeviceTypeMobile)
            {
                ++i;
                continue;
            }
            // The count is also bounded by the capacity, so reading stays inside the fixed array
            // whatever count holds.
            for (int32_t m = 0; m < set.modes.count && m < ProfileValueList::kCapacity; ++m)
                list.pushBack(set.modes.values[m]);
            if (usable)
                ++i;
            else
                data.performanceSets.erase(i);
        }
        KitVector<int32_t> missing;
        // If the document provides MODE_DEFAULT alone at a listed size, the missing list becomes
        // quality, then speed, and those two sets are generated.
        for (int32_t mode : kMissingOrder)
            if (!Contains(provided, mode) && !Contains(missing, mode))
                missing.pushBack(mode);
        if (!missing.empty() && !FillFromGenerated(data, description, camera, missing))
            return -1;
        // This runs after the fill so that the generated sets are matched as well, and so that
        // calibrations added with them are available to the document's own sets.
        if (!AssignCalibrations(data, *description))
            return -1;
        // From major version 14 on, the render method given in the document is replaced in all
        // sets. An unreadable version counts as 0 and leaves them alone.
        if (OsMajorVersion() > 13)
            SetRenderMethods(data, kRenderMethodNv21TexturePlusSurface);
    }
    // Called after the block above has released the data's lock, since AppendModeSet takes it
    // itself. Capture settings are registered only if the mode set could be added.
    const int32_t index = AppendModeSet(view, description, camera);
    if (index >= 0)
    {
        KitLockGuard<KitMutex> guard(data.lock);
        RegisterCaptureSettings(data, camera);
    }
    return index;
}

int32_t SelectGeneratedModes(GeneratedDeviceProfile& view, const PLCameraRecord& camera)
{
    DeviceProfile& data = *view.profile();
    CameraDescription* description = LockedMatchingDescription(data, camera.direction);
    if (description == nullptr)
    {
        // The platform's cameras become the data's descriptions.
        view.enumerateCameras();
        description = LockedMatchingDescription(data, camera.direction);
        if (description == nullptr)
            return -1;
    }
    KitVector<CaptureSize> sizes;
    if (!view.getCaptureImageSizes(camera, sizes))
        return -1;
    // Called without the data's lock, because GenerateDefaultModes takes it itself once its
    // questions to the platform are done.
    if (!view.generateDefaultModes(*description, camera, sizes))
        return -1;
    if (OsMajorVersion() >= 14)
    {
        KitLockGuard<KitMutex> guard(data.lock);
        SetRenderMethods(data, kRenderMethodNv21TexturePlusSurface);
    }
    return AppendModeSet(view, description, camera);
}

struct SizePair
{
    int32_t width;
    int32_t height;
};

// Target capture sizes by processor class and mode column (-2, -1, -3),
// with the platform flag 0 and set.
constexpr SizePair kTargetSizes[4][3][2] = {
    {{{320, 240}, {320, 240}}, {{320, 240}, {320, 240}}, {{320, 240}, {320, 240}}},
    {{{320, 240}, {320, 240}}, {{480, 320}, {480, 320}}, {{640, 480}, {640, 480}}},
    {{{640, 480}, {640, 480}}, {{640, 480}, {800, 480}}, {{800, 480}, {800, 480}}},
    {{{640, 480}, {800, 480}}, {{1280, 720}, {1280, 720}}, {{1280, 720}, {1280, 720}}},
};

int64_t Area(const SizePair& size)
{
    // One factor is widened before the multiplication, so the product is computed in 64 bits and
    // large sizes do not overflow.
    return static_cast<int64_t>(size.width) * size.height;
}

// A generated mode's calibration: the lens the platform reports for the
// camera's frames at the size, else (a camera whose lens the platform does
// not know) the image centre and the focal factor times the longer side.
CameraCalibrationEntry ModeCalibration(const GeneratedDeviceProfile& view, const PLCameraRecord& camera,
                                       SizePair size)
{
    CameraCalibrationEntry calibration;
    calibration.width = size.width;
    calibration.height = size.height;
    PLCameraCalibration lens = {};
    // The reported lens is used only if the call succeeds, both focal lengths are finite and
    // positive, and the principal point is finite. Failing any of these, the estimate below
    // replaces the lens as a whole.
    if (PLGetCameraCalibration(camera.index, size.width, size.height, &lens) == 0 &&
        std::isfinite(lens.focalLength[0]) && std::isfinite(lens.focalLength[1]) && lens.focalLength[0] > 0 &&
        lens.focalLength[1] > 0 && std::isfinite(lens.principalPoint[0]) && std::isfinite(lens.principalPoint[1]))
    {
        for (int k = 0; k < 2; ++k)
        {
            calibration.focalLength[k] = lens.focalLength[k];
            calibration.principalPoint[k] = lens.principalPoint[k];
        }
        // k1, k2, p1, p2: the first four of the profile's eight.
        for (int k = 0; k < 4; ++k)
            calibration.distortion[k] = std::isfinite(lens.distortion[k]) ? lens.distortion[k] : 0.0f;
        return calibration;
    }
    PLGetLastError();
    // For 640 by 480 the centre is 320, 240 and both focal lengths are focalFactor times 640.
    // Using the longer side gives the same focal length for a portrait and a landscape frame of
    // the same camera.
    calibration.principalPoint[0] = static_cast<float>(size.width) / 2.0f;
    calibration.principalPoint[1] = static_cast<float>(size.height) / 2.0f;
    const float longer = static_cast<float>(size.width > size.height ? size.width : size.height);
    calibration.focalLength[0] = calibration.focalLength[1] = view.focalFactor * longer;
    return calibration;
}

bool GenerateDefaultModes(GeneratedDeviceProfile& view, CameraDescription& description, const PLCameraRecord& camera,
                          const KitVector<CaptureSize>& sizes)
{
    const int32_t os = OsKind();
    // By the document reader's table this is YUV420NV21. iOS switches to YUV420NV12, and desktop
    // to the value shared by YUV422 and YV12_AS_NV21. The render method is changed along with the
    // format in both cases.
    uint32_t format = 0x10001109;
    if (os == kOsKindIos)
    {
        format = 0x10001107;
        view.defaultRenderMethod = kRenderMethodNv12Texture;
    }
    else if (os == kOsKindDesktop)
    {
        format = 0x10001100;
        view.defaultRenderMethod = kRenderMethodRgb565Texture;
    }
    const int32_t processors = view.processorCount;
    // The class picks the row of kTargetSizes, so it must stay between 0 and 3. For example, four
    // processors give 3, and a single one with a maxFrequency of 1000 gives 1.
    const int32_t processorClass = processors == 2   ? 2
                                   : processors >= 4 ? 3
                                   : processors == 1 && view.maxFrequency >= 810 ? 1
                                                                                 : 0;
    const int32_t flag = view.platformFlag() != 0 ? 1 : 0;
    // The order must match the columns of kTargetSizes. The same column number also ties together
    // chosen, chosenIndex, preview, presets and calibrations below.
    const int32_t modes[3] = {kModeOptimizeSpeed, kModeDefault, kModeOptimizeQuality};
    SizePair chosen[3];
    int32_t chosenIndex[3];
    for (int32_t column = 0; column < 3; ++column)
    {
        const SizePair target = kTargetSizes[processorClass][column][flag];
        // The target itself is the fallback when no listed size passes the filters. Its index of
        // -1 then tells getPresetNames that the size came from no list entry.
        chosen[column] = target;
        chosenIndex[column] = -1;
        int64_t best = INT64_MAX;
        for (uint64_t i = 0; i < sizes.size(); ++i)
        {
            const CaptureSize& size = sizes[i];
            if (size.width < 300 || size.height <= 0)
                continue;
            const float aspect = Ratio(size.width, size.height);
            // 640 by 480 (1.333) and 1280 by 720 (1.778) pass, while 352 by 288 (1.222) is too
            // square and is skipped.
            if (aspect < 1.3f || aspect > 1.875f)
                continue;
            const int64_t difference = std::llabs(Area({size.width, size.height}) - Area(target));
            // Strictly smaller, so the first listed size wins a tie. For a target of 640 by 480,
            // both 800 by 480 and 640 by 360 differ by 76800 pixels, and the earlier of them is
            // kept.
            if (difference < best)
            {
                best = difference;
                chosen[column] = {size.width, size.height};
                chosenIndex[column] = static_cast<int32_t>(i);
            }
        }
    }
    // The preview normally equals the capture size. On the single-processor path below it is
    // halved when the mode's area is more than twice that of the mode before it. With only 320 by
    // 240 and 640 by 480 listed, the quality mode captures at 640 by 480 and previews at 320 by
    // 240.
    SizePair preview[3] = {chosen[0], chosen[1], chosen[2]};
    if (processors == 1 && view.maxFrequency > 810 && flag == 0)
    {
        if (Area(chosen[0]) * 2 < Area(chosen[1]))
            preview[1] = {chosen[1].width / 2, chosen[1].height / 2};
        if (Area(chosen[1]) * 2 < Area(chosen[2]))
            preview[2] = {chosen[2].width / 2, chosen[2].height / 2};
    }
    KitString presets[3];
    if (!view.getPresetNames(chosenIndex, presets, camera))
        for (KitString& preset : presets)
            preset = KitString();

    // Asked of the platform before the data's lock is taken.
    CameraCalibrationEntry calibrations[3];
    for (int32_t column = 0; column < 3; ++column)
        calibrations[column] = ModeCalibration(view, camera, chosen[column]);
    DeviceProfile& data = *view.profile();
    {
        KitLockGuard<KitMutex> guard(data.lock);
        for (const CameraCalibrationEntry& calibration : calibrations)
            description.calibrations.pushBack(calibration);
        for (uint64_t i = 0; i < data.performanceSets.size(); ++i)
            if (data.performanceSets[i]->namesDirection(description.directions))
            {
                data.performanceSets.erase(i);
                break;
            }
        for (int32_t column = 0; column < 3; ++column)
        {
            const SizePair size = chosen[column];
            // Captures wider than 1000 are tracked and detected at half size: 1280 by 720 gives
            // 640 by 360. The aspect stays the same and the quotient is 2, which is what
            // AssignCalibrations asks for.
            const int32_t reduction = size.width > 1000 ? 2 : 1;
            SmartPtr<PerformanceSet> set(new PerformanceSet());
            set->modes.add(modes[column]);
            set->deviceType = kDeviceTypeMobile;
            set->captureWidth = size.width;
            set->captureHeight = size.height;
            set->pixelFormat = format;
            // The platform reports no frame rates: the nearest to 30 is 30.
            set->frameRate = 30.0f;
            set->preset = presets[column];
            set->renderMethod = view.defaultRenderMethod;
            set->previewWidth = preview[column].width;
            set->previewHeight = preview[column].height;
            set->detectionWidth = set->trackingWidth = size.width / reduction;
            set->detectionHeight = set->trackingHeight = size.height / reduction;
            // 307200 is the area of 640 by 480. At that size the speed mode on a single processor
            // detects at 320 by 240 and still tracks at 640 by 480.
            if (modes[column] == kModeOptimizeSpeed && Area(size) >= 307200 && processors < 2)
            {
                set->detectionWidth = size.width / 2;
                set->detectionHeight = size.height / 2;
            }
            set->calibration = calibrations[column];
            set->cameras = description.directions;
            // A front camera's preview is mirrored; 1 is HORIZONTAL in the document reader's
            // table. The rotation is left as created on Android alone.
            if (set->cameras.contains(kProfileDirectionFront))
            {
                set->previewReflection = 1;
                if (os != kOsKindAndroid)
                    set->rotation = 2;
            }
            data.performanceSets.pushBack(set);
        }
    }
    // The view's lock is taken outside the data's (the lock order).
    view.setName(KitString("Device Default"));
    return true;
}

void BuildSensorDefaults(GeneratedDeviceProfile& view)
{
    const int32_t os = OsKind();
    const int32_t major = OsMajorVersion();
    DeviceProfile& data = *view.profile();
    // The lock is held for the whole build, and OsKind and OsMajorVersion are asked before it is
    // taken. Sets are appended without clearing the list.
    KitLockGuard<KitMutex> guard(data.lock);
    static constexpr int32_t kAbsolute[4] = {66667, 20000, 10000, 1000};
    for (uint32_t code = kPLSensorGyroscope; code <= kPLSensorGyroscope + 6; ++code)
    {
        if (!PLSensorIsTypeAvailable(code))
        {
            PLGetLastError();
            continue;
        }
        SensorRateSet set;
        // Types are stored relative to the gyroscope, which gives it 0, the number the document
        // reader uses for GYROSCOPE.
        set.sensorType = static_cast<int32_t>(code - kPLSensorGyroscope);
        for (int32_t i = 0; i < 4; ++i)
        {
            SensorRate rate;
            // i runs from 0 to 3 and gives -4 to -1, which are SLOW to FASTEST in the document
            // reader's table. The absolute intervals in kAbsolute shorten in the same order.
            rate.rateMode = -4 + i;
            rate.sensorType = set.sensorType;
            rate.sensorIndex = -1;
            rate.enforceUpdateInterval = 0;
            // Here the rates use native access, one shared abstract interval, and differ in the
            // absolute one. In the other branch access is through Java, the absolute interval is
            // shared and the abstract one runs from 1 to 4. An unreadable version is 0 and takes
            // the other branch unless the system is iOS.
            if (major > 8 || os == kOsKindIos)
            {
                rate.accessMethod = 0;
                rate.abstractUpdateInterval = 3;
                rate.absoluteUpdateInterval = kAbsolute[i];
            }
            else
            {
                rate.accessMethod = 1;
                rate.absoluteUpdateInterval = 10000;
                rate.abstractUpdateInterval = i + 1;
            }
            set.rates.pushBack(rate);
        }
        data.sensorRateSets.pushBack(set);
    }
}
}

void ForgetDeviceOsKind()
{
    // The next OsKind call finds a negative value and asks the platform again. Release matches the
    // acquire load there.
    g_OsKind.store(-1, std::memory_order_release);
}

void InstallDeviceProfileServices()
{
    // The functions are matched to the table's fields by position, so a change in the order of
    // those fields has to be repeated here.
    const DeviceProfileServices services = {&OsKind, &SelectDocumentModes, &SelectGeneratedModes,
                                            &GenerateDefaultModes, &BuildSensorDefaults};
    SetDeviceProfileServices(&services);
}

void InstallServiceHooks()
{
    InstallTelemetryStateHandlers();
    InstallDeviceProfileServices();
    InstallServiceMessageHandlers();
}
}
