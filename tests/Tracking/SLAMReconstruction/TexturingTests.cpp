// The texturing of the fused surface on a small textured plane: the records
// and their containers, the textured mesh model's entries and lines, the
// texture assignment, the baking, the live texturer and the mesh-buffer
// texturer, and the mesh builder's tasks on a volume copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/SLAMReconstruction/DepthFusion.h"
#include "Tracking/SLAMReconstruction/DepthImages.h"
#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeImages.h"
#include "Tracking/SLAMReconstruction/Texturing/MeshBufferTexturer.h"
#include "Tracking/SLAMReconstruction/Texturing/MeshTexturer.h"
#include "Tracking/SLAMReconstruction/Texturing/TextureAssigner.h"
#include "Tracking/SLAMReconstruction/Texturing/TextureBaker.h"
#include "tests/support/TexturingPlane.h"

using namespace VRIX;
using orvex::test::TexturingPlane;

namespace
{
void DecodeTexel(uint16_t value, float rgb[3])
{
    rgb[0] = (value >> 11) / 31.0f;
    rgb[1] = ((value >> 5) & 63) / 63.0f;
    rgb[2] = (value & 31) / 31.0f;
}

uint16_t TexelAt(const SharedImage& image, int32_t x, int32_t y)
{
    uint16_t value;
    std::memcpy(&value, image.pixels() + static_cast<int64_t>(y) * image.stride() + 2 * x, 2);
    return value;
}

int32_t TexturingReferences(KitRefCounted* object)
{
    return object->getRefCount();
}

uint64_t SubMeshTriangles(const TexturedMeshModel& model, uint64_t sub)
{
    return model.subMeshes[sub].indices.size() / 3;
}
}

TEST(TexturingRecords, BitsetsCandidatesAndKeyframeRecords)
{
    // Bit sets: 0 bits no bytes, 9 bits two bytes, bit i in byte i / 8.
    KitBitset bits;
    bits.reset(0);
    EXPECT_EQ(bits.bytes.size(), 0u);
    bits.reset(9);
    EXPECT_EQ(bits.bytes.size(), 2u);
    bits.set(8);
    EXPECT_EQ(bits.bytes[1], 1);
    EXPECT_TRUE(bits.test(8));
    EXPECT_FALSE(bits.test(9));

    // Candidates: 16 on the first insertion, 32 at the 17th; an equal score
    // goes after the one it equals.
    KitVector<TextureCandidate> candidates;
    EXPECT_EQ(InsertCandidate(candidates, TextureCandidate{2.0f, 0, {}}), 0u);
    EXPECT_EQ(candidates.capacity(), 16u);
    EXPECT_EQ(InsertCandidate(candidates, TextureCandidate{2.0f, 1, {}}), 1u);
    EXPECT_EQ(InsertCandidate(candidates, TextureCandidate{1.0f, 2, {}}), 0u);
    for (int32_t k = 3; k < 17; ++k)
        InsertCandidate(candidates, TextureCandidate{3.0f + k, k, {}});
    EXPECT_EQ(candidates.size(), 17u);
    EXPECT_EQ(candidates.capacity(), 32u);
    EXPECT_EQ(candidates[1].keyframe, 0);
    EXPECT_EQ(candidates[2].keyframe, 1);

    // A keyframe made from its camera-to-world pose holds the inverse too;
    // assigning it to itself keeps every image's count.
    TexturingPlane plane;
    const float centre[3] = {0.5f, -0.25f, 0.1f};
    KeyframeTexture keyframe = plane.keyframe(7, centre);
    EXPECT_EQ(keyframe.keyframeId, 7);
    EXPECT_EQ(keyframe.hasImages, 1);
    EXPECT_EQ(keyframe.useForTexture, 1);
    EXPECT_FLOAT_EQ(keyframe.pose[9], -0.5f);
    EXPECT_FLOAT_EQ(keyframe.pose[10], 0.25f);
    EXPECT_FLOAT_EQ(keyframe.centre()[2], 0.1f);
    const int32_t colourCount = TexturingReferences(keyframe.colour.get());
    KeyframeTexture& alias = keyframe;
    keyframe = alias;
    EXPECT_EQ(TexturingReferences(keyframe.colour.get()), colourCount);
    // Appending to a set's vector: the 17th record doubles it to 32.
    KeyframeTextureSet set;
    for (int i = 0; i < 17; ++i)
        set.keyframes.pushBack(keyframe);
    EXPECT_EQ(set.keyframes.capacity(), 32u);
    EXPECT_EQ(TexturingReferences(keyframe.colour.get()), colourCount + 17);

    // The depth frame queue: erasing the first of three keeps the others in
    // order and lets go of one reference; the 17th frame leaves every count.
    DepthFrameQueue queue;
    std::vector<SmartPtr<DepthFrame>> frames;
    for (int i = 0; i < 17; ++i)
        frames.emplace_back(new DepthFrame());
    for (int i = 0; i < 3; ++i)
        queue.pushBack(frames[i]);
    queue.erase(0);
    EXPECT_EQ(TexturingReferences(frames[0].get()), 1);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].get(), frames[1].get());
    EXPECT_EQ(queue[1].get(), frames[2].get());
    for (int i = 3; i < 17; ++i)
        queue.pushBack(frames[i]);
    queue.pushBack(frames[0]);
    EXPECT_EQ(queue.capacity(), 32u);
    for (const SmartPtr<DepthFrame>& frame : frames)
        EXPECT_EQ(TexturingReferences(frame.get()), 2);

    // The pairing frame answers its time stamps, none for none.
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
    PosedPairingFrame pairing(uint64_t{42}, std::nullopt, pose);
    const PairingFrame& base = pairing;
    EXPECT_EQ(base.imageTime(), 42u);
    EXPECT_FALSE(base.depthTime().has_value());
    EXPECT_FLOAT_EQ(pairing.pose[11], 3.0f);
}

