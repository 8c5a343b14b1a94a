/*
 * Turns an image pyramid into matching lists of corner points and scores. extract locks, empties
 * the lists and calls run, which detects on the starting level and refines down to level 0,
 * leaving its result in m_Features; the grid, the per-cell cap or a plain copy then fills the
 * selected lists. Candidates keep the cell they were detected in through refinement, which the
 * sparse-cell refill and the final cap both use. The member lists are working storage shared by
 * the steps and reused between frames, so two steps must not run at once on one extractor.
 */
#include "Tracking/Image/GridFeatureExtractor.h"

#include <algorithm>
#include <cstdlib>

#include "Platform/ImagePrimitives/Fast9Suppressed.h"
#include "Platform/ImagePrimitives/ImageScale.h"

namespace VRIX
{
namespace
{
constexpr uint64_t kCandidateReserve = 2048;
constexpr uint64_t kSelectedReserve = 4096;
// Capacity handed to the library's detector for corners and scores. The portable path gets the
// same count, expressed as a share of the window's pixels.
constexpr uint64_t kLibraryCorners = 16384;
constexpr int32_t kCells = FeatureGrid::kCells;

// Grows both lists together, so that one index names the same feature in each.
void Append(KitVector<GridPoint>& points, KitVector<int32_t>& scores, const FeatureCandidate& c)
{
    points.pushBack({static_cast<float>(c.x), static_cast<float>(c.y)});
    scores.pushBack(c.score);
}

// The grid cell (row * 8 + column) of a candidate: its own, or by position
// for those detected without the grid; -1 outside.
int32_t CellIndex(const FeatureCandidate& c, KitSize level0)
{
    int32_t column = c.cellX, row = c.cellY;
    if (column < 0 || row < 0)
    {
        if (level0.width <= 0 || level0.height <= 0)
            return -1;
        // On a 640 x 480 level a candidate at (100, 100) gives 100 * 8 / 640 = 1.25 and 100 * 6 /
        // 480 = 1.25, so column 1, row 1 and index 9.
        const float fx = static_cast<float>(c.x) * (8.0f / static_cast<float>(level0.width));
        const float fy = static_cast<float>(c.y) * (6.0f / static_cast<float>(level0.height));
        if (!(fx >= 0 && fx < 8 && fy >= 0 && fy < 6))
            return -1;
        column = static_cast<int32_t>(fx);
        row = static_cast<int32_t>(fy);
    }
    // A cell brought along by the candidate is range-checked too, because the caller uses the
    // result as an array index.
    if (column > 7 || row > 5)
        return -1;
    return row * 8 + column;
}
}

GridFeatureExtractorConfig GridFeatureExtractorConfig::Slam()
{
    // Filled by position, so the values must follow the field order of the struct. They start
    // detection on level 1 and measure texture on level 2: a cell below 5 is skipped, 5-14 uses
    // FAST threshold 15, 15-39 uses 25, and 40 or more uses 35.
    return {1, 2, {17, 60, 80}, 2000, -1, 400, 1, 5, 15, 15, 25, 40, 35, 1, 0};
}

GridFeatureExtractorConfig GridFeatureExtractorConfig::Fusion()
{
    // Differs from Slam only in the total cap; the quota stays -1 and is resolved from the first
    // image's height.
    GridFeatureExtractorConfig config = Slam();
    config.maxFeatures = 200;
    return config;
}

int32_t ceilLog2(int32_t a)
{
    if (a < 2 || a > 65536)
        return 0;
    // For a = 5 the powers 1, 2 and 4 fall short and 8 does not, so the result is 3; an exact
    // power such as 8 also gives 3.
    int32_t s = 0;
    while ((1 << s) < a)
        ++s;
    return s;
}

int32_t cellTexture(const uint8_t* pixels, int32_t n, int32_t m, int32_t stride)
{
    // The last column and row serve only as neighbours, so an n x m region has (n - 1) * (m - 1)
    // measured pixels. A ramp rising 3 per column with equal rows yields 3.
    const int64_t area = static_cast<int64_t>(n - 1) * (m - 1);
    if (pixels == nullptr || n < 2 || m < 2 || area == 0)
        return 0;
    int64_t sum = 0;
    for (int32_t y = 0; y < m - 1; ++y)
    {
        const uint8_t* row = pixels + static_cast<int64_t>(y) * stride;
        const uint8_t* below = row + stride;
        for (int32_t x = 0; x < n - 1; ++x)
            sum += std::abs(row[x + 1] - row[x]) + std::abs(below[x] - row[x]);
    }
    // The mean is cut to a whole number, and the callers compare it with whole-number texture
    // limits.
    return static_cast<int32_t>(sum / area);
}

// Keeps the pointer, not a copy: the config must outlive the extractor, later changes to it take
// effect, and the resolved quota is written back through it.
GridFeatureExtractor::GridFeatureExtractor(GridFeatureExtractorConfig* config) : m_Config(config)
{
    m_SelectedPoints.reserve(kSelectedReserve);
    m_SelectedScores.reserve(kSelectedReserve);
    m_Corners.reserve(kLibraryCorners);
    m_Scores.reserve(kLibraryCorners);
    for (KitVector<FeatureCandidate>* list : {&m_Features, &m_Candidates, &m_Coarse, &m_Refill, &m_Refined})
        list->reserve(kCandidateReserve);
}

void GridFeatureExtractor::resolveCellQuota(GridFeatureExtractorConfig& config, KitSize level0)
{
    // Once resolved, the quota no longer follows the image: a first frame 480 high fixes it at 20,
    // and a later one 720 high keeps 20 rather than getting 28.
    if (config.cellQuota != -1)
        return;
    config.cellQuota = level0.height <= 599 ? 20 : level0.height <= 799 ? 28 : 35;
}

void GridFeatureExtractor::extract(const FeaturePyramid& pyramid, ExtractionTimings& timings, bool useGrid)
{
    KitLockGuard<KitMutex> hold(m_Mutex);
    // Cleared before the checks below, so that a call without a level 0 or a config returns with
    // empty lists and zero timings instead of the previous frame's.
    timings = {};
    m_SelectedPoints.resize(0);
    m_SelectedScores.resize(0);
    m_Features.resize(0);
    m_Candidates.resize(0);
    m_Coarse.resize(0);
    const ImageBuffer* level0 = pyramid.levels[0];
    if (level0 == nullptr || m_Config == nullptr)
        return;
    const KitSize size = {level0->width(), level0->height()};
    // Must come before detection and selection, since the refill step and the grid both read
    // cellQuota.
    resolveCellQuota(*m_Config, size);
    m_TotalWatch.start(true);
    detectAndRefine(pyramid, timings);
    if (useGrid)
    {
        fillFeatureGrid(m_Features, size, timings);
        // std::max keeps a negative cap from turning into a huge unsigned number, which would let
        // every feature through.
        if (m_Grid.selectedPoints.size() < static_cast<uint64_t>(std::max(m_Config->maxFeatures, 0)))
            for (uint64_t i = 0; i < m_Grid.selectedPoints.size(); ++i)
            {
                m_SelectedPoints.pushBack(m_Grid.selectedPoints[i]);
                m_SelectedScores.pushBack(static_cast<int32_t>(m_Grid.selectedScores[i]));
            }
        else
            capGridSelection(m_Grid.selectedPoints, m_Grid.selectedScores, size, m_Config->maxFeatures,
                             m_SelectedPoints, m_SelectedScores);
    }
    else if (m_Features.size() > static_cast<uint64_t>(std::max(m_Config->maxFeatures, 0)))
        selectByCellQuota(m_Features, m_Config->maxFeatures, size, m_SelectedPoints, m_SelectedScores);
    else
        for (const FeatureCandidate& c : m_Features)
            Append(m_SelectedPoints, m_SelectedScores, c);
    m_TotalWatch.stop();
    timings.total = m_TotalWatch.elapsedSeconds();
}

void GridFeatureExtractor::detectAndRefine(const FeaturePyramid& pyramid, ExtractionTimings& timings)
{
    run(pyramid, timings, false);
}

void GridFeatureExtractor::detectAndRefineInMask(const FeaturePyramid& pyramid, ExtractionTimings& timings)
{
    run(pyramid, timings, true);
}

// Shared body of the masked and unmasked detection. It reads levels and config afresh on each call
// and leaves its result in m_Features, whichever branch runs.
void GridFeatureExtractor::run(const FeaturePyramid& pyramid, ExtractionTimings& timings, bool masked)
{
    const GridFeatureExtractorConfig& config = *m_Config;
    // Mode 2 overrides the configured level count. Below, the threshold used is fastThreshold[3 -
    // levels], but only whole-image detection reads m_Threshold; cell detection picks its own from
    // the texture.
    const int32_t levels = config.detectionMode == 2 ? 1 : config.numDetectionLevels;
    auto level = [&](int32_t k) { return pyramid.levels[k]; };
    auto timed = [&](float& slot, auto step) {
        m_StepWatch.start(true);
        step();
        m_StepWatch.stop();
        slot = m_StepWatch.elapsedSeconds();
    };
    // detectWindow starts this watch without clearing it, once per window, so it has to be cleared
    // here for the sum to cover one run.
    m_MaskWatch.clearElapsed();
    // Adds the mask time in its destructor, so that each return below is covered, early ones
    // included.
    struct MaskTime
    {
        KitStopwatch& watch;
        float& slot;
        ~MaskTime() { slot += watch.elapsedSeconds(); }
    } maskTime{m_MaskWatch, timings.maskBuilding};
    if (levels < 1 || levels > 3 || level(levels - 1) == nullptr || level(0) == nullptr)
        return;
    if (levels == 1)
    {
        m_Threshold = config.fastThreshold[2];
        timed(timings.intoLevel0, [&] {
            detect(*level(0), level(1), m_Features, masked);
            if (config.detectionMode == 2)
                keepCentralEllipse(m_Features, m_Candidates, level(0)->width(), level(0)->height());
            else
                refineCandidates(*level(0), m_Features, m_Candidates, false);
            // Both filters write to m_Candidates because they empty their output before reading
            // their input; the swap brings the result back to m_Features without copying.
            m_Features.swap(m_Candidates);
        });
    }
    else if (levels == 2)
    {
        m_Threshold = config.fastThreshold[1];
        timed(timings.middleStep, [&] { detect(*level(1), level(2), m_Candidates, masked); });
        timed(timings.intoLevel0, [&] { refineCandidates(*level(0), m_Candidates, m_Features, true); });
        // The refill walks m_Features cell by cell, so it runs only after cell detection;
        // whole-image candidates carry cell -1.
        if (config.dynamicEnabled != 0 && config.boostSparseCells != 0)
            refillSparseCells(*level(0), level(1), masked);
    }
    else
    {
        m_Threshold = config.fastThreshold[0];
        timed(timings.coarsestDetection, [&] { detect(*level(2), level(3), m_Coarse, masked); });
        // Checked only here, so a pyramid lacking level 1 still reports the time of the coarsest
        // detection.
        if (level(1) == nullptr)
            return;
        timed(timings.middleStep, [&] { refineCandidates(*level(1), m_Coarse, m_Candidates, true); });
        timed(timings.intoLevel0, [&] { refineCandidates(*level(0), m_Candidates, m_Features, true); });
    }
}

void GridFeatureExtractor::detect(const ImageBuffer& level, const ImageBuffer* textureLevel,
                                  KitVector<FeatureCandidate>& out, bool masked)
{
    if (m_Config->dynamicEnabled != 0)
        detectCells(level, textureLevel, out, masked);
    else
        detectWholeImage(level, out, masked);
}

void GridFeatureExtractor::detectCells(const ImageBuffer& level, const ImageBuffer* textureLevel,
                                       KitVector<FeatureCandidate>& out, bool masked)
{
    // Emptied here because detectCell appends. The row-by-row cell order is relied on by
    // refillSparseCells, which finds each cell's features with one forward scan.
    out.resize(0);
    for (int32_t cellY = 0; cellY < 6; ++cellY)
        for (int32_t cellX = 0; cellX < 8; ++cellX)
            detectCell(level, textureLevel, cellX, cellY, out, masked);
}

void GridFeatureExtractor::detectCell(const ImageBuffer& level, const ImageBuffer* textureLevel, int32_t cellX,
                                      int32_t cellY, KitVector<FeatureCandidate>& out, bool masked)
{
    const GridFeatureExtractorConfig& config = *m_Config;
    const int32_t w = level.width(), h = level.height();
    // Ensures that each cell is at least one pixel wide and high.
    if (level.pixels() == nullptr || w < 8 || h < 6)
        return;
    const int32_t left = w * cellX / 8, top = h * cellY / 6, cw = w / 8, ch = h / 6;
    int32_t ratio = 1;
    if (masked)
    {
        const ImageBuffer& mask = m_Grid.suppressionMask;
        if (mask.pixels() == nullptr || mask.width() <= 0)
            return;
        // How many level pixels one mask pixel spans; it only affects the window height below.
        ratio = w / mask.width();
    }
    // FAST compares a ring of radius 3, so a window finds nothing in its outer 3 pixels, and 6
    // extra pixels let neighbouring windows meet. The width is also rounded to a multiple of 8 for
    // the library. A cell 80 wide gets 88; one 83 wide would get 88, only 5 more, and so gets 96.
    int32_t W = (cw + 8) / 8 * 8;
    if (W - cw < 6)
        W += 8;
    // Near the right edge the window is cut to the image and may lose its multiple of 8;
    // detectWindow then takes the portable path.
    W = std::min(W, w - left);
    // The extra 8 rows matter once the height is shifted down to mask rows: with a cell 80 high at
    // ratio 8, 86 >> 3 gives 10 mask rows covering 80 pixels, while 88 >> 3 gives 11 covering 88.
    const int32_t H = std::min(ch + (masked && (ratio == 4 || ratio == 8) ? 8 : 6), h - top);
    int32_t texture = 0;
    if (config.textureOnHalfLevel != 0)
    {
        if (textureLevel == nullptr || textureLevel->pixels() == nullptr)
            return;
        // The same cell in the coarser level's coordinates. On a level 320 wide, column 3 starts
        // at 120, so here at 60, and its width of 40 becomes 20. The clipping below keeps the
        // region inside a coarser level that was rounded down.
        const int32_t tx = w * cellX / 16, ty = h * cellY / 12;
        int32_t tw = std::min(cw, w - left) / 2, th = std::min(ch, h - top) / 2;
        tw = std::min(tw, textureLevel->width() - tx);
        th = std::min(th, textureLevel->height() - ty);
        texture = cellTexture(textureLevel->row(ty) + tx, tw, th, textureLevel->bufferWidth());
    }
    else
    {
        const int32_t tw = masked ? W : std::min(cw, w - left);
        texture = cellTexture(level.row(top) + left, tw, std::min(ch, h - top), level.bufferWidth());
    }
    // Flat cells are skipped outright. A region too small to measure has texture 0 and is skipped
    // as well when textureMin is positive.
    if (texture < config.textureMin)
        return;
    const int32_t threshold =
        texture < config.textureMid ? config.fastLow : texture < config.textureHigh ? config.fastMid : config.fastHigh;
    // A threshold of 0 switches detection off for that texture band.
    if (threshold == 0)
        return;
    detectWindow(level, left, top, W, H, threshold, static_cast<int16_t>(cellX), static_cast<int16_t>(cellY), out,
                 masked);
}

void GridFeatureExtractor::detectWholeImage(const ImageBuffer& level, KitVector<FeatureCandidate>& out, bool masked)
{
    out.resize(0);
    // Cell -1 marks the candidates as unassigned, so selection buckets them by position later.
    detectWindow(level, 0, 0, level.width(), level.height(), m_Threshold, -1, -1, out, masked);
}

void GridFeatureExtractor::detectWindow(const ImageBuffer& level, int32_t left, int32_t top, int32_t width,
                                        int32_t height, int32_t threshold, int16_t cellX, int16_t cellY,
                                        KitVector<FeatureCandidate>& out, bool masked)
{
    if (level.pixels() == nullptr || width <= 0 || height <= 0)
        return;
    const uint8_t* pixels = level.row(top) + left;
    const int32_t stride = level.bufferWidth();
    if (masked)
    {
        const ImageBuffer& mask = m_Grid.suppressionMask;
        // The shift from level to mask coordinates: a level 640 wide with a mask 80 wide gives 8,
        // so s = 3, and a window at x = 160 starts at mask column 20.
        const int32_t s = ceilLog2(level.width() / std::max(mask.width(), 1));
        const int32_t mw = width >> s, mh = height >> s;
        if (mw <= 0 || mh <= 0)
            return;
        m_MaskWatch.start(false);
        m_CellMask.fromImage(mask, left >> s, top >> s, mw, mh);
        m_MaskWatch.stop();
    }
    // Corners come back relative to the window, so its origin is added. The count is passed in
    // because the library path sizes the lists to full capacity and fills only the first n
    // entries.
    auto emit = [&](const CornerList& corners, const ScoreList& scores, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i)
            out.pushBack({left + corners[i].x, top + corners[i].y, cellX, cellY, scores[i]});
    };
    // The library's scored FAST with suppression, into the kept lists.
    if (width % 8 == 0 && width <= orvex::ipp::kMaxVectorWidth && stride >= width && threshold >= 0 &&
        threshold <= 255 && (!masked || m_CellMask.bits() != nullptr))
    {
        const int64_t bytes = orvex::ipp::Fast9SuppressedScratchBytes(height, static_cast<int32_t>(kLibraryCorners));
        if (m_Scratch.size() < static_cast<uint64_t>(bytes))
            m_Scratch.resize(static_cast<uint64_t>(bytes));
        m_KeptCorners.resize(kLibraryCorners);
        m_KeptScores.resize(kLibraryCorners);
        // The library takes the corners as a flat int32_t array starting at the first x, so the
        // element type must stay a packed x, y pair.
        int32_t* corners = &m_KeptCorners.data()->x;
        const int n =
            masked ? orvex::ipp::Fast9DetectScoredSuppressedMasked(
                         orvex::ipp::Fast9Mask{m_CellMask.bits(), m_CellMask.width(), m_CellMask.height(),
                                               m_CellMask.bytesPerRow()},
                         pixels, width, height, stride, threshold, 0, corners, m_KeptScores.data(),
                         static_cast<int32_t>(kLibraryCorners), m_Scratch.data(), bytes)
                   : orvex::ipp::Fast9DetectScoredSuppressed(pixels, width, height, stride, threshold, 0, corners,
                                                             m_KeptScores.data(), static_cast<int32_t>(kLibraryCorners),
                                                             m_Scratch.data(), bytes);
        // A negative result falls through to the portable steps, which overwrite the kept lists;
        // nothing has been emitted at that point, so no corner appears twice.
        if (n >= 0)
        {
            emit(m_KeptCorners, m_KeptScores, static_cast<uint64_t>(n));
            return;
        }
    }
    m_Corners.resize(0);
    m_Scores.resize(0);
    // For 640 x 480 this is 16384 / 307200, about 0.053. A cell window of 88 x 86 has only 7568
    // pixels, so the value exceeds 1 and is capped at the calls.
    const float fraction = static_cast<float>(kLibraryCorners) / static_cast<float>(static_cast<int64_t>(width) * height);
    if (masked)
        fast9DetectScoredInMask(m_CellMask, pixels, width, height, threshold, 0, m_Corners, m_Scores,
                                std::min(fraction, 1.0f), stride);
    else
        fast9DetectScored(pixels, width, height, threshold, 0, m_Corners, m_Scores, stride, std::min(fraction, 1.0f));
    fast9NonMaxSuppression(m_Corners, m_Scores, m_KeptCorners, m_KeptScores);
    emit(m_KeptCorners, m_KeptScores, m_KeptCorners.size());
}

