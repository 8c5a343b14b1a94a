// The text components. The text mesh: its own mesh built from the cache's
// layout on load for active objects only, handed with the font's material
// to a mesh renderer beside it (which keeps a material of its own), the
// character size and pixel scale with the y flip and the alignment shift,
// and its stored form through the readers. The GUI text: placement on whole
// pixels of the camera rectangle with its pixel offset and alignment shift,
// the screen rectangle, the font's material when it has none, nothing for
// empty text.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshCache.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/TextRendering/TextTestScope.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;
using namespace TextRenderingPrivate;

namespace
{
const bool g_Registered = (RegisterMeshClasses(), RegisterTextRenderingClasses(), true);

class TextMeshComponentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        MakeStaticFont(font);
        material = Orvex::Material::CreateMaterial(nullptr, 0);
        font->SetMaterial(PPtr<Orvex::Material>(material));
    }
    void TearDown() override
    {
        for (GameObject* object : objects)
            DestroyObjectChecked(object);
        for (TextMesh* mesh : standalone)
            DestroySingleObject(mesh);
        if (material != nullptr)
            DestroySingleObject(material);
        FlushCachedTextMeshes();
    }
    // A game object with a text mesh of the text (and whatever it requires).
    TextMesh& Make(const char* text, bool active = true)
    {
        GameObject* object = CreateGameObjectWithComponents("text", "Transform", nullptr);
        objects.push_back(object);
        if (!active)
            object->Deactivate();
        TextMesh& mesh = *static_cast<TextMesh*>(AddComponent(*object, TextMesh::kClassID));
        mesh.m_Text = text;
        mesh.m_Font = PPtr<Font>(font.font);
        return mesh;
    }
    // A text mesh on no game object, destroyed with the test.
    TextMesh& Standalone()
    {
        TextMesh* mesh = static_cast<TextMesh*>(Object::Produce(TextMesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        mesh->Reset();
        standalone.push_back(mesh);
        return *mesh;
    }
    static std::vector<Vector3f> Positions(const Mesh& mesh)
    {
        std::vector<Vector3f> positions(mesh.GetVertexCount());
        if (!positions.empty())
            mesh.GetVertices(positions.data());
        return positions;
    }
    TextTestScope scope;
    FontHolder font;
    Orvex::Material* material = nullptr;
    std::vector<GameObject*> objects;
    std::vector<TextMesh*> standalone;
};

TEST_F(TextMeshComponentTest, ActiveObjectsBuildOnLoadAndTheRendererGetsTheMeshAndTheFontsMaterial)
{
    TextMesh& hidden = Make("AB", false);
    hidden.OnAfterLoad(0);
    EXPECT_EQ(nullptr, hidden.GetOwnMesh()) << "an inactive object builds nothing";
    hidden.GetGameObject().Activate();
    hidden.OnAfterLoad(0);
    ASSERT_NE(nullptr, hidden.GetOwnMesh());
    EXPECT_EQ(12u, hidden.GetOwnMesh()->GetVertexCount()) << "two characters and the end mark";
    EXPECT_EQ(61u, hidden.GetOwnMesh()->GetHideFlags());

    // The renderer the text mesh requires, or one added later, gets the mesh
    // and, in an empty first slot, the font's material.
    TextMesh& shown = Make("AB");
    GameObject& object = shown.GetGameObject();
    MeshRenderer* renderer = static_cast<MeshRenderer*>(object.FindComponentWithExactClassID(MeshRenderer::kClassID));
    if (renderer == nullptr)
        renderer = static_cast<MeshRenderer*>(AddComponent(object, MeshRenderer::kClassID));
    ASSERT_NE(nullptr, renderer);
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(PPtr<Orvex::Material>(), 0);
    shown.SetupRenderer();
    EXPECT_EQ(shown.GetOwnMesh(), renderer->GetSharedMesh().Dereference());
    EXPECT_EQ(material, renderer->GetMaterialID(0).Dereference());

    Orvex::Material* own = Orvex::Material::CreateMaterial(nullptr, 0);
    renderer->SetMaterial(PPtr<Orvex::Material>(own), 0);
    shown.SetupRenderer();
    EXPECT_EQ(own, renderer->GetMaterialID(0).Dereference()) << "a renderer's own material stays";
    DestroySingleObject(own);
}

// Character size 2 over the font's pixel scale 0.1: the layout at 0.2 with
// y flipped and moved to the text plane; centre and right alignment shift
// the cache's aligned layout by half and the whole width again.
TEST_F(TextMeshComponentTest, CharacterSizeAndPixelScaleScaleTheLayoutAndFlipY)
{
    TextMesh& text = Make("AB");
    text.m_CharacterSize = 2.0f;
    text.m_OffsetZ = 3.0f;
    for (int16_t alignment : {0, 1, 2})
    {
        text.m_Alignment = alignment;
        text.UpdateMesh();
        const UTF16String units("AB");
        CachedTextMesh* entry = GetCachedTextMesh(units, font.font, 0, alignment, true, false,
                                                  ColorRGBA32(255, 255, 255, 255), 0, 0.0f, 4.0f, 1.0f, 0);
        ASSERT_NE(nullptr, entry->GetMesh());
        const std::vector<Vector3f> source = Positions(*entry->GetMesh());
        const std::vector<Vector3f> scaled = Positions(*text.GetOwnMesh());
        ASSERT_EQ(source.size(), scaled.size());
        const float w = entry->rect.width;
        const Vector2f anchor = GetTextAnchorPosition(*entry, Rectf(0, 0, -w, 2 * entry->rect.height));
        const float shift = alignment == 1 ? w / 2 : alignment == 2 ? w : 0.0f;
        for (size_t i = 0; i < source.size(); ++i)
        {
            EXPECT_NEAR(0.2f * (source[i].x + anchor.x + shift), scaled[i].x, 1e-5f) << alignment << ": " << i;
            EXPECT_NEAR(0.2f * anchor.y - 0.2f * source[i].y, scaled[i].y, 1e-5f) << alignment << ": " << i;
            EXPECT_FLOAT_EQ(3.0f, scaled[i].z) << i;
        }
    }
}

TEST_F(TextMeshComponentTest, TheStoredFormRoundTripsThroughEveryReader)
{
    TextMesh& text = Standalone();
    text.m_Text = "Hello";
    text.m_Font = PPtr<Font>(font.font);
    text.m_OffsetZ = 1.5f;
    text.m_CharacterSize = 0.25f;
    text.m_LineSpacing = 1.25f;
    text.m_Anchor = 4;
    text.m_Alignment = -2;
    text.m_TabSize = 8.0f;
    text.m_FontSize = 18;
    text.m_FontStyle = 3;
    text.m_RichText = false;
    text.m_Color = ColorRGBA32(1, 2, 3, 4);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(text);
    const TypeTree tree = ObjectTypeTree(text);
    for (Reader kind : kAllReaders)
    {
        TextMesh& back = Standalone();
        ASSERT_TRUE(ReadObjectBytes(back, bytes, tree, kind)) << ReaderName(kind);
        EXPECT_EQ("Hello", back.m_Text) << ReaderName(kind);
        EXPECT_EQ(1.5f, back.m_OffsetZ);
        EXPECT_EQ(0.25f, back.m_CharacterSize);
        EXPECT_EQ(1.25f, back.m_LineSpacing);
        EXPECT_EQ(4, back.m_Anchor) << ReaderName(kind);
        EXPECT_EQ(-2, back.m_Alignment) << ReaderName(kind);
        EXPECT_EQ(8.0f, back.m_TabSize);
        EXPECT_EQ(18, back.m_FontSize);
        EXPECT_EQ(3, back.m_FontStyle);
        EXPECT_FALSE(back.m_RichText);
        EXPECT_EQ(font.font, back.m_Font.Dereference()) << ReaderName(kind);
        EXPECT_TRUE(back.m_Color == ColorRGBA32(1, 2, 3, 4)) << ReaderName(kind);
    }
}

// The world matrix of every draw.
class PlacementDevice : public RecordingGfxDevice
{
public:
    void DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                     const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     const ChannelAssignments& channels) override
    {
        RecordingGfxDevice::DrawBuffers(indices, streams, streamCount, ranges, rangeCount, declaration, channels);
        worlds.push_back(GetWorldMatrix());
    }
    std::vector<Matrix4x4f> worlds;
};

