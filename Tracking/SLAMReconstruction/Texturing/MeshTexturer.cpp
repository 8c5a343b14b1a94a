/*
 * Builds one textured mesh table per keyframe from a mesh and a set of posed keyframe images.
 * texture() holds the set's lock and runs four steps that hand their results on through the set's
 * TexturingWork: candidates are collected per triangle, weak keyframes are pruned, corner colours
 * are balanced, and the tables are written. The order matters, because a triangle is textured by
 * the first entry of its candidate list, which pruning can change, and balancing replaces the
 * sampled colours with the gains that the last step stores. The per-keyframe counts of first
 * places are kept in step with the lists during collecting and pruning, so they need not be
 * recounted.
 */
#include "Tracking/SLAMReconstruction/Texturing/MeshTexturer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeImages.h"

namespace VRIX
{
using namespace texturing;

// Scales a gain so that 1.0 is 255 and cuts off the fraction. The neutral gain, stored as 0.25,
// becomes 63 (from 63.75), so a brightening of up to four times fits before the byte saturates.
uint8_t MeshTexturer::gainByte(float gain)
{
    // Saturated: the low eight bits of 255 x 1.5 would store a bright gain
    // as a dark one.
    const float value = 255.0f * gain;
    // Written as a negated comparison so that NaN also returns 0; converting NaN to an integer is
    // undefined.
    if (!(value > 0.0f))
        return 0;
    return value >= 255.0f ? uint8_t{255} : static_cast<uint8_t>(static_cast<int32_t>(value));
}

namespace
{
// Vertices and triangles are tried against a keyframe in runs of this many,
// each run first as a whole by its bounding box.
constexpr uint64_t kRun = 32;

void Include(TexturingBox& box, const float p[3])
{
    for (int c = 0; c < 3; ++c)
    {
        // std::min and std::max as called here keep the old bound when the coordinate is NaN, so
        // the box alone would not show it. The flag records it, and rejects() then never skips
        // such a box.
        if (!std::isfinite(p[c]))
            box.finite = false;
        box.low[c] = std::min(box.low[c], p[c]);
        box.high[c] = std::max(box.high[c], p[c]);
    }
}

// The limits start inverted, so the first point included sets both of them. A box that received no
// point keeps low above high, which rejects() tests for.
TexturingBox EmptyBox()
{
    return TexturingBox{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}, true};
}

// What every vertex a keyframe can see satisfies, as five world-space
// functions that are not negative on it: in front of the camera, and its
// depth-image position (undistorted, so a pinhole) within the image's four
// sides. A box on which one of them stays below its rounding margin holds
// no vertex the keyframe's projection accepts, so the box is skipped with
// the same result as trying each vertex. The margin is far wider than the
// rounding of the float projection (relative 1e-4 against a few units in
// the last place), so only boxes plainly outside are skipped.
class ViewBounds
{
public:
    ViewBounds(const float pose[12], const CameraCalibration& depth)
    {
        const double fx = depth.focalX, fy = depth.focalY, px = depth.principalX, py = depth.principalY;
        const double w = depth.width, h = depth.height;
        // Each side as weights of the camera coordinates (x, y, z).
        const double sides[5][3] = {{0, 0, 1}, {fx, 0, px}, {-fx, 0, w - px}, {0, fy, py}, {0, -fy, h - py}};
        m_Usable = true;
        for (double value : {fx, fy, px, py, w, h})
            m_Usable = m_Usable && std::isfinite(value);
        for (int k = 0; k < 12; ++k)
            m_Usable = m_Usable && std::isfinite(pose[k]);
        // The remaining members stay unset here, so rejects() has to test m_Usable before it reads
        // any of them.
        if (!m_Usable)
            return;
        m_Translation = 0.0;
        for (int j = 0; j < 3; ++j)
        {
            // The absolute column sums and the translation sum bound how large the camera
            // coordinates can get, which sets the scale of the rounding margin.
            m_ColumnAbs[j] = 0.0;
            for (int i = 0; i < 3; ++i)
                m_ColumnAbs[j] += std::fabs(static_cast<double>(pose[3 * i + j]));
        }
        for (int i = 0; i < 3; ++i)
            m_Translation += std::fabs(static_cast<double>(pose[9 + i]));
        // Folds the pose into each side, so a box can be tested in world space without
        // transforming its corners.
        for (int s = 0; s < 5; ++s)
        {
            m_Weight[s] = 0.0;
            m_Offset[s] = 0.0;
            for (int j = 0; j < 3; ++j)
                m_Gradient[s][j] = 0.0;
            for (int i = 0; i < 3; ++i)
            {
                const double a = sides[s][i];
                m_Weight[s] += std::fabs(a);
                m_Offset[s] += a * pose[9 + i];
                for (int j = 0; j < 3; ++j)
                    m_Gradient[s][j] += a * pose[3 * i + j];
            }
        }
    }

