// Small-image alignment: warp the source by the current transform, take the
// normal equations of the summed gradients (efficient second-order
// linearisation), solve by Cholesky and compose the step. The rigid form
// takes the primitives library's accumulation when the warped image's buffer
// has even sides, the float accumulation otherwise; both give the same sums
// up to rounding.
#include "Tracking/Image/Core/SmallImageAlignment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/ImageAlignment.h"

namespace VRIX
{
namespace
{
// Working transform shared by the rigid and the similarity form: r is the 2 x 2 rotation row by
// row, t the shift, s the scale. The rigid form carries s = 1 and WarpMatrix does not read it
// there.
struct AlignmentState
{
    float r[4];
    float t[2];
    float s;
};

// Gram-Schmidt on the two rows: the first keeps its direction, the second loses its part along the
// first, and both get length 1. {2, 0, 1, 1} becomes {1, 0, 0, 1}.
void OrthonormaliseRows(float r[4])
{
    const float n0 = std::sqrt(r[0] * r[0] + r[1] * r[1]);
    // Written as a negated comparison so that a NaN norm also lands here; isfinite catches an
    // infinite one.
    if (!(n0 > 0.0f) || !std::isfinite(n0))
    {
        // A collapsed rotation cannot be repaired from itself.
        r[0] = 1.0f, r[1] = 0.0f, r[2] = 0.0f, r[3] = 1.0f;
        return;
    }
    r[0] /= n0;
    r[1] /= n0;
    const float dot = r[2] * r[0] + r[3] * r[1];
    r[2] -= dot * r[0];
    r[3] -= dot * r[1];
    const float n1 = std::sqrt(r[2] * r[2] + r[3] * r[3]);
    if (!(n1 > 0.0f) || !std::isfinite(n1))
    {
        // The second row was parallel to the first or not finite. The first row turned by a
        // quarter replaces it, which gives a proper rotation with determinant +1.
        r[2] = -r[1];
        r[3] = r[0];
        return;
    }
    r[2] /= n1;
    r[3] /= n1;
}

// Builds the row-major 2 x 3 matrix that takes a template pixel to its source position, turning
// about (cx, cy). With the identity rotation, s = 1 and t = (2, 0) it is {1, 0, 2, 0, 1, 0}, so
// template pixel (5, 5) reads source (7, 5).
void WarpMatrix(const AlignmentState& state, bool similarity, float cx, float cy, float m[6])
{
    const float s = similarity ? state.s : 1.0f;
    m[0] = s * state.r[0];
    m[1] = s * state.r[1];
    m[3] = s * state.r[2];
    m[4] = s * state.r[3];
    // The centre term is not scaled.
    m[2] = cx + s * state.t[0] - (state.r[0] * cx + state.r[1] * cy);
    m[5] = cy + s * state.t[1] - (state.r[2] * cx + state.r[3] * cy);
}

// Cholesky solve of the n x n system; false (d = 0) at a pivot <= 0.
bool SolveCholesky(const double* A, const double* b, int32_t n, double* d)
{
    // L has a fixed row length of 4, while A is packed with row length n; the two index forms must
    // not be mixed. n may be at most 4.
    double L[16] = {};
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j <= i; ++j)
        {
            double sum = A[i * n + j];
            for (int32_t k = 0; k < j; ++k)
                sum -= L[i * 4 + k] * L[j * 4 + k];
            if (i == j)
            {
                // The negated test also rejects NaN. Images without gradients give a zero matrix
                // and fail at the first pivot.
                if (!(sum > 0.0))
                {
                    for (int32_t k = 0; k < n; ++k)
                        d[k] = 0.0;
                    return false;
                }
                L[i * 4 + i] = std::sqrt(sum);
            }
            else
                L[i * 4 + j] = sum / L[j * 4 + j];
        }
    // Forward substitution, L y = b.
    double y[4];
    for (int32_t i = 0; i < n; ++i)
    {
        double sum = b[i];
        for (int32_t k = 0; k < i; ++k)
            sum -= L[i * 4 + k] * y[k];
        y[i] = sum / L[i * 4 + i];
    }
    // Back substitution with the transpose of L, hence the swapped indices; it runs from the last
    // unknown because each one needs those after it.
    for (int32_t i = n - 1; i >= 0; --i)
    {
        double sum = y[i];
        for (int32_t k = i + 1; k < n; ++k)
            sum -= L[k * 4 + i] * d[k];
        d[i] = sum / L[i * 4 + i];
    }
    return true;
}

// Totals over the image. A is packed for the parameter count in use, 3 x 3 or 4 x 4, so its row
// length is not always 4. The zero defaults matter: if nothing is accumulated, the solve fails
// cleanly into a zero step.
struct NormalEquations
{
    double A[16] = {};
    double b[4] = {};
    double errorSum = 0.0;
    int32_t count = 0;
};

// Adds up J^T J and J^T e over the pixels whose four neighbours also came from inside the source.
// The parameters are ordered shift x, shift y, angle, scale; passing 3 leaves the scale out.
void AccumulateFloat(const ImageBuffer& warped, const ImageBuffer& templ, const AlignmentWorkspace& workspace,
                     int32_t parameters, float cx, float cy, NormalEquations& equations)
{
    const int32_t width = templ.width(), height = templ.height();
    const int32_t* ranges = workspace.ranges.data();
    const int64_t ws = warped.bufferWidth();
    // The first and last rows have no neighbour on one side, so an image of fewer than three rows
    // contributes nothing.
    for (int32_t y = 1; y + 1 < height; ++y)
    {
        // The row's own range shrinks by one at each end for the left and right neighbours, and
        // the rows above and below must cover x too. Ranges [2, 10), [3, 9), [2, 10) give x0 = 4
        // and x1 = 8, so pixels 4 to 7 count.
        const int32_t x0 = std::max({ranges[2 * (y - 1)], ranges[2 * y] + 1, ranges[2 * (y + 1)]});
        const int32_t x1 = std::min({ranges[2 * (y - 1) + 1], ranges[2 * y + 1] - 1, ranges[2 * (y + 1) + 1]});
        const uint8_t* w = warped.row(y);
        const uint8_t* t = templ.row(y);
        const int16_t* gx = workspace.gradX.row(y);
        const int16_t* gy = workspace.gradY.row(y);
        // A row's sums in float (at most a few hundred terms), added to
        // the double totals per row; the ten products of the upper
        // triangle written out.
        float a[10] = {}, b[4] = {}, errorSum = 0.0f;
        int32_t count = 0;
        const float dy = static_cast<float>(y) - cy;
        for (int32_t x = std::max(x0, 1); x < std::min(x1, width - 1); ++x)
        {
            // Warped and template differences are added. Each is twice a derivative, so the sum is
            // four times their mean; Align makes up for that factor after the solve.
            const float Gx = static_cast<float>(w[x + 1] - w[x - 1] + gx[x]) * (1.0f / 255.0f);
            const float Gy = static_cast<float>(w[x + ws] - w[x - ws] + gy[x]) * (1.0f / 255.0f);
            const float e = static_cast<float>(static_cast<int32_t>(w[x]) - t[x]) * (1.0f / 255.0f);
            const float dx = static_cast<float>(x) - cx;
            // Derivatives for a turn and for a relative scale about the centre, both made from the
            // shift gradients and the pixel's offset (dx, dy).
            const float J2 = dx * Gy - dy * Gx, J3 = dx * Gx + dy * Gy;
            a[0] += Gx * Gx, a[1] += Gx * Gy, a[2] += Gx * J2, a[3] += Gx * J3;
            a[4] += Gy * Gy, a[5] += Gy * J2, a[6] += Gy * J3;
            a[7] += J2 * J2, a[8] += J2 * J3, a[9] += J3 * J3;
            b[0] += Gx * e, b[1] += Gy * e, b[2] += J2 * e, b[3] += J3 * e;
            errorSum += std::fabs(e);
            ++count;
        }
        // Maps a matrix position to its place among the ten products. With three parameters places
        // 3, 6, 8 and 9, which involve the scale, are not read.
        static constexpr int32_t kUpper[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 5, 7, 8}, {3, 6, 8, 9}};
        for (int32_t i = 0; i < parameters; ++i)
        {
            for (int32_t j = i; j < parameters; ++j)
                equations.A[i * parameters + j] += a[kUpper[i][j]];
            equations.b[i] += b[i];
        }
        equations.errorSum += errorSum;
        equations.count += count;
    }
    // SolveCholesky reads the lower triangle, which the row loop did not fill; without this copy
    // it would see zeros off the diagonal.
    for (int32_t i = 0; i < parameters; ++i)
        for (int32_t j = 0; j < i; ++j)
            equations.A[i * parameters + j] = equations.A[j * parameters + i];
}