TEST(TexturedMeshModel, SubMeshesEntriesNormalsAndLines)
{
    TexturedMeshModel model;
    ASSERT_EQ(model.subMeshes.size(), 1u);
    EXPECT_EQ(model.subMeshes[0].indices.size(), 0u);

    // Clearing five sub-meshes leaves one, without texture or triangles;
    // a copied sub-mesh holds one more reference to its texture.
    SmartPtr<SharedImage> texture(SharedImage::create(KitSize{4, 4}, kPixelFormatRGB565, 16));
    model.subMeshes.resize(5);
    for (KeyframeSubMesh& sub : model.subMeshes)
    {
        sub.texture = texture;
        sub.indices.pushBack(0);
    }
    const int32_t held = TexturingReferences(texture.get());
    {
        KeyframeSubMesh copy(model.subMeshes[2]);
        EXPECT_EQ(TexturingReferences(texture.get()), held + 1);
    }
    model.clearSubMeshes();
    ASSERT_EQ(model.subMeshes.size(), 1u);
    EXPECT_FALSE(model.subMeshes[0].texture);
    EXPECT_EQ(model.subMeshes[0].indices.size(), 0u);
    EXPECT_EQ(TexturingReferences(texture.get()), 1);
    // Bit-set vectors double at the 17th.
    KitVector<KitBitset> sets;
    KitBitset one;
    one.reset(3);
    for (int i = 0; i < 17; ++i)
        sets.pushBack(one);
    EXPECT_EQ(sets.capacity(), 32u);

    // Vertices 0..4: a triangle (0 1 2), a degenerate one (2 3 3) and one
    // (3 4 4) of a vertex used only by degenerate triangles.
    const float positions[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}};
    model.positions.resize(5);
    for (int v = 0; v < 5; ++v)
        std::copy(positions[v], positions[v] + 3, model.positions[v].data);
    model.subMeshes.resize(3);
    for (uint32_t i : {0u, 1u, 2u, 2u, 3u, 3u})
        model.subMeshes[0].indices.pushBack(i);
    for (uint32_t i : {1u, 3u, 2u})
        model.subMeshes[1].indices.pushBack(i);
    TexturedMeshModel::computeVertexNormals(model);
    EXPECT_FLOAT_EQ(model.normals[0].data[2], 1.0f);
    EXPECT_FLOAT_EQ(model.normals[2].data[2], 1.0f);  // the degenerate triangle adds nothing
    EXPECT_FLOAT_EQ(model.normals[4].data[2], 0.0f);  // only degenerate triangles: zero

    // Entries: sub-mesh 0 (0 1 2 2 3 3) and 1 (1 3 2), each with its own
    // copy of the shared vertices 1 and 2; gains 4.0, 4.5, 2.0 give 255,
    // 255, 127; sub-mesh 2 is empty and makes none; the untextured triangle
    // is the last entry, uncounted.
    for (int k = 0; k < 6; ++k)
    {
        model.subMeshes[0].textureCoordinates.pushBack(Vec2F{{0.1f * k, 0.2f}});
        model.subMeshes[0].gains.pushBack(Vec3F{{4.0f, 4.5f, 2.0f}});
    }
    for (int k = 0; k < 3; ++k)
        model.subMeshes[1].textureCoordinates.pushBack(Vec2F{{0.5f, 0.5f}});
    for (uint32_t i : {0u, 1u, 4u})
        model.untextured.indices.pushBack(i);
    std::vector<MeshBufferEntry> entries;
    int32_t triangles = 0, vertices = 0, count = 0;
    TexturedMeshModel::toMeshEntries(model, entries, triangles, vertices, count);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(triangles, 3);
    EXPECT_EQ(vertices, 4 + 3);
    const MeshChannels& first = *entries[0].triangles;
    EXPECT_EQ(first.indices, (std::vector<uint32_t>{0, 1, 2, 2, 3, 3}));
    EXPECT_EQ(first.colours, (std::vector<uint8_t>{255, 255, 127, 255, 255, 127, 255, 255, 127, 255, 255, 127}));
    EXPECT_FLOAT_EQ(first.textureCoordinates[2 * 3], 0.4f);  // vertex 3 first used at index position 4
    EXPECT_FLOAT_EQ(entries[0].factor, 4.0f);
    EXPECT_EQ(entries[0].texture.get(), nullptr);
    const MeshChannels& second = *entries[1].triangles;
    EXPECT_EQ(second.vertexCount(), 3u);
    EXPECT_EQ(second.indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(second.colours.empty());
    const MeshChannels& untextured = *entries[2].triangles;
    EXPECT_EQ(untextured.vertexCount(), 3u);
    EXPECT_TRUE(untextured.textureCoordinates.empty());
    EXPECT_FLOAT_EQ(entries[2].factor, 1.0f);
    // Nothing textured: no entry, counters as they were.
    TexturedMeshModel empty;
    empty.subMeshes.resize(4);
    std::vector<MeshBufferEntry> none;
    TexturedMeshModel::toMeshEntries(empty, none, triangles, vertices, count);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(count, 2);

    // Lines: seven indices, two whole triangles, twelve line indices.
    std::vector<uint32_t> lines;
    TrianglesToLines({0, 1, 2, 3, 4, 5, 6}, lines);
    EXPECT_EQ(lines, (std::vector<uint32_t>{0, 1, 1, 2, 2, 0, 3, 4, 4, 5, 5, 3}));
}

