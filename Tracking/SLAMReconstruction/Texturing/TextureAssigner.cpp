/*
 * Goes through the keyframes in order, tests which vertices each one sees, and scores the
 * triangles whose three corners are seen, keeping the two lowest scores per triangle. Keyframes
 * that win few triangles are then switched off and their triangles handed to the runner-up, before
 * any sub-mesh is written. The useForTexture flags, the keyframe weights and the source's
 * vertexKeyframes outlive a call, which is how the dry run in assignTwice shapes the run after it.
 */
#include "Tracking/SLAMReconstruction/Texturing/TextureAssigner.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Tracking/SLAMReconstruction/Texturing/KeyframeImages.h"

namespace VRIX
{
using namespace texturing;

namespace
{
// The coordinates are copied because views is overwritten when the next keyframe is tested, while
// a choice has to last until the triangles are written.
TriangleChoice ChoiceOf(float score, int32_t keyframe, const KitVector<VertexView>& views, const uint32_t v[3])
{
    TriangleChoice choice;
    choice.score = score;
    choice.keyframe = keyframe;
    for (int c = 0; c < 3; ++c)
    {
        choice.textureCoordinates[c][0] = views[v[c]].textureCoordinate[0];
        choice.textureCoordinates[c][1] = views[v[c]].textureCoordinate[1];
        choice.vertices[c] = static_cast<int32_t>(v[c]);
    }
    return choice;
}

bool Active(const KeyframeTextureSet& set, int32_t k)
{
    return k >= 0 && static_cast<uint64_t>(k) < set.keyframes.size() && set.keyframes[k].useForTexture != 0;
}
}

void TextureAssigner::accumulateVertexColours(const uint32_t* indices, uint64_t indexCount,
                                              const KeyframeTexture& keyframe, KitVector<VertexView>& views,
                                              KitVector<Vec3F>& sums, KitVector<float>& counts)
{
    const bool rgb = IsRGB565(keyframe.colour.get());
    const ImageBuffer* grey = keyframe.greyImage();
    for (uint64_t i = 0; i < indexCount; ++i)
    {
        const uint32_t v = indices[i];
        if (v >= views.size() || views[v].visible == 0 || views[v].colourVisited != 0)
            continue;
        // Marked before the pixel is read, so a vertex whose read fails is not tried again at its
        // other indices. assign clears the mark when the next keyframe sees the vertex.
        views[v].colourVisited = 1;
        const float a = views[v].imagePosition[0], b = views[v].imagePosition[1];
        float colour[3];
        if (rgb)
        {
            uint16_t value;
            if (!Read565(*keyframe.colour, a, b, value))
                continue;
            Decode565(value, colour);
        }
        else
        {
            uint8_t value;
            if (grey == nullptr || !ReadGrey(*grey, a, b, value))
                continue;
            colour[0] = colour[1] = colour[2] = static_cast<float>(value) * kGrey;
        }
        for (int c = 0; c < 3; ++c)
            sums[v].data[c] += colour[c];
        counts[v] += 1.0f;
    }
}

int32_t TextureAssigner::assign(TexturedMeshModel& source, const uint32_t* indices, uint64_t indexCount,
                                KeyframeTextureSet& set, TexturedMeshModel& output, const CameraCalibration& colour,
                                const CameraCalibration& depth, int32_t pruneThreshold, int32_t colourVertices,
                                float viewAngle, float depthTolerance, int32_t flags)
{
    const float cosLimit = std::cos(viewAngle * kDegrees);
    const uint64_t K = set.keyframes.size();
    const uint64_t T = indexCount / 3;
    const uint64_t vertices = source.positions.size();
    const bool haveNormals = source.normals.size() == vertices;

    int32_t active = 0;
    for (KeyframeTexture& keyframe : set.keyframes)
    {
        // A flag that is already zero is not raised again, so a keyframe pruned by an earlier run
        // stays out.
        if (keyframe.useForTexture != 0)
            keyframe.useForTexture = keyframe.hasImages;
        if (keyframe.useForTexture != 0 && keyframe.hasImages != 0)
            ++active;
    }
    source.vertexKeyframes.resize(vertices);
    // Sets that already hold at least K bits keep their contents, so this run adds to what an
    // earlier one found.
    for (KitBitset& bits : source.vertexKeyframes)
        if (bits.bitCount < K)
            bits.reset(K);

    KitVector<TriangleChoice> best, second;
    best.reserve(T);
    second.reserve(T);
    for (uint64_t t = 0; t < T; ++t)
    {
        best.pushBack(TriangleChoice::empty());
        second.pushBack(TriangleChoice::empty());
    }
    KitVector<int32_t> bestCount, secondCount;
    bestCount.resize(K);
    secondCount.resize(K);
    KitVector<VertexView> views;
    views.resize(vertices);
    // Holds the number of the last keyframe that tried the vertex plus one, so 0 means not yet
    // tried and nothing has to be cleared between keyframes.
    std::vector<uint32_t> tried(vertices, 0);
    KitVector<Vec3F> sums;
    KitVector<float> counts;
    if (colourVertices != 0)
    {
        sums.resize(vertices);
        counts.resize(vertices);
    }
    int32_t assignments = 0;

    for (uint64_t f = 0; f < K; ++f)
    {
        KeyframeTexture& keyframe = set.keyframes[f];
        if (keyframe.useForTexture == 0)
            continue;
        for (VertexView& view : views)
            view.visible = 0;
        const SharedImage* depthImage = IsDepthFloat(keyframe.depth.get()) ? keyframe.depth.get() : nullptr;
        float maxTol = 0.0f, errSum = 0.0f;
        int32_t n = 0;
        for (uint64_t i = 0; i < indexCount; ++i)
        {
            const uint32_t v = indices[i];
            // Each vertex is tried once per keyframe: its tests give the
            // same answer at every index that names it.
            if (v >= vertices || tried[v] == f + 1)
                continue;
            tried[v] = static_cast<uint32_t>(f + 1);
            static const float kNoNormal[3] = {0, 0, 0};
            VertexView& view = views[v];
            if (ViewVertex(source.positions[v].data, haveNormals ? source.normals[v].data : kNoNormal, keyframe,
                           depthImage, colour, depth, depthTolerance, cosLimit, view, maxTol))
            {
                view.colourVisited = 0;
                view.textureCoordinate[0] = view.imagePosition[0] / colour.width;
                view.textureCoordinate[1] = view.imagePosition[1] / colour.height;
                view.visible = 1;
                source.vertexKeyframes[v].set(f);
            }
        }
        if (colourVertices != 0)
            accumulateVertexColours(indices, indexCount, keyframe, views, sums, counts);
        for (uint64_t t = 0; t < T; ++t)
        {
            const uint32_t* v = indices + 3 * t;
            if (v[0] >= vertices || v[1] >= vertices || v[2] >= vertices || views[v[0]].visible == 0 ||
                views[v[1]].visible == 0 || views[v[2]].visible == 0)
                continue;
            float depthError;
            // The weight used here was set before this run, since the new value is worked out only
            // after the keyframe's triangles are scored.
            const float score = TriangleScore(views[v[0]], views[v[1]], views[v[2]], keyframe.weight, depthError);
            ++n;
            errSum += depthError;
            const int32_t fi = static_cast<int32_t>(f);
            // Lower wins and the comparison is strict, so on a tie the earlier keyframe stays
            // best. With scores 5, 3 and 4 in turn, 5 is best, then 3 takes over and 5 becomes
            // second, then 4 replaces 5 as second.
            if (best[t].score > score)
            {
                if (best[t].keyframe >= 0)
                {
                    bestCount[best[t].keyframe] -= 1;
                    // secondCount is indexed by the best keyframe, not the runner-up: it tells how
                    // often a triangle led by that keyframe had a second choice. It is never
                    // lowered, so it is an estimate that comes before the exact count below.
                    secondCount[f] += 1;
                }
                bestCount[f] += 1;
                second[t] = best[t];
                best[t] = ChoiceOf(score, fi, views, v);
                ++assignments;
            }
            else if (score < second[t].score)
            {
                second[t] = ChoiceOf(score, fi, views, v);
                if (best[t].keyframe >= 0)
                    secondCount[best[t].keyframe] += 1;
            }
        }
        // The weight nears 1 as the mean depth error falls to zero: with maxTol 0.04 and a mean of
        // 0.01 it becomes 0.75. Without a scored triangle the old weight stays.
        if (n >= 1 && maxTol > 0.0f)
            keyframe.weight = (maxTol - errSum / static_cast<float>(n)) / maxTol;
    }

    // Keyframes best for few triangles that others can take over.
    const int32_t limit = active == 0 ? 0 : (assignments / active) / 2;
    // assignments includes wins that were lost again later; 900 over 3 active keyframes gives a
    // limit of 150. Keyframes are handled in order, and triangles handed to a later one raise its
    // bestCount before its turn.
    for (uint64_t i = 0; i < K; ++i)
    {
        const int32_t N = bestCount[i];
        int32_t s = 0;
        if (N < limit && N / 2 < secondCount[i])
            for (uint64_t t = 0; t < T && s < N; ++t)
                if (best[t].keyframe == static_cast<int32_t>(i) && Active(set, second[t].keyframe))
                    ++s;
        // More than half of the triangles need an active runner-up, and at most pruneThreshold may
        // be left without one. With N 10 and a threshold of 2, s 8 drops the keyframe and s 7
        // keeps it; N 0 never passes.
        if (!(N / 2 < s && static_cast<int64_t>(pruneThreshold) >= static_cast<int64_t>(N) - s))
            continue;
        set.keyframes[i].useForTexture = 0;
        int32_t moved = 0;
        for (uint64_t t = 0; t < T && moved < N; ++t)
        {
            if (best[t].keyframe != static_cast<int32_t>(i))
                continue;
            if (Active(set, second[t].keyframe))
            {
                bestCount[second[t].keyframe] += 1;
                best[t] = second[t];
                // The runner-up is used up, so if its keyframe is dropped in turn this triangle
                // has nowhere left to go.
                second[t].keyframe = -1;
            }
            else
            {
                best[t].keyframe = -1;
            }
            ++moved;
        }
        bestCount[i] = 0;
    }

    if ((flags & kDryRun) != 0)
        return 0;
    const uint64_t subMeshCount = output.subMeshes.size();
    output.vertexTextures.resize(vertices);
    for (KitBitset& bits : output.vertexTextures)
        bits.reset(subMeshCount);
    int32_t written = 0;
    for (uint64_t t = 0; t < T; ++t)
    {
        const TriangleChoice* choice = &best[t];
        if (choice->keyframe < 0)
            continue;
        if (!Active(set, choice->keyframe))
        {
            choice = &second[t];
            if (!Active(set, choice->keyframe))
                continue;
        }
        const uint64_t k = static_cast<uint64_t>(choice->keyframe);
        if (k >= subMeshCount)
            continue;
        KeyframeSubMesh& sub = output.subMeshes[k];
        KitBitset seen;
        seen.reset(K);
        // Starts with each bit set and keeps those common to the three corners: sets {0, 2, 3},
        // {0, 3} and {0, 1, 3} leave {0, 3}. The baker can blend only these keyframes for the
        // triangle.
        std::fill(seen.bytes.begin(), seen.bytes.end(), uint8_t{0xFF});
        for (int c = 0; c < 3; ++c)
        {
            const uint32_t v = static_cast<uint32_t>(choice->vertices[c]);
            sub.indices.pushBack(v);
            sub.textureCoordinates.pushBack(Vec2F{{choice->textureCoordinates[c][0], choice->textureCoordinates[c][1]}});
            const KitBitset& vertexSet = source.vertexKeyframes[v];
            if (vertexSet.bitCount == K)
                for (uint64_t b = 0; b < seen.bytes.size(); ++b)
                    seen.bytes[b] &= vertexSet.bytes[b];
            output.vertexTextures[v].set(k);
        }
        sub.triangleKeyframes.pushBack(seen);
        ++written;
    }
    if ((flags & 0xFF) != 0)
        for (uint64_t t = 0; t < T; ++t)
            if (best[t].keyframe < 0)
                for (int c = 0; c < 3; ++c)
                    output.untextured.indices.pushBack(indices[3 * t + c]);
    if (colourVertices != 0)
    {
        source.colours.resize(vertices * 3);
        // A mean of 0.75 becomes 191, as the fraction is cut off. Vertices that got no sample are
        // passed over.
        for (uint64_t v = 0; v < vertices; ++v)
            if (counts[v] > 0.0f)
                for (int c = 0; c < 3; ++c)
                    source.colours[v * 3 + c] =
                        static_cast<uint8_t>(std::clamp(sums[v].data[c] / counts[v] * 255.0f, 0.0f, 255.0f));
    }
    return written;
}

void TextureAssigner::assignTwice(TexturedMeshModel& model, KeyframeTextureSet& set, const CameraCalibration& colour,
                                  const CameraCalibration& depth, int32_t pruneThreshold, int32_t untextured,
                                  float viewAngle, float depthTolerance)
{
    KitVector<uint32_t> indices;
    // Taken out of the model first, because the sub-meshes are cleared next and the model is both
    // source and output of the second run. The model must come with at least one sub-mesh.
    indices.swap(model.subMeshes[0].indices);
    model.clearSubMeshes();
    const uint64_t K = std::max<uint64_t>(set.keyframes.size(), 1);
    model.subMeshes.resize(K);
    for (KeyframeTexture& keyframe : set.keyframes)
        keyframe.useForTexture = keyframe.hasImages;
    // Masked so that the caller's value cannot set the kDryRun bit and turn the second run into
    // one that writes nothing.
    const int32_t low = untextured & 0xFF;
    {
        TexturedMeshModel scratch;
        scratch.subMeshes.resize(K);
        assign(model, indices.data(), indices.size(), set, scratch, colour, depth, pruneThreshold, 0, viewAngle,
               depthTolerance, low | kDryRun);
    }
    // Keyframes dropped above no longer compete, so the triangles are scored afresh among the
    // rest, with the weights the dry run left.
    assign(model, indices.data(), indices.size(), set, model, colour, depth, pruneThreshold, 0, viewAngle,
           depthTolerance, low);
}
}
