/*
 * Describes the eyewear classes to the managed runtime and carries their methods over to the
 * native kit through its wrapper. The profile manager and the user calibrator keep no state here:
 * their methods ignore the object passed in, and what they set or read lives in the kit. Plain
 * numbers and flags pass straight through, while matrices, names and calibration readings travel
 * in unmanaged blocks that live for one call. A result is copied out of its block before the block
 * goes out of scope. The eyewear object and its two helpers are created on demand, and the default
 * component factory answers with no controller type.
 */
#include "Scripting/Vesprin/Runtime/InternalEyewear.h"

#include <cstring>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"
#include "Scripting/Vesprin/Runtime/VRIXOrvex.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
// Also the index at which the scale starts in a packed record, so the pose copy must stop here.
constexpr int32_t kReadingPoseFloats = 12;
// 15 floats of 4 bytes. It is both the stride between records and the size of the local record in
// the calibrator's getProjectionMatrix, so the two must change together. Being 64-bit, it keeps
// the block size from overflowing: 40,000,000 readings need 2,400,000,000 bytes, more than an
// int32_t holds.
constexpr int64_t kReadingBytes = 60;  // 12 pose floats, scale, centre x and y
const mrt::FieldDef kEyewearFields[] = {
    MRT_STATIC_FIELD(InternalEyewear::Statics, mInstance),
    VRIX_TYPED_FIELD(InternalEyewear, mProfileManager, &InternalEyewearCalibrationProfileManager::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(InternalEyewear, mCalibrator, &InternalEyewearUserCalibrator::kClassDef, kPrivate),
};
// The pose entry is written out by hand because its type is an array of Single, not a plain value.
// Its offset adds the object header, since the struct itself has none: pose, the first member,
// sits right at sizeof(mrt::Object).
const mrt::FieldDef kReadingFields[] = {
    mrt::FieldDef{"pose", mrt::TypeRef{&mrt::kSingleClass, mrt::kTypeModSzArray},
                  static_cast<int32_t>(sizeof(mrt::Object) + offsetof(EyewearCalibrationReading, pose)),
                  mrt::kFieldAttrPublic, nullptr},
    VRIX_VALUE_FIELD(EyewearCalibrationReading, scale),
    VRIX_VALUE_FIELD(EyewearCalibrationReading, centerX),
    VRIX_VALUE_FIELD(EyewearCalibrationReading, centerY),
    VRIX_VALUE_FIELD(EyewearCalibrationReading, unused),
};
mrt::Object* NullControllerType(mrt::Object*)
{
    return nullptr;
}
// Entries must follow the order of IEyewearComponentFactory::Slots, since they are matched by
// position.
const IEyewearComponentFactory::Slots kNullEyewearSlots = {&NullControllerType};
// Ties the interface to the slots that implement it; the null pair ends the table.
const mrt::DispatchTable kNullEyewearTables[] = {{&IEyewearComponentFactory::kClassDef, &kNullEyewearSlots},
                                                 {nullptr, nullptr}};
// Null-terminated, and it must name the same interface as the dispatch table above.
const mrt::ClassDef* const kNullEyewearInterfaces[] = {&IEyewearComponentFactory::kClassDef, nullptr};
// This offset counts from the start of the Statics block, so no object header is added, unlike in
// kReadingFields.
const mrt::FieldDef kEyewearFactoryStatics[] = {
    mrt::FieldDef{"sInstance", mrt::TypeRef{&IEyewearComponentFactory::kClassDef, 0},
                  static_cast<int32_t>(offsetof(EyewearComponentFactory::Statics, sInstance)),
                  static_cast<uint16_t>(kPrivate | mrt::kFieldAttrStatic), nullptr}};

// 16 floats, column by column, into a block the caller frees.
void MatrixToKit(const OrvexEngine::Matrix4x4& matrix, void* block)
{
    // Writes 64 bytes, so the block must be at least that large. Element i lands at byte 4 * i:
    // element 12, the top of the fourth column, goes to byte 48.
    for (int32_t i = 0; i < 16; ++i)
        mrt::RecordToPtr(matrix.Get(i), static_cast<float*>(block) + i);
}
}

const mrt::ClassDef InternalEyewear::kClassDef =
    RefClass("InternalEyewear", {.instanceSize = sizeof(InternalEyewear),
                                 .fields = kEyewearFields,
                                 .fieldCount = MRT_COUNT(kEyewearFields),
                                 .staticsSize = sizeof(InternalEyewear::Statics)});
