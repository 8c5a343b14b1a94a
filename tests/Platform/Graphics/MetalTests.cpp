/*
 * Runs a software Metal device through class lookup, textures, shader libraries, pipelines and
 * command buffers, and checks results by reading bytes, names and status back. Objects are made
 * from descriptors, and a description that breaks a rule gives null. Refused texture accesses and
 * a refused encoder also raise a validation error count that outlasts a test, so the tests that
 * expect exact counts reset it first. GPU work is recorded through encoders, which have to be
 * ended one after another, and its results are read after the buffer is committed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Platform/Graphics/Metal.h"

using namespace orvex::metal;

namespace
{
// One device serves the tests that need one. It is built on the first call and lives until the
// program ends.
Device& SoftwareDevice()
{
    static Device device;
    return device;
}

// The result is null when the device refuses the description, which the refusal tests rely on, so
// other callers check it before use. Fields not set here, such as the sample count, keep the
// descriptor's defaults.
TextureRef MakeTexture(PixelFormat format, int width, int height, int levels = 1,
                       TextureType type = kTextureType2D)
{
    TextureDescriptor descriptor;
    descriptor.pixelFormat = format;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.mipmapLevelCount = levels;
    descriptor.textureType = type;
    return SoftwareDevice().NewTexture(descriptor);
}
}

TEST(MetalStandIn, TheBundleKnowsTheFourteenDescriptorClassesByName)
{
    ASSERT_TRUE(LoadFrameworkBundle("/System/Library/Frameworks/Metal.framework"));
    const Bundle* bundle = GetFrameworkBundle();
    ASSERT_NE(nullptr, bundle);
    const char* names[] = {"MTLDepthStencilDescriptor", "MTLStencilDescriptor", "MTLRenderPipelineDescriptor",
                           "MTLRenderPipelineColorAttachmentDescriptor", "MTLRenderPassDescriptor",
                           "MTLRenderPassAttachmentDescriptor", "MTLRenderPassColorAttachmentDescriptor",
                           "MTLRenderPassDepthAttachmentDescriptor", "MTLRenderPassStencilAttachmentDescriptor",
                           "MTLSamplerDescriptor", "MTLVertexDescriptor", "MTLVertexAttributeDescriptor",
                           "MTLVertexBufferLayoutDescriptor", "MTLTextureDescriptor"};
    for (const char* name : names)
    {
        // The lookup is asserted first because the next line reads the name through the returned
        // pointer.
        ASSERT_NE(nullptr, bundle->ClassNamed(name)) << name;
        EXPECT_STREQ(name, bundle->ClassNamed(name)->GetName());
    }
    // An unknown name and a null name both give null, so a lookup needs no check of its argument
    // beforehand.
    EXPECT_EQ(nullptr, bundle->ClassNamed("MTLHeapDescriptor"));
    EXPECT_EQ(nullptr, bundle->ClassNamed(nullptr));
    // A class makes only its own kind.
    EXPECT_NE(nullptr, NewDescriptor<SamplerDescriptor>(bundle->ClassNamed("MTLSamplerDescriptor")));
    EXPECT_EQ(nullptr, NewDescriptor<TextureDescriptor>(bundle->ClassNamed("MTLSamplerDescriptor")));
    // Unloading clears the bundle that GetFrameworkBundle hands out, so the bundle pointer fetched
    // above is not used past this point.
    UnloadFrameworkBundle();
    EXPECT_EQ(nullptr, GetFrameworkBundle());
}

TEST(MetalStandIn, TexturesKeepEveryLevelAndRefuseRegionsOutside)
{
    // Earlier tests may have raised the shared count, and this one expects exactly 0 after its
    // valid accesses.
    ResetValidationErrors();
    TextureRef texture = MakeTexture(kPixelFormatRGBA8Unorm, 4, 2, 3);
    ASSERT_NE(nullptr, texture);
    // Each level halves the one above, down to 1: 4x2, then 2x1, then 1x1, so level 2 is one texel
    // wide.
    EXPECT_EQ(1, texture->GetLevelWidth(2));
    uint8_t level1[2 * 1 * 4] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Level 1 holds 2x1 texels of 4 bytes, which makes its one row 8 bytes long, the last argument
    // here.
    ASSERT_TRUE(texture->ReplaceRegion(MakeRegion(0, 0, 0, 2, 1, 1), 1, level1, 8));
    uint8_t read[8] = {};
    ASSERT_TRUE(texture->GetBytes(read, 8, MakeRegion(0, 0, 0, 2, 1, 1), 1));
    EXPECT_EQ(0, std::memcmp(level1, read, 8));
    // Level 0 was never written: zeros.
    uint8_t top[4] = {9, 9, 9, 9};
    // The buffer starts as nines, so zeros can come just from the read itself. The region is the
    // last texel, (3, 1), of the 4x2 level.
    ASSERT_TRUE(texture->GetBytes(top, 4, MakeRegion(3, 1, 0, 1, 1, 1), 0));
    EXPECT_EQ(0, top[0] + top[1] + top[2] + top[3]);
    EXPECT_EQ(0, GetValidationErrorCount());

    struct Case
    {
        const char* name;
        Region region;
        int level;
    };
    // Every region breaks one rule for this 4x2 texture of three levels. For example, x 3 plus
    // width 2 reaches 5, past the width of 4; level 1 is one row high, so a height of 2 does not
    // fit; and the levels run from 0 to 2, so 3 is missing.
    const Case outside[] = {
        {"past the right edge", MakeRegion(3, 0, 0, 2, 1, 1), 0},
        {"past the bottom of level 1", MakeRegion(0, 0, 0, 2, 2, 1), 1},
        {"a level the texture lacks", MakeRegion(0, 0, 0, 1, 1, 1), 3},
        {"a negative origin", MakeRegion(-1, 0, 0, 1, 1, 1), 0},
        {"an empty size", MakeRegion(0, 0, 0, 0, 1, 1), 0},
    };
    uint8_t bytes[64] = {};
    for (const Case& c : outside)
    {
        SCOPED_TRACE(c.name);
        // The count is taken afresh for each case, because it keeps growing through the loop. The
        // write and the read must each add one error, hence the 2 below.
        const int errors = GetValidationErrorCount();
        EXPECT_FALSE(texture->ReplaceRegion(c.region, c.level, bytes, 16));
        EXPECT_FALSE(texture->GetBytes(bytes, 16, c.region, c.level));
        EXPECT_EQ(errors + 2, GetValidationErrorCount());
    }
    // PVRTC levels go whole, with rows and images of 0.
    TextureRef pvrtc = MakeTexture(kPixelFormatPVRTC_RGBA_4BPP, 8, 8);
    ASSERT_NE(nullptr, pvrtc);
    // This longer call also takes a slice and the bytes per image. At 4 bits a pixel an 8x8 level
    // needs 32 bytes, which the 64-byte array covers. The next two calls fail for one reason each:
    // a region smaller than the level, and a row length other than 0.
    EXPECT_TRUE(pvrtc->ReplaceRegion(MakeRegion(0, 0, 0, 8, 8, 1), 0, 0, bytes, 0, 0));
    EXPECT_FALSE(pvrtc->ReplaceRegion(MakeRegion(0, 0, 0, 4, 4, 1), 0, 0, bytes, 0, 0));
    EXPECT_FALSE(pvrtc->ReplaceRegion(MakeRegion(0, 0, 0, 8, 8, 1), 0, 0, bytes, 16, 0));
    // The refusals above were intended, so their count is cleared before other tests run.
    ResetValidationErrors();
}

TEST(MetalStandIn, DescriptionsMetalRefusesMakeNoTexture)
{
    // This descriptor is filled by hand because MakeTexture takes no sample count. A multisample
    // texture with a single sample is refused.
    TextureDescriptor multisampled;
    multisampled.textureType = kTextureType2DMultisample;
    multisampled.sampleCount = 1;
    EXPECT_EQ(nullptr, SoftwareDevice().NewTexture(multisampled));
    EXPECT_EQ(nullptr, MakeTexture(kPixelFormatInvalid, 4, 4));
    EXPECT_EQ(nullptr, MakeTexture(kPixelFormatRGBA8Unorm, 0, 4));
    EXPECT_EQ(nullptr, MakeTexture(kPixelFormatRGBA8Unorm, 4, 4, 4)) << "4x4 has three levels";
    // Cube faces have to be square, so 4x8 is refused while the 4x4 cube below is made.
    EXPECT_EQ(nullptr, MakeTexture(kPixelFormatRGBA8Unorm, 4, 8, 1, kTextureTypeCube));
    EXPECT_EQ(nullptr, MakeTexture(kPixelFormatETC2_RGB8, 8, 8, 1, kTextureType3D)) << "no compressed volumes";
    TextureRef cube = MakeTexture(kPixelFormatRGBA8Unorm, 4, 4, 3, kTextureTypeCube);
    ASSERT_NE(nullptr, cube);
    // The six faces of a cube count as slices.
    EXPECT_EQ(6, cube->GetSliceCount());
}

TEST(MetalStandIn, LibrariesFindTheirFunctionsAndFailOnErrors)
{
    // The commented-out fragment function is there to show that comments are skipped when
    // functions are collected: the names found are vmain and fmain, in source order, and asking
    // for the third gives null.
    const std::string good =
        "#include <metal_stdlib>\n"
        "struct V { float4 p [[position]]; };\n"
        "// fragment half4 commented(V in) {}\n"
        "vertex V vmain(uint id [[vertex_id]]) { V v; return v; }\n"
        "fragment half4 fmain(V in [[stage_in]], texture2d<half> t [[texture(0)]]) { return half4(1); }\n";
    ErrorRef error;
    LibraryRef library = SoftwareDevice().NewLibraryWithSource(good, nullptr, &error);
    ASSERT_NE(nullptr, library);
    EXPECT_EQ(nullptr, error);
    EXPECT_EQ((std::vector<std::string>{"vmain", "fmain"}), library->GetFunctionNames());
    ASSERT_NE(nullptr, library->NewFunctionWithName("fmain"));
    EXPECT_EQ(kFunctionTypeFragment, library->NewFunctionWithName("fmain")->GetFunctionType());
    EXPECT_EQ(nullptr, library->NewFunctionWithName("commented"));

    // A warning leaves both the library and the error set, so success has to be judged by the
    // library, not by a null error. The added text is the first line of the source, hence the 1 in
    // program_source:1.
    library = SoftwareDevice().NewLibraryWithSource("#warning old\n" + good, nullptr, &error);
    ASSERT_NE(nullptr, library) << "warnings only";
    ASSERT_NE(nullptr, error);
    EXPECT_NE(nullptr, std::strstr(error->GetLocalizedFailureReason(), "program_source:1: warning: old"));

    // The first source lacks its closing brace, the second has one round bracket too many, and the
    // third is well formed but for its #error line.
    const char* broken[] = {"vertex float4 v() { return 0;\n", "fragment half4 f() { return half4(1)); }\n",
                            "#error no such feature\nvertex float4 v() { return 0; }\n"};
    for (const char* source : broken)
    {
        SCOPED_TRACE(source);
        EXPECT_EQ(nullptr, SoftwareDevice().NewLibraryWithSource(source, nullptr, &error));
        ASSERT_NE(nullptr, error);
        EXPECT_NE(nullptr, std::strstr(error->GetLocalizedFailureReason(), "error"));
    }
    // Directives inside comments do not count, and a source without any function still makes a
    // library.
    EXPECT_NE(nullptr, SoftwareDevice().NewLibraryWithSource("/* #error in a comment */\n", nullptr, &error));
}

