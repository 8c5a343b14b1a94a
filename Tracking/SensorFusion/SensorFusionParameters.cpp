/*
 * Turns "key = value" text into the filter's parameter record and carries bias and calibration
 * estimates from one run to the next through a warm-start file. A single walk over the keys,
 * ForEachKey, fixes their names, order and limits; it is driven by one visitor that converts a
 * file's values and by another that collects the names. loadParameterFile has to run before
 * readWarmStart, because the warm-start switch, the configured variances and the variance floors
 * come from the parameter file. readWarmStart leaves what it read, and the path, in the record,
 * and writeWarmStart merges the filter's state into those values and writes them to that path.
 */
#include "Tracking/SensorFusion/SensorFusionParameters.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "Tracking/Base/KitConfig.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Platform/PlatformCamera.h"

namespace VRIX::SensorFusion
{
namespace
{
// Single-precision pi widened to double, about 3.14159274, so it differs from the double value in
// the eighth digit. The constant below has full double precision.
constexpr double kPi = static_cast<double>(3.14159265358979323846f);
constexpr double kHalfTurnComponent = 2.221441469079183;  // pi / sqrt(2)
// The largest state the key values could make: the estimated-calibration
// base, the delay line's clones with two to spare, three entries a feature.
constexpr int64_t StateBound(int64_t delayLineSize, int64_t features)
{
    // A delay line of 20 and 10 features give the base plus 6 * 22 = 132 plus 3 * 10 = 30. The
    // estimated-calibration base is used in every case, because both sizes are read before
    // fixedCalibration is known. The 64-bit arithmetic keeps the sum from overflowing for 32-bit
    // arguments.
    return kEstimatedCalibrationBase + 6 * (delayLineSize + 2) + 3 * features;
}

double Square(double value)
{
    return value * value;
}

void Fill3(double (&out)[3], double value)
{
    out[0] = out[1] = out[2] = value;
}

// A count of 0 gives true, so an empty list value converts successfully and changes nothing.
bool AllFinite(const double* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// One number as scanf's "%d", "%f" and "%lf" read it (leading blanks, text
// after it ignored). False when none converts, or when it cannot be held:
// an integer outside 32 bits, a number that is not finite.
bool ConvertInt(const char*& text, int32_t& out)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    // Moving the caller's pointer past the number lets the three-number kinds call this repeatedly
    // on one string: "20 15 10" gives 20, then 15, then 10. On failure neither the pointer nor the
    // output changes. "3.7" gives 3 and leaves ".7" as the next text.
    text = end;
    out = static_cast<int32_t>(value);
    return true;
}

bool ConvertFloat(const char*& text, float& out)
{
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    // strtof accepts "inf" and "nan" and returns infinity for a number too large for a float; the
    // finite test refuses all three. "1e39" therefore fails here, while ConvertDouble takes it.
    if (end == text || !std::isfinite(value))
        return false;
    text = end;
    out = value;
    return true;
}

bool ConvertDouble(const char*& text, double& out)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || !std::isfinite(value))
        return false;
    text = end;
    out = value;
    return true;
}

// The list kind's tokens: the first 127 characters split at blanks, up to
// three tokens through atof (a token that is not a number gives 0). The
// number of tokens.
int ListTokens(const KitString& value, double (&out)[3])
{
    // strtok_r writes terminators into its input, so it works on a bounded copy and the table's
    // value stays whole. Only the space separates tokens: "1,2,3" is a single token, which atof
    // reads as 1. Components past the returned count are not written, so callers must read no
    // further than that.
    char text[128];
    const size_t length = std::min<size_t>(value.length(), sizeof text - 1);
    std::memcpy(text, value.c_str(), length);
    text[length] = '\0';
    int count = 0;
    char* save = nullptr;
    for (char* token = strtok_r(text, " ", &save); token != nullptr && count < 3; token = strtok_r(nullptr, " ", &save))
        out[count++] = std::atof(token);
    return count;
}

// The list kind: tokens one to three into the components in turn;
// components without a token keep their value. False only for a token that
// is not finite (nothing is stored then).
bool ConvertList(const KitString& value, double (&out)[3])
{
    // Reading into a local array first makes the store all or nothing. With {1, 2, 3} stored, "0.1
    // 0.2" leaves {0.1, 0.2, 3}, "0.1 x" leaves {0.1, 0, 3}, and "0.1 inf" is refused with {1, 2,
    // 3} intact.
    double read[3];
    const int count = ListTokens(value, read);
    if (!AllFinite(read, count))
        return false;
    for (int i = 0; i < count; ++i)
        out[i] = read[i];
    return true;
}

enum class Message
{
    None,
    Logged  // the key's failure is logged
};

