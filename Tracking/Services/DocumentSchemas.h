#pragma once
#include <cstdint>

// The name tables of the configuration documents: the device profile's
// elements, attributes (with their value types) and keywords, and the
// analytics configuration's. The XML readers look names up in them and the
// binary container sends each name as its index in them, so the readers,
// the container's decoder and the tool that writes documents share these
// arrays.
namespace VRIX
{
// Value types of attributes, also the binary container's type codes.
enum DocumentValueType : uint8_t
{
    kValueBoolean = 0,
    kValueInteger = 1,
    kValueFloat = 2,
    kValueSize = 3,       // two integers
    kValueFloatPair = 4,  // two floats
    kValueFloatList = 5,  // floats (four in the binary container)
    kValueText = 6,
    kValueKeywords = 7,
};

struct DocumentAttribute
{
    const char* name;
    DocumentValueType type;
};

// A document's three tables; a table may be empty (no keywords).
struct DocumentSchema
{
    const char* const* elements;
    uint32_t elementCount;
    const DocumentAttribute* attributes;
    uint32_t attributeCount;
    const char* const* keywords;
    uint32_t keywordCount;
};

// Lookups by exact name: the index, or kUnknownName.
constexpr uint32_t kUnknownName = 255;
uint32_t FindDocumentElement(const DocumentSchema& schema, const char* name);
uint32_t FindDocumentAttribute(const DocumentSchema& schema, const char* name);
uint32_t FindDocumentKeyword(const DocumentSchema& schema, const char* name);

// The device-profile document's element indices.
enum ProfileElement : uint32_t
{
    kElementProfile = 0,
    kElementDeviceParameters,
    kElementDevice,
    kElementDeviceSupported,
    kElementProfileRefresh,
    kElementRequestUrl,
    kElementPerformanceSet,
    kElementCameraCaptureMode,
    kElementCalibration,
    kElementVideoPreviewMode,
    kElementAcceleration,
    kElementGpuFeatures,
    kElementCamera,
    kElementCameraFeatures,
    kElementRefreshMode,
    kElementVision,
    kElementSensorRate,
    kElementSensors,
    kElementSensorFeatures,
    kElementEyewear,
    kElementDefaultCalibration,
    kElementTransformation,
    kElementMetrics,
    kProfileElementCount
};

// The device-profile document's attribute indices.
enum ProfileAttribute : uint32_t
{
    kAttrName = 0,
    kAttrSupported,
    kAttrRate,
    kAttrUrl,
    kAttrMode,
    kAttrColorConversion,
    kAttrVectorOperations,
    kAttrImageProcessing,
    kAttrImageTransforms,
    kAttrFeatureDetection,
    kAttrSize,
    kAttrFramerate,
    kAttrFormat,
    kAttrPrincipalPoint,
    kAttrFocalLength,
    kAttrRadialDistortion,
    kAttrAutofocus,
    kAttrRenderMethod,
    kAttrRotate,
    kAttrVersion,
    kAttrTiling,
    kAttrNpotTexture,
    kAttrOrientation,
    kAttrFlash,
    kAttrExposure,
    kAttrWhiteBalance,
    kAttrRenderRateLimit,
    kAttrRenderThreshold,
    kAttrDetectionSize,
    kAttrTrackingSize,
    kAttrPreset,
    kAttrCamera,
    kAttrType,
    kAttrAccessMethod,
    kAttrUpdateIntervalAbstract,
    kAttrUpdateIntervalAbsolute,
    kAttrEnforceUpdateInterval,
    kAttrReflection,
    kAttrEnabled,
    kAttrGyroAssist,
    kAttrSensorIndex,
    kAttrContinuousAutofocus,
    kAttrVcva,
    kAttrDisplayType,
    kAttrSeeThru,
    kAttrDisplayOrientation,
    kAttrPlacement,
    kAttrRow1,
    kAttrRow2,
    kAttrRow3,
    kAttrRow4,
    kAttrEyeToCameraZ,
    kAttrEyeToScreenZ,
    kAttrCalibrationMinScale,
    kAttrCalibrationMaxScale,
    kAttrDefaultSceneScale,
    kAttrDeviceType,
    kAttrApis,
    kAttrCanonicalName,
    kProfileAttributeCount
};

constexpr uint32_t kProfileKeywordCount = 66;

// The analytics document's element and attribute indices (its table has
// room for the profile's indices below them: the codes are its own).
constexpr uint32_t kAnalyticsFirstElement = 16;
constexpr uint32_t kAnalyticsVersionAttribute = 19;
constexpr uint32_t kAnalyticsFirstValueAttribute = 30;

// The recognition configuration document's ("VRIXRecoConfig") tables: six
// elements, sixteen attributes (the index is the entry's identifier),
// keywords "COLOR" and "GRAYSCALE".
enum RecoElement : uint32_t
{
    kRecoElementRoot = 0,
    kRecoElementService,
    kRecoElementClient,
    kRecoElementSceneChange,
    kRecoElementQueryImage,
    kRecoElementRequest,
    kRecoElementCount
};
constexpr uint32_t kRecoAttributeCount = 16;

extern const DocumentSchema kDeviceProfileSchema;
extern const DocumentSchema kAnalyticsSchema;
extern const DocumentSchema kRecoConfigSchema;
}