TEST(MetalStandIn, PipelinesCheckFunctionsAttachmentsAndVertexLayouts)
{
    LibraryRef library = SoftwareDevice().NewLibraryWithSource(
        "vertex float4 v(uint i [[vertex_id]]) { return 0; }\nfragment half4 f() { return 1; }\n", nullptr, nullptr);
    ASSERT_NE(nullptr, library);
    // Builds a new valid descriptor on each call. Attachments and layouts are held by shared
    // pointers, so spoiling a plain copy would also change the original and carry one case's
    // damage into the next. The one attribute, four floats or 16 bytes, exactly fills the stride
    // of 16.
    auto valid = [&] {
        RenderPipelineDescriptor descriptor;
        descriptor.vertexFunction = library->NewFunctionWithName("v");
        descriptor.fragmentFunction = library->NewFunctionWithName("f");
        descriptor.colorAttachments[0] = std::make_shared<RenderPipelineColorAttachmentDescriptor>();
        descriptor.colorAttachments[0]->pixelFormat = kPixelFormatBGRA8Unorm;
        descriptor.vertexDescriptor = std::make_shared<VertexDescriptor>();
        descriptor.vertexDescriptor->attributes[0] = std::make_shared<VertexAttributeDescriptor>();
        descriptor.vertexDescriptor->attributes[0]->format = kVertexFormatFloat4;
        descriptor.vertexDescriptor->layouts[0] = std::make_shared<VertexBufferLayoutDescriptor>();
        descriptor.vertexDescriptor->layouts[0]->stride = 16;
        descriptor.SetLabel("Test");
        return descriptor;
    };
    ErrorRef error;
    RenderPipelineDescriptor descriptor = valid();
    RenderPipelineStateRef pipeline = SoftwareDevice().NewRenderPipelineState(descriptor, &error);
    ASSERT_NE(nullptr, pipeline);
    EXPECT_EQ("Test", pipeline->GetLabel());
    // The state keeps a frozen copy.
    descriptor.colorAttachments[0]->pixelFormat = kPixelFormatRGBA8Unorm;
    // Copying the descriptor member by member would share the attachment and show the new format
    // here. Still reading BGRA proves that the pipeline cloned the nested objects too.
    EXPECT_EQ(kPixelFormatBGRA8Unorm, pipeline->GetDescriptor().colorAttachments[0]->pixelFormat);

    struct Case
    {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        void (*spoil)(RenderPipelineDescriptor&);
    };
    // Each entry makes one change to a valid descriptor, so a refusal points to that change alone.
    // With an offset of 4 the 16-byte attribute ends at 20, past the stride of 16. Buffer index 3
    // has no layout, as just layout 0 is set.
    const Case refused[] = {
        {"no vertex function", [](RenderPipelineDescriptor& d) { d.vertexFunction = nullptr; }},
        {"a fragment function as the vertex one", [](RenderPipelineDescriptor& d) { d.vertexFunction = d.fragmentFunction; }},
        {"a depth colour attachment",
         [](RenderPipelineDescriptor& d) { d.colorAttachments[0]->pixelFormat = kPixelFormatDepth32Float; }},
        {"a colour depth attachment", [](RenderPipelineDescriptor& d) { d.depthAttachmentPixelFormat = kPixelFormatR8Unorm; }},
        {"an attribute past its stride", [](RenderPipelineDescriptor& d) { d.vertexDescriptor->attributes[0]->offset = 4; }},
        {"an attribute without a layout", [](RenderPipelineDescriptor& d) { d.vertexDescriptor->attributes[0]->bufferIndex = 3; }},
        {"three samples", [](RenderPipelineDescriptor& d) { d.sampleCount = 3; }},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.name);
        RenderPipelineDescriptor spoilt = valid();
        c.spoil(spoilt);
        EXPECT_EQ(nullptr, SoftwareDevice().NewRenderPipelineState(spoilt, &error));
        ASSERT_NE(nullptr, error);
        EXPECT_NE(nullptr, error->GetLocalizedDescription());
        EXPECT_NE(nullptr, error->GetLocalizedFailureReason());
    }
}

