/*
 * Holds the player-wide settings, moves them to and from stored data, and applies the ones that
 * act on the running engine. The class registration hooks add the old field names and, at the
 * graphics start, set the default cursor. Transfer stores and loads the raw values;
 * CheckConsistency then bounds the rendering path and the color space. Other code gets the object
 * through GetPlayerSettingsPtr, which may give null. The resume handler lives outside the object,
 * so it can be set before any settings exist.
 */
#include "Runtime/Settings/PlayerSettings.h"

#include <atomic>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Misc/CursorState.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/SettingsTransfer.h"

namespace
{
// The class a cursor must belong to, and the highest values that CheckConsistency lets through.
enum
{
    kTexture2DClassID = 28,
    kRenderingPathLast = 3,
    kColorSpaceLast = 1,
};

// The class-wide state the scripting API sets.
std::atomic<RunInBackgroundResumeHandler> g_RunInBackgroundResume{nullptr};

// Needs no settings object: the renames belong to the class, not to an instance.
void PlayerSettingsPostInitialize()
{
    PlayerSettings::RegisterRenamedFields();
}

// Covers settings that were loaded before a graphics device existed, when OnAfterLoad could not
// apply the cursor.
void PlayerSettingsGraphicsInitialize()
{
    if (PlayerSettings* settings = GetPlayerSettingsPtr())
        settings->ApplyDefaultCursor();
}

// There is nothing to undo; the function only fills the cleanup slot of the class registration.
void PlayerSettingsCleanup()
{
}

// A reference stored as "PPtr<Texture2D>"; only the instance ID is kept.
template<class TransferFunction>
void TransferTextureReference(TransferFunction& transfer, InstanceID& texture, const char* name)
{
    // The ID is wrapped for the transfer and copied back afterwards. When reading, the copy back
    // is what delivers the loaded reference to the caller's field.
    PPtr<Object> reference(texture);
    TransferSettingWithTypeString(transfer, reference, name, "PPtr<Texture2D>");
    texture = reference.GetInstanceID();
}

// Both limits are included: with 0 and 3, a value of 7 becomes 3, -1 becomes 0, and 2 stays.
// Expects lowest not to exceed highest.
int ClampSetting(int value, int lowest, int highest)
{
    return value < lowest ? lowest : value > highest ? highest : value;
}
}

template<class TransferFunction>
void AspectRatios::Transfer(TransferFunction& transfer)
{
    // The quoted names are the field names in the data and differ from the members, so renaming a
    // member must leave them alone.
    transfer.Transfer(ratio4x3, "4:3");
    transfer.Transfer(ratio5x4, "5:4");
    transfer.Transfer(ratio16x10, "16:10");
    transfer.Transfer(ratio16x9, "16:9");
    transfer.Transfer(others, "Others");
    transfer.Align();
}
// The template's body is in this source file, so the transfer types that other files use must be
// instantiated here.
INSTANTIATE_TEMPLATE_TRANSFER(AspectRatios)

IMPLEMENT_REGISTER_CLASS(PlayerSettings, &PlayerSettingsPostInitialize, &PlayerSettingsGraphicsInitialize,
                         &PlayerSettingsCleanup)
IMPLEMENT_OBJECT_SERIALIZE(PlayerSettings)