TEST(TextureAssigner, BestChoicesPruningDryRunsAndVertexColours)
{
    TexturingPlane plane;
    const CameraCalibration& camera = plane.camera;
    const float middle[3] = {0, 0, 0}, corner[3] = {0.6f, 0.4f, 1.2f};
    // An 8 x 8 grid over [-1, 1]^2 that keyframes at the middle see whole;
    // the third keyframe, near a corner, sees only a few of its triangles.
    auto build = [&](TexturedMeshModel& model, KeyframeTextureSet& set) {
        plane.grid(model, -1, 1, -0.75f, 0.75f, 8, 6);
        set.keyframes.truncate(0);
        set.keyframes.pushBack(plane.keyframe(1, middle, true, false));
        set.keyframes.pushBack(plane.keyframe(2, middle, true, false));
        set.keyframes[1].weight = 1.1f;
        set.keyframes.pushBack(plane.keyframe(3, corner, true, false));
        model.subMeshes.resize(3);
    };
    const uint64_t total = 96;
    struct Case
    {
        const char* name;
        int32_t threshold;
        uint64_t firstTriangles;
        bool cornerKept;
    };
    for (const Case& c : {Case{"pruned when the threshold allows", 0, total, false},
                          Case{"kept below it", -1, 0, true}})
    {
        SCOPED_TRACE(c.name);
        TexturedMeshModel model;
        KeyframeTextureSet set;
        build(model, set);
        KitVector<uint32_t> indices(model.subMeshes[0].indices);
        model.subMeshes[0].indices.truncate(0);
        const int32_t written = TextureAssigner::assign(model, indices.data(), indices.size(), set, model, camera,
                                                        camera, c.threshold, 0, 75.0f, 0.05f, 0);
        EXPECT_EQ(written, static_cast<int32_t>(total));
        // Equal scores: the first keyframe stays best, the second never is.
        EXPECT_EQ(SubMeshTriangles(model, 1), 0u);
        EXPECT_EQ(set.keyframes[2].useForTexture != 0, c.cornerKept);
        if (c.cornerKept)
        {
            EXPECT_GT(SubMeshTriangles(model, 2), 0u);
            EXPECT_LT(SubMeshTriangles(model, 2), total / 6);
            EXPECT_EQ(SubMeshTriangles(model, 0) + SubMeshTriangles(model, 2), total);
        }
        else
        {
            EXPECT_EQ(SubMeshTriangles(model, 0), c.firstTriangles);
            EXPECT_EQ(SubMeshTriangles(model, 2), 0u);
        }
        // Every triangle's keyframe set holds the keyframes seeing all its
        // corners: the middle ones always.
        for (const KitBitset& seen : model.subMeshes[0].triangleKeyframes)
            EXPECT_TRUE(seen.test(0) && seen.test(1));
    }

    // A dry run writes nothing and answers 0; vertex colours go only to
    // vertices some keyframe sees.
    TexturedMeshModel model, output;
    KeyframeTextureSet set;
    build(model, set);
    set.keyframes.truncate(1);
    // Half the grid lies beyond the keyframe's view.
    plane.grid(model, 0, 2, -0.5f, 0.5f, 8, 4);
    KitVector<uint32_t> indices(model.subMeshes[0].indices);
    output.subMeshes.resize(1);
    EXPECT_EQ(TextureAssigner::assign(model, indices.data(), indices.size(), set, output, camera, camera, 0, 0, 75.0f,
                                      0.05f, TextureAssigner::kDryRun),
              0);
    EXPECT_EQ(output.subMeshes[0].indices.size(), 0u);
    EXPECT_EQ(output.vertexTextures.size(), 0u);
    model.colours.resize(model.positions.size() * 3);
    std::fill(model.colours.begin(), model.colours.end(), uint8_t{7});
    TextureAssigner::assign(model, indices.data(), indices.size(), set, output, camera, camera, 0, 1, 75.0f, 0.05f,
                            0);
    int32_t seen = 0, unseen = 0;
    for (uint64_t v = 0; v < model.positions.size(); ++v)
    {
        const float* p = model.positions[v].data;
        const bool inView = p[0] < 2.0f * 32 / 60;
        if (!inView)
        {
            EXPECT_EQ(model.colours[3 * v], 7) << v;
            ++unseen;
            continue;
        }
        float truth[3];
        TexturingPlane::Colour(p[0], p[1], truth);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(model.colours[3 * v + c] / 255.0f, truth[c], 0.05f) << v;
        ++seen;
    }
    EXPECT_GT(seen, 10);
    EXPECT_GT(unseen, 10);
}

