#include "Runtime/IMGUI/GUIStyle.h"

#include <mutex>
#include <unordered_set>

#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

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

INSTANTIATE_TEMPLATE_TRANSFER(GUIStyleState)
INSTANTIATE_TEMPLATE_TRANSFER(RectOffset)
INSTANTIATE_TEMPLATE_TRANSFER(GUIStyle)

namespace
{
int32_t g_DefaultFont = 0;
}

void SetGUIStyleDefaultFont(int32_t fontInstanceID)
{
    g_DefaultFont = fontInstanceID;
}

int32_t GetGUIStyleDefaultFont()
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
void DeleteGUIStyleStateRecord(GUIStyleState* record)
{
    DeleteRecord(record);
}
void DeleteRectOffsetRecord(RectOffset* record)
{
    DeleteRecord(record);
}
size_t GetLiveGUIStyleRecordCount()
{
    std::lock_guard<std::mutex> guard(RecordLock());
    return LiveRecords().size();
}
