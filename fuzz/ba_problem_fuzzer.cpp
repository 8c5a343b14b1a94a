/*
 * Turns one fuzz input into a bundle-adjustment problem and traps when a solver breaks its
 * promises about the result. The input's variant selects a camera model, and Run instantiates the
 * whole path for it: Fill loads a solver, the solver runs, and Check compares its state with the
 * input. The decoded problem stays const throughout, so it serves both as the starting point of
 * each solve and as the reference for Check.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"
#include "fuzz/BundleProblemFuzzing.h"

// A bundle-adjustment window from the bytes (NaN, infinities, huge and zero
// depths, repeated and out-of-range observations) into the chosen solver
// variant; Levenberg-Marquardt, then the dogleg from the same start, each
// with a small iteration cap, then three point-only passes. Every solve must
// end, report a non-NaN error and leave every camera and point that came in
// finite finite (covariances too, when it reports them).
namespace
{
template<class Model>
void Fill(VRIX::BundleAdjustSolver<Model>& solver, const orvex::fuzz::BundleProblemInput& in)
{
    solver.reset(in.cameras.size(), in.points.size());
    solver.depthWeight = in.depthWeight;
    solver.robust.minimumThreshold = in.floor;
    solver.inverseFocal = 1.0f / 500.0f;
    solver.maxIterations = 3;
    solver.pointPasses = 1;
    // Cameras and points go in by input order, because Check later pairs solver.cameras[c] and
    // solver.points[p] with the input at the same index.
    for (const orvex::fuzz::BundleProblemCamera& c : in.cameras)
    {
        typename Model::Camera camera;
        std::memcpy(camera.rotation, c.values, sizeof(float) * 9);
        std::memcpy(camera.translation, c.values + 9, sizeof(float) * 3);
        // The scale is the thirteenth float, after 9 of rotation and 3 of translation; if
        // constexpr spares the other models from needing a scale member.
        if constexpr (Model::kCameraParameters == 7)
            camera.scale = c.values[12];
        solver.addCamera(camera, c.fixed & 1);
    }
    for (const orvex::fuzz::BundleProblemPoint& p : in.points)
        solver.addPoint(p.x, p.fixed & 1);
    // Camera and point indices are passed on unchecked, so handling those out of range is left to
    // the solver.
    for (const orvex::fuzz::BundleProblemObservation& o : in.observations)
    {
        typename Model::Observation added;
        added.camera = o.camera;
        added.point = o.point;
        added.u = o.u;
        added.v = o.v;
        if constexpr (Model::kResiduals == 3)
            added.inverseDepth = o.inverseDepth;
        solver.addObservation(added);
    }
    // Camera 0 can only be named as the gauge when at least one camera exists.
    if ((in.flags & 4) != 0 && !in.cameras.empty())
        solver.gaugeCamera = 0;
}

bool FiniteAll(const float* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

template<class Model>
void Check(const VRIX::BundleAdjustSolver<Model>& solver, const orvex::fuzz::BundleProblemInput& in, bool covariances)
{
    for (size_t c = 0; c < in.cameras.size(); ++c)
    {
        // Without a scale, values[12] stays unset, and n = 12 keeps FiniteAll from reading it.
        const int n = Model::kCameraParameters == 7 ? 13 : 12;
        const typename Model::Camera& camera = solver.cameras[c];
        float values[13];
        std::memcpy(values, camera.rotation, sizeof(float) * 9);
        std::memcpy(values + 9, camera.translation, sizeof(float) * 3);
        if constexpr (Model::kCameraParameters == 7)
            values[12] = camera.scale;
        // A camera that came in with a NaN or infinity is exempt, but the covariance test below
        // applies to it too.
        if (FiniteAll(in.cameras[c].values, n) && !FiniteAll(values, n))
            __builtin_trap();
        if (covariances && !FiniteAll(camera.poseCovariance, 36))
            __builtin_trap();
    }
    for (size_t p = 0; p < in.points.size(); ++p)
        if (FiniteAll(in.points[p].x, 3) && !FiniteAll(solver.points[p].x, 3))
            __builtin_trap();
    if (covariances)
        for (const VRIX::BAPointCovariance& block : solver.pointCovariances)
            if (!FiniteAll(block.m, 9))
                __builtin_trap();
}

template<class Model>
void Run(const orvex::fuzz::BundleProblemInput& in)
{
    const bool covariances = (in.flags & 2) != 0;
    // Bit 0 of flags adds the dogleg run and bit 1 requests covariances: flags = 3 does both,
    // flags = 2 only Levenberg-Marquardt with covariances.
    for (int method = 0; method < ((in.flags & 1) != 0 ? 2 : 1); ++method)
    {
        VRIX::BundleAdjustSolver<Model> solver;
        Fill(solver, in);
        VRIX::BundleAdjustStats stats;
        const VRIX::BundleAdjustResult result = method == 0 ? solver.solveLevenbergMarquardt(stats, covariances)
                                                            : solver.solveDogleg(stats, covariances);
        // An infinite error is accepted, only NaN traps; the 3 must match maxIterations in Fill.
        if (std::isnan(result.finalError) || result.iterations > 3 || stats.stopped != 0)
            __builtin_trap();
        Check(solver, in, covariances && result.covarianceComputed);
        // The point passes continue from the solved state, so finiteness is checked again
        // afterwards.
        if (std::isnan(solver.refinePoints(3)))
            __builtin_trap();
        Check(solver, in, false);
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const orvex::fuzz::BundleProblemInput in = orvex::fuzz::DecodeBundleProblem(data, size);
    switch (in.variant % 3)
    {
    case 0:
        Run<VRIX::ReprojectionModel>(in);
        break;
    case 1:
        Run<VRIX::ScaledReprojectionModel>(in);
        break;
    default:
        Run<VRIX::DepthReprojectionModel>(in);
        break;
    }
    return 0;
}
