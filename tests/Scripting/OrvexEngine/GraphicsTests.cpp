// The graphics objects' computed members over recording natives under their
// exact signatures: the mip sizes of the pixel calls, the render texture's
// construction by colour space, the texture size setters, the defaults of
// the short overloads and the layout notification of RectTransform.
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace graphics_tests
{
namespace oe = OrvexEngine;
using binding_tests::Raised;

// One log serves all the recording natives, because they are registered as plain function pointers
// and have no fixture object to write to. It outlives a single test, so SetUp empties it.
std::vector<std::string>& Calls()
{
    static std::vector<std::string> calls;
    return calls;
}
// Reading the log also empties it, so each expectation sees only the calls made since the last
// read. Entries "Create" and "SetWidth 256" come out as "Create; SetWidth 256", and an empty log
// gives an empty string.
std::string Joined()
{
    std::string all;
    for (const std::string& call : Calls())
        all += (all.empty() ? "" : "; ") + call;
    Calls().clear();
    return all;
}

// These are the answers of the size and colour space natives, whichever object asks. Creating an
// 8x8 texture does not change them: the size calls still report 16x4.
int32_t g_Width = 16, g_Height = 4, g_ColorSpace = 0;
int32_t WidthNative(mrt::Object*)
{
    return g_Width;
}
int32_t HeightNative(mrt::Object*)
{
    return g_Height;
}
// The parameters follow the registered signature in order, so the colour array sits between the
// height and the mip. The array is not recorded, which lets the test pass null for it.
void SetPixelsNative(mrt::Object*, int32_t x, int32_t y, int32_t w, int32_t h, mrt::Array*, int32_t mip)
{
    Calls().push_back("SetPixels " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                      std::to_string(h) + " mip " + std::to_string(mip));
}
// Only the block size and the mip are recorded. The null result is enough because the test looks
// at the arguments alone.
mrt::Array* GetPixelsNative(mrt::Object*, int32_t x, int32_t y, int32_t w, int32_t h, int32_t mip)
{
    Calls().push_back("GetPixels " + std::to_string(w) + "x" + std::to_string(h) + " mip " + std::to_string(mip));
    return nullptr;
}
// Managed booleans arrive as 32-bit integers, so true is logged as 1. The native handle is only
// compared with null and never dereferenced.
void CreateTextureNative(mrt::Object*, int32_t w, int32_t h, int32_t format, int32_t mipmap, int32_t linear, void* native)
{
    Calls().push_back("Create " + std::to_string(w) + "x" + std::to_string(h) + " format " + std::to_string(format) +
                      " mip " + std::to_string(mipmap) + " linear " + std::to_string(linear) +
                      (native == nullptr ? " no handle" : " handle"));
}

void RegisterTextureNatives()
{
    // The cast to const void* drops the function's type, so the compiler cannot compare it with
    // the signature text. Whoever changes one has to change the other by hand.
    AddInternalCall("OrvexEngine.Texture::Internal_GetWidth(OrvexEngine.Texture)", reinterpret_cast<const void*>(&WidthNative));
    AddInternalCall("OrvexEngine.Texture::Internal_GetHeight(OrvexEngine.Texture)", reinterpret_cast<const void*>(&HeightNative));
    AddInternalCall("OrvexEngine.Texture2D::SetPixels(System.Int32,System.Int32,System.Int32,System.Int32,OrvexEngine.Color[],System.Int32)",
                    reinterpret_cast<const void*>(&SetPixelsNative));
    AddInternalCall("OrvexEngine.Texture2D::GetPixels(System.Int32,System.Int32,System.Int32,System.Int32,System.Int32)",
                    reinterpret_cast<const void*>(&GetPixelsNative));
    AddInternalCall("OrvexEngine.Texture2D::Internal_Create(OrvexEngine.Texture2D,System.Int32,System.Int32,OrvexEngine.TextureFormat,System.Boolean,System.Boolean,System.IntPtr)",
                    reinterpret_cast<const void*>(&CreateTextureNative));
}

class GraphicsTest : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, so that anything it might record is cleared along with the
        // entries left by an earlier test.
        BindingsTest::SetUp();
        Calls().clear();
    }
};