// Walks the keys in parse order; the visitor converts (and answers false to
// stop) or only collects names.
template<class Visitor>
bool ForEachKey(SensorFusionParameters& p, Visitor& v)
{
    // The walk is a chain of && terms, so the first key the visitor refuses ends it: earlier keys
    // are already stored and later ones keep their old values. The order is also part of the
    // logic, since some checks and the calibration group use members that earlier keys have set.
    constexpr int32_t kAny = INT32_MIN;
    constexpr int32_t kCount = 0;  // a count: not negative
    // The two size keys are each checked against the other's current value. maxAugmentedFeatures
    // comes first and meets the delay line size the record held before the file was read;
    // delayLineSize then meets the feature count just taken. A file that raises one and lowers the
    // other has to satisfy both steps.
    auto bound = [](int32_t delayLine, int32_t features) {
        return StateBound(delayLine, features) <= kMaxStateSize;
    };
    // A deviation the initial covariance squares.
    auto squares = [](double deviation) { return std::isfinite(deviation * deviation); };
    // clang-format off
    if (!(v.integer("phoneType", p.phoneType, kAny) &&
          v.integer("maxAugmentedFeatures", p.maxAugmentedFeatures, 1, kMaxFeatureSlots,
                    [&](int32_t n) { return bound(p.delayLineSize, n); }) &&
          v.integer("minAugmentedFeatures", p.minAugmentedFeatures, kCount) &&
          v.integer("maxUninitializedFeatures", p.maxUninitializedFeatures, 1, 4096) &&
          v.integer("maxAnchorMeasForPruning", p.maxAnchorMeasForPruning, kCount) &&
          v.integer("initFeatureDistrScheme", p.initFeatureDistrScheme, kAny) &&
          v.single("maxAge", p.maxAge) &&
          v.flag("useGravityUpdate", p.useGravityUpdate) &&
          v.flag("estimate_normals", p.estimate_normals) &&
          v.flag("use_delay_line_poses_anchors", p.use_delay_line_poses_anchors) &&
          v.single("time_budget_normals_millisec", p.time_budget_normals_millisec) &&
          v.real("gravityNoiseSqr", p.gravityNoiseSqr) &&
          v.real("gravityNorm", p.gravityNorm, [](double g) { return g > 0.0; }) &&
          v.flag("useZeroVelocityUpdates", p.useZeroVelocityUpdates) &&
          v.real("zeroVelocityNoiseSqr", p.zeroVelocityNoiseSqr) &&
          v.integer("numZeroVelUpdate", p.numZeroVelUpdate, kCount) &&
          v.real("maxRobustWeight", p.maxRobustWeight) &&
          v.flag("processInitialIMU", p.processInitialIMU) &&
          v.flag("velocitySoftReset", p.velocitySoftReset) &&
          v.integer("numInitIMUIgnore", p.numInitIMUIgnore, kCount) &&
          v.integer("numInitIMUAverage", p.numInitIMUAverage, kCount) &&
          v.integer("framesToConverge", p.framesToConverge, kCount) &&
          v.integer("minNumFeatBootstrap", p.minNumFeatBootstrap, kCount) &&
          v.integer("delayLineSize", p.delayLineSize, 2, 20,
                    [&](int32_t n) { return bound(n, p.maxAugmentedFeatures); }) &&
          v.flag("doDelayLineUpdate", p.doDelayLineUpdate) &&
          v.flag("augmentOnFirstStablePoint", p.augmentOnFirstStablePoint) &&
          v.real("minTransDispForAugPose", p.minTransDispForAugPose) &&
          v.real("minRotDispForAugPose", p.minRotDispForAugPose) &&
          v.integer("minNumMeasForTriangulation", p.minNumMeasForTriangulation, kCount) &&
          v.real("maxGNDepthStd", p.maxGNDepthStd) &&
          v.real("velocityCovarianceMultiplier", p.velocityCovarianceMultiplier) &&
          v.real("maxGNDepth", p.maxGNDepth) &&
          v.real("depthParamThreshold", p.depthParamThreshold) &&
          v.flag("fixedCalibration", p.fixedCalibration)))
        return false;
    // The calibration group counts only while the calibration is estimated.
    if (v.estimatedCalibration(p) &&
        !(v.flag("fixEstimatedCalibration", p.fixEstimatedCalibration) &&
          v.singleSquared("std0knThreshold", &p.std0knThreshold, 1) &&
          v.singleSquared("std0omBgBcThreshold", &p.std0omBgBcThreshold, 1) &&
          v.singleSquared("std0tbcThreshold", &p.std0tbcThreshold, 1)))
        return false;
    // The file gives the std0 entries as deviations, but the record holds two forms. The plain
    // real kind stores the deviation itself and uses the squares check, which refuses 1e200
    // because its square is infinite. The squared kinds store variances: "std0Ombg = 0.1" puts
    // 0.01 in all three components, and "std0Tbc = 0.1 0.2 0.3" stores 0.01, 0.04 and 0.09. The
    // list kind accepts fewer than three numbers, while reals3 and integers3 need all three.
    return v.flag("useNFT5", p.useNFT5) &&
           v.flag("useWarmStart", p.useWarmStart) &&
           v.singleSquared("std0wbiasWarmStart", p.std0wbiasWarmStart, 3) &&
           v.singleSquared("std0abiasWarmStart", p.std0abiasWarmStart, 3) &&
           v.realSquared3("std0KgWarmStart", p.std0KgWarmStart) &&
           v.realSquared3("std0KaWarmStart", p.std0KaWarmStart) &&
           v.flag("enableReset", p.enableReset) &&
           v.integer("numFramesZeroMeas", p.numFramesZeroMeas, kCount) &&
           v.singleWidened("maxSpeedWhenZeroMeas", p.maxSpeedWhenZeroMeas) &&
           v.integer("minNumInitFeat", p.minNumInitFeat, kCount) &&
           v.singleWidened("rotationThreshold", p.rotationThreshold) &&
           v.singleWidened("highSpeedRotationThreshold", p.highSpeedRotationThreshold) &&
           v.integer("changpixthrshld", p.changpixthrshld, kAny, INT32_MAX, nullptr, Message::Logged) &&
           v.integer("blowupcntr", p.blowupcntr, kCount, INT32_MAX, nullptr, Message::Logged) &&
           v.single("speedthrshldblowup", p.speedthrshldblowup, Message::Logged) &&
           v.integer("dumpSFInputData", p.dumpSFInputData, kAny) &&
           v.flag("dumpDeblurringData", p.dumpDeblurringData) &&
           v.flag("dumpIntermediatePoses", p.dumpIntermediatePoses) &&
           v.integer("harrisThreshold", p.harrisThreshold, kAny) &&
           v.integer("numDetectionLevels", p.numDetectionLevels, kAny) &&
           v.integers3("fastThreshold", p.fastThreshold) &&
           v.flag("dynamic.enabled", p.dynamicEnabled) &&
           v.flag("dynamic.boostSparseCells", p.dynamicBoostSparseCells) &&
           v.integer("minNCCVal", p.minNCCVal, kAny) &&
           v.integer("DETECTION_FREQ", p.DETECTION_FREQ, kAny) &&
           v.integer("TRACKING_FREQ", p.TRACKING_FREQ, kAny) &&
           v.flag("MultiplePeakDetection", p.MultiplePeakDetection) &&
           v.real("stdWBias", p.stdWBias) &&
           v.real("featSelectionThreshold", p.featSelectionThreshold) &&
           v.real("stdABias", p.stdABias) &&
           v.real("stdGamma", p.stdGamma) &&
           v.real("stdDelta", p.stdDelta) &&
           v.real("stdAugTsb", p.stdAugTsb) &&
           v.real("stdAugOmsb", p.stdAugOmsb) &&
           v.real("stdFeatPos", p.stdFeatPos) &&
           v.real("stdKg", p.stdKg) &&
           v.real("stdKa", p.stdKa) &&
           v.real("stdOmbg", p.stdOmbg) &&
           v.real("stdOmbc", p.stdOmbc) &&
           v.real("stdTbc", p.stdTbc) &&
           v.list("tbc", p.tbc) &&
           v.list("ka", p.ka) &&
           v.list("na", p.na) &&
           v.list("kg", p.kg) &&
           v.list("ng", p.ng) &&
           v.reals3("ombg", p.ombg, false, Message::Logged) &&
           v.reals3("ombc", p.ombc, false, Message::Logged) &&
           v.list("wBias", p.wBias) &&
           v.list("aBias", p.aBias) &&
           v.singleSquared("Std0wbias", p.Std0wbias, 3) &&
           v.singleSquared("Std0abias", p.Std0abias, 3) &&
           v.real("std0OmSB", p.std0OmSB, squares) &&
           v.real("std0Tsb", p.std0Tsb, squares) &&
           v.real("std0Vsb", p.std0Vsb, squares) &&
           v.real("std0Gamma", p.std0Gamma, squares) &&
           v.real("std0Delta", p.std0Delta, squares) &&
           v.realSquared3("std0Kg", p.std0Kg) &&
           v.realSquared3("std0Ka", p.std0Ka) &&
           v.realSquared3("std0Ng", p.std0Ng) &&
           v.realSquared3("std0Na", p.std0Na) &&
           v.realSquared3("std0Ombg", p.std0Ombg) &&
           v.realSquared3("std0Ombc", p.std0Ombc) &&
           v.reals3("std0Tbc", p.std0Tbc, true) &&
           v.real("std0DepthFeat", p.std0DepthFeat, squares) &&
           v.single("robustThreshold", p.robustThreshold) &&
           v.real("delta", p.delta) &&
           v.real("innovationNoiseScale", p.innovationNoiseScale) &&
           v.real("stdPixelNoiseSqr", p.stdPixelNoiseSqr) &&
           v.real("accNoiseSqr", p.accNoiseSqr) &&
           v.real("gyroNoiseSqr", p.gyroNoiseSqr) &&
           v.real("depthBootstrapfeature", p.depthBootstrapfeature) &&
           v.real("initlizationInvDepthGN", p.initlizationInvDepthGN) &&
           v.flag("useMedianDepth", p.useMedianDepth) &&
           v.flag("multiThreadMode", p.multiThreadMode) &&
           v.flag("useCPUAffinity", p.useCPUAffinity) &&
           v.integer("mode", p.mode, kAny);
    // clang-format on
}

