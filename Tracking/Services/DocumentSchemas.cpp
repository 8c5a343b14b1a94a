/*
 * Holds the name tables of three document kinds and turns an element, attribute or keyword name
 * into its position in the matching table, which is the code callers get back. Each schema object
 * ties one set of tables to their lengths, and the three lookup functions at the end take a schema
 * and a name. The device profile's names go through index arrays sorted on first use, while the
 * other schemas are scanned from the front. Both ways compare names exactly, case included, and
 * answer kUnknownName for a null or unlisted name.
 */
#include "Tracking/Services/DocumentSchemas.h"

#include <algorithm>
#include <cstring>

namespace VRIX
{
namespace
{
// An element's position here is the code a lookup returns, so inserting or reordering names
// renumbers what callers receive: "Camera" is 12 only because twelve names precede it.
constexpr const char* kProfileElements[] = {
    "VRIXDeviceProfile", "DeviceParameters", "Device",        "DeviceSupported",    "ProfileRefresh",
    "RequestURL",        "VRIXPerformanceSet", "CameraCaptureMode", "Calibration",   "VideoPreviewMode",
    "Acceleration",      "GPUFeatures",      "Camera",        "CameraFeatures",     "RefreshMode",
    "Vision",            "SensorRate",       "Sensors",       "SensorFeatures",     "Eyewear",
    "DefaultCalibration", "Transformation",  "Metrics",
};
// Catches a missing or extra name, but not two names swapped: the order has to be kept by hand.
static_assert(sizeof(kProfileElements) / sizeof(kProfileElements[0]) == kProfileElementCount, "23 elements");

// Pairs each attribute name with the kind of its value. The position is again the code, so a new
// attribute must leave the existing positions alone and raise the count with it.
constexpr DocumentAttribute kProfileAttributes[] = {
    {"name", kValueText},
    {"supported", kValueBoolean},
    {"rate", kValueInteger},
    {"url", kValueText},
    {"mode", kValueKeywords},
    {"color_conversion", kValueKeywords},
    {"vector_operations", kValueKeywords},
    {"image_processing", kValueKeywords},
    {"image_transforms", kValueKeywords},
    {"feature_detection", kValueKeywords},
    {"size", kValueSize},
    {"framerate", kValueFloat},
    {"format", kValueKeywords},
    {"principal_point", kValueFloatPair},
    {"focal_length", kValueFloatPair},
    {"radial_distortion", kValueFloatList},
    {"autofocus", kValueKeywords},
    {"rendermethod", kValueKeywords},
    {"rotate", kValueInteger},
    {"version", kValueFloat},
    {"tiling", kValueKeywords},
    {"npot_texture", kValueKeywords},
    {"orientation", kValueKeywords},
    {"flash", kValueKeywords},
    {"exposure", kValueKeywords},
    {"white_balance", kValueKeywords},
    {"render_rate_limit", kValueInteger},
    {"render_threshold", kValueInteger},
    {"detection_size", kValueSize},
    {"tracking_size", kValueSize},
    {"preset", kValueText},
    {"camera", kValueKeywords},
    {"type", kValueKeywords},
    {"access_method", kValueKeywords},
    {"update_interval_abstract", kValueKeywords},
    {"update_interval_absolute", kValueInteger},
    {"enforce_update_interval", kValueInteger},
    {"reflection", kValueKeywords},
    {"enabled", kValueBoolean},
    {"gyro_assist", kValueKeywords},
    {"sensor_index", kValueInteger},
    {"continuous_autofocus", kValueKeywords},
    {"vcva", kValueKeywords},
    {"display_type", kValueKeywords},
    {"see_thru", kValueBoolean},
    {"display_orientation", kValueKeywords},
    {"placement", kValueKeywords},
    {"row1", kValueFloatList},
    {"row2", kValueFloatList},
    {"row3", kValueFloatList},
    {"row4", kValueFloatList},
    {"eye_to_camera_z", kValueFloat},
    {"eye_to_screen_z", kValueFloat},
    {"calibration_min_scale", kValueFloat},
    {"calibration_max_scale", kValueFloat},
    {"default_scene_scale", kValueFloat},
    {"device_type", kValueKeywords},
    {"apis", kValueKeywords},
    {"canonical_name", kValueText},
};
static_assert(sizeof(kProfileAttributes) / sizeof(kProfileAttributes[0]) == kProfileAttributeCount,
              "59 attributes");

// One list serves all keyword attributes of the profile. A lookup is not told which attribute the
// word came from, so finding a word does not mean that it suits that attribute. Case matters: the
// keyword "CAMERA", the attribute "camera" and the element "Camera" are three separate names.
constexpr const char* kProfileKeywords[] = {
    "MODE_DEFAULT",
    "MODE_OPTIMIZE_SPEED",
    "MODE_OPTIMIZE_QUALITY",
    "YUV420NV21",
    "RGB565",
    "RGB888",
    "YUV420NV12",
    "YUV422",
    "BGRA32",
    "BITMAP",
    "RGB565_TEXTURE",
    "YUVNV21_TEXTURE",
    "YUVNV21_STREAMING_TEXTURE",
    "CAMERASURFACE",
    "RGB565_TEXTURE_PLUS_CAMERASURFACE",
    "ON",
    "OFF",
    "AUTO",
    "NEON",
    "CPU",
    "DSP",
    "GPU",
    "C2D",
    "BACK",
    "DEFAULT",
    "NONE",
    "YUV420YV12",
    "YV12_AS_NV21",
    "YUVNV21_TEXTURE_PLUS_CAMERASURFACE",
    "YUVNV12_TEXTURE",
    "FRONT",
    "NATIVE",
    "JAVA",
    "SLOW",
    "NORMAL",
    "FAST",
    "FASTEST",
    "GYROSCOPE",
    "ACCELEROMETER",
    "MAGNETOMETER",
    "LOCATION",
    "PROXIMITY",
    "AMBIENT_LIGHT",
    "LOWRATE",
    "MEDIUMRATE",
    "HIGHRATE",
    "HIGHESTRATE",
    "HORIZONTAL",
    "VERTICAL",
    "BOTH",
    "STEREO",
    "STEREO_STRETCH",
    "MONO_LEFT",
    "MONO_RIGHT",
    "LEFT",
    "RIGHT",
    "PORTRAIT",
    "LANDSCAPE_LEFT",
    "LANDSCAPE_RIGHT",
    "LUM",
    "MOBILE",
    "EYEWEAR",
    "CAMERA",
    "CAMERA2",
    "HAL",
    "STEREO_STRETCH_GL_ONLY",
};
static_assert(sizeof(kProfileKeywords) / sizeof(kProfileKeywords[0]) == kProfileKeywordCount, "66 keywords");

// The analytics document's codes sit at their own indices; the gaps below
// them are no names.
constexpr const char* kAnalyticsElements[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Analytics", "logging_policy", "upload_policy",
    "measurement_policy",
};
// The array length counts the gaps too: 16 null entries and 4 names make 20, which puts
// "Analytics" at 16 and "measurement_policy" at 19.
static_assert(sizeof(kAnalyticsElements) / sizeof(kAnalyticsElements[0]) == kAnalyticsFirstElement + 4,
              "four elements from 16");

// Null names fill the unused positions so that "version" lands on 19 and the seven values on 30 to
// 36. The kind given beside a null name is never reached by a lookup, which skips such entries.
constexpr DocumentAttribute kAnalyticsAttributes[] = {
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {"version", kValueFloat},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {nullptr, kValueInteger},        {nullptr, kValueInteger},
    {"MAX_LOG_SIZE", kValueInteger}, {"MEM_BLOCK_SIZE", kValueInteger},
    {"MIN_UPLOAD_SIZE", kValueInteger}, {"MAX_UPLOAD_INTERVAL", kValueInteger},
    {"MAX_UPLOAD_QUOTA", kValueInteger}, {"CELLULAR_UPLOAD_QUOTA", kValueInteger},
    {"MEASURE_INTERVAL", kValueInteger},
};
static_assert(sizeof(kAnalyticsAttributes) / sizeof(kAnalyticsAttributes[0]) == kAnalyticsFirstValueAttribute + 7,
              "seven values from 30");
// Keeps the value codes a block of their own at the end of the table: taking
// kAnalyticsFirstValueAttribute from a value's code gives 0 for MAX_LOG_SIZE (30) up to 6 for
// MEASURE_INTERVAL (36), and "version" can't fall among them.
static_assert(kAnalyticsVersionAttribute < kAnalyticsFirstValueAttribute, "version below the values");

// Scans from the front and returns the first match. With a count of 0 the table is never read, so
// it may be null, as the analytics schema's keyword table is.
uint32_t FindName(const char* const* names, uint32_t count, const char* name)
{
    if (name == nullptr)
        return kUnknownName;
    // The null test has to come before strcmp, which must not be given a null pointer; the
    // analytics tables contain such gaps.
    for (uint32_t i = 0; i < count; ++i)
        if (names[i] != nullptr && std::strcmp(names[i], name) == 0)
            return i;
    return kUnknownName;
}

// The indices of a table's names in name order, for the readers' lookups
// of every element, attribute and keyword of a document (made once; the
// tables are constant).
template<uint32_t N>
struct SortedNames
{
    // Takes a callable from index to name, so that plain name arrays and attribute tables can both
    // fill it. Each of the N names must be non-null, because sorting hands them to strcmp; a table
    // with gaps can't be used here.
    template<class NameOf>
    explicit SortedNames(NameOf nameOf)
    {
        for (uint32_t i = 0; i < N; ++i)
        {
            names[i] = nameOf(i);
            order[i] = i;
        }
        // Only the indices move; names stays in table order. For the profile elements, order
        // begins 10, 8, 12, 7: "Acceleration", "Calibration", "Camera", "CameraCaptureMode".
        std::sort(order, order + N, [this](uint32_t a, uint32_t b) { return std::strcmp(names[a], names[b]) < 0; });
    }
    uint32_t find(const char* name) const
    {
        if (name == nullptr)
            return kUnknownName;
        // Binary search for the first name not less than the wanted one. It must use the same
        // strcmp order as the sort, otherwise listed names would be missed.
        const uint32_t* at = std::lower_bound(order, order + N, name, [this](uint32_t index, const char* wanted) {
            return std::strcmp(names[index], wanted) < 0;
        });
        // The search yields a place even for an unlisted name, hence both tests: "Cam" stops at
        // "Camera" and fails the comparison, and a name after the last one stops at the end, which
        // must not be dereferenced. The result is the table position, not the sorted one.
        return at != order + N && std::strcmp(names[*at], name) == 0 ? *at : kUnknownName;
    }
    // Pointers to the tables' string literals, not copies.
    const char* names[N];
    uint32_t order[N];
};

const SortedNames<kProfileElementCount>& ProfileElements()
{
    // A function-local static is initialised once even when several threads make the first call;
    // later calls only read it.
    static const SortedNames<kProfileElementCount> sorted([](uint32_t i) { return kProfileElements[i]; });
    return sorted;
}

const SortedNames<kProfileAttributeCount>& ProfileAttributes()
{
    static const SortedNames<kProfileAttributeCount> sorted([](uint32_t i) { return kProfileAttributes[i].name; });
    return sorted;
}

const SortedNames<kProfileKeywordCount>& ProfileKeywords()
{
    static const SortedNames<kProfileKeywordCount> sorted([](uint32_t i) { return kProfileKeywords[i]; });
    return sorted;
}
}

namespace
{
const char* const kRecoConfigElements[] = {"VRIXRecoConfig",        "RecoService",          "RecoClient",
                                           "SceneChangeParameters", "QueryImageParameters", "RequestParameters"};
// "color_format" is the one attribute here of the keyword kind.
const DocumentAttribute kRecoConfigAttributes[] = {
    {"version", kValueFloat},
    {"base", kValueText},
    {"feature_threshold", kValueInteger},
    {"features_dropped", kValueFloat},
    {"area_lost", kValueFloat},
    {"fqe_mean_scale", kValueFloat},
    {"fqe_variance_scale", kValueFloat},
    {"fqe_min_frame_quality", kValueFloat},
    {"image_size", kValueInteger},
    {"color_format", kValueKeywords},
    {"compression_ratio", kValueFloat},
    {"min_period", kValueInteger},
    {"max_period", kValueInteger},
    {"period_increment", kValueFloat},
    {"poor_quality_timeout", kValueInteger},
    {"timeout", kValueInteger},
};
static_assert(sizeof(kRecoConfigAttributes) / sizeof(kRecoConfigAttributes[0]) == kRecoAttributeCount,
              "the recognition document's sixteen attributes");
const char* const kRecoConfigKeywords[] = {"COLOR", "GRAYSCALE"};
}

const DocumentSchema kDeviceProfileSchema = {kProfileElements,   kProfileElementCount, kProfileAttributes,
                                             kProfileAttributeCount, kProfileKeywords,  kProfileKeywordCount};
// The lengths include the null entries, as the scan must run past them to reach the names. There
// are no keywords, and none of the attributes is of the keyword kind.
const DocumentSchema kAnalyticsSchema = {
    kAnalyticsElements, sizeof(kAnalyticsElements) / sizeof(kAnalyticsElements[0]), kAnalyticsAttributes,
    sizeof(kAnalyticsAttributes) / sizeof(kAnalyticsAttributes[0]), nullptr, 0};
// The keyword count is written out, so it has to change together with kRecoConfigKeywords.
const DocumentSchema kRecoConfigSchema = {kRecoConfigElements, kRecoElementCount, kRecoConfigAttributes,
                                          kRecoAttributeCount, kRecoConfigKeywords, 2};

uint32_t FindDocumentElement(const DocumentSchema& schema, const char* name)
{
    // The schema is recognised by its address, not its contents. A copy of the profile schema
    // would take the linear scan and get the same index, since no name occurs twice in a profile
    // table.
    if (&schema == &kDeviceProfileSchema)
        return ProfileElements().find(name);
    return FindName(schema.elements, schema.elementCount, name);
}

uint32_t FindDocumentAttribute(const DocumentSchema& schema, const char* name)
{
    if (&schema == &kDeviceProfileSchema)
        return ProfileAttributes().find(name);
    if (name == nullptr)
        return kUnknownName;
    // FindName can't be used here because the names sit inside DocumentAttribute entries, so the
    // same first-match scan is repeated on them.
    for (uint32_t i = 0; i < schema.attributeCount; ++i)
        if (schema.attributes[i].name != nullptr && std::strcmp(schema.attributes[i].name, name) == 0)
            return i;
    return kUnknownName;
}

uint32_t FindDocumentKeyword(const DocumentSchema& schema, const char* name)
{
    if (&schema == &kDeviceProfileSchema)
        return ProfileKeywords().find(name);
    // For the analytics schema the count is 0, so any name comes back as kUnknownName.
    return FindName(schema.keywords, schema.keywordCount, name);
}
}
