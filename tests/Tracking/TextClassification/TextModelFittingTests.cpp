/*
 * Checks the fitting of verifier models on generated samples: the eigen solver alone, then a whole
 * fit, then inputs that must be refused. The fit test trains on two classes, reads the table back
 * through the verifier's own view, and classifies fresh samples by the smaller of two distances.
 * This ties the trainer's table layout to the code that uses it at run time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Tracking/TextClassification/TextVerifiers.h"
#include "tools/TextModelTrainer/ModelFitting.h"

using namespace VRIX;
using orvex::textmodel::FitModelTable;
using orvex::textmodel::ModelSpec;

namespace
{
// Correlated samples: a class centre plus a shared direction of large
// spread and small independent noise.
std::vector<std::vector<float>> Samples(int D, float centre, float tilt, int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> big(0, 0.4f), small(0, 0.05f);
    std::vector<std::vector<float>> out;
    for (int n = 0; n < count; ++n)
    {
        // One draw shifts the whole sample: even positions move by t and odd ones by t * tilt.
        // Tilt 1 therefore makes neighbouring values rise together, and tilt -1 makes them move
        // apart.
        const float t = big(rng);
        std::vector<float> s(static_cast<size_t>(D));
        for (int i = 0; i < D; ++i)
            s[static_cast<size_t>(i)] = centre + t * (i % 2 ? tilt : 1.0f) + small(rng);
        out.push_back(s);
    }
    return out;
}

ModelSpec Spec(int D, int M)
{
    ModelSpec spec;
    spec.D = D;
    spec.M = M;
    spec.sigma2 = 1e-4f;
    spec.min.assign(static_cast<size_t>(D), 0.0f);
    spec.max.assign(static_cast<size_t>(D), 4.0f);
    return spec;
}
}

TEST(TextModelFitting, EigenDecompositionIsAscendingAndExact)
{
    const std::vector<double> m{4, 1, 0.5, 1, 3, 0.25, 0.5, 0.25, 1};
    std::vector<double> values, vectors;
    orvex::textmodel::SymmetricEigen(m, 3, values, vectors);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_LT(values[0], values[1]);
    EXPECT_LT(values[1], values[2]);
    // The eigenvalues of a matrix sum to its diagonal, here 4 + 3 + 1 = 8.
    EXPECT_NEAR(values[0] + values[1] + values[2], 8.0, 1e-9);  // the trace
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
        {
            // Eigenvectors are stored as columns, so element j of vector k is at j * 3 + k.
            // Comparing the matrix product with the scaled vector works whichever sign the solver
            // gives the vector.
            double mv = 0;
            for (int j = 0; j < 3; ++j)
                mv += m[static_cast<size_t>(i * 3 + j)] * vectors[static_cast<size_t>(j * 3 + k)];
            EXPECT_NEAR(mv, values[static_cast<size_t>(k)] * vectors[static_cast<size_t>(i * 3 + k)], 1e-9);
        }
}

TEST(TextModelFitting, FittedTableSeparatesItsClasses)
{
    // Classes with the same centre spread differently: only the fitted
    // covariances (not the means) tell them apart.
    const int D = 8;
    const ModelSpec spec = Spec(D, 1);
    std::vector<float> table;
    ASSERT_TRUE(FitModelTable(spec, Samples(D, 1.5f, 1.0f, 400, 1), Samples(D, 1.5f, -1.0f, 400, 2), table));
    VerifierModel model;
    ASSERT_TRUE(VerifierModel::view(table.data(), table.size(), model));
    // Variances must ascend together with their vectors, the order the eigen solver delivers.
    for (int k = 1; k < D; ++k)
        EXPECT_LE(model.variancesA[k - 1], model.variancesA[k]);
    int right = 0, total = 0;
    // Seeds 10 and 11 differ from the training seeds 1 and 2, so the score is not measured on the
    // fitted samples. The loop copies each sample because normalising changes it in place.
    for (int cls = 0; cls < 2; ++cls)
        for (auto s : Samples(D, 1.5f, cls ? -1.0f : 1.0f, 200, 10 + cls))
        {
            NormaliseFeatures(s.data(), D, model.min, model.max);
            const float dA =
                SubspaceModel::distance(s.data(), D, model.M, model.sigma2, model.meanA, model.vectorsA, model.variancesA);
            const float dB =
                SubspaceModel::distance(s.data(), D, model.M, model.sigma2, model.meanB, model.vectorsB, model.variancesB);
            // Class 0 is right when dA is smaller and class 1 when it is not, so a tie goes to
            // class 1.
            right += (cls == 0) == (dA < dB);
            ++total;
        }
    // With 400 samples in total, at least 380 must be right.
    EXPECT_GE(right, total * 95 / 100);
}

TEST(TextModelFitting, RefusesWhatItCannotFit)
{
    const int D = 4;
    const auto good = Samples(D, 1, 1, 10, 3);
    auto shortSample = good, nonFinite = good;
    shortSample[3].pop_back();
    nonFinite[2][1] = NAN;
    ModelSpec flatBound = Spec(D, 1), tooManyMinor = Spec(D, D);
    // Position 2 now has equal bounds, a range of zero width that leaves nothing to scale by.
    flatBound.max[2] = flatBound.min[2];
    const struct
    {
        // Each case spoils either the spec or the first class; the second class is valid
        // throughout, so a refusal comes from the one spoiled input.
        ModelSpec spec;
        std::vector<std::vector<float>> a;
    } cases[] = {{Spec(D, 1), shortSample}, {Spec(D, 1), nonFinite}, {Spec(D, 1), {good[0]}},
                 {flatBound, good},         {tooManyMinor, good}};
    for (const auto& c : cases)
    {
        // The single element put in beforehand shows that a refused fit does not resize the
        // caller's table.
        std::vector<float> table{7};
        EXPECT_FALSE(FitModelTable(c.spec, c.a, good, table));
        EXPECT_EQ(table.size(), 1u);
    }
}
