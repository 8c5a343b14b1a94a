/*
 * Serialises GUI styles, picks the state a control is drawn in, places its image and text, and
 * keeps a registry of heap records. ChooseState works from which states have a background that
 * resolves, while LayoutContent needs only its arguments and the style's image position, alignment
 * and content offset. The record functions are thin typed fronts over two templates sharing one
 * locked set of live addresses, which decides whether a delete does anything.
 */
#include "Runtime/IMGUI/GUIStyle.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Textures/Texture.h"

// The composite members are looked up with their stored type names allowed to
// differ, so that a converting read takes what it finds under the member's
// name.

template<class TransferFunction>
void GUIStyleState::Transfer(TransferFunction& transfer)
{
    TransferAllowingTypeMismatch(transfer, m_Background, "m_Background", "PPtr<Texture2D>");
    TransferAllowingTypeMismatch(transfer, m_TextColor, "m_TextColor", CommonString(ColorRGBA));
}

template<class TransferFunction>
void RectOffset::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Left, "m_Left");
    transfer.Transfer(m_Right, "m_Right");
    transfer.Transfer(m_Top, "m_Top");
    transfer.Transfer(m_Bottom, "m_Bottom");
}

// The order of these calls is the stored layout and differs from the member order in the struct;
// m_ClipOffset is left out. An empty name gives the minimum size: 4 for its length, 8 x 28 for the
// states, 4 x 16 for the offsets, 12 for the font and 44 for the rest, 348 in all.
template<class TransferFunction>
void GUIStyle::Transfer(TransferFunction& transfer)
{
    static const char* const kStateNames[kStateCount] = {"m_Normal",   "m_Hover",   "m_Active",   "m_Focused",
                                                         "m_OnNormal", "m_OnHover", "m_OnActive", "m_OnFocused"};
    static const char* const kOffsetNames[kOffsetCount] = {"m_Border", "m_Margin", "m_Padding", "m_Overflow"};
    // The string aligns after its characters; the name aligns once more,
    // which moves nothing but marks it in the type tree.
    transfer.Transfer(m_Name, "m_Name");
    transfer.Align();
    for (int i = 0; i < kStateCount; ++i)
        TransferAllowingTypeMismatch(transfer, m_States[i], kStateNames[i], "GUIStyleState");
    for (int i = 0; i < kOffsetCount; ++i)
        TransferAllowingTypeMismatch(transfer, m_Offsets[i], kOffsetNames[i], "RectOffset");
    TransferAllowingTypeMismatch(transfer, m_Font, "m_Font", "PPtr<Font>");
    transfer.Transfer(m_FontSize, "m_FontSize");
    transfer.Transfer(m_FontStyle, "m_FontStyle");
    transfer.Transfer(m_Alignment, "m_Alignment");
    transfer.Transfer(m_WordWrap, "m_WordWrap");
    transfer.Transfer(m_RichText, "m_RichText");
    transfer.Align();
    transfer.Transfer(m_TextClipping, "m_TextClipping");
    transfer.Transfer(m_ImagePosition, "m_ImagePosition");
    TransferAllowingTypeMismatch(transfer, m_ContentOffset, "m_ContentOffset", CommonString(Vector2f));
    transfer.Transfer(m_FixedWidth, "m_FixedWidth");
    transfer.Transfer(m_FixedHeight, "m_FixedHeight");
    transfer.Transfer(m_StretchWidth, "m_StretchWidth");
    transfer.Transfer(m_StretchHeight, "m_StretchHeight");
    transfer.Align();
}

// The range test comes first, so the -1 that ChooseState uses for no candidate simply counts as
// unusable.
bool GUIStyle::IsUsable(int state) const
{
    return state >= 0 && state < kStateCount && m_States[state].m_Background.Dereference() != nullptr;
}

// Later tests override earlier ones: hover, then keyboard focus, then active, which also needs
// hover. If all three hold and have backgrounds, active wins; without an active background, focus
// does.
int GUIStyle::ChooseState(bool hover, bool active, bool on, bool keyboard, bool enabled) const
{
    const int normal = on ? kOnNormal : kNormal;
    const int hoverState = on ? kOnHover : kHover;
    const int focusedState = on ? kOnFocused : kFocused;
    const int activeState = on ? kOnActive : kActive;
    int candidate = -1;
    if (hover && IsUsable(hoverState))
        candidate = hoverState;
    if (keyboard)
    {
        if (IsUsable(focusedState))
            candidate = focusedState;
        else if (IsUsable(hoverState))
            candidate = hoverState;
    }
    if (active && hover && IsUsable(activeState))
        candidate = activeState;
    if (on)
    {
        // Hovering with only m_OnNormal textured leaves candidate at -1 and gives kOnNormal; if
        // that has no background either, the result is kNormal.
        const int chosen = enabled && IsUsable(candidate) ? candidate : kOnNormal;
        return IsUsable(chosen) ? chosen : kNormal;
    }
    const int chosen = enabled ? candidate : normal;
    return chosen < 0 || !IsUsable(chosen) ? kNormal : chosen;
}

