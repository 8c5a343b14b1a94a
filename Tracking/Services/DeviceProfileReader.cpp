/*
 * Turns the XML text of a device profile into a DeviceProfile, or into a null pointer as soon as
 * one part refuses. readDeviceProfile parses the text and hands the root to ReadProfile, which
 * sends performance sets and device parameters to their own readers; these go down through
 * elements and attributes to the token and keyword readers at the top. A false from a reader
 * travels straight up through its callers, so a half-filled profile can exist while reading, but
 * it is dropped before the caller sees it. Names are compared as numeric codes looked up in
 * kDeviceProfileSchema, and keywords become numbers through the constant tables. Attributes are
 * read before child elements, and some child checks depend on that order.
 */
#include "Tracking/Services/DeviceProfileReader.h"

#include <tinyxml.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitXml.h"
#include "Tracking/Services/DocumentSchemas.h"

namespace VRIX
{
namespace
{
// ---- values ------------------------------------------------------------------------

// The space-separated tokens of a text, one at a time.
class Tokens
{
public:
    // A null text becomes the empty string, so next simply reports the end. The text is not copied
    // and must outlive this object and the tokens it hands out.
    explicit Tokens(const char* text) : m_At(text != nullptr ? text : "") {}
    // The next token (not terminated: length in length); false at the end.
    bool next(const char*& token, uint64_t& length)
    {
        // Runs of spaces count as one separator, and leading or trailing ones yield no empty
        // token. Other white space, such as a tab, is not a separator and stays inside a token.
        while (*m_At == ' ')
            ++m_At;
        if (*m_At == '\0')
            return false;
        token = m_At;
        while (*m_At != '\0' && *m_At != ' ')
            ++m_At;
        length = static_cast<uint64_t>(m_At - token);
        return true;
    }

private:
    const char* m_At;
};

// A token as a whole decimal integer of 32 bits.
bool TokenInteger(const char* token, uint64_t length, int32_t& out)
{
    // The token is not terminated, so it is copied to give strtoll a string that ends where the
    // token does. A token of 32 characters or more is refused rather than cut, since a shortened
    // number could read as a different valid one.
    char copy[32];
    if (length == 0 || length >= sizeof copy)
        return false;
    std::memcpy(copy, token, length);
    copy[length] = '\0';
    char* end = nullptr;
    // strtoll reports overflow through errno alone and leaves it untouched on success, so an old
    // value has to be cleared first.
    errno = 0;
    const long long value = std::strtoll(copy, &end, 10);
    // The end test refuses trailing characters: "12px" stops after two characters and fails. The
    // range test is needed because long long is wider than the result: "2147483648" parses without
    // error but is one above INT32_MAX.
    if (errno != 0 || end != copy + length || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

// A token as a whole number that fits a finite 32-bit float.
bool TokenFloat(const char* token, uint64_t length, float& out)
{
    char copy[64];
    if (length == 0 || length >= sizeof copy)
        return false;
    std::memcpy(copy, token, length);
    copy[length] = '\0';
    char* end = nullptr;
    const double value = std::strtod(copy, &end);
    // strtod accepts "inf" and "nan" and turns an overflowing number into infinity, which isfinite
    // refuses. The FLT_MAX test then keeps the narrowing below in range: "1e39" is a finite double
    // but has no finite float.
    if (end != copy + length || !std::isfinite(value) || std::fabs(value) > FLT_MAX)
        return false;
    out = static_cast<float>(value);
    return true;
}

// Exactly count integers (or floats); false for another number of tokens or
// a token that does not read.
template<class T, class Read>
bool ReadExactly(const char* text, T* out, int count, Read read)
{
    // Values are written to out as they are read, so after a false the array may be partly filled.
    // Callers that must keep their old values read into a local array first.
    Tokens tokens(text);
    const char* token;
    uint64_t length;
    int n = 0;
    while (tokens.next(token, length))
    {
        // The count is tested before out[n] is touched, so a surplus token cannot write past the
        // array. With count 2, "640 480 3" stores two values and fails on the third token, while
        // "640" ends with n at 1 and fails at the return.
        if (n == count || !read(token, length, out[n]))
            return false;
        ++n;
    }
    return n == count;
}

bool ReadInteger(const char* text, int32_t& out)
{
    // An empty text has no token and is refused, unlike an empty keyword list, which is accepted
    // as nothing.
    return ReadExactly(text, &out, 1, TokenInteger);
}

bool ReadFloat(const char* text, float& out)
{
    return ReadExactly(text, &out, 1, TokenFloat);
}

// Never refuses: a text that does not start as tested here reads as false. alsoOne additionally
// accepts a leading '1'; the camera's enabled attribute uses it, the eyewear and device support
// flags do not.
bool ReadBoolean(const char* text, bool alsoOne)
{
    return std::strncmp(text, "true", 4) == 0 || (alsoOne && text[0] == '1');
}

// One row of a keyword table: the word as written in the document and the number stored in the
// profile for it.
struct KeywordValue
{
    const char* keyword;
    int32_t value;
};

template<uint64_t N>
bool KeywordOf(const KeywordValue (&table)[N], const char* token, uint64_t length, int32_t& out)
{
    // The lengths are compared first because the token is not terminated and some keywords begin
    // with another: "YUVNV21_TEXTURE" is also the start of "YUVNV21_TEXTURE_PLUS_CAMERASURFACE".
    // out is written on a match only.
    for (const KeywordValue& entry : table)
        if (std::strlen(entry.keyword) == length && std::strncmp(entry.keyword, token, length) == 0)
        {
            out = entry.value;
            return true;
        }
    return false;
}

// Each keyword of the list through the table, handed to take; false for an
// unknown keyword or when take refuses. An empty list reads as nothing.
template<uint64_t N, class Take>
bool ReadKeywords(const char* text, const KeywordValue (&table)[N], Take take)
{
    Tokens tokens(text);
    const char* token;
    uint64_t length;
    while (tokens.next(token, length))
    {
        int32_t value = 0;
        if (!KeywordOf(table, token, length, value) || !take(value))
            return false;
    }
    return true;
}

// The last keyword of the list into a value.
template<uint64_t N>
bool ReadKeyword(const char* text, const KeywordValue (&table)[N], int32_t& out)
{
    // Taking each value in turn leaves the last one: "NEON CPU" stores the value of CPU. An empty
    // list returns true with out unchanged, so the caller's starting value survives.
    return ReadKeywords(text, table, [&out](int32_t value) {
        out = value;
        return true;
    });
}

// These numbers are the mode values that the selection code compares when it looks for missing
// modes, so the two must stay in step.
constexpr KeywordValue kOptimisationModes[] = {
    {"MODE_DEFAULT", -1}, {"MODE_OPTIMIZE_SPEED", -2}, {"MODE_OPTIMIZE_QUALITY", -3}};
constexpr KeywordValue kDirections[] = {{"BACK", 1}, {"DEFAULT", 0}, {"FRONT", 2}};
constexpr KeywordValue kDeviceTypes[] = {{"MOBILE", -1}, {"EYEWEAR", -2}};
// YUV422 and YV12_AS_NV21 share the value 0x10001100, so the stored format does not tell which of
// the two words the document used.
constexpr KeywordValue kFormats[] = {
    {"YUV420NV21", 0x10001109}, {"RGB565", 0x10001102},     {"RGB888", 0x10001103},
    {"YUV420NV12", 0x10001107}, {"YUV422", 0x10001100},     {"YV12_AS_NV21", 0x10001100},
    {"BGRA32", 0x10001106},     {"YUV420YV12", 0x1000110a}, {"LUM", 0x10001101}};
constexpr KeywordValue kReflections[] = {{"NONE", 0}, {"HORIZONTAL", 1}, {"VERTICAL", 2}, {"BOTH", 3}};
constexpr KeywordValue kRenderMethods[] = {{"RGB565_TEXTURE", 0},
                                           {"YUVNV21_TEXTURE", 1},
                                           {"YUVNV21_STREAMING_TEXTURE", 2},
                                           {"YUVNV21_TEXTURE_PLUS_CAMERASURFACE", 3},
                                           {"YUVNV12_TEXTURE", 4},
                                           {"CAMERASURFACE", 5},
                                           {"RGB565_TEXTURE_PLUS_CAMERASURFACE", 6},
                                           {"BITMAP", 7}};
constexpr KeywordValue kVectorAcceleration[] = {{"AUTO", 0}, {"NEON", 2}, {"CPU", 1}};
constexpr KeywordValue kAcceleration[] = {{"AUTO", 0}, {"NEON", 2}, {"CPU", 1},
                                          {"DSP", 3},  {"GPU", 4},  {"C2D", 5}};
// ON is 0 and OFF is 1 here, the reverse of kFeatureSwitches below. Using one table in place of
// the other would still compile and would invert the setting.
constexpr KeywordValue kSwitches[] = {{"ON", 0}, {"OFF", 1}, {"AUTO", 2}};
constexpr KeywordValue kFeatureSwitches[] = {{"ON", 1}, {"OFF", 0}, {"NONE", 0}};
constexpr KeywordValue kInterfaces[] = {{"CAMERA", 0}, {"CAMERA2", 1}, {"HAL", 2}};
// The four values run from -4 to -1 without a gap, and the generated sensor defaults count through
// them in the same order, from SLOW to FASTEST.
constexpr KeywordValue kRateModes[] = {{"SLOW", -4}, {"NORMAL", -3}, {"FAST", -2}, {"FASTEST", -1}};
constexpr KeywordValue kSensorTypes[] = {{"GYROSCOPE", 0}, {"ACCELEROMETER", 1}, {"MAGNETOMETER", 2},
                                         {"LOCATION", 3},  {"PROXIMITY", 4},     {"AMBIENT_LIGHT", 5}};
constexpr KeywordValue kAccessMethods[] = {{"NATIVE", 0}, {"JAVA", 1}};
constexpr KeywordValue kAbstractIntervals[] = {{"LOWRATE", 1}, {"MEDIUMRATE", 2}, {"HIGHRATE", 3}, {"HIGHESTRATE", 4}};
// Numbering starts at 1 so that 0 can mean that no display type was given; ReadEyewear refuses an
// eyewear element on that value.
constexpr KeywordValue kDisplayTypes[] = {{"STEREO", 1},   {"STEREO_STRETCH", 2}, {"STEREO_STRETCH_GL_ONLY", 3},
                                          {"MONO_LEFT", 4}, {"MONO_RIGHT", 5}};
constexpr KeywordValue kDisplayOrientations[] = {{"PORTRAIT", 1}, {"LANDSCAPE_LEFT", 2}, {"LANDSCAPE_RIGHT", 3}};
constexpr KeywordValue kPlacements[] = {{"LEFT", 0}, {"RIGHT", 1}};

// The caller gets kUnknownName for a name the schema does not hold. Whether that refuses the
// document or is passed over is decided by each reader.
uint32_t AttributeCode(const TiXmlAttribute& attribute)
{
    return FindDocumentAttribute(kDeviceProfileSchema, attribute.Name());
}

uint32_t ElementCode(const TiXmlElement& element)
{
    return FindDocumentElement(kDeviceProfileSchema, element.Value());
}

// ---- the document's parts ------------------------------------------------------------

bool ReadRootAttributes(const TiXmlElement& root, DeviceProfile& profile)
{
    // A version is required: a root without that attribute is refused even when the rest is in
    // order. Other attributes the schema knows are passed over, and unknown ones refuse.
    bool versioned = false;
    for (const TiXmlAttribute* a = root.FirstAttribute(); a != nullptr; a = a->Next())
    {
        const uint32_t code = AttributeCode(*a);
        if (code == kUnknownName)
            return false;
        if (code == kAttrVersion)
        {
            if (!ReadFloat(a->Value(), profile.version))
                return false;
            versioned = true;
        }
    }
    return versioned;
}

// One element of the performance-set subtree into the set.
bool ReadPerformanceElement(const TiXmlElement& element, uint32_t code, PerformanceSet& set)
{
    // An attribute the schema knows but this element does not use is skipped, because ok starts as
    // true. The camera, sensor rate and plain parameter readers start from false and refuse such
    // an attribute.
    for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next())
    {
        const uint32_t attribute = AttributeCode(*a);
        if (attribute == kUnknownName)
            return false;
        const char* value = a->Value();
        bool ok = true;
        switch (code)
        {
            case kElementPerformanceSet:
                // The set's add can refuse a value, and that refusal ends ReadKeywords and with it
                // the whole document. Unlike the device type below, all listed modes are kept, not
                // just the last.
                if (attribute == kAttrMode)
                    ok = ReadKeywords(value, kOptimisationModes, [&set](int32_t v) { return set.modes.add(v); });
                else if (attribute == kAttrCamera)
                    ok = ReadKeywords(value, kDirections, [&set](int32_t v) { return set.cameras.add(v); });
                else if (attribute == kAttrDeviceType)
                    ok = ReadKeyword(value, kDeviceTypes, set.deviceType);
                break;
            case kElementCameraCaptureMode:
                if (attribute == kAttrSize)
                {
                    // The pair is read into a local array so that a bad second number does not
                    // leave the set with a new width and an old height.
                    int32_t size[2] = {0, 0};
                    ok = ReadExactly(value, size, 2, TokenInteger);
                    if (ok)
                    {
                        set.captureWidth = size[0];
                        set.captureHeight = size[1];
                        // Detection and tracking sizes fall back to the capture size while both
                        // their numbers are still zero. A capture size of "1280 720" sets all
                        // three pairs; a later vision element with a detection size of "640 360"
                        // replaces that pair and leaves tracking at 1280 by 720. If the vision
                        // element comes first, its sizes are nonzero and stay.
                        if (set.detectionWidth == 0 && set.detectionHeight == 0)
                            set.detectionWidth = size[0], set.detectionHeight = size[1];
                        if (set.trackingWidth == 0 && set.trackingHeight == 0)
                            set.trackingWidth = size[0], set.trackingHeight = size[1];
                    }
                }
                else if (attribute == kAttrFramerate)
                    ok = ReadFloat(value, set.frameRate);
                else if (attribute == kAttrFormat)
                {
                    // The table yields signed numbers while the field is unsigned, so the value
                    // passes through a local. It starts from the current format, which keeps that
                    // format when the keyword list is empty.
                    int32_t format = static_cast<int32_t>(set.pixelFormat);
                    ok = ReadKeyword(value, kFormats, format);
                    set.pixelFormat = static_cast<uint32_t>(format);
                }
                else if (attribute == kAttrRotate)
                    ok = ReadInteger(value, set.rotation);
                else if (attribute == kAttrPreset)
                    set.preset = KitString(value);
                else if (attribute == kAttrReflection)
                    ok = ReadKeyword(value, kReflections, set.captureReflection);
                break;
            case kElementVideoPreviewMode:
                if (attribute == kAttrReflection)
                    ok = ReadKeyword(value, kReflections, set.previewReflection);
                else if (attribute == kAttrRenderMethod)
                    ok = ReadKeyword(value, kRenderMethods, set.renderMethod);
                else if (attribute == kAttrSize)
                {
                    int32_t size[2] = {0, 0};
                    ok = ReadExactly(value, size, 2, TokenInteger);
                    if (ok)
                        set.previewWidth = size[0], set.previewHeight = size[1];
                }
                break;
            case kElementRefreshMode:
                if (attribute == kAttrRenderRateLimit)
                    ok = ReadInteger(value, set.renderRateLimit);
                else if (attribute == kAttrRenderThreshold)
                    ok = ReadInteger(value, set.renderThreshold);
                break;
            case kElementVision:
                if (attribute == kAttrDetectionSize || attribute == kAttrTrackingSize)
                {
                    int32_t size[2] = {0, 0};
                    ok = ReadExactly(value, size, 2, TokenInteger);
                    if (ok && attribute == kAttrDetectionSize)
                        set.detectionWidth = size[0], set.detectionHeight = size[1];
                    else if (ok)
                        set.trackingWidth = size[0], set.trackingHeight = size[1];
                }
                break;
            default:
                return false;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool IsPerformanceElement(uint32_t code)
{
    // The performance set's own code is absent, so a performance set nested in another is refused.
    // The walk applies this test at any depth, so these elements may also stand inside one
    // another.
    return code == kElementCameraCaptureMode || code == kElementVideoPreviewMode || code == kElementRefreshMode ||
           code == kElementVision;
}

bool IsCameraElement(uint32_t code)
{
    return code == kElementCalibration || code == kElementCameraFeatures;
}

// Walks an element and its descendants in document order without
// recursion; each is handed to read with its code, and an element whose
// code the filter refuses fails the walk.
template<class Filter, class Read>
bool WalkSubtree(const TiXmlElement& top, uint32_t topCode, Filter filter, Read read)
{
    // The top is read before its descendants and does not pass through the filter, since its code
    // is normally not one the filter accepts.
    if (!read(top, topCode))
        return false;
    const TiXmlElement* at = top.FirstChildElement();
    while (at != nullptr)
    {
        const uint32_t code = ElementCode(*at);
        if (!filter(code) || !read(*at, code))
            return false;
        // Children come before siblings. For a top holding A and B, with A1 inside A, the order is
        // top, A, A1, B.
        if (const TiXmlElement* child = at->FirstChildElement())
        {
            at = child;
            continue;
        }
        // Up until a sibling, never above the top.
        while (at != nullptr && at != &top && at->NextSiblingElement() == nullptr)
        {
            const TiXmlNode* parent = at->Parent();
            at = parent != nullptr ? parent->ToElement() : nullptr;
        }
        // Coming back to the top ends the walk. Taking its next sibling instead would read a
        // neighbouring performance set or camera into this one.
        at = at != nullptr && at != &top ? at->NextSiblingElement() : nullptr;
    }
    return true;
}

bool ReadPerformanceSet(const TiXmlElement& element, PerformanceSet& set)
{
    return WalkSubtree(element, kElementPerformanceSet, IsPerformanceElement,
                       [&set](const TiXmlElement& e, uint32_t code) { return ReadPerformanceElement(e, code, set); });
}

bool ReadCameraElement(const TiXmlElement& element, uint32_t code, CameraDescription& camera)
{
    // A new entry is made for whichever element is read, but it is stored at the end for a
    // calibration element alone.
    CameraCalibrationEntry calibration;
    for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next())
    {
        const uint32_t attribute = AttributeCode(*a);
        const char* value = a->Value();
        // Starting from false means that an attribute which none of the branches below claims
        // refuses the document, whether or not the schema knows its name.
        bool ok = false;
        if (code == kElementCamera)
        {
            if (attribute == kAttrEnabled)
            {
                camera.enabled = ReadBoolean(value, true) ? 1 : 0;
                ok = true;
            }
            else if (attribute == kAttrOrientation)
                ok = ReadKeywords(value, kDirections, [&camera](int32_t v) { return camera.directions.add(v); });
        }
        else if (code == kElementCalibration)
        {
            if (attribute == kAttrSize)
            {
                // Zero or negative sizes are accepted here. Such an entry is kept in the list and
                // passed over later, when calibrations are matched to performance sets.
                int32_t size[2] = {0, 0};
                ok = ReadExactly(value, size, 2, TokenInteger);
                calibration.width = size[0];
                calibration.height = size[1];
            }
            else if (attribute == kAttrPrincipalPoint)
                ok = ReadExactly(value, calibration.principalPoint, 2, TokenFloat);
            else if (attribute == kAttrFocalLength)
                ok = ReadExactly(value, calibration.focalLength, 2, TokenFloat);
            else if (attribute == kAttrRadialDistortion)
            {
                // One or more, at most eight: a ninth refuses the document.
                Tokens tokens(value);
                const char* token;
                uint64_t length;
                int n = 0;
                ok = true;
                // The n < 8 test comes before the indexing and short-circuits, so a ninth token
                // ends the loop without a write past the array. With three tokens the first three
                // coefficients are set and the others keep the values the entry was created with.
                while (ok && tokens.next(token, length))
                    ok = n < 8 && TokenFloat(token, length, calibration.distortion[n++]);
                ok = ok && n > 0;
            }
        }
        else
        {
            struct Feature
            {
                uint32_t attribute;
                uint32_t bit;
            };
            static constexpr Feature kFeatures[] = {{kAttrAutofocus, kCameraFeatureAutofocus},
                                                    {kAttrFlash, kCameraFeatureFlash},
                                                    {kAttrExposure, kCameraFeatureExposure},
                                                    {kAttrWhiteBalance, kCameraFeatureWhiteBalance},
                                                    {kAttrContinuousAutofocus, kCameraFeatureContinuousAutofocus}};
            for (const Feature& feature : kFeatures)
                if (attribute == feature.attribute)
                {
                    int32_t on = 0;
                    ok = ReadKeyword(value, kFeatureSwitches, on);
                    // ON sets the feature's bit, OFF and NONE clear it. kCameraFeatureBase is
                    // added last in both cases, so the clearing cannot remove it and a camera with
                    // just one OFF switch still carries it.
                    if (ok)
                        camera.featureFlags = (on != 0 ? camera.featureFlags | feature.bit
                                                       : camera.featureFlags & ~feature.bit) |
                                              kCameraFeatureBase;
                }
            if (attribute == kAttrApis)
                ok = ReadKeywords(value, kInterfaces, [&camera](int32_t v) { return camera.interfaces.add(v); });
        }
        if (!ok)
            return false;
    }
    // A camera that names no direction gets the default one, so later matching by direction has
    // something to compare. This waits until the attributes are done, because a default added
    // earlier would stay beside a direction named afterwards.
    if (code == kElementCamera && camera.directions.empty())
        camera.directions.add(kProfileDirectionDefault);
    if (code == kElementCalibration)
        return camera.calibrations.pushBack(calibration);
    return true;
}

bool ReadCamera(const TiXmlElement& element, CameraDescription& camera)
{
    return WalkSubtree(element, kElementCamera, IsCameraElement,
                       [&camera](const TiXmlElement& e, uint32_t code) { return ReadCameraElement(e, code, camera); });
}

bool ReadSensorRate(const TiXmlElement& element, DeviceProfile& profile)
{
    SensorRate rate;
    bool typed = false;
    for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next())
    {
        const uint32_t attribute = AttributeCode(*a);
        const char* value = a->Value();
        bool ok = false;
        // Attributes outside this list leave ok false and refuse the rate.
        switch (attribute)
        {
            case kAttrMode: ok = ReadKeyword(value, kRateModes, rate.rateMode); break;
            case kAttrType:
                ok = ReadKeyword(value, kSensorTypes, rate.sensorType);
                typed = typed || ok;
                break;
            case kAttrAccessMethod: ok = ReadKeyword(value, kAccessMethods, rate.accessMethod); break;
            case kAttrUpdateIntervalAbstract:
                ok = ReadKeyword(value, kAbstractIntervals, rate.abstractUpdateInterval);
                break;
            case kAttrUpdateIntervalAbsolute: ok = ReadInteger(value, rate.absoluteUpdateInterval); break;
            case kAttrEnforceUpdateInterval: ok = ReadInteger(value, rate.enforceUpdateInterval); break;
            case kAttrSensorIndex: ok = ReadInteger(value, rate.sensorIndex); break;
            default: break;
        }
        if (!ok)
            return false;
    }
    // A rate of no type cannot be told apart from a gyroscope's.
    if (!typed || rate.sensorType < 0)
        return false;
    bool added = false;
    // Rates are grouped by sensor type: the second rate of one type joins the set that the first
    // one created, whatever modes the two have.
    for (SensorRateSet& set : profile.sensorRateSets)
        if (set.sensorType == rate.sensorType)
        {
            if (!set.rates.pushBack(rate))
                return false;
            added = true;
        }
    if (added)
        return true;
    // Reached for the first rate of its type. The rate goes into the set before the set goes into
    // the profile, so the profile does not gain an empty set.
    SensorRateSet set;
    set.sensorType = rate.sensorType;
    return set.rates.pushBack(rate) && profile.sensorRateSets.pushBack(set);
}

bool ReadSensors(const TiXmlElement& element, DeviceProfile& profile)
{
    for (const TiXmlElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        const uint32_t code = ElementCode(*child);
        if (code == kElementSensorRate)
        {
            if (!ReadSensorRate(*child, profile))
                return false;
        }
        else if (code == kElementSensorFeatures)
        {
            // The gyroscope assist switch is the one attribute allowed here; any other name, known
            // or not, refuses the document.
            for (const TiXmlAttribute* a = child->FirstAttribute(); a != nullptr; a = a->Next())
                if (AttributeCode(*a) != kAttrGyroAssist || !ReadKeyword(a->Value(), kSwitches, profile.gyroAssist))
                    return false;
        }
        else
            return false;
    }
    return true;
}

bool ReadTransformation(const TiXmlElement& element, float (&matrix)[16])
{
    // The rows are gathered in a local array without initial values. It is copied out after all
    // four are known to be present, so a refused element leaves the matrix untouched and no unset
    // number is passed on.
    float rows[16];
    int given = 0;
    for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next())
    {
        const uint32_t attribute = AttributeCode(*a);
        if (attribute < kAttrRow1 || attribute > kAttrRow4)
            continue;
        // The four row codes are taken as consecutive. The third row gives row 2, fills rows[8] to
        // rows[11] and sets bit 2 of given; all four rows together give 0xF.
        const uint32_t row = attribute - kAttrRow1;
        if (!ReadExactly(a->Value(), rows + 4 * row, 4, TokenFloat))
            return false;
        given |= 1 << row;
    }
    if (given != 0xF)
        return false;
    std::memcpy(matrix, rows, sizeof rows);
    return true;
}

bool ReadEyewear(const TiXmlElement& element, EyewearDescription& eyewear)
{
    // This loop has to finish before the children are read, because the metrics check below
    // depends on the see-through flag. Attributes not named here are ignored.
    for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next())
    {
        const uint32_t attribute = AttributeCode(*a);
        const char* value = a->Value();
        bool ok = true;
        if (attribute == kAttrDisplayType)
            ok = ReadKeyword(value, kDisplayTypes, eyewear.displayType);
        else if (attribute == kAttrCanonicalName)
            eyewear.canonicalName = KitString(value);
        else if (attribute == kAttrSeeThru)
            eyewear.seeThrough = ReadBoolean(value, false) ? 1 : 0;
        else if (attribute == kAttrDisplayOrientation)
            ok = ReadKeyword(value, kDisplayOrientations, eyewear.displayOrientation);
        if (!ok)
            return false;
    }
    if (eyewear.displayType == 0)
        return false;
    for (const TiXmlElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        const uint32_t code = ElementCode(*child);
        if (code == kElementDefaultCalibration)
        {
            // -1 marks a placement that was not given, as the table uses 0 for left and 1 for
            // right. An empty placement list also leaves it at -1 and is refused below.
            int32_t placement = -1;
            for (const TiXmlAttribute* a = child->FirstAttribute(); a != nullptr; a = a->Next())
            {
                const uint32_t attribute = AttributeCode(*a);
                if (attribute == kUnknownName)
                    return false;
                if (attribute == kAttrPlacement && !ReadKeyword(a->Value(), kPlacements, placement))
                    return false;
            }
            // Exactly one child is allowed, and it must be a transformation. A second child of any
            // kind refuses the document.
            const TiXmlElement* only = child->FirstChildElement();
            if (placement < 0 || only == nullptr || only->NextSiblingElement() != nullptr ||
                ElementCode(*only) != kElementTransformation)
                return false;
            if (!ReadTransformation(*only, placement == 0 ? eyewear.leftTransformation : eyewear.rightTransformation))
                return false;
        }
        else if (code == kElementMetrics)
        {
            // The scene scale is optional and becomes 1 when the metrics element does not give it.
            // It therefore has no bit in the given mask.
            eyewear.defaultSceneScale = 1.0f;
            int given = 0;
            for (const TiXmlAttribute* a = child->FirstAttribute(); a != nullptr; a = a->Next())
            {
                const uint32_t attribute = AttributeCode(*a);
                float* target = attribute == kAttrEyeToCameraZ         ? &eyewear.eyeToCameraZ
                                : attribute == kAttrEyeToScreenZ       ? &eyewear.eyeToScreenZ
                                : attribute == kAttrCalibrationMinScale ? &eyewear.calibrationMinScale
                                : attribute == kAttrCalibrationMaxScale ? &eyewear.calibrationMaxScale
                                : attribute == kAttrDefaultSceneScale   ? &eyewear.defaultSceneScale
                                                                        : nullptr;
                if (attribute == kUnknownName)
                    return false;
                if (target == nullptr)
                    continue;
                if (!ReadFloat(a->Value(), *target))
                    return false;
                // The mask counts the four required metrics by their distance from
                // kAttrEyeToCameraZ, so their codes must stay consecutive with that one first for
                // the total to be 0xF.
                if (attribute != kAttrDefaultSceneScale)
                    given |= 1 << (attribute - kAttrEyeToCameraZ);
            }
            // All four metrics are demanded for see-through eyewear. For other eyewear a partial
            // set is accepted, and the metrics left out keep their earlier values.
            if (eyewear.seeThrough != 0 && given != 0xF)
                return false;
        }
        else
            return false;
    }
    return true;
}

// One of the device parameters' six plain children: its one attribute of
// its one type, no other attribute and no child.
bool ReadPlainParameter(const TiXmlElement& element, uint32_t code, DeviceProfile& profile)
{
    if (element.FirstChildElement() != nullptr)
        return false;
    // With no attributes the loop does not run and the element is accepted without changing the
    // profile. Otherwise ok starts as false, so an attribute that does not belong to this element
    // refuses.
    for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next())
    {
        const uint32_t attribute = AttributeCode(*a);
        const char* value = a->Value();
        bool ok = false;
        switch (code)
        {
            case kElementDevice:
                if (attribute == kAttrName)
                {
                    profile.deviceName = KitString(value);
                    ok = true;
                }
                break;
            case kElementDeviceSupported:
                if (attribute == kAttrSupported)
                {
                    profile.supported = ReadBoolean(value, false) ? 1 : 0;
                    ok = true;
                }
                break;
            case kElementProfileRefresh:
                ok = attribute == kAttrRate && ReadInteger(value, profile.refreshRate);
                break;
            case kElementRequestUrl:
                if (attribute == kAttrUrl)
                {
                    profile.requestUrl = KitString(value);
                    ok = true;
                }
                break;
            case kElementAcceleration:
                // The attribute is tested before its value is read, so a value is looked up in the
                // table of its own attribute only. This matters because DSP, GPU and C2D exist in
                // the second table alone.
                ok = (attribute == kAttrVcva && ReadKeyword(value, kVectorAcceleration, profile.vectorAcceleration)) ||
                     (attribute == kAttrMode && ReadKeyword(value, kAcceleration, profile.accelerationMode));
                break;
            case kElementGpuFeatures:
                if (attribute == kAttrTiling)
                    ok = ReadKeyword(value, kSwitches, profile.gpuTiling);
                else if (attribute == kAttrNpotTexture)
                    ok = ReadKeyword(value, kSwitches, profile.gpuNpotTextures);
                else
                {
                    // Another switch is ignored; anything else refuses.
                    int32_t ignored = 0;
                    ok = attribute != kUnknownName && ReadKeyword(value, kSwitches, ignored);
                }
                break;
            default:
                break;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool ReadDeviceParameters(const TiXmlElement& element, DeviceProfile& profile)
{
    // Children may come in any order. Cameras add up, while a repeated plain parameter overwrites
    // what the earlier one stored.
    for (const TiXmlElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        const uint32_t code = ElementCode(*child);
        switch (code)
        {
            case kElementDevice:
            case kElementDeviceSupported:
            case kElementProfileRefresh:
            case kElementRequestUrl:
            case kElementAcceleration:
            case kElementGpuFeatures:
                if (!ReadPlainParameter(*child, code, profile))
                    return false;
                break;
            case kElementCamera:
            {
                // Kept whether or not it reads: the failure still refuses the
                // document.
                SmartPtr<CameraDescription> camera(new CameraDescription());
                // The result is held back until the camera has been added to the list, then both
                // outcomes are tested together.
                const bool read = ReadCamera(*child, *camera);
                if (!profile.cameras.pushBack(camera) || !read)
                    return false;
                break;
            }
            case kElementSensors:
                if (!ReadSensors(*child, profile))
                    return false;
                break;
            case kElementEyewear:
                if (!ReadEyewear(*child, profile.eyewear))
                    return false;
                break;
            default:
                return false;
        }
    }
    return true;
}

bool ReadProfile(const TiXmlElement& root, DeviceProfile& profile)
{
    if (!ReadRootAttributes(root, profile))
        return false;
    for (const TiXmlElement* child = root.FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
    {
        const uint32_t code = ElementCode(*child);
        if (code == kElementPerformanceSet)
        {
            SmartPtr<PerformanceSet> set(new PerformanceSet());
            if (!ReadPerformanceSet(*child, *set))
                return false;
            // The default direction is filled in after the whole subtree has been read, so it
            // applies only if the document named no camera. Without it the set would have no
            // direction to be matched by.
            if (set->cameras.empty())
                set->cameras.add(kProfileDirectionDefault);
            if (!profile.performanceSets.pushBack(set))
                return false;
        }
        else if (code == kElementDeviceParameters)
        {
            if (!ReadDeviceParameters(*child, profile))
                return false;
        }
        else
            return false;
    }
    return true;
}
}

SmartPtr<DeviceProfile> readDeviceProfile(const char* text, uint64_t length)
{
    if (text == nullptr || length == 0)
        return SmartPtr<DeviceProfile>();
    // The parsed document is owned here from this point on and must reach DeleteXmlDocument below,
    // which is why no return stands between the two.
    TiXmlDocument* document = ParseXmlText(text, length);
    if (document == nullptr)
        return SmartPtr<DeviceProfile>();
    SmartPtr<DeviceProfile> profile;
    if (const TiXmlElement* root = document->FirstChildElement("VRIXDeviceProfile"))
    {
        // Reading goes into a separate object that becomes the result on success alone. On a
        // refusal, profile stays null and the partly filled object is released with made at the
        // end of this block.
        SmartPtr<DeviceProfile> made(new DeviceProfile());
        if (ReadProfile(*root, *made))
            profile = made;
    }
    DeleteXmlDocument(&document);
    return profile;
}

SmartPtr<DeviceProfile> readDeviceProfile(const KitMemoryBuffer* document)
{
    // Only the null buffer needs a test here, because an empty one is refused by the length test
    // of the other overload.
    if (document == nullptr)
        return SmartPtr<DeviceProfile>();
    return readDeviceProfile(reinterpret_cast<const char*>(document->data()), document->size());
}
}
