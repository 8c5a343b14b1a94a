#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The text verifiers' four built-in model tables, trained on regions and
// lines of DejaVu text rendered on cards (model A) and on drawn clutter
// without text (model B), with a fixed seed: the region stage runs with a
// verifier that accepts every region, so both classes see what the stage
// hands the verifiers; the group and gradient tests learn from the lines
// the detector's own grouping, fitting and line worker make of those
// regions (their character components and text masks), scored by the line
// classifier of the database builder's network, as the detector scores
// them.
namespace orvex::textmodel
{
struct TrainedModels
{
    std::vector<float> groupLong, groupShort, gradient, region;
    // Samples taken per class (A, B): region, gradient, short, long.
    int counts[4][2] = {};
    // The line classifier's network the lines were scored with (the
    // database builder's "TextDetector" model, as its bytes).
    std::vector<uint8_t> detectorNetwork;
};

bool TrainTextModels(TrainedModels& out);
// The C++ source defining the tables (exact hexadecimal literals).
std::string ModelSource(const TrainedModels& models);
}
