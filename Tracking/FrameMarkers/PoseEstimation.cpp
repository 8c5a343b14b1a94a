/*
 * Finds the poses of single markers and of multi-marker targets from their image corners. A
 * homography gives a first pose, unless a single marker already has one computed;
 * chooseInPlaneRotation settles its quarter turn, refinePoseGaussNewton improves it, and the
 * squared pixel error decides whether the target receives it. A pose is a row-major 3 x 4 matrix
 * with the translation at elements 3, 7 and 11. The multi-marker estimator starts from one
 * member's marker, moves that pose into target coordinates and refines it over corners from the
 * members found.
 */
#include "Tracking/FrameMarkers/PoseEstimation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/MarkerGeometry.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX::FrameMarkers
{
namespace
{
// Far above the limits the estimators accept (40 for a marker, 400 for each member), so a failed
// refinement is turned down by the same comparison as a poor one.
constexpr float kFailedError = 1e10f;

void ResetPose(float pose[12])
{
    // What a failed refinement leaves behind: no rotation and a translation of (10, 10, 10). It is
    // finite, so Finite does not reveal the failure; the returned error does.
    const float reset[12] = {1, 0, 0, 10, 0, 1, 0, 10, 0, 0, 1, 10};
    std::memcpy(pose, reset, sizeof(reset));
}

bool Finite(const float pose[12])
{
    for (int i = 0; i < 12; ++i)
        if (!std::isfinite(pose[i]))
            return false;
    return true;
}

// R := R M (M row-major 3 x 3), t unchanged.
void RotateBy(float pose[12], const float m[9])
{
    // Gathered apart, because each new element needs the whole old row.
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = pose[i * 4] * m[j] + pose[i * 4 + 1] * m[3 + j] + pose[i * 4 + 2] * m[6 + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            pose[i * 4 + j] = r[i * 3 + j];
}

// Cholesky solve of the 6 x 6 system; false when a diagonal is not positive.
bool SolveCholesky(const double a[6][6], const double b[6], double x[6])
{
    double l[6][6] = {};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j <= i; ++j)
        {
            // Only the lower triangle of a is read.
            double sum = a[i][j];
            for (int k = 0; k < j; ++k)
                sum -= l[i][k] * l[j][k];
            if (i == j)
            {
                // Written as a negation so that a NaN fails too; a test for sum <= 0 would let it
                // through.
                if (!(sum > 0))
                    return false;
                l[i][i] = std::sqrt(sum);
            }
            else
                l[i][j] = sum / l[j][j];
        }
    double y[6];
    // L y = b is solved from the top down, then L^T x = y from the bottom up, which is why l is
    // read with its indices swapped there.
    for (int i = 0; i < 6; ++i)
    {
        double sum = b[i];
        for (int k = 0; k < i; ++k)
            sum -= l[i][k] * y[k];
        y[i] = sum / l[i][i];
    }
    for (int i = 5; i >= 0; --i)
    {
        double sum = y[i];
        for (int k = i + 1; k < 6; ++k)
            sum -= l[k][i] * x[k];
        x[i] = sum / l[i][i];
    }
    return true;
}

// A marker's float corners and homography, from the 16.16 ones when only
// those are valid (the marker's flags then say float).
void MakeFloat(Marker& marker)
{
    // A marker that already has float data is left alone, so a repeated call does not overwrite it
    // from the fixed-point values.
    if ((marker.flags & kMarkerFloatValid) != 0)
        return;
    fixedToFloatMatrix3(marker.data->homography, marker.data->fixedHomography);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 2; ++i)
            marker.data->corners[k][i] = FixedToFloat(16, marker.data->fixedCorners[k][i]);
    marker.flags = (marker.flags & ~3) | kMarkerFloatValid;
}

// The image corner paired with model corner k.
void ImageCorner(const Marker& marker, int k, float out[2])
{
    // Takes the marker's orientation out of the index. In C++ the remainder keeps its sign, hence
    // the added 4: k = 0 with orientation 1 gives -1, then 3.
    const int at = ((k - marker.orientation) % 4 + 4) % 4;
    if ((marker.flags & kMarkerFloatValid) != 0)
    {
        out[0] = marker.data->corners[at][0];
        out[1] = marker.data->corners[at][1];
    }
    else
    {
        out[0] = FixedToFloat(16, marker.data->fixedCorners[at][0]);
        out[1] = FixedToFloat(16, marker.data->fixedCorners[at][1]);
    }
}

// The marker's pose from its homography with its quarter turn chosen.
void PoseFromMarker(Marker& marker, const float kinv[9], const float k[9], float pose[12], float model[12],
                    float image[8])
{
    // Reads the float homography, so MakeFloat must have run before. model and image stay filled
    // for the caller, and the single-marker estimator refines with them.
    poseFromHomography(pose, marker.data->homography, kinv, marker.width, marker.height);
    for (int c = 0; c < 4; ++c)
    {
        for (int i = 0; i < 3; ++i)
            model[3 * c + i] = marker.data->modelCorners[c][i];
        ImageCorner(marker, c, image + 2 * c);
    }
    chooseInPlaneRotation(pose, model, image, 4, k);
}
}

