/*
 * Textures a reconstruction mesh from keyframe images, giving one output mesh per keyframe that
 * holds the triangles it shows best. The four steps share a TexturingWork record and run in a
 * fixed order under the set's lock: list the keyframes that see each triangle, drop keyframes the
 * others can largely replace, turn colour differences at shared vertices into gains, then write
 * the meshes. The later steps take the first candidate in a triangle's list as its texture, so
 * pruning must finish before colours are sampled. The steps also write to the keyframes
 * themselves: their weight, their use flag and sometimes their colour image.
 */
#include "Tracking/SLAMMap/Texturing/MeshTexturer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SLAMMap/ReconstructionMesh.h"
#include "Tracking/SLAMMap/Texturing/KeyframeImages.h"

namespace VRIX
{
using namespace texturing;

uint8_t MeshTexturer::gainByte(float gain)
{
    // Saturated: the low eight bits of 255 x 1.5 would store a bright gain
    // as a dark one.
    const float value = 255.0f * gain;
    // Written as a negated comparison so that a NaN gain also ends here as 0 instead of reaching
    // the integer conversion.
    if (!(value > 0.0f))
        return 0;
    // The fraction is cut off: the neutral gain 0.25 gives 63.75 and is stored as 63. A gain of 1,
    // a corner to be brightened four times, is the largest that fits.
    return value >= 255.0f ? uint8_t{255} : static_cast<uint8_t>(static_cast<int32_t>(value));
}

// Tests the named vertices against each keyframe in use, then offers the keyframe to the triangles
// whose three corners passed. Two counters are kept in step with the lists: bestCount[k] is the
// number of triangles with k as first candidate, and sharedBestCount[k] is how many of those have
// another candidate too. Their difference is what would lose its texture without k.
void MeshTexturer::collectCandidates(const MeshChannels& mesh, const std::vector<uint32_t>& indices,
                                     KeyframeTextureSet& set, const CameraCalibration& colour,
                                     const CameraCalibration& depth, TexturingWork& work, float depthTolerance,
                                     float viewAngle)
{
    // The limit comes in degrees and is turned into a cosine once, ahead of the loops.
    const float cosLimit = std::cos(viewAngle * kDegrees);
    const uint64_t K = set.keyframes.size();
    const uint64_t T = indices.size() / 3;
    const std::vector<float>& positions = mesh.vertexPositions();
    const std::vector<float>& normals = mesh.vertexNormals();
    const uint64_t vertices = positions.size() / 3;
    // Normals are read only when there is one for each position; otherwise a zero normal is
    // passed, so a shorter table is not read past its end.
    const bool haveNormals = normals.size() == positions.size();

    work.bestCount.resize(K);
    work.sharedBestCount.resize(K);
    std::fill(work.bestCount.begin(), work.bestCount.end(), 0);
    std::fill(work.sharedBestCount.begin(), work.sharedBestCount.end(), 0);
    // Emptied before it is sized, so that a reused record does not bring old candidates into the
    // new lists.
    work.triangles.truncate(0);
    work.triangles.resize(T);
    work.texturedTriangles = 0;
    work.activeKeyframes = 0;
    for (const KeyframeTexture& keyframe : set.keyframes)
        work.activeKeyframes += keyframe.useForTexture != 0 ? 1 : 0;
    work.triangleKeyframes.resize(T);
    for (KitBitset& bits : work.triangleKeyframes)
        bits.reset(K);
    work.keyframeTriangles.assign(K, {});

    // The vertices the index list names, in the order it first names them,
    // and the triangles whose corners all lie within the vertex table, found
    // once: each vertex's tests give the same answer at every index naming
    // it, and a triangle's corners do not change from keyframe to keyframe.
    std::vector<uint32_t> named;
    {
        // Indices beyond the vertex table are left out here, so the vertex tests below need no
        // range check.
        std::vector<uint8_t> seen(vertices, 0);
        for (uint32_t v : indices)
            if (v < vertices && seen[v] == 0)
            {
                seen[v] = 1;
                named.push_back(v);
            }
    }
    std::vector<uint32_t> whole;
    for (uint64_t t = 0; t < T; ++t)
    {
        // Corners are recorded even for a triangle with an index out of range. It is not listed in
        // whole, gets no candidates, and the later steps pass over it for that reason.
        const uint32_t* v = &indices[3 * t];
        std::copy(v, v + 3, work.triangles[t].vertices);
        if (v[0] < vertices && v[1] < vertices && v[2] < vertices)
            whole.push_back(static_cast<uint32_t>(t));
    }
    KitVector<VertexView> views;
    // The views are reused from keyframe to keyframe without clearing. An entry is current only
    // while the vertex's visible flag is set, so test the flag before reading a view.
    views.resize(vertices);
    // The views' visible flags packed apart: the triangle walk reads three
    // per triangle and every keyframe clears them.
    std::vector<uint8_t> visible(vertices, 0);
    for (uint64_t f = 0; f < K; ++f)
    {
        KeyframeTexture& keyframe = set.keyframes[f];
        if (keyframe.useForTexture == 0)
            continue;
        std::fill(visible.begin(), visible.end(), uint8_t{0});
        const SharedImage* depthImage = IsDepthFloat(keyframe.depth.get()) ? keyframe.depth.get() : nullptr;
        float maxTol = 0.0f, errSum = 0.0f;
        int32_t n = 0;
        for (uint32_t v : named)
        {
            static const float kNoNormal[3] = {0, 0, 0};
            VertexView& view = views[v];
            if (ViewVertex(&positions[3 * static_cast<size_t>(v)],
                           haveNormals ? &normals[3 * static_cast<size_t>(v)] : kNoNormal, keyframe, depthImage, colour,
                           depth, depthTolerance, cosLimit, view, maxTol))
            {
                // Still in pixels of the keyframe's image; buildKeyframeMeshes scales it by the
                // colour camera's size.
                view.textureCoordinate[0] = view.imagePosition[0];
                view.textureCoordinate[1] = view.imagePosition[1];
                visible[v] = 1;
            }
        }
        for (uint32_t t : whole)
        {
            const uint32_t* v = &indices[3 * static_cast<uint64_t>(t)];
            // One hidden corner rules the keyframe out for the whole triangle. The flags are 0 or
            // 1, so a bitwise and is enough.
            if ((visible[v[0]] & visible[v[1]] & visible[v[2]]) == 0)
                continue;
            TriangleTexture& triangle = work.triangles[t];
            float depthError;
            TextureCandidate candidate;
            candidate.score = TriangleScore(views[v[0]], views[v[1]], views[v[2]], keyframe.weight, depthError);
            candidate.keyframe = static_cast<int32_t>(f);
            for (int k = 0; k < 3; ++k)
            {
                candidate.textureCoordinates[k][0] = views[v[k]].textureCoordinate[0];
                candidate.textureCoordinates[k][1] = views[v[k]].textureCoordinate[1];
            }
            // Position 0 means the keyframe is now the triangle's first choice; count includes the
            // new candidate.
            const uint64_t position = InsertCandidate(triangle.candidates, candidate);
            const uint64_t count = triangle.candidates.size();
            if (position == 0)
            {
                work.bestCount[f] += 1;
                if (count == 1)
                {
                    work.texturedTriangles += 1;
                }
                else
                {
                    // The former first candidate g has moved to second place and loses the
                    // triangle. With three or more candidates it already had an alternative, so
                    // its shared count drops as well; going from [g] to [f, g], g was alone and
                    // only its best count drops.
                    const int32_t g = triangle.candidates[1].keyframe;
                    work.bestCount[g] -= 1;
                    if (count >= 3)
                        work.sharedBestCount[g] -= 1;
                    work.sharedBestCount[f] += 1;
                }
            }
            else if (count == 2)
            {
                // The first candidate keeps the triangle but is no longer the only one. A
                // candidate that comes in behind two or more changes neither counter.
                work.sharedBestCount[triangle.candidates[0].keyframe] += 1;
            }
            work.triangleKeyframes[t].set(f);
            work.keyframeTriangles[f].push_back(t);
            ++n;
            errSum += depthError;
        }
        // The weight is 1 for no depth error and falls as the mean error nears the tolerance: a
        // tolerance of 0.1 and a mean of 0.02 give 0.8. It is set after this keyframe's triangles
        // were scored, so it affects only a later run over the same set.
        if (n >= 1 && maxTol > 0.0f)
            keyframe.weight = (maxTol - errSum / static_cast<float>(n)) / maxTol;
    }
}

// Greedy: each round drops the one keyframe whose loss leaves the fewest triangles bare, then
// corrects the counters, since its triangles pass to their next candidates and change what the
// others are worth. It ends because each further round switches one more keyframe off. A set of a
// single keyframe is left as it is.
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
            // Triangles that only this keyframe can texture: first for 10, of which 7 have another
            // candidate, leaves 3. On a tie the lower index is chosen.
            const uint32_t alone = static_cast<uint32_t>(work.bestCount[k] - work.sharedBestCount[k]);
            if (chosen < 0 || alone < fewest)
            {
                chosen = static_cast<int64_t>(k);
                fewest = alone;
            }
        }
        // A count equal to the threshold is still dropped. With a threshold of 0, only keyframes
        // whose triangles all have another candidate go.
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
            if (!work.triangleKeyframes[t].test(static_cast<uint64_t>(c)))
                continue;
            KitVector<TextureCandidate>& list = work.triangles[t].candidates;
            uint64_t at = 0;
            while (at < list.size() && list[at].keyframe != c)
                ++at;
            // The bit records that the keyframe was offered to the triangle; the list decides
            // whether there is anything to remove.
            if (at == list.size())
                continue;
            // The counters are corrected while the dropped keyframe c is still in the list. From
            // [c, a], a gains a triangle it holds alone; from [c, a, b], a gains one that is still
            // shared.
            if (at == 0)
            {
                if (list.size() >= 2)
                    work.bestCount[list[1].keyframe] += 1;
                if (list.size() >= 3)
                    work.sharedBestCount[list[1].keyframe] += 1;
            }
            else if (list.size() == 2)
            {
                // From [a, c], a stays first but is now the only candidate. Longer lists still
                // leave a an alternative, so nothing changes for them.
                work.sharedBestCount[list[0].keyframe] -= 1;
            }
            // Later candidates move down one place (plain records).
            std::memmove(static_cast<void*>(list.data() + at), list.data() + at + 1,
                         (list.size() - at - 1) * sizeof(TextureCandidate));
            list.truncate(list.size() - 1);
        }
        // Only the triangles c held alone lose their texture, so this must be worked out before
        // its counters are zeroed.
        work.texturedTriangles -= work.bestCount[c] - work.sharedBestCount[c];
        work.bestCount[c] = 0;
        work.sharedBestCount[c] = 0;
        set.keyframes[c].useForTexture = 0;
    }
}