const char* const kTextShader = "Shader \"Test/Text\" {\n"
                                "  SubShader { Pass { Lighting Off Cull Off ZTest Always ZWrite Off\n"
                                "    Blend SrcAlpha OneMinusSrcAlpha\n"
                                "    SetTexture [_MainTex] { combine primary, texture alpha * primary } } }\n"
                                "}\n";

class GUITextTest : public TextMeshComponentTest
{
protected:
    void SetUp() override
    {
        TextMeshComponentTest::SetUp();
        DestroySingleObject(material);
        material = Orvex::Material::CreateMaterialFromShaderText(kTextShader, 0);
        ASSERT_NE(nullptr, material);
        font->SetMaterial(PPtr<Orvex::Material>(material));
        previous = GetGfxDevicePtr();
        SetGfxDevice(&device);
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 1024, 768));
    }
    void TearDown() override
    {
        SetGfxDevice(previous);
        Shader* shader = material != nullptr ? material->GetShader() : nullptr;
        TextMeshComponentTest::TearDown();
        if (shader != nullptr)
            DestroySingleObject(shader);
    }
    GUIText& MakeText(const char* text, Vector3f position)
    {
        GameObject* object = CreateGameObjectWithComponents("label", "Transform", nullptr);
        objects.push_back(object);
        object->GetComponentTransform().SetLocalPosition(position);
        GUIText& element = *static_cast<GUIText*>(AddComponent(*object, GUIText::kClassID));
        element.m_Text = text;
        element.m_Font = PPtr<Font>(font.font);
        return element;
    }
    PlacementDevice device;
    GfxDevice* previous = nullptr;
};