TEST(TextureBaker, TexelsComeFromTheKeyframesThatSeeTheirTriangle)
{
    TexturingPlane plane;
    const CameraCalibration& camera = plane.camera;
    const float a[3] = {0, 0, 0}, b[3] = {0.05f, 0.02f, 0.1f};
    KeyframeTextureSet set;
    set.keyframes.pushBack(plane.keyframe(1, a));
    set.keyframes.pushBack(plane.keyframe(2, b));
    // A third keyframe sees the plane too but not the triangle (its bit is
    // clear): its all-white image must never show.
    plane.brightness = 10.0f;
    set.keyframes.pushBack(plane.keyframe(3, a));
    plane.brightness = 1.0f;

    // One triangle over the whole texture space of keyframe 0.
    TexturedMeshModel model;
    const float corners[3][2] = {{-0.1f, -0.1f}, {2.3f, -0.1f}, {-0.1f, 2.3f}};
    model.positions.resize(3);
    model.subMeshes.resize(1);
    KeyframeSubMesh& sub = model.subMeshes[0];
    for (int c = 0; c < 3; ++c)
    {
        // The image position's ray onto the plane.
        const float x = (corners[c][0] * camera.width - camera.principalX) / camera.focalX * plane.depth;
        const float y = (corners[c][1] * camera.height - camera.principalY) / camera.focalY * plane.depth;
        model.positions[c] = Vec3F{{x, y, plane.depth}};
        sub.indices.pushBack(static_cast<uint32_t>(c));
        sub.textureCoordinates.pushBack(Vec2F{{corners[c][0], corners[c][1]}});
    }
    KitBitset seen;
    seen.reset(3);
    seen.set(0);
    seen.set(1);
    sub.triangleKeyframes.pushBack(seen);
    // Every corner in every keyframe's sub-mesh: the union set is all three.
    KitBitset all;
    all.reset(3);
    all.bytes[0] = 7;
    for (int c = 0; c < 3; ++c)
        model.vertexTextures.pushBack(all);
    KitBitset usable;
    TextureBaker::collectUsableKeyframes(set, usable, model);
    EXPECT_EQ(usable.bytes[0], 7);
    ImageBufferI32 map;
    ASSERT_TRUE(CreateFilledImage(map, KitSize{512, 512}, 16, -1));
    KitVector<TrianglePlane> planes;
    TextureBaker::rasteriseTriangles(model, sub, set.keyframes[0].pose, planes, map);
    TextureBaker::dilateIndexMap(map);
    TextureBaker::dilateIndexMap(map);
    for (int32_t y = 0; y < 512; y += 37)
        for (int32_t x = 0; x < 512; x += 41)
            ASSERT_EQ(map.row(y)[x], 0) << x << " " << y;
    EXPECT_NEAR(planes[0].normal[2], 1.0f, 1e-6f);
    EXPECT_NEAR(planes[0].offset, plane.depth, 1e-5f);
    sub.texture = SharedImage::create(KitSize{512, 512}, kPixelFormatRGB565, 16);
    TextureBaker::renderTexture(sub, set, 0, map, usable, planes, camera);
    double error[3] = {0, 0, 0};
    int32_t texels = 0;
    for (int32_t i = 0; i < 512; i += 7)
        for (int32_t j = 0; j < 512; j += 7)
        {
            const double x = ((j + 0.5) / 512 * camera.width - camera.principalX) / camera.focalX * plane.depth;
            const double y = ((i + 0.5) / 512 * camera.height - camera.principalY) / camera.focalY * plane.depth;
            float truth[3], texel[3];
            TexturingPlane::Colour(x, y, truth);
            DecodeTexel(TexelAt(*sub.texture, j, i), texel);
            for (int c = 0; c < 3; ++c)
                error[c] += std::fabs(texel[c] - truth[c]);
            ++texels;
        }
    for (double e : error)
        EXPECT_LT(e / texels, 8.0 / 255.0);

    // Uniform images of one RGB565 value bake to exactly that value: the
    // decode, mean and truncation lose no step.
    const uint16_t uniform = 20 << 11 | 40 << 5 | 10;
    for (int k = 0; k < 2; ++k)
    {
        SharedImage& image = *set.keyframes[k].colour;
        for (int32_t y = 0; y < image.height(); ++y)
            for (int32_t x = 0; x < image.width(); ++x)
                std::memcpy(image.pixels() + y * image.stride() + 2 * x, &uniform, 2);
    }
    TextureBaker::renderTexture(sub, set, 0, map, usable, planes, camera);
    for (int32_t i = 0; i < 512; i += 51)
        for (int32_t j = 0; j < 512; j += 53)
            ASSERT_EQ(TexelAt(*sub.texture, j, i), uniform) << j << " " << i;

    // A small triangle: border texels no triangle covers stay -1 after the
    // dilation and black in the texture; the dilation widens by two.
    ImageBufferI32 small;
    CreateFilledImage(small, KitSize{512, 512}, 16, -1);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            small.row(y)[x] = 0;
    TextureBaker::dilateIndexMap(small);
    TextureBaker::dilateIndexMap(small);
    EXPECT_EQ(small.row(0)[3], -1);
    EXPECT_EQ(small.row(4)[4], 0);
    EXPECT_EQ(small.row(5)[1], -1);
    EXPECT_EQ(small.row(1)[5], -1);
    sub.texture = SharedImage::create(KitSize{512, 512}, kPixelFormatRGB565, 16);
    TextureBaker::renderTexture(sub, set, 0, small, usable, planes, camera);
    EXPECT_EQ(TexelAt(*sub.texture, 10, 0), 0);
    EXPECT_NE(TexelAt(*sub.texture, 1, 1), 0);

    // Unusable keyframes (no depth; grey only) never contribute.
    KeyframeTextureSet unusable;
    unusable.keyframes.pushBack(plane.keyframe(1, a, true, false));
    unusable.keyframes.pushBack(plane.keyframe(2, a, false, true));
    unusable.keyframes.pushBack(plane.keyframe(3, b));
    TextureBaker::collectUsableKeyframes(unusable, usable, model);
    EXPECT_EQ(usable.bytes[0], 4);
}

TEST(TextureBaker, ProgressAndSubMeshesOfTheBake)
{
    TexturingPlane plane;
    const float left[3] = {-0.6f, 0, 0.8f}, right[3] = {0.6f, 0, 0.8f};
    KeyframeTextureSet set;
    std::atomic<int32_t> progress{10};
    TexturedMeshModel model;
    plane.grid(model, -1, 1, -0.5f, 0.5f, 16, 8);
    EXPECT_FALSE(TextureBaker::bake(model, set, plane.camera, plane.camera, -1, 0, &progress, 75.0f, 0.05f));
    EXPECT_EQ(progress.load(), 10);
    // Three keyframes, the middle one without images: 30, 40, then 56 and
    // 73 as the two other sub-meshes are baked.
    set.keyframes.pushBack(plane.keyframe(1, left));
    set.keyframes.pushBack(plane.keyframe(2, left));
    set.keyframes[1].hasImages = 0;
    set.keyframes.pushBack(plane.keyframe(3, right));
    ASSERT_TRUE(TextureBaker::bake(model, set, plane.camera, plane.camera, -1, 1, &progress, 75.0f, 0.05f));
    EXPECT_EQ(progress.load(), 73);
    ASSERT_EQ(model.subMeshes.size(), 3u);
    EXPECT_GT(SubMeshTriangles(model, 0), 0u);
    EXPECT_EQ(SubMeshTriangles(model, 1), 0u);
    EXPECT_GT(SubMeshTriangles(model, 2), 0u);
    EXPECT_FALSE(model.subMeshes[1].texture);
    ASSERT_TRUE(model.subMeshes[0].texture);
    EXPECT_EQ(model.subMeshes[0].texture->width(), 512);
    EXPECT_EQ(model.subMeshes[0].texture->format(), kPixelFormatRGB565);
    EXPECT_EQ(model.subMeshes[2].keyframeId, 3);
    // Every triangle is somewhere: textured or (seen by neither) untextured.
    EXPECT_EQ(SubMeshTriangles(model, 0) + SubMeshTriangles(model, 2) + model.untextured.indices.size() / 3, 16u * 8 * 2);
}

