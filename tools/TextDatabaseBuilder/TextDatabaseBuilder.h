#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Text-recognition databases as the kit's text engine loads them: character
// decoder trees trained on DejaVu glyphs (one tree per decoder kind),
// "wordlist.xml" and the archive, signed like the kit's data sets.
namespace orvex::tools
{
class DataSetSigner;
}

namespace VRIX
{
struct ByteImage;
}

namespace orvex::textdb
{
// A decoder tree node as written (the model file's layout, depth first).
struct TreeNodeSpec
{
    int32_t inputDim = 0;
    int32_t projDim = 0;  // 0: a leaf
    int32_t reserved1 = 0, reserved2 = 0;
    std::vector<std::pair<uint16_t, int32_t>> labels;
    std::vector<float> projection;  // projDim x inputDim
    std::vector<float> centres;     // children x projDim
    std::vector<float> valueA, valueB, radius, enabled;
    std::vector<float> mean, variance;  // leaves
    std::vector<TreeNodeSpec> children;
};

// The model file: a 4-byte header, then the nodes depth first.
std::vector<uint8_t> DecoderTreeBytes(const TreeNodeSpec& root);

struct TrainingOptions
{
    // Pixel sizes, turns (degrees) and fonts of the rendered glyphs.
    std::vector<int32_t> sizes{13, 15, 20, 24, 32, 36, 46, 52};
    std::vector<float> turns{-3.0f, -1.0f, 1.0f, 3.0f};
    std::vector<std::string> fonts{"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf"};
    // Glyphs drawn this large are also learnt with their ink grown by a
    // pixel: the line worker resamples each line to 48 rows and its
    // thresholds take the blended stroke edges as ink, so the cells it
    // hands the trees have strokes about half as thick again as a sharp
    // rendering's.
    int32_t grownFromSize = 32;
    // Cards seen tilted back by up to 30 degrees shrink their lines' height
    // by up to cos 30: rectified to a fixed height, their glyphs come out up
    // to 1 / cos 30 (about 1.15) times as wide.
    float widening = 0.15f;
    // Cards turned by up to 10 degrees: the line's rectification keeps its
    // ends upright, so its glyphs come out slanted by up to tan 10 (about
    // 0.18 columns per row) one way or the other. Glyphs drawn from
    // grownFromSize on learn it.
    float slant = 0.18f;
    int32_t projectionRows = 48;
    int32_t innerProjectionRows = 16;
    // Members within this factor of a neighbouring centre train it too.
    float spill = 1.1f;
    int32_t branching = 8;
    // A cluster of one character (or of one look-alike set of the
    // letter-case restoration) becomes a leaf once it holds at most this
    // many glyphs (so that leaf counts stay comparable). A leaf holding one
    // letter of a pair drawn alike but for size ("s"/"S") also learns a few
    // of its partner's nearest glyphs.
    size_t pureLeafSize = 6;
    uint32_t seed = 20270101;
};

// The trained characters: a-z, A-Z, 0-9 and 20 punctuation marks.
const std::u16string& TrainedCharacters();

// A character cell image as the engine classifies it (ink 0 on 255, a
// margin of background around the glyph) from a rendering of one character.
struct CellImage
{
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // The glyph's vertical extent against the font's lines, as the line
    // recogniser classes a cell: 1 descender, 2 ascender or capital, 3
    // x-height only, 0 both.
    int32_t extent = 0;
};
bool RenderCell(char16_t character, const std::string& font, int32_t size, float turn, int32_t blur, float noise,
                uint32_t seed, CellImage& out);
// The cell as the engine's image; false (image empty) when it has no pixels.
bool ToByteImage(const CellImage& cell, VRIX::ByteImage& image);

// The trees of both kinds ("dejavu_4transmeshr", "dejavu_4trans") with
// their names, trained with fixed seeds.
struct TrainedModel
{
    std::string name;
    std::vector<uint8_t> bytes;
    int32_t leaves = 0;
    // The index section that lists it.
    std::string section = "CharDecoder";
};
bool TrainDecoderTrees(const TrainingOptions& options, std::vector<TrainedModel>& out, std::string& error);

// A verifier table that accepts every region (no minor component, every
// direction a vanishing variance with zero eigenvectors, so each distance is
// the same large negative constant): the lines the detector would rectify
// from clutter, before any verifier.
std::vector<float> AcceptAllRegionTable();

// The line classifier's "TextDetector" model: a network of 24 inputs, 16
// hidden units and two outputs (the first: text) trained by plain
// back-propagation on the classifier's window features of rendered lines
// against clutter and drawings, with its normalisation constants.
bool TrainDetectorNetwork(uint32_t seed, TrainedModel& out, std::string& error);
// Those network bytes as that model (what the trainer of the verifiers'
// built-in tables writes beside them), refused unless the kit's line
// classifier loads them: the check the kit makes of a database's network.
bool DetectorNetworkModel(std::vector<uint8_t> bytes, TrainedModel& out, std::string& error);

// A word list (single words and phrases of words between blanks) as the
// database's "WordDecoder" models: "words" and, when the list holds
// phrases, "compound_words".
std::vector<TrainedModel> WordListModels(const std::vector<std::u16string>& entries);

// "wordlist.xml" naming the models (version "2.0"): character decoders,
// then those of further sections as {section, name}.
std::string WordListIndex(const std::vector<std::string>& charDecoders,
                          const std::vector<std::pair<std::string, std::string>>& others = {});
// The archive of the index and the models, signed (the signature over every
// byte before it appended); empty on failure. Deflate false stores the
// members: for a database made to be read at once, whose decoder trees
// (about 100 MB) take seconds to deflate and shrink by a tenth.
std::vector<uint8_t> DatabaseBytes(const std::vector<TrainedModel>& models, const orvex::tools::DataSetSigner& signer,
                                   bool deflate = true);
}
