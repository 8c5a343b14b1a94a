// Writes the seeds of the procedural harnesses (run once; kept in
// fuzz/corpus): packages and linked data of substance_package, cache files of
// substance_cache, and stored materials, textures and packages of
// procedural_read.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Substance/SubstanceKit.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Substance/ProceduralMaterial.h"
#include "Runtime/Substance/ProceduralTexture.h"
#include "Runtime/Substance/SubstanceArchive.h"
#include "Runtime/Textures/Texture2D.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/SubstancePackages.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// Puts the harness's leading byte ahead of the data, so the file is one byte longer than size.
// Returns false when the file cannot be opened, for example because the corpus subfolder does not
// exist; no folder is created here.
bool Write(const std::string& path, uint8_t first, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    std::fputc(first, f);
    std::fwrite(data, 1, size, f);
    return std::fclose(f) == 0;
}

// Default-creates an object by its class ID; usable only after the classes are registered and the
// engine has started.
template<class T>
T* Make()
{
    return static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    using namespace orvex::test;
    const float a[4] = {1, 0.5f, 0.25f, 1}, b[4] = {0, 0, 1, 0.5f};
    SubstanceGraphSpec image;
    image.name = "image";
    image.inputs.push_back({21, "$outputsize", 8, {1, 2, 0, 0}});
    image.inputs.push_back({22, "picture", 5, {0, 0, 0, 0}});
    // The 22 is the identifier of the picture input above, which ties this output to it. The
    // output of the noise graph has 0 in that place.
    image.outputs.push_back({300, 3, {}, {}, 22, 28});
    SubstanceGraphSpec noise;
    noise.name = "noise";
    noise.inputs.push_back({31, "$randomseed", 4, {5, 0, 0, 0}});
    noise.outputs.push_back({400, 2, {1, 1, 1, 1}, {}, 0, 0});
    // The two graphs take a and b in opposite order, so their values differ.
    const std::vector<uint8_t> basic = WriteSubstancePackage({MakeBasicGraph("A", 2, a, b, 0), MakeBasicGraph("B", 0, b, a, 10)});
    const std::vector<uint8_t> mixed = WriteSubstancePackage({image, noise});
    // Keeps the first half, rounded down: 1001 bytes would leave 500.
    std::vector<uint8_t> truncated(basic.begin(), basic.begin() + basic.size() / 2);
    // The writes are chained with &&, so the first failure skips the ones after it. The first two
    // files hold the same package and differ only in the leading byte.
    bool ok = Write(root + "/substance_package/basic_package", 0, basic.data(), basic.size()) &&
              Write(root + "/substance_package/basic_inverted_mips", 0x1E, basic.data(), basic.size()) &&
              Write(root + "/substance_package/image_and_noise", 0x02, mixed.data(), mixed.size()) &&
              Write(root + "/substance_package/truncated", 0, truncated.data(), truncated.size());
    // Linked data, as the linker makes it.
    {
        SubstanceLinkerContext* context = nullptr;
        SubstanceLinkerHandle* linker = nullptr;
        SubstanceLinkerContextInit(&context, 65537, 19);
        SubstanceLinkerHandleInit(&linker, context);
        // The linker reads the basic package straight from memory, and it has to be pushed before
        // its output 100 can be named in the shuffle below.
        SubstanceLinkerHandlePushAssemblyMemory(linker, basic.data(), basic.size());
        SubstanceShuffleDesc desc = {};
        // Each entry names output 100 and its own index, so the channels keep their order from 0
        // to 3.
        for (int c = 0; c < 4; ++c)
            desc.channels[c] = {100, static_cast<uint32_t>(c), 0, 1};
        uint32_t uid = 0;
        SubstanceLinkerHandleShuffleOutput(linker, &uid, 0, 0, 2, &desc);
        // Selects just the one output that the shuffle created, through the uid it handed back.
        SubstanceLinkerHandleSelectOutputs(linker, 1, uid);
        const void* linked = nullptr;
        size_t size = 0;
        SubstanceLinkerHandleLink(linker, &linked, &size);
        // The linked data is written out before the handle that produced it is released; the
        // handle in turn goes before its context.
        ok = ok && Write(root + "/substance_package/linked_data", 1, static_cast<const uint8_t*>(linked), size);
        SubstanceLinkerHandleRelease(linker);
        SubstanceLinkerContextRelease(context);
    }
    // Cache files: a 4x4 RGBA32 chain of 3 levels, and one whose size lies.
    {
        // 16 bytes of record, 4 of size, then the pixels: 4x4, 2x2 and 1x1 at 4 bytes each give 64
        // + 16 + 4 = 84. The whole file is 104 bytes, and the fill value 0x40 remains only in the
        // pixels.
        std::vector<uint8_t> file(16 + 4 + 84, 0x40);
        SubstanceOutputImage record = {};
        record.width = 4;
        record.height = 4;
        std::memcpy(file.data(), &record, 16);
        const int32_t n = 84;
        std::memcpy(file.data() + 16, &n, 4);
        ok = ok && Write(root + "/substance_cache/rgba_4x4_chain", 1, file.data(), file.size());
        // Claims 1073741824 bytes where 84 follow. Only the size field is overwritten, so the
        // record and pixels stay as in the previous seed.
        const int32_t lie = 1 << 30;
        std::memcpy(file.data() + 16, &lie, 4);
        ok = ok && Write(root + "/substance_cache/size_past_file", 1, file.data(), file.size());
        record.mipCount = 1;
        std::memcpy(file.data(), &record, 16);
        const int32_t one = 64;
        std::memcpy(file.data() + 16, &one, 4);
        // One 4x4 level at 4 bytes a pixel is 64 bytes, so the last 20 bytes of the buffer are
        // left out. The file ends exactly where its size field says.
        ok = ok && Write(root + "/substance_cache/one_level_pvrtc_format", 0, file.data(), 16 + 4 + 64);
    }
    // Stored objects (byte 0: class index, reader << 2).
    RegisterTextureClasses();
    RegisterSubstanceClasses();
    orvex::bench::StartObjectModelEngine();
    {
        ProceduralTexture* t = Make<ProceduralTexture>();
        t->SetName("albedo");
        // Puts 100 in the upper 32 bits and leaves the lower half zero. The ull suffix is needed,
        // as an int cannot be shifted by 32. The material's first input names the same 100.
        t->SetSubstanceTextureUID(100ull << 32);
        t->SetFormat(1);
        t->GetBakedParameters() = {4, 4, 3, kTexFormatRGBA32};
        // The length has to agree with the line above: three levels of 4x4 RGBA32 take 84 bytes.
        t->GetBakedData().assign(84, 0x7F);
        dynamic_array<uint8_t> bytes = WriteObjectBytes(*t);
        ok = ok && Write(root + "/procedural_read/texture_with_stored_chain", 1, bytes.data(), bytes.size());
        SubstanceArchive* archive = Make<SubstanceArchive>();
        archive->SetPackageData(basic.data(), basic.size());
        bytes = WriteObjectBytes(*archive);
        ok = ok && Write(root + "/procedural_read/package", 2, bytes.data(), bytes.size());
        ProceduralMaterial* m = Make<ProceduralMaterial>();
        m->SetName("A material");
        m->SetLoadingBehavior(ProceduralMaterial::kCache);
        m->SetFlags(ProceduralMaterial::kFlagConstSize | ProceduralMaterial::kFlagAnimated);
        // Refers to the texture by instance ID, so the texture is made first.
        m->GetTextureReferences().push_back(PPtr<ProceduralTexture>(t->GetInstanceID()));
        SubstanceInput size;
        size.name = "$outputsize";
        size.internalType = 8;
        size.internalIdentifier = 1;
        size.alteredTexturesUID = {100};
        SubstanceInput picture;
        picture.name = "picture";
        picture.internalType = 5;
        picture.internalIdentifier = 22;
        SubstanceInput kind;
        kind.name = "kind";
        kind.type = 7;
        kind.internalType = 4;
        kind.internalIdentifier = 9;
        // The values have a gap, so a value is not the same as its position: 5 is the second
        // entry.
        kind.enumValues = {{2, "two"}, {5, "five"}};
        // Adds the clamp bit and keeps whatever flags a new input starts with.
        kind.flags |= SubstanceInput::kClamp;
        m->GetInputs() = {size, picture, kind};
        bytes = WriteObjectBytes(*m);
        // Both files hold the same material bytes. 0x08 is 2 << 2 with class index 0, so the
        // second one selects reader 2 instead of 0.
        ok = ok && Write(root + "/procedural_read/material_with_inputs", 0, bytes.data(), bytes.size()) &&
             Write(root + "/procedural_read/material_converting", 0x08, bytes.data(), bytes.size());
    }
    if (!ok)
    {
        std::fprintf(stderr, "could not write the seeds under %s\n", root.c_str());
        return 1;
    }
    return 0;
}
