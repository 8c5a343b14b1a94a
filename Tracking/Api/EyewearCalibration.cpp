// The eyewear user calibrator and its projection solver: the eye's pose from
// the orthogonal iteration of Lu, Hager and Mjolsness, the assumed display
// size from a secant search on the eye-to-camera distance, and the
// intrinsics refined by Levenberg-Marquardt with Nielsen's damping.
#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Geometry/DenseSolvers.h"
#include "Tracking/Graph/DeviceProfile.h"

namespace VRIX
{
namespace
{
// Serves both as the absolute bound on the object-space error and as the bound on its relative
// change between two rounds of solvePose.
constexpr double kPoseTolerance = 1e-8;
// Shared by three loops: the pose iteration, the secant search and the intrinsics refinement.
// Reaching it ends a loop without counting as a failure.
constexpr int32_t kIterationLimit = 1000;
constexpr double kSecantTolerance = 1e-8;

void MultiplyVector(const double m[9], const double v[3], double out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2];
}

// An object point carried into the eye's frame (q = R·p + t) and its
// projection's offset (du, dv) from the image point, for intrinsics x.
void EyeOffset(const double rotation[9], const double translation[3], const double p[3], const double image[2],
               const double x[4], double aspect, double q[3], double& du, double& dv)
{
    // q must be complete, translation included, before the divisions by q[2] below. Callers get it
    // back because linearise needs the same point for its derivatives.
    MultiplyVector(rotation, p, q);
    for (int c = 0; c < 3; ++c)
        q[c] += translation[c];
    // x holds the centre (x[0], x[1]), the focal length x[2] and the scale x[3]. The horizontal
    // focal length is x[2] / aspect, and the vertical one is negated because image y runs against
    // the eye's y. With x = (0, 0, 2, s), aspect 2 and q = (1, 1, 4), the projection is (0.25,
    // -0.5).
    du = x[2] / aspect * q[0] / q[2] + x[0] - image[0];
    dv = -x[2] * q[1] / q[2] + x[1] - image[1];
}

double SquaredNorm3(const double v[3])
{
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

// The rows made orthonormal in row order (zero rows give non-finite values,
// which the caller's finiteness check catches).
void OrthonormaliseRows(const double in[9], double out[9])
{
    // Gram-Schmidt: row 0 keeps its direction, and each later row loses its parts along the rows
    // already written to out. The result therefore depends on row order, and in and out must be
    // different arrays.
    for (int r = 0; r < 3; ++r)
    {
        double row[3] = {in[r * 3], in[r * 3 + 1], in[r * 3 + 2]};
        for (int k = 0; k < r; ++k)
        {
            const double d = row[0] * out[k * 3] + row[1] * out[k * 3 + 1] + row[2] * out[k * 3 + 2];
            for (int c = 0; c < 3; ++c)
                row[c] -= d * out[k * 3 + c];
        }
        const double norm = std::sqrt(SquaredNorm3(row));
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = row[c] / norm;
    }
}

// Inverse by cofactors; false for a zero or non-finite determinant.
bool Invert3(const double m[9], double out[9])
{
    // The cofactors of the first row serve twice, for the determinant here and as the first column
    // of the inverse, which is the transposed cofactor matrix over the determinant.
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // A NaN compares unequal to zero, so the finiteness test is needed beside the zero test.
    if (det == 0 || !std::isfinite(det))
        return false;
    const double inv = 1.0 / det;
    out[0] = c00 * inv;
    out[1] = (m[2] * m[7] - m[1] * m[8]) * inv;
    out[2] = (m[1] * m[5] - m[2] * m[4]) * inv;
    out[3] = c01 * inv;
    out[4] = (m[0] * m[8] - m[2] * m[6]) * inv;
    out[5] = (m[2] * m[3] - m[0] * m[5]) * inv;
    out[6] = c02 * inv;
    out[7] = (m[1] * m[6] - m[0] * m[7]) * inv;
    out[8] = (m[0] * m[4] - m[1] * m[3]) * inv;
    return true;
}

// Gaussian elimination with partial pivoting; false when a pivot is zero
// (the determinant is then zero).
bool Solve4(const double a[16], const double b[4], double x[4])
{
    // The right-hand side travels as a fifth column, so row swaps and eliminations apply to it
    // without separate code. The caller's a and b stay unchanged.
    double m[4][5];
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
            m[r][c] = a[r * 4 + c];
        m[r][4] = b[r];
    }
    for (int col = 0; col < 4; ++col)
    {
        int pivot = col;
        // Taking the largest remaining entry of the column keeps every elimination factor at or
        // below 1 in magnitude, which limits the growth of rounding errors.
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        if (m[pivot][col] == 0)
            return false;
        if (pivot != col)
            for (int c = 0; c < 5; ++c)
                std::swap(m[pivot][c], m[col][c]);
        for (int r = col + 1; r < 4; ++r)
        {
            const double factor = m[r][col] / m[col][col];
            for (int c = col; c < 5; ++c)
                m[r][c] -= factor * m[col][c];
        }
    }
    // Back substitution runs from the last row up, because row r needs the x values of all columns
    // to its right.
    for (int r = 3; r >= 0; --r)
    {
        double sum = m[r][4];
        for (int c = r + 1; c < 4; ++c)
            sum -= m[r][c] * x[c];
        x[r] = sum / m[r][r];
    }
    return true;
}

// R and t with R . p + t close to q in the least-squares sense.
void AbsoluteOrientation(const std::vector<double>& p, const std::vector<double>& q, double rotation[9],
                         double translation[3])
{
    // RigidAlignment fills twelve doubles: nine of rotation in row order, then three of
    // translation. Both inputs are packed x, y, z triples, hence the count of size / 3.
    double result[12];
    RigidAlignment(p.data(), q.data(), static_cast<uint32_t>(p.size() / 3), result);
    std::memcpy(rotation, result, 9 * sizeof(double));
    std::memcpy(translation, result + 9, 3 * sizeof(double));
}

bool AllFinite(const double* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

double Norm4(const double v[4])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
}
}

