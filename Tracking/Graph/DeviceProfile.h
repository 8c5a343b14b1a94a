#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

// The least form of the kit's device profile as the camera node uses it:
// camera capture modes per profile camera and device mode. The kit's
// services grow the record and its reader.
namespace VRIX
{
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

// One camera of the profile: its modes and the focus and torch mode codes
// the device supports.
struct CameraProfileEntry
{
    int32_t cameraIndex = 0;
    int32_t deviceMode = 0;
    KitVector<CameraVideoMode> modes;
    KitVector<int32_t> supportedModeCodes;
    int32_t selectedMode = -1;
};

class DeviceProfile : public KitRefCounted
{
public:
    virtual KitString name() const { return KitString("DeviceProfile"); }
    KitVector<CameraProfileEntry> cameras;
};

class DeviceProfileProvider : public KitRefCounted
{
public:
    DeviceProfileProvider() : m_Name("Default"), m_Profile(new DeviceProfile) {}
    const KitString& name() const { return m_Name; }
    DeviceProfile* profile() const { return m_Profile.get(); }

    // The profile camera entry of a camera index (-1: none).
    virtual int32_t profileIdForCamera(int32_t cameraIndex) const;
    // Modes of the entry for the device mode (0 when the entry is unknown).
    virtual int32_t modeCount(int32_t profileId, int32_t deviceMode) const;
    virtual bool mode(int32_t profileId, int32_t deviceMode, int32_t index, CameraVideoMode& out) const;
    virtual void modeSelected(int32_t profileId, int32_t deviceMode, int32_t index);
    virtual bool supportsMode(int32_t profileId, int32_t code) const;

private:
    const CameraProfileEntry* entry(int32_t profileId, int32_t deviceMode) const;
    KitString m_Name;
    SmartPtr<DeviceProfile> m_Profile;
};
}