// Converts the values present in a file's table into the record.
class KeyParser
{
public:
    // The table is held by reference and the path as a bare pointer, so both must outlive the
    // parser. The conversion methods share one contract: an absent key counts as success and
    // leaves the member as it is, and a refused value returns false, again with the member
    // untouched.
    KeyParser(const KeyValueFile& file, const char* path) : m_File(file), m_Path(path) {}

    // Both limits are inclusive and are tested before the optional check, so the check sees only
    // values in range. With the default nullptr, if constexpr drops the call at compile time; a
    // null pointer constant could not be called.
    template<class Check = std::nullptr_t>
    bool integer(const char* key, int32_t& out, int32_t least, int32_t most = INT32_MAX, Check check = nullptr,
                 Message message = Message::None)
    {
        if (!find(key))
            return true;
        const char* text = m_Value.c_str();
        int32_t value = 0;
        if (!ConvertInt(text, value) || value < least || value > most)
            return fail(key, message);
        if constexpr (!std::is_same_v<Check, std::nullptr_t>)
            if (!check(value))
                return fail(key, message);
        out = value;
        return true;
    }
    bool flag(const char* key, bool& out)
    {
        if (!find(key))
            return true;
        const char* text = m_Value.c_str();
        int32_t value = 0;
        if (!ConvertInt(text, value))
            return fail(key, Message::None);
        // Only 1 switches a flag on. Any other integer, such as 2 or -1, stores false without an
        // error, while a word such as "true" does not convert and ends the walk.
        out = value == 1;
        return true;
    }
    bool single(const char* key, float& out, Message message = Message::None)
    {
        if (!find(key))
            return true;
        const char* text = m_Value.c_str();
        float value = 0;
        if (!ConvertFloat(text, value))
            return fail(key, message);
        out = value;
        return true;
    }
    // Goes through single precision although the member is a double, so "0.1" is stored as about
    // 0.100000001490116. Parsing it directly as a double would give a slightly different
    // threshold.
    bool singleWidened(const char* key, double& out)
    {
        float value = 0;
        if (!find(key))
            return true;
        const char* text = m_Value.c_str();
        if (!ConvertFloat(text, value))
            return fail(key, Message::None);
        out = static_cast<double>(value);
        return true;
    }
    // The square, in double, of the single-precision value, into count members.
    bool singleSquared(const char* key, double* out, int count)
    {
        if (!find(key))
            return true;
        const char* text = m_Value.c_str();
        float value = 0;
        if (!ConvertFloat(text, value))
            return fail(key, Message::None);
        // No finite test is needed on the square: the largest float, about 3.4e38, squares to
        // about 1.2e77, well inside the range of a double. The output must have room for count
        // entries; 0.5 with a count of 3 stores 0.25 three times.
        const double square = Square(static_cast<double>(value));
        for (int i = 0; i < count; ++i)
            out[i] = square;
        return true;
    }
    template<class Check = std::nullptr_t>
    bool real(const char* key, double& out, Check check = nullptr)
    {
        if (!find(key))
            return true;
        const char* text = m_Value.c_str();
        double value = 0;
        if (!ConvertDouble(text, value))
            return fail(key, Message::None);
        if constexpr (!std::is_same_v<Check, std::nullptr_t>)
            if (!check(value))
                return fail(key, Message::None);
        out = value;
        return true;
    }
    bool realSquared3(const char* key, double (&out)[3])
    {
        if (!find(key))
            return true;
        const char* text = m_Value.c_str();
        double value = 0;
        // The input is a double here, so a finite number can still have an infinite square, as
        // 1e200 does. That case is refused along with text that does not convert.
        if (!ConvertDouble(text, value) || !std::isfinite(Square(value)))
            return fail(key, Message::None);
        Fill3(out, Square(value));
        return true;
    }
    bool integers3(const char* key, int32_t (&out)[3])
    {
        if (!find(key))
            return true;
        const char* text = m_Value.c_str();
        int32_t values[3];
        // All three numbers must be present: "20 15" fails on the third. They are gathered
        // locally, so a failure cannot leave a mix of old and new thresholds.
        for (int32_t& value : values)
            if (!ConvertInt(text, value))
                return fail(key, Message::None);
        std::memcpy(out, values, sizeof values);
        return true;
    }
    bool reals3(const char* key, double (&out)[3], bool squared, Message message = Message::None)
    {
        if (!find(key))
            return true;
        const char* text = m_Value.c_str();
        double values[3];
        for (double& value : values)
        {
            if (!ConvertDouble(text, value))
                return fail(key, message);
            if (squared)
                value = Square(value);
        }
        // ConvertDouble has already refused numbers that are not finite, so this test matters for
        // the squared form, where squaring can overflow.
        if (!AllFinite(values, 3))
            return fail(key, message);
        std::memcpy(out, values, sizeof values);
        return true;
    }
    bool list(const char* key, double (&out)[3])
    {
        if (!find(key))
            return true;
        return ConvertList(m_Value, out) || fail(key, Message::None);
    }
    // Besides choosing whether the calibration keys are read, this enlarges coreStateSize to the
    // estimated-calibration base. It must come after the fixedCalibration key in the walk to see
    // the file's value. With a fixed calibration, coreStateSize is left as it is.
    bool estimatedCalibration(SensorFusionParameters& p)
    {
        if (p.fixedCalibration)
            return false;
        p.coreStateSize = kEstimatedCalibrationBase;
        return true;
    }

private:
    // m_Value keeps the text of the last key found, and the conversion methods and the failure
    // message read it from there, so no other key may be looked up between find and fail.
    bool find(const char* key)
    {
        m_Key.assign(key, std::strlen(key));
        return m_File.get(m_Key, m_Value);
    }
    // The result is false in both modes, which lets callers write "return fail(...)". The mode
    // decides only whether the key, its text and the path are logged; for the other keys the walk
    // ends without a message.
    bool fail(const char* key, Message message)
    {
        if (message == Message::Logged)
            KitLogger::instance().errorf("Failed parsing '%s' (%s) setting in config file '%s'", key, m_Value.c_str(),
                                         m_Path);
        return false;
    }