    // True when no point of the box can be seen.
    bool rejects(const TexturingBox& box) const
    {
        // Without usable numbers or a proper box the answer is false, which only costs the vertex
        // tests that a skip would have saved.
        if (!m_Usable || !box.finite || !(box.low[0] <= box.high[0]))
            return false;
        double centre[3], extent[3], magnitude = m_Translation;
        // Centre and half extent describe the box for the test below; magnitude uses the larger
        // absolute limit per axis, so it holds for every point of the box.
        for (int j = 0; j < 3; ++j)
        {
            centre[j] = 0.5 * (static_cast<double>(box.low[j]) + box.high[j]);
            extent[j] = 0.5 * (static_cast<double>(box.high[j]) - box.low[j]);
            magnitude += m_ColumnAbs[j] * std::max(std::fabs(static_cast<double>(box.low[j])),
                                                   std::fabs(static_cast<double>(box.high[j])));
        }
        for (int s = 0; s < 5; ++s)
        {
            // The largest value the side takes anywhere on the box: its value at the centre plus
            // the absolute gradient times the half extent. If even that is negative beyond the
            // margin, no point of the box lies on the visible side.
            double highest = m_Offset[s];
            for (int j = 0; j < 3; ++j)
                highest += m_Gradient[s][j] * centre[j] + std::fabs(m_Gradient[s][j]) * extent[j];
            if (highest < -1e-4 * m_Weight[s] * magnitude)
                return true;
        }
        return false;
    }

private:
    bool m_Usable;
    // Side s at a world point p is m_Offset[s] plus the dot product of m_Gradient[s] and p.
    double m_Gradient[5][3];
    double m_Offset[5];
    // Sum of the side's absolute weights. It scales the margin, because the sides in pixel units
    // are far larger than the plain z side.
    double m_Weight[5];
    double m_ColumnAbs[3];
    double m_Translation;
};

// The work cleared for the index list's triangles and K keyframes, keeping
// its storage.
void ResetWork(TexturingWork& work, const std::vector<uint32_t>& indices, uint64_t vertices, uint64_t K)
{
    const uint64_t T = indices.size() / 3;
    work.bestCount.truncate(K);
    work.bestCount.resize(K);
    work.sharedBestCount.truncate(K);
    work.sharedBestCount.resize(K);
    std::fill(work.bestCount.begin(), work.bestCount.end(), 0);
    std::fill(work.sharedBestCount.begin(), work.sharedBestCount.end(), 0);
    work.texturedTriangles = 0;
    work.candidates.truncate(0);
    work.triangles.truncate(T);
    work.triangles.resize(T);
    work.triangleKeyframes.truncate(T);
    work.triangleKeyframes.resize(T);
    for (uint64_t t = 0; t < T; ++t)
    {
        TriangleTexture& triangle = work.triangles[t];
        triangle.firstCandidate = 0;
        triangle.candidateCount = 0;
        std::copy(&indices[3 * t], &indices[3 * t] + 3, triangle.vertices);
        // 0.25 is the stored form of a neutral gain, so a triangle that balancing skips is left
        // neutral.
        for (auto& corner : triangle.cornerColours)
            std::fill(corner, corner + 3, 0.25f);
        work.triangleKeyframes[t].reset(K);
    }
    work.keyframeTriangles.resize(K);
    for (std::vector<uint32_t>& own : work.keyframeTriangles)
        own.clear();
    work.keyframeTolerance.assign(K, 0.0f);
    work.keyframeCandidates.assign(K, 0);
    work.keyframeDepthErrors.assign(K, 0.0f);

    // The vertices the index list names, in the order it first names them,
    // and the triangles whose corners all lie within the vertex table, found
    // once: each vertex's tests give the same answer at every index naming
    // it, and a triangle's corners do not change from keyframe to keyframe.
    work.seenCount.assign(vertices, 0);
    // Old values may remain here. An entry has meaning only for a named vertex, whose value is
    // written before its views are collected.
    work.seenFirst.resize(vertices);
    work.namedVertices.clear();
    for (uint32_t v : indices)
        if (v < vertices && work.seenCount[v] == 0)
        {
            // seenCount serves as a visited mark during this loop and is set back to zero below,
            // before it takes its real meaning as a number of views.
            work.seenCount[v] = 1;
            work.namedVertices.push_back(v);
        }
    for (uint32_t v : work.namedVertices)
        work.seenCount[v] = 0;
    work.wholeTriangles.clear();
    for (uint64_t t = 0; t < T; ++t)
    {
        // A triangle with an index beyond the table is left out of the list, so it never gets a
        // candidate and the walk can use its indices unchecked.
        const uint32_t* v = &indices[3 * t];
        if (v[0] < vertices && v[1] < vertices && v[2] < vertices)
            work.wholeTriangles.push_back(static_cast<uint32_t>(t));
    }
    work.seen.clear();
}

// Boxes follow the order of namedVertices, not vertex numbers: 70 named vertices give boxes for
// places 0 to 31, 32 to 63 and 64 to 69. collectCandidates cuts its runs the same way, so both
// must use kRun.
void BoxRuns(const std::vector<float>& positions, TexturingWork& work)
{
    const std::vector<uint32_t>& named = work.namedVertices;
    work.vertexBoxes.clear();
    for (uint64_t first = 0; first < named.size(); first += kRun)
    {
        TexturingBox box = EmptyBox();
        for (uint64_t i = first; i < std::min<uint64_t>(first + kRun, named.size()); ++i)
            Include(box, &positions[3 * static_cast<uint64_t>(named[i])]);
        work.vertexBoxes.push_back(box);
    }
}
}