void GridFeatureExtractor::refineCandidates(const ImageBuffer& level, const KitVector<FeatureCandidate>& in,
                                            KitVector<FeatureCandidate>& out, bool fromCoarser)
{
    // Empties the output first, so in and out must be different lists. Survivors keep their input
    // order and their cell, even if the search moves them across a cell border.
    out.resize(0);
    const int32_t w = level.width(), h = level.height();
    for (const FeatureCandidate& c : in)
    {
        // A coarse pixel covers two fine ones each way, and 2 * c + 1 takes the second. Coarse
        // (50, 30) becomes (101, 61), and the search covers x 99-103 and y 59-63.
        const int32_t cx = fromCoarser ? 2 * c.x + 1 : c.x, cy = fromCoarser ? 2 * c.y + 1 : c.y;
        // The 11 x 11 patch reaches 5 pixels to each side of the centre, so candidates nearer to
        // the border are dropped.
        if (cx < 5 || cy < 5 || cx >= w - 5 || cy >= h - 5)
            continue;
        int32_t bx = 0, by = 0, response = 0;
        if (!harrisSearch5x5(level, cx - 5, cy - 5, 0, bx, by, response) || response <= m_Config->harrisThreshold)
            continue;
        // Scales the FAST score by the corner response. Response 20480 gives k = 10, and with
        // score 41 the result is 10 * 20 = 200. A response of 2001 passes a threshold of 2000 but
        // shifts to 0, so k is raised to 1. With three levels this happens twice, the second time
        // on the first result.
        int32_t k = response >> 11;
        if (k == 0)
            k = 1;
        int64_t score = static_cast<int64_t>(k) * (c.score >> 1);
        // The cap keeps the score within the 16 bits that addCandidates narrows it to.
        if (score >= 32768)
            score = 32767;
        out.pushBack({bx, by, c.cellX, c.cellY, static_cast<int32_t>(score)});
    }
}