PlayerSettings::PlayerSettings(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

void PlayerSettings::RegisterRenamedFields()
{
    // The arguments are the class, the old field name and the current one: data that still says
    // "iPhoneBundleVersion" is matched to "bundleVersion". A field renamed in Transfer needs an
    // entry here if older data is to keep its value.
    RegisterRenamedField("PlayerSettings", "defaultWebScreenWidth", "defaultScreenWidthWeb");
    RegisterRenamedField("PlayerSettings", "defaultWebScreenHeight", "defaultScreenHeightWeb");
    RegisterRenamedField("PlayerSettings", "iPhoneBundleIdentifier", "bundleIdentifier");
    RegisterRenamedField("PlayerSettings", "iPhoneBundleVersion", "bundleVersion");
    RegisterRenamedField("PlayerSettings", "enableHWStatistics", "submitAnalytics");
    RegisterRenamedField("PlayerSettings", "firstStreamedLevelWithResources", "firstStreamedSceneWithResources");
}

// The cursor is applied only if a graphics device exists by now; otherwise
// PlayerSettingsGraphicsInitialize does it later.
void PlayerSettings::OnAfterLoad(int mode)
{
    GlobalGameManager::OnAfterLoad(mode);
    // Only loads that are not from the main data or from code: those get
    // their cursor at the graphics start.
    if ((mode == 1 || mode == 2) && GetGfxDevicePtr() != nullptr)
        ApplyDefaultCursor();
}

void PlayerSettings::ApplyDefaultCursor()
{
    // ID 0 means that no cursor texture was chosen, and the present cursor is left as it is.
    if (defaultCursor == 0)
        return;
    Object* texture = DereferenceInstanceID(defaultCursor);
    // A reference that resolves to nothing or to another kind of object is ignored without a
    // message. The leading :: selects the free function that compares class IDs, since inside this
    // class the plain name would find the member first.
    if (texture != nullptr && ::IsDerivedFrom(texture->GetClassID(), kTexture2DClassID))
        SetDefaultCursor(defaultCursor, cursorHotspot);
}

// Brings loaded values into range, so later code can rely on a rendering path of 0 to 3 and a
// color space of 0 or 1. A stored path of 9 becomes 3, a color space of -1 becomes 0.
void PlayerSettings::CheckConsistency()
{
    GlobalGameManager::CheckConsistency();
    m_RenderingPath = ClampSetting(m_RenderingPath, 0, kRenderingPathLast);
    m_ActiveColorSpace = ClampSetting(m_ActiveColorSpace, 0, kColorSpaceLast);
}

// Maps one orientation to its own flag. Any other value is logged as an error against this object
// and counts as not allowed.
bool PlayerSettings::GetAutoRotationAllowed(int orientation) const
{
    switch (orientation)
    {
    case kPortrait:
        return allowedAutorotateToPortrait;
    case kPortraitUpsideDown:
        return allowedAutorotateToPortraitUpsideDown;
    case kLandscapeRight:
        return allowedAutorotateToLandscapeRight;
    case kLandscapeLeft:
        return allowedAutorotateToLandscapeLeft;
    default:
        LogMessage("orientation out of range", 0, "", __LINE__, kLogModeError, GetInstanceID());
        return false;
    }
}

// The stored choice counts only when a device exists and can read and write sRGB; in all other
// cases the answer is 0. The setting itself is not changed, so a stored 1 gives 0 before the
// device starts and can give 1 afterwards.
int PlayerSettings::GetEffectiveColorSpace() const
{
    // The device's own capability, filled when it starts (false before).
    return IsGfxDevice() && GetGraphicsCaps().hasSRGBReadWrite ? m_ActiveColorSpace : 0;
}

void PlayerSettings::SetRunInBackground(bool run)
{
    // Setting the same value again does nothing, so the handler runs only on a change from false
    // to true.
    if (run == runInBackground)
        return;
    // Stored before the handler is called, so a handler that reads the setting sees the new value.
    runInBackground = run;
    // The pointer is loaded once into a local, so the handler that was tested is the one called
    // even if another thread replaces it in between.
    if (run)
        if (RunInBackgroundResumeHandler resume = g_RunInBackgroundResume.load())
            resume();
}

template<class TransferFunction>
void PlayerSettings::Transfer(TransferFunction& transfer)
{
    // The base class's fields come first in the data.
    Super::Transfer(transfer);
    // The calls from here on fix the stored order, so a field added, moved or removed changes the
    // layout. The Align calls close runs of bools, whose length need not be a multiple of the
    // alignment, before wider fields or strings follow.
    transfer.SetVersion(7);
    TransferSetting(transfer, AndroidProfiler, "AndroidProfiler");
    transfer.Align();
    TransferSetting(transfer, defaultScreenOrientation, "defaultScreenOrientation");
    TransferSetting(transfer, targetDevice, "targetDevice");
    // The value is mapped right after this call: 2 becomes 0 and 1 becomes 6. Neither result is
    // mapped again, so repeated transfers leave it stable.
    TransferSetting(transfer, targetResolution, "targetResolution");
    // Older values of the shell's resolution choice, whichever way the data goes.
    if (targetResolution == 2)
        targetResolution = 0;
    else if (targetResolution == 1)
        targetResolution = 6;
    TransferSetting(transfer, accelerometerFrequency, "accelerometerFrequency");
    transfer.Align();
    TransferSetting(transfer, companyName, "companyName");
    TransferSetting(transfer, productName, "productName");
    // Stored as a texture reference, while the member keeps only an instance ID, which
    // ApplyDefaultCursor resolves when it needs the texture.
    TransferTextureReference(transfer, defaultCursor, "defaultCursor");
    TransferSetting(transfer, cursorHotspot, "cursorHotspot", 0x200000);
    TransferSetting(transfer, m_ShowOrvexSplashScreen, "m_ShowOrvexSplashScreen");
    transfer.Align();
    TransferSetting(transfer, defaultScreenWidth, "defaultScreenWidth");
    TransferSetting(transfer, defaultScreenHeight, "defaultScreenHeight");
    TransferSetting(transfer, defaultScreenWidthWeb, "defaultScreenWidthWeb");
    TransferSetting(transfer, defaultScreenHeightWeb, "defaultScreenHeightWeb");
    // Moved as it is, without a range check; CheckConsistency bounds this value and
    // m_ActiveColorSpace.
    TransferSetting(transfer, m_RenderingPath, "m_RenderingPath");
    TransferSetting(transfer, m_MobileRenderingPath, "m_MobileRenderingPath");
    TransferSetting(transfer, m_ActiveColorSpace, "m_ActiveColorSpace");
    TransferSetting(transfer, m_MTRendering, "m_MTRendering");
    TransferSetting(transfer, m_MobileMTRendering, "m_MobileMTRendering");
    TransferSetting(transfer, m_Stereoscopic3D, "m_Stereoscopic3D");
    transfer.Align();
    TransferSetting(transfer, iosShowActivityIndicatorOnLoading, "iosShowActivityIndicatorOnLoading");
    TransferSetting(transfer, androidShowActivityIndicatorOnLoading, "androidShowActivityIndicatorOnLoading");
    TransferSetting(transfer, iosAppInBackgroundBehavior, "iosAppInBackgroundBehavior");
    TransferSetting(transfer, displayResolutionDialog, "displayResolutionDialog");
    // This and the next three flags are the ones GetAutoRotationAllowed answers from.
    TransferSetting(transfer, allowedAutorotateToPortrait, "allowedAutorotateToPortrait");
    TransferSetting(transfer, allowedAutorotateToPortraitUpsideDown, "allowedAutorotateToPortraitUpsideDown");
    TransferSetting(transfer, allowedAutorotateToLandscapeRight, "allowedAutorotateToLandscapeRight");
    TransferSetting(transfer, allowedAutorotateToLandscapeLeft, "allowedAutorotateToLandscapeLeft");
    TransferSetting(transfer, useOSAutorotation, "useOSAutorotation");
    TransferSetting(transfer, use32BitDisplayBuffer, "use32BitDisplayBuffer");
    TransferSetting(transfer, disableDepthAndStencilBuffers, "disableDepthAndStencilBuffers");
    transfer.Align();
    TransferSetting(transfer, defaultIsFullScreen, "defaultIsFullScreen");
    TransferSetting(transfer, defaultIsNativeResolution, "defaultIsNativeResolution");
    // The field is filled directly and not through SetRunInBackground, so loading a true value
    // does not call the resume handler.
    TransferSetting(transfer, runInBackground, "runInBackground");
    TransferSetting(transfer, captureSingleScreen, "captureSingleScreen");
    // This stored name and the next contain spaces and differ from the members; they must stay as
    // they are to match existing data.
    TransferSetting(transfer, overrideIPodMusic, "Override IPod Music");
    TransferSetting(transfer, prepareIOSForRecording, "Prepare IOS For Recording");
    TransferSetting(transfer, submitAnalytics, "submitAnalytics");
    TransferSetting(transfer, usePlayerLog, "usePlayerLog");
    TransferSetting(transfer, bakeCollisionMeshes, "bakeCollisionMeshes");
    TransferSetting(transfer, forceSingleInstance, "forceSingleInstance");
    TransferSetting(transfer, resizableWindow, "resizableWindow");
    TransferSetting(transfer, gpuSkinning, "gpuSkinning");
    TransferSetting(transfer, xboxPIXTextureCapture, "xboxPIXTextureCapture");
    TransferSetting(transfer, xboxEnableAvatar, "xboxEnableAvatar");
    TransferSetting(transfer, xboxEnableKinect, "xboxEnableKinect");
    TransferSetting(transfer, xboxEnableKinectAutoTracking, "xboxEnableKinectAutoTracking");
    TransferSetting(transfer, xboxEnableFitness, "xboxEnableFitness");
    TransferSetting(transfer, visibleInBackground, "visibleInBackground");
    transfer.Align();
    TransferSetting(transfer, macFullscreenMode, "macFullscreenMode");
    TransferSetting(transfer, d3d9FullscreenMode, "d3d9FullscreenMode");
    TransferSetting(transfer, d3d11FullscreenMode, "d3d11FullscreenMode");
    transfer.Align();
    TransferSetting(transfer, xboxSpeechDB, "xboxSpeechDB");
    TransferSetting(transfer, xboxEnableHeadOrientation, "xboxEnableHeadOrientation");
    TransferSetting(transfer, xboxEnableGuest, "xboxEnableGuest");
    transfer.Align();
    TransferSetting(transfer, xboxOneResolution, "xboxOneResolution");
    transfer.Align();
    TransferTextureReference(transfer, ps3SplashScreen, "ps3SplashScreen");
    TransferSetting(transfer, videoMemoryForVertexBuffers, "videoMemoryForVertexBuffers");
    TransferSetting(transfer, psp2PowerMode, "psp2PowerMode");
    TransferSetting(transfer, psp2AcquireBGM, "psp2AcquireBGM");
    transfer.Align();
    // A nested structure that ends with its own Align, so none is needed after it.
    TransferSetting(transfer, m_SupportedAspectRatios, "m_SupportedAspectRatios");
    TransferSetting(transfer, bundleIdentifier, "bundleIdentifier");
    TransferSetting(transfer, bundleVersion, "bundleVersion");
    TransferSetting(transfer, preloadedAssets, "preloadedAssets");
    TransferSetting(transfer, metroEnableIndependentInputSource, "metroEnableIndependentInputSource");
    TransferSetting(transfer, metroEnableLowLatencyPresentationAPI, "metroEnableLowLatencyPresentationAPI");
    TransferSetting(transfer, xboxOneDisableKinectGpuReservation, "xboxOneDisableKinectGpuReservation");
    transfer.Align();
    TransferSetting(transfer, virtualRealitySupported, "virtualRealitySupported");
    transfer.Align();
    TransferSetting(transfer, cloudProjectId, "cloudProjectId");
    TransferSetting(transfer, projectId, "projectId");
    TransferSetting(transfer, projectName, "projectName");
    TransferSetting(transfer, organizationId, "organizationId");
    TransferSetting(transfer, cloudEnabled, "cloudEnabled");
    // Needed after the single bool, so that the strings that follow start aligned.
    transfer.Align();
    TransferSetting(transfer, hardwareStatsSalt, "hardwareStatsSalt");
    TransferSetting(transfer, hardwareStatsURL, "hardwareStatsURL");
}

// Requires a loaded settings object; code that can run without one should call
// GetPlayerSettingsPtr and test the result.
PlayerSettings& GetPlayerSettings()
{
    return *GetPlayerSettingsPtr();
}

PlayerSettings* GetPlayerSettingsPtr()
{
    Object* manager = GetManagerFromContext(kPlayerSettings);
    // A program that does not register the settings classes holds a
    // placeholder of the class: it is no PlayerSettings.
    return manager != nullptr && manager->IsDerivedFrom<PlayerSettings>() &&
                   !IsPlaceholderClass(manager->GetClassID())
               ? static_cast<PlayerSettings*>(manager)
               : nullptr;
}

// Here -1 means that there are no settings at all, which keeps that case apart from color space 0.
int GetActiveColorSpace()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr ? settings->GetEffectiveColorSpace() : -1;
}

// Replaces the previous handler for the whole process; null switches the call off. The store is
// atomic, so it may come from a different thread than SetRunInBackground.
void SetRunInBackgroundResumeHandler(RunInBackgroundResumeHandler handler)
{
    g_RunInBackgroundResume.store(handler);
}