// Shared loop of both forms: warp, accumulate, solve, compose, test for the end. It returns false
// only for unequal sizes. The other early exits return true with the default result and the state
// as it came in, so the caller's transform then equals its initial one.
bool Align(const ImageBuffer& source, const ImageBuffer& templ, AlignmentState& state, bool similarity,
           AlignmentWorkspace& workspace, AlignmentResult& result, int32_t maxIterations)
{
    result = AlignmentResult{};
    if (source.width() != templ.width() || source.height() != templ.height())
        return false;
    const int32_t width = templ.width(), height = templ.height();
    if (width < 1 || height < 1 || source.pixels() == nullptr || templ.pixels() == nullptr)
        return true;
    // The template never changes during the loop, so its gradients are computed once; only the
    // warped image's are renewed, inside the accumulation.
    computeImageGradients(templ, workspace.gradX, workspace.gradY);
    if (!workspace.warped.resize(templ.size()) || workspace.gradX.pixels() == nullptr ||
        workspace.gradY.pixels() == nullptr || !workspace.ranges.resize(2 * static_cast<uint64_t>(height)) ||
        !workspace.ranges16.resize(2 * static_cast<uint64_t>(height)))
        return true;
    const int32_t parameters = similarity ? 4 : 3;
    const float cx = static_cast<float>(width) / 2.0f, cy = static_cast<float>(height) / 2.0f;
    const bool evenBuffer = workspace.warped.bufferWidth() % 2 == 0 && workspace.warped.bufferHeight() % 2 == 0;
    double firstError = 0.0;
    // The end is tested after the step, so at least one step is taken even with maxIterations at 0
    // or below.
    for (int32_t iteration = 1;; ++iteration)
    {
        // The first pass may start from a caller's rotation that is not exact, and WarpMatrix uses
        // the rows as they stand.
        OrthonormaliseRows(state.r);
        float m[6];
        WarpMatrix(state, similarity, cx, cy, m);
        int32_t* ranges = workspace.ranges.data();
        if (orvex::ipp::WarpAffineBilinear(source.pixels(), width, height, source.stride(),
                                           workspace.warped.pixels(), width, height, workspace.warped.stride(), m,
                                           ranges) != orvex::ipp::kOk)
        {
            // A transform the warp refuses (not finite, far out): nothing inside.
            for (int32_t y = 0; y < height; ++y)
                std::memset(workspace.warped.row(y), 0, static_cast<size_t>(width));
            // Ranges of [0, 0) leave AccumulateFloat no pixel: the system stays zero, the step is
            // zero and the loop ends with a count of 0.
            std::memset(ranges, 0, 2 * sizeof(int32_t) * static_cast<size_t>(height));
        }
        for (int32_t k = 0; k < 2 * height; ++k)
            workspace.ranges16[static_cast<uint64_t>(k)] = static_cast<uint16_t>(ranges[k]);

        NormalEquations equations;
        if (!similarity && evenBuffer)
        {
            float jtj[9], jte[3], errorSum = 0.0f;
            int32_t count = 0;
            if (orvex::ipp::AccumulateRigid(workspace.warped.pixels(), workspace.warped.stride(), templ.pixels(),
                                            templ.stride(), workspace.gradX.pixels(), workspace.gradY.pixels(),
                                            workspace.gradX.bufferWidth(), width, height, ranges, cx, cy, jtj, jte,
                                            &errorSum, &count) == orvex::ipp::kOk)
            {
                for (int32_t k = 0; k < 9; ++k)
                    equations.A[k] = jtj[k];
                for (int32_t k = 0; k < 3; ++k)
                    equations.b[k] = jte[k];
                equations.errorSum = errorSum;
                equations.count = count;
            }
        }
        else
            AccumulateFloat(workspace.warped, templ, workspace, parameters, cx, cy, equations);

        double d[4] = {};
        // The return value can be ignored because a failed solve sets d to zero. That makes norm2
        // zero, which ends the loop below.
        SolveCholesky(equations.A, equations.b, parameters, d);
        double norm2 = 0.0;
        for (int32_t k = 0; k < parameters; ++k)
        {
            // With a Jacobian four times too large the solve yields a quarter of the step, so it
            // is scaled back before norm2 is measured.
            d[k] *= 4.0;  // the gradient sum is four times the derivative
            norm2 += d[k] * d[k];
        }

        // The error is warped minus template, so the step goes against the solution.
        const double theta = -d[2], ux = -d[0], uy = -d[1];
        const double c = std::cos(theta), s = std::sin(theta);
        const double columnNorm = std::sqrt(c * c + s * s);
        const double rc = c / columnNorm, rs = s / columnNorm;
        // The shift update further down needs the rotation from before this step, which the next
        // lines overwrite.
        const float old[4] = {state.r[0], state.r[1], state.r[2], state.r[3]};
        state.r[0] = static_cast<float>(old[0] * rc + old[1] * rs);
        state.r[1] = static_cast<float>(-old[0] * rs + old[1] * rc);
        state.r[2] = static_cast<float>(old[2] * rc + old[3] * rs);
        state.r[3] = static_cast<float>(-old[2] * rs + old[3] * rc);
        OrthonormaliseRows(state.r);
        // The shift is integrated along the turn, as in the exponential map of a rigid motion: u =
        // (1, 0) with a quarter turn gives about (0.637, 0.637). At theta = 0 the formula would be
        // 0 / 0 and its limit is u itself.
        double vx = ux, vy = uy;
        if (theta != 0.0)
        {
            vx = (s * ux - (1.0 - c) * uy) / theta;
            vy = ((1.0 - c) * ux + s * uy) / theta;
        }
        // Relative scale factor of this step: d[3] = 0.02 gives 0.98, which multiplies both the
        // scale and the shift increment.
        const double a = similarity ? 1.0 - d[3] : 1.0;
        state.t[0] = static_cast<float>(state.t[0] + a * (old[0] * vx + old[1] * vy));
        state.t[1] = static_cast<float>(state.t[1] + a * (old[2] * vx + old[3] * vy));
        if (similarity)
        {
            state.s = static_cast<float>(state.s * a);
            // The composed rotation drifts from a rotation in float; the
            // similarity takes it back to the rotation of its angle.
            const float angle = std::atan2(state.r[2], state.r[0]);
            state.r[0] = std::cos(angle);
            state.r[1] = -std::sin(angle);
            state.r[2] = std::sin(angle);
            state.r[3] = std::cos(angle);
            OrthonormaliseRows(state.r);
        }

        // Count and residual were measured with the warp before this step, whereas the state
        // already contains the step.
        result.pixelCount = equations.count;
        result.meanResidual = equations.count < 1 ? 1e9f : static_cast<float>(equations.errorSum / equations.count);
        if (firstError == 0.0 && equations.errorSum != 0.0)
            firstError = equations.errorSum;
        // Ends at the iteration limit, at a step no longer than 0.01 (pixels, radians and relative
        // scale taken together), or once the summed error is at most 1% of the first non-zero one,
        // for example 0.5 after 50.
        if (iteration >= maxIterations || norm2 <= 1e-4 ||
            (firstError != 0.0 && std::fabs(equations.errorSum / firstError) <= 0.01))
            return true;
    }
}
}