TEST(MetalStandIn, TheGpuClearsResolvesCopiesAndMakesMipmaps)
{
    ResetValidationErrors();
    CommandQueueRef queue = SoftwareDevice().NewCommandQueue();
    TextureDescriptor msaa;
    msaa.textureType = kTextureType2DMultisample;
    msaa.pixelFormat = kPixelFormatBGRA8Unorm;
    msaa.width = msaa.height = 2;
    msaa.sampleCount = 4;
    TextureRef target = SoftwareDevice().NewTexture(msaa);
    TextureRef resolve = MakeTexture(kPixelFormatBGRA8Unorm, 2, 2);
    TextureRef mipped = MakeTexture(kPixelFormatRGBA8Unorm, 2, 2, 2);
    TextureRef copy = MakeTexture(kPixelFormatBGRA8Unorm, 2, 2);
    ASSERT_TRUE(target && resolve && mipped && copy);
    // The four texels hold 0, 100, 200 and 100 in every channel. They average 400 / 4 = 100, the
    // value expected in the single texel of level 1.
    const uint8_t texels[16] = {0, 0, 0, 0, 100, 100, 100, 100, 200, 200, 200, 200, 100, 100, 100, 100};
    ASSERT_TRUE(mipped->ReplaceRegion(MakeRegion(0, 0, 0, 2, 2, 1), 0, texels, 8));

    CommandBufferRef buffer = queue->MakeCommandBuffer();
    RenderPassDescriptor pass;
    pass.colorAttachments[0] = std::make_shared<RenderPassColorAttachmentDescriptor>();
    pass.colorAttachments[0]->texture = target;
    pass.colorAttachments[0]->loadAction = kLoadActionClear;
    pass.colorAttachments[0]->clearColor = {1.0, 0.5, 0.0, 1.0};
    // The four samples of each pixel are averaged into the resolve texture when the pass is
    // stored. The clear gives them equal values, so the colour arrives unchanged.
    pass.colorAttachments[0]->storeAction = kStoreActionMultisampleResolve;
    pass.colorAttachments[0]->resolveTexture = resolve;
    // Nothing is drawn in this pass: the clear comes from the load action and the resolve from the
    // store action, so opening and ending the encoder is enough.
    RenderCommandEncoderRef encoder = buffer->RenderCommandEncoderWithDescriptor(pass);
    ASSERT_NE(nullptr, encoder);
    // The refused request adds the one validation error that the counts here and at the end of the
    // test expect. The same request succeeds once the render encoder has ended.
    EXPECT_EQ(nullptr, buffer->MakeBlitCommandEncoder()) << "one open encoder at a time";
    EXPECT_EQ(1, GetValidationErrorCount());
    encoder->EndEncoding();
    BlitCommandEncoderRef blit = buffer->MakeBlitCommandEncoder();
    ASSERT_NE(nullptr, blit);
    blit->GenerateMipmaps(mipped);
    Size size;
    size.width = size.height = 1;
    Origin origin;
    origin.x = 1;
    // Copies one texel from (1, 0) of the resolve texture to (0, 0) of the copy. It is encoded
    // after the render pass, so it reads the resolved colour rather than the texture's earlier
    // contents.
    blit->CopyFromTexture(resolve, 0, 0, origin, size, copy, 0, 0, Origin());
    blit->EndEncoding();
    bool ran = false;
    // The handler is added before the commit and writes to a local through a reference. The test
    // checks it straight after Commit without waiting, so it counts on the buffer finishing inside
    // that call.
    buffer->AddCompletedHandler([&] { ran = true; });
    buffer->Commit();
    EXPECT_TRUE(ran);
    EXPECT_EQ(CommandBuffer::kStatusCompleted, buffer->GetStatus());

    uint8_t pixel[4] = {};
    ASSERT_TRUE(resolve->GetBytes(pixel, 4, MakeRegion(1, 1, 0, 1, 1, 1), 0));
    // Bytes come in blue, green, red, alpha order. Green was cleared to 0.5, and 0.5 * 255 = 127.5
    // is rounded up to 128.
    EXPECT_EQ((std::vector<uint8_t>{0, 128, 255, 255}), std::vector<uint8_t>(pixel, pixel + 4)) << "BGRA";
    ASSERT_TRUE(copy->GetBytes(pixel, 4, MakeRegion(0, 0, 0, 1, 1, 1), 0));
    // Nothing else wrote to this texture, so the green of 128 must have come through the blit.
    EXPECT_EQ(128, pixel[1]);
    ASSERT_TRUE(mipped->GetBytes(pixel, 4, MakeRegion(0, 0, 0, 1, 1, 1), 1));
    EXPECT_EQ(100, pixel[0]) << "the average of the level above";
    // Still the one error from the refused encoder: the pass, the mipmaps, the copy and the reads
    // added none.
    EXPECT_EQ(1, GetValidationErrorCount());
    ResetValidationErrors();
}