TEST(MeshTexturer, CandidatesPruningGainsAndTables)
{
    TexturingPlane plane;
    const CameraCalibration& camera = plane.camera;
    MeshTextureSettings settings;
    settings.viewAngle = 75.0f;
    settings.depthTolerance = 0.05f;

    // Two keyframes, each alone over one side (72 triangles) and both over
    // the middle (48), where the first scores better. Their unique counts
    // are equal: within the threshold the earlier goes first, its side's
    // triangles lose their only candidate, and the later keyframe, now
    // alone over the middle too, stays.
    const float left[3] = {-0.3f, 0, 1}, right[3] = {0.3f, 0, 1};
    MeshChannels mesh;
    plane.grid(mesh, -0.8f, 0.8f, -0.3f, 0.3f, 16, 6);
    KeyframeTextureSet set;
    set.keyframes.pushBack(plane.keyframe(1, left, true, false));
    set.keyframes.pushBack(plane.keyframe(2, right, true, false));
    set.keyframes[1].weight = 1.5f;
    TexturingWork work;
    MeshTexturer::collectCandidates(mesh, mesh.indices, set, camera, camera, work, 0.05f, 75.0f);
    EXPECT_EQ(work.bestCount[0] - work.sharedBestCount[0], 72);
    EXPECT_EQ(work.bestCount[1] - work.sharedBestCount[1], 72);
    EXPECT_EQ(work.texturedTriangles, 192);
    EXPECT_FLOAT_EQ(set.keyframes[0].weight, 1.0f);  // no depth image: the weight stays
    MeshTexturer::pruneKeyframes(set, 72, work);
    EXPECT_EQ(set.keyframes[0].useForTexture, 0);
    EXPECT_EQ(set.keyframes[1].useForTexture, 1);
    EXPECT_EQ(work.texturedTriangles, 120);
    MeshTexturer::balanceColours(set, mesh, work);
    std::vector<SmartPtr<MeshChannels>> tables;
    MeshTexturer::buildKeyframeMeshes(set, mesh, tables, camera, work);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_TRUE(tables[0]->indices.empty());
    EXPECT_EQ(tables[1]->triangleCount(), 120u);
    EXPECT_EQ(tables[1]->vertexCount(), mesh.vertexCount());
    EXPECT_EQ(tables[1]->vertexPositions().data() != nullptr, true);
    // One keyframe: no pruning even with nothing unique within reach.
    set.keyframes.truncate(1);
    set.keyframes[0].useForTexture = 1;
    MeshTexturer::collectCandidates(mesh, mesh.indices, set, camera, camera, work, 0.05f, 75.0f);
    MeshTexturer::pruneKeyframes(set, 100000, work);
    EXPECT_EQ(set.keyframes[0].useForTexture, 1);

    // A depth image: a measured depth off the vertex depth occludes it and
    // the weight follows the depth errors.
    const float middle[3] = {0, 0, 0};
    KeyframeTextureSet deep;
    deep.keyframes.pushBack(plane.keyframe(1, middle));
    // The left half measured 3% far, the right half far behind.
    deep.keyframes[0].depth = plane.depthImage(middle, plane.depth * 1.03f);
    SharedImage& measured = *deep.keyframes[0].depth;
    for (int32_t y = 0; y < measured.height(); ++y)
        for (int32_t x = measured.width() / 2; x < measured.width(); ++x)
        {
            const float behind = 5.0f;
            std::memcpy(measured.pixels() + y * measured.stride() + 4 * x, &behind, 4);
        }
    MeshTexturer::collectCandidates(mesh, mesh.indices, deep, camera, camera, work, 0.05f, 75.0f);
    // maxTol 0.1 (the occluded half), depth errors 0.06: (0.1 - 0.06) / 0.1.
    EXPECT_NEAR(deep.keyframes[0].weight, 0.4f, 1e-3f);
    deep.keyframes[0].depth = plane.depthImage(middle, plane.depth * 1.2f);
    deep.keyframes[0].weight = 1.0f;
    MeshTexturer::collectCandidates(mesh, mesh.indices, deep, camera, camera, work, 0.05f, 75.0f);
    EXPECT_EQ(work.texturedTriangles, 0);

    // Gains as bytes: 255 x gain, saturated (1.5 would keep the low bits,
    // 126); neither NaN nor a negative gain wraps.
    struct Gain
    {
        float gain;
        uint8_t byte;
    };
    for (const Gain& g : {Gain{0.25f, 63}, Gain{0.5f, 127}, Gain{1.0f, 255}, Gain{1.5f, 255}, Gain{-1.0f, 0},
                          Gain{NAN, 0}})
        EXPECT_EQ(MeshTexturer::gainByte(g.gain), g.byte) << g.gain;

    // A pure red image: the black green and blue samples take the neutral
    // gain (byte 63), like the red whose mean equals its sample.
    KeyframeTextureSet red;
    red.keyframes.pushBack(plane.keyframe(1, middle, true, false));
    SharedImage& image = *red.keyframes[0].colour;
    for (int32_t y = 0; y < image.height(); ++y)
        for (int32_t x = 0; x < image.width(); ++x)
        {
            const uint16_t value = 20 << 11;
            std::memcpy(image.pixels() + y * image.stride() + 2 * x, &value, 2);
        }
    ASSERT_TRUE(MeshTexturer::texture(red, mesh, tables, camera, camera, settings));
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_FALSE(tables[0]->indices.empty());
    for (uint32_t v : tables[0]->indices)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(tables[0]->colours[3 * v + c], 63) << v << " " << c;
    // An empty set: false, the output as it was.
    KeyframeTextureSet none;
    EXPECT_FALSE(MeshTexturer::texture(none, mesh, tables, camera, camera, settings));
    EXPECT_EQ(tables.size(), 1u);
}