const mrt::ClassDef InternalEyewear::kEyeIDClass = EnumClass("EyeID");
// The size is that of the bare struct, which is also the step the calibrator uses when it walks a
// managed array of readings.
const mrt::ClassDef EyewearCalibrationReading::kClassDef =
    ValueClass("EyewearCalibrationReading", sizeof(EyewearCalibrationReading), kReadingFields, MRT_COUNT(kReadingFields));
const mrt::ClassDef InternalEyewearCalibrationProfileManager::kClassDef =
    RefClass("InternalEyewearCalibrationProfileManager", {.instanceSize = sizeof(InternalEyewearCalibrationProfileManager)});
const mrt::ClassDef InternalEyewearUserCalibrator::kClassDef =
    RefClass("InternalEyewearUserCalibrator", {.instanceSize = sizeof(InternalEyewearUserCalibrator)});
const mrt::ClassDef IEyewearComponentFactory::kClassDef =
    RefClass("IEyewearComponentFactory", {.parent = nullptr, .flags = kInterface});
const mrt::ClassDef EyewearComponentFactory::kClassDef =
    RefClass("EyewearComponentFactory", {.flags = kStaticClass,
                                         .fields = kEyewearFactoryStatics,
                                         .fieldCount = MRT_COUNT(kEyewearFactoryStatics),
                                         .staticsSize = sizeof(EyewearComponentFactory::Statics)});
const mrt::ClassDef NullEyewearComponentFactory::kClassDef =
    RefClass("NullEyewearComponentFactory", {.instanceSize = sizeof(NullEyewearComponentFactory),
                                             .interfaces = kNullEyewearInterfaces,
                                             .dispatchTables = kNullEyewearTables});

// The cast relies on kClassDef giving sizeof(Statics) as its staticsSize.
InternalEyewear::Statics& InternalEyewear::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

InternalEyewear* InternalEyewear::get_Instance()
{
    // The lambda just allocates; the profile manager and calibrator fields are filled later by
    // their own getters.
    return SingletonInstance(GetStatics().mInstance, &kClassDef,
                             [] { return static_cast<InternalEyewear*>(mrt::ObjectNew(&kClassDef)); });
}

bool InternalEyewear::IsSeeThru(InternalEyewear*)
{
    return VRIXWrapper::get_Instance()->EyewearIsSeeThru();
}

bool InternalEyewear::IsSupportedDeviceDetected(InternalEyewear*)
{
    return VRIXWrapper::get_Instance()->EyewearIsSupportedDeviceDetected();
}

OrvexEngine::ScreenOrientation InternalEyewear::GetScreenOrientation(InternalEyewear*)
{
    switch (VRIXWrapper::get_Instance()->EyewearGetScreenOrientation())
    {
        case 1:
            return OrvexEngine::ScreenOrientation::Portrait;
        case 2:
            return OrvexEngine::ScreenOrientation::LandscapeLeft;
        case 3:
            return OrvexEngine::ScreenOrientation::LandscapeRight;
        default:
            return OrvexEngine::ScreenOrientation::Unknown;
    }
}

bool InternalEyewear::IsStereoCapable(InternalEyewear*)
{
    return VRIXWrapper::get_Instance()->EyewearIsStereoCapable();
}

bool InternalEyewear::IsStereoEnabled(InternalEyewear*)
{
    return VRIXWrapper::get_Instance()->EyewearIsStereoEnabled();
}

bool InternalEyewear::IsStereoGLOnly(InternalEyewear*)
{
    return VRIXWrapper::get_Instance()->EyewearIsStereoGLOnly();
}

bool InternalEyewear::SetStereo(InternalEyewear*, bool enable)
{
    return VRIXWrapper::get_Instance()->EyewearSetStereo(enable);
}

float InternalEyewear::GetDefaultSceneScale(InternalEyewear*)
{
    // Tested first, so the wrapper is not touched when the kit is off.
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return 1.0f;
    mrt::HGlobalBlock block(sizeof(float));
    // Gives the block a known value: if the kit writes nothing, the answer is 0, not leftover
    // memory.
    mrt::RecordToPtr(0.0f, block.Get());
    VRIXWrapper::get_Instance()->EyewearGetDefaultSceneScale(block.Get());
    return mrt::PtrToStructure<float>(block.Get());
}

OrvexEngine::Matrix4x4 InternalEyewear::GetProjectionMatrix(InternalEyewear* self, EyeID eyeID,
                                                            OrvexEngine::ScreenOrientation screenOrientation)
{
    return GetProjectionMatrix(self, eyeID, -1, screenOrientation);
}