TEST_F(GraphicsTest, PixelCallsCoverTheMipLevelsSizeAtLeastOnePixel)
{
    RegisterTextureNatives();
    // The short constructor has to fill in format 5, a mip chain, no linear flag and a null
    // handle.
    oe::Texture2D* texture = oe::Texture2D::New(16, 4);
    EXPECT_EQ("Create 16x4 format 5 mip 1 linear 0 no handle", Joined());
    struct Case
    {
        int32_t mip;
        const char* block;
    };
    // Each side is shifted right by the mip and then raised to at least 1. Mip 3 gives 16 >> 3 = 2
    // and 4 >> 3 = 0, hence 2x1. Mip 33 shifts by 1 and gives 8x2, while -1 shifts by 31, which
    // leaves 1x1.
    const Case cases[] = {
        {0, "16x4"}, {3, "2x1"}, {5, "1x1"}, {32, "16x4"},  // the shift count modulo 32
        {33, "8x2"}, {-1, "1x1"},
    };
    for (const Case& c : cases)
    {
        oe::Texture2D::SetPixels(texture, nullptr, c.mip);
        // Only the shift is reduced modulo 32. The mip itself reaches the native unchanged, so mip
        // 33 is logged as 33 next to the block 8x2.
        EXPECT_EQ("SetPixels 0,0 " + std::string(c.block) + " mip " + std::to_string(c.mip), Joined());
        oe::Texture2D::GetPixels(texture, c.mip);
        EXPECT_EQ("GetPixels " + std::string(c.block) + " mip " + std::to_string(c.mip), Joined());
    }
    oe::Texture2D::SetPixels(texture, nullptr);
    EXPECT_EQ("SetPixels 0,0 16x4 mip 0", Joined());
    oe::Texture2D::New(8, 8, oe::TextureFormat::RGBA32, false);
    EXPECT_EQ("Create 8x8 format 4 mip 0 linear 0 no handle", Joined());
}