// The candidates' walk skips runs of vertices a keyframe's view cannot hold
// and projects each vertex once per keyframe: every triangle still gets a
// candidate from exactly the keyframes whose tests pass at all three
// corners, in keyframe order, as trying each vertex in each keyframe gives.
// The keyframes: straight on, turned so the image's sides cut the mesh,
// turned beside it, close to it, beyond it, and looking along it (the mesh
// on both sides of the camera plane); the depth camera narrower than the
// colour camera; the vertices in no spatial order; one vertex not finite.
TEST(MeshTexturer, CandidatesComeFromExactlyTheKeyframesThatSeeEveryCorner)
{
    TexturingPlane plane;
    plane.camera = TexturingPlane::Camera(160, 120, 120.0f);
    const CameraCalibration depth = TexturingPlane::Camera(100, 80, 90.0f);
    MeshChannels grid;
    plane.grid(grid, -2.0f, 2.0f, -1.5f, 1.5f, 60, 40);
    // The vertices dealt out of order (a fixed stride coprime to the count).
    const uint32_t V = static_cast<uint32_t>(grid.vertexCount());
    MeshChannels mesh;
    mesh.positions.resize(grid.positions.size());
    mesh.normals.resize(grid.normals.size());
    auto moved = [V](uint32_t v) { return static_cast<uint32_t>((static_cast<uint64_t>(v) * 1237) % V); };
    for (uint32_t v = 0; v < V; ++v)
        for (int c = 0; c < 3; ++c)
        {
            mesh.positions[3 * moved(v) + c] = grid.positions[3 * v + c];
            mesh.normals[3 * moved(v) + c] = grid.normals[3 * v + c];
        }
    for (uint32_t index : grid.indices)
        mesh.indices.push_back(moved(index));
    mesh.positions[3 * moved(V / 2)] = NAN;

    struct View
    {
        float centre[3];
        float yaw;  // about the y axis, radians
    };
    const View views[] = {{{0, 0, 0}, 0.0f},     {{1.2f, 0.4f, 0}, 0.35f}, {{-1.0f, 0, 0}, -1.2f},
                          {{0.3f, 0, 1.4f}, 0.0f}, {{0, 0, 3.0f}, 0.0f},    {{0, 0.2f, 0}, 1.5707964f}};
    KeyframeTextureSet set;
    for (const View& view : views)
    {
        KeyframeTexture keyframe = plane.keyframe(static_cast<uint16_t>(set.keyframes.size() + 1), view.centre, true,
                                                  false);
        const float c = std::cos(view.yaw), s = std::sin(view.yaw);
        // World to camera: the transposed camera-to-world turn, then -R^T c.
        const float R[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
        float pose[12];
        std::copy(R, R + 9, pose);
        for (int r = 0; r < 3; ++r)
            pose[9 + r] = -(R[3 * r] * view.centre[0] + R[3 * r + 1] * view.centre[1] + R[3 * r + 2] * view.centre[2]);
        keyframe.setPose(pose);
        set.keyframes.pushBack(keyframe);
    }
    TexturingWork work;
    MeshTexturer::collectCandidates(mesh, mesh.indices, set, plane.camera, depth, work, 0.05f, 75.0f);

    const float cosLimit = std::cos(75.0f * texturing::kDegrees);
    const uint64_t K = set.keyframes.size();
    std::vector<uint8_t> sees(K * V, 0);
    for (uint64_t f = 0; f < K; ++f)
        for (uint32_t v = 0; v < V; ++v)
        {
            VertexView view{};
            float maxTol = 0.0f;
            sees[f * V + v] = texturing::ViewVertex(&mesh.positions[3 * v], &mesh.normals[3 * v], set.keyframes[f],
                                                    nullptr, plane.camera, depth, 0.05f, cosLimit, view, maxTol);
        }
    std::vector<uint64_t> seenBy(K, 0);
    uint64_t wrong = 0;
    for (uint64_t t = 0; t < mesh.indices.size() / 3; ++t)
    {
        std::vector<int32_t> expected, found;
        for (uint64_t f = 0; f < K; ++f)
            if (sees[f * V + mesh.indices[3 * t]] && sees[f * V + mesh.indices[3 * t + 1]] &&
                sees[f * V + mesh.indices[3 * t + 2]])
            {
                expected.push_back(static_cast<int32_t>(f));
                ++seenBy[f];
            }
        const TriangleTexture& triangle = work.triangles[t];
        for (uint32_t k = 0; k < triangle.candidateCount; ++k)
            found.push_back(work.candidatesOf(triangle)[k].keyframe);
        std::sort(found.begin(), found.end());
        wrong += expected == found ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0u);
    // Not a vacuous comparison: the first two keyframes see part of the
    // mesh, the one beyond it none.
    const uint64_t T = mesh.indices.size() / 3;
    EXPECT_GT(seenBy[0], 0u);
    EXPECT_LT(seenBy[0], T);
    EXPECT_GT(seenBy[1], 0u);
    EXPECT_LT(seenBy[1], T);
    EXPECT_EQ(seenBy[4], 0u);
}

// The set keeps the texturer's scratch from pass to pass: a pass after
// larger or smaller ones, with more or fewer keyframes, gives what a pass
// with a fresh set gives.
TEST(MeshTexturer, APassAfterOthersGivesWhatAFreshSetGives)
{
    TexturingPlane plane;
    MeshTextureSettings settings;
    settings.pruneThreshold = 4;
    MeshChannels large, small;
    plane.grid(large, -0.8f, 0.8f, -0.3f, 0.3f, 16, 6);
    plane.grid(small, -0.4f, 0.2f, -0.2f, 0.2f, 5, 3);
    const float centres[3][3] = {{-0.3f, 0, 1}, {0.3f, 0, 1}, {0, 0.1f, 0.5f}};
    auto keyframes = [&](KeyframeTextureSet& set, int count) {
        set.keyframes.truncate(0);
        for (int k = 0; k < count; ++k)
            set.keyframes.pushBack(plane.keyframe(static_cast<uint16_t>(k + 1), centres[k], k != 1));
    };
    auto same = [](const std::vector<SmartPtr<MeshChannels>>& a, const std::vector<SmartPtr<MeshChannels>>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i]->indices != b[i]->indices || a[i]->colours != b[i]->colours ||
                a[i]->textureCoordinates != b[i]->textureCoordinates ||
                a[i]->vertexPositions() != b[i]->vertexPositions())
                return false;
        return true;
    };
    struct Pass
    {
        const MeshChannels* mesh;
        int keyframes;
    };
    KeyframeTextureSet kept;
    for (const Pass& pass : {Pass{&large, 3}, Pass{&small, 2}, Pass{&large, 3}, Pass{&small, 3}, Pass{&large, 1}})
    {
        keyframes(kept, pass.keyframes);
        std::vector<SmartPtr<MeshChannels>> fromKept, fromFresh;
        ASSERT_TRUE(MeshTexturer::texture(kept, *pass.mesh, fromKept, plane.camera, plane.camera, settings));
        KeyframeTextureSet fresh;
        keyframes(fresh, pass.keyframes);
        ASSERT_TRUE(MeshTexturer::texture(fresh, *pass.mesh, fromFresh, plane.camera, plane.camera, settings));
        EXPECT_TRUE(same(fromKept, fromFresh)) << pass.mesh->triangleCount() << " triangles, " << pass.keyframes;
        for (int k = 0; k < pass.keyframes; ++k)
        {
            EXPECT_EQ(kept.keyframes[k].useForTexture, fresh.keyframes[k].useForTexture);
            EXPECT_EQ(kept.keyframes[k].weight, fresh.keyframes[k].weight);
        }
        size_t textured = 0;
        for (const SmartPtr<MeshChannels>& table : fromKept)
            textured += table->indices.size();
        EXPECT_GT(textured, 0u);
    }
}