// Works in two passes over the triangles, with cornerColours serving both: the first stores each
// corner's sampled colour and adds it to its vertex's sum, the second replaces the sample by the
// gain that brings it to the vertex's mean. Neighbouring triangles textured from different
// keyframes thus meet at the same colour.
void MeshTexturer::balanceColours(const KeyframeTextureSet& set, const MeshChannels& mesh, TexturingWork& work)
{
    const uint64_t vertices = mesh.vertexCount();
    std::vector<float> sums(vertices * 3, 0.0f);
    std::vector<int32_t> counts(vertices, 0);
    for (TriangleTexture& triangle : work.triangles)
    {
        if (triangle.candidates.empty())
            continue;
        const TextureCandidate& first = triangle.candidates[0];
        const SharedImage* image = set.keyframes[first.keyframe].colour.get();
        if (!IsRGB565(image))
            continue;
        for (int j = 0; j < 3; ++j)
        {
            // Half a pixel is added to round to the nearest one. The limit is one past the width,
            // so a coordinate that rounds up to the width, such as 639.7 in an image 640 wide, is
            // taken from the last column.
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
    for (uint64_t v = 0; v < vertices; ++v)
        if (counts[v] > 0)
            for (int c = 0; c < 3; ++c)
                sums[3 * v + c] /= static_cast<float>(counts[v]);
    for (TriangleTexture& triangle : work.triangles)
    {
        if (triangle.candidates.empty())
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
                // The factor 0.25 leaves room to brighten within a byte. Samples of 100 and 200 at
                // one vertex have a mean of 150 and get gains 0.375 and 0.1875, stored as 95 and
                // 47.
                corner = corner > 0.0f ? 0.25f * mean / corner : 0.25f;
            }
        }
    }
}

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
        // Unused keyframes get an empty mesh as well, so that output keeps the same numbering as
        // the keyframes of the set.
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
        // Holding the shared vertices also marks the table as one to fill: the triangle walk below
        // passes over tables without them.
        table.sharedVertices = vertexTable;
        // Sized for the whole merged mesh, because the indices written below are the merged mesh's
        // own vertex numbers. Vertices this keyframe does not texture stay zero.
        table.colours.assign(vertices * 3, 0);
        table.textureCoordinates.assign(vertices * 2, 0.0f);
        // The keyframe is first for exactly its best count of triangles.
        table.indices.reserve(3 * static_cast<size_t>(work.bestCount[i]));
        if (!IsRGB565(keyframe.colour.get()))
        {
            // The grey image stands in as the keyframe's texture.
            const ImageBuffer* grey = keyframe.greyImage();
            // Stays null without a grey image or when none can be created, and the keyframe is
            // then left with no colour image. The copy goes row by row because the two images may
            // pad their rows differently.
            SmartPtr<SharedImage> image;
            if (grey != nullptr)
                image = SharedImage::create(grey->size(), kPixelFormatGrayscale, 16);
            if (image)
                for (int32_t y = 0; y < grey->height(); ++y)
                    std::memcpy(image->pixels() + static_cast<int64_t>(y) * image->stride(), grey->row(y),
                                static_cast<size_t>(grey->width()));
            keyframe.colour = image;
        }
    }
    // Turns pixels into fractions of the image, so 320 in a width of 640 becomes 0.5. A
    // calibration without a size gives 0 instead of a division by zero.
    const float invWidth = colour.width > 0 ? 1.0f / colour.width : 0.0f;
    const float invHeight = colour.height > 0 ? 1.0f / colour.height : 0.0f;
    for (const TriangleTexture& triangle : work.triangles)
    {
        if (triangle.candidates.empty())
            continue;
        const TextureCandidate& first = triangle.candidates[0];
        MeshChannels& table = *output[first.keyframe];
        if (!table.sharedVertices)
            continue;
        for (int j = 0; j < 3; ++j)
        {
            const uint32_t v = triangle.vertices[j];
            if (v >= vertices)
                continue;
            table.indices.push_back(v);
            for (int c = 0; c < 3; ++c)
                table.colours[3 * v + c] = gainByte(triangle.cornerColours[j][c]);
            // A vertex met again through another triangle of this keyframe is simply overwritten:
            // its coordinates come from the same projection, so they are the same.
            table.textureCoordinates[2 * v] = first.textureCoordinates[j][0] * invWidth;
            table.textureCoordinates[2 * v + 1] = first.textureCoordinates[j][1] * invHeight;
        }
    }
}

bool MeshTexturer::texture(KeyframeTextureSet& set, const MeshChannels& mesh,
                           std::vector<SmartPtr<MeshChannels>>& output, const CameraCalibration& colour,
                           const CameraCalibration& depth, const MeshTextureSettings& settings)
{
    // Held through all the steps, since they change the keyframes' weights, use flags and colour
    // images as well as read them.
    KitLockGuard<KitMutex> guard(set.lock);
    // With no keyframes, output is left as the caller passed it. A true result says only that the
    // steps ran, not that any triangle found a texture.
    if (set.keyframes.empty())
        return false;
    TexturingWork work;
    collectCandidates(mesh, mesh.indices, set, colour, depth, work, settings.depthTolerance, settings.viewAngle);
    pruneKeyframes(set, settings.pruneThreshold, work);
    balanceColours(set, mesh, work);
    buildKeyframeMeshes(set, mesh, output, colour, work);
    return true;
}
}