    const KeyValueFile& m_File;
    const char* m_Path;
    KitString m_Key;
    KitString m_Value;
};

// Only the names, in parse order.
class KeyNames
{
public:
    // The methods accept whatever the walk passes to KeyParser and drop all but the key, so one
    // ForEachKey serves both visitors. A new kind of key needs a method of the same name in both
    // classes.
    template<class... Rest>
    bool integer(const char* key, Rest&&...)
    {
        return add(key);
    }
    template<class... Rest>
    bool flag(const char* key, Rest&&...)
    {
        return add(key);
    }
    template<class... Rest>
    bool single(const char* key, Rest&&...)
    {
        return add(key);
    }
    template<class... Rest>
    bool singleWidened(const char* key, Rest&&...)
    {
        return add(key);
    }
    template<class... Rest>
    bool singleSquared(const char* key, Rest&&...)
    {
        return add(key);
    }
    template<class... Rest>
    bool real(const char* key, Rest&&...)
    {
        return add(key);
    }
    template<class... Rest>
    bool realSquared3(const char* key, Rest&&...)
    {
        return add(key);
    }
    template<class... Rest>
    bool integers3(const char* key, Rest&&...)
    {
        return add(key);
    }
    template<class... Rest>
    bool reals3(const char* key, Rest&&...)
    {
        return add(key);
    }
    template<class... Rest>
    bool list(const char* key, Rest&&...)
    {
        return add(key);
    }
    // Answering true brings the calibration keys into the name list whatever the record says.
    // Unlike the parser's version, it leaves the record alone.
    bool estimatedCalibration(SensorFusionParameters&) { return true; }

