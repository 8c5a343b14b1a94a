#pragma once
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"

class Font;
class Texture;

// The native records behind the script side's GUI styles: how a control
// looks in each of its eight states, its four rectangle offsets, font,
// alignment and content placement. Each transfers its members in its stored
// order (the script field serializer stores script fields of these types so);
// the transfers are instantiated for every backend in GUIStyle.cpp.

// The background and text colour of one interaction state: "GUIStyleState"
// of "m_Background" ("PPtr<Texture2D>") and "m_TextColor" ("ColorRGBA").
struct GUIStyleState
{
    static const char* GetTypeString() { return "GUIStyleState"; }
    static constexpr size_t kMinimumByteSize = 28;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    PPtr<Texture> m_Background;
    ColorRGBAf m_TextColor = ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f);
};

// Offsets of the four sides of a rectangle, in pixels: "RectOffset" of the
// ints "m_Left", "m_Right", "m_Top", "m_Bottom".
struct RectOffset
{
    static const char* GetTypeString() { return "RectOffset"; }
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 16;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    int32_t m_Left = 0;
    int32_t m_Right = 0;
    int32_t m_Top = 0;
    int32_t m_Bottom = 0;

    int32_t GetHorizontal() const { return m_Left + m_Right; }
    int32_t GetVertical() const { return m_Top + m_Bottom; }
};

// A default style: no name, no backgrounds, black text, no offsets, no font,
// rich text on and stretching in width. Stored as "GUIStyle": "m_Name", the
// eight states from "m_Normal" to "m_OnFocused", "m_Border", "m_Margin",
// "m_Padding", "m_Overflow", "m_Font" ("PPtr<Font>"), "m_FontSize",
// "m_FontStyle", "m_Alignment", "m_WordWrap", "m_RichText" (then aligned),
// "m_TextClipping", "m_ImagePosition", "m_ContentOffset", "m_FixedWidth",
// "m_FixedHeight", "m_StretchWidth", "m_StretchHeight" (then aligned). Its
// nine references are the eight backgrounds and the font, in that order.
struct GUIStyle
{
    static const char* GetTypeString() { return "GUIStyle"; }
    static constexpr size_t kMinimumByteSize = 348;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    enum State
    {
        kNormal = 0,
        kHover,
        kActive,
        kFocused,
        kOnNormal,
        kOnHover,
        kOnActive,
        kOnFocused,
        kStateCount
    };
    enum Offset
    {
        kBorder = 0,
        kMargin,
        kPadding,
        kOverflow,
        kOffsetCount
    };

    std::string m_Name;
    GUIStyleState m_States[kStateCount];
    RectOffset m_Offsets[kOffsetCount];
    PPtr<Font> m_Font;
    int32_t m_Alignment = 0;
    bool m_WordWrap = false;
    bool m_RichText = true;
    int32_t m_TextClipping = 0;
    int32_t m_ImagePosition = 0;
    Vector2f m_ContentOffset = Vector2f(0.0f, 0.0f);
    // Not serialized.
    Vector2f m_ClipOffset = Vector2f(0.0f, 0.0f);
    float m_FixedWidth = 0.0f;
    float m_FixedHeight = 0.0f;
    int32_t m_FontSize = 0;
    int32_t m_FontStyle = 0;
    bool m_StretchWidth = true;
    bool m_StretchHeight = false;

    // Whether the state has a background that resolves to a texture.
    bool IsUsable(int state) const;
    // The state to draw in: hover, keyboard focus and active fall back by
    // background (not by colour) to what is usable; a disabled GUI draws
    // the normal (or on-normal) state; on looks at the on-states.
    int ChooseState(bool hover, bool active, bool on, bool keyboard, bool enabled) const;
    // Image and text placed in the content rectangle (the control's
    // rectangle less the padding) for the image position, the alignment and
    // the content offset; an image is scaled down (never up) to fit.
    struct ContentLayout
    {
        Rectf image{0.0f, 0.0f, 0.0f, 0.0f};
        Rectf text{0.0f, 0.0f, 0.0f, 0.0f};
        Vector2f size{0.0f, 0.0f};
    };
    ContentLayout LayoutContent(const Rectf& content, const Vector2f& imageSize, const Vector2f& textSize) const;
};

// The font that styles without one of their own use (the current skin's),
// by instance ID; 0 for none. Main thread.
void SetGUIDefaultFont(int32_t fontInstanceID);
int32_t GetGUIDefaultFont();

// The records a managed style, state or offset wrapper owns are made and
// freed here. The live ones are listed, so that a record whose wrapper the
// collector has not finalised yet (its only reference is in managed memory)
// is still reachable, and freeing one twice or one never made does nothing.
// Any thread (finalisers); one lock of its own, taken last.
GUIStyle* NewGUIStyleRecord();
GUIStyleState* NewGUIStyleStateRecord();
RectOffset* NewRectOffsetRecord();
void DeleteGUIStyleRecord(GUIStyle* record);
void DeleteGUIStyleStateRecord(GUIStyleState* record);
void DeleteRectOffsetRecord(RectOffset* record);
size_t GetLiveGUIStyleRecordCount();