// ---- the projection solver ------------------------------------------------------------

ProjectionSolver::ProjectionSolver() = default;

// Finds the rotation and translation that bring the object points closest to the lines of sight
// through their image points, using the current m_Cx, m_Cy, m_F and m_Aspect. The result stays in
// m_Rotation and m_Translation. It answers false for no points, unequal counts, a failed
// allocation or a matrix that can't be inverted; running out of iterations still answers true.
bool ProjectionSolver::solvePose(double absoluteTolerance, double relativeTolerance, int32_t iterationLimit)
{
    const uint64_t n = m_ImagePoints.size();
    if (n == 0 || m_ObjectPoints.size() != n)
        return false;
    const double fx = m_F / m_Aspect;
    const double fy = m_F;
    m_Rays.clear();
    m_LineOfSight.clear();
    double mean[9] = {};
    for (const Point2& image : m_ImagePoints)
    {
        // The inverse of the projection in EyeOffset, at depth 1: both must keep the same sign for
        // y and the same split of the focal length, or the pose and the refinement would work on
        // different cameras.
        const Point3 ray = {{(image.v[0] - m_Cx) / fx, (m_Cy - image.v[1]) / fy, 1.0}};
        // V = v·vT / |v|² projects a point onto its line of sight. For v = (0, 0, 1) it keeps z
        // and drops x and y.
        const double length = SquaredNorm3(ray.v);
        Matrix3 v;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                v.m[r * 3 + c] = ray.v[r] * ray.v[c] / length;
        for (int i = 0; i < 9; ++i)
            mean[i] += v.m[i];
        if (!m_Rays.pushBack(ray) || !m_LineOfSight.pushBack(v))
            return false;
    }
    double complement[9];
    for (int i = 0; i < 9; ++i)
        complement[i] = (i % 4 == 0 ? 1.0 : 0.0) - mean[i] / double(n);
    // m_T depends only on the rays, so one inversion serves all rounds below.
    if (!Invert3(complement, m_T))
        return false;

    // The object-space error of a placement q: sum of |(I - V) q|^2.
    auto residual = [&](const double q[3], const Matrix3& v) {
        double vq[3];
        MultiplyVector(v.m, q, vq);
        const double d[3] = {q[0] - vq[0], q[1] - vq[1], q[2] - vq[2]};
        return SquaredNorm3(d);
    };
    // The starting error is that of the object points as they are, with no rotation or
    // translation. It is only the first reference for the relative test.
    double previous = 0;
    for (uint64_t i = 0; i < n; ++i)
        previous += residual(m_ObjectPoints[i].v, m_LineOfSight[i]);

    std::vector<double> p(n * 3), projected(n * 3);
    for (uint64_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
        {
            p[i * 3 + c] = m_ObjectPoints[i].v[c];
            projected[i * 3 + c] = m_Rays[i].v[c];  // V . v = v
        }
    // The first guess aligns the object points with the rays at depth 1. Only its rotation
    // matters, since the loop computes the translation anew before using it.
    AbsoluteOrientation(p, projected, m_Rotation, m_Translation);
    for (int32_t iteration = 0;; ++iteration)
    {
        // For a fixed rotation the best translation has a closed form: m_T times the mean of (V -
        // I)·R·p. This step collects that mean.
        double sum[3] = {};
        for (uint64_t i = 0; i < n; ++i)
        {
            double rp[3], vrp[3];
            MultiplyVector(m_Rotation, m_ObjectPoints[i].v, rp);
            MultiplyVector(m_LineOfSight[i].m, rp, vrp);
            for (int c = 0; c < 3; ++c)
                sum[c] += vrp[c] - rp[c];
        }
        for (double& value : sum)
            value /= double(n);
        MultiplyVector(m_T, sum, m_Translation);
        // The test comes after the translation is updated, so that even at the limit the stored
        // translation belongs to the stored rotation.
        if (iteration >= iterationLimit)
            break;
        double error = 0;
        for (uint64_t i = 0; i < n; ++i)
        {
            double q[3];
            MultiplyVector(m_Rotation, m_ObjectPoints[i].v, q);
            for (int c = 0; c < 3; ++c)
                q[c] += m_Translation[c];
            // One pass does two jobs: it sums the error of the current pose and projects each
            // placed point onto its line of sight, giving the targets for the next alignment.
            error += residual(q, m_LineOfSight[i]);
            double vq[3];
            MultiplyVector(m_LineOfSight[i].m, q, vq);
            for (int c = 0; c < 3; ++c)
                projected[i * 3 + c] = vq[c];
        }
        // Leaving here keeps the pose whose error was just measured; aligning first would leave a
        // rotation without its matching translation.
        if (error < absoluteTolerance || std::fabs((previous - error) / previous) < relativeTolerance)
            break;
        AbsoluteOrientation(p, projected, m_Rotation, m_Translation);
        previous = error;
    }
    return true;
}

// Gives the solved pose as seen with intrinsics x: a change of centre or focal length, divided by
// the scale x[3], becomes a shift of the eye in length units. With x equal to (m_Cx, m_Cy, m_F,
// m_S) nothing shifts. With x[3] = 0.2 and a focal length 0.1 above m_F, z grows by 0.5.
void ProjectionSolver::eyePose(const double x[4], double rotation[9], double translation[3]) const
{
    OrthonormaliseRows(m_Rotation, rotation);
    translation[0] = m_Translation[0] + (m_Cx - x[0]) / x[3];
    translation[1] = m_Translation[1] + (m_Cy - x[1]) / x[3];
    translation[2] = m_Translation[2] + (x[2] - m_F) / x[3];
}

// Sums the squared image distances over all points. Projection uses x while the pose comes from
// poseX, so a caller can try new intrinsics with the eye held still. residuals may be null;
// otherwise it needs room for one distance per point.
double ProjectionSolver::costAt(const double x[4], const double poseX[4], double* residuals) const
{
    double rotation[9], translation[3];
    eyePose(poseX, rotation, translation);
    double cost = 0;
    for (uint64_t i = 0; i < m_ObjectPoints.size(); ++i)
    {
        double q[3], du, dv;
        EyeOffset(rotation, translation, m_ObjectPoints[i].v, m_ImagePoints[i].v, x, m_Aspect, q, du, dv);
        const double squared = du * du + dv * dv;
        if (residuals != nullptr)
            residuals[i] = std::sqrt(squared);
        cost += squared;
    }
    return cost;
}

// Adjusts centre, focal length and scale together to shrink the image distances, starting from the
// values solvePose used. The pose members are only read, so solve must have finished its search
// first. Each round solves (A + lambda·I)·h = -g and keeps the step only if the cost falls enough.
bool ProjectionSolver::refineIntrinsics(int32_t iterationLimit)
{
    const uint64_t n = m_ObjectPoints.size();
    EyewearFitWorkspace fit;
    double x[4] = {m_Cx, m_Cy, m_F, m_S};
    if (!fit.residuals.resize(n) || !fit.weights.resize(n) || !fit.jacobian.resize(n * 4) ||
        !fit.normalEquations.resize(16) || !fit.increment.resize(4) || !fit.parameters.resize(4))
        return false;
    for (double& weight : fit.weights)
        weight = 1.0;
    double gradient[4];
    // J (the distances' derivatives, the eye's translation moving with x),
    // A = J^T J and g = J^T r at x.
    auto linearise = [&]() {
        double rotation[9], translation[3];
        eyePose(x, rotation, translation);
        const double s = x[3];
        // Derivatives of the eye's translation by centre x, centre y, focal length and scale, as
        // eyePose forms it; a change there must be made here too. At the start the last row is
        // zero, because x still equals the solved values, so the scale can't move in the first
        // round.
        const double dq[4][3] = {{-1.0 / s, 0, 0},
                                 {0, -1.0 / s, 0},
                                 {0, 0, 1.0 / s},
                                 {-(m_Cx - x[0]) / (s * s), -(m_Cy - x[1]) / (s * s), -(x[2] - m_F) / (s * s)}};
        for (uint64_t i = 0; i < n; ++i)
        {
            double q[3], du, dv;
            EyeOffset(rotation, translation, m_ObjectPoints[i].v, m_ImagePoints[i].v, x, m_Aspect, q, du, dv);
            const double r = std::sqrt(du * du + dv * dv);
            fit.residuals[i] = r;
            for (int k = 0; k < 4; ++k)
            {
                const double* d = dq[k];
                // Quotient rule for q[0] / q[2] and q[1] / q[2], with d as the derivative of q.
                const double ratioX = (d[0] * q[2] - q[0] * d[2]) / (q[2] * q[2]);
                const double ratioY = (d[1] * q[2] - q[1] * d[2]) / (q[2] * q[2]);
                // The centre also enters the projection directly, which adds 1 to its own
                // coordinate's slope.
                double uk = x[2] / m_Aspect * ratioX + (k == 0 ? 1.0 : 0.0);
                double vk = -x[2] * ratioY + (k == 1 ? 1.0 : 0.0);
                // The focal length is a factor of the projection as well as a part of the
                // translation, so the product rule adds this second term.
                if (k == 2)
                {
                    uk += q[0] / q[2] / m_Aspect;
                    vk -= q[1] / q[2];
                }
                // A point projected exactly onto its image has no direction:
                // its distance contributes no slope.
                fit.jacobian[i * 4 + k] = r > 0 ? fit.weights[i] * (du * uk + dv * vk) / r : 0.0;
            }
        }
        for (int a = 0; a < 4; ++a)
        {
            gradient[a] = 0;
            for (int b = 0; b < 4; ++b)
                fit.normalEquations[a * 4 + b] = 0;
        }
        for (uint64_t i = 0; i < n; ++i)
            for (int a = 0; a < 4; ++a)
            {
                gradient[a] += fit.jacobian[i * 4 + a] * fit.residuals[i];
                for (int b = 0; b < 4; ++b)
                    fit.normalEquations[a * 4 + b] += fit.jacobian[i * 4 + a] * fit.jacobian[i * 4 + b];
            }
    };
    linearise();
    // Damping starts at ten times the largest diagonal element of A (elements 0, 5, 10 and 15),
    // which makes the first steps short. It also keeps the system solvable while the scale's row
    // and column are still zero.
    double lambda = 0;
    for (int a = 0; a < 4; ++a)
        lambda = std::fmax(lambda, fit.normalEquations[a * 5]);
    lambda *= 10;
    double nu = 2;
    bool solved = true;
    for (fit.iterations = 0; fit.iterations < iterationLimit; ++fit.iterations)
    {
        const double cost = costAt(x, x, nullptr);
        double damped[16], negative[4], h[4];
        for (int i = 0; i < 16; ++i)
            damped[i] = fit.normalEquations[i] + (i % 5 == 0 ? lambda : 0.0);
        for (int a = 0; a < 4; ++a)
            negative[a] = -gradient[a];
        if (!Solve4(damped, negative, h))
        {
            solved = false;
            break;
        }
        for (int a = 0; a < 4; ++a)
        {
            fit.increment[a] = h[a];
            fit.parameters[a] = x[a] + h[a];
        }
        // The trial intrinsics are judged with the pose of the current x, not with the pose they
        // would give themselves.
        const double trialCost = costAt(fit.parameters.data(), x, nullptr);
        double predicted = 0;
        for (int a = 0; a < 4; ++a)
            predicted += h[a] * (lambda * h[a] - gradient[a]);
        // Compares the measured fall in cost with twice the sum h·(lambda·h - g). A NaN fails the
        // test below and so counts as a rejected step.
        const double rho = (cost - trialCost) / (2 * predicted);
        double factor;
        if (rho > 0.01)
        {
            for (int a = 0; a < 4; ++a)
                x[a] = fit.parameters[a];
            // A good ratio relaxes the damping: rho = 1 gives a factor of 1/3, and rho = 0.5
            // leaves lambda as it is. A barely accepted step raises it: rho = 0.02 gives about
            // 1.88.
            const double t = 2 * rho - 1;
            factor = std::fmax(1.0 / 3.0, 1 - t * t * t);
            nu = 2;
        }
        else
        {
            // Rejected steps in a row multiply lambda by 2, then 4, then 8, until an accepted step
            // resets nu to 2.
            factor = nu;
            nu *= 2;
        }
        // gradient and cost still belong to the point before this step, while x already includes
        // the step if it was accepted.
        if (Norm4(gradient) < 1e-8 || Norm4(h) < 1e-8 * Norm4(x) || cost / double(n + 5) < 1e-8)
            break;
        linearise();
        lambda *= factor;
    }
    // Reached after a failed Solve4 too, so what is stored is the last accepted x.
    m_RefinedCx = x[0];
    m_RefinedCy = x[1];
    m_RefinedF = x[2];
    m_RefinedS = x[3];
    return solved;
}

// Builds the projection in row order from the collected point pairs. e is the eye's distance to
// the screen and z its distance to the camera. The pose search, the refinement and the final
// matrix each read members left by the step before, so their order is fixed.
bool ProjectionSolver::solve(double width, double height, double nearPlane, double farPlane, double e, double z,
                             float out[16])
{
    // Display units make the screen 2 high and 2a wide. For 1920 by 1080, a is 1.778 and the
    // diagonal about 4.08, so an assumed diagonal of 10 gives a scale of about 0.408.
    const double a = width / height;
    const double dx = 2 * a, dy = -2;
    const double diagonal = std::sqrt(dx * dx + dy * dy);
    // The display's assumed diagonal u in length units fixes s and f.
    auto assume = [&](double u) {
        m_Cx = m_Cy = 0;
        m_S = diagonal / u;
        m_F = m_S * e;
        m_Aspect = std::fabs(dx / dy);
    };
    // A secant step needs two samples; the diagonals 10 and 11 provide them.
    assume(10);
    if (!solvePose(kPoseTolerance, kPoseTolerance, kIterationLimit))
        return false;
    double previousZ = m_Translation[2];
    double previousU = 10;
    double u = 11;
    // Secant steps drive the eye-to-camera distance of the solved pose to z.
    for (int32_t step = 0; step < kIterationLimit; ++step)
    {
        assume(u);
        if (!solvePose(kPoseTolerance, kPoseTolerance, kIterationLimit))
            return false;
        const double tz = m_Translation[2];
        // The second test also guards the division below, whose divisor is tz - previousZ.
        if (std::fabs(z - tz) < kSecantTolerance || std::fabs(tz - previousZ) < kSecantTolerance)
            break;
        // The line through the last two samples is followed to z. With diagonals 10 and 11 giving
        // distances 40 and 44 and z = 60, the next diagonal is 11 + 1·16/4 = 15.
        const double next = u + (u - previousU) * (z - tz) / (tz - previousZ);
        previousU = u;
        previousZ = tz;
        u = next;
        if (!std::isfinite(u))
            return false;
    }
    refineIntrinsics(kIterationLimit);

    const double x[4] = {m_RefinedCx, m_RefinedCy, m_RefinedF, m_RefinedS};
    double rotation[9], translation[3];
    eyePose(x, rotation, translation);
    // The same camera as in EyeOffset written as a matrix, with the vertical focal length
    // negative.
    const double k[9] = {x[2] / a, 0, x[0], 0, -x[2], x[1], 0, 0, 1};
    double camera[16] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
        {
            double sum = 0;
            for (int j = 0; j < 3; ++j)
                sum += k[r * 3 + j] * (c < 3 ? rotation[j * 3 + c] : translation[j]);
            camera[r * 4 + c] = sum;
        }
    camera[15] = 1;
    // Maps depth so that, after division by w, near becomes -1 and far +1. For 2 and 5000 the pair
    // is about 1.0008 and -4.0016: depth 2 gives -2, and -2 / 2 = -1.
    const double depth[2] = {(nearPlane + farPlane) / (farPlane - nearPlane),
                             -2 * farPlane * nearPlane / (farPlane - nearPlane)};
    double projection[16];
    for (int c = 0; c < 4; ++c)
    {
        projection[c] = camera[c];
        projection[4 + c] = camera[4 + c];
        projection[8 + c] = depth[0] * camera[8 + c] + depth[1] * camera[12 + c];
        // The third camera row is the point's depth in the eye's frame, and it becomes w, so the
        // perspective division is by that depth.
        projection[12 + c] = camera[8 + c];
    }
    if (!AllFinite(projection, 16))
        return false;
    for (int i = 0; i < 16; ++i)
    {
        out[i] = static_cast<float>(projection[i]);
        // A finite double can still overflow when narrowed to float, so the values are tested
        // again.
        if (!std::isfinite(out[i]))
            return false;
    }
    return true;
}

// ---- the user calibrator -------------------------------------------------------------

void EyewearUserCalibrator::configure(const EyewearDescription& section)
{
    // These values outlive init, which sets only the sizes; configure has to come first because
    // init reads m_StereoStretched.
    m_EyeToCameraZ = section.eyeToCameraZ;
    m_EyeToScreenZ = section.eyeToScreenZ;
    m_MinScaleHint = section.calibrationMinScale;
    m_MaxScaleHint = section.calibrationMaxScale;
    m_StereoStretched = section.displayType == 2 || section.displayType == 3;
}

// Stores the sizes that getProjectionMatrix needs. A refused call also cancels an earlier
// successful one. A surface 1920 wide is stored as 960 for one eye, or as 1920 on a stretched
// display.
bool EyewearUserCalibrator::init(int32_t surfaceWidth, int32_t surfaceHeight, int32_t targetWidth,
                                 int32_t targetHeight)
{
    if (surfaceWidth < 1 || surfaceHeight < 1)
    {
        KitLogger::instance().errorf("Attempt to initialise calibrator with invalid surface size (%d,%d)",
                                     surfaceWidth, surfaceHeight);
        m_Initialised = false;
        return false;
    }
    if (targetWidth < 1 || targetHeight < 1)
    {
        KitLogger::instance().errorf("Attempt to initialise calibrator with invalid target size (%d,%d)",
                                     targetWidth, targetHeight);
        m_Initialised = false;
        return false;
    }
    // One eye sees half the surface unless the display stretches each half.
    m_Width = m_StereoStretched ? surfaceWidth : static_cast<int32_t>(static_cast<float>(surfaceWidth) * 0.5f);
    m_Height = surfaceHeight;
    m_TargetWidth = targetWidth;
    m_TargetHeight = targetHeight;
    m_Initialised = true;
    return true;
}

// Turns each reading into four pairs of image and object corners, so two readings give eight
// points, and hands them to the solver. out is written only on success, in column order.
bool EyewearUserCalibrator::getProjectionMatrix(const EyewearCalibrationReading* readings, int32_t count,
                                                float out[16])
{
    if (count <= 1)
    {
        KitLogger::instance().errorf("Attempt to calibrate with %d calibration readings but at least 2 are required",
                                     count);
        return false;
    }
    if (!m_Initialised)
    {
        KitLogger::instance().error("Attempt to get calibrated projection matrix without initialisation");
        return false;
    }
    if (readings == nullptr || out == nullptr)
        return false;
    // The rectangles' corners in display units (x scaled by the inverse
    // aspect), formed in single precision as the readings are.
    const float k = static_cast<float>(m_TargetWidth) / static_cast<float>(m_TargetHeight);
    // Scales x so that the edge of the display lands on 1: for 960 by 1080, q is 1.125 and x =
    // 0.889 becomes 1.
    const float q = 1.0f / (static_cast<float>(m_Width) / static_cast<float>(m_Height));
    const float halfWidth = static_cast<float>(m_TargetWidth) * 0.5f;
    const float halfHeight = static_cast<float>(m_TargetHeight) * 0.5f;
    // The target lies in its own plane z = 0, centred on the origin. The corner order must match
    // kSigns, because the two tables pair each object point with its image point.
    const double corners[4][3] = {{-halfWidth, -halfHeight, 0},
                                  {halfWidth, -halfHeight, 0},
                                  {halfWidth, halfHeight, 0},
                                  {-halfWidth, halfHeight, 0}};
    static const float kSigns[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    KitVector<ProjectionSolver::Point2>& imagePoints = m_Solver.imagePoints();
    KitVector<ProjectionSolver::Point3>& objectPoints = m_Solver.objectPoints();
    // The vectors belong to the solver and keep the points of the previous call, which would
    // otherwise mix with the new ones.
    imagePoints.clear();
    objectPoints.clear();
    for (int32_t i = 0; i < count; ++i)
    {
        const EyewearCalibrationReading& reading = readings[i];
        const float hw = k * reading.scale;
        double rows[9], rotation[9];
        // pose is 3 by 4 in row order: the first three columns are the rotation and the fourth,
        // read below, is the translation.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                rows[r * 3 + c] = reading.pose[r * 4 + c];
        OrthonormaliseRows(rows, rotation);
        for (int corner = 0; corner < 4; ++corner)
        {
            const float x = (reading.centerX + kSigns[corner][0] * hw) * q;
            const float y = reading.centerY + kSigns[corner][1] * reading.scale;
            ProjectionSolver::Point3 object;
            MultiplyVector(rotation, corners[corner], object.v);
            for (int r = 0; r < 3; ++r)
                object.v[r] += reading.pose[r * 4 + 3];
            // Both lists grow together, since solvePose refuses unequal counts.
            if (!imagePoints.pushBack({{double(x), double(y)}}) || !objectPoints.pushBack(object))
                return false;
        }
    }
    float projection[16];
    if (!m_Solver.solve(m_Width, m_Height, 2, 5000, m_EyeToScreenZ, m_EyeToCameraZ, projection))
        return false;
    // The solver's rows become columns: row 0, column 3 goes to out[12].
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[4 * c + r] = projection[r * 4 + c];
    return true;
}

// Drops the configuration as well as the sizes, so both configure and init are needed before the
// next calibration.
void EyewearUserCalibrator::clear()
{
    m_Width = m_Height = m_TargetWidth = m_TargetHeight = 0;
    m_EyeToScreenZ = m_EyeToCameraZ = 0;
    m_MinScaleHint = m_MaxScaleHint = 0;
    m_StereoStretched = m_Initialised = false;
    m_Solver.imagePoints().clear();
    m_Solver.objectPoints().clear();
}
}
