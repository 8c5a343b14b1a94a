// The edgel selection of a target: which of its many edgels the level
// searches use this frame. Cells in view are split into outline and
// interior cells and up to one edgel per orientation class is picked from
// each, so the selection spreads over the visible area with its border
// weighted; it is kept while the visible area stays about the same.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/CameraPoseModel.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// Life of an edgel's state: a rebuild sets all records to unused, pickFrom sets picked so that
// later passes skip the edgel, and those that reach the final selection become selected. Edgels
// picked but thinned out keep the picked state until the next rebuild. The level search also
// writes these numbers, 1 for an edgel it failed to match and 2 for one it found.
constexpr uint64_t kStateUnused = 0;
constexpr uint64_t kStateTried = 1;
constexpr uint64_t kStateSelected = 2;
constexpr uint64_t kStatePicked = 5;
// Updates that may keep a selection before it is rebuilt anyway.
constexpr uint64_t kMaxKeptUpdates = 7;
// cos 70 degrees: a cell of a curved target faces away beyond this.
constexpr float kFacingCosine = 0.342f;

// The pixel of a target point under the projector; false behind the camera
// (the projection would mirror it into the image).
bool SelectionProjects(const CameraPoseModel& projector, const float P[3], float& x, float& y)
{
    float camera[3];
    projector.transformPoint(P, camera);
    if (!(camera[2] > 0.0f))
        return false;
    float out[3];
    projector.project(P, out);
    x = out[0];
    y = out[1];
    return std::isfinite(x) && std::isfinite(y);
}

float SelectionUniform()
{
    // The division is done in double, and rounding to float can still give exactly 1 for values
    // just below 2^31. levelCandidates stays in range even then, because it scales by the last
    // index and not by the count.
    return static_cast<float>(static_cast<double>(RandomValue()) / 2147483648.0);
}
}

void EdgelSelector::reset()
{
    if (edgelStates != nullptr)
        for (EdgelSet::OrientationClass* state : *edgelStates)
            if (state != nullptr)
                state->state = kStateUnused;
    lastActiveCount = 0;
    // Makes the next update rebuild the selection even if the visible area looks unchanged.
    force = 1;
}

int32_t EdgelSelector::partOf(int64_t edgel) const
{
    // Edgel numbers run through the parts one after another, so each part's count is taken off
    // until the rest goes negative. With parts of 100 and 50 edgels, edgel 120 leaves 20, then
    // -30, and belongs to part 1. A number past the last edgel gives the part count itself, which
    // callers must range-check before indexing.
    for (uint64_t p = 0; p < parts.size(); ++p)
    {
        edgel -= parts[p].edgelCount;
        if (edgel < 0)
            return static_cast<int32_t>(p);
    }
    return static_cast<int32_t>(parts.size());
}

bool EdgelSelector::update(const CameraPoseModel& projector, const float levelSize[2], uint64_t maxSelected)
{
    // Selected edgels still unused or tried become tried, while those marked as found keep their
    // state.
    const uint64_t n = edgelCount();
    for (uint64_t s : selection)
        if (s < n)
            if (EdgelSet::OrientationClass* state = record(s))
                if (state->state == kStateUnused || state->state == kStateTried)
                    state->state = kStateTried;

    // Planar unless no cell's first edgel lies on z = 0.
    nonPlanar = 1;
    if (cells != nullptr && cells->size() >= kCells)
        for (uint32_t c = 0; c < kCells; ++c)
        {
            const KitVector<uint64_t>& cell = (*cells)[c];
            if (!cell.empty() && cell[0] < n && (*edgels)[cell[0]]->P[2] == 0.0f)
            {
                nonPlanar = 0;
                break;
            }
        }

    // Must be filled before reselect, whose cell marking reads it. A planar target leaves it all
    // zero, so no cell of it is dropped for facing away.
    std::fill(backFacing, backFacing + kCells, uint8_t{0});
    if (nonPlanar != 0 && cells != nullptr && cells->size() >= kCells)
    {
        const float* centre = projector.cameraCentre();
        for (uint32_t c = 0; c < kCells; ++c)
        {
            const KitVector<uint64_t>& cell = (*cells)[c];
            if (cell.empty() || cell[0] >= n)
                continue;
            const TargetEdgel& e = *(*edgels)[cell[0]];
            float d[3] = {centre[0] - e.P[0], centre[1] - e.P[1], centre[2] - e.P[2]};
            const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Cosine between the surface normal and the direction to the camera, taken at the
            // cell's first edgel for the whole cell. If the camera centre coincides with the edgel
            // the cosine is set to 0, which counts as facing away and avoids a division by zero.
            const float facing =
                length > 0.0f ? (d[0] * e.normal[0] + d[1] * e.normal[1] + d[2] * e.normal[2]) / length : 0.0f;
            backFacing[c] = facing < kFacingCosine ? 1 : 0;
        }
    }

    if (!reselect(projector, levelSize, maxSelected))
    {
        // The selection was kept, so selectedParts still matches it and is left alone.
        keptUpdates += 1;
        force = 0;
        return false;
    }
    // Rebuilt to run parallel to the selection: entry i is the part of selection[i].
    selectedParts.clear();
    selectedParts.reserve(selection.size());
    for (uint64_t s : selection)
        selectedParts.pushBack(static_cast<uint64_t>(partOf(static_cast<int64_t>(s))));
    return true;
}