void computeImageGradients(const ImageBuffer& image, ImageBufferI16& gradX, ImageBufferI16& gradY)
{
    const int32_t width = image.width(), height = image.height();
    if (image.pixels() == nullptr || width <= 0 || height <= 0)
        return;
    // Sized first like the buffer and then like the image, so the planes share the buffer's shape
    // but report the image's size.
    for (ImageBufferI16* gradient : {&gradX, &gradY})
        if (!gradient->resize(image.bufferSize()) || !gradient->resize(image.size()))
            return;
    orvex::ipp::ImageGradient(image.pixels(), width, height, image.stride(), gradX.pixels(), gradY.pixels(),
                              gradX.bufferWidth());
    for (int32_t y = 0; y < height; ++y)
    {
        int16_t* rx = gradX.row(y);
        int16_t* ry = gradY.row(y);
        // Border pixels lack a neighbour; zeroing them here makes the border independent of what
        // the library call wrote there.
        if (y == 0 || y == height - 1)
        {
            std::memset(rx, 0, sizeof(int16_t) * static_cast<size_t>(width));
            std::memset(ry, 0, sizeof(int16_t) * static_cast<size_t>(width));
            continue;
        }
        rx[0] = ry[0] = 0;
        rx[width - 1] = ry[width - 1] = 0;
    }
}

