// The built-in GUI skin: "GameSkin/GameSkin.guiskin" (11000), a scriptable
// object of the managed GUISkin class (its script "GUISkin", 12001), whose
// styles draw the generated nine-slice textures of rows 11001-11026.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

namespace orvex::tools
{
namespace
{
// A texture's look: the fill and the edge colour, the side, and the height
// of a darker title band (windows).
struct SkinTexture
{
    int64_t row;
    const char* name;
    ColorRGBA32 fill;
    ColorRGBA32 edge;
    int size;
    int titleBand;
};

const SkinTexture kTextures[] = {
    {11001, "GameSkin/box.png", {40, 40, 40, 200}, {90, 90, 90, 255}, 16, 0},
    {11002, "GameSkin/button active.png", {30, 30, 30, 255}, {150, 150, 150, 255}, 16, 0},
    {11003, "GameSkin/button hover.png", {95, 95, 95, 255}, {200, 200, 200, 255}, 16, 0},
    {11004, "GameSkin/button on hover.png", {70, 100, 150, 255}, {190, 210, 240, 255}, 16, 0},
    {11005, "GameSkin/button on.png", {50, 80, 130, 255}, {150, 170, 210, 255}, 16, 0},
    {11006, "GameSkin/button.png", {70, 70, 70, 255}, {150, 150, 150, 255}, 16, 0},
    {11007, "GameSkin/horizontal scrollbar thumb.png", {110, 110, 110, 255}, {170, 170, 170, 255}, 16, 0},
    {11008, "GameSkin/horizontal scrollbar.png", {30, 30, 30, 160}, {70, 70, 70, 200}, 16, 0},
    {11009, "GameSkin/horizontalslider.png", {30, 30, 30, 200}, {80, 80, 80, 255}, 16, 0},
    {11010, "GameSkin/slider thumb active.png", {60, 60, 60, 255}, {220, 220, 220, 255}, 16, 0},
    {11011, "GameSkin/slider thumb.png", {130, 130, 130, 255}, {190, 190, 190, 255}, 16, 0},
    {11012, "GameSkin/slidert humb hover.png", {160, 160, 160, 255}, {230, 230, 230, 255}, 16, 0},
    {11013, "GameSkin/toggle active.png", {30, 30, 30, 255}, {150, 150, 150, 255}, 16, 0},
    {11014, "GameSkin/toggle hover.png", {95, 95, 95, 255}, {200, 200, 200, 255}, 16, 0},
    {11015, "GameSkin/toggle on hover.png", {90, 150, 90, 255}, {200, 240, 200, 255}, 16, 0},
    {11016, "GameSkin/toggle on.png", {60, 130, 60, 255}, {160, 220, 160, 255}, 16, 0},
    {11017, "GameSkin/toggle on active.png", {40, 90, 40, 255}, {150, 200, 150, 255}, 16, 0},
    {11018, "GameSkin/toggle.png", {70, 70, 70, 255}, {150, 150, 150, 255}, 16, 0},
    {11019, "GameSkin/vertical scrollbar thumb.png", {110, 110, 110, 255}, {170, 170, 170, 255}, 16, 0},
    {11020, "GameSkin/vertical scrollbar.png", {30, 30, 30, 160}, {70, 70, 70, 200}, 16, 0},
    {11021, "GameSkin/verticalslider.png", {30, 30, 30, 200}, {80, 80, 80, 255}, 16, 0},
    {11022, "GameSkin/window on.png", {55, 55, 60, 235}, {130, 150, 190, 255}, 32, 14},
    {11023, "GameSkin/window.png", {50, 50, 50, 225}, {110, 110, 110, 255}, 32, 14},
    {11024, "GameSkin/textfield.png", {20, 20, 20, 255}, {100, 100, 100, 255}, 16, 0},
    {11025, "GameSkin/textfield on.png", {25, 25, 35, 255}, {140, 160, 220, 255}, 16, 0},
    {11026, "GameSkin/textfield hover.png", {30, 30, 30, 255}, {150, 150, 150, 255}, 16, 0},
};

const SkinTexture* TextureOf(const std::string& name)
{
    for (const SkinTexture& texture : kTextures)
        if (name == texture.name)
            return &texture;
    return nullptr;
}

// A rounded panel: transparent corners, a one-texel edge, the fill inside
// (the title band darker); the border of the style keeps edges and corners
// unstretched.
void PrepareSkinTexture(Object& object)
{
    Texture2D* texture = dynamic_cast<Texture2D*>(&object);
    const SkinTexture* look = texture != nullptr ? TextureOf(texture->GetName()) : nullptr;
    if (look == nullptr)
        return;
    const int n = look->size;
    if (!texture->InitTexture(n, n, kTexFormatRGBA32, 0, 1, 0))
        return;
    texture->SetFilterMode(kTexFilterBilinear);
    texture->SetWrapMode(kTexWrapClamp);
    std::vector<ColorRGBAf> pixels(static_cast<size_t>(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const int fromEdge = std::min(std::min(x, n - 1 - x), std::min(y, n - 1 - y));
            const bool corner = (x == 0 || x == n - 1) && (y == 0 || y == n - 1);
            // Rows run from the bottom: the band is at the top.
            const bool band = look->titleBand > 0 && y >= n - look->titleBand;
            ColorRGBA32 c = fromEdge == 0 ? look->edge : look->fill;
            if (band && fromEdge > 0)
                c = ColorRGBA32(static_cast<uint8_t>(c.r / 2), static_cast<uint8_t>(c.g / 2), static_cast<uint8_t>(c.b / 2), c.a);
            if (corner)
                c.a = 0;
            pixels[static_cast<size_t>(y) * n + x] =
                ColorRGBAf(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
        }
    texture->SetPixels(0, 0, n, n, static_cast<int64_t>(pixels.size()), pixels.data());
}

Texture* FindSkinTexture(const char* name)
{
    if (name == nullptr)
        return nullptr;
    std::vector<Object*> textures;
    FindObjectsOfType(ClassNameToID("Texture2D"), &textures);
    for (Object* texture : textures)
        if (std::strcmp(static_cast<NamedObject*>(texture)->GetName(), name) == 0)
            return static_cast<Texture*>(texture);
    return nullptr;
}

ScriptingClassPtr SkinClass()
{
    return FindScriptingClass("OrvexEngine.dll", "OrvexEngine", "GUISkin");
}

void PrepareSkinScript(Object& object)
{
    if (MonoScript* script = dynamic_cast<MonoScript*>(&object))
        if (ScriptingClassPtr klass = SkinClass())
        {
            // As a script made for a class: named, then resolved.
            script->InitFromClass(klass);
            script->OnAfterLoad(4);
        }
}

// The built-in styles the skin draws with (the others keep the skin's
// defaults): field, backgrounds of normal, hover, active, focused, on-normal,
// on-hover, on-active, text colour, border, padding, alignment, word wrap.
struct SkinStyle
{
    const char* field;
    const char* backgrounds[GUIStyle::kStateCount];
    ColorRGBAf textColor;
    RectOffset border;
    RectOffset padding;
    int alignment;
    bool wordWrap;
};

const ColorRGBAf kText(0.9f, 0.9f, 0.9f, 1.0f);
const SkinStyle kStyles[] = {
    {"m_box", {"GameSkin/box.png"}, kText, {6, 6, 6, 6}, {4, 4, 4, 4}, 1, false},
    {"m_button",
     {"GameSkin/button.png", "GameSkin/button hover.png", "GameSkin/button active.png", nullptr,
      "GameSkin/button on.png", "GameSkin/button on hover.png", "GameSkin/button active.png", nullptr},
     kText, {6, 6, 6, 4}, {6, 6, 3, 3}, 4, false},
    {"m_toggle",
     {"GameSkin/toggle.png", "GameSkin/toggle hover.png", "GameSkin/toggle active.png", nullptr,
      "GameSkin/toggle on.png", "GameSkin/toggle on hover.png", "GameSkin/toggle on active.png", nullptr},
     kText, {6, 6, 6, 6}, {18, 3, 3, 3}, 3, false},
    {"m_label", {}, kText, {0, 0, 0, 0}, {3, 3, 3, 3}, 0, true},
    {"m_textField",
     {"GameSkin/textfield.png", "GameSkin/textfield hover.png", nullptr, "GameSkin/textfield on.png"}, kText,
     {4, 4, 4, 4}, {3, 3, 3, 3}, 0, false},
    {"m_textArea",
     {"GameSkin/textfield.png", "GameSkin/textfield hover.png", nullptr, "GameSkin/textfield on.png"}, kText,
     {4, 4, 4, 4}, {3, 3, 3, 3}, 0, true},
    {"m_window", {"GameSkin/window.png", nullptr, nullptr, nullptr, "GameSkin/window on.png"}, kText,
     {8, 8, 18, 8}, {8, 8, 20, 8}, 1, false},
    {"m_horizontalSlider", {"GameSkin/horizontalslider.png"}, kText, {3, 3, 3, 3}, {0, 0, 0, 0}, 0, false},
    {"m_horizontalSliderThumb",
     {"GameSkin/slider thumb.png", "GameSkin/slidert humb hover.png", "GameSkin/slider thumb active.png"}, kText,
     {4, 4, 4, 4}, {7, 7, 0, 0}, 0, false},
    {"m_verticalSlider", {"GameSkin/verticalslider.png"}, kText, {3, 3, 3, 3}, {0, 0, 0, 0}, 0, false},
    {"m_verticalSliderThumb",
     {"GameSkin/slider thumb.png", "GameSkin/slidert humb hover.png", "GameSkin/slider thumb active.png"}, kText,
     {4, 4, 4, 4}, {0, 0, 7, 7}, 0, false},
    {"m_horizontalScrollbar", {"GameSkin/horizontal scrollbar.png"}, kText, {4, 4, 4, 4}, {0, 0, 0, 0}, 0, false},
    {"m_horizontalScrollbarThumb", {"GameSkin/horizontal scrollbar thumb.png"}, kText, {4, 4, 4, 4},
     {6, 6, 0, 0}, 0, false},
    {"m_verticalScrollbar", {"GameSkin/vertical scrollbar.png"}, kText, {4, 4, 4, 4}, {0, 0, 0, 0}, 0, false},
    {"m_verticalScrollbarThumb", {"GameSkin/vertical scrollbar thumb.png"}, kText, {4, 4, 4, 4},
     {0, 0, 6, 6}, 0, false},
};

template<class T>
T* FieldOf(ScriptingObjectPtr object, const char* name)
{
    ScriptingFieldPtr field = object != nullptr ? ScriptingClassGetField(ScriptingObjectGetClass(object), name) : nullptr;
    return field != nullptr ? reinterpret_cast<T*>(reinterpret_cast<char*>(object) + ScriptingFieldGetOffset(field))
                            : nullptr;
}

// The native record of a managed style field of the skin.
GUIStyle* StyleRecord(ScriptingObjectPtr skin, const char* field)
{
    ScriptingObjectPtr* style = FieldOf<ScriptingObjectPtr>(skin, field);
    if (style == nullptr || *style == nullptr)
        return nullptr;
    void** record = FieldOf<void*>(*style, "m_Ptr");
    return record != nullptr ? static_cast<GUIStyle*>(*record) : nullptr;
}

void PrepareSkin(Object& object)
{
    MonoBehaviour* skin = dynamic_cast<MonoBehaviour*>(&object);
    if (skin == nullptr)
        return;
    std::vector<Object*> scripts;
    FindObjectsOfType(ClassNameToID("MonoScript"), &scripts);
    for (Object* script : scripts)
        if (static_cast<MonoScript*>(script)->GetClass() == SkinClass() && SkinClass() != nullptr)
            skin->SetScript(PPtr<MonoScript>(static_cast<MonoScript*>(script)));
    ScriptingObjectPtr instance = skin->GetInstance();
    if (instance == nullptr)
        return;
    // Its styles are made when it is enabled.
    ScriptingInvocation(instance, "OnEnable").Invoke();
    for (const SkinStyle& look : kStyles)
    {
        GUIStyle* style = StyleRecord(instance, look.field);
        if (style == nullptr)
            continue;
        for (int state = 0; state < GUIStyle::kStateCount; ++state)
        {
            style->m_States[state].m_Background = PPtr<Texture>(FindSkinTexture(look.backgrounds[state]));
            style->m_States[state].m_TextColor = look.textColor;
        }
        style->m_Offsets[GUIStyle::kBorder] = look.border;
        style->m_Offsets[GUIStyle::kPadding] = look.padding;
        style->m_Alignment = look.alignment;
        style->m_WordWrap = look.wordWrap;
    }
}
}

std::vector<BuiltinObject> GameSkinBuiltinObjects()
{
    std::vector<BuiltinObject> objects;
    for (const SkinTexture& texture : kTextures)
        objects.push_back({texture.row, ClassNameToID("Texture2D"), texture.name, nullptr, &PrepareSkinTexture});
    objects.push_back({12001, ClassNameToID("MonoScript"), "GUISkin", nullptr, &PrepareSkinScript});
    objects.push_back({11000, ClassNameToID("MonoBehaviour"), "GameSkin/GameSkin.guiskin", nullptr, &PrepareSkin});
    return objects;
}
}
