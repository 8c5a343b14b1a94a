#pragma once
// The two-view geometry of the SLAM initialiser: an essential matrix from
// eight-point samples and a homography from four-point samples, both by the
// same adaptive sampling loop (a shuffled buffer of indices, hypotheses
// pre-tested on at most 40 correspondences, promising ones verified on all
// with a local refit while the inlier set grows, the iteration budget
// shrinking as the inlier ratio improves), and the dense solvers behind
// them. Samples come from the process-wide rand, which is not seeded here.
// Single-threaded: an estimator belongs to its initialiser.
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// One correspondence: normalised, undistorted positions in the reference
// (x1, y1) and the current image (x2, y2).
struct InitializerCorrespondence
{
    float x1, y1, x2, y2;
};

// A^T A of rows of nine values (the upper triangle accumulated) and the
// null vector of the stack.
struct NullVectorAccumulator
{
    uint64_t rows = 0;
    float normal[81] = {};
    float values[9] = {};
    float work[81] = {};
    float rotation[81] = {};
    float solution[9] = {};
};

void clearAccumulator(NullVectorAccumulator& accumulator);
void addRow(NullVectorAccumulator& accumulator, const float row[9]);
// The unit vector of the smallest singular value: false below 8 rows.
bool solveNullVector(NullVectorAccumulator& accumulator, float out[9]);
// One-sided Jacobi decomposition of a 9 x 9 matrix in place: on return the
// input equals rotation^T diag(values) matrix, values descending.
void jacobiSVD9(float matrix[81], float values[9], float rotation[81]);

struct TwoViewEstimatorParameters
{
    float threshold;          // normalised units; inliers have error < threshold^2
    float confidence;
    float outlierRatio;       // the initial one
    uint64_t minIterations;
    uint64_t maxIterations;   // 0: none
    uint8_t indexCheck;       // reject samples holding an index twice
};

// The working state both estimators share (rebuilt by every run).
class TwoViewEstimator
{
public:
    TwoViewEstimator(int32_t sampleSize, uint32_t initialVerified, TwoViewEstimatorParameters parameters);
    virtual ~TwoViewEstimator() = default;

    TwoViewEstimatorParameters parameters;

    // The run over n correspondences (every index 0 .. n - 1).
    bool run(const InitializerCorrespondence* correspondences, uint32_t n);

    const float* model() const { return m_FinalModel; }
    const KitVector<uint32_t>& inliers() const { return m_FinalInliers; }
    uint64_t iterations() const { return m_Iterations; }
    uint64_t requiredIterations() const { return m_Required; }
    bool accepted() const { return m_Found; }
    // The iteration budget for an outlier ratio (this run's limit ratio).
    uint64_t budgetFor(double outlierRatio) const;
    double limitRatio() const { return m_LimitRatio; }
    // Fixes the limit ratio from the parameters (done by run).
    void prepareBudget();

    virtual float error(const float model[9], const InitializerCorrespondence& c) const = 0;
    // The sample's model, or false when the checks or the solver reject it.
    virtual bool solveSample(const InitializerCorrespondence* correspondences, const uint32_t* sample,
                             float model[9]) = 0;
    // The local refit from an inlier list and its model: the model, list
    // and error sum it ends with; false when no refit could be made (the
    // start's model and list are given back).
    virtual bool optimise(const InitializerCorrespondence* correspondences, uint32_t n,
                          const KitVector<uint32_t>& start, const float startModel[9], float model[9],
                          KitVector<uint32_t>& list, float& sum) = 0;
    // The verdict once the loop ran and something was accepted.
    virtual bool finish(uint32_t n) = 0;

protected:
    // The inliers of a model among all n, and their error sum.
    float classify(const InitializerCorrespondence* correspondences, uint32_t n, const float model[9],
                   KitVector<uint32_t>& list) const;
    bool acceptVerified(uint32_t count, float sum) const;

    int32_t m_SampleSize;
    uint32_t m_InitialVerified;
    KitVector<uint32_t> m_Buffer;
    KitVector<uint32_t> m_Pretest, m_BestPretest;
    float m_PretestSum = 0, m_BestSum = 1e6f;
    float m_BestModel[9] = {};
    uint32_t m_VerifiedCount = 0;
    float m_VerifiedError = 1e6f;
    KitVector<uint32_t> m_FinalInliers;
    float m_FinalModel[9] = {};
    float m_FinalError = 1e6f;
    uint64_t m_Iterations = 0;
    uint64_t m_Required = 0;
    double m_OutlierRatio = 0;
    double m_LimitRatio = 1;
    bool m_Found = false;
    bool m_FinalFitFailed = false;
    // Equal inlier counts are decided by the error sum too.
    bool m_WeighsErrors = false;
};

// x2^T E x1 = 0, Sampson error; more than half the correspondences must
// end as inliers.
class EssentialEstimator final : public TwoViewEstimator
{
public:
    EssentialEstimator();

    float error(const float model[9], const InitializerCorrespondence& c) const override;
    bool solveSample(const InitializerCorrespondence* correspondences, const uint32_t* sample,
                     float model[9]) override;
    bool optimise(const InitializerCorrespondence* correspondences, uint32_t n, const KitVector<uint32_t>& start,
                  const float startModel[9], float model[9], KitVector<uint32_t>& list, float& sum) override;
    bool finish(uint32_t n) override;

    NullVectorAccumulator accumulator;
    // For the pose: the raw estimate, its projection onto the essential
    // matrices and the factors of that projection (E = U diag(1, 1, 0) V^T).
    float raw[9] = {};
    float projected[9] = {};
    float U[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float Vt[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// x2 ~ H x1, transfer error in the current image.
class HomographyEstimator final : public TwoViewEstimator
{
public:
    HomographyEstimator();

    float error(const float model[9], const InitializerCorrespondence& c) const override;
    bool solveSample(const InitializerCorrespondence* correspondences, const uint32_t* sample,
                     float model[9]) override;
    bool optimise(const InitializerCorrespondence* correspondences, uint32_t n, const KitVector<uint32_t>& start,
                  const float startModel[9], float model[9], KitVector<uint32_t>& list, float& sum) override;
    bool finish(uint32_t n) override;
};

// The essential local optimisation: refit to the list, reclassify all n,
// repeat while the list grows. Answers the error sum of the last improving
// refit (of the last refit when none improved).
float refineEssentialLocally(EssentialEstimator& estimator, const InitializerCorrespondence* correspondences,
                             uint32_t n, KitVector<uint32_t>& inliers, float model[9], KitVector<uint32_t>& out,
                             float thresholdSquared);
bool estimateEssentialMatrix(EssentialEstimator& estimator, const InitializerCorrespondence* correspondences,
                             uint32_t n);
bool estimateHomography(HomographyEstimator& estimator, const InitializerCorrespondence* correspondences,
                        uint32_t n);
// The homography taking the first four points of the sample (reference
// positions) onto their current positions, by way of the unit square.
bool homographyFromFourPoints(const InitializerCorrespondence* sample[4], float H[9]);
// h8 = 1 and the least-squares rest over the listed correspondences: false
// when the normal equations are not positive definite.
bool fitHomographyLeastSquares(const InitializerCorrespondence* correspondences, const KitVector<uint32_t>& list,
                               float H[9]);
}
