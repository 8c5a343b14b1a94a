// OrvexEngine.GUIStyle, GUIStyleState and RectOffset: the wrappers' native
// records (Runtime/IMGUI/GUIStyle.h) behind m_Ptr. A state or offset taken
// from a style points into the style's record, which the style owns; the
// wrapper's finaliser frees only a record it made itself.
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// Make is a template argument, not a parameter, so each record type gets its own plain function
// whose address can go into the table below. A null field pointer makes no record, so nothing
// leaks.
template<class Record, Record* (*Make)()>
void InitRecord(ScriptingObjectPtr self)
{
    if (Record** field = ScriptingRecordField<Record>(self))
        *field = Make();
}
// Frees whatever the field holds and cannot tell an owned record from a borrowed one. It must not
// be called on a wrapper whose pointer came from GetStyleStatePtr or GetRectOffsetPtr: that
// address lies inside a style's record and was not allocated on its own.
template<class Record, void (*Free)(Record*)>
void CleanupRecord(ScriptingObjectPtr self)
{
    if (Record** field = ScriptingRecordField<Record>(self))
    {
        // Also reached with null, for instance on a second cleanup, so each Free function used
        // here has to accept null.
        Free(*field);
        *field = nullptr;
    }
}

// ---- GUIStyle

ScriptingStringPtr GUIStyle_get_name(ScriptingObjectPtr self)
{
    const std::string& name = ScriptingRecord<GUIStyle>(self).m_Name;
    // The length is passed along with the data, so the name does not depend on a terminating zero.
    return ScriptingStringNewLength(name.data(), name.size());
}
void GUIStyle_set_name(ScriptingObjectPtr self, ScriptingStringPtr value)
{
    // The record is looked up before the string is converted, so a wrapper without a record is
    // dealt with first.
    GUIStyle& style = ScriptingRecord<GUIStyle>(self);
    const ScriptingUTF8String name(value);
    // The style keeps its own text; the converted string lives only until this function returns.
    style.m_Name = name.Get();
}
// Outside the record's states and offsets: no record, which the wrapper's
// accessors then refuse.
void* GUIStyle_GetStyleStatePtr(ScriptingObjectPtr self, int32_t index)
{
    GUIStyle& style = ScriptingRecord<GUIStyle>(self);
    // Valid indices run from 0 to kStateCount - 1; -1 and kStateCount both give null. The address
    // points into the style's record, so it is usable only until that style is cleaned up, and the
    // script side must keep the style alive as long as it uses the state.
    return index >= 0 && index < GUIStyle::kStateCount ? &style.m_States[index] : nullptr;
}
// Follows the same rules as GetStyleStatePtr, with kOffsetCount as the bound: an interior pointer
// that the style still owns, or null when the index is out of range.
void* GUIStyle_GetRectOffsetPtr(ScriptingObjectPtr self, int32_t index)
{
    GUIStyle& style = ScriptingRecord<GUIStyle>(self);
    return index >= 0 && index < GUIStyle::kOffsetCount ? &style.m_Offsets[index] : nullptr;
}
float GUIStyle_get_fixedWidth(ScriptingObjectPtr self)
{
    return ScriptingRecord<GUIStyle>(self).m_FixedWidth;
}
float GUIStyle_get_fixedHeight(ScriptingObjectPtr self)
{
    return ScriptingRecord<GUIStyle>(self).m_FixedHeight;
}
ScriptingBool GUIStyle_get_stretchWidth(ScriptingObjectPtr self)
{
    return ScriptingRecord<GUIStyle>(self).m_StretchWidth ? 1 : 0;
}
void GUIStyle_set_stretchWidth(ScriptingObjectPtr self, ScriptingBool value)
{
    // Any nonzero value counts as true, so a script boolean passed as 2 is stored as true and read
    // back as 1.
    ScriptingRecord<GUIStyle>(self).m_StretchWidth = value != 0;
}
ScriptingBool GUIStyle_get_stretchHeight(ScriptingObjectPtr self)
{
    return ScriptingRecord<GUIStyle>(self).m_StretchHeight ? 1 : 0;
}
void GUIStyle_set_stretchHeight(ScriptingObjectPtr self, ScriptingBool value)
{
    ScriptingRecord<GUIStyle>(self).m_StretchHeight = value != 0;
}
// Static on the managed side: the only argument is the font, not a style. The font is passed on as
// a reference argument instead of being resolved like self, so a null font does not raise here.
void GUIStyle_SetDefaultFont(ScriptingObjectPtr font)
{
    SetGUIDefaultFont(ScriptingReferenceArgument(font));
}

// ---- GUIStyleState

ScriptingObjectPtr GUIStyleState_GetBackgroundInternal(ScriptingObjectPtr self)
{
    // The state refers to its background by InstanceID, and the wrapper is looked up from that ID
    // on each read; no pointer to the texture is taken here.
    return WrapperForInstanceID(ScriptingRecord<GUIStyleState>(self).m_Background.GetInstanceID());
}
void GUIStyleState_INTERNAL_set_textColor(ScriptingObjectPtr self, const ColorRGBAf* value)
{
    // The colour is copied into the record, so the script's value need not outlive the call. The
    // pointer is read without a null test and must be valid. On a state taken from a style, this
    // changes that style directly.
    ScriptingRecord<GUIStyleState>(self).m_TextColor = *value;
}

