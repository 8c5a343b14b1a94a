/*
 * Estimates an essential matrix or a homography from point correspondences of two views by random
 * sampling with local refits. The two entry functions at the ends of their sections check the
 * count and hand over to the shared loop in run(), which draws samples, has the derived estimator
 * solve them, tests each model on a small window of other correspondences and sends only a
 * promising one to optimise() over the full set. Accepted inliers lower or raise the iteration
 * budget, and finish() has the last word on success. The loop's state lives in the estimator and
 * is reset at the start of run(), so one estimator serves one call at a time. Both error measures
 * are squared, and so compare against the squared threshold.
 */
#include "Tracking/SLAMTracking/Initialisation/TwoViewEstimators.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Tracking/SmartTerrain/Hooks/JacobiRows.h"

namespace VRIX
{
// Has to come before the first addRow() of a new fit, since the sums and the row count otherwise
// carry on from the previous one.
void clearAccumulator(NullVectorAccumulator& accumulator)
{
    accumulator = NullVectorAccumulator();
}

// Adds the row's outer product to the 9 x 9 normal matrix. Only the entries with k >= j are kept
// up to date; solveNullVector() mirrors them.
void addRow(NullVectorAccumulator& accumulator, const float row[9])
{
    for (int j = 0; j < 9; ++j)
        for (int k = j; k < 9; ++k)
            accumulator.normal[9 * j + k] += row[j] * row[k];
    ++accumulator.rows;
}

// The callers here read row i of rotation as the vector that belongs to values[i].
void jacobiSVD9(float matrix[81], float values[9], float rotation[81])
{
    JacobiRowsDecompose<9>(matrix, values, rotation);
}

// Finds the unit vector that the accumulated rows map closest to zero, which is the least-squares
// solution of a homogeneous system. The sign is arbitrary, and out is left alone on failure.
bool solveNullVector(NullVectorAccumulator& accumulator, float out[9])
{
    // Nine unknowns up to a common scale need eight equations. This counts rows, not rank:
    // repeated rows pass.
    if (accumulator.rows < 8)
        return false;
    // The decomposition gets a full symmetric copy, so normal keeps its sums.
    for (int j = 0; j < 9; ++j)
        for (int k = 0; k < 9; ++k)
            accumulator.work[9 * j + k] = k >= j ? accumulator.normal[9 * j + k] : accumulator.normal[9 * k + j];
    jacobiSVD9(accumulator.work, accumulator.values, accumulator.rotation);
    // The values are searched rather than taken as sorted.
    int smallest = 0;
    for (int i = 1; i < 9; ++i)
        if (accumulator.values[i] < accumulator.values[smallest])
            smallest = i;
    float length = 0.0f;
    for (int i = 0; i < 9; ++i)
        length += accumulator.rotation[9 * smallest + i] * accumulator.rotation[9 * smallest + i];
    length = std::sqrt(length);
    // Written as a negated comparison so that a NaN length fails too.
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    for (int i = 0; i < 9; ++i)
        accumulator.solution[i] = out[i] = accumulator.rotation[9 * smallest + i] / length;
    return true;
}

// ---- the sampling loop

TwoViewEstimator::TwoViewEstimator(int32_t sampleSize, uint32_t initialVerified,
                                   TwoViewEstimatorParameters values)
    : parameters(values), m_SampleSize(sampleSize), m_InitialVerified(initialVerified)
{
}

// Works out the outlier ratio at which the budget formula would ask for h iterations, 10% above
// the maximum. From that ratio on, budgetFor() skips the formula, whose logarithm nears zero
// there. With confidence 0.995, samples of 8 and a maximum of 500, h is 550 and the limit about
// 0.44. It must run before the first budgetFor().
void TwoViewEstimator::prepareBudget()
{
    const double p = parameters.confidence;
    double h = 1e9;
    if (parameters.maxIterations != 0)
        h = std::min(1e9, std::floor(double(parameters.maxIterations) * 1.1));
    m_LimitRatio = 1.0 - std::pow(1.0 - std::pow(1.0 - p, 1.0 / h), 1.0 / m_SampleSize);
}

// The number of samples needed to draw at least one free of outliers with the wanted confidence:
// log(1 - confidence) / log(1 - (1 - ratio)^sampleSize), rounded. At confidence 0.995 and ratio
// 0.3 that gives 19 for samples of 4 and 89 for samples of 8.
uint64_t TwoViewEstimator::budgetFor(double ratio) const
{
    double n = 1e9;
    if (ratio < m_LimitRatio)
    {
        const double inlierPower = std::pow(1.0 - ratio, m_SampleSize);
        const double denominator = std::log(1.0 - inlierPower);
        n = denominator < 0.0 ? std::floor(std::log(1.0 - double(parameters.confidence)) / denominator + 0.5) : 1e9;
        // Catches NaN as well as negatives, as the conversion to an unsigned integer below needs a
        // valid value. A ratio of 0 also yields 0 iterations; minIterations then keeps the loop
        // going.
        if (!(n >= 0.0))
            n = 0.0;
        n = std::min(n, 1e9);
    }
    uint64_t budget = uint64_t(n);
    // A maximum of 0 means no limit beyond the 1e9 above.
    if (parameters.maxIterations != 0 && parameters.maxIterations < budget)
        budget = parameters.maxIterations;
    return budget;
}

// Collects the indices whose error lies strictly below the squared threshold, in ascending order,
// and returns the sum of their errors. An infinite or NaN error fails the comparison and stays
// out.
float TwoViewEstimator::classify(const InitializerCorrespondence* correspondences, uint32_t n, const float model[9],
                                 KitVector<uint32_t>& list) const
{
    const float limit = parameters.threshold * parameters.threshold;
    list.truncate(0);
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
    {
        const float e = error(model, correspondences[i]);
        if (e < limit)
        {
            list.pushBack(i);
            sum += e;
        }
    }
    return sum;
}

// More inliers win and fewer lose. At equal counts the candidate needs an error sum at least about
// 0.1% lower, where errors are weighed, or a pretest larger than the one verified last.
bool TwoViewEstimator::acceptVerified(uint32_t count, float sum) const
{
    if (count != m_FinalInliers.size())
        return count > m_FinalInliers.size();
    return (m_WeighsErrors && sum < 0.999f * m_FinalError) || m_BestPretest.size() > m_VerifiedCount;
}

// Needs n >= sampleSize, because n - s is unsigned; both entry functions ensure it. Returns false
// when no model was accepted, when the buffer cannot grow, or when finish() declines.
bool TwoViewEstimator::run(const InitializerCorrespondence* correspondences, uint32_t n)
{
    const uint32_t s = uint32_t(m_SampleSize);
    m_Pretest.truncate(0);
    m_BestPretest.truncate(0);
    m_FinalInliers.truncate(0);
    m_PretestSum = 0.0f;
    m_BestSum = 1e6f;
    // The starting count is a hurdle: no model is verified before its pretest reaches it. For the
    // essential matrix that is 16 supporters besides the sample of 8, so with n = 20 the window
    // holds 12 others at most and run() ends without a model.
    m_VerifiedCount = m_InitialVerified;
    m_VerifiedError = 1e6f;
    m_FinalError = 1e6f;
    m_Iterations = 0;
    m_Found = false;
    m_FinalFitFailed = false;
    for (float& v : m_FinalModel)
        v = 0.0f;
    prepareBudget();
    m_OutlierRatio = parameters.outlierRatio;
    m_Required = budgetFor(m_OutlierRatio);
    // The pretest window: up to 40 correspondences after the sample, fewer when n is small.
    const uint32_t o = std::min<uint32_t>(n - s, 40);
    const float limit = parameters.threshold * parameters.threshold;
    // The extra o entries let the window of the last sample run past n without wrapping.
    if (!m_Buffer.resize(uint64_t(n) + o))
        return false;
    uint32_t stall = 0;
    float model[9];
    // Marks the indices used in the current window; it must be all zero again before the next
    // sample.
    std::vector<uint8_t> seen(n, 0);
    KitVector<uint32_t> verifiedList;
    // The minimum holds even when the budget falls below it, and is checked between samples as
    // well as between shuffles.
    auto done = [&] { return m_Iterations >= m_Required && m_Iterations >= parameters.minIterations; };
    while (!done())
    {
        for (uint32_t i = 0; i < n; ++i)
            m_Buffer[i] = i;
        for (uint32_t i = 0; i < o; ++i)
            m_Buffer[n + i] = i;
        for (uint32_t i = 0; i < n; ++i)
        {
            // Scales the random number to 0 up to just below n; for n = 10 the largest value is
            // about 9.9. With n in the millions float rounding swallows the 0.1 and the result can
            // be n itself, hence the clamp. std::rand() shares its state with the whole process,
            // so results depend on earlier draws.
            const float r = (float(n) - 0.1f) * (1.0f / 2147483648.0f) * float(std::rand());
            uint32_t j = uint32_t(r);
            if (j >= n)
                j = n - 1;
            std::swap(m_Buffer[i], m_Buffer[j]);
        }
        // One shuffle serves several disjoint samples: n = 20 with samples of 8 gives two, at 0
        // and 8, and leaves four entries undrawn. As the first n entries stay a permutation, a
        // sample never repeats an index.
        for (uint32_t g = 0; g + s <= n && !done(); g += s)
        {
            if (solveSample(correspondences, m_Buffer.data() + g, model))
            {
                m_Pretest.truncate(0);
                m_PretestSum = 0.0f;
                // The buffer's tail repeats indices 0 .. o - 1: a window
                // reaching it would count a correspondence twice, and the
                // refits and the final count would carry the copy.
                for (uint32_t i = g; i < g + s; ++i)
                    seen[m_Buffer[i]] = 1;
                // The sample itself is not counted, since its own model fits it nearly by
                // construction and would say nothing about support.
                for (uint32_t i = g + s; i < g + s + o; ++i)
                {
                    const uint32_t index = m_Buffer[i];
                    if (seen[index] != 0)
                        continue;
                    seen[index] = 1;
                    const float e = error(model, correspondences[index]);
                    if (e < limit)
                    {
                        m_Pretest.pushBack(index);
                        m_PretestSum += e;
                    }
                }
                // Clears just the entries this window touched, which costs less than wiping n
                // flags for each sample.
                for (uint32_t i = g; i < g + s + o; ++i)
                    seen[m_Buffer[i]] = 0;
                const uint64_t count = m_Pretest.size(), best = m_BestPretest.size();
                // The first solved sample with no supporters also lands here, as its sum of 0 is
                // below the initial 1e6.
                if (count > best || (count == best && m_PretestSum < m_BestSum))
                {
                    m_BestPretest.assign(m_Pretest);
                    m_BestSum = m_PretestSum;
                    for (int i = 0; i < 9; ++i)
                        m_BestModel[i] = model[i];
                    stall = 0;
                }
                else if (++stall >= 10 && (m_BestPretest.size() > m_VerifiedCount ||
                                           (m_BestPretest.size() == m_VerifiedCount && m_BestSum < m_VerifiedError)))
                {
                    float verified[9], sum = 0.0f;
                    // The return value is not needed here: both versions of optimise() fall back
                    // on the start model and list when a refit fails.
                    optimise(correspondences, n, m_BestPretest, m_BestModel, verified, verifiedList, sum);
                    if (acceptVerified(uint32_t(verifiedList.size()), sum))
                    {
                        m_FinalInliers.assign(verifiedList);
                        for (int i = 0; i < 9; ++i)
                            m_FinalModel[i] = verified[i];
                        m_FinalError = sum;
                        m_OutlierRatio = 1.0 - double(m_FinalInliers.size()) / double(n);
                        // The measured share replaces the assumed one: 70 inliers of 100 give a
                        // ratio of 0.3 and, at confidence 0.995 with samples of 8, a budget of 89.
                        m_Required = budgetFor(m_OutlierRatio);
                        m_Found = true;
                    }
                    // Set after acceptVerified(), which compares the best pretest with the
                    // previous count. It is updated even for a rejected candidate, so the same
                    // pretest is not verified again.
                    m_VerifiedCount = uint32_t(m_BestPretest.size());
                    m_VerifiedError = m_BestSum;
                    stall = 0;
                }
            }
            // A sample without a usable model counts too; otherwise degenerate input would keep
            // the loop from ending.
            ++m_Iterations;
        }
    }
    // A better pretest was still waiting when the budget ran out. One more refit then starts from
    // the accepted model and inliers, and its result replaces them without going through
    // acceptVerified().
    if (m_Found && (m_BestPretest.size() > m_VerifiedCount ||
                    (m_BestPretest.size() == m_VerifiedCount && m_BestSum < m_VerifiedError)))
    {
        float verified[9], sum = 0.0f;
        const KitVector<uint32_t> start(m_FinalInliers);
        if (optimise(correspondences, n, start, m_FinalModel, verified, verifiedList, sum))
        {
            m_FinalInliers.assign(verifiedList);
            for (int i = 0; i < 9; ++i)
                m_FinalModel[i] = verified[i];
            m_FinalError = sum;
        }
        else
            m_FinalFitFailed = true;
    }
    return m_Found && finish(n);
}

// ---- essential matrix

EssentialEstimator::EssentialEstimator() : TwoViewEstimator(8, 16, {0.004f, 0.995f, 0.5f, 25, 500, 1})
{
    // Lets acceptVerified() prefer the lower error sum between equal inlier counts.
    m_WeighsErrors = true;
}

// The Sampson error: the squared epipolar residual over the squared gradient, a first-order
// squared distance to the epipolar constraint. For a pure sideways motion, E = (0 0 0, 0 0 -1, 0 1
// 0), a vertical offset of 0.004 gives 0.004 squared over 2, or 0.000008.
float EssentialEstimator::error(const float E[9], const InitializerCorrespondence& c) const
{
    const float a0 = E[0] * c.x1 + E[1] * c.y1 + E[2];
    const float a1 = E[3] * c.x1 + E[4] * c.y1 + E[5];
    const float a2 = E[6] * c.x1 + E[7] * c.y1 + E[8];
    const float b0 = E[0] * c.x2 + E[3] * c.y2 + E[6];
    const float b1 = E[1] * c.x2 + E[4] * c.y2 + E[7];
    const float r = c.x2 * a0 + c.y2 * a1 + a2;
    const float denominator = a0 * a0 + a1 * a1 + b0 * b0 + b1 * b1;
    // No line to measure against: never an inlier.
    if (!(denominator > 0.0f))
        return INFINITY;
    return r * r / denominator;
}

// The coefficients of E, row by row, in the equation p2' E p1 = 0 with p = (x, y, 1).
static void TwoViewEstimatorEssentialRow(const InitializerCorrespondence& c, float row[9])
{
    row[0] = c.x2 * c.x1;
    row[1] = c.x2 * c.y1;
    row[2] = c.x2;
    row[3] = c.y2 * c.x1;
    row[4] = c.y2 * c.y1;
    row[5] = c.y2;
    row[6] = c.x1;
    row[7] = c.y1;
    row[8] = 1.0f;
}

// Linear fit over the listed correspondences; fails with fewer than eight. The result is not
// forced to the two equal singular values of a true essential matrix.
static bool TwoViewEstimatorFitEssential(NullVectorAccumulator& accumulator, const InitializerCorrespondence* correspondences,
                         const uint32_t* indices, uint64_t count, float E[9])
{
    clearAccumulator(accumulator);
    float row[9];
    for (uint64_t i = 0; i < count; ++i)
    {
        TwoViewEstimatorEssentialRow(correspondences[indices[i]], row);
        addRow(accumulator, row);
    }
    return solveNullVector(accumulator, E);
}

bool EssentialEstimator::solveSample(const InitializerCorrespondence* correspondences, const uint32_t* sample,
                                     float model[9])
{
    // A repeated correspondence would leave the system short of rank although eight rows were
    // added. Samples from run() are distinct already.
    if (parameters.indexCheck != 0)
        for (int i = 0; i < 8; ++i)
            for (int j = i + 1; j < 8; ++j)
                if (sample[i] == sample[j])
                    return false;
    return TwoViewEstimatorFitEssential(accumulator, correspondences, sample, 8, model);
}

// Alternates between fitting to the list and collecting inliers from all n, as long as the list
// grows strictly, which bounds the rounds. A refit that gains nothing is dropped: if 20 inliers
// become 26 and the next refit finds 26 again, the model and list of the first refit stand. When
// not even the first fit succeeds, the start model and list remain and the sum is 1e6.
float refineEssentialLocally(EssentialEstimator& estimator, const InitializerCorrespondence* correspondences,
                             uint32_t n, KitVector<uint32_t>& inliers, float model[9], KitVector<uint32_t>& out,
                             float thresholdSquared)
{
    const float saved = estimator.parameters.threshold;
    estimator.parameters.threshold = std::sqrt(thresholdSquared);
    KitVector<uint32_t> list(inliers), next;
    float sum = 1e6f, refit[9];
    while (TwoViewEstimatorFitEssential(estimator.accumulator, correspondences, list.data(), list.size(), refit))
    {
        float nextSum = 0.0f;
        next.truncate(0);
        const float limit = thresholdSquared;
        for (uint32_t i = 0; i < n; ++i)
        {
            const float e = estimator.error(refit, correspondences[i]);
            if (e < limit)
            {
                next.pushBack(i);
                nextSum += e;
            }
        }
        sum = nextSum;
        if (next.size() <= list.size())
            break;
        for (int i = 0; i < 9; ++i)
            model[i] = refit[i];
        list.swap(next);
    }
    estimator.parameters.threshold = saved;
    out.assign(list);
    return sum;
}

bool EssentialEstimator::optimise(const InitializerCorrespondence* correspondences, uint32_t n,
                                  const KitVector<uint32_t>& start, const float startModel[9], float model[9],
                                  KitVector<uint32_t>& list, float& sum)
{
    for (int i = 0; i < 9; ++i)
        model[i] = startModel[i];
    KitVector<uint32_t> inliers(start);
    sum = refineEssentialLocally(*this, correspondences, n, inliers, model, list,
                                 parameters.threshold * parameters.threshold);
    return true;
}

// Demands more inliers than the assumed share: with n = 100 and an outlier ratio of 0.5, 50 are
// too few and 51 suffice. raw is filled either way, so it is meaningful only after a true result.
bool EssentialEstimator::finish(uint32_t n)
{
    for (int i = 0; i < 9; ++i)
        raw[i] = m_FinalModel[i];
    return m_FinalInliers.size() > uint64_t(std::floor(double(n) * (1.0 - double(parameters.outlierRatio))));
}

bool estimateEssentialMatrix(EssentialEstimator& estimator, const InitializerCorrespondence* correspondences,
                             uint32_t n)
{
    // At least one correspondence beyond the sample has to remain for the pretest.
    if (n <= 8)
        return false;
    return estimator.run(correspondences, n);
}

// ---- homography

HomographyEstimator::HomographyEstimator() : TwoViewEstimator(4, 8, {1.0f, 0.995f, 0.7f, 25, 500, 0}) {}

// Squared transfer distance in the second view only, in the units of its coordinates. The bound on
// w has a fixed scale because solveSample() and the least-squares fit both deliver h[8] = 1;
// points mapped near infinity are never inliers.
float HomographyEstimator::error(const float h[9], const InitializerCorrespondence& c) const
{
    const float w = h[6] * c.x1 + h[7] * c.y1 + h[8];
    if (!(std::fabs(w) >= 1e-4f))
        return INFINITY;
    const float ex = c.x2 - (h[0] * c.x1 + h[1] * c.y1 + h[2]) / w;
    const float ey = c.y2 - (h[3] * c.x1 + h[4] * c.y1 + h[5]) / w;
    return ex * ex + ey * ey;
}

namespace
{
// Heckbert's projective map of the unit square onto a quadrilateral.
bool TwoViewEstimatorSquareToQuad(const double x[4], const double y[4], double m[9])
{
    // Corners (0,0), (1,0), (1,1), (0,1) go to points 0 to 3. Both sums vanish for a
    // parallelogram, where an affine map is enough. For (0,0), (1,0), (2,2), (0,1) they are both
    // 1, and g = h = -1/3 carries (1,1) to (2,2).
    const double sx = x[0] - x[1] + x[2] - x[3], sy = y[0] - y[1] + y[2] - y[3];
    if (std::fabs(sx) < 1e-13 && std::fabs(sy) < 1e-13)
    {
        const double affine[9] = {x[1] - x[0], x[2] - x[1], x[0], y[1] - y[0], y[2] - y[1], y[0], 0, 0, 1};
        for (int i = 0; i < 9; ++i)
            m[i] = affine[i];
        return true;
    }
    const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dy1 = y[1] - y[2], dy2 = y[3] - y[2];
    const double det = dx1 * dy2 - dx2 * dy1;
    // Points 1, 2 and 3 lie on one line. The affine branch makes no such test, so callers must
    // check the map's determinant themselves.
    if (det == 0.0)
        return false;
    const double g = (sx * dy2 - dx2 * sy) / det, h = (dx1 * sy - sx * dy1) / det;
    const double map[9] = {x[1] - x[0] + g * x[1], x[3] - x[0] + h * x[3], x[0],
                           y[1] - y[0] + g * y[1], y[3] - y[0] + h * y[3], y[0],
                           g,                      h,                      1};
    for (int i = 0; i < 9; ++i)
        m[i] = map[i];
    return true;
}

double TwoViewEstimatorDeterminant3(const double m[9])
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

float TwoViewEstimatorCross2(float ax, float ay, float bx, float by)
{
    return ax * by - ay * bx;
}
}

// Goes from the first quadrilateral back to the unit square and on to the second. H is left
// unscaled, with a nonzero h[8] before the narrowing to float, so the caller can divide by it.
bool homographyFromFourPoints(const InitializerCorrespondence* sample[4], float H[9])
{
    double x1[4], y1[4], x2[4], y2[4];
    for (int i = 0; i < 4; ++i)
    {
        x1[i] = sample[i]->x1;
        y1[i] = sample[i]->y1;
        x2[i] = sample[i]->x2;
        y2[i] = sample[i]->y2;
    }
    double first[9], second[9];
    if (!TwoViewEstimatorSquareToQuad(x1, y1, first) || !TwoViewEstimatorSquareToQuad(x2, y2, second))
        return false;
    if (TwoViewEstimatorDeterminant3(first) == 0.0)
        return false;
    // The adjugate inverts the first map up to a scale, which H drops.
    const double adj[9] = {first[4] * first[8] - first[5] * first[7], first[2] * first[7] - first[1] * first[8],
                           first[1] * first[5] - first[2] * first[4], first[5] * first[6] - first[3] * first[8],
                           first[0] * first[8] - first[2] * first[6], first[2] * first[3] - first[0] * first[5],
                           first[3] * first[7] - first[4] * first[6], first[1] * first[6] - first[0] * first[7],
                           first[0] * first[4] - first[1] * first[3]};
    double h[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            h[3 * r + c] = second[3 * r] * adj[c] + second[3 * r + 1] * adj[3 + c] + second[3 * r + 2] * adj[6 + c];
    if (h[8] == 0.0 || !std::isfinite(h[8]))
        return false;
    for (int i = 0; i < 9; ++i)
        H[i] = float(h[i]);
    return true;
}

bool HomographyEstimator::solveSample(const InitializerCorrespondence* correspondences, const uint32_t* sample,
                                      float model[9])
{
    const InitializerCorrespondence* p[4] = {&correspondences[sample[0]], &correspondences[sample[1]],
                                             &correspondences[sample[2]], &correspondences[sample[3]]};
    // Points 2 and 3 must each lie on the same side of the line through points 0 and 1 in both
    // views. With (0,0) and (1,0) fixed, (0,1) moving to (0,-1) turns the cross product from 1 to
    // -1, and the sample is dropped before the costlier solve.
    for (int q = 2; q < 4; ++q)
    {
        const bool first = TwoViewEstimatorCross2(p[1]->x1 - p[0]->x1, p[1]->y1 - p[0]->y1, p[q]->x1 - p[0]->x1,
                                  p[q]->y1 - p[0]->y1) > 0.0f;
        const bool second = TwoViewEstimatorCross2(p[1]->x2 - p[0]->x2, p[1]->y2 - p[0]->y2, p[q]->x2 - p[0]->x2,
                                   p[q]->y2 - p[0]->y2) > 0.0f;
        if (first != second)
            return false;
    }
    if (!homographyFromFourPoints(p, model))
        return false;
    const float h8 = model[8];
    for (int i = 0; i < 9; ++i)
        model[i] /= h8;
    double m[9];
    for (int i = 0; i < 9; ++i)
        m[i] = model[i];
    // With h[8] = 1 this rejects mirrored maps and near-singular ones, including a collapsed
    // second quadrilateral. A plain scaling by 0.2 has determinant 0.04 and passes; one by 0.05
    // has 0.0025 and fails. Infinite determinants need the second test.
    return TwoViewEstimatorDeterminant3(m) >= 0.01 && std::isfinite(TwoViewEstimatorDeterminant3(m));
}

// Solves for the eight entries besides H[8] = 1 through the normal equations. It minimises the
// algebraic error, with the denominator multiplied out, not the distance error() measures. On
// false H may be partly written.
bool fitHomographyLeastSquares(const InitializerCorrespondence* correspondences, const KitVector<uint32_t>& list,
                               float H[9])
{
    double A[64] = {}, b[8] = {};
    for (uint32_t index : list)
    {
        const InitializerCorrespondence& c = correspondences[index];
        // Each correspondence gives two equations, x2 * w and y2 * w against the numerators, so at
        // least four are needed.
        const double rows[2][8] = {{c.x1, c.y1, 1, 0, 0, 0, -double(c.x1) * c.x2, -double(c.y1) * c.x2},
                                   {0, 0, 0, c.x1, c.y1, 1, -double(c.x1) * c.y2, -double(c.y1) * c.y2}};
        const double rhs[2] = {c.x2, c.y2};
        for (int r = 0; r < 2; ++r)
            for (int j = 0; j < 8; ++j)
            {
                b[j] += rows[r][j] * rhs[r];
                for (int k = j; k < 8; ++k)
                    A[8 * j + k] += rows[r][j] * rows[r][k];
            }
    }
    // Cholesky on the upper triangle, L stored below the diagonal.
    double d[8];
    // The diagonal of L goes into d, so the normal matrix's upper triangle stays intact while the
    // factor fills the part below it.
    for (int i = 0; i < 8; ++i)
        for (int j = i; j < 8; ++j)
        {
            double s = A[8 * i + j];
            for (int k = 0; k < i; ++k)
                s -= A[8 * i + k] * A[8 * j + k];
            if (j == i)
            {
                // An empty, too short or degenerate list ends here with a pivot that is not
                // positive; NaN does as well.
                if (!(s > 0.0))
                    return false;
                d[i] = std::sqrt(s);
            }
            else
                A[8 * j + i] = s / d[i];
        }
    double y[8], x[8];
    // Forward substitution with L, then backward with its transpose, read from the same lower
    // entries with the indices swapped.
    for (int i = 0; i < 8; ++i)
    {
        double s = b[i];
        for (int k = 0; k < i; ++k)
            s -= A[8 * i + k] * y[k];
        y[i] = s / d[i];
    }
    for (int i = 7; i >= 0; --i)
    {
        double s = y[i];
        for (int k = i + 1; k < 8; ++k)
            s -= A[8 * k + i] * x[k];
        x[i] = s / d[i];
    }
    for (int i = 0; i < 8; ++i)
    {
        if (!std::isfinite(x[i]))
            return false;
        H[i] = float(x[i]);
    }
    H[8] = 1.0f;
    return true;
}

bool HomographyEstimator::optimise(const InitializerCorrespondence* correspondences, uint32_t n,
                                   const KitVector<uint32_t>& start, const float startModel[9], float model[9],
                                   KitVector<uint32_t>& list, float& sum)
{
    // A fit that fails ends the refits with the model and list before it;
    // the answer tells whether any fit succeeded.
    bool fitted = false;
    for (int i = 0; i < 9; ++i)
        model[i] = startModel[i];
    list.assign(start);
    KitVector<uint32_t> next;
    float refit[9];
    while (fitHomographyLeastSquares(correspondences, list, refit))
    {
        fitted = true;
        // The refit is adopted before the counts are compared, so when the loop stops for lack of
        // growth the model is the fit to the returned list.
        for (int i = 0; i < 9; ++i)
            model[i] = refit[i];
        sum = classify(correspondences, n, refit, next);
        if (next.size() <= list.size())
            break;
        list.swap(next);
    }
    return fitted;
}

// No inlier share is demanded here; only a failed closing refit in run() turns an accepted model
// down.
bool HomographyEstimator::finish(uint32_t)
{
    return !m_FinalFitFailed;
}

bool estimateHomography(HomographyEstimator& estimator, const InitializerCorrespondence* correspondences, uint32_t n)
{
    // Four points make the sample, and a fifth is the least the pretest can work with.
    if (n < 5)
        return false;
    return estimator.run(correspondences, n);
}
}
