#pragma once
#include <cstdint>
#include <vector>

// The verifiers' model tables fitted to training features: each class's
// mean, covariance and its eigen-decomposition, packed in the layout the
// verifiers read (D, M, sigma2, max, min, meanA, vectorsA, variancesA,
// meanB, vectorsB, variancesB).
namespace orvex::textmodel
{
struct ModelSpec
{
    int32_t D = 0;
    int32_t M = 0;
    float sigma2 = 0;
    std::vector<float> max;  // D normalisation bounds
    std::vector<float> min;
};

// Samples are raw feature vectors of D values (class A accepted, B
// rejected); they are normalised with the spec's bounds as the verifiers
// normalise before fitting. Eigenvalues come ascending, each at least
// sigma2 (a flat direction would otherwise dominate every distance). False,
// table untouched, when the spec is inconsistent, a class has fewer than
// two samples or a sample has another length or a non-finite value.
bool FitModelTable(const ModelSpec& spec, const std::vector<std::vector<float>>& samplesA,
                   const std::vector<std::vector<float>>& samplesB, std::vector<float>& table);

// Eigenvalues (ascending) and eigenvectors (row-major, column k is vector
// k) of a symmetric n x n matrix, by cyclic Jacobi rotations.
void SymmetricEigen(std::vector<double> matrix, int32_t n, std::vector<double>& values,
                    std::vector<double>& vectors);
}