// Take a 100 x 20 rectangle at the origin, a 32 x 32 image, 50 x 16 text, image position 0,
// alignment 4 and no offset. The scale is min(50 / 32, 20 / 32) = 0.625, the image becomes 20 x 20
// and the size 70 x 20, so the image lands at (15, 0) and the text at (36, 2).
GUIStyle::ContentLayout GUIStyle::LayoutContent(const Rectf& content, const Vector2f& imageSize,
                                                const Vector2f& textSize) const
{
    ContentLayout layout;
    const float imgW = imageSize.x, imgH = imageSize.y;
    const float textW = textSize.x, textH = textSize.y;
    Vector2f used = imageSize;
    if (imgW > 0.0f)
    {
        float a = content.width / imgW, b = imgH != 0.0f ? content.height / imgH : 1.0f;
        if (m_ImagePosition == 0)
            a = (content.width - textW) / imgW;
        else if (m_ImagePosition == 1 && imgH != 0.0f)
            b = (content.height - textH) / imgH;
        float f = std::min(a, b);
        // Text wider than the rectangle makes the scale negative at image position 0; the clamp
        // turns it into 0, and the zero-width image is then left out below.
        f = m_ImagePosition == 2 ? std::min(f, 1.0f) : std::clamp(f, 0.0f, 1.0f);
        used = Vector2f(std::floor(imgW * f + 0.5f), std::floor(imgH * f + 0.5f));
    }
    switch (m_ImagePosition)
    {
    case 0: layout.size = Vector2f(used.x + textW, std::max(textH, used.y)); break;
    case 1: layout.size = Vector2f(std::max(used.x, textW), used.y + textH); break;
    case 2: layout.size = used; break;
    case 3: layout.size = textSize; break;
    default: return layout;
    }
    // Compared unsigned: a negative stored alignment is past 8 and anchors
    // at the upper left.
    const uint32_t alignment = static_cast<uint32_t>(m_Alignment);
    // Alignments 0 to 8 form a 3 x 3 grid, column by remainder and row by quotient: 5 is column 2,
    // row 1, giving 1.0 and 0.5, so right and middle.
    const float hf = alignment > 8 ? 0.0f : static_cast<float>(alignment % 3) * 0.5f;
    const float vf = alignment > 8 ? 0.0f : static_cast<float>(alignment / 3) * 0.5f;
    const float x = std::floor(content.x + hf * (content.width - layout.size.x) + m_ContentOffset.x + 0.5f);
    const float y = std::floor(content.y + vf * (content.height - layout.size.y) + m_ContentOffset.y + 0.5f);
    switch (m_ImagePosition)
    {
    case 0:
        if (used.x > 0.0f)
            layout.image = Rectf(x, y + (layout.size.y - used.y) * 0.5f, used.x, used.y);
        if (textW > 0.0f)
            layout.text = Rectf(used.x > 0.0f ? x + used.x + 1.0f : x, y + (layout.size.y - textH) * 0.5f, textW, textH);
        break;
    case 1:
        if (used.x > 0.0f)
            layout.image = Rectf(std::floor(x + (layout.size.x - used.x) * 0.5f + 0.5f), y, used.x, used.y);
        if (textW > 0.0f)
            layout.text = Rectf(std::floor(x + (layout.size.x - textW) * 0.5f + 0.5f), y + used.y, textW, textH);
        break;
    case 2:
        if (used.x > 0.0f)
            layout.image = Rectf(std::floor(x + (layout.size.x - used.x) * 0.5f + 0.5f), y, used.x, used.y);
        break;
    default:
        if (textW > 0.0f)
            layout.text = Rectf(x, y, textW, textH);
        break;
    }
    return layout;
}

// The Transfer bodies are defined in this source file and not in the header, so other code links
// against these instantiations.
INSTANTIATE_TEMPLATE_TRANSFER(GUIStyleState)
INSTANTIATE_TEMPLATE_TRANSFER(RectOffset)
INSTANTIATE_TEMPLATE_TRANSFER(GUIStyle)

namespace
{
int32_t g_DefaultFont = 0;
}

void SetGUIDefaultFont(int32_t fontInstanceID)
{
    g_DefaultFont = fontInstanceID;
}

int32_t GetGUIDefaultFont()
{
    return g_DefaultFont;
}

namespace
{
std::mutex& RecordLock()
{
    static std::mutex lock;
    return lock;
}
// Touched only with RecordLock held. The set is allocated once and never freed, so no static
// destructor tears it down at exit.
std::unordered_set<const void*>& LiveRecords()
{
    static std::unordered_set<const void*>* live = new std::unordered_set<const void*>();
    return *live;
}
template<class T>
T* NewRecord()
{
    T* record = new T();
    std::lock_guard<std::mutex> guard(RecordLock());
    LiveRecords().insert(record);
    return record;
}
// The erase decides who frees: of two threads passing the same record, one sees 1 and deletes it,
// the other sees 0 and returns. The record is destroyed after the lock is released.
template<class T>
void DeleteRecord(T* record)
{
    if (record == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(RecordLock());
        if (LiveRecords().erase(record) == 0)
            return;
    }
    delete record;
}
}

GUIStyle* NewGUIStyleRecord()
{
    return NewRecord<GUIStyle>();
}
GUIStyleState* NewGUIStyleStateRecord()
{
    return NewRecord<GUIStyleState>();
}
RectOffset* NewRectOffsetRecord()
{
    return NewRecord<RectOffset>();
}
void DeleteGUIStyleRecord(GUIStyle* record)
{
    DeleteRecord(record);
}
// A state embedded in a GUIStyle is not listed by itself, so passing its address here does
// nothing.
void DeleteGUIStyleStateRecord(GUIStyleState* record)
{
    DeleteRecord(record);
}
void DeleteRectOffsetRecord(RectOffset* record)
{
    DeleteRecord(record);
}
// Counts separately made styles, states and offsets together.
size_t GetLiveGUIStyleRecordCount()
{
    std::lock_guard<std::mutex> guard(RecordLock());
    return LiveRecords().size();
}