// The sum of the squared pixel distances, not their mean, so a limit on it has to grow with n:
// four corners that are each 3 pixels off give 36. A point at depth 0 makes the sum infinite or
// NaN, which callers have to allow for.
float reprojectionError(const float pose[12], const float* model, const float* image, int32_t n, const float k[9])
{
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const float* x = model + 3 * i;
        double c[3];
        for (int r = 0; r < 3; ++r)
            c[r] = pose[r * 4] * x[0] + pose[r * 4 + 1] * x[1] + pose[r * 4 + 2] * x[2] + pose[r * 4 + 3];
        const double h[3] = {k[0] * c[0] + k[1] * c[1] + k[2] * c[2], k[3] * c[0] + k[4] * c[1] + k[5] * c[2],
                             k[6] * c[0] + k[7] * c[1] + k[8] * c[2]};
        const double dx = h[0] / h[2] - image[2 * i], dy = h[1] / h[2] - image[2 * i + 1];
        sum += dx * dx + dy * dy;
    }
    return static_cast<float>(sum);
}

void chooseInPlaneRotation(float pose[12], const float* model, const float* image, int32_t n, const float k[9])
{
    // Turns of 0, 90, 180 and 270 degrees about the model's Z axis. Multiplied on the right, they
    // leave the translation as it is.
    static const float kTurns[4][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1},
                                       {0, -1, 0, 1, 0, 0, 0, 0, 1},
                                       {-1, 0, 0, 0, -1, 0, 0, 0, 1},
                                       {0, 1, 0, -1, 0, 0, 0, 0, 1}};
    if (n <= 0)
        return;
    // At most eight points are compared, which bounds the work of the four trials.
    const int32_t used = std::min(n, 8);
    float best[12];
    float bestError = 1e10f;
    std::memcpy(best, pose, sizeof(best));
    for (const auto& turn : kTurns)
    {
        float candidate[12];
        // Each trial starts from the pose passed in, not from the trial before it.
        std::memcpy(candidate, pose, sizeof(candidate));
        RotateBy(candidate, turn);
        const float error = reprojectionError(candidate, model, image, used, k);
        // Strictly less, so a tie keeps the earlier turn. NaN and infinite errors compare false;
        // if all four do, the pose comes back unchanged.
        if (error < bestError)
        {
            bestError = error;
            std::memcpy(best, candidate, sizeof(best));
        }
    }
    std::memcpy(pose, best, sizeof(best));
}

