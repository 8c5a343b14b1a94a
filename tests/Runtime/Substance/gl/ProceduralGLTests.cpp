// Procedural textures on the OpenGL ES device over Mesa: the placeholder,
// stored data and generated outputs, drawn over a 64 x 64 display and read
// back.
#include "tests/Runtime/GfxDevice/opengles/GLESTextureFixture.h"

#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Substance/ProceduralMaterial.h"
#include "Runtime/Substance/ProceduralTexture.h"
#include "Runtime/Substance/SubstanceArchive.h"
#include "Runtime/Substance/SubstanceSystem.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/SubstancePackages.h"

using namespace orvex::test;

namespace
{
// The comma expression runs both registrations during static initialisation, before a test body
// can produce an object of these classes.
const bool g_Registered = (RegisterTextureClasses(), RegisterSubstanceClasses(), true);

class ProceduralGL : public GLESTexturedQuadTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        // Destroying before creating gives each test its own substance system, even if one already
        // existed.
        SubstanceArchive::DestroySubstanceSystem();
        SubstanceArchive::CreateSubstanceSystem();
    }
    void TearDown() override
    {
        // Objects go in reverse order of creation, so the material goes before the archive it
        // refers to, and all of this happens while the substance system still exists. Looking each
        // one up by ID skips those already destroyed.
        for (size_t i = objects.size(); i-- > 0;)
            if (Object* o = FindLoadedObject(objects[i]))
                DestroySingleObject(o);
        SubstanceArchive::DestroySubstanceSystem();
        GLESTexturedQuadTest::TearDown();
    }
    template<class T>
    T* Make()
    {
        T* object = static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
        objects.push_back(object->GetInstanceID());
        return object;
    }
    std::vector<InstanceID> objects;
};

TEST_F(ProceduralGL, PlaceholderStoredAndGeneratedPixelsReachTheScreen)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    MakeQuad();

    ProceduralTexture* placeholder = Make<ProceduralTexture>();
    placeholder->SetFormat(1);
    placeholder->OnAfterLoad(0);
    DrawTexture(placeholder->GetTextureID());
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 255}), Texel(1, 1, 0, 0)) << "opaque blue";

    ProceduralTexture* stored = Make<ProceduralTexture>();
    stored->SetFormat(1);
    const std::vector<uint8_t> texels = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255};
    // Two by two texels of four bytes make the 16 bytes in texels. Parameters and data must both
    // be in place before OnAfterLoad, which is what turns them into a texture.
    stored->GetBakedParameters() = {2, 2, 1, kTexFormatRGBA32};
    stored->GetBakedData().assign(texels.begin(), texels.end());
    stored->OnAfterLoad(0);
    ASSERT_EQ(ProceduralTexture::kDataStored, stored->GetDataState());
    DrawTexture(stored->GetTextureID());
    ExpectTexels(2, 2, texels, 0, "stored");

    // A 4 x 4 checker of single texels, computed on the worker.
    SubstanceGraphSpec g;
    g.name = "A";
    // The two values are exponents: 2 and 2 ask for 2^2 = 4 texels a side.
    g.inputs.push_back({1, "$outputsize", 8, {2, 2, 0, 0}});
    g.outputs.push_back({100, 1, {1, 0.5f, 0.25f, 1}, {0, 0, 1, 0.5f}, 1, 0});
    const std::vector<uint8_t> package = WriteSubstancePackage({g});
    SubstanceArchive* archive = Make<SubstanceArchive>();
    archive->SetPackageData(package.data(), package.size());
    ProceduralMaterial* m = Make<ProceduralMaterial>();
    m->SetPackageReference(PPtr<SubstanceArchive>(archive->GetInstanceID()));
    m->SetPrototypeName("A");
    // The material's input repeats the name, type 8 and identifier 1 of the graph's input, which
    // ties the two together.
    SubstanceInput size;
    size.name = "$outputsize";
    size.internalType = 8;
    size.internalIdentifier = 1;
    size.value.scalar[0] = size.value.scalar[1] = 2;
    m->GetInputs().push_back(size);
    ProceduralTexture* output = Make<ProceduralTexture>();
    output->SetFormat(1);
    output->SetAlphaSourceIsGrayscale(false);
    // The graph's output number, 100, sits in the upper 32 bits. The ull suffix matters, because
    // shifting a 32-bit int by 32 is undefined.
    output->SetSubstanceTextureUID(100ull << 32);
    output->OnAfterLoad(0);
    // The output must be in the material's list before the material's OnAfterLoad, which starts
    // the generation.
    m->GetTextureReferences().push_back(PPtr<ProceduralTexture>(output->GetInstanceID()));
    m->OnAfterLoad(0);
    // The texels come from the worker, so the state and the pixels may be read only after this
    // wait.
    GetSubstanceSystem()->WaitForAll();
    ASSERT_EQ(ProceduralTexture::kDataGenerated, output->GetDataState());
    DrawTexture(output->GetTextureID());
    std::vector<uint8_t> expected;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
        {
            // The kit's rows come bottom first: texel row j is its row 3 - j.
            const bool odd = ((i + 3 - j) & 1) != 0;
            // The graph's colours scaled to bytes and rounded: 0.5 becomes 128 and 0.25 becomes
            // 64. At i = 0, j = 0 the sum is 3, which is odd, so the first texel is blue.
            const uint8_t orange[4] = {255, 128, 64, 255}, blue[4] = {0, 0, 255, 128};
            expected.insert(expected.end(), odd ? blue : orange, (odd ? blue : orange) + 4);
        }
    ExpectTexels(4, 4, expected, 1, "generated");
}
}