// At (0.5, 0.5) of 1024 x 768 the origin is pixel (512, 384) plus the
// offset; alignment 1 shifts by floor(w / 2 + 0.5), the rectangle does not.
TEST_F(GUITextTest, PixelCorrectTextSitsOnWholePixelsWithItsOffsetAndAlignmentShift)
{
    GUIText& text = MakeText("AB", Vector3f(0.5f, 0.5f, 0.0f));
    text.m_PixelOffset = Vector2f(3.0f, -2.0f);
    const Rectf camera(0, 0, 1024, 768);
    text.RenderGUIElement(camera);
    ASSERT_EQ(1u, device.worlds.size()) << "one pass, the font's material";
    const UTF16String units("AB");
    CachedTextMesh* entry = GetCachedTextMesh(units, font.font, 0, 0, true, true, ColorRGBA32(255, 255, 255, 255), 0,
                                              0.0f, 4.0f, 1.0f, 0);
    const Vector2f anchor = GetTextAnchorPosition(*entry, Rectf(0, 0, -entry->rect.width, 2 * entry->rect.height));
    const Matrix4x4f left = device.worlds[0];
    EXPECT_FLOAT_EQ(512.0f + 3.0f + anchor.x, left.Get(0, 3)) << "origin at pixel 512 plus the offset";
    EXPECT_FLOAT_EQ(384.0f - 2.0f + anchor.y, left.Get(1, 3));
    EXPECT_FLOAT_EQ(-1.0f, left.Get(1, 1)) << "y flipped";

    text.m_Alignment = 1;
    text.RenderGUIElement(camera);
    ASSERT_EQ(2u, device.worlds.size());
    const float shift = std::floor(entry->rect.width / 2.0f + 0.5f);
    EXPECT_FLOAT_EQ(left.Get(0, 3) + shift, device.worlds[1].Get(0, 3)) << "width " << entry->rect.width;

    // The screen rectangle: the same origin without the alignment shift,
    // the text's size, the height made positive.
    const Rectf screen = text.GetScreenRect(camera);
    EXPECT_FLOAT_EQ(515.0f + anchor.x, screen.x);
    EXPECT_FLOAT_EQ(entry->rect.width, screen.width);
    EXPECT_FLOAT_EQ(entry->rect.height, screen.height);
    EXPECT_FLOAT_EQ(382.0f + anchor.y - entry->rect.height, screen.y);
}