    // Holds the string literals of the walk, so the pointers stay valid for the life of the
    // program. add stores without a bounds test, which means the walk must not grow beyond 128
    // keys without enlarging this array.
    const char* names[128] = {};
    int32_t count = 0;

private:
    bool add(const char* key)
    {
        names[count++] = key;
        return true;
    }
};

const KeyNames& AllKeyNames()
{
    // Built once on first use; C++ makes the initialization of a local static thread-safe. The
    // scratch record only satisfies the walk's signature, and passing 90 avoids the camera query
    // of the default constructor.
    static const KeyNames names = [] {
        KeyNames collected;
        SensorFusionParameters scratch(90);
        ForEachKey(scratch, collected);
        return collected;
    }();
    return names;
}

// A whole small file of key/value lines through the storage manager (a
// regular file by the path as given); false when it cannot be had.
bool LoadKeyValues(const char* path, KeyValueFile& table)
{
    KitInputFile* file = StorageManager::instance().openFile(StoragePath(path, kStorageFull), 4);
    if (file == nullptr)
        return false;
    // The size is tested first, so a file above the limit is not loaded at all. The file object is
    // destroyed whether or not the load succeeded; callers work on the table alone.
    const bool read = file->size() <= kMaxSensorFusionFileBytes && table.load(file, 0);
    KitInputFile::destroy(file);
    return read;
}

// No group read: none can be taken over, and the writer's merge takes the
// filter's values.
void PresetReadVariances(WarmStartValues& w)
{
    // Only the variances are reset; the values keep what they held. This runs at construction and
    // at the start of each warm-start read, so variances from an earlier read cannot count as read
    // again.
    for (double* variances : {w.aBiasVariance, w.wBiasVariance, w.kgVariance, w.kaVariance, w.ngVariance,
                              w.naVariance, w.ombgVariance, w.ombcVariance, w.tbcVariance})
        variances[0] = variances[1] = variances[2] = kUnreadWarmStartVariance;
}

// One group's take-over: every read variance positive, finite and below the
// configured one, every read value finite. A negative variance is below any
// configured one and no variance at all; a zero one is what the writer's six
// decimals make of a variance under 5e-7, and would freeze its entry.
bool TakesOver(const double (&readValues)[3], const double (&readVariances)[3], const double (&configured)[3])
{
    // A group is accepted whole or not at all, and equality is not enough. Against a configured
    // variance of 0.000625, read variances of 0.0004, 0.0004 and 0.0007 are refused because of the
    // third, and all three components keep their configured values.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(readValues[i]) || !std::isfinite(readVariances[i]) || !(readVariances[i] > 0.0) ||
            !(readVariances[i] < configured[i]))
            return false;
    return true;
}