// A shortcut for the cell marking: if the first edgels of four fixed cells all project strictly
// inside the image, the target is taken to be in view and no other cell is projected. An empty
// probe cell, or one behind the camera, answers false and leads to the cell-by-cell test.
bool EdgelSelector::probeCellsInView(const CameraPoseModel& projector, float width, float height) const
{
    if (cells == nullptr || cells->size() < kCells)
        return false;
    static constexpr uint32_t kProbes[4] = {0, 21, 440, 419};
    for (uint32_t c : kProbes)
    {
        const KitVector<uint64_t>& cell = (*cells)[c];
        if (cell.empty() || cell[0] >= edgelCount())
            return false;
        float x = 0, y = 0;
        if (!SelectionProjects(projector, (*edgels)[cell[0]]->P, x, y))
            return false;
        if (!(x > 0.0f && x < width && y > 0.0f && y < height))
            return false;
    }
    return true;
}

uint64_t EdgelSelector::markActiveCells(const CameraPoseModel& projector, float width, float height)
{
    std::fill(active, active + kCells, uint8_t{0});
    if (cells == nullptr || cells->size() < kCells)
        return 0;
    const uint64_t n = edgelCount();
    uint64_t count = 0;
    if (probeCellsInView(projector, width, height))
    {
        for (uint32_t c = 0; c < kCells; ++c)
        {
            // The condition is the whole OR. A planar target marks all cells, even empty ones,
            // which count towards the active area although pickFrom finds nothing in them; a
            // curved one marks filled cells that face the camera.
            active[c] = nonPlanar == 0 || (!(*cells)[c].empty() && backFacing[c] == 0) ? 1 : 0;
            count += active[c];
        }
        return count;
    }
    const float mx = margins[0], my = margins[1];
    for (uint32_t c = 0; c < kCells; ++c)
    {
        const KitVector<uint64_t>& cell = (*cells)[c];
        if (cell.empty() || backFacing[c] != 0)
            continue;
        // The middle entry of the cell's list stands for the cell. The margins widen the image on
        // all sides, so a cell whose middle lies slightly outside still counts.
        const uint64_t middle = cell[cell.size() / 2];
        float x = 0, y = 0;
        if (middle < n && SelectionProjects(projector, (*edgels)[middle]->P, x, y) && x > -mx && x < width + mx &&
            y > -my && y < height + my)
        {
            active[c] = 1;
            ++count;
        }
    }
    return count;
}

