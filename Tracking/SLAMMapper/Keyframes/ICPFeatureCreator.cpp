#include "Tracking/SLAMMapper/Keyframes/ICPFeatureCreator.h"

#include <algorithm>
#include <cmath>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/ICP/ICPFeatureSet.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

namespace VRIX
{
namespace
{
// The refit window: every second pixel within 6 of the sample, 7 x 7 taps.
constexpr int32_t kWindowRadius = 6;
constexpr int32_t kWindowStride = 2;
constexpr int32_t kWindowTaps = (2 * kWindowRadius / kWindowStride + 1) * (2 * kWindowRadius / kWindowStride + 1);
// A tap further than this share of the sample's depth is another surface
// (six deviations of a 0.5% sensor).
constexpr float kSurfaceGate = 0.03f;
// Trimmed at three robust deviations of the first fit's residuals, not
// below a millimetre (exact depth).
constexpr float kTrimDeviations = 3.0f;
constexpr float kMinTrim = 0.001f;
constexpr int32_t kTrimRounds = 5;
// The sample on the plane within the cut, or this share of its depth (the
// filtered depth it was taken at leans a little towards a crease).
constexpr float kSampleFloor = 0.01f;
// A half-window's plane needs this many taps.
constexpr int32_t kMinFitTaps = 12;
// At least this share of the taps on the sample's plane.
constexpr float kMinSupport = 0.4f;
// The plane's normal against the pixel's ray: below this cosine, grazing.
constexpr float kMinCosine = 0.15f;

float MedianInPlace(KitVector<float>& values)
{
    float* begin = values.data();
    float* middle = begin + values.size() / 2;
    std::nth_element(begin, middle, begin + values.size());
    return *middle;
}
}

ICPFeatureMaker::ICPFeatureMaker(const ICPFeatureSettings& settings)
{
    m_Sampling.samplingMethod = settings.leadingValue;
    m_Sampling.gridStep = settings.values[0];
    m_Sampling.sampleCount = settings.values[1];
    m_Sampling.filterKind = settings.values[2];
    m_Sampler = SmartPtr<DepthNormalSampler>(new DepthNormalSampler(&m_Sampling));
}

int32_t ICPFeatureMaker::make(Keyframe& keyframe)
{
    const auto* held = dynamic_cast<const ICPFeatureSet*>(keyframe.features.get());
    if ((held != nullptr && !held->features.empty()) || !keyframe.depthImage)
        return -1;
    // Samples the depth normal sampling made already serve as they are.
    if (!keyframe.orientedSamples)
        m_Sampler->sampleKeyframe(&keyframe, keyframe.calibration);
    const auto* samples = dynamic_cast<const OrientedPointSamples*>(keyframe.orientedSamples.get());
    if (samples == nullptr || samples->samples.empty())
        return -1;
    DepthImageAsMetres(*keyframe.depthImage, m_Metres);
    if (m_Metres.pixels() == nullptr)
        return -1;
    // The keyframe's camera at the depth image's size, as the samples were
    // made (here or by the depth sampling before).
    CameraCalibration camera;
    camera.assign(keyframe.calibration);
    if (camera.width != static_cast<float>(m_Metres.width()) || camera.height != static_cast<float>(m_Metres.height()))
        ScaleCalibrationTo(camera, m_Metres.width(), m_Metres.height());
    SmartPtr<ICPFeatureSet> set(new ICPFeatureSet());
    if (!set->features.reserve(samples->samples.size()) || !m_Window.reserve(3 * kWindowTaps) ||
        !m_Residuals.reserve(kWindowTaps) || !m_Halves.reserve(kWindowTaps) || !m_Fitted.reserve(3 * kWindowTaps))
    {
        m_Metres.release();
        return -1;
    }
    for (const OrientedPoint& p : samples->samples)
    {
        float x[3], n[3];
        if (!refit(m_Metres, camera, p.position, x, n))
            continue;
        // The alignment reads normals turned towards the camera.
        const float sign = x[0] * n[0] + x[1] * n[1] + x[2] * n[2] > 0.0f ? -1.0f : 1.0f;
        set->features.pushBack(ICPFeatureSet::Feature{{x[0], x[1], x[2], sign * n[0], sign * n[1], sign * n[2]}});
    }
    // A view of the keyframe's depth is not kept past the call.
    m_Metres.release();
    if (set->features.empty())
        return -1;
    keyframe.features = SmartPtr<KitRefCounted>(set.get());
    return static_cast<int32_t>(std::min<uint64_t>(set->features.size(), 0x7FFFFFFF));
}

bool ICPFeatureMaker::refit(const ImageBuffer32& depth, const CameraCalibration& camera, const float sample[3],
                            float point[3], float normal[3])
{
    const float z = sample[2];
    if (!(z > 0.0f && z < INFINITY))
        return false;
    const Vec2 d = camera.distort(Vec2{sample[0] / z, sample[1] / z});
    const float u = d.x * camera.focalX + camera.principalX, v = d.y * camera.focalY + camera.principalY;
    const int32_t w = depth.width(), h = depth.height();
    if (!(u >= 0.0f && v >= 0.0f && u < static_cast<float>(w) && v < static_cast<float>(h)))
        return false;
    const int32_t cx = static_cast<int32_t>(std::lround(u)), cy = static_cast<int32_t>(std::lround(v));
    // Taps on the sample's surface: within the gate of its depth. Each
    // remembers which halves of the window (left, right, upper, lower; the
    // centre row and column in both) it lies in.
    m_Window.truncate(0);
    m_Halves.truncate(0);
    const float gate = kSurfaceGate * z;
    for (int32_t y = std::max(cy - kWindowRadius, 0); y <= std::min(cy + kWindowRadius, h - 1); y += kWindowStride)
        for (int32_t x = std::max(cx - kWindowRadius, 0); x <= std::min(cx + kWindowRadius, w - 1); x += kWindowStride)
        {
            const float t = depth.row(y)[x];
            if (!(t > 0.0f && t < INFINITY) || !(std::fabs(t - z) < gate))
                continue;
            const Vec2 a = camera.undistort(Vec2{(static_cast<float>(x) - camera.principalX) * camera.invFocalX,
                                                 (static_cast<float>(y) - camera.principalY) * camera.invFocalY});
            m_Window.pushBack(a.x * t);
            m_Window.pushBack(a.y * t);
            m_Window.pushBack(t);
            m_Halves.pushBack(static_cast<uint8_t>((x <= cx ? 1 : 0) | (x >= cx ? 2 : 0) | (y <= cy ? 4 : 0) |
                                                   (y >= cy ? 8 : 0)));
        }
    const int32_t minimum = static_cast<int32_t>(std::ceil(kMinSupport * kWindowTaps));
    const int32_t count = static_cast<int32_t>(m_Halves.size());
    if (count < minimum)
        return false;
    // Residuals along depth (the fit is least squares in z, as the sensor's
    // noise lies).
    auto residual = [](const float* q, const float* c, const float* m) {
        return (m[0] * (q[0] - c[0]) + m[1] * (q[1] - c[1])) / m[2] + (q[2] - c[2]);
    };
    // The plane of the taps gathered in m_Fitted and the robust deviation
    // of their residuals; false for fewer than `least` taps or no fit.
    auto fitGathered = [&](int32_t least, float c[3], float m[3], float& deviation) {
        const int32_t fitted = static_cast<int32_t>(m_Fitted.size() / 3);
        if (fitted < least || !FitPlaneToPoints(m_Fitted.data(), fitted, c, m))
            return false;
        m_Residuals.truncate(0);
        for (int32_t i = 0; i < fitted; ++i)
            m_Residuals.pushBack(std::fabs(residual(m_Fitted.data() + 3 * i, c, m)));
        deviation = 1.4826f * MedianInPlace(m_Residuals);
        return true;
    };
    // The taps of a half-window mask (0: all), or those within the cut of a
    // plane, gathered.
    auto gather = [&](auto&& chosen) {
        m_Fitted.truncate(0);
        for (int32_t i = 0; i < count; ++i)
            if (chosen(i))
                for (int32_t k = 0; k < 3; ++k)
                    m_Fitted.pushBack(m_Window[uint64_t(3 * i + k)]);
        return static_cast<int32_t>(m_Fitted.size() / 3);
    };
    // A least-squares plane over a crease leans between the surfaces and
    // trims neither; the half-window fitting best (one that holds one
    // surface, where the window holds two) starts the plane instead. Then
    // the taps within three robust deviations of it are refitted, round
    // after round, until the set holds still.
    float centroid[3], n[3], deviation = INFINITY;
    for (const uint8_t mask : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(4), uint8_t(8)})
    {
        float c[3], m[3], e;
        gather([&](int32_t i) { return mask == 0 || (m_Halves[uint64_t(i)] & mask) != 0; });
        if (fitGathered(kMinFitTaps, c, m, e) && e < deviation)
        {
            deviation = e;
            std::copy(c, c + 3, centroid);
            std::copy(m, m + 3, n);
        }
    }
    if (!(deviation < INFINITY))
        return false;
    float cut = std::max(kTrimDeviations * deviation, kMinTrim);
    int32_t kept = -1;
    for (int32_t round = 0; round < kTrimRounds; ++round)
    {
        const int32_t inside =
            gather([&](int32_t i) { return std::fabs(residual(m_Window.data() + 3 * i, centroid, n)) <= cut; });
        float e;
        if (!fitGathered(minimum, centroid, n, e))
            return false;
        cut = std::max(kTrimDeviations * e, kMinTrim);
        if (inside == kept)
            break;
        kept = inside;
    }
    // The plane must be the sample's own: beside a depth edge the window's
    // larger surface may be another.
    if (!(std::fabs(residual(sample, centroid, n)) <= std::max(cut, kSampleFloor * z)))
        return false;
    // The sample pixel's ray cut by the plane.
    const Vec2 a = camera.undistort(Vec2{(static_cast<float>(cx) - camera.principalX) * camera.invFocalX,
                                         (static_cast<float>(cy) - camera.principalY) * camera.invFocalY});
    const float ray[3] = {a.x, a.y, 1.0f};
    const float along = n[0] * ray[0] + n[1] * ray[1] + n[2] * ray[2];
    const float length = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + 1.0f);
    if (!(std::fabs(along) > kMinCosine * length))
        return false;
    const float t = (n[0] * centroid[0] + n[1] * centroid[1] + n[2] * centroid[2]) / along;
    if (!(t > 0.0f && t < INFINITY))
        return false;
    for (int32_t r = 0; r < 3; ++r)
    {
        point[r] = t * ray[r];
        normal[r] = n[r];
    }
    return true;
}