// ---- RectOffset

template<int32_t RectOffset::*Side>
int32_t RectOffset_Get(ScriptingObjectPtr self)
{
    return ScriptingRecord<RectOffset>(self).*Side;
}
// Stores the value as given, negative ones included. When the offset was taken from a style, the
// write lands in that style's own record.
template<int32_t RectOffset::*Side>
void RectOffset_Set(ScriptingObjectPtr self, int32_t value)
{
    ScriptingRecord<RectOffset>(self).*Side = value;
}
// This and get_vertical ask the record for its total instead of reading one member, so they do not
// use the side template, and the table gives them no setter.
int32_t RectOffset_get_horizontal(ScriptingObjectPtr self)
{
    return ScriptingRecord<RectOffset>(self).GetHorizontal();
}
int32_t RectOffset_get_vertical(ScriptingObjectPtr self)
{
    return ScriptingRecord<RectOffset>(self).GetVertical();
}
}

void CollectGUIStyleBindings(std::vector<InternalCallEntry>& entries)
{
    // The compiler rejects a make or free function of the wrong record type, but not a swapped
    // side: m_Left registered under get_right would still build. Keep the getter and setter of
    // each side on the same member, and each name matched to its function.
    entries.insert(
        entries.end(),
        {
            InternalCall("OrvexEngine.GUIStyle::Init", &InitRecord<GUIStyle, &NewGUIStyleRecord>),
            InternalCall("OrvexEngine.GUIStyle::Cleanup", &CleanupRecord<GUIStyle, &DeleteGUIStyleRecord>),
            InternalCall("OrvexEngine.GUIStyle::get_name", &GUIStyle_get_name),
            InternalCall("OrvexEngine.GUIStyle::set_name", &GUIStyle_set_name),
            InternalCall("OrvexEngine.GUIStyle::GetStyleStatePtr", &GUIStyle_GetStyleStatePtr),
            InternalCall("OrvexEngine.GUIStyle::GetRectOffsetPtr", &GUIStyle_GetRectOffsetPtr),
            InternalCall("OrvexEngine.GUIStyle::get_fixedWidth", &GUIStyle_get_fixedWidth),
            InternalCall("OrvexEngine.GUIStyle::get_fixedHeight", &GUIStyle_get_fixedHeight),
            InternalCall("OrvexEngine.GUIStyle::get_stretchWidth", &GUIStyle_get_stretchWidth),
            InternalCall("OrvexEngine.GUIStyle::set_stretchWidth", &GUIStyle_set_stretchWidth),
            InternalCall("OrvexEngine.GUIStyle::get_stretchHeight", &GUIStyle_get_stretchHeight),
            InternalCall("OrvexEngine.GUIStyle::set_stretchHeight", &GUIStyle_set_stretchHeight),
            InternalCall("OrvexEngine.GUIStyle::SetDefaultFont", &GUIStyle_SetDefaultFont),
            InternalCall("OrvexEngine.GUIStyleState::Init", &InitRecord<GUIStyleState, &NewGUIStyleStateRecord>),
            InternalCall("OrvexEngine.GUIStyleState::Cleanup", &CleanupRecord<GUIStyleState, &DeleteGUIStyleStateRecord>),
            InternalCall("OrvexEngine.GUIStyleState::GetBackgroundInternal", &GUIStyleState_GetBackgroundInternal),
            InternalCall("OrvexEngine.GUIStyleState::INTERNAL_set_textColor",
                         &GUIStyleState_INTERNAL_set_textColor),
            InternalCall("OrvexEngine.RectOffset::Init", &InitRecord<RectOffset, &NewRectOffsetRecord>),
            InternalCall("OrvexEngine.RectOffset::Cleanup", &CleanupRecord<RectOffset, &DeleteRectOffsetRecord>),
            InternalCall("OrvexEngine.RectOffset::get_left", &RectOffset_Get<&RectOffset::m_Left>),
            InternalCall("OrvexEngine.RectOffset::get_right", &RectOffset_Get<&RectOffset::m_Right>),
            InternalCall("OrvexEngine.RectOffset::get_top", &RectOffset_Get<&RectOffset::m_Top>),
            InternalCall("OrvexEngine.RectOffset::get_bottom", &RectOffset_Get<&RectOffset::m_Bottom>),
            InternalCall("OrvexEngine.RectOffset::set_left", &RectOffset_Set<&RectOffset::m_Left>),
            InternalCall("OrvexEngine.RectOffset::set_right", &RectOffset_Set<&RectOffset::m_Right>),
            InternalCall("OrvexEngine.RectOffset::set_top", &RectOffset_Set<&RectOffset::m_Top>),
            InternalCall("OrvexEngine.RectOffset::set_bottom", &RectOffset_Set<&RectOffset::m_Bottom>),
            InternalCall("OrvexEngine.RectOffset::get_horizontal", &RectOffset_get_horizontal),
            InternalCall("OrvexEngine.RectOffset::get_vertical", &RectOffset_get_vertical),
        });
}