bool GridFeatureExtractor::harrisSearch5x5(const ImageBuffer& image, int32_t originX, int32_t originY, int32_t mode,
                                           int32_t& bestX, int32_t& bestY, int32_t& response)
{
    if (image.pixels() == nullptr || originX < 0 || originY < 0 || originX + 11 > image.width() ||
        originY + 11 > image.height())
        return false;
    // Copying makes the patch contiguous with a stride of 11, whatever the image's own row width.
    uint8_t patch[11 * 11];
    for (int32_t row = 0; row < 11; ++row)
        std::copy_n(image.row(originY + row) + originX, 11, patch + row * 11);
    // Gradient products of the 9 x 9 inner positions, then 1 4 6 4 1 down
    // and across (>> 8) to the 5 x 5 tensors, one response row at a time.
    CornerGradientSlot slots[9];
    for (int32_t row = 0; row < 9; ++row)
        cornerGradientRow(patch + (row + 1) * 11 + 1, 11, slots[row], 9);
    // Starting at -1 lets a response of 0 count, and the strict comparison keeps the first
    // position in row order when several tie.
    int32_t best = -1;
    for (int32_t row = 0; row < 5; ++row)
    {
        CornerTensorRow tensor;
        // Each pass sums the five gradient rows from slots + row on, so the last one, row 4, ends
        // at slot 8.
        cornerVerticalSum(slots + row, 0, tensor, 9);
        cornerHorizontalSum(tensor, 9);
        int32_t responses[kCornerStrip];
        cornerResponseRow(tensor, responses, 9, mode);
        for (int32_t column = 0; column < 5; ++column)
            if (responses[column] > best)
            {
                best = responses[column];
                // The border pixel needed for gradients and the two taken by the five-tap sum put
                // the first result at origin + 3; columns 0-4 are thus the patch centre at 5, plus
                // or minus 2.
                bestX = originX + column + 3;
                bestY = originY + row + 3;
            }
    }
    response = best;
    return best > -1;
}

