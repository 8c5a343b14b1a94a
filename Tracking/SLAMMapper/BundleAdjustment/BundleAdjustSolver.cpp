/*
 * Refines camera poses and point positions together by minimising a Model's robustly weighted
 * squared residuals. A caller resets the solver, adds cameras, then points and observations (both
 * refer to cameras already there), and runs Levenberg-Marquardt or dogleg. Both alternate optional
 * point-only passes, a rebuild of the normal equations and trial steps judged by the recomputed
 * error. A trial swaps the live arrays with the candidate arrays, so rejecting it is a second
 * swap. Stop requests are polled along the way, and results go back to the map through the list
 * positions recorded when points were added.
 */
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"

#include <cmath>
#include <cstring>

#include "Tracking/SLAMMapper/BundleAdjustment/BANormalEquations.h"

namespace VRIX
{
namespace
{
// Observations reserved up front at most (cameras x points can be far more
// than a window holds).
constexpr uint64_t kMaxReservedObservations = uint64_t(1) << 22;

float Dot(const float* a, const float* b, int64_t n)
{
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

bool Finite(float value)
{
    return std::isfinite(value);
}
}

template<class Model>
BundleAdjustSolver<Model>::BundleAdjustSolver(const BundleAdjustmentSettings& settings)
    : maxReducedColumns(settings.maxReducedColumns)
{
}

template<class Model>
BundleAdjustSolver<Model>::~BundleAdjustSolver()
{
    delete system;
}

// Starts a new problem. The counts only size the reservations. The gauge camera goes back to -1,
// which matches no camera index, so it has to be chosen again after a reset.
template<class Model>
void BundleAdjustSolver<Model>::reset(uint64_t cameraCount, uint64_t pointCount)
{
    cameras.clear();
    cameraFixed.clear();
    cameras.reserve(cameraCount);
    cameraFixed.reserve(cameraCount);
    points.clear();
    pointFixed.clear();
    points.reserve(pointCount);
    pointFixed.reserve(pointCount);
    observations.clear();
    // Dividing instead of multiplying keeps the test free of overflow. With 2000 cameras and 3000
    // points, 4194304 / 2000 = 2097 is below 3000, so the cap is reserved rather than 6000000
    // entries.
    uint64_t pairs = kMaxReservedObservations;
    if (cameraCount == 0 || pointCount <= kMaxReservedObservations / cameraCount)
        pairs = cameraCount * pointCount;
    observations.reserve(pairs);
    gaugeCamera = -1;
}

template<class Model>
void BundleAdjustSolver<Model>::addCamera(const Camera& camera, bool fixed)
{
    cameras.pushBack(camera);
    cameraFixed.pushBack(fixed ? 1 : 0);
}

template<class Model>
void BundleAdjustSolver<Model>::addPoint(const float position[3], bool fixed)
{
    BAPoint point;
    std::memcpy(point.x, position, sizeof(point.x));
    points.pushBack(point);
    pointFixed.pushBack(fixed ? 1 : 0);
}

// Indices follow the order of adding, so the camera and the point must already be in place. The
// later loops index both arrays without a check and rely on this refusal; a default observation
// (0xffff twice) normally fails it.
template<class Model>
bool BundleAdjustSolver<Model>::addObservation(const Observation& observation)
{
    if (observation.camera >= cameras.size() || observation.point >= points.size())
        return false;
    return observations.pushBack(observation);
}

// Adds a point with its active observations, provided at least two of them come from cameras of
// this run; otherwise nothing is added. Cameras must be added first, because a record whose
// cameraIndex is not below the current camera count is passed over.
template<class Model>
void BundleAdjustSolver<Model>::addMapPoint(BundleAdjustProblem& problem, MapPoint& point, uint64_t& observationCount,
                                            size_t listIndex)
{
    const BundleAdjustPointRecord* record = problem.pointRecord(point.problemIndices);
    // An excluded point still enters, as a fixed one: it gets no columns of its own, but its
    // residuals go on constraining the free cameras that see it. A point without a record counts
    // as free.
    const bool fixed = record != nullptr && record->excluded != 0;
    KitVector<KeyframeHandle>& handles = problem.observationScratch;
    handles.clear();
    // A keyframe without a record of this problem has no camera here.
    point.observations.forEach([&](VRIX::Observation* seen) {
        if (seen->active != 0 && seen->keyframe)
        {
            const BundleAdjustKeyframeRecord* camera = problem.keyframeRecord(seen->keyframe->problemIndices);
            if (camera != nullptr && camera->cameraIndex < cameras.size())
                handles.pushBack(seen->keyframe->handle);
        }
    });
    if (handles.size() < 2)
        return;
    // Pushed together with the point, so that addedPoints[i] names the list position of points[i].
    // writeBackPoints depends on that pairing, and skipped points leave no gap in either list.
    problem.addedPoints.pushBack(listIndex);
    addPoint(point.position, fixed);
    const uint64_t index = points.size() - 1;
    for (const KeyframeHandle& handle : handles)
    {
        const VRIX::Observation* seen = point.findObservation(handle);
        if (seen == nullptr)
            continue;
        ++observationCount;
        Observation added;
        added.camera = problem.keyframeRecord(seen->keyframe->problemIndices)->cameraIndex;
        added.point = index;
        added.u = seen->normalised[0];
        added.v = seen->normalised[1];
        if constexpr (K == 3)
            added.inverseDepth = seen->value;
        observations.pushBack(added);
    }
}

// Numbers the free cameras and the free points consecutively from 0; fixed ones get kNoColumn.
// Cameras marked free, fixed, free get 0, none, 1, which makes 12 camera parameters for P = 6.
template<class Model>
void BundleAdjustSolver<Model>::assignColumns()
{
    cameraColumn.resize(cameras.size());
    freeCameraCount = 0;
    for (uint64_t c = 0; c < cameras.size(); ++c)
        cameraColumn[c] = cameraFixed[c] != 0 ? kNoColumn : freeCameraCount++;
    pointColumn.resize(points.size());
    freePointCount = 0;
    for (uint64_t p = 0; p < points.size(); ++p)
        pointColumn[p] = pointFixed[p] != 0 ? kNoColumn : freePointCount++;
    cameraParameterCount = P * freeCameraCount;
    pointParameterCount = 3 * freePointCount;
}

// Evaluates the current state in two passes, because the threshold comes from the median of all
// squared norms and no weight exists before it is known. It leaves the new threshold in robust,
// where the next linearisation picks it up, and adds to the outlier count. Without observations
// the error is 0 and the threshold stays as it was.
template<class Model>
float BundleAdjustSolver<Model>::robustError()
{
    const uint64_t n = observations.size();
    residualScratch.resize(n);
    for (uint64_t i = 0; i < n; ++i)
    {
        const Observation& o = observations[i];
        residualScratch[i] = Model::squaredError(cameras[o.camera], points[o.point].x, o, depthWeight);
    }
    if (n == 0)
        return 0.0f;
    robust.estimate(residualScratch.data(), static_cast<int64_t>(n));
    // Summed in double: a float sum's rounding (about sqrt(n) float steps
    // of the total) would hide the last decreases a solve compares.
    double error = 0.0;
    // The estimate has reordered the scratch values, so index i no longer belongs to observation
    // i; the sum needs only the values.
    for (uint64_t i = 0; i < n; ++i)
    {
        const float r2 = residualScratch[i];
        const float w = robust.weight(r2);
        if (w != 0.0f)
            error += static_cast<double>(r2 * w);
    }
    return static_cast<float>(error);
}

// Adds each observation's term to the system, using the threshold the last error evaluation left.
// Observations with both ends fixed are passed over, as they have no unknown to move. On a stop
// request the system is left partly filled, so callers have to check for a stop before relying on
// it.
template<class Model>
void BundleAdjustSolver<Model>::buildNormalEquations()
{
    residualCount = 0;
    float r[K], jc[K * P], jp[K * 3];
    for (const Observation& o : observations)
    {
        const int32_t cc = cameraColumn[o.camera];
        const int32_t pc = pointColumn[o.point];
        const bool cameraFree = cc != kNoColumn, pointFree = pc != kNoColumn;
        if (cameraFree || pointFree)
        {
            Model::linearise(cameras[o.camera], points[o.point].x, o, depthWeight, r, cameraFree ? jc : nullptr,
                             pointFree ? jp : nullptr);
            // Moving all cameras and points together leaves the projections unchanged, so one
            // camera is held to pin the frame. Zeroing its columns here, before they are
            // accumulated, keeps those directions out of the equations.
            if (cameraFree && static_cast<int64_t>(o.camera) == gaugeCamera)
                Model::holdGauge(jc);
            float r2 = 0.0f;
            for (int32_t k = 0; k < K; ++k)
                r2 += r[k] * r[k];
            const float w = robust.weight(r2);
            // The weight of 0 alone would not do: zero times infinity is NaN, and one NaN would
            // spread through the sums.
            if (w == 0.0f)
            {
                // An outlier adds nothing, even where its terms overflowed.
                std::memset(r, 0, sizeof(r));
                std::memset(jc, 0, sizeof(jc));
                std::memset(jp, 0, sizeof(jp));
            }
            if (cameraFree && pointFree)
                system->addCameraPointTerm(cc, pc, jc, jp, r, w, K);
            else if (cameraFree)
                system->addCameraTerm(cc, jc, r, w, K);
            else
                system->addPointTerm(pc, jp, r, w, K);
            ++residualCount;
        }
        if (stopping())
            break;
    }
}

template<class Model>
void BundleAdjustSolver<Model>::exchange()
{
    cameras.swap(candidateCameras);
    points.swap(candidatePoints);
}

// Builds the trial state in the candidate arrays and swaps it in; the previous state then sits in
// the candidates until exchange() brings it back or the next step overwrites it. The step vector
// holds all free cameras first, P values each, then three per free point: with two free cameras
// and P = 6, the point in column 1 starts at 12 + 3 = 15.
template<class Model>
void BundleAdjustSolver<Model>::applyStep(const float* x)
{
    // A camera or point the step would make non-finite (a degenerate
    // rotation, an overflow) keeps its state: no trial writes a NaN.
    for (uint64_t c = 0; c < cameras.size(); ++c)
    {
        // Fixed cameras are copied too, because the swap replaces the whole array.
        candidateCameras[c] = cameras[c];
        if (cameraColumn[c] == kNoColumn)
            continue;
        Camera& trial = candidateCameras[c];
        Model::update(cameras[c], x + static_cast<int64_t>(cameraColumn[c]) * P, trial);
        bool finite = true;
        for (int32_t i = 0; i < 9; ++i)
            finite = finite && Finite(trial.rotation[i]);
        for (int32_t i = 0; i < 3; ++i)
            finite = finite && Finite(trial.translation[i]);
        if constexpr (P == 7)
            finite = finite && Finite(trial.scale);
        if (!finite)
            trial = cameras[c];
    }
    const float* xp = x + cameraParameterCount;
    for (uint64_t p = 0; p < points.size(); ++p)
    {
        candidatePoints[p] = points[p];
        if (pointColumn[p] == kNoColumn)
            continue;
        BAPoint moved = points[p];
        for (int32_t e = 0; e < 3; ++e)
            moved.x[e] += xp[static_cast<int64_t>(pointColumn[p]) * 3 + e];
        if (Finite(moved.x[0]) && Finite(moved.x[1]) && Finite(moved.x[2]))
            candidatePoints[p] = moved;
    }
    exchange();
}

// Sizes the candidate arrays and point systems that the passes index directly, and numbers the
// columns before creating the system, whose dimensions are the free counts.
template<class Model>
void BundleAdjustSolver<Model>::beginSolve(BundleAdjustStats& stats)
{
    candidateCameras.resize(cameras.size());
    candidatePoints.resize(points.size());
    pointSystems.resize(points.size());
    for (BAPointSystem& s : pointSystems)
        s = BAPointSystem();
    stopwatch.start();
    assignColumns();
    stopwatch.stop();
    stats.columnSeconds = stopwatch.elapsedSeconds();
    delete system;
    system = new BANormalEquations(freeCameraCount, freePointCount, P, maxReducedColumns);
}

template<class Model>
BundleAdjustResult BundleAdjustSolver<Model>::endSolve(BundleAdjustStats& stats, bool computeCovariance,
                                                       BundleAdjustResult result)
{
    // The order matters: covariances need the system, which is deleted below, and both this test
    // and the stopped flag must read the stop request before it is cleared for the next solve.
    result.covarianceComputed = computeCovariance && !stopping() && computeCovariances();
    stats.stopped = stopRequested.load(std::memory_order_relaxed);
    requestStop(false);
    delete system;
    system = nullptr;
    return result;
}

template<class Model>
float BundleAdjustSolver<Model>::refinePointsFrom(float error)
{
    if (pointPasses < 1)
        return error;
    const float refined = refinePointsOnly(pointPasses, error);
    // A stopped refinement answers 0: the error is the state's.
    return stopping() ? robustError() : refined;
}

template<class Model>
void BundleAdjustSolver<Model>::rebuild(BundleAdjustStats& stats)
{
    // The error evaluation and the point passes send their residuals through weight() as well, so
    // the count restarts here; otherwise outliers would be counted more than once.
    system->clear(true);
    robust.outlierCount = 0;
    stopwatch.start();
    buildNormalEquations();
    stopwatch.stop();
    stats.buildSeconds += stopwatch.elapsedSeconds();
}

// Levenberg-Marquardt: the outer loop relinearises after an accepted step, the inner loop retries
// the same equations with more damping until a step lowers the error. Without free cameras or
// without free points it ends at once with the starting error, leaving points to refinePoints().
template<class Model>
BundleAdjustResult BundleAdjustSolver<Model>::solveLevenbergMarquardt(BundleAdjustStats& stats, bool computeCovariance)
{
    beginSolve(stats);
    float f = robustError();
    float lambda = initialDamping;
    int64_t iterations = 0, accepted = 0;
    float stepNorm = 1.0f;
    float decrease = f;
    const int64_t n = static_cast<int64_t>(cameraParameterCount) + pointParameterCount;
    // The step norm starts at 1 and the decrease at the full error, so that the tolerances do not
    // end the solve before a first step has been measured.
    auto mayStep = [&] {
        return !stopping() && iterations < maxIterations && lambda < 1e10f && stepNorm > minStep && f > minError &&
               decrease > minDecrease;
    };
    bool more = true;
    while (more)
    {
        more = false;
        if (freeCameraCount == 0 || freePointCount == 0)
            break;
        f = refinePointsFrom(f);
        if (stopping())
            break;
        rebuild(stats);
        while (mayStep())
        {
            stopwatch.start();
            const bool solved = system->solve(lambda, &stats);
            stopwatch.stop();
            stats.linearSolveSeconds += stopwatch.elapsedSeconds();
            ++iterations;
            if (!solved)
            {
                // Failed solves count as iterations and raise the damping, so they cannot repeat
                // for ever: from a damping of 1, ten failures reach 1e10 and mayStep() ends the
                // loop.
                lambda *= 10.0f;
                continue;
            }
            if (stopping())
                break;
            const float norm = std::sqrt(Dot(system->solution.data, system->solution.data, n));
            // A step that overflowed is a failed solve.
            if (!Finite(norm))
            {
                lambda *= 10.0f;
                continue;
            }
            // Recorded only once it is known to be finite; the tolerance test goes on using the
            // last usable norm after a failed solve.
            stepNorm = norm;
            applyStep(system->solution.data);
            const float trial = robustError();
            if (trial < f)
            {
                lambda *= 0.1f;
                decrease = f - trial;
                ++accepted;
                f = trial;
                more = !stopping() && mayStep();
                break;
            }
            // The equations still describe the state the swap restores, so the retry needs only
            // the larger damping and no rebuild.
            lambda *= 10.0f;
            exchange();
        }
    }
    return endSolve(stats, computeCovariance, {f, decrease, lambda, stepNorm, iterations, accepted, false});
}

// Powell's dogleg: steps are limited by a trust radius instead of by damping. Each linearisation
// yields a steepest-descent step and, if the radius reaches past it, a Gauss-Newton step. The
// inner loop tries combinations of the two, shrinking the radius until one is accepted, a step
// cannot be formed or a stop is requested.
template<class Model>
BundleAdjustResult BundleAdjustSolver<Model>::solveDogleg(BundleAdjustStats& stats, bool computeCovariance)
{
    beginSolve(stats);
    float f = robustError();
    float radius = 1.0f;
    int64_t gnSolves = 0, steps = 0;
    float decrease = f;
    float stepNorm = 0.0f;
    const int64_t n = static_cast<int64_t>(cameraParameterCount) + pointParameterCount;
    DenseVectorF hSD(static_cast<int32_t>(n)), hGN(static_cast<int32_t>(n)), h(static_cast<int32_t>(n));
    // Steepest-descent steps alone solve nothing: the linearisations are
    // capped too, or a large error falling by minDecrease a step would
    // keep the loop going for ever.
    int64_t linearisations = 0;
    do
    {
        ++linearisations;
        f = refinePointsFrom(f);
        rebuild(stats);
        // Steepest descent: alpha = g.g / g.Hg along g (none where g.Hg
        // vanishes or overflows).
        const float* g = system->gradient.data;
        const float gg = Dot(g, g, n);
        const float gHg = Dot(g, system->multiply(g).data, n);
        float alpha = gg / gHg;
        // With alpha at 0 the descent step has length zero, so any positive radius leads on to the
        // Gauss-Newton branch.
        if (!(gHg > 0.0f) || !Finite(alpha))
            alpha = 0.0f;
        for (int64_t i = 0; i < n; ++i)
            hSD[i] = alpha * g[i];
        const float sd2 = Dot(hSD.data, hSD.data, n);
        const float sdNorm = std::sqrt(sd2);
        const float gSD = Dot(g, hSD.data, n);
        const float sdHsd = Dot(hSD.data, system->multiply(hSD.data).data, n);
        bool gnReady = false;
        float gn2 = 0, gnNorm = 0, gGN = 0, sdGN = 0, sdHgn = 0, gnHgn = 0;
        for (;;)
        {
            // Whichever branch runs, the step is h = u * hSD + beta * hGN. The predicted decrease
            // below is computed from these two factors, so they must match the h that was built.
            float u, beta;
            if (radius <= sdNorm)
            {
                const float s = radius / sdNorm;
                for (int64_t i = 0; i < n; ++i)
                    h[i] = s * hSD[i];
                u = s;
                beta = 0.0f;
            }
            else
            {
                // Solved at most once per linearisation and only when the radius exceeds the
                // descent step; later radii reuse the vector and its products. The small constant
                // damping takes no part in the trust-region control.
                if (!gnReady)
                {
                    stopwatch.start();
                    const bool solved = system->solve(0.001f, &stats);
                    stopwatch.stop();
                    stats.linearSolveSeconds += stopwatch.elapsedSeconds();
                    ++gnSolves;
                    if (!solved)
                        break;
                    for (int64_t i = 0; i < n; ++i)
                        hGN[i] = system->solution[i];
                    gn2 = Dot(hGN.data, hGN.data, n);
                    gnNorm = std::sqrt(gn2);
                    if (!Finite(gnNorm))
                        break;
                    gGN = Dot(g, hGN.data, n);
                    sdGN = Dot(hSD.data, hGN.data, n);
                    const DenseVectorF& hg = system->multiply(hGN.data);
                    sdHgn = Dot(hSD.data, hg.data, n);
                    gnHgn = Dot(hGN.data, hg.data, n);
                    gnReady = true;
                }
                if (radius >= gnNorm)
                {
                    for (int64_t i = 0; i < n; ++i)
                        h[i] = hGN[i];
                    u = 0.0f;
                    beta = 1.0f;
                }
                else
                {
                    // Finds where the line from hSD to hGN crosses the radius, as the root beta of
                    // a * beta^2 + b * beta + c = 0. For hSD = (1, 0, ...), hGN = (3, 0, ...) and
                    // radius 2: a = 4, b = 4, c = -3, the roots are -1.5 and 0.5, and beta = 0.5
                    // gives a step of length 2.
                    const float a = sd2 + gn2 - 2.0f * sdGN;
                    const float b = 2.0f * sdGN - 2.0f * sd2;
                    const float c = sd2 - radius * radius;
                    const float disc = b * b - 4.0f * a * c;
                    if (disc < 0.0f)
                        break;
                    const float beta1 = (-b - std::sqrt(disc)) / (2.0f * a);
                    beta = beta1 > 0.0f && beta1 < 1.0f ? beta1 : (std::sqrt(disc) - b) / (2.0f * a);
                    for (int64_t i = 0; i < n; ++i)
                        h[i] = hSD[i] + beta * (hGN[i] - hSD[i]);
                    u = 1.0f - beta;
                }
            }
            stepNorm = std::sqrt(Dot(h.data, h.data, n));
            // An empty step ends the loop even with no step tolerance.
            if (!Finite(stepNorm) || stepNorm < minStep || stepNorm == 0.0f)
                break;
            applyStep(h.data);
            const float trial = robustError();
            // The quadratic model's change of the error, h.Hh - 2 g.h, expanded in u and beta. It
            // uses only dot products already at hand, so a new radius costs no further matrix
            // product.
            const float q = u * (-2.0f * gSD) + beta * (-2.0f * gGN) + beta * (beta * gnHgn + u * sdHgn) +
                            u * (beta * sdHgn + u * sdHsd);
            // The model's predicted decrease: -q (forming it as
            // F^2 - (F^2 + q) in floats loses it near the minimum).
            const float predicted = -q;
            // Real gain over predicted gain. An error going from 10 to 8 with 2.5 predicted gives
            // 0.8: the step stays and the radius doubles. Going to 11 gives -0.4: the old state is
            // swapped back and the radius halves.
            float rho = (f - trial) / predicted;
            // No predicted change (0 / 0) counts as no gain.
            if (std::isnan(rho))
                rho = 0.0f;
            if (rho > 0.0f)
            {
                decrease = f - trial;
                f = trial;
            }
            else
                exchange();
            if (rho > 0.75f)
                radius = 2.0f * radius;
            if (rho < 0.25f)
            {
                radius = radius / 2.0f;
                // While the radius exceeds the Gauss-Newton length, the next try would be the same
                // full step. With a length of 1.5, a radius of 8 goes to 4, then 2, then 1, where
                // the step finally changes.
                while (beta == 1.0f && radius > gnNorm)
                    radius = radius / 2.0f;
            }
            ++steps;
            if (rho > 0.0f || stopping())
                break;
        }
        if (stopping())
            break;
    } while (gnSolves < maxIterations && linearisations < maxIterations && stepNorm > minStep && f > minError &&
             decrease > minDecrease);
    return endSolve(stats, computeCovariance, {f, decrease, radius, stepNorm, gnSolves, steps, false});
}

// Moves each free point by its own 3 x 3 system with all cameras held, which works because points
// share no residual. A pass is kept or undone as a whole. A stop returns 0 before the swap,
// leaving the points as they were, so the caller must not take that 0 for an error.
template<class Model>
float BundleAdjustSolver<Model>::refinePointsOnly(int32_t passes, float error)
{
    float f = error;
    float r[K], jp[K * 3];
    for (int32_t pass = 0; pass < passes; ++pass)
    {
        if (stopping())
            return 0.0f;
        for (BAPointSystem& s : pointSystems)
        {
            std::memset(s.normal, 0, sizeof(s.normal));
            std::memset(s.rhs, 0, sizeof(s.rhs));
        }
        for (const Observation& o : observations)
        {
            if (pointFixed[o.point] == 0)
            {
                Model::linearise(cameras[o.camera], points[o.point].x, o, depthWeight, r, nullptr, jp);
                float r2 = 0.0f;
                for (int32_t k = 0; k < K; ++k)
                    r2 += r[k] * r[k];
                const float w = robust.weight(r2);
                if (w != 0.0f)
                {
                    BAPointSystem& s = pointSystems[o.point];
                    for (int32_t a = 0; a < 3; ++a)
                        for (int32_t k = 0; k < K; ++k)
                        {
                            const float wa = w * jp[k * 3 + a];
                            s.rhs[a] += wa * r[k];
                            for (int32_t b = 0; b < 3; ++b)
                                s.normal[a * 3 + b] += wa * jp[k * 3 + b];
                        }
                }
            }
            if (stopping())
                return 0.0f;
        }
        for (uint64_t p = 0; p < points.size(); ++p)
        {
            if (stopping())
                return 0.0f;
            // Copied before any test, so that a fixed point, a singular system or an overflowing
            // step leaves the old position in the array about to be swapped in.
            candidatePoints[p] = points[p];
            if (pointFixed[p] != 0)
                continue;
            BAPointSystem& s = pointSystems[p];
            const float* m = s.normal;
            const float* b = s.rhs;
            // Factors the symmetric matrix as L D L^T and substitutes. A zero pivot, as for a
            // point without inlier observations, skips the point. With rows (4, 2, 0), (2, 5, 0),
            // (0, 0, 1) and right side (8, 8, 3): d0 = 4, l10 = 0.5, d1 = 4, d2 = 1, y1 = 4, so
            // the step is (1.5, 1, 3).
            const float d0 = m[0];
            if (d0 == 0.0f)
                continue;
            const float l10 = m[3] / d0, l20 = m[6] / d0;
            const float d1 = m[4] - m[3] * l10;
            if (d1 == 0.0f)
                continue;
            const float l21 = (m[7] - m[3] * l20) / d1;
            const float d2 = m[8] - m[6] * l20 - l21 * (d1 * l21);
            if (d2 == 0.0f)
                continue;
            s.factor[0] = d0, s.factor[3] = l10, s.factor[4] = d1, s.factor[6] = l20, s.factor[7] = l21,
            s.factor[8] = d2;
            const float y1 = b[1] - l10 * b[0];
            const float x2 = (b[2] - l20 * b[0] - l21 * y1) / d2;
            const float x1 = y1 / d1 - l21 * x2;
            const float x0 = b[0] / d0 - (l20 * x2 + l10 * x1);
            s.solution[0] = x0, s.solution[1] = x1, s.solution[2] = x2;
            const BAPoint moved{{points[p].x[0] + x0, points[p].x[1] + x1, points[p].x[2] + x2}};
            if (Finite(moved.x[0]) && Finite(moved.x[1]) && Finite(moved.x[2]))
                candidatePoints[p] = moved;
        }
        points.swap(candidatePoints);
        const float trial = robustError();
        // Written as a negation so that a NaN error is rejected too, as is an unchanged one.
        if (!(trial < f))
        {
            points.swap(candidatePoints);
            return f;
        }
        f = trial;
    }
    return f;
}

// The point-only entry without a full solve: it prepares the point systems and candidates itself
// and needs neither columns nor normal equations, since the passes read the fixed flags directly.
template<class Model>
float BundleAdjustSolver<Model>::refinePoints(int32_t passes)
{
    pointSystems.resize(points.size());
    for (BAPointSystem& s : pointSystems)
        s = BAPointSystem();
    candidatePoints.resize(points.size());
    return refinePointsOnly(passes, robustError());
}

// Copies the system's covariances to the cameras and points, the inverse focal length squared
// being passed in as the variance factor. It has to run while the system exists. Fixed cameras get
// zeros and fixed points a default covariance, so no values from an earlier run remain.
template<class Model>
bool BundleAdjustSolver<Model>::computeCovariances()
{
    if (system == nullptr || !system->computeCovariances(inverseFocal * inverseFocal))
        return false;
    const int64_t stride = system->cameraCovariance.rowStride;
    for (uint64_t c = 0; c < cameras.size(); ++c)
    {
        float* out = cameras[c].poseCovariance;
        if (cameraColumn[c] == kNoColumn || system->cameraCovariance.data == nullptr ||
            system->cameraCovariance.rows == 0)
        {
            std::memset(out, 0, sizeof(float) * 36);
            continue;
        }
        // The start of the camera's diagonal block: column 2 with P = 7 begins at row and column
        // 14. Only its first 6 x 6 values are copied, which leaves the scale out.
        const float* block = system->cameraCovariance.data + static_cast<int64_t>(cameraColumn[c]) * P * stride +
                             static_cast<int64_t>(cameraColumn[c]) * P;
        for (int32_t a = 0; a < 6; ++a)
            for (int32_t b = 0; b < 6; ++b)
                out[a * 6 + b] = block[a * stride + b];
    }
    pointCovariances.resize(points.size());
    for (uint64_t p = 0; p < points.size(); ++p)
    {
        if (pointColumn[p] == kNoColumn)
            pointCovariances[p] = BAPointCovariance();
        else
            system->pointCovarianceBlock(pointColumn[p], pointCovariances[p].m);
    }
    return true;
}

// Writes the solved positions to the map points through addedPoints, and their covariances if
// asked. pointList must be the list the recorded positions refer to; null entries and positions
// beyond its end are skipped.
template<class Model>
void BundleAdjustSolver<Model>::writeBackPoints(BundleAdjustProblem& problem, bool global,
                                                const KitVector<MapPoint*>& pointList, bool withCovariance)
{
    for (uint64_t i = 0; i < points.size() && i < problem.addedPoints.size(); ++i)
    {
        const size_t at = problem.addedPoints[i];
        if (at >= pointList.size() || pointList[at] == nullptr)
            continue;
        MapPoint& point = *pointList[at];
        std::memcpy(point.position, points[i].x, sizeof(point.position));
        if (!withCovariance || i >= pointCovariances.size())
            continue;
        // State 3 marks a covariance from a global run, which a local run does not replace; the
        // position has already been updated by then.
        if (!global && point.uncertaintyState == 3)
            continue;
        std::memcpy(point.positionCovariance, pointCovariances[i].m, sizeof(point.positionCovariance));
        point.uncertaintyState = global ? 3 : 2;
    }
}

// The member templates are defined in this source file, so each model needs its explicit
// instantiation here for other sources to link against.
template class BundleAdjustSolver<ReprojectionModel>;
template class BundleAdjustSolver<ScaledReprojectionModel>;
template class BundleAdjustSolver<DepthReprojectionModel>;
}
