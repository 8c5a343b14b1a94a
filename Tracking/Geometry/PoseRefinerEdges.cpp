// Point and edge measurements in one refinement: an edge constrains its
// target point's projection only along its search normal, and each position
// found along that normal is a hypothesis of its own, weighted by the biweight
// against a cut-off from the median of every edge's closest candidate.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/PoseRefiner.h"
#include "Tracking/Geometry/TukeyThreshold.h"

namespace VRIX
{
namespace
{
// The projection's Jacobian rows at (x, y) with inverse depth z, rotation
// first, as the point step forms them.
void EdgeProjectionRows(float x, float y, float z, float j0[6], float j1[6])
{
    // Derivatives of x and y for a small rotation (first three) and translation (last three) in
    // camera space. At x = 0.5, y = 0, z = 0.5 the x row is 0, 1.25, 0, 0.5, 0, -0.25: moving the
    // point away by a unit of depth shifts x by -0.25. The columns have to keep the order that
    // applyUpdate receives in delta.
    const float a[6] = {-x * y, 1.0f + x * x, -y, z, 0.0f, -z * x};
    const float b[6] = {-(1.0f + y * y), x * y, x, 0.0f, z, -z * y};
    std::copy(a, a + 6, j0);
    std::copy(b, b + 6, j1);
}
}

// Unlike gather, this accepts few points or none, since edges can carry the run. If the storage
// cannot grow to the wanted size, only the points that fit are copied, and runHybrid takes its
// point count from the storage.
void PoseRefiner::gatherAny(const PoseCorrespondence* correspondences, uint64_t count)
{
    m_Points.resize(5 * count);
    if (m_Points.size() < 5 * count)
        count = m_Points.size() / 5;
    float* p = m_Points.data();
    for (uint64_t i = 0; i < count; ++i, p += 5)
    {
        std::copy(correspondences[i].point, correspondences[i].point + 3, p);
        p[3] = correspondences[i].observed[0];
        p[4] = correspondences[i].observed[1];
    }
}

// Weighted RMS over both kinds, each squared residual counting by its weight times its number of
// measurements. With weights of 1, 30 points at 0.01 and 10 edges at 0.02 give sqrt((0.003 +
// 0.004) / 40), about 0.0132. The result -1 marks two zero residuals, which also covers a run
// without any measurement.
float PoseRefiner::combinedResidual() const
{
    const float rp = m_PointResidual, re = m_EdgeResidual;
    if (rp == 0.0f && re == 0.0f)
        return -1.0f;
    const float np = static_cast<float>(m_PointCount), ne = static_cast<float>(m_EdgeCount);
    const float total = m_PointWeight * np + m_EdgeWeight * ne;
    // No weighted measurement: nothing supports the pose.
    if (!(total > 0.0f))
        return std::numeric_limits<float>::infinity();
    return std::sqrt((rp * rp * m_PointWeight * np + re * re * m_EdgeWeight * ne) / total);
}

// Projects each edge point with state.pose and measures every candidate along the edge normal. The
// distances, projections and minima stay in the workspace for the next stepEdges, which in turn
// leaves the candidate weights used here on the following pass. An edge without candidates keeps
// its slot, so indices match the caller's list, but its minimum is not written and must not be
// read.
float PoseRefiner::computeEdgeResiduals(const EdgeCorrespondence* edges, uint64_t edgeCount)
{
    // Slots added by the resize are reset explicitly, so no distances or weights of an earlier run
    // show through. On later passes the size is unchanged and the weights of the last step
    // survive.
    const uint64_t before = m_ProjectedEdges.size();
    m_EdgeMinima.resize(edgeCount);
    m_ProjectedEdges.resize(edgeCount);
    for (uint64_t i = before; i < m_ProjectedEdges.size(); ++i)
        m_ProjectedEdges[i] = ProjectedEdge{};
    const float* pose = state.pose;
    double sum = 0.0, total = 0.0;
    for (uint64_t i = 0; i < edgeCount && i < m_ProjectedEdges.size(); ++i)
    {
        const EdgeCorrespondence& edge = edges[i];
        if (edge.candidateCount == 0)
            continue;
        ProjectedEdge& p = m_ProjectedEdges[i];
        // The pose holds the rotation row by row in elements 0 to 8 and the translation in 9 to
        // 11.
        for (int k = 0; k < 3; ++k)
            p.camera[k] = pose[3 * k] * edge.point[0] + pose[3 * k + 1] * edge.point[1] + pose[3 * k + 2] * edge.point[2] +
                          pose[9 + k];
        p.inverseDepth = 1.0f / p.camera[2];
        p.x = p.camera[0] * p.inverseDepth;
        p.y = p.camera[1] * p.inverseDepth;
        const uint64_t n = edge.candidateCount;
        p.distances.resize(n);
        p.squaredDistances.resize(n);
        // Later passes keep the weights that stepEdges stored; they restart at 1 when a new run
        // begins or the number of candidates differs.
        if (m_FirstPass || p.weights.size() != n)
        {
            p.weights.resize(n);
            std::fill(p.weights.begin(), p.weights.end(), 1.0f);
        }
        float smallest = std::numeric_limits<float>::infinity();
        for (uint64_t j = 0; j < n; ++j)
        {
            const EdgeCandidatePoint& c = edge.candidates[j];
            // Candidate minus projection, seen along the normal only. A projection at (0.10,
            // 0.20), a candidate at (0.13, 0.25) and the normal (1, 0) give 0.03; the offset of
            // 0.05 along the edge does not count.
            float d = (c.x - p.x) * edge.normal[0] + (c.y - p.y) * edge.normal[1];
            // A point on the camera plane has no projection: never weighted.
            if (!std::isfinite(d))
                d = std::numeric_limits<float>::infinity();
            p.distances[j] = d;
            p.squaredDistances[j] = d * d;
            if (p.squaredDistances[j] < smallest)
                smallest = p.squaredDistances[j];
            // Infinite distances stay out of both sums: one would make the RMS infinite, and
            // infinity times a weight of 0 would be NaN.
            if (std::isfinite(p.squaredDistances[j]))
            {
                sum += static_cast<double>(p.squaredDistances[j]) * p.weights[j];
                total += p.weights[j];
            }
        }
        // Remains infinite when no candidate has a finite distance, and enters the median of
        // stepEdges as such.
        m_EdgeMinima[i] = smallest;
    }
    // Cleared only after the loop, so every edge of the first pass starts from unit weights.
    m_FirstPass = false;
    return total > 0.0 ? static_cast<float>(std::sqrt(sum / total)) : 0.0f;
}

// Uses the residuals and inverse depths that computeResiduals left for the current pose, so that
// has to run before each step. Adds into h and g without clearing them, because stepEdges puts the
// edges into the same sums.
void PoseRefiner::accumulatePoints(float h[36], float g[6])
{
    const uint64_t n = state.residuals.size();
    if (n == 0 || !(m_PointWeight > 0.0f))
        return;
    const float cutoff = TukeyThresholdSquared(state.squaredErrors, 1);
    for (uint64_t i = 0; i < n; ++i)
    {
        const ProjectionResidual& e = state.residuals[i];
        const float squared = e.squaredError;
        // The finite test matters when the cut-off itself is infinite, as an infinite error would
        // then pass the comparison.
        if (!(squared <= cutoff) || !std::isfinite(squared))
            continue;
        // An error of 1e-6 against a cut-off of 4e-6 has ratio 0.25 and weight 0.5625. With a
        // cut-off of 0 only exact matches get here, and the ratio 0 gives them full weight without
        // dividing by zero.
        const float ratio = cutoff > 0.0f ? squared / cutoff : 0.0f;
        const float w = (1.0f - ratio) * (1.0f - ratio);
        if (w == 0.0f)
            continue;
        float j[12];
        EdgeProjectionRows(e.projected[0], e.projected[1], e.inverseDepth, j, j + 6);
        PoseRefinerGN::accumulate(j, e.residual, h, g, w * m_PointWeight);
    }
}

bool PoseRefiner::stepHybrid(const EdgeCorrespondence* edges, uint64_t edgeCount)
{
    return stepEdges(edges, edgeCount, false);
}

bool PoseRefiner::stepWithSilhouettes(const EdgeCorrespondence* edges, uint64_t edgeCount)
{
    return stepEdges(edges, edgeCount, true);
}

// One Gauss-Newton step: points and edge candidates are summed into one 6 x 6 system, solved for a
// pose change that is applied to state.pose. It works on the projections and distances of the last
// residual pass and does not project again, so the caller refreshes them after each successful
// step.
bool PoseRefiner::stepEdges(const EdgeCorrespondence* edges, uint64_t edgeCount, bool transforms)
{
    float h[36] = {}, g[6] = {};
    accumulatePoints(h, g);
    if (edgeCount != 0 && m_EdgeWeight > 0.0f)
    {
        // The cut-off's median is over the edges that have candidates only.
        m_MedianWork.clear();
        for (uint64_t i = 0; i < edgeCount && i < m_EdgeMinima.size(); ++i)
            if (edges[i].candidateCount != 0)
                m_MedianWork.pushBack(m_EdgeMinima[i]);
        const float cutoff = m_MedianWork.empty() ? 0.0f : TukeyThresholdSquared(m_MedianWork, 1);
        for (uint64_t i = 0; i < edgeCount && i < m_ProjectedEdges.size(); ++i)
        {
            const EdgeCorrespondence& edge = edges[i];
            if (edge.candidateCount == 0)
                continue;
            ProjectedEdge& p = m_ProjectedEdges[i];
            float j0[6], j1[6];
            EdgeProjectionRows(p.x, p.y, p.inverseDepth, j0, j1);
            // Only the translation columns change. With M as the identity they come out as z, 0,
            // -z * x and 0, z, -z * y, the same values EdgeProjectionRows gives, so a plain edge
            // is the special case.
            if (transforms && edge.transform != nullptr)
            {
                const float* M = edge.transform;
                for (int k = 0; k < 3; ++k)
                {
                    j0[3 + k] = p.inverseDepth * (M[k] - p.x * M[6 + k]);
                    j1[3 + k] = p.inverseDepth * (M[3 + k] - p.y * M[6 + k]);
                }
            }
            // The two image rows collapse into one along the normal, so an edge says nothing about
            // motion along itself. All candidates of the edge share this row and differ only in
            // distance and weight.
            float a[6];
            for (int k = 0; k < 6; ++k)
                a[k] = edge.normal[0] * j0[k] + edge.normal[1] * j1[k];
            const float searchWeight = edge.candidates[0].weight;
            for (uint64_t j = 0; j < edge.candidateCount && j < p.squaredDistances.size(); ++j)
            {
                const float d2 = p.squaredDistances[j];
                // With a cut-off of 0, an exact hit keeps weight 1 and everything else gets 0,
                // without a division by zero. Otherwise a squared distance at half the cut-off
                // gets 0.5 * 0.5 = 0.25.
                const float ratio = cutoff > 0.0f ? d2 / cutoff : (d2 == 0.0f ? 0.0f : 1.0f);
                const float t = d2 <= cutoff && std::isfinite(d2) ? (1.0f - ratio) * (1.0f - ratio) : 0.0f;
                // Stored before the skip below, so that a rejected candidate also drops out of the
                // next edge residual. These weights serve that residual only; the normal equations
                // use t times the edge weight.
                if (j < p.weights.size())
                    p.weights[j] = t * searchWeight;
                if (std::fabs(t) < 1e-15f)
                    continue;
                const float w = t * m_EdgeWeight;
                const float wd = w * p.distances[j];
                for (int r = 0; r < 6; ++r)
                {
                    const float wa = w * a[r];
                    // Only the upper triangle is summed, as in the point part, so the elements
                    // below the diagonal stay 0.
                    for (int c = r; c < 6; ++c)
                        h[6 * r + c] += wa * a[c];
                    g[r] += wd * a[r];
                }
            }
        }
    }
    float delta[6];
    // When the solve fails the pose is still the one before the step, although the candidate
    // weights have already been replaced.
    if (!SolveCholesky6(h, g, delta))
        return false;
    return PoseRefinerGN::applyUpdate(state.pose, delta);
}

bool PoseRefiner::refineHybrid(const float start[12], const PoseCorrespondence* points, uint64_t pointCount,
                               const EdgeCorrespondence* edges, uint64_t edgeCount, float edgeWeight, float pointWeight)
{
    // Both weights have to be in place before the run, as the steps and the combined residual read
    // them from the members.
    m_EdgeWeight = edgeWeight;
    m_PointWeight = pointWeight;
    return runHybrid(start, points, pointCount, edges, edgeCount, false, nullptr, nullptr);
}

void PoseRefiner::sampleSilhouettes(SilhouetteConstraintSource& source, EdgeCorrespondence* records)
{
    for (int32_t line = 0; line < 2; ++line)
    {
        float targets[5][3] = {}, images[5][2] = {}, normal[2] = {0, 0};
        source.constraints(line, 5, state.pose, targets, images, normal);
        const float* transform = source.transform(line);
        for (int32_t j = 0; j < 5; ++j)
        {
            EdgeCorrespondence& r = records[5 * line + j];
            std::copy(targets[j], targets[j] + 3, r.point);
            r.normal[0] = normal[0];
            r.normal[1] = normal[1];
            r.transform = transform;
        }
    }
}

bool PoseRefiner::refineWithSilhouettes(const float start[12], const PoseCorrespondence* points,
                                        uint64_t pointCount, KitVector<EdgeCorrespondence>& edges,
                                        SilhouetteConstraintSource* source, float edgeWeight, float pointWeight)
{
    // Set ahead of runHybrid because the silhouettes are sampled under this pose before the loop
    // starts.
    std::copy(start, start + 12, state.pose);
    m_EdgeWeight = edgeWeight;
    m_PointWeight = pointWeight;
    const bool active = source != nullptr && source->active();
    if (active)
    {
        const uint64_t first = edges.size();
        edges.resize(first + 10);
        // Without room the silhouettes stay out rather than half in.
        if (edges.size() != first + 10)
        {
            edges.resize(first);
            source = nullptr;
        }
        else
        {
            // Taken after the resize, since growing the list may move its storage.
            EdgeCorrespondence* records = edges.data() + first;
            for (int32_t line = 0; line < 2; ++line)
            {
                float targets[5][3] = {}, images[5][2] = {}, normal[2] = {0, 0};
                source->constraints(line, 5, state.pose, targets, images, normal);
                for (int32_t j = 0; j < 5; ++j)
                {
                    EdgeCandidatePoint& c = m_SilhouetteCandidates[5 * line + j];
                    c = EdgeCandidatePoint{images[j][0], images[j][1], 0.5f};
                    EdgeCorrespondence& r = records[5 * line + j];
                    r = EdgeCorrespondence{};
                    std::copy(targets[j], targets[j] + 3, r.point);
                    r.normal[0] = normal[0];
                    r.normal[1] = normal[1];
                    // Points into a member array that the next silhouette run overwrites. The ten
                    // records remain in the caller's list afterwards, so the caller has to cut
                    // them off before passing the list again, or ten more follow them.
                    r.candidates = &c;
                    r.candidateCount = 1;
                    r.transform = source->transform(line);
                }
            }
            source->updateForPose(state.pose);
        }
    }
    else
        source = nullptr;
    // The last argument addresses the same storage as the edge list. What sampleSilhouettes writes
    // through it is therefore seen by the next pass, and the list must not be resized during the
    // run.
    return runHybrid(start, points, pointCount, edges.data(), edges.size(), true, source,
                     source != nullptr ? edges.data() + edges.size() - 10 : nullptr);
}

// Alternates steps and residual passes: each step needs the residuals of the pose it starts from,
// so one pass runs before the loop and one after every step. A failed step ends the loop and still
// returns true.
bool PoseRefiner::runHybrid(const float start[12], const PoseCorrespondence* points, uint64_t pointCount,
                            const EdgeCorrespondence* edges, uint64_t edgeCount, bool transforms,
                            SilhouetteConstraintSource* source, EdgeCorrespondence* silhouettes)
{
    std::copy(start, start + 12, state.pose);
    m_FirstPass = true;
    m_SquaredBound = 0.0f;
    gatherAny(points, pointCount);
    m_PointCount = m_Points.size() / 5;
    m_EdgeCount = edges != nullptr ? edgeCount : 0;
    // Without points computeResiduals is not called, so stale residuals of an earlier run would
    // otherwise enter the first step through accumulatePoints.
    state.residuals.clear();
    state.squaredErrors.clear();
    m_ProjectedEdges.clear();
    m_EdgeMinima.clear();
    const auto residuals = [&]() {
        m_PointResidual = m_PointCount != 0 ? computeResiduals(state.pose) : 0.0f;
        m_EdgeResidual = m_EdgeCount != 0 ? computeEdgeResiduals(edges, m_EdgeCount) : 0.0f;
    };
    residuals();
    m_InitialResidual = m_CurrentResidual = combinedResidual();
    state.rmsBefore = state.rmsAfter = m_CurrentResidual;
    m_Steps = 0;
    for (uint32_t i = 1; i <= maximumSteps; ++i)
    {
        float remembered[12];
        std::copy(state.pose, state.pose + 12, remembered);
        if (!stepEdges(edges, m_EdgeCount, transforms))
            break;
        ++m_Steps;
        residuals();
        if (m_PointResidual == 0.0f && m_EdgeResidual == 0.0f)
            return false;
        const float l = combinedResidual();
        // Positive when the step improved the fit; a worse fit never triggers the two gain tests.
        // With relativeGainBound at 0.05, a fall from 0.0100 to 0.0098 is a gain of 2 percent and
        // stops the run if that test is on.
        const float gain = m_CurrentResidual - l;
        if (stopOnAbsoluteGain && gain > 0.0f && gain < absoluteGainBound)
            break;
        if (stopOnRelativeGain && gain > 0.0f && gain / m_CurrentResidual < relativeGainBound)
            break;
        // Reached only when neither gain test stopped the run. After such a stop the current
        // residual and rmsAfter still hold the previous value, while the pose already includes the
        // last step.
        m_CurrentResidual = l;
        state.rmsAfter = l;
        if (stopOnPoseChange)
        {
            float translationChange = 0.0f, rotationChange = 0.0f;
            PoseDifference(remembered, state.pose, translationChange, rotationChange);
            // A translation change of 1e-4 and a rotation change of 6e-5 average 8e-5, below the
            // default bound of 1e-4, and stop the run from the fifth step on. The minimum applies
            // to this test alone, not to the gain tests.
            if (i >= minimumSteps && (translationChange + rotationChange) * 0.5f < poseChangeBound)
                break;
        }
        if (source != nullptr && silhouettes != nullptr)
        {
            source->updateForPose(state.pose);
            sampleSilhouettes(*source, silhouettes);
        }
    }
    return true;
}

// The bound is a squared distance, and both lists are appended to, not cleared. Indices count the
// points in the order they were gathered, which equals the caller's order after a hybrid run.
void PoseRefiner::collectInliers(KitVector<uint32_t>& points, KitVector<uint32_t>& edges, float bound) const
{
    for (uint64_t i = 0; i < state.residuals.size(); ++i)
        if (state.residuals[i].squaredError < bound)
            points.pushBack(static_cast<uint32_t>(i));
    for (uint64_t i = 0; i < m_ProjectedEdges.size(); ++i)
    {
        const ProjectedEdge& p = m_ProjectedEdges[i];
        // Edges without candidates have no first distance.
        if (!p.squaredDistances.empty() && i < m_EdgeCount && p.squaredDistances[0] < bound)
            edges.pushBack(static_cast<uint32_t>(i));
    }
}
}
