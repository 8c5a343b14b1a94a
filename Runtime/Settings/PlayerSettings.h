#pragma once
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

// The aspect ratios a standalone player offers; kept.
struct AspectRatios
{
    DECLARE_SERIALIZE(AspectRatios)

    bool ratio4x3 = true;
    bool ratio5x4 = true;
    bool ratio16x10 = true;
    bool ratio16x9 = true;
    bool others = true;
};

// The settings the player was built with: identity, screen and orientation
// defaults, rendering choices, the switches the shell consults, audio
// session, preloaded assets and cloud identifiers. Loaded with the global
// managers; afterwards only the scripts' run-in-background switch writes it.
//
// The members are the serialized fields under their stored names; fields
// this system only keeps are read and written back unchanged.
class PlayerSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(PlayerSettings, GlobalGameManager, 129)
    DECLARE_OBJECT_SERIALIZE()
public:
    // defaultScreenOrientation values.
    enum { kPortrait = 0, kPortraitUpsideDown = 1, kLandscapeRight = 2, kLandscapeLeft = 3, kAutoRotation = 4 };

    PlayerSettings(MemLabelId label, ObjectCreationMode mode);

    // Modes 1 and 2 with a graphics device: the default cursor goes to the
    // cursor state.
    void OnAfterLoad(int mode) override;
    // Clamps the rendering path to 0..3 and the colour space to 0..1.
    void CheckConsistency() override;
    // The graphics-side start: the default cursor goes to the cursor state.
    void ApplyDefaultCursor();

    // Orientation 0-3 (portrait, upside down, landscape right, landscape
    // left); any other logs "orientation out of range" and answers false.
    bool GetAutoRotationAllowed(int orientation) const;
    // m_ActiveColorSpace when the graphics device renders in linear colour
    // (its sRGB read and write capability), else 0.
    int GetEffectiveColorSpace() const;
    int GetMobileRenderingPath() const { return m_MobileRenderingPath; }
    bool GetSubmitAnalytics() const { return submitAnalytics; }
    const std::string& GetBundleIdentifier() const { return bundleIdentifier; }
    const std::string& GetBundleVersion() const { return bundleVersion; }
    // The shell's switches.
    bool GetDisableDepthAndStencilBuffers() const { return disableDepthAndStencilBuffers; }
    bool GetUseOSAutorotation() const { return useOSAutorotation; }
    int GetTargetResolution() const { return targetResolution; }
    int GetAccelerometerFrequency() const { return accelerometerFrequency; }
    int GetIOSAppInBackgroundBehavior() const { return iosAppInBackgroundBehavior; }
    int GetDefaultScreenOrientation() const { return defaultScreenOrientation; }
    bool GetRunInBackground() const { return runInBackground; }
    // Stores the value; switching it on also takes the player out of its
    // paused state (through the handler set with SetRunInBackgroundResumeHandler).
    // A value equal to the stored one changes nothing.
    void SetRunInBackground(bool run);

    // The hardware-statistics report's salt (28 ASCII characters the service
    // knows) and the service's form address ending in "HWStats.cgi": stored
    // with the application's settings, empty by default. Without both no
    // report is sent.
    const std::string& GetHardwareStatsSalt() const { return hardwareStatsSalt; }
    const std::string& GetHardwareStatsURL() const { return hardwareStatsURL; }

    // The field-name table's entries: older names of six fields.
    static void RegisterRenamedFields();

    bool AndroidProfiler = false;
    int defaultScreenOrientation = kAutoRotation;
    int targetDevice = 2;
    // After every transfer: 2 reads as 0 and 1 as 6.
    int targetResolution = 0;
    int accelerometerFrequency = 60;
    std::string companyName;
    std::string productName;
    InstanceID defaultCursor = 0;  // PPtr<Texture2D>
    Vector2f cursorHotspot;
    bool m_ShowOrvexSplashScreen = true;
    int defaultScreenWidth = 1024;
    int defaultScreenHeight = 768;
    int defaultScreenWidthWeb = 960;
    int defaultScreenHeightWeb = 600;
    int m_RenderingPath = 1;
    int m_MobileRenderingPath = 1;
    int m_ActiveColorSpace = 0;
    bool m_MTRendering = true;
    bool m_MobileMTRendering = false;
    bool m_Stereoscopic3D = false;
    int iosShowActivityIndicatorOnLoading = -1;
    int androidShowActivityIndicatorOnLoading = -1;
    int iosAppInBackgroundBehavior = 0;
    int displayResolutionDialog = 1;
    bool allowedAutorotateToPortrait = true;
    bool allowedAutorotateToPortraitUpsideDown = true;
    bool allowedAutorotateToLandscapeRight = true;
    bool allowedAutorotateToLandscapeLeft = true;
    bool useOSAutorotation = true;
    bool use32BitDisplayBuffer = true;
    bool disableDepthAndStencilBuffers = false;
    bool defaultIsFullScreen = true;
    bool defaultIsNativeResolution = true;
    bool runInBackground = false;
    bool captureSingleScreen = false;
    bool overrideIPodMusic = false;       // "Override IPod Music"
    bool prepareIOSForRecording = false;  // "Prepare IOS For Recording"
    bool submitAnalytics = true;
    bool usePlayerLog = true;
    bool bakeCollisionMeshes = false;
    bool forceSingleInstance = false;
    bool resizableWindow = false;
    bool gpuSkinning = false;
    bool xboxPIXTextureCapture = false;
    bool xboxEnableAvatar = false;
    bool xboxEnableKinect = false;
    bool xboxEnableKinectAutoTracking = false;
    bool xboxEnableFitness = false;
    bool visibleInBackground = false;
    int macFullscreenMode = 2;
    int d3d9FullscreenMode = 1;
    int d3d11FullscreenMode = 1;
    uint32_t xboxSpeechDB = 0;
    bool xboxEnableHeadOrientation = false;
    bool xboxEnableGuest = false;
    int xboxOneResolution = 0;
    InstanceID ps3SplashScreen = 0;  // PPtr<Texture2D>
    int videoMemoryForVertexBuffers = 0;
    int psp2PowerMode = 0;
    bool psp2AcquireBGM = true;
    AspectRatios m_SupportedAspectRatios;
    std::string bundleIdentifier = "com.Company.ProductName";
    std::string bundleVersion = "1.0";
    dynamic_array<PPtr<Object>> preloadedAssets;
    bool metroEnableIndependentInputSource = false;
    bool metroEnableLowLatencyPresentationAPI = false;
    bool xboxOneDisableKinectGpuReservation = false;
    bool virtualRealitySupported = false;
    std::string cloudProjectId;
    std::string projectId;
    std::string projectName;
    std::string organizationId;
    bool cloudEnabled = false;
    // After the fields above, aligned: the report's service. Stored data
    // without them keeps them empty.
    std::string hardwareStatsSalt;
    std::string hardwareStatsURL;
};

// The manager context's entry 0: GetPlayerSettings for callers that run after
// start-up loaded it, GetPlayerSettingsPtr (null when none) for the others.
PlayerSettings& GetPlayerSettings();
PlayerSettings* GetPlayerSettingsPtr();
// -1 without player settings, else their effective colour space.
int GetActiveColorSpace();
// GetActiveColorSpace's value when rendering in linear colour.
constexpr int kLinearColorSpace = 1;
inline bool IsLinearColorSpace()
{
    return GetActiveColorSpace() == kLinearColorSpace;
}

// How switching run-in-background on resumes the player: the player sets it
// at start-up (null: nothing to resume).
typedef void (*RunInBackgroundResumeHandler)();
void SetRunInBackgroundResumeHandler(RunInBackgroundResumeHandler handler);