// Finds the outline by walking each row and column inwards from both ends and taking the first
// active cell met. A solid block of 5 by 5 active cells gives 16 outline and 9 interior cells.
// Inactive holes that lie between active cells are not outlined.
void EdgelSelector::splitOutline()
{
    const auto on = [this](uint32_t row, uint32_t column) { return active[row * kGrid + column] != 0; };
    bool wrapped = false;
    if (nonPlanar != 0)
    {
        uint32_t seam = 0;
        for (uint32_t r = 0; r + 1 < kGrid; ++r)
            seam += on(r, 0) && on(r + 1, 0) ? 1 : 0;
        // The visible side wraps around the texture's seam at column 0.
        wrapped = seam >= 6;
    }
    outlineCells.clear();
    const auto scanRow = [&](uint32_t row, int32_t from, int32_t to) {
        const int32_t step = to >= from ? 1 : -1;
        for (int32_t c = from;; c += step)
        {
            if (on(row, static_cast<uint32_t>(c)))
            {
                outlineCells.pushBack(row * kGrid + static_cast<uint32_t>(c));
                return;
            }
            if (c == to)
                return;
        }
    };
    const auto scanColumn = [&](uint32_t column, int32_t from, int32_t to) {
        const int32_t step = to >= from ? 1 : -1;
        for (int32_t r = from;; r += step)
        {
            if (on(static_cast<uint32_t>(r), column))
            {
                outlineCells.pushBack(static_cast<uint32_t>(r) * kGrid + column);
                return;
            }
            if (r == to)
                return;
        }
    };
    constexpr int32_t kLast = static_cast<int32_t>(kGrid) - 1;
    for (uint32_t row = 0; row < kGrid; ++row)
    {
        if (wrapped)
        {
            // With the visible area split over both ends of the texture, its borders face the
            // middle columns. The row scans therefore start in the middle and walk outwards; a
            // scan from the ends would take the seam for the border.
            scanRow(row, kLast / 2, kLast);
            scanRow(row, kLast / 2, 0);
        }
        else
        {
            scanRow(row, 0, kLast);
            scanRow(row, kLast, 0);
        }
    }
    for (uint32_t column = 0; column < kGrid; ++column)
    {
        scanColumn(column, 0, kLast);
        scanColumn(column, kLast, 0);
    }
    // A corner cell is met by a row scan and a column scan, so duplicates have to go; unique needs
    // the sorted order for that.
    std::sort(outlineCells.begin(), outlineCells.end());
    outlineCells.resize(static_cast<uint64_t>(std::unique(outlineCells.begin(), outlineCells.end()) - outlineCells.begin()));
    // Cleared only after all scans are done. Clearing during them would let a later scan pass
    // through a found border cell and take the one behind it. What remains active is the interior.
    for (uint64_t c : outlineCells)
        active[c] = 0;
    interiorCells.clear();
    for (uint32_t c = 0; c < kCells; ++c)
        if (active[c] != 0)
            interiorCells.pushBack(c);
}

void EdgelSelector::pickFrom(uint64_t cell, KitVector<uint64_t>& picked)
{
    // One call takes at most one edgel per orientation class, hence four at most. Edgels already
    // picked are skipped without using up their class, so a second call on the same cell yields
    // further ones.
    bool classes[4] = {false, false, false, false};
    int32_t taken = 0;
    const uint64_t n = edgelCount();
    for (uint64_t e : (*cells)[cell])
    {
        EdgelSet::OrientationClass* state = e < n ? record(e) : nullptr;
        if (state == nullptr || state->state == kStatePicked)
            continue;
        const uint64_t k = state->orientation & 3;
        if (classes[k])
            continue;
        classes[k] = true;
        picked.pushBack(e);
        state->state = kStatePicked;
        if (++taken == 4)
            return;
    }
}