OrvexEngine::Matrix4x4 InternalEyewear::GetProjectionMatrix(InternalEyewear*, EyeID eyeID, int32_t profileID,
                                                            OrvexEngine::ScreenOrientation screenOrientation)
{
    mrt::HGlobalBlock block(16 * sizeof(float));
    // The kit's call reports nothing back here, so a matrix it leaves unwritten comes out as all
    // zeros, not as identity.
    std::memset(block.Get(), 0, 16 * sizeof(float));
    // Eye first, then profile; the profile manager's call below takes them the other way round.
    // Both are int32_t, so a swap would compile unnoticed.
    VRIXWrapper::get_Instance()->EyewearGetProjectionMatrix(static_cast<int32_t>(eyeID), profileID, block.Get(),
                                                            static_cast<int32_t>(screenOrientation));
    return MatrixFromKit(block.Get());
}

InternalEyewearCalibrationProfileManager* InternalEyewear::getProfileManager(InternalEyewear* self)
{
    // The managed runtime locks type objects only: the helper's class
    // stands for this object (the only lock held).
    return SingletonInstance(self->mProfileManager, &InternalEyewearCalibrationProfileManager::kClassDef, [] {
        return static_cast<InternalEyewearCalibrationProfileManager*>(
            mrt::ObjectNew(&InternalEyewearCalibrationProfileManager::kClassDef));
    });
}

InternalEyewearUserCalibrator* InternalEyewear::getCalibrator(InternalEyewear* self)
{
    // Uses the calibrator's own class for the lock, so it is separate from the one for the profile
    // manager.
    return SingletonInstance(self->mCalibrator, &InternalEyewearUserCalibrator::kClassDef, [] {
        return static_cast<InternalEyewearUserCalibrator*>(mrt::ObjectNew(&InternalEyewearUserCalibrator::kClassDef));
    });
}

// ---- calibration profiles

int32_t InternalEyewearCalibrationProfileManager::getMaxCount(InternalEyewearCalibrationProfileManager*)
{
    return TheKit()->EyewearCPMGetMaxCount();
}
int32_t InternalEyewearCalibrationProfileManager::getUsedCount(InternalEyewearCalibrationProfileManager*)
{
    return TheKit()->EyewearCPMGetUsedCount();
}
bool InternalEyewearCalibrationProfileManager::isProfileUsed(InternalEyewearCalibrationProfileManager*, int32_t profileID)
{
    // The profile number is passed on without a range check, here and in the other profile
    // methods; the kit's answer is returned as it is.
    return TheKit()->EyewearCPMIsProfileUsed(profileID);
}
int32_t InternalEyewearCalibrationProfileManager::getActiveProfile(InternalEyewearCalibrationProfileManager*)
{
    return TheKit()->EyewearCPMGetActiveProfile();
}
bool InternalEyewearCalibrationProfileManager::setActiveProfile(InternalEyewearCalibrationProfileManager*,
                                                                int32_t profileID)
{
    return TheKit()->EyewearCPMSetActiveProfile(profileID);
}
OrvexEngine::Matrix4x4 InternalEyewearCalibrationProfileManager::getProjectionMatrix(
    InternalEyewearCalibrationProfileManager*, int32_t profileID, EyeID eyeID)
{
    mrt::HGlobalBlock block(16 * sizeof(float));
    std::memset(block.Get(), 0, 16 * sizeof(float));
    // Profile first, then eye, the reverse of InternalEyewear::GetProjectionMatrix.
    TheKit()->EyewearCPMGetProjectionMatrix(profileID, static_cast<int32_t>(eyeID), block.Get());
    return MatrixFromKit(block.Get());
}
bool InternalEyewearCalibrationProfileManager::setProjectionMatrix(InternalEyewearCalibrationProfileManager*,
                                                                   int32_t profileID, EyeID eyeID,
                                                                   OrvexEngine::Matrix4x4 projectionMatrix)
{
    // Needs no zeroing, as MatrixToKit writes all 16 floats before the kit reads them.
    mrt::HGlobalBlock block(16 * sizeof(float));
    MatrixToKit(projectionMatrix, block.Get());
    return TheKit()->EyewearCPMSetProjectionMatrix(profileID, static_cast<int32_t>(eyeID), block.Get());
}
mrt::String* InternalEyewearCalibrationProfileManager::getProfileName(InternalEyewearCalibrationProfileManager*,
                                                                      int32_t profileID)
{
    const auto* text = static_cast<const char16_t*>(TheKit()->EyewearCPMGetProfileName(profileID));
    // A missing name becomes an empty string, so callers need not handle null for it.
    return text != nullptr ? mrt::PtrToStringUni(text) : mrt::StringNew("");
}
bool InternalEyewearCalibrationProfileManager::setProfileName(InternalEyewearCalibrationProfileManager*,
                                                              int32_t profileID, mrt::String* name)
{
    // Adopt hands the already allocated copy to the block, which releases it on leaving the
    // method, after the kit's call has returned.
    mrt::HGlobalBlock copy(mrt::StringToHGlobalUni(OrvexEngine::NotNull(name)), mrt::HGlobalBlock::Adopt{});
    return TheKit()->EyewearCPMSetProfileName(profileID, copy.Get());
}
bool InternalEyewearCalibrationProfileManager::clearProfile(InternalEyewearCalibrationProfileManager*, int32_t profileID)
{
    return TheKit()->EyewearCPMClearProfile(profileID);
}