bool alignRotationTranslation(const ImageBuffer& source, const ImageBuffer& templ, RigidTransform2D& transform,
                              AlignmentWorkspace& workspace, AlignmentResult& result, const RigidTransform2D& initial,
                              int32_t maxIterations)
{
    // The initial values are copied before transform is written, so both may be the same object.
    AlignmentState state{{initial.r00, initial.r01, initial.r10, initial.r11}, {initial.tx, initial.ty}, 1.0f};
    if (!Align(source, templ, state, false, workspace, result, maxIterations))
        return false;
    transform = {state.r[0], state.r[1], state.r[2], state.r[3], state.t[0], state.t[1]};
    return true;
}

bool alignSimilarity(const ImageBuffer& source, const ImageBuffer& templ, SimilarityTransform2D& transform,
                     AlignmentWorkspace& workspace, AlignmentResult& result, const SimilarityTransform2D& initial,
                     int32_t maxIterations)
{
    AlignmentState state{{initial.r00, initial.r01, initial.r10, initial.r11}, {initial.tx, initial.ty}, initial.s};
    if (!Align(source, templ, state, true, workspace, result, maxIterations))
        return false;
    transform = {state.r[0], state.r[1], state.r[2], state.r[3], state.t[0], state.t[1], state.s};
    return true;
}

void rigidWarpMatrix(const RigidTransform2D& transform, float cx, float cy, float m[6])
{
    // Works on a copy and orthonormalises it as Align does, so the matrix matches the one used for
    // warping during alignment.
    AlignmentState state{{transform.r00, transform.r01, transform.r10, transform.r11}, {transform.tx, transform.ty}, 1.0f};
    OrthonormaliseRows(state.r);
    WarpMatrix(state, false, cx, cy, m);
}

void similarityWarpMatrix(const SimilarityTransform2D& transform, float cx, float cy, float m[6])
{
    AlignmentState state{{transform.r00, transform.r01, transform.r10, transform.r11},
                         {transform.tx, transform.ty},
                         transform.s};
    OrthonormaliseRows(state.r);
    WarpMatrix(state, true, cx, cy, m);
}
}
