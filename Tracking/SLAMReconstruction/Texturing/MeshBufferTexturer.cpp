/*
 * Copies the buffer's triangles into a local TexturedMeshModel, reworks that copy under the
 * keyframe set's lock, and swaps the result into the buffer as the last step. TextureAssigner
 * first fills one sub-mesh per keyframe, the greedy loop then empties weak sub-meshes and appends
 * their triangles to others, and the gain pass runs on the sub-meshes that remain. Sub-mesh k
 * belongs to keyframe k throughout, so an emptied sub-mesh keeps its place. The useForTexture
 * flags in the set are input to each assignment, are overwritten by the trials, and get their
 * final values only after the gains.
 */
#include "Tracking/SLAMReconstruction/Texturing/MeshBufferTexturer.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <vector>

#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeImages.h"
#include "Tracking/SLAMReconstruction/Texturing/TextureAssigner.h"
#include "Tracking/SLAMReconstruction/Texturing/TexturedMeshModel.h"

namespace VRIX
{
using namespace texturing;

namespace
{
// A copy of an image in its own format (alignment 16).
SmartPtr<SharedImage> CopyImage(const uint8_t* pixels, KitSize size, int32_t stride, uint32_t format,
                                int32_t bytesPerPixel)
{
    SmartPtr<SharedImage> copy(SharedImage::create(size, format, 16));
    if (!copy)
        return copy;
    // Copied row by row because the two strides can differ. The row offset is widened to 64 bits
    // before the product, which could overflow an int32_t on a large image.
    for (int32_t y = 0; y < size.height; ++y)
        std::memcpy(copy->pixels() + static_cast<int64_t>(y) * copy->stride(),
                    pixels + static_cast<int64_t>(y) * stride, static_cast<size_t>(size.width) * bytesPerPixel);
    return copy;
}

// Gain factors for one triangle corner. The mean is kept beside them so that the three corners of
// a triangle can be compared by a single number.
struct CornerGain
{
    float gain[3];
    float mean;
};

// The gain that gives the sample the fused colour's luma (BT.601) and keeps
// its chroma; neutral for a black sample channel.
CornerGain GainOf(const KeyframeTexture& keyframe, float s, float t, const uint8_t fused[3])
{
    CornerGain neutral{{1, 1, 1}, 1};
    // A coordinate of exactly -1 marks a corner without an image position, so there is nothing to
    // sample and the corner keeps gain 1.
    if (s == -1.0f || t == -1.0f)
        return neutral;
    if (IsRGB565(keyframe.colour.get()))
    {
        const SharedImage& image = *keyframe.colour;
        uint16_t value;
        if (!Read565(image, s * image.width(), t * image.height(), value))
            return neutral;
        float rgb[3];
        Decode565(value, rgb);
        // The channels are divisors below. The negated test also sends a NaN channel to the
        // neutral gain.
        if (!(rgb[0] > 0 && rgb[1] > 0 && rgb[2] > 0))
            return neutral;
        // Y comes from the fused colour, while U and V come from the sample. For a grey sample of
        // 0.5 in each channel U and V are about 0, so a fused luma of 0.75 gives a gain of 1.5 in
        // all three channels.
        const float Y = 0.299f * fused[0] / 255.0f + 0.587f * fused[1] / 255.0f + 0.114f * fused[2] / 255.0f;
        const float U = -0.14713f * rgb[0] - 0.28886f * rgb[1] + 0.436f * rgb[2];
        const float V = 0.615f * rgb[0] - 0.51499f * rgb[1] - 0.10001f * rgb[2];
        CornerGain g{{(Y + 1.13983f * V) / rgb[0], (Y - 0.39465f * U - 0.5806f * V) / rgb[1],
                      (Y + 2.03211f * U) / rgb[2]},
                     0};
        g.mean = (g.gain[0] + g.gain[1] + g.gain[2]) / 3.0f;
        return g;
    }
    const ImageBuffer* grey = keyframe.greyImage();
    uint8_t p;
    if (grey == nullptr || !ReadGrey(*grey, s * grey->width(), t * grey->height(), p))
        return neutral;
    // One factor serves all three channels and is taken from the first fused channel: a fused
    // value of 150 over a sample of 100 gives 1.5.
    const float gain = p == 0 ? 1.0f : (fused[0] / 255.0f) / (p / 255.0f);
    return CornerGain{{gain, gain, gain}, gain};
}
}

int32_t MeshBufferTexturer::texture(KeyframeTextureSet& set, MeshBuffer& buffer, const CameraCalibration& colour,
                                    const CameraCalibration& depth, int32_t pruneThreshold, int32_t flags,
                                    float viewAngle, float depthTolerance, float gainRatioLimit)
{
    // Held to the end of the call, because the trials below change useForTexture in the shared
    // keyframes many times before the flags settle.
    KitLockGuard<KitMutex> guard(set.lock);
    if (set.keyframes.empty())
        return 0;
    const uint64_t K = set.keyframes.size();
    const MeshChannels& table = buffer.triangleTable();
    TexturedMeshModel M;
    const std::vector<float>& positions = table.vertexPositions();
    const std::vector<float>& normals = table.vertexNormals();
    const uint64_t vertices = positions.size() / 3;
    M.positions.resize(vertices);
    M.normals.resize(vertices);
    for (uint64_t v = 0; v < vertices; ++v)
        for (int c = 0; c < 3; ++c)
        {
            M.positions[v].data[c] = positions[3 * v + c];
            // Normals count as present only when there is one per position; otherwise zero vectors
            // fill their place, so M.normals keeps the length of M.positions.
            M.normals[v].data[c] = normals.size() == positions.size() ? normals[3 * v + c] : 0.0f;
        }
    std::vector<uint32_t> indices = table.indices;
    // The 16-bit indices are a fallback for a table without 32-bit ones, and they are widened so
    // the rest of the method handles one type.
    if (indices.empty())
        indices.assign(table.shortIndices.begin(), table.shortIndices.end());
    // Drops an incomplete last triangle: 100 indices become 99.
    indices.resize(indices.size() / 3 * 3);
    M.subMeshes.resize(K);

    // Counted before the assignment and the trials, since the trials overwrite the flags this
    // count reads.
    int32_t A = 0;
    for (const KeyframeTexture& keyframe : set.keyframes)
        A += keyframe.useForTexture != 0 ? 1 : 0;
    const int32_t low = flags & 0xFF;
    TextureAssigner::assign(M, indices.data(), indices.size(), set, M, colour, depth, pruneThreshold, 1, viewAngle,
                            depthTolerance, low);

    // Greedy removal of keyframes whose triangles others can mostly take.
    const uint64_t average = A == 0 ? 0 : indices.size() / static_cast<uint64_t>(A);
    // Marks removed keyframes, so that later trials neither try them again nor hand them
    // triangles. A round that does not end the loop marks one more, which bounds the loop at K
    // rounds.
    std::vector<uint8_t> done(K, 0);
    for (;;)
    {
        int64_t best = -1;
        int32_t bestLoss = INT32_MAX;
        TexturedMeshModel saved;
        saved.subMeshes.resize(K);
        for (uint64_t F = 0; F < K; ++F)
        {
            const uint64_t H = M.subMeshes[F].indices.size();
            if (done[F] != 0 || H == 0 || H >= average)
                continue;
            TexturedMeshModel trial;
            trial.subMeshes.resize(K);
            // The trial may use only keyframes other than F that are still in play and already
            // hold triangles, so a removal never brings an unused keyframe back.
            for (uint64_t k = 0; k < K; ++k)
                set.keyframes[k].useForTexture =
                    k != F && done[k] == 0 && M.subMeshes[k].indices.size() != 0 ? 1 : 0;
            const KitVector<uint32_t> own(M.subMeshes[F].indices);
            const int32_t h = TextureAssigner::assign(M, own.data(), own.size(), set, trial, colour, depth,
                                                      pruneThreshold, 0, viewAngle, depthTolerance, low);
            // Triangles of F that the other keyframes could not take. With H = 30 indices and h =
            // 8 placed triangles the loss is 10 - 8 = 2.
            const int32_t loss = static_cast<int32_t>(H / 3) - h;
            // On equal loss the later keyframe replaces the earlier one.
            if (loss >= 1 && loss <= bestLoss)
            {
                best = static_cast<int64_t>(F);
                bestLoss = loss;
                for (uint64_t k = 0; k < K; ++k)
                {
                    // Swapping keeps the winning trial without copying it; the previous best goes
                    // out with the trial at the end of this pass.
                    saved.subMeshes[k].indices.swap(trial.subMeshes[k].indices);
                    saved.subMeshes[k].textureCoordinates.swap(trial.subMeshes[k].textureCoordinates);
                }
            }
        }
        // No candidate was found, or even the cheapest removal would lose more triangles than the
        // threshold allows.
        if (best < 0 || bestLoss > pruneThreshold)
            break;
        KeyframeSubMesh& removed = M.subMeshes[best];
        removed.texture = nullptr;
        removed.indices.truncate(0);
        removed.textureCoordinates.truncate(0);
        removed.gains.truncate(0);
        for (uint64_t k = 0; k < K; ++k)
        {
            if (static_cast<int64_t>(k) == best)
                continue;
            const KeyframeSubMesh& from = saved.subMeshes[k];
            KeyframeSubMesh& to = M.subMeshes[k];
            // The triangles are appended with their new coordinates, so the receiving sub-mesh
            // grows and may reach the average, which takes it out of later rounds. Triangles
            // counted in the loss end up in no sub-mesh.
            for (uint64_t i = 0; i < from.indices.size(); ++i)
            {
                to.indices.pushBack(from.indices[i]);
                to.textureCoordinates.pushBack(from.textureCoordinates[i]);
            }
        }
        done[best] = 1;
    }

    // Per-corner colour gains, averaged per vertex within each sub-mesh.
    std::vector<float> sums(vertices * 3);
    std::vector<int32_t> counts(vertices);
    const bool haveColours = M.colours.size() == vertices * 3;
    for (uint64_t q = 0; q < K; ++q)
    {
        KeyframeSubMesh& sub = M.subMeshes[q];
        const uint64_t n = sub.indices.size() / 3 * 3;
        if (n == 0)
            continue;
        // Cleared for each sub-mesh, so a vertex used by two keyframes gets a separate average in
        // each; the images differ in brightness.
        std::fill(sums.begin(), sums.end(), 0.0f);
        std::fill(counts.begin(), counts.end(), 0);
        // One gain per index, parallel to indices and textureCoordinates.
        sub.gains.resize(sub.indices.size());
        CornerGain corner[3];
        for (uint64_t i = 0; i < n; ++i)
        {
            const uint32_t v = sub.indices[i];
            static const uint8_t kGreyFused[3] = {0, 0, 0};
            const uint8_t* fused = haveColours && v < vertices ? &M.colours[3 * v] : kGreyFused;
            const Vec2F& st = sub.textureCoordinates[i];
            corner[i % 3] = GainOf(set.keyframes[q], st.data[0], st.data[1], fused);
            // The corners are gathered one at a time; the triangle is evaluated once its third
            // corner is in.
            if (i % 3 != 2)
                continue;
            int lowest = 0;
            float least = FLT_MAX, most = 0.0f;
            for (int c = 0; c < 3; ++c)
            {
                if (corner[c].mean < least)
                {
                    least = corner[c].mean;
                    lowest = c;
                }
                most = std::max(most, corner[c].mean);
            }
            // When the corner gains spread too far, all three corners take the gain with the
            // lowest mean. With a limit of 2, means of 0.5, 0.8 and 1.5 give a ratio of 3, so the
            // first corner's gain is used three times; means of 1.0, 1.2 and 1.5 stay as they are.
            const bool even = most / least > gainRatioLimit;
            for (int c = 0; c < 3; ++c)
            {
                const uint32_t w = sub.indices[i - 2 + c];
                if (w >= vertices)
                    continue;
                const CornerGain& g = even ? corner[lowest] : corner[c];
                for (int k = 0; k < 3; ++k)
                    sums[3 * w + k] += g.gain[k];
                counts[w] += 1;
            }
        }
        // A second walk is needed because a vertex's sum is complete only after the last triangle
        // naming it. Corners that share a vertex get the same gain here, which keeps the shading
        // continuous across their edge.
        for (uint64_t j = 0; j < n; ++j)
        {
            const uint32_t v = sub.indices[j];
            if (v < vertices && counts[v] > 0)
                for (int k = 0; k < 3; ++k)
                    sub.gains[j].data[k] = sums[3 * v + k] / static_cast<float>(counts[v]);
        }
    }

    for (uint64_t p = 0; p < K; ++p)
    {
        KeyframeTexture& keyframe = set.keyframes[p];
        KeyframeSubMesh& sub = M.subMeshes[p];
        if (sub.indices.size() == 0)
        {
            // Replaces whatever the last trial left in the flag.
            keyframe.useForTexture = 0;
            continue;
        }
        keyframe.useForTexture = 1;
        if (IsRGB565(keyframe.colour.get()))
        {
            const SharedImage& image = *keyframe.colour;
            // The sub-mesh gets its own copy of the pixels, so later changes to the keyframe's
            // image do not reach the finished mesh.
            sub.texture = CopyImage(image.pixels(), image.size(), image.stride(), kPixelFormatRGB565, 2);
        }
        else if (const ImageBuffer* grey = keyframe.greyImage())
        {
            sub.texture = CopyImage(grey->pixels(), grey->size(), grey->stride(), kPixelFormatGrayscale, 1);
        }
    }

    std::vector<MeshBufferEntry> entries;
    int32_t triangles = 0, entryVertices = 0, entryCount = 0;
    TexturedMeshModel::toMeshEntries(M, entries, triangles, entryVertices, entryCount);
    // The swap comes after the last read of the triangle table, which is a reference obtained from
    // this buffer. The old entries are released with the local vector.
    buffer.entries().swap(entries);
    return 1;
}
}