bool EdgelSelector::reselect(const CameraPoseModel& projector, const float levelSize[2], uint64_t maxSelected)
{
    const uint64_t n = markActiveCells(projector, levelSize[0], levelSize[1]);
    if (keptUpdates < kMaxKeptUpdates)
    {
        // Kept when the count of active cells changed by at most 3, is at least 45, and no rebuild
        // is forced. The additions replace subtractions that would wrap below zero on unsigned
        // counts.
        if (lastActiveCount < n + 4 && n < lastActiveCount + 4 && static_cast<double>(n) > 44.1 && force == 0)
        {
            // The comparison is with the previous update, not with the last rebuild, so a slow
            // drift such as 100, 103, 106 passes each time. The limit on kept updates is what
            // bounds it.
            lastActiveCount = n;
            return false;
        }
    }
    else
        keptUpdates = 0;
    // The force flag asks for one rebuild: this one. (Left set, no later
    // update could keep a selection, since keeping needs it clear.)
    force = 0;
    lastActiveCount = n;
    if (edgelStates != nullptr)
        for (EdgelSet::OrientationClass* state : *edgelStates)
            if (state != nullptr)
                state->state = kStateUnused;
    outlineCells.clear();
    interiorCells.clear();
    outlineCells.reserve(kCells);
    interiorCells.reserve(kCells);
    splitOutline();

    pickedOutline.clear();
    pickedInterior.clear();
    pickedOutline.reserve(4 * outlineCells.size());
    pickedInterior.reserve(4 * interiorCells.size());
    // Two at least, so half is never 0.
    const uint64_t half = std::max<uint64_t>(maxSelected, 2) / 2;
    const uint64_t limit = std::max<uint64_t>(maxSelected, 2);

    const uint64_t outline = outlineCells.size();
    // Above the limit every second outline cell is visited. If that yields fewer than half, the
    // next pass goes over all cells, including those already visited, to fill up.
    for (uint64_t i = 0; i < outline; i += outline > limit ? 2 : 1)
        pickFrom(outlineCells[i], pickedOutline);
    if (pickedOutline.size() < half)
        for (uint64_t i = 0; i < outline; ++i)
            pickFrom(outlineCells[i], pickedOutline);

    const uint64_t interior = interiorCells.size();
    // For a limit of 100 and 300 interior cells the stride is 300 / 50 = 6, so 50 cells are
    // visited and up to 200 edgels picked.
    const uint64_t stride = interior > limit ? std::max<uint64_t>(interior / half, 1) : 1;
    for (uint64_t i = 0; i < interior; i += stride)
        pickFrom(interiorCells[i], pickedInterior);
    if (pickedInterior.size() < half)
        for (uint64_t i = 0; i < interior; ++i)
            pickFrom(interiorCells[i], pickedInterior);

    selection.clear();
    selection.reserve(2 * half);
    const uint64_t a = pickedOutline.size(), b = pickedInterior.size();
    const auto take = [this](const KitVector<uint64_t>& picks, uint64_t step) {
        for (uint64_t i = 0; i < picks.size(); i += step)
            selection.pushBack(picks[i]);
    };
    // Outline and interior each aim for half; a side that falls short is taken whole and the other
    // fills the gap. With half = 50, 20 outline and 240 interior picks, the step is 240 / 80 = 3,
    // giving 20 + 80 = 100. Steps round down, so the selection can exceed the requested number:
    // 159 interior picks would give step 1 and all be taken.
    if (a < half)
    {
        take(pickedOutline, 1);
        take(pickedInterior, std::max<uint64_t>(1, b / (2 * half - a)));
    }
    else if (b < half)
    {
        take(pickedInterior, 1);
        take(pickedOutline, std::max<uint64_t>(1, a / (2 * half - b)));
    }
    else
    {
        take(pickedOutline, std::max<uint64_t>(1, a / half));
        take(pickedInterior, std::max<uint64_t>(1, b / half));
    }
    for (uint64_t s : selection)
        if (EdgelSet::OrientationClass* state = record(s))
            state->state = kStateSelected;
    return true;
}

// Lists what one level should search: edgels from the level's previous hits first, then selected
// ones not among them. The returned list is a shared member, overwritten by the next call for any
// level.
KitVector<uint64_t>& EdgelSelector::levelCandidates(int32_t level, uint64_t maxCount)
{
    candidates.clear();
    if (level < 0 || level >= static_cast<int32_t>(kLevels))
        return candidates;
    KitVector<uint64_t>& previous = previousFound[level];
    // The binary search below relies on this order.
    std::sort(previous.begin(), previous.end());
    candidates.reserve(maxCount);
    const uint64_t m = std::min<uint64_t>(maxCount, previous.size());
    for (uint64_t i = 0; i < m; ++i)
        candidates.pushBack(previous[i]);
    const uint64_t c = selection.size();
    const uint64_t d = maxCount - m;
    // The step spreads the new candidates over the selection, and later passes start one further
    // on to fill the rest. With 100 selected and 30 places free the step is 4: the first pass
    // offers 25 edgels and the second supplies the last 5.
    const uint64_t s = c / std::max<uint64_t>(2, d) + 1;
    for (uint64_t start = 0; start < s && candidates.size() < maxCount; ++start)
        for (uint64_t at = start; at < c; at += s)
        {
            if (candidates.size() >= maxCount)
                break;
            if (!std::binary_search(previous.begin(), previous.end(), selection[at]))
                candidates.pushBack(selection[at]);
        }
    const uint64_t total = candidates.size();
    // Swaps one random earlier hit with one random new edgel, so a search that fills its budget
    // early can still reach a new one. Both groups must be non-empty, or the unsigned differences
    // below would wrap.
    if (m != 0 && total - m != 0)
    {
        const float r1 = SelectionUniform(), r2 = SelectionUniform();
        const uint64_t i = static_cast<uint64_t>(std::floor(static_cast<float>(m - 1) * r1));
        const uint64_t j = m + static_cast<uint64_t>(std::floor(static_cast<float>(total - 1 - m) * r2));
        if (i < total && j < total)
            std::swap(candidates[i], candidates[j]);
    }
    // Emptied here so that the level search can record the new hits.
    found[level].clear();
    return candidates;
}
}
