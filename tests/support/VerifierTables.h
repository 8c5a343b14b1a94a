#pragma once
// Verifier model tables for the text engine's tests and harnesses, in the
// built-in tables' packed layout: D features, M minor components, sigma2,
// bounds 0 .. 1, means meanA and meanB for every feature, identity
// eigenvectors and eigenvalues 1, 2, ... Header only.
#include <vector>

namespace orvex::test
{
inline std::vector<float> VerifierTable(int D, int M, float sigma2, float meanA, float meanB)
{
    std::vector<float> t{float(D), float(M), sigma2};
    t.insert(t.end(), D, 1.0f);  // max
    t.insert(t.end(), D, 0.0f);  // min
    for (float mean : {meanA, meanB})
    {
        t.insert(t.end(), D, mean);
        for (int i = 0; i < D; ++i)
            for (int k = 0; k < D; ++k)
                t.push_back(i == k ? 1.0f : 0.0f);
        for (int k = 0; k < D; ++k)
            t.push_back(float(k + 1));
    }
    return t;
}
}