MapperTaskSchedule ICPFeatureCreator::defaultSchedule()
{
    return MapperTaskSchedule::of(1, 200, {2.0f, 15.0f, 8.0f, 0.04f, 2.0f}, 1);
}

ICPFeatureCreator* ICPFeatureCreator::create(SLAMMapperBackend& backend, const SLAMConfiguration& configuration)
{
    if (configuration.icpFeatures.enabled == 0)
        return nullptr;
    SmartPtr<ICPFeatureCreator> task(new ICPFeatureCreator(&backend.mapStore(), &configuration.icpFeatures));
    if (!backend.addHeldTask(task.get(), task.get()) || !backend.addFrameConsumer(task.get()))
        return nullptr;
    return task.get();
}

ICPFeatureCreator::ICPFeatureCreator(SLAMMapStore* store, const ICPFeatureSettings* settings)
    : MapperTask(kName, kKind, store, defaultSchedule()), m_Settings(settings),
      m_Maker(new ICPFeatureMaker(*settings))
{
}

ICPFeatureCreator::~ICPFeatureCreator() = default;

int32_t ICPFeatureCreator::run(MapHandle handle, void*)
{
    KitLockGuard<KitMutex> guard(m_RunLock);
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    if (map == nullptr)
        return -1;
    SLAMMap::refreshSummary(map);
    if (map->keyframes.liveCount() == 0)
        return -1;
    bool made = false;
    for (const SmartPtr<Keyframe>& keyframe : map->keyframes)
    {
        if (!keyframe)
            continue;
        if (made || abortRequested())
            break;
        // A keyframe passed is made ready (images copied, depth in metres)
        // on every run, not only until the first features: nothing else
        // prepares a keyframe added unprepared later, which would then
        // never get features. Preparing a ready one does nothing.
        if (keyframe->prepared == 0)
            keyframe->prepare();
        if (keyframe->prepared != 0)
            made = m_Maker->make(*keyframe) > 0;
    }
    if (!made)
        return -1;
    m_FirstRun = false;
    SLAMMap::markModified(map, 1);
    return 1;
}
}
