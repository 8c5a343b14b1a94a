#pragma once
// Rendered text for the text engine's tests: a string or a character drawn
// with FreeType at a pixel size (ink box, baseline and glyph columns, turn,
// blur and noise) through the text-database builder's glyph rendering, the
// engine's images made of it, and the models the builder trains (once per
// test run, by a CTest fixture). Header only: tests,
// harnesses and benchmarks that link orvex_text_database_builder use it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/TextClassification/ShapeTable.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"
#include "Tracking/TextDetection/Engine/TextDatabase.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/GlyphRendering.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

namespace orvex::test
{
using orvex::textdb::RenderedText;
using orvex::textdb::RenderOptions;

inline RenderedText RenderTextLine(const std::u16string& text, const char* font, int32_t pixelSize, float turn = 0,
                                   int32_t blur = 0, float noise = 0, uint32_t seed = 1)
{
    RenderOptions options;
    options.fontPath = orvex::textdb::DejaVuFont(font);
    options.pixelSize = pixelSize;
    options.turnDegrees = turn;
    options.blurPasses = blur;
    options.noise = noise;
    options.seed = seed;
    RenderedText out;
    orvex::textdb::RenderText(text, options, out);
    return out;
}

// True when the cell (ink 0) holds background that the border's
// background does not reach (4-connected): an enclosed region.
inline bool EnclosesBackground(const VRIX::ByteImage& cell)
{
    const int32_t w = cell.width, h = cell.height;
    std::vector<uint8_t> reached(static_cast<size_t>(w) * h, 0);
    std::vector<int32_t> stack;
    auto push = [&](int32_t x, int32_t y) {
        if (x < 0 || y < 0 || x >= w || y >= h || reached[static_cast<size_t>(y) * w + x] || cell.row(y)[x] == 0)
            return;
        reached[static_cast<size_t>(y) * w + x] = 1;
        stack.push_back(y * w + x);
    };
    for (int32_t x = 0; x < w; ++x)
    {
        push(x, 0);
        push(x, h - 1);
    }
    for (int32_t y = 0; y < h; ++y)
    {
        push(0, y);
        push(w - 1, y);
    }
    while (!stack.empty())
    {
        const int32_t p = stack.back();
        stack.pop_back();
        push(p % w + 1, p / w);
        push(p % w - 1, p / w);
        push(p % w, p / w + 1);
        push(p % w, p / w - 1);
    }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (cell.row(y)[x] != 0 && !reached[static_cast<size_t>(y) * w + x])
                return true;
    return false;
}

// A character cell as the engine classifies it (ink 0 on 255) and its
// measured shape: the extent class from the glyph against the font's lines,
// an enclosed region from the cell itself.
struct RenderedCell
{
    VRIX::ByteImage image;
    VRIX::ShapeRecord shape;
};

inline RenderedCell RenderCellImage(char16_t c, const char* font, int32_t size, float turn = 0, int32_t blur = 0,
                                    float noise = 0, uint32_t seed = 1)
{
    RenderedCell out;
    orvex::textdb::CellImage cell;
    if (!orvex::textdb::RenderCell(c, font, size, turn, blur, noise, seed, cell))
        return out;
    orvex::textdb::ToByteImage(cell, out.image);
    VRIX::ShapeRecord::set(out.shape, EnclosesBackground(out.image) ? 1 : 0, cell.extent, 0, -1);
    return out;
}

// The models a test run's fixture wrote (write-text-models, in the folder
// ORVEX_TEXT_MODELS names), read back through the kit's database reader:
// those of the section, in the index's order; false when the database is
// missing or holds none. Without ORVEX_TEXT_MODELS (a program run by hand)
// the caller trains them itself.
inline bool ReadFixtureModels(const char* file, int32_t section, const char* sectionName,
                              std::vector<orvex::textdb::TrainedModel>& out)
{
    const char* folder = std::getenv("ORVEX_TEXT_MODELS");
    if (folder == nullptr)
        return false;
    const std::string path = std::string(folder) + "/" + file;
    VRIX::TextDatabase database;
    VRIX::TextDatabase::open(database, VRIX::StoragePath(path.c_str(), VRIX::kStorageFull));
    const VRIX::KitVector<VRIX::KitString> names = VRIX::TextDatabase::modelNames(database, section);
    for (const VRIX::KitString& name : names)
    {
        const VRIX::SmartPtr<VRIX::KitMemoryBuffer> bytes = VRIX::TextDatabase::readFile(database, name);
        if (!bytes)
            break;
        orvex::textdb::TrainedModel model;
        model.name = name.c_str();
        model.bytes.assign(bytes->data(), bytes->data() + bytes->size());
        model.section = sectionName;
        out.push_back(std::move(model));
    }
    VRIX::TextDatabase::close(database);
    return !out.empty() && out.size() == names.size();
}

inline bool FixtureModelsGiven()
{
    return std::getenv("ORVEX_TEXT_MODELS") != nullptr;
}

// The builder's trained character decoder trees, made once per test run
// (or per process without the fixture).
inline const std::vector<orvex::textdb::TrainedModel>& TrainedTextModels()
{
    static const std::vector<orvex::textdb::TrainedModel> models = [] {
        std::vector<orvex::textdb::TrainedModel> out;
        std::string error;
        if (FixtureModelsGiven())
            ReadFixtureModels("decoders.zip", VRIX::kSectionCharDecoder, "CharDecoder", out);
        else
            orvex::textdb::TrainDecoderTrees(orvex::textdb::TrainingOptions{}, out, error);
        return out;
    }();
    return models;
}

// The builder's "TextDetector" model (the line classifier's network), made
// once per test run (or per process without the fixture).
inline const orvex::textdb::TrainedModel& TrainedDetectorModel()
{
    static const orvex::textdb::TrainedModel model = [] {
        orvex::textdb::TrainedModel out;
        std::string error;
        std::vector<orvex::textdb::TrainedModel> read;
        if (!FixtureModelsGiven())
            orvex::textdb::TrainDetectorNetwork(20270102, out, error);
        else if (ReadFixtureModels("detector.zip", VRIX::kSectionTextDetector, "TextDetector", read))
            out = read[0];
        return out;
    }();
    return model;
}

// A whole recognition database signed by the signer: the builder's trained
// decoder trees and line classifier, and the words as its list. Its members
// are stored: the trees were read deflated from the run's fixture (the
// kit's reader inflating them), and deflating them again costs seconds a
// process.
inline std::vector<uint8_t> RecognitionDatabaseBytes(const std::vector<std::u16string>& words,
                                                     const orvex::tools::DataSetSigner& signer)
{
    std::vector<orvex::textdb::TrainedModel> models = TrainedTextModels();
    models.push_back(TrainedDetectorModel());
    for (const orvex::textdb::TrainedModel& m : orvex::textdb::WordListModels(words))
        models.push_back(m);
    return orvex::textdb::DatabaseBytes(models, signer, false);
}

// The path of a signed database of the decoder trees: the fixture's own,
// else one written into the test folder (a key made once per process).
inline std::string TrainedTextDatabasePath(const std::string& testFolderPath)
{
    if (FixtureModelsGiven())
        return std::string(std::getenv("ORVEX_TEXT_MODELS")) + "/decoders.zip";
    const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    const std::vector<uint8_t> bytes =
        signer != nullptr ? orvex::textdb::DatabaseBytes(TrainedTextModels(), *signer) : std::vector<uint8_t>();
    std::ofstream out(testFolderPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return !bytes.empty() && out.good() ? testFolderPath : std::string();
}

// A decoder tree whose every search ends in one leaf with these labels at
// distance mean^2 (its projection maps every cell to 0), as a "rules_4trans"
// model file.
inline std::vector<uint8_t> OneLeafTreeBytes(std::vector<std::pair<uint16_t, int32_t>> labels, float mean = 1.0f)
{
    orvex::textdb::TreeNodeSpec leaf;
    leaf.inputDim = 1;
    leaf.labels = std::move(labels);
    leaf.mean = {mean};
    leaf.variance = {0.95f};
    orvex::textdb::TreeNodeSpec root;
    root.inputDim = 256;
    root.projDim = 1;
    root.projection.assign(256, 0.0f);
    root.centres = {0};
    root.valueA = root.valueB = {0};
    root.radius = root.enabled = {1};
    root.children = {leaf};
    return orvex::textdb::DecoderTreeBytes(root);
}
}