namespace
{
// A buffer whose triangle table holds the plane's grid.
SmartPtr<MeshBuffer> TexturingGridBuffer(const TexturingPlane& plane, bool shortIndices)
{
    SmartPtr<MeshBuffer> buffer(new MeshBuffer());
    MeshChannels mesh;
    plane.grid(mesh, -0.8f, 0.8f, -0.3f, 0.3f, 16, 6);
    if (shortIndices)
    {
        mesh.shortIndices.assign(mesh.indices.begin(), mesh.indices.end());
        mesh.indices.clear();
    }
    buffer->lock();
    buffer->triangleTable().copyContents(mesh);
    buffer->unlock();
    return buffer;
}

float TexturingLuma(const float rgb[3])
{
    return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
}
}

TEST(MeshBufferTexturer, GainsKeepHueAndBringLumaToTheFusedColour)
{
    TexturingPlane plane;
    const CameraCalibration& camera = plane.camera;
    const float left[3] = {-0.3f, 0, 1}, right[3] = {0.3f, 0, 1};
    auto keyframes = [&](KeyframeTextureSet& set) {
        set.keyframes.truncate(0);
        set.keyframes.pushBack(plane.keyframe(1, left, true, false));
        plane.brightness = 0.7f;  // a darker keyframe
        set.keyframes.pushBack(plane.keyframe(2, right, true, false));
        plane.brightness = 1.0f;
    };
    std::vector<MeshBufferContents> results(2);
    for (int shortIndices = 0; shortIndices < 2; ++shortIndices)
    {
        KeyframeTextureSet set;
        keyframes(set);
        SmartPtr<MeshBuffer> buffer = TexturingGridBuffer(plane, shortIndices != 0);
        buffer->lock();
        EXPECT_EQ(MeshBufferTexturer::texture(set, *buffer, camera, camera, -1, 0, 75.0f, 0.05f, 100.0f), 1);
        buffer->unlock();
        buffer->read(results[shortIndices]);
        EXPECT_EQ(set.keyframes[0].useForTexture, 1);
        EXPECT_EQ(set.keyframes[1].useForTexture, 1);
    }
    // 16-bit indices are textured as 32-bit ones are.
    ASSERT_EQ(results[0].entries.size(), 2u);
    ASSERT_EQ(results[1].entries.size(), 2u);
    for (size_t e = 0; e < 2; ++e)
    {
        EXPECT_EQ(results[0].entries[e].triangles->indices, results[1].entries[e].triangles->indices);
        EXPECT_EQ(results[0].entries[e].triangles->colours, results[1].entries[e].triangles->colours);
    }
    // Each corner: its texture sample times the gain (4 x byte / 255) keeps
    // the sample's hue and has the luma of the fused colour, the mean of
    // what the keyframes that see the vertex show of it.
    KeyframeTextureSet set;
    keyframes(set);
    int32_t corners = 0;
    for (const MeshBufferEntry& entry : results[0].entries)
    {
        const MeshChannels& table = *entry.triangles;
        ASSERT_TRUE(entry.texture);
        EXPECT_FLOAT_EQ(entry.factor, 4.0f);
        for (uint64_t v = 0; v < table.vertexCount(); ++v)
        {
            const float* p = &table.positions[3 * v];
            float fused[3] = {0, 0, 0};
            int32_t seen = 0;
            for (const KeyframeTexture& keyframe : set.keyframes)
            {
                float pixel[2], depthPixel[2], z;
                if (!projectToTwoImages(p, keyframe.pose, camera, true, camera, false, pixel, depthPixel, z))
                    continue;
                float rgb[3];
                DecodeTexel(TexelAt(*keyframe.colour, static_cast<int32_t>(pixel[0]), static_cast<int32_t>(pixel[1])),
                       rgb);
                for (int c = 0; c < 3; ++c)
                    fused[c] += rgb[c];
                ++seen;
            }
            ASSERT_GT(seen, 0);
            for (float& c : fused)
                c = static_cast<float>(static_cast<int32_t>(c / seen * 255.0f)) / 255.0f;
            const float s = table.textureCoordinates[2 * v], t = table.textureCoordinates[2 * v + 1];
            float sample[3], result[3];
            DecodeTexel(TexelAt(*entry.texture, static_cast<int32_t>(s * camera.width), static_cast<int32_t>(t * camera.height)),
                   sample);
            for (int c = 0; c < 3; ++c)
                result[c] = sample[c] * entry.factor * table.colours[3 * v + c] / 255.0f;
            EXPECT_NEAR(TexturingLuma(result), TexturingLuma(fused), 0.05f * TexturingLuma(fused)) << v;
            const float u0 = -0.14713f * sample[0] - 0.28886f * sample[1] + 0.436f * sample[2];
            const float v0 = 0.615f * sample[0] - 0.51499f * sample[1] - 0.10001f * sample[2];
            const float u1 = -0.14713f * result[0] - 0.28886f * result[1] + 0.436f * result[2];
            const float v1 = 0.615f * result[0] - 0.51499f * result[1] - 0.10001f * result[2];
            if (std::hypot(u0, v0) > 0.05f)
            {
                EXPECT_NEAR(std::remainder(std::atan2(v1, u1) - std::atan2(v0, u0), 2 * M_PI), 0.0, 0.1) << v;
            }
            ++corners;
        }
    }
    EXPECT_GT(corners, 100);
}