// Works in two passes. The first lists, for each vertex, the keyframes that see it; the second
// intersects the lists of a triangle's three corners. This way a vertex shared by several
// triangles is projected only once per keyframe.
void MeshTexturer::collectCandidates(const MeshChannels& mesh, const std::vector<uint32_t>& indices,
                                     KeyframeTextureSet& set, const CameraCalibration& colour,
                                     const CameraCalibration& depth, TexturingWork& work, float depthTolerance,
                                     float viewAngle)
{
    const float cosLimit = std::cos(viewAngle * kDegrees);
    const uint64_t K = set.keyframes.size();
    const std::vector<float>& positions = mesh.vertexPositions();
    const std::vector<float>& normals = mesh.vertexNormals();
    const uint64_t vertices = positions.size() / 3;
    const bool haveNormals = normals.size() == positions.size();

    ResetWork(work, indices, vertices, K);
    BoxRuns(positions, work);
    work.activeKeyframes = 0;
    // active, bounds and depthImages are parallel, indexed by place among the keyframes in use and
    // not by keyframe number. active[a] translates back.
    std::vector<uint32_t> active;
    std::vector<ViewBounds> bounds;
    std::vector<const SharedImage*> depthImages;
    for (uint64_t f = 0; f < K; ++f)
    {
        const KeyframeTexture& keyframe = set.keyframes[f];
        if (keyframe.useForTexture == 0)
            continue;
        work.activeKeyframes += 1;
        active.push_back(static_cast<uint32_t>(f));
        bounds.emplace_back(keyframe.pose, depth);
        // A null entry tells ViewVertex that this keyframe has no float depth image.
        depthImages.push_back(IsDepthFloat(keyframe.depth.get()) ? keyframe.depth.get() : nullptr);
    }

    // Every named vertex tried by every keyframe in turn (the keyframes whose
    // view cannot hold the vertex's run skip it), its views kept in
    // keyframe order.
    const std::vector<uint32_t>& named = work.namedVertices;
    std::vector<uint32_t> looking;
    for (uint64_t run = 0; run < work.vertexBoxes.size(); ++run)
    {
        looking.clear();
        // looking stays in ascending order, so the views stored per vertex are sorted by keyframe
        // number. The intersection of the corner lists below depends on that.
        for (uint32_t a = 0; a < active.size(); ++a)
            if (!bounds[a].rejects(work.vertexBoxes[run]))
                looking.push_back(a);
        const uint64_t last = std::min<uint64_t>((run + 1) * kRun, named.size());
        for (uint64_t i = run * kRun; i < last; ++i)
        {
            static const float kNoNormal[3] = {0, 0, 0};
            const uint32_t v = named[i];
            const float* point = &positions[3 * static_cast<size_t>(v)];
            const float* normal = haveNormals ? &normals[3 * static_cast<size_t>(v)] : kNoNormal;
            // All views of a vertex are appended in one stretch, so a start and a count are enough
            // to find them.
            work.seenFirst[v] = work.seen.size();
            for (uint32_t a : looking)
            {
                const uint32_t f = active[a];
                VertexView view;
                if (!ViewVertex(point, normal, set.keyframes[f], depthImages[a], colour, depth, depthTolerance,
                                cosLimit, view, work.keyframeTolerance[f]))
                    continue;
                work.seen.push_back(SeenVertex{static_cast<int32_t>(f), view.projectedDepth, view.depthDifference,
                                               view.viewCosine, {view.imagePosition[0], view.imagePosition[1]}});
            }
            work.seenCount[v] = static_cast<uint32_t>(work.seen.size() - work.seenFirst[v]);
        }
    }

    // Every triangle gets a candidate from each keyframe that sees its three
    // corners, in keyframe order, as a walk keyframe by keyframe would give
    // them.
    for (uint32_t t : work.wholeTriangles)
    {
        const uint32_t* v = &indices[3 * static_cast<uint64_t>(t)];
        const SeenVertex* corner[3];
        const SeenVertex* end[3];
        bool empty = false;
        for (int k = 0; k < 3; ++k)
        {
            corner[k] = work.seen.data() + work.seenFirst[v[k]];
            end[k] = corner[k] + work.seenCount[v[k]];
            empty = empty || work.seenCount[v[k]] == 0;
        }
        // A corner that no keyframe sees rules out a candidate. The triangle keeps the count of 0
        // it was reset to.
        if (empty)
            continue;
        TriangleTexture& triangle = work.triangles[t];
        // Triangles are handled one after another, so the candidates of each lie together,
        // starting here.
        triangle.firstCandidate = work.candidates.size();
        while (corner[0] != end[0] && corner[1] != end[1] && corner[2] != end[2])
        {
            // Three sorted lists are walked together, and each corner that is behind the largest
            // keyframe number moves on by one. For lists {1,3,5}, {3,5} and {2,3} the first step
            // targets 3, the next finds all three there and adds a candidate, and the walk ends as
            // the third list runs out.
            const int32_t f = std::max({corner[0]->keyframe, corner[1]->keyframe, corner[2]->keyframe});
            bool all = true;
            for (int k = 0; k < 3; ++k)
                if (corner[k]->keyframe < f)
                {
                    ++corner[k];
                    all = false;
                }
            if (!all)
                continue;
            const SeenVertex& a = *corner[0];
            const SeenVertex& b = *corner[1];
            const SeenVertex& c = *corner[2];
            float depthError;
            TextureCandidate candidate;
            // The weight read here is the one from before this call, because new weights are
            // written only after all triangles are scored. The scores therefore do not depend on
            // the order of the triangles.
            candidate.score = TriangleScore(a, b, c, set.keyframes[f].weight, depthError);
            candidate.keyframe = f;
            for (int k = 0; k < 3; ++k)
            {
                candidate.textureCoordinates[k][0] = corner[k]->imagePosition[0];
                candidate.textureCoordinates[k][1] = corner[k]->imagePosition[1];
            }
            // The triangle's records are the table's last ones.
            if (!work.candidates.pushBack(candidate))
                break;
            TextureCandidate* list = work.candidatesOf(triangle);
            const uint64_t position = InsertCandidate(list, triangle.candidateCount, candidate);
            const uint64_t count = ++triangle.candidateCount;
            // bestCount[k] is the number of triangles with keyframe k in first place, and
            // sharedBestCount[k] the number of those that have at least one more candidate. A new
            // first entry pushes the old one to place 1.
            if (position == 0)
            {
                work.bestCount[f] += 1;
                if (count == 1)
                {
                    work.texturedTriangles += 1;
                }
                else
                {
                    const int32_t g = list[1].keyframe;
                    work.bestCount[g] -= 1;
                    // The old first keyframe was counted as shared only if the triangle already
                    // had two candidates, so with the new one there are three.
                    if (count >= 3)
                        work.sharedBestCount[g] -= 1;
                    work.sharedBestCount[f] += 1;
                }
            }
            else if (count == 2)
            {
                work.sharedBestCount[list[0].keyframe] += 1;
            }
            work.triangleKeyframes[t].set(static_cast<uint64_t>(f));
            work.keyframeTriangles[f].push_back(t);
            work.keyframeCandidates[f] += 1;
            work.keyframeDepthErrors[f] += depthError;
            for (int k = 0; k < 3; ++k)
                ++corner[k];
        }
    }
    for (uint32_t f : active)
    {
        const float maxTol = work.keyframeTolerance[f];
        const int32_t n = work.keyframeCandidates[f];
        // The weight falls as the mean depth error nears the largest tolerance: a tolerance of 0.1
        // with a mean error of 0.025 gives 0.75. Keyframes without candidates keep their old
        // weight.
        if (n >= 1 && maxTol > 0.0f)
            set.keyframes[f].weight = (maxTol - work.keyframeDepthErrors[f] / static_cast<float>(n)) / maxTol;
    }
}