int32_t ColorSpaceNative()
{
    return g_ColorSpace;
}
void RecordNative(const char* name, mrt::Object*, int32_t value)
{
    Calls().push_back(std::string(name) + " " + std::to_string(value));
}
// Each setter needs a function of its own because the natives get no hint of the name they were
// called by. RECORDER(SRGB) defines SRGBNative, which logs "SRGB 1" for the value 1.
#define RECORDER(Name)                                   \
    void Name##Native(mrt::Object* self, int32_t value) \
    {                                                    \
        RecordNative(#Name, self, value);                \
    }
RECORDER(SetWidth)
RECORDER(SetHeight)
RECORDER(SetDepth)
RECORDER(SetFormat)
RECORDER(SRGB)
#undef RECORDER
void CreateRenderTextureNative(mrt::Object*)
{
    Calls().push_back("Create");
}
// Every argument is logged, so the test can see which values the two-argument overload supplied.
// The null result stands for no texture.
mrt::Object* GetTemporaryNative(int32_t w, int32_t h, int32_t depth, int32_t format, int32_t readWrite, int32_t aa)
{
    Calls().push_back("Temporary " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(depth) + " " +
                      std::to_string(format) + " " + std::to_string(readWrite) + " " + std::to_string(aa));
    return nullptr;
}

TEST_F(GraphicsTest, RenderTexturesAreBuiltInOrderWithSRGBExactlyUnderTheLinearSpace)
{
    AddInternalCall("OrvexEngine.QualitySettings::get_activeColorSpace()", reinterpret_cast<const void*>(&ColorSpaceNative));
    AddInternalCall("OrvexEngine.RenderTexture::Internal_CreateRenderTexture(OrvexEngine.RenderTexture)",
                    reinterpret_cast<const void*>(&CreateRenderTextureNative));
    AddInternalCall("OrvexEngine.RenderTexture::Internal_SetWidth(OrvexEngine.RenderTexture,System.Int32)",
                    reinterpret_cast<const void*>(&SetWidthNative));
    AddInternalCall("OrvexEngine.RenderTexture::Internal_SetHeight(OrvexEngine.RenderTexture,System.Int32)",
                    reinterpret_cast<const void*>(&SetHeightNative));
    AddInternalCall("OrvexEngine.RenderTexture::set_depth(System.Int32)", reinterpret_cast<const void*>(&SetDepthNative));
    AddInternalCall("OrvexEngine.RenderTexture::set_format(OrvexEngine.RenderTextureFormat)",
                    reinterpret_cast<const void*>(&SetFormatNative));
    AddInternalCall("OrvexEngine.RenderTexture::Internal_SetSRGBReadWrite(OrvexEngine.RenderTexture,System.Boolean)",
                    reinterpret_cast<const void*>(&SRGBNative));
    AddInternalCall("OrvexEngine.RenderTexture::GetTemporary(System.Int32,System.Int32,System.Int32,OrvexEngine.RenderTextureFormat,OrvexEngine.RenderTextureReadWrite,System.Int32)",
                    reinterpret_cast<const void*>(&GetTemporaryNative));
    RegisterTextureNatives();
    struct Case
    {
        int32_t colorSpace;
        int32_t sRGB;
    };
    // The value -1 shows that sRGB is switched on by the colour space being exactly 1, and not by
    // its being nonzero.
    for (const Case& c : {Case{1, 1}, Case{0, 0}, Case{-1, 0}})
    {
        g_ColorSpace = c.colorSpace;
        oe::RenderTexture::New(256, 256, 16);
        // The whole sequence is compared as one string, so a setter that ran before the native
        // object was created, or ran twice, would fail here. Format 7 is the constructor's
        // default.
        EXPECT_EQ("Create; SetWidth 256; SetHeight 256; SetDepth 16; SetFormat 7; SRGB " + std::to_string(c.sRGB), Joined())
            << "colour space " << c.colorSpace;
    }
    // With only a size given, the depth is 0, the format 7, the read-write mode 0 and the
    // antialiasing 1.
    oe::RenderTexture::GetTemporary(64, 32);
    EXPECT_EQ("Temporary 64x32 0 7 0 1", Joined());

    // The size setters: a plain texture refuses, a render texture forwards.
    oe::Texture2D* plain = oe::Texture2D::New(16, 4);
    // Creating the plain texture logged a "Create" entry, which would otherwise show up in the
    // next comparison.
    Calls().clear();
    EXPECT_EQ("System.Exception: not implemented", Raised([&] { oe::Texture::set_width(plain, 8); }));
    EXPECT_EQ("System.Exception: not implemented", Raised([&] { oe::Texture::set_height(plain, 8); }));
    // ObjectNew records no calls, unlike RenderTexture::New, so the later log holds the setter's
    // entry alone.
    auto* rt = static_cast<oe::RenderTexture*>(mrt::ObjectNew(oe::EngineClassDef("RenderTexture")));
    // The call is made through Texture, yet it reaches the render texture's native: the setter is
    // chosen by the object's class.
    oe::Texture::set_width(rt, 8);
    EXPECT_EQ("SetWidth 8", Joined());
    // WidthNative ignores its object and would answer 16, so the exception has to be raised before
    // the native runs.
    EXPECT_EQ(binding_tests::kNullReference, Raised([] { oe::Texture::get_width(nullptr); }));
}

int32_t g_PropertyID = 0;
// Each lookup hands out a fresh ID, so the number in a SetTexture entry tells which lookup it came
// from.
int32_t PropertyToIDNative(mrt::String* name)
{
    Calls().push_back("PropertyToID " + mrt::StringToUtf8(name));
    return ++g_PropertyID;
}
void SetTextureNative(mrt::Object*, int32_t id, mrt::Object* texture)
{
    Calls().push_back("SetTexture " + std::to_string(id) + (texture != nullptr ? " texture" : " null"));
}
// The colour comes by pointer because the signature declares it as Color&.
void ClearNative(int32_t depth, int32_t color, const oe::Color* background, float z)
{
    Calls().push_back("Clear " + std::to_string(depth) + " " + std::to_string(color) + " " + background->ToString() + " " +
                      mrt::FloatToText(z));
}

TEST_F(GraphicsTest, ShortOverloadsFillInTheirDefaults)
{
    AddInternalCall("OrvexEngine.Shader::PropertyToID(System.String)", reinterpret_cast<const void*>(&PropertyToIDNative));
    AddInternalCall("OrvexEngine.Material::SetTexture(System.Int32,OrvexEngine.Texture)",
                    reinterpret_cast<const void*>(&SetTextureNative));
    AddInternalCall("OrvexEngine.GL::INTERNAL_CALL_Internal_Clear(System.Boolean,System.Boolean,OrvexEngine.Color&,System.Single)",
                    reinterpret_cast<const void*>(&ClearNative));
    // The expected IDs 1 and 2 hold only if the counter starts from zero.
    g_PropertyID = 0;
    auto* material = static_cast<oe::Material*>(mrt::ObjectNew(oe::EngineClassDef("Material")));
    auto* texture = static_cast<oe::Texture*>(mrt::ObjectNew(oe::EngineClassDef("Texture2D")));
    oe::Material::set_mainTexture(material, texture);
    oe::Material::SetTexture(material, mrt::StringNew("_MainTex"), texture);
    // Both routes resolve the name again before they set the texture. If the first ID were
    // remembered, the second lookup would be absent and the last entry would carry 1.
    EXPECT_EQ("PropertyToID _MainTex; SetTexture 1 texture; PropertyToID _MainTex; SetTexture 2 texture", Joined());
    // The depth value left out here has to arrive as 1; the next call passes 0.5 to show that a
    // given value wins.
    oe::GL::Clear(true, false, oe::Color::red());
    oe::GL::Clear(false, true, oe::Color::black(), 0.5f);
    EXPECT_EQ("Clear 1 0 RGBA(1.000, 0.000, 0.000, 1.000) 1; Clear 0 1 RGBA(0.000, 0.000, 0.000, 1.000) 0.5", Joined());
}

// Layout subscribers as compiled script code.
struct Driven : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
// The two texts tell a call that passed the RectTransform on from one that lost it.
void FirstDriven(oe::RectTransform* driven)
{
    Calls().push_back(driven != nullptr ? "first" : "first null");
}
void SecondDriven(oe::RectTransform*)
{
    Calls().push_back("second");
}
// The runtime finds the methods by these strings, which need not match the C++ function names.
const mrt::MethodDef kDrivenMethods[] = {mrt::StaticMethod<&FirstDriven>("First"), mrt::StaticMethod<&SecondDriven>("Second")};
// The description is written by hand, so the method count is taken from the array to stay in step
// with it.
const mrt::ClassDef Driven::kClassDef = {.nameSpace = "Game",
                                         .name = "Driven",
                                         .parent = &mrt::kObjectClass,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = sizeof(mrt::Object),
                                         .methods = kDrivenMethods,
                                         .methodCount = MRT_COUNT(kDrivenMethods)};

TEST_F(GraphicsTest, DrivenPropertiesReachTheirSubscribersInSubscriptionOrder)
{
    using Delegate = oe::RectTransform::ReapplyDrivenProperties;
    // The delegate gets a null target because the methods it wraps are static.
    auto single = [](const char* name) {
        return static_cast<Delegate*>(
            mrt::DelegateNew(&Delegate::kClassDef, mrt::ClassFindMethod(&Driven::kClassDef, name, 1, 2), nullptr));
    };
    auto* rect = static_cast<oe::RectTransform*>(mrt::ObjectNew(&oe::RectTransform::kClassDef));
    oe::RectTransform::SendReapplyDrivenProperties(rect);  // no subscriber: nothing
    Delegate* first = single("First");
    // Neither add nor remove takes a RectTransform: the subscriber list belongs to the class, and
    // each send reaches all of it.
    oe::RectTransform::add_reapplyDrivenProperties(first);
    oe::RectTransform::add_reapplyDrivenProperties(single("Second"));
    oe::RectTransform::SendReapplyDrivenProperties(rect);
    EXPECT_EQ("first; second", Joined());
    // Removing the first subscriber must leave the second in place, which the next send confirms.
    oe::RectTransform::remove_reapplyDrivenProperties(first);
    oe::RectTransform::SendReapplyDrivenProperties(rect);
    EXPECT_EQ("second", Joined());
    binding_tests::ResetClassStatics(oe::RectTransform::kClassDef);  // the subscriber left goes with the test
    // Class definitions are compared by address, so the parent has to be the very definition the
    // engine lookup returns.
    EXPECT_EQ(oe::EngineClassDef("Transform"), oe::RectTransform::kClassDef.parent);
}
}