TEST(MeshBufferTexturer, RemovalAverageBlackSamplesAndTheRatioLimit)
{
    TexturingPlane plane;
    const CameraCalibration& camera = plane.camera;
    // A near keyframe over the right side, best where it sees, and a far
    // one over the left two thirds: the near one's triangles (below the
    // average) are taken over only in part, so removing it loses the rest.
    // Within the threshold it is removed: its sub-mesh makes no entry, its
    // flag is 0 and the far keyframe takes the triangles it can.
    const float far[3] = {-0.5f, 0, 0.5f}, near[3] = {0.35f, 0, 1.3f};
    size_t entriesKept = 0, trianglesKept = 0;
    for (const int32_t threshold : {0, 1000})
    {
        SCOPED_TRACE(threshold);
        KeyframeTextureSet set;
        set.keyframes.pushBack(plane.keyframe(1, far, true, false));
        set.keyframes.pushBack(plane.keyframe(2, near, true, false));
        SmartPtr<MeshBuffer> buffer = TexturingGridBuffer(plane, false);
        buffer->lock();
        MeshBufferTexturer::texture(set, *buffer, camera, camera, threshold, 0, 75.0f, 0.05f, 100.0f);
        const std::vector<MeshBufferEntry> entries = buffer->entries();
        buffer->unlock();
        if (threshold == 0)
        {
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(set.keyframes[1].useForTexture, 1);
            entriesKept = entries.size();
            trianglesKept = entries[0].triangles->triangleCount();
            continue;
        }
        ASSERT_EQ(entries.size(), entriesKept - 1);
        EXPECT_EQ(entries[0].keyframeIndex, -1);
        EXPECT_EQ(set.keyframes[1].useForTexture, 0);
        EXPECT_EQ(set.keyframes[0].useForTexture, 1);
        EXPECT_GT(entries[0].triangles->triangleCount(), trianglesKept);
        EXPECT_EQ(entries[0].texture->width(), 64);
    }

    // Black sample channels give the neutral gain: a keyframe whose image
    // is pure red and green-less gives (gain, 1, 1) corners... every byte
    // finite and the blue and green gains neutral (63.75 x 1).
    KeyframeTextureSet red;
    const float middle[3] = {0, 0, 0};
    red.keyframes.pushBack(plane.keyframe(1, middle, true, false));
    SharedImage& image = *red.keyframes[0].colour;
    for (int32_t y = 0; y < image.height(); ++y)
        for (int32_t x = 0; x < image.width(); ++x)
        {
            const uint16_t value = 20 << 11;
            std::memcpy(image.pixels() + y * image.stride() + 2 * x, &value, 2);
        }
    SmartPtr<MeshBuffer> redBuffer = TexturingGridBuffer(plane, false);
    redBuffer->lock();
    ASSERT_EQ(MeshBufferTexturer::texture(red, *redBuffer, camera, camera, -1, 0, 75.0f, 0.05f, 100.0f), 1);
    ASSERT_EQ(redBuffer->entries().size(), 1u);
    for (uint8_t byte : redBuffer->entries()[0].triangles->colours)
        EXPECT_EQ(byte, 63);
    redBuffer->unlock();

    // A ratio limit below 1: every triangle takes its darkest corner's gain
    // on all three corners, so no vertex is brighter than with each corner
    // keeping its own (the far keyframe's striped image makes the fused
    // colours, and so the corners' gains, differ).
    std::vector<std::vector<uint8_t>> bytes;
    for (const float limit : {0.5f, 100.0f})
    {
        KeyframeTextureSet two;
        two.keyframes.pushBack(plane.keyframe(1, middle, true, false));
        two.keyframes.pushBack(plane.keyframe(2, far, true, false));
        SharedImage& striped = *two.keyframes[1].colour;
        for (int32_t y = 0; y < striped.height(); ++y)
            for (int32_t x = 1; x < striped.width(); x += 2)
            {
                const uint16_t value = (TexelAt(striped, x, y) >> 1) & 0x7BEF;
                std::memcpy(striped.pixels() + y * striped.stride() + 2 * x, &value, 2);
            }
        SmartPtr<MeshBuffer> b = TexturingGridBuffer(plane, false);
        b->lock();
        MeshBufferTexturer::texture(two, *b, camera, camera, -1, 0, 75.0f, 0.05f, limit);
        ASSERT_FALSE(b->entries().empty());
        bytes.emplace_back();
        for (const MeshBufferEntry& entry : b->entries())
            bytes.back().insert(bytes.back().end(), entry.triangles->colours.begin(), entry.triangles->colours.end());
        b->unlock();
    }
    ASSERT_EQ(bytes[0].size(), bytes[1].size());
    int32_t darker = 0;
    for (size_t v = 0; v + 2 < bytes[0].size(); v += 3)
    {
        const int32_t low = bytes[0][v] + bytes[0][v + 1] + bytes[0][v + 2];
        const int32_t own = bytes[1][v] + bytes[1][v + 1] + bytes[1][v + 2];
        EXPECT_LE(low, own + 3) << v / 3;
        darker += low + 3 < own ? 1 : 0;
    }
    EXPECT_GT(darker, 0);

    KeyframeTextureSet set;
    set.keyframes.pushBack(plane.keyframe(1, middle, true, false));
    SmartPtr<MeshBuffer> buffer = TexturingGridBuffer(plane, false);
    buffer->lock();
    MeshBufferTexturer::texture(set, *buffer, camera, camera, -1, 0, 75.0f, 0.05f, 1.5f);
    const size_t before = buffer->entries().size();
    buffer->unlock();
    // An empty set: 0 and the buffer unchanged.
    KeyframeTextureSet none;
    buffer->lock();
    EXPECT_EQ(MeshBufferTexturer::texture(none, *buffer, camera, camera, -1, 0, 75.0f, 0.05f, 1.5f), 0);
    EXPECT_EQ(buffer->entries().size(), before);
    buffer->unlock();
}