float refinePoseGaussNewton(float pose[12], const float* model, const float* image, int32_t n, const float k[9],
                            float tolerance)
{
    if (n <= 0)
    {
        ResetPose(pose);
        return kFailedError;
    }
    // The steps use one focal length, the mean of the two, whereas reprojectionError measures with
    // the full k.
    const float f = (k[0] + k[4]) / 2, cx = k[2], cy = k[5];
    float error = 0;
    for (int32_t step = 0;;)
    {
        // The normal equations straight from each point's two Jacobian rows
        // and residuals, row by row as a stored Jacobian would give them: a
        // frame's estimation allocates nothing.
        double a[6][6] = {}, b[6] = {};
        const auto accumulate = [&a, &b](const float (&row)[6], float residual) {
            for (int p = 0; p < 6; ++p)
            {
                b[p] += static_cast<double>(row[p]) * residual;
                for (int q = 0; q < 6; ++q)
                    a[p][q] += static_cast<double>(row[p]) * row[q];
            }
        };
        for (int32_t i = 0; i < n; ++i)
        {
            const float* m = model + 3 * i;
            float c[3];
            for (int r = 0; r < 3; ++r)
                c[r] = pose[r * 4] * m[0] + pose[r * 4 + 1] * m[1] + pose[r * 4 + 2] * m[2] + pose[r * 4 + 3];
            const float X = c[0], Y = c[1], Z = c[2];
            const float z2 = Z * Z;
            const float xResidual = image[2 * i] - (cx + f * X / Z);
            const float yResidual = image[2 * i + 1] - (cy + f * Y / Z);
            // Derivatives of the projected x and, below, y. Columns 0 to 2 belong to the vector
            // part of a small quaternion, 3 to 5 to the translation. That vector part is about
            // half the rotation angle, hence the factors of 2. The signs fit the transposed
            // rotation applied further down, so the two must change together.
            const float xRow[6] = {2 * f * X * Y / z2, -2 * f - 2 * f * X * X / z2, 2 * f * Y / Z, f / Z, 0,
                                   -f * X / z2};
            const float yRow[6] = {2 * f + 2 * f * Y * Y / z2, -2 * f * X * Y / z2, -2 * f * X / Z, 0, f / Z,
                                   -f * Y / z2};
            accumulate(xRow, xResidual);
            accumulate(yRow, yResidual);
        }
        double x[6];
        // Fails when the points do not fix all six unknowns, as when they coincide, or when a NaN
        // got into the sums.
        if (!SolveCholesky(a, b, x))
        {
            ResetPose(pose);
            return kFailedError;
        }
        const float squared = static_cast<float>(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        // The solution holds three parts of a unit quaternion and the fourth follows from its
        // length: (0.1, 0, 0) gives sqrt(0.99), about 0.995. A step of length 1 or more takes 0
        // instead of the root of a negative number.
        const float q[4] = {static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2]),
                            squared < 1 ? std::sqrt(1 - squared) : 0.0f};
        float rotation[9];
        quaternionToRotation(q, rotation, false);
        // R := Q^T R, t := Q^T t + dt.
        float updated[12];
        // The translation column is turned along with the rotation, hence four columns. updated is
        // separate because each new row reads all three old ones.
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 4; ++j)
                updated[i * 4 + j] =
                    rotation[0 * 3 + i] * pose[0 * 4 + j] + rotation[1 * 3 + i] * pose[1 * 4 + j] +
                    rotation[2 * 3 + i] * pose[2 * 4 + j];
            updated[i * 4 + 3] += static_cast<float>(x[3 + i]);
        }
        std::memcpy(pose, updated, sizeof(updated));
        error = reprojectionError(pose, model, image, n, k);
        ++step;
        // Stops when the mean square per point is within tolerance squared, so 4 points at 0.5
        // stop at an error of 1, or else after three steps. One step is made however good the
        // start is.
        if (error <= n * tolerance * tolerance || step >= 3 || !std::isfinite(error))
            break;
    }
    // Not finite (a point at Z = 0 gives an infinite error that a NaN test
    // passes): the reset pose.
    if (!std::isfinite(error) || !Finite(pose))
    {
        ResetPose(pose);
        return kFailedError;
    }
    return error;
}

// ---- the single-marker estimator -------------------------------------------------------

bool PoseEstimatorGN::isOfType(const char* name) const
{
    return TypeNameIs("PoseEstimatorGN", name) || PoseEstimator::isOfType(name);
}