// Switches off one keyframe per round, choosing the one whose loss would leave the fewest
// triangles bare, and hands its first places to the next candidates. The counts change with each
// removal, so the choice is made afresh every round. The threshold is inclusive.
void MeshTexturer::pruneKeyframes(KeyframeTextureSet& set, uint32_t pruneThreshold, TexturingWork& work)
{
    const uint64_t K = set.keyframes.size();
    if (K < 2)
        return;
    for (;;)
    {
        int64_t chosen = -1;
        uint32_t fewest = 0;
        for (uint64_t k = 0; k < K; ++k)
        {
            KeyframeTexture& keyframe = set.keyframes[k];
            if (keyframe.useForTexture == 0)
                continue;
            if (work.bestCount[k] == 0)
            {
                keyframe.useForTexture = 0;
                continue;
            }
            // Triangles that only this keyframe can texture: 10 first places, 7 of them shared,
            // leave 3. On a tie the lower keyframe number is chosen.
            const uint32_t alone = static_cast<uint32_t>(work.bestCount[k] - work.sharedBestCount[k]);
            if (chosen < 0 || alone < fewest)
            {
                chosen = static_cast<int64_t>(k);
                fewest = alone;
            }
        }
        if (chosen < 0 || fewest > pruneThreshold)
            return;
        const int32_t c = static_cast<int32_t>(chosen);
        // The keyframe's own triangles as the candidates' walk listed them,
        // or every triangle for a work record made elsewhere.
        std::vector<uint32_t> every;
        const std::vector<uint32_t>* own =
            static_cast<uint64_t>(c) < work.keyframeTriangles.size() ? &work.keyframeTriangles[c] : nullptr;
        if (own == nullptr)
        {
            for (uint64_t t = 0; t < work.triangles.size(); ++t)
                every.push_back(static_cast<uint32_t>(t));
            own = &every;
        }
        for (uint32_t t : *own)
        {
            // The walk's own lists hold exactly the triangles with bit c.
            if (own == &every && !work.triangleKeyframes[t].test(static_cast<uint64_t>(c)))
                continue;
            TriangleTexture& triangle = work.triangles[t];
            TextureCandidate* list = work.candidatesOf(triangle);
            const uint64_t size = triangle.candidateCount;
            uint64_t at = 0;
            while (at < size && list[at].keyframe != c)
                ++at;
            if (at == size)
                continue;
            // list[1] moves up to first place, and stays shared only if a third candidate remains
            // behind it. This is read before the records are shifted below.
            if (at == 0)
            {
                if (size >= 2)
                    work.bestCount[list[1].keyframe] += 1;
                if (size >= 3)
                    work.sharedBestCount[list[1].keyframe] += 1;
            }
            else if (size == 2)
            {
                work.sharedBestCount[list[0].keyframe] -= 1;
            }
            // Later candidates move down one place (plain records).
            std::memmove(static_cast<void*>(list + at), list + at + 1, (size - at - 1) * sizeof(TextureCandidate));
            triangle.candidateCount -= 1;
        }
        // Only the unshared triangles lose their texture. The loop above never touches the counts
        // of c itself, since a keyframe appears once per list, so both values still describe the
        // state before the removal.
        work.texturedTriangles -= work.bestCount[c] - work.sharedBestCount[c];
        work.bestCount[c] = 0;
        work.sharedBestCount[c] = 0;
        set.keyframes[c].useForTexture = 0;
    }
}