void GridFeatureExtractor::refillSparseCells(const ImageBuffer& level, const ImageBuffer* textureLevel, bool masked)
{
    // A cell counts as sparse below a third of its quota: 20 gives 6, so cells with 0-5 features
    // are detected again. An unresolved -1 divides to 0 and refills nothing.
    const int32_t quota = m_Config->cellQuota / 3;
    // Taken before anything is appended, so the scan stops at the features that came from the
    // coarser level and never reads refilled ones.
    const uint64_t original = m_Features.size();
    uint64_t index = 0;
    for (int32_t cellY = 0; cellY < 6; ++cellY)
        for (int32_t cellX = 0; cellX < 8; ++cellX)
        {
            const uint64_t first = index;
            while (index < original && m_Features[index].cellX == cellX && m_Features[index].cellY == cellY)
                ++index;
            // The scan steps over exactly this cell's run and stays put for an empty cell. It must
            // advance even for cells that are skipped, or the following cells would not match.
            const uint64_t had = index - first;
            if (had >= static_cast<uint64_t>(quota))
                continue;
            m_Refill.resize(0);
            detectCell(level, textureLevel, cellX, cellY, m_Refill, masked);
            refineCandidates(level, m_Refill, m_Refined, false);
            for (const FeatureCandidate& c : m_Refined)
            {
                bool near = false;
                for (uint64_t i = first; i < index && !near; ++i)
                {
                    const int64_t dx = m_Features[i].x - c.x, dy = m_Features[i].y - c.y;
                    // Squared distance below 25 means closer than 5 pixels: an offset of (3, 3)
                    // gives 18 and is dropped, (3, 4) gives 25 and stays. Only the cell's original
                    // features are compared, not other refilled ones.
                    near = dx * dx + dy * dy < 25;
                }
                if (!near)
                    m_Features.pushBack(c);
            }
        }
}

