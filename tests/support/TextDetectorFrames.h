#pragma once
// Camera-like frames of printed paragraphs for the text detector's tests:
// 1-5 lines of 1-6 words of DejaVu text on a card, tilted to 30 degrees and
// turned to 10 over clutter, with each word's quad carried through the
// warp; and a detector whose network comes from a database the builder
// trains (header only: programs that link the detector, the builder and the
// detection fixtures use it).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/TextClassification/MserRegionExtractor.h"
#include "Tracking/TextDetection/Detector/TextDetector.h"
#include "Tracking/TextDetection/Engine/TextDatabase.h"
#include "tests/support/ProcessorCount.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TextRendering.h"
#include "tests/support/WarpedFrames.h"

namespace orvex::test
{
struct Quad
{
    float x[4], y[4];  // TL, TR, BR, BL
};

struct TrueLine
{
    std::vector<Quad> words;
    float xHeight = 0;  // in the frame
    // Per word: its printed text and each character's ink centre in the
    // frame (its columns' middle on the line's middle ink row).
    std::vector<std::u16string> texts;
    std::vector<std::vector<std::pair<float, float>>> centres;
};

struct ParagraphFrame
{
    VRIX::ByteImage image;
    std::vector<TrueLine> lines;
};

inline const char16_t kLetters[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHKLMNOPRSTUVWXYZ0123456789";

// 1-5 lines of 1-6 words on a card seen tilted and turned over clutter;
// each word's quad from its ink columns and its line's ink rows, carried
// through the warp. Words are random letters, or drawn from vocabulary.
inline ParagraphFrame MakeParagraphFrame(uint32_t index, bool withText = true,
                                         const std::vector<std::u16string>* vocabulary = nullptr)
{
    std::mt19937 rng(index * 104729u + 11u);
    const orvex::test::WarpCamera camera;
    ParagraphFrame frame;
    orvex::test::WarpOptions options;
    options.seed = index + 7;
    options.blur = index % 3 == 0;
    if (!withText)
    {
        const orvex::test::GreyFrame grey = orvex::test::RenderTargets({}, camera, options);
        VRIX::ByteImage::create(frame.image, grey.width, grey.height);
        for (int32_t y = 0; y < grey.height; ++y)
            std::copy_n(grey.pixels.data() + static_cast<size_t>(y) * grey.width, grey.width, frame.image.row(y));
        return frame;
    }
    const char* font = index % 2 ? "DejaVuSerif.ttf" : "DejaVuSans.ttf";
    const int32_t size = 22 + static_cast<int32_t>(rng() % 19);
    const int lineCount = 1 + static_cast<int>(rng() % 5);
    std::vector<orvex::test::RenderedText> rendered;
    std::vector<std::vector<std::pair<int, int>>> wordChars;  // [first, end) character indices
    std::vector<std::u16string> lineTexts;
    for (int l = 0; l < lineCount; ++l)
    {
        std::u16string text;
        std::vector<std::pair<int, int>> words;
        const int wordCount = 1 + static_cast<int>(rng() % 6);
        for (int w = 0; w < wordCount; ++w)
        {
            if (w)
                text += u' ';
            const int first = static_cast<int>(text.size());
            if (vocabulary != nullptr && !vocabulary->empty())
                text += (*vocabulary)[rng() % vocabulary->size()];
            else
            {
                const int len = 2 + static_cast<int>(rng() % 5);
                for (int k = 0; k < len; ++k)
                    text += kLetters[rng() % (std::size(kLetters) - 1)];
            }
            words.emplace_back(first, static_cast<int>(text.size()));
        }
        rendered.push_back(orvex::test::RenderTextLine(text, font, size));
        wordChars.push_back(words);
        lineTexts.push_back(text);
    }
    int32_t cardW = 0;
    for (const auto& r : rendered)
        cardW = std::max(cardW, r.width + 40);
    const int32_t lineH = rendered[0].height + size / 2;
    const int32_t cardH = lineCount * lineH + 40;
    std::vector<uint8_t> card(static_cast<size_t>(cardW) * cardH, 235);
    for (int l = 0; l < lineCount; ++l)
    {
        const auto& r = rendered[static_cast<size_t>(l)];
        for (int32_t y = 0; y < r.height; ++y)
            for (int32_t x = 0; x < r.width; ++x)
                card[static_cast<size_t>(20 + l * lineH + y) * cardW + 20 + x] =
                    static_cast<uint8_t>(30 + r.pixels[static_cast<size_t>(y) * r.width + x] * 205 / 255);
    }
    const bool lightOnDark = index / 2 % 2 == 1;
    if (lightOnDark)
        for (uint8_t& p : card)
            p = static_cast<uint8_t>(255 - p);
    const double side = std::max(cardW, cardH);
    const double scale = std::min(1.0, 560.0 / cardW);
    const float distance = static_cast<float>(camera.fx / (side * scale));
    const float tilt = static_cast<float>(rng() % 31), turn = static_cast<float>(static_cast<int>(rng() % 21) - 10);
    const orvex::test::WarpPose pose = orvex::test::TargetPose(turn, tilt, distance);
    const orvex::test::GreyFrame grey = orvex::test::RenderTargets({{&card, cardW, cardH, pose}}, camera, options);
    VRIX::ByteImage::create(frame.image, grey.width, grey.height);
    for (int32_t y = 0; y < grey.height; ++y)
        std::copy_n(grey.pixels.data() + static_cast<size_t>(y) * grey.width, grey.width, frame.image.row(y));
    const float* m = pose.m;
    // A card pixel's index is where the warp samples it (the frame's pixels
    // likewise sit at their indices).
    auto project = [&](double px, double py, float& fx, float& fy) {
        const double X = (px - cardW / 2.0) / side, Y = (cardH / 2.0 - py) / side;
        const double xc = m[0] * X + m[1] * Y + m[9], yc = m[3] * X + m[4] * Y + m[10], zc = m[6] * X + m[7] * Y + m[11];
        fx = static_cast<float>(camera.fx * xc / zc + camera.cx);
        fy = static_cast<float>(camera.fy * yc / zc + camera.cy);
    };
    for (int l = 0; l < lineCount; ++l)
    {
        const auto& r = rendered[static_cast<size_t>(l)];
        const double oy = 20 + l * lineH, ox = 20;
        TrueLine line;
        float ax, ay, bx, by;
        project(ox + r.width / 2.0, oy + r.baseline, ax, ay);
        // DejaVu's x-height is a little over half the pixel size.
        project(ox + r.width / 2.0, oy + r.baseline - 0.52 * size, bx, by);
        line.xHeight = std::hypot(ax - bx, ay - by);
        for (const auto& [first, end] : wordChars[static_cast<size_t>(l)])
        {
            int32_t left = INT32_MAX, right = INT32_MIN;
            for (int c = first; c < end; ++c)
            {
                const auto [a, b] = r.glyphColumns[static_cast<size_t>(c)];
                if (a < b)
                {
                    left = std::min(left, a);
                    right = std::max(right, b - 1);
                }
            }
            // The detector's lines have upright ends: a word's quad runs
            // from its leftmost to its rightmost warped ink pixel, its
            // corners on the warped top and bottom lines of the line's ink.
            float minX = 1e9f, maxX = -1e9f;
            for (int32_t y = r.inkTop; y < r.inkBottom; ++y)
                for (int32_t x = left; x <= right; ++x)
                    if (r.pixels[static_cast<size_t>(y) * r.width + x] < 128)
                    {
                        float fx, fy;
                        project(ox + x, oy + y, fx, fy);
                        minX = std::min(minX, fx);
                        maxX = std::max(maxX, fx);
                    }
            float tx0, ty0, tx1, ty1, bx0, by0, bx1, by1;
            project(ox, oy + r.inkTop, tx0, ty0);
            project(ox + r.width, oy + r.inkTop, tx1, ty1);
            project(ox, oy + r.inkBottom - 1, bx0, by0);
            project(ox + r.width, oy + r.inkBottom - 1, bx1, by1);
            auto at = [](float x0, float y0, float x1, float y1, float x) { return y0 + (y1 - y0) * (x - x0) / (x1 - x0); };
            Quad q;
            q.x[0] = q.x[3] = minX;
            q.x[1] = q.x[2] = maxX;
            q.y[0] = at(tx0, ty0, tx1, ty1, minX);
            q.y[1] = at(tx0, ty0, tx1, ty1, maxX);
            q.y[2] = at(bx0, by0, bx1, by1, maxX);
            q.y[3] = at(bx0, by0, bx1, by1, minX);
            line.words.push_back(q);
            std::vector<std::pair<float, float>> centres;
            for (int c = first; c < end; ++c)
            {
                const auto [a, b] = r.glyphColumns[static_cast<size_t>(c)];
                float fx, fy;
                project(ox + (a + b) / 2.0, oy + (r.inkTop + r.inkBottom) / 2.0, fx, fy);
                centres.emplace_back(fx, fy);
            }
            line.centres.push_back(centres);
        }
        line.texts.clear();
        for (const auto& [first, end] : wordChars[static_cast<size_t>(l)])
            line.texts.push_back(lineTexts[static_cast<size_t>(l)].substr(static_cast<size_t>(first),
                                                                          static_cast<size_t>(end - first)));
        frame.lines.push_back(line);
    }
    return frame;
}

// The largest coordinate difference of the four corners.
inline float CornerError(const Quad& truth, const VRIX::TextLine& line)
{
    float worst = 0;
    for (int k = 0; k < 4; ++k)
        worst = std::max({worst, std::fabs(truth.x[k] - static_cast<float>(line.quad[2 * k])),
                          std::fabs(truth.y[k] - static_cast<float>(line.quad[2 * k + 1]))});
    return worst;
}

// A detector whose network comes from a database the builder wrote.
struct LoadedDetector
{
    std::unique_ptr<VRIX::TextDetector> detector;
    explicit LoadedDetector(int processors)
    {
        orvex::test::SetUpTestFolders();
        const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
        const std::vector<uint8_t> bytes =
            orvex::textdb::DatabaseBytes({orvex::test::TrainedDetectorModel()}, *signer);
        const std::string path = orvex::test::TestPath("detector-" + std::to_string(processors) + ".zip");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
        VRIX::TextDatabase database;
        VRIX::TextDatabase::open(database, VRIX::StoragePath(path.c_str(), VRIX::kStorageFull));
        const VRIX::KitVector<VRIX::KitString> names = VRIX::TextDatabase::modelNames(database, VRIX::kSectionTextDetector);
        const VRIX::SmartPtr<VRIX::KitMemoryBuffer> model =
            names.empty() ? VRIX::SmartPtr<VRIX::KitMemoryBuffer>() : VRIX::TextDatabase::readFile(database, names[0]);
        VRIX::TextDatabase::close(database);
        const orvex::test::ProcessorCountScope count(processors);
        detector.reset(VRIX::TextDetector::create());
        // The flood engine takes the count when the frame size makes it: the
        // frames' size, so a detection of two processors floods on two threads.
        const orvex::test::WarpCamera camera;
        detector->extractor->configure(camera.width, camera.height);
        if (model && !detector->load(model->data(), model->size(), names[0].c_str()))
            detector.reset();
    }
};

struct Groups
{
    VRIX::KitVector<VRIX::TextLineGroup*> list;
    ~Groups() { VRIX::DestroyGroups(list); }
};
}