void PoseEstimatorGN::estimate(TargetManager* targets, Camera* camera)
{
    if (targets == nullptr || camera == nullptr)
        return;
    CameraParameters parameters{};
    camera->getParameters(parameters);
    float k[9], kinv[9];
    camera->getIntrinsics(k);
    camera->getInverseIntrinsics(kinv);
    // Leaves a margin of one image size on every side: for 640 x 480, x runs from -640 to 1280 and
    // y from -480 to 960.
    const float low[2] = {-parameters.width, -parameters.height};
    const float high[2] = {2 * parameters.width, 2 * parameters.height};
    for (Marker* marker : targets->foundSingleMarkers())
    {
        if (marker->target == nullptr)
            continue;
        float pose[12], model[12], image[8];
        // The bits under the mask must equal kMarkerDetected exactly; with any other pattern the
        // marker is used only if a pose was computed for it already.
        if ((marker->flags & 12) == kMarkerDetected)
        {
            MakeFloat(*marker);
            if (!pointsInRange(&marker->data->corners[0][0], 4, low, high))
                continue;
            PoseFromMarker(*marker, kinv, k, pose, model, image);
            marker->flags |= kMarkerPoseComputed;
        }
        else if ((marker->flags & kMarkerPoseComputed) != 0)
        {
            // The start is the pose kept with the marker, in the number form its flags name. The
            // quarter turn is not chosen again.
            if ((marker->flags & kMarkerFloatValid) != 0)
                std::memcpy(pose, marker->data->pose, sizeof(pose));
            else
                for (int i = 0; i < 12; ++i)
                    pose[i] = FixedToFloat(16, marker->data->fixedPose[i]);
            for (int c = 0; c < 4; ++c)
            {
                for (int i = 0; i < 3; ++i)
                    model[3 * c + i] = marker->data->modelCorners[c][i];
                ImageCorner(*marker, c, image + 2 * c);
            }
        }
        else
            continue;
        const float error = refinePoseGaussNewton(pose, model, image, 4, k, 0.5f);
        if (!Finite(pose) || !std::isfinite(error))
        {
            ResetPose(marker->data->pose);
            continue;
        }
        // Stored even when the error is too high for the target. A failed refinement gets here as
        // well, since its reset pose and its error of 1e10 are both finite; the limit of 40 then
        // keeps it from the target.
        std::memcpy(marker->data->pose, pose, sizeof(pose));
        marker->flags |= kMarkerPoseStored;
        if (error >= 0 && error < 40)
        {
            marker->target->setPose(pose);
            targets->reportTargetFound(marker->target);
        }
    }
}

// ---- the multi-marker estimator --------------------------------------------------------

PoseEstimatorGNMulti::PoseEstimatorGNMulti()
    : m_Image(new float[2 * kBufferPoints]()), m_Model(new float[3 * kBufferPoints]())
{
}

PoseEstimatorGNMulti::~PoseEstimatorGNMulti()
{
    delete[] m_Image;
    delete[] m_Model;
}

bool PoseEstimatorGNMulti::isOfType(const char* name) const
{
    return TypeNameIs("PoseEstimatorGNMulti", name) || PoseEstimator::isOfType(name);
}