void GridFeatureExtractor::keepCentralEllipse(const KitVector<FeatureCandidate>& in, KitVector<FeatureCandidate>& out,
                                              int32_t width, int32_t height)
{
    out.resize(0);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    for (const FeatureCandidate& c : in)
    {
        // The ellipse has half-axes of 0.4 times the width and height. At 640 x 480 these are 256
        // and 192 about (320, 240): (500, 240) gives 0.49 and stays, (500, 400) gives about 1.19
        // and goes.
        const float u = 2.0f / (0.8f * w) * (static_cast<float>(c.x) - 0.5f * w);
        const float v = 2.0f / (0.8f * h) * (static_cast<float>(c.y) - 0.5f * h);
        if (u * u + v * v < 1.0f)
            out.pushBack(c);
    }
}

// ---- selection

void GridFeatureExtractor::addCandidates(const KitVector<FeatureCandidate>& features)
{
    for (const FeatureCandidate& c : features)
        m_Grid.addCandidate({static_cast<float>(c.x), static_cast<float>(c.y)}, static_cast<uint16_t>(c.score));
}

void GridFeatureExtractor::limit(KitSize level0, int32_t limit)
{
    capGridSelection(m_Grid.selectedPoints, m_Grid.selectedScores, level0, limit, m_SelectedPoints, m_SelectedScores);
}