void TakeOver(double (&value)[3], double (&variance)[3], const double (&readValues)[3],
              const double (&readVariances)[3], const double* floor)
{
    for (int i = 0; i < 3; ++i)
    {
        value[i] = readValues[i];
        // The floor keeps a very small read variance from starting the filter nearly certain of an
        // old estimate. With a floor of 2.5e-05, a read variance of 1e-06 becomes 2.5e-05, while
        // 1e-04 stays as read. A null floor takes the read variance unchanged.
        variance[i] = floor != nullptr ? std::max(readVariances[i], floor[i]) : readVariances[i];
    }
}

// Per component the lower-variance of the stored read value and the filter's
// (the filter's when equal); the stored pair takes the result.
void Merge(double (&stored)[3], double (&storedVariance)[3], const double* filter, const double* filterVariance)
{
    // Unlike the take-over, this decides each component separately. With stored variances of
    // 0.0004 and 0.0001 and filter variances of 0.0002 in both, the first component takes the
    // filter's value and the second keeps the stored one.
    for (int i = 0; i < 3; ++i)
        if (!(filterVariance[i] > storedVariance[i]))
        {
            stored[i] = filter[i];
            storedVariance[i] = filterVariance[i];
        }
}
}

SensorFusionParameters::SensorFusionParameters() : SensorFusionParameters(queryCameraMountingRotation()) {}

SensorFusionParameters::SensorFusionParameters(int32_t mountingRotation)
{
    // These arrays hold variances, matching the keys that square their input: 0.25 here equals a
    // configured deviation of 0.5, and 0.0001 equals 0.01. A new default has to be entered already
    // squared.
    Fill3(Std0wbias, 0.025 * 0.025);
    Fill3(Std0abias, 0.25);
    Fill3(std0Kg, 0.0001);
    Fill3(std0Ka, 0.0001);
    Fill3(std0Ng, 0.0001);
    Fill3(std0Na, 0.0001);
    // One degree in radians, rounded to single precision. Its square, about 0.000305, is the
    // starting variance of both rotation vectors.
    const double degree = static_cast<double>(static_cast<float>(kPi / 180.0));
    Fill3(std0Ombg, degree * degree);
    Fill3(std0Ombc, degree * degree);
    std0Tbc[0] = 2.5e-05;
    std0Tbc[1] = 2.5e-05;
    std0Tbc[2] = 1e-06;
    std0knThreshold = std0omBgBcThreshold = std0tbcThreshold = 0.001;
    // These four are the floors that readWarmStart applies when it takes over the biases, kg and
    // ka. They are variances too.
    Fill3(std0wbiasWarmStart, 2.5e-05);
    Fill3(std0abiasWarmStart, 0.01);
    Fill3(std0KgWarmStart, 0.0002);
    Fill3(std0KaWarmStart, 0.0002);
    std::memset(&warmStart, 0, sizeof warmStart);
    // Has to follow the memset. A variance left at zero would beat the filter's in every later
    // merge, so the writer would keep storing zeros instead of the filter's estimates.
    PresetReadVariances(warmStart);
    // A failed camera query arrives as -1 and is treated as a mounting of 90 degrees. The rotation
    // must be settled before the next call, which derives the default ombc from it.
    cameraMountingRotation = mountingRotation == -1 ? 90 : mountingRotation;
    defaultCameraBodyRotation(cameraMountingRotation, ombc);
    parameterFilePath = "./sfconfig.txt";
    warmStartFilePath = "./warmStart.txt";
}

// The result is a rotation vector, axis times angle in radians. The two slanted axes use pi /
// sqrt(2) per component, so the length is again pi: the square root of 2 * 2.2214 * 2.2214 is
// about 3.1416. A mounting of 270 gives a positive second component; any value other than 0 and
// 270 gives the negative one, as 90 does.
void SensorFusionParameters::defaultCameraBodyRotation(int32_t mountingRotation, double out[3])
{
    // A half turn about x, or about (1, 1, 0) or (1, -1, 0).
    out[0] = mountingRotation == 0 ? kPi : kHalfTurnComponent;
    out[1] = mountingRotation == 0 ? 0.0 : mountingRotation == 270 ? kHalfTurnComponent : -kHalfTurnComponent;
    out[2] = 0.0;
}

// Asks for camera 0 only. A nonzero return from the platform call is taken as failure and reported
// as -1, which the constructor replaces by its default.
int32_t SensorFusionParameters::queryCameraMountingRotation()
{
    PLCameraRecord record{};
    if (PLGetCameraInfo(0, &record) != 0)
        return -1;
    return static_cast<int32_t>(record.rotation);
}

int32_t SensorFusionParameters::keyCount()
{
    return AllKeyNames().count;
}

const char* SensorFusionParameters::keyName(int32_t index)
{
    const KeyNames& names = AllKeyNames();
    // The index follows the parse order. The returned names are string literals, so the caller has
    // nothing to release.
    return index >= 0 && index < names.count ? names.names[index] : nullptr;
}

