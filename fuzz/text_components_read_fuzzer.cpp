// A text mesh or a GUI text from untrusted bytes: byte 0 picks the class
// (bit 0), the reader (bits 1-2: native, swapped or converting along the
// class's own tree) and whether its game object is active (bit 3); the rest
// is the component's data. The component is held by a live game object, its
// font is the harness's static font unless byte 0's bit 4 keeps the stored
// reference (the built-in default then, which the harness has not), and it
// is used as the engine uses it: the text mesh loaded (its mesh built and
// handed to a mesh renderer beside it) and rebuilt, the GUI text measured
// and drawn in both placements.
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshCache.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "fuzz/DeviceFuzzing.h"
#include "fuzz/FrameFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
const bool g_Registered = (RegisterMeshClasses(), RegisterTextureClasses(), RegisterTextRenderingClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace TextRenderingPrivate;
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(TextMesh::kClassID);
    EnsureFuzzNullDevice();
    static orvex::test::FontHolder* font = [] {
        auto* holder = new orvex::test::FontHolder();
        orvex::test::MakeStaticFont(*holder);
        return holder;
    }();
    const bool guiText = (data[0] & 1) != 0;
    Component* component = static_cast<Component*>(
        Object::Produce(guiText ? GUIText::kClassID : TextMesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (component == nullptr)
        __builtin_trap();
    component->Reset();
    orvex::test::ReadObjectBytesAsGiven(*component, data + 1, size - 1,
                                        orvex::test::kAllReaders[((data[0] >> 1) & 3) % 3]);
    GameObject* holder = HoldFuzzComponent(*component);
    if ((data[0] & 8) == 0)
        holder->Deactivate();
    const bool keepFont = (data[0] & 16) != 0;
    if (guiText)
    {
        GUIText& text = static_cast<GUIText&>(*component);
        if (!keepFont)
            text.m_Font = PPtr<Font>(font->font);
        text.m_Material = PPtr<Orvex::Material>();
        const Rectf camera(0.0f, 0.0f, 640.0f, 480.0f);
        text.GetScreenRect(camera);
        text.RenderGUIElement(camera);
        text.m_PixelCorrect = !text.m_PixelCorrect;
        text.GetScreenRect(camera);
        text.RenderGUIElement(camera);
    }
    else
    {
        TextMesh& mesh = static_cast<TextMesh&>(*component);
        if (!keepFont)
            mesh.m_Font = PPtr<Font>(font->font);
        mesh.OnAfterLoad(0);
        AddComponent(*holder, ClassNameToID("MeshRenderer"));
        mesh.UpdateMesh();
    }
    orvex::test::WriteObjectBytes(*component);
    DestroyObjectChecked(holder);
    FlushCachedTextMeshes();
    return 0;
}