void GridFeatureExtractor::fillFeatureGrid(const KitVector<FeatureCandidate>& features, KitSize level0,
                                           ExtractionTimings& timings)
{
    // The grid is reset, filled and selected from in that order; resetting later would discard the
    // candidates just filed.
    m_StepWatch.start(true);
    m_Grid.reset(level0.width, level0.height);
    addCandidates(features);
    m_Grid.select(m_Config->cellQuota, -1);
    m_StepWatch.stop();
    timings.gridSelection = m_StepWatch.elapsedSeconds();
}

void GridFeatureExtractor::capGridSelection(const KitVector<GridPoint>& points, const KitVector<uint32_t>& scores,
                                            KitSize level0, int32_t limit, KitVector<GridPoint>& selectedPoints,
                                            KitVector<int32_t>& selectedScores)
{
    // Everything fits, so the points are copied unchanged, fractions included, and only the score
    // type is converted.
    if (limit >= 0 && static_cast<uint64_t>(limit) >= points.size())
    {
        selectedPoints = points;
        selectedScores.resize(0);
        for (uint64_t i = 0; i < scores.size(); ++i)
            selectedScores.pushBack(static_cast<int32_t>(scores[i]));
        return;
    }
    if (scores.size() != points.size() || level0.width <= 0 || level0.height <= 0)
        return;
    KitVector<FeatureCandidate> candidates;
    candidates.reserve(points.size());
    for (uint64_t i = 0; i < points.size(); ++i)
    {
        const GridPoint p = points[i];
        // Rebuilds candidates from the grid's output so that selectByCellQuota can share out the
        // limit. Coordinates are cut to whole pixels here, while the cell is worked out from the
        // exact position.
        const float fx = 8.0f / static_cast<float>(level0.width) * p.x;
        const float fy = 6.0f / static_cast<float>(level0.height) * p.y;
        const bool inside = fx >= 0 && fx < 8 && fy >= 0 && fy < 6;
        candidates.pushBack({static_cast<int32_t>(p.x), static_cast<int32_t>(p.y),
                             static_cast<int16_t>(inside ? static_cast<int32_t>(fx) : -1),
                             static_cast<int16_t>(inside ? static_cast<int32_t>(fy) : -1),
                             static_cast<int32_t>(scores[i])});
    }
    selectByCellQuota(candidates, limit, level0, selectedPoints, selectedScores);
}