TEST_F(GUITextTest, EmptyTextDrawsNothingAndHasNoRectangle)
{
    GUIText& text = MakeText("", Vector3f(0.5f, 0.5f, 0.0f));
    text.RenderGUIElement(Rectf(0, 0, 1024, 768));
    EXPECT_TRUE(device.worlds.empty());
    EXPECT_TRUE(text.GetScreenRect(Rectf(0, 0, 1024, 768)) == Rectf(0, 0, 0, 0));

    // Scaled text: the transform's scale times the pixel scale times 0.05.
    GUIText& scaled = MakeText("A", Vector3f(0.25f, 0.75f, 0.0f));
    scaled.m_PixelCorrect = false;
    scaled.GetGameObject().GetComponentTransform().SetLocalScale(Vector3f(2.0f, 4.0f, 1.0f));
    scaled.RenderGUIElement(Rectf(0, 0, 1024, 768));
    ASSERT_EQ(1u, device.worlds.size());
    EXPECT_FLOAT_EQ(2.0f * 0.1f * 0.05f, device.worlds[0].Get(0, 0));
    EXPECT_FLOAT_EQ(4.0f * 0.1f * -0.05f, device.worlds[0].Get(1, 1));
}

// The font destroyed or read again, or its material destroyed, under a text
// mesh and a GUI text that show it: the next layout and draw take what is
// there now (the built-in font, or none), reading nothing of what went.
enum class FontChange
{
    kFontDestroyed,
    kFontReadAgain,
    kMaterialDestroyed,
};
struct FontCase
{
    const char* name;
    FontChange change;
};
void PrintTo(const FontCase& c, std::ostream* out)
{
    *out << c.name;
}
class FontLifetimeTest : public GUITextTest, public ::testing::WithParamInterface<FontCase>
{
};
const FontCase kFontCases[] = {
    {"FontDestroyed", FontChange::kFontDestroyed},
    {"FontReadAgain", FontChange::kFontReadAgain},
    {"MaterialDestroyed", FontChange::kMaterialDestroyed},
};

TEST_P(FontLifetimeTest, UnderTheTextsThatShowIt)
{
    TextMesh& mesh = Make("ABC");
    mesh.OnAfterLoad(0);
    ASSERT_NE(nullptr, mesh.GetOwnMesh());
    const uint32_t shown = mesh.GetOwnMesh()->GetVertexCount();
    GUIText& label = MakeText("AB", Vector3f(0.5f, 0.5f, 0.0f));
    label.RenderGUIElement(Rectf(0, 0, 1024, 768));
    ASSERT_EQ(1u, device.worlds.size());
    Shader* shader = material->GetShader();
    switch (GetParam().change)
    {
    case FontChange::kFontDestroyed:
        DestroySingleObject(font.font);
        font.font = nullptr;
        break;
    case FontChange::kFontReadAgain: font->OnAfterLoad(0); break;
    case FontChange::kMaterialDestroyed:
        DestroySingleObject(material);
        material = nullptr;
        break;
    }
    mesh.UpdateMesh();
    label.RenderGUIElement(Rectf(0, 0, 1024, 768));
    if (GetParam().change == FontChange::kFontReadAgain)
    {
        EXPECT_EQ(shown, mesh.GetOwnMesh()->GetVertexCount()) << "laid out again from the same font";
        EXPECT_EQ(2u, device.worlds.size()) << "and drawn again";
    }
    if (GetParam().change == FontChange::kFontDestroyed)
    {
        EXPECT_EQ(GetBuiltinDefaultFont(), mesh.GetFont()) << "the built-in font in its place";
    }
    FlushCachedTextMeshes();
    if (material == nullptr)
        DestroySingleObject(shader);  // the fixture's tear-down finds it through the material
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontLifetimeTest, ::testing::ValuesIn(kFontCases),
                         [](const ::testing::TestParamInfo<FontCase>& info) { return info.param.name; });
}