// Keys absent from the file keep the value the record already has, so loading a second file adds
// to the first. False means a null path, a file that could not be loaded, an exception, or a
// refused key; in the last case the keys before it are already stored and the profile has not been
// applied. The path is recorded before the file is opened, so it stays set after a failed load.
bool SensorFusionParameters::loadParameterFile(const char* path)
{
    if (path == nullptr)
        return false;
    try
    {
        parameterFilePath = path;
        KeyValueFile table('=');
        if (!LoadKeyValues(path, table))
            return false;
        KeyParser parser(table, path);
        if (!ForEachKey(*this, parser))
            return false;
        // The profile comes after the whole walk, so it overrides the file: with "mode = 1" and
        // "blowupcntr = 50", blowupcntr ends as 25.
        if (mode == 1)
            applyProfile(1);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// Assigns the members directly, without the limits the walk applies, so values changed here must
// respect those limits by hand. The three velocityDirection members have no key in the walk. A
// profile other than 1 leaves the record unchanged.
void SensorFusionParameters::applyProfile(int32_t profile)
{
    if (profile != 1)
        return;
    minAugmentedFeatures = 3;
    std0Vsb = 0.01;
    depthBootstrapfeature = 0.6931;
    useZeroVelocityUpdates = true;
    processInitialIMU = true;
    numInitIMUIgnore = 10;
    numInitIMUAverage = 30;
    velocitySoftReset = true;
    minNumFeatBootstrap = 3;
    velocityCovarianceMultiplier = 1.0;
    minNumInitFeat = 3;
    blowupcntr = 25;
    speedthrshldblowup = 0.1f;
    velocityDirectionCheck = true;
    velocityDirectionCosine = 0.9998477101325989f;
    velocityDirectionFrames = 5;
}

// True does not mean that anything was taken over: it is also the answer when warm start is off or
// when no group qualifies. False stands for a null path, a file that could not be loaded, or an
// exception.
bool SensorFusionParameters::readWarmStart(const char* path)
{
    if (path == nullptr)
        return false;
    WarmStartValues& w = warmStart;
    PresetReadVariances(w);
    try
    {
        // Stored before the switch is tested, because writeWarmStart uses this path and does not
        // look at useWarmStart.
        warmStartFilePath = path;
        if (!useWarmStart)
            return true;
        KeyValueFile table('=');
        if (!LoadKeyValues(path, table))
            return false;
        struct Line
        {
            const char* key;
            double* values;
            // The two bias spreads are written as deviations and squared on reading; the other
            // groups are written as variances and taken as they are. A bias variance of 0.0001 is
            // written as 0.010000 and comes back as 0.0001.
            bool deviations;  // standard deviations, stored squared
        };
        // The key spellings must match the strings writeWarmStart prints, or a group would
        // silently stay unread.
        const Line lines[] = {
            {"wBias", w.wBias, false},           {"Std0wBias", w.wBiasVariance, true},
            {"aBias", w.aBias, false},           {"Std0aBias", w.aBiasVariance, true},
            {"kgWs", w.kg, false},               {"kaWs", w.ka, false},
            {"ngWs", w.ng, false},               {"naWs", w.na, false},
            {"ombgWs", w.ombg, false},           {"ombcWs", w.ombc, false},
            {"tbcWs", w.tbc, false},             {"var0KgWs", w.kgVariance, false},
            {"var0KaWs", w.kaVariance, false},   {"var0NgWs", w.ngVariance, false},
            {"var0NaWs", w.naVariance, false},   {"var0OmbgWs", w.ombgVariance, false},
            {"var0OmbcWs", w.ombcVariance, false}, {"var0TbcWs", w.tbcVariance, false},
        };
        KitString key, value;
        for (const Line& line : lines)
        {
            key = line.key;
            if (!table.get(key, value))
                continue;
            // What does not convert stays in: the take-over refuses it.
            double read[3];
            // Only the components present are overwritten. A variance line with two numbers leaves
            // the third at the unread preset, so the whole group is refused later.
            const int count = ListTokens(value, read);
            for (int i = 0; i < count; ++i)
                line.values[i] = line.deviations ? Square(read[i]) : read[i];
        }
        // Each group is judged on its own, so one bad line does not cost the others. A take-over
        // replaces the configured variance as well as the value, and the filter then starts from
        // the read pair. With the default 0.000625 for wBias, a read deviation of 0.01 gives
        // 0.0001, which is lower and is taken.
        if (TakesOver(w.wBias, w.wBiasVariance, Std0wbias))
            TakeOver(wBias, Std0wbias, w.wBias, w.wBiasVariance, std0wbiasWarmStart);
        if (TakesOver(w.aBias, w.aBiasVariance, Std0abias))
            TakeOver(aBias, Std0abias, w.aBias, w.aBiasVariance, std0abiasWarmStart);
        if (TakesOver(w.kg, w.kgVariance, std0Kg))
            TakeOver(kg, std0Kg, w.kg, w.kgVariance, std0KgWarmStart);
        if (TakesOver(w.ka, w.kaVariance, std0Ka))
            TakeOver(ka, std0Ka, w.ka, w.kaVariance, std0KaWarmStart);
        // From here on no floor applies: an accepted variance is used exactly as read, however
        // small.
        if (TakesOver(w.ng, w.ngVariance, std0Ng))
            TakeOver(ng, std0Ng, w.ng, w.ngVariance, nullptr);
        if (TakesOver(w.na, w.naVariance, std0Na))
            TakeOver(na, std0Na, w.na, w.naVariance, nullptr);
        if (TakesOver(w.ombg, w.ombgVariance, std0Ombg))
            TakeOver(ombg, std0Ombg, w.ombg, w.ombgVariance, nullptr);
        if (TakesOver(w.ombc, w.ombcVariance, std0Ombc))
            TakeOver(ombc, std0Ombc, w.ombc, w.ombcVariance, nullptr);
        if (TakesOver(w.tbc, w.tbcVariance, std0Tbc))
            TakeOver(tbc, std0Tbc, w.tbc, w.tbcVariance, nullptr);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// The two arrays run in parallel, variances[i] belonging to state[i]. Entries 0 to 2 supply wBias,
// 6 to 8 aBias, and 19 to 39 the calibration groups, so a change in the state layout has to be
// repeated here. Null arrays or a count too short for the fixed-calibration state give false
// before any file is created.
bool SensorFusionParameters::writeWarmStart(const double* state, const double* variances, int32_t count)
{
    if (state == nullptr || variances == nullptr || count < kFixedCalibrationBase)
        return false;
    // The calibration entries exist only while estimated and not frozen.
    const bool calibration =
        !fixedCalibration && coreStateSize >= kEstimatedCalibrationBase && count >= kEstimatedCalibrationBase;
    // Created before the merges, so a failure here leaves the warm-start values in the record as
    // they were.
    KitOutputFile* file = StorageManager::instance().createFile(StoragePath(warmStartFilePath, kStorageFull), 2);
    if (file == nullptr)
        return false;
    WarmStartValues& w = warmStart;
    // The file gets the best estimate known rather than the latest one. The merged pair stays in
    // the record, so a second write in the same run competes with the result of the first.
    Merge(w.wBias, w.wBiasVariance, state + 0, variances + 0);
    Merge(w.aBias, w.aBiasVariance, state + 6, variances + 6);
    file->printf("wBias = %f %f %f\n", w.wBias[0], w.wBias[1], w.wBias[2]);
    // The square root matches the reader's squaring and also preserves small spreads in six
    // decimals: a variance of 1e-08 prints as 0.000100, where the variance itself would print as
    // 0.000000.
    file->printf("Std0wBias = %f %f %f\n", std::sqrt(w.wBiasVariance[0]), std::sqrt(w.wBiasVariance[1]),
                 std::sqrt(w.wBiasVariance[2]));
    file->printf("aBias = %f %f %f\n", w.aBias[0], w.aBias[1], w.aBias[2]);
    file->printf("Std0aBias = %f %f %f\n", std::sqrt(w.aBiasVariance[0]), std::sqrt(w.aBiasVariance[1]),
                 std::sqrt(w.aBiasVariance[2]));
    // Without an estimated calibration these fourteen lines are left out, even when the record
    // holds calibration values read earlier.
    if (calibration)
    {
        // The value and variance members are references into the record's warm-start values, so
        // the merge in the loop updates the record itself and the lines print the merged result.
        struct Group
        {
            const char* valueLine;
            const char* varianceLine;
            double (&value)[3];
            double (&variance)[3];
            int32_t entry;
        };
        // The last column is the group's first index in both arrays. The groups are adjacent
        // triples, so tbc at 37 reads up to entry 39, and the count test above has to cover that.
        // The reader finds lines by key, so their order in the file does not matter.
        const Group groups[] = {
            {"kgWs = %lf %lf %lf\n", "var0KgWs = %lf %lf %lf\n", w.kg, w.kgVariance, 19},
            {"kaWs = %lf %lf %lf\n", "var0KaWs = %lf %lf %lf\n", w.ka, w.kaVariance, 22},
            {"ngWs = %lf %lf %lf\n", "var0NgWs = %lf %lf %lf\n", w.ng, w.ngVariance, 25},
            {"naWs = %lf %lf %lf\n", "var0NaWs = %lf %lf %lf\n", w.na, w.naVariance, 28},
            {"ombgWs = %lf %lf %lf\n", "var0OmbgWs = %lf %lf %lf\n", w.ombg, w.ombgVariance, 31},
            {"ombcWs = %lf %lf %lf\n", "var0OmbcWs = %lf %lf %lf\n", w.ombc, w.ombcVariance, 34},
            {"tbcWs = %lf %lf %lf\n", "var0TbcWs = %lf %lf %lf\n", w.tbc, w.tbcVariance, 37},
        };
        for (const Group& group : groups)
        {
            Merge(group.value, group.variance, state + group.entry, variances + group.entry);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            // The formats come from the table rather than a literal at the call, which is why the
            // warning is switched off around these lines. The compiler no longer checks them, so
            // every format in the table must take exactly three doubles.
            file->printf(group.valueLine, group.value[0], group.value[1], group.value[2]);
            file->printf(group.varianceLine, group.variance[0], group.variance[1], group.variance[2]);
#pragma GCC diagnostic pop
        }
    }
    KitOutputFile::destroy(file);
    return true;
}
}