// Uses cornerColours twice: it first stores each corner's sampled colour there, then overwrites it
// with the gain from that colour to the vertex mean. It can therefore run only once after each
// collectCandidates, which resets the field.
void MeshTexturer::balanceColours(const KeyframeTextureSet& set, const MeshChannels& mesh, TexturingWork& work)
{
    const uint64_t vertices = mesh.vertexCount();
    std::vector<float>& sums = work.colourSums;
    std::vector<int32_t>& counts = work.colourCounts;
    sums.assign(vertices * 3, 0.0f);
    counts.assign(vertices, 0);
    for (TriangleTexture& triangle : work.triangles)
    {
        if (triangle.candidateCount == 0)
            continue;
        const TextureCandidate& first = *work.candidatesOf(triangle);
        const SharedImage* image = set.keyframes[first.keyframe].colour.get();
        if (!IsRGB565(image))
            continue;
        for (int j = 0; j < 3; ++j)
        {
            // The limit is one above the width, and std::min below brings an index equal to the
            // width back to the last column. A position at the very edge of the image thus still
            // yields a sample.
            const int32_t x = PixelIndex(first.textureCoordinates[j][0] + 0.5f, image->width() + 1);
            const int32_t y = PixelIndex(first.textureCoordinates[j][1] + 0.5f, image->height() + 1);
            const uint32_t v = triangle.vertices[j];
            if (x < 0 || y < 0 || v >= vertices)
                continue;
            Decode565(Pixel565(*image, std::min(x, image->width() - 1), std::min(y, image->height() - 1)),
                      triangle.cornerColours[j]);
            for (int c = 0; c < 3; ++c)
                sums[3 * v + c] += triangle.cornerColours[j][c];
            counts[v] += 1;
        }
    }
    // The mean covers the corners of all triangles at the vertex, whichever keyframe textures
    // them, so neighbours with different keyframes are drawn towards the same colour.
    for (uint64_t v = 0; v < vertices; ++v)
        if (counts[v] > 0)
            for (int c = 0; c < 3; ++c)
                sums[3 * v + c] /= static_cast<float>(counts[v]);
    for (TriangleTexture& triangle : work.triangles)
    {
        if (triangle.candidateCount == 0)
            continue;
        for (int j = 0; j < 3; ++j)
        {
            const uint32_t v = triangle.vertices[j];
            for (int c = 0; c < 3; ++c)
            {
                float& corner = triangle.cornerColours[j][c];
                // A black sample channel takes the neutral gain (stored as
                // 0.25) instead of a division by zero.
                const float mean = v < vertices ? sums[3 * v + c] : 0.0f;
                // A corner sampled at 0.5 with a vertex mean of 0.75 stores 0.375, which is 1.5
                // times the neutral 0.25 and ends up as byte 95.
                corner = corner > 0.0f ? 0.25f * mean / corner : 0.25f;
            }
        }
    }
}