// ---- the user calibrator

bool InternalEyewearUserCalibrator::init(InternalEyewearUserCalibrator*, int32_t surfaceWidth, int32_t surfaceHeight,
                                         int32_t targetWidth, int32_t targetHeight)
{
    return TheKit()->EyewearUserCalibratorInit(surfaceWidth, surfaceHeight, targetWidth, targetHeight);
}
float InternalEyewearUserCalibrator::getMinScaleHint(InternalEyewearUserCalibrator*)
{
    return TheKit()->EyewearUserCalibratorGetMinScaleHint();
}
float InternalEyewearUserCalibrator::getMaxScaleHint(InternalEyewearUserCalibrator*)
{
    return TheKit()->EyewearUserCalibratorGetMaxScaleHint();
}
bool InternalEyewearUserCalibrator::isStereoStretched(InternalEyewearUserCalibrator*)
{
    return TheKit()->EyewearUserCalibratorIsStereoStretched();
}

bool InternalEyewearUserCalibrator::getProjectionMatrix(InternalEyewearUserCalibrator*, mrt::Array* readings,
                                                        OrvexEngine::Matrix4x4* projectionMatrix)
{
    // The null check comes before any use of the array, so the ArrayData call below relies on it.
    const int32_t count = static_cast<int32_t>(mrt::ArrayLength(OrvexEngine::NotNull(readings)));
    // Room for at least one record, so an empty array still gives a real block; the kit is then
    // told a count of 0. Three readings take 180 bytes.
    mrt::HGlobalBlock records(kReadingBytes * (count > 0 ? count : 1));
    // The managed items cannot be copied in bulk: they hold a reference to the pose array, where
    // the kit's record holds the floats themselves.
    const auto* items = reinterpret_cast<const EyewearCalibrationReading*>(mrt::ArrayData(readings));
    for (int32_t r = 0; r < count; ++r)
    {
        // Starting from zeros supplies the padding: a pose of 5 floats leaves entries 5 to 11 at
        // 0.
        float record[15] = {};
        const EyewearCalibrationReading& reading = items[r];
        // A null pose counts as an empty one, so its record carries 12 zeros followed by the scale
        // and centre.
        const uint32_t poseLength = reading.pose != nullptr ? mrt::ArrayLength(reading.pose) : 0;
        const auto* pose = poseLength > 0 ? reinterpret_cast<const float*>(mrt::ArrayData(reading.pose)) : nullptr;
        // Bounded on both sides: a short pose is not read past its end, and a pose of 16 floats
        // gives its first 12 and does not spill into the scale.
        for (uint32_t i = 0; i < poseLength && i < uint32_t(kReadingPoseFloats); ++i)
            record[i] = pose[i];
        // Bytes 48, 52 and 56 of the record. The reading's last field, unused, is not sent.
        record[12] = reading.scale;
        record[13] = reading.centerX;
        record[14] = reading.centerY;
        // Record r starts at byte 60 * r, so the third one (r = 2) fills bytes 120 to 179.
        std::memcpy(static_cast<char*>(records.Get()) + kReadingBytes * r, record, sizeof(record));
    }
    mrt::HGlobalBlock matrix(16 * sizeof(float));
    std::memset(matrix.Get(), 0, 16 * sizeof(float));
    const bool calibrated = TheKit()->EyewearUserCalibratorGetProjectionMatrix(records.Get(), count, matrix.Get());
    // On failure the caller's matrix keeps its former value, so the returned flag must be checked
    // before using it.
    if (calibrated)
        *projectionMatrix = MatrixFromKit(matrix.Get());
    return calibrated;
}

// ---- the component factory hook

}