void GridFeatureExtractor::selectByCellQuota(const KitVector<FeatureCandidate>& candidates, int32_t limit,
                                             KitSize level0, KitVector<GridPoint>& selectedPoints,
                                             KitVector<int32_t>& selectedScores)
{
    selectedPoints.resize(0);
    selectedScores.resize(0);
    // With room for all, the input order is kept and candidates outside the grid are included; the
    // capped path below drops those.
    if (limit >= 0 && static_cast<uint64_t>(limit) >= candidates.size())
    {
        for (const FeatureCandidate& c : candidates)
            Append(selectedPoints, selectedScores, c);
        return;
    }
    KitVector<FeatureCandidate> cells[kCells];
    for (const FeatureCandidate& c : candidates)
    {
        const int32_t cell = CellIndex(c, level0);
        if (cell >= 0)
            cells[cell].pushBack(c);
    }
    int64_t counts[kCells];
    for (int32_t i = 0; i < kCells; ++i)
        counts[i] = static_cast<int64_t>(cells[i].size());
    // Sorts a copy of the counts, ascending, so the cells themselves stay in grid order for the
    // output.
    std::sort(counts, counts + kCells);
    int64_t cap = 65535, sum = 0;
    for (int32_t j = 0; j < kCells; ++j)
    {
        // Cells below an equal share keep everything, and what they leave unused is divided among
        // the rest. With a limit of 100 and counts of 10, 80 and 80, the 10 is kept and the cap is
        // 90 / 2 = 45, for 100 in total. Division rounds down, so the total can fall short of the
        // limit but not exceed it.
        const int64_t share = (limit - sum) / (kCells - j);
        if (counts[j] > share)
        {
            cap = share;
            break;
        }
        sum += counts[j];
    }
    for (KitVector<FeatureCandidate>& cell : cells)
    {
        uint64_t keep = cell.size();
        if (static_cast<int64_t>(cell.size()) > cap)
        {
            // Only cells over the cap are sorted, best score first; the others stay in input
            // order. The stable sort makes equal scores fall the same way on each run.
            std::stable_sort(cell.begin(), cell.end(),
                             [](const FeatureCandidate& a, const FeatureCandidate& b) { return a.score > b.score; });
            keep = cap > 0 ? static_cast<uint64_t>(cap) : 0;
        }
        for (uint64_t i = 0; i < keep; ++i)
            Append(selectedPoints, selectedScores, cell[i]);
    }
}
}