// Sets up a table for each keyframe in use, then deals the triangles out to the tables by their
// first candidate. Output place i always holds a table, empty for an unused keyframe, so its
// position still names the keyframe.
void MeshTexturer::buildKeyframeMeshes(KeyframeTextureSet& set, const MeshChannels& mesh,
                                       std::vector<SmartPtr<MeshChannels>>& output, const CameraCalibration& colour,
                                       TexturingWork& work)
{
    const uint64_t K = set.keyframes.size();
    const uint64_t vertices = mesh.vertexCount();
    output.clear();
    output.resize(K);
    // The merged mesh's vertices, shared by every keyframe's table.
    SmartPtr<MeshChannels> vertexTable(new MeshChannels());
    vertexTable->positions = mesh.vertexPositions();
    vertexTable->normals = mesh.vertexNormals();
    for (uint64_t i = 0; i < K; ++i)
    {
        output[i] = new MeshChannels();
        KeyframeTexture& keyframe = set.keyframes[i];
        if (work.bestCount[i] == 0)
        {
            keyframe.useForTexture = 0;
            continue;
        }
        if (keyframe.useForTexture == 0)
            continue;
        MeshChannels& table = *output[i];
        // Setting this pointer also marks the table as in use; the triangle loop below tests it.
        table.sharedVertices = vertexTable;
        // Colours and coordinates are indexed by the shared vertex number, so they need the full
        // vertex count even when the keyframe covers few triangles.
        table.colours.assign(vertices * 3, 0);
        table.textureCoordinates.assign(vertices * 2, 0.0f);
        // The keyframe is first for exactly its best count of triangles.
        table.indices.reserve(3 * static_cast<size_t>(work.bestCount[i]));
        if (!IsRGB565(keyframe.colour.get()))
        {
            // The grey image stands in as the keyframe's texture.
            const ImageBuffer* grey = keyframe.greyImage();
            SmartPtr<SharedImage> image;
            if (grey != nullptr)
                image = SharedImage::create(grey->size(), kPixelFormatGrayscale, 16);
            if (image)
                for (int32_t y = 0; y < grey->height(); ++y)
                    std::memcpy(image->pixels() + static_cast<int64_t>(y) * image->stride(), grey->row(y),
                                static_cast<size_t>(grey->width()));
            // This replaces the keyframe's own colour image, with null if there is no grey image
            // or the allocation failed.
            keyframe.colour = image;
        }
    }
    // Candidates hold pixel positions, scaled here to the range of the colour calibration: 320 of
    // a width of 640 becomes 0.5. A zero size gives 0 instead of a division by zero.
    const float invWidth = colour.width > 0 ? 1.0f / colour.width : 0.0f;
    const float invHeight = colour.height > 0 ? 1.0f / colour.height : 0.0f;
    for (const TriangleTexture& triangle : work.triangles)
    {
        if (triangle.candidateCount == 0)
            continue;
        const TextureCandidate& first = *work.candidatesOf(triangle);
        MeshChannels& table = *output[first.keyframe];
        // The colour and coordinate arrays of such a table are empty, so writing to it would run
        // out of bounds; the triangle is left out.
        if (!table.sharedVertices)
            continue;
        for (int j = 0; j < 3; ++j)
        {
            const uint32_t v = triangle.vertices[j];
            if (v >= vertices)
                continue;
            table.indices.push_back(v);
            // A vertex shared by several triangles of one keyframe is written repeatedly with
            // equal values, since its image position, sample and mean are the same for that
            // keyframe.
            for (int c = 0; c < 3; ++c)
                table.colours[3 * v + c] = gainByte(triangle.cornerColours[j][c]);
            table.textureCoordinates[2 * v] = first.textureCoordinates[j][0] * invWidth;
            table.textureCoordinates[2 * v + 1] = first.textureCoordinates[j][1] * invHeight;
        }
    }
}

bool MeshTexturer::texture(KeyframeTextureSet& set, const MeshChannels& mesh,
                           std::vector<SmartPtr<MeshChannels>>& output, const CameraCalibration& colour,
                           const CameraCalibration& depth, const MeshTextureSettings& settings)
{
    // The work record lives in the set and is reused between calls, so the lock has to cover all
    // four steps.
    KitLockGuard<KitMutex> guard(set.lock);
    // An empty set returns before output is touched, so the caller's old tables remain.
    if (set.keyframes.empty())
        return false;
    TexturingWork& work = set.work;
    collectCandidates(mesh, mesh.indices, set, colour, depth, work, settings.depthTolerance, settings.viewAngle);
    pruneKeyframes(set, settings.pruneThreshold, work);
    balanceColours(set, mesh, work);
    buildKeyframeMeshes(set, mesh, output, colour, work);
    return true;
}
}