float PoseEstimatorGNMulti::estimateMultiTargetPose(const KitVector<const MultiMarkerMember*>& taken, Camera& camera,
                                                    float pose[12])
{
    const int64_t a = static_cast<int64_t>(taken.size());
    if (a == 0)
    {
        ResetPose(pose);
        return kFailedError;
    }
    float k[9], kinv[9];
    camera.getIntrinsics(k);
    camera.getInverseIntrinsics(kinv);
    const MultiMarkerMember* reference = taken[0];
    // Only one homography is used for the start, that of the marker with the greatest
    // candidateArea; among equals the first one stays.
    for (const MultiMarkerMember* member : taken)
        if (member->marker->candidateArea > reference->marker->candidateArea)
            reference = member;
    Marker& marker = *reference->marker;
    MakeFloat(marker);
    float model[12], image[8];
    PoseFromMarker(marker, kinv, k, pose, model, image);
    // Into target coordinates: R := R M, t := t - R M o.
    RotateBy(pose, reference->rotation);
    // The rotation had to be replaced first, so that pose already holds R M here. With no
    // rotation, offset (10, 0, 0) and t (0, 0, 500), t becomes (-10, 0, 500), and the target point
    // (10, 0, 0) lands where the marker's origin did.
    for (int i = 0; i < 3; ++i)
        pose[i * 4 + 3] -= pose[i * 4] * reference->offset[0] + pose[i * 4 + 1] * reference->offset[1] +
                           pose[i * 4 + 2] * reference->offset[2];

    int32_t c = 0;
    // member.corners are in target coordinates, as the pose now is, unlike the modelCorners that
    // gave the start. ImageCorner reads either number form, so only the reference marker had to be
    // converted.
    const auto add = [&](const MultiMarkerMember& member, int corner) {
        for (int i = 0; i < 3; ++i)
            m_Model[3 * c + i] = member.corners[corner][i];
        ImageCorner(*member.marker, corner, m_Image + 2 * c);
        ++c;
    };
    if (a >= kPointLimit)
    {
        // A 16.16 stride spreads the picks over the whole list, one corner from each: with twice
        // as many members as kPointLimit it is 131072, and members 0, 2, 4 and so on are taken.
        const int64_t step = a * 65536 / kPointLimit;
        for (int64_t i = 0; i < kPointLimit && i < a; ++i)
        {
            const int64_t index = std::min((i * step) >> 16, a - 1);
            add(*taken[static_cast<uint64_t>(index)], 2);
        }
    }
    else
    {
        static const int kTwo[2] = {0, 2}, kThree[3] = {1, 0, 2}, kFour[4] = {3, 1, 0, 2};
        const int* corners = a >= 1500 ? kTwo : (a >= 1000 ? kThree : kFour);
        const int perMember = a >= 1500 ? 2 : (a >= 1000 ? 3 : 4);
        // The more members there are, the fewer corners each one gives. With four corners the
        // stride is exactly 1, so index equals i.
        const int64_t step = perMember == 4 ? 65536 : a * perMember * 65536 / kPointLimit;
        // The limit is tested once per member, not per corner, so up to 3 points can go past it;
        // kBufferPoints has to leave room for them.
        for (int64_t i = 0; i < a && c < kPointLimit; ++i)
        {
            const int64_t index = std::min((i * step) >> 16, a - 1);
            for (int corner = 0; corner < perMember; ++corner)
                add(*taken[static_cast<uint64_t>(index)], corners[corner]);
        }
    }
    m_Used = c;
    return refinePoseGaussNewton(pose, m_Model, m_Image, c, k, 0.5f);
}

void PoseEstimatorGNMulti::estimate(TargetManager* targets, Camera* camera)
{
    if (targets == nullptr || camera == nullptr)
        return;
    const KitVector<Marker*>& found = targets->foundMultiMarkers();
    KitVector<const Target*> handled;
    for (uint64_t j = 0; j < found.size(); ++j)
    {
        Marker* marker = found[j];
        // The type test has to come before the static_cast, which checks nothing itself.
        if (marker->target == nullptr || !marker->target->isOfType("TargetMultiMarker"))
            continue;
        auto* target = static_cast<TargetMultiMarker*>(marker->target);
        // A target with several found markers turns up several times in the list; only the first
        // one leads to an estimate.
        if (std::find(handled.begin(), handled.end(), target) != handled.end())
            continue;
        handled.pushBack(target);
        KitVector<const MultiMarkerMember*> taken;
        // Searching from j on is enough, because an earlier marker of this target would have had
        // it handled already. The break takes a member once even if its marker is listed twice.
        for (const MultiMarkerMember& member : target->members)
            for (uint64_t at = j; at < found.size(); ++at)
                if (found[at] == member.marker)
                {
                    taken.pushBack(&member);
                    break;
                }
        float pose[12];
        const float error = estimateMultiTargetPose(taken, *camera, pose);
        // The limit is 400 for each member, or 100 for each corner when all four are used: three
        // members must stay below 1200. An empty list gives a limit of 0 and is turned down.
        if (static_cast<float>(taken.size()) * 400 > error)
        {
            target->setPose(pose);
            targets->reportTargetFound(target);
        }
    }
}
}
