#pragma once
#include <cstddef>
#include <cstdint>

// The built-in table of common type and field names: one constant block of
// 1043 bytes holding 99 zero-terminated names at fixed offsets and one empty
// name at offset 1042. Stored type trees refer to these names by offset, so
// both the texts and their order are part of the file format. Code uses the
// names by their address in the block, so two of them compare by address.

#define ORVEX_COMMON_STRINGS(X) \
    X(AABB, "AABB", 0) \
    X(AnimationClip, "AnimationClip", 5) \
    X(AnimationCurve, "AnimationCurve", 19) \
    X(AnimationState, "AnimationState", 34) \
    X(Array, "Array", 49) \
    X(Base, "Base", 55) \
    X(BitField, "BitField", 60) \
    X(bitset, "bitset", 69) \
    X(bool, "bool", 76) \
    X(char, "char", 81) \
    X(ColorRGBA, "ColorRGBA", 86) \
    X(Component, "Component", 96) \
    X(data, "data", 106) \
    X(deque, "deque", 111) \
    X(double, "double", 117) \
    X(dynamic_array, "dynamic_array", 124) \
    X(FastPropertyName, "FastPropertyName", 138) \
    X(first, "first", 155) \
    X(float, "float", 161) \
    X(Font, "Font", 167) \
    X(GameObject, "GameObject", 172) \
    X(Generic_Mono, "Generic Mono", 183) \
    X(GradientNEW, "GradientNEW", 196) \
    X(GUID, "GUID", 208) \
    X(GUIStyle, "GUIStyle", 213) \
    X(int, "int", 222) \
    X(list, "list", 226) \
    X(long_long, "long long", 231) \
    X(map, "map", 241) \
    X(Matrix4x4f, "Matrix4x4f", 245) \
    X(MdFour, "MdFour", 256) \
    X(MonoBehaviour, "MonoBehaviour", 263) \
    X(MonoScript, "MonoScript", 277) \
    X(m_ByteSize, "m_ByteSize", 288) \
    X(m_Curve, "m_Curve", 299) \
    X(m_EditorClassIdentifier, "m_EditorClassIdentifier", 307) \
    X(m_EditorHideFlags, "m_EditorHideFlags", 331) \
    X(m_Enabled, "m_Enabled", 349) \
    X(m_ExtensionPtr, "m_ExtensionPtr", 359) \
    X(m_GameObject, "m_GameObject", 374) \
    X(m_Index, "m_Index", 387) \
    X(m_IsArray, "m_IsArray", 395) \
    X(m_IsStatic, "m_IsStatic", 405) \
    X(m_MetaFlag, "m_MetaFlag", 416) \
    X(m_Name, "m_Name", 427) \
    X(m_ObjectHideFlags, "m_ObjectHideFlags", 434) \
    X(m_PrefabInternal, "m_PrefabInternal", 452) \
    X(m_PrefabParentObject, "m_PrefabParentObject", 469) \
    X(m_Script, "m_Script", 490) \
    X(m_StaticEditorFlags, "m_StaticEditorFlags", 499) \
    X(m_Type, "m_Type", 519) \
    X(m_Version, "m_Version", 526) \
    X(Object, "Object", 536) \
    X(pair, "pair", 543) \
    X(PPtr_Component, "PPtr<Component>", 548) \
    X(PPtr_GameObject, "PPtr<GameObject>", 564) \
    X(PPtr_Material, "PPtr<Material>", 581) \
    X(PPtr_MonoBehaviour, "PPtr<MonoBehaviour>", 596) \
    X(PPtr_MonoScript, "PPtr<MonoScript>", 616) \
    X(PPtr_Object, "PPtr<Object>", 633) \
    X(PPtr_Prefab, "PPtr<Prefab>", 646) \
    X(PPtr_Sprite, "PPtr<Sprite>", 659) \
    X(PPtr_TextAsset, "PPtr<TextAsset>", 672) \
    X(PPtr_Texture, "PPtr<Texture>", 688) \
    X(PPtr_Texture2D, "PPtr<Texture2D>", 702) \
    X(PPtr_Transform, "PPtr<Transform>", 718) \
    X(Prefab, "Prefab", 734) \
    X(Quaternionf, "Quaternionf", 741) \
    X(Rectf, "Rectf", 753) \
    X(RectInt, "RectInt", 759) \
    X(RectOffset, "RectOffset", 767) \
    X(second, "second", 778) \
    X(set, "set", 785) \
    X(short, "short", 789) \
    X(size, "size", 795) \
    X(SInt16, "SInt16", 800) \
    X(SInt32, "SInt32", 807) \
    X(SInt64, "SInt64", 814) \
    X(SInt8, "SInt8", 821) \
    X(staticvector, "staticvector", 827) \
    X(string, "string", 840) \
    X(TextAsset, "TextAsset", 847) \
    X(TextMesh, "TextMesh", 857) \
    X(Texture, "Texture", 866) \
    X(Texture2D, "Texture2D", 874) \
    X(Transform, "Transform", 884) \
    X(TypelessData, "TypelessData", 894) \
    X(UInt16, "UInt16", 907) \
    X(UInt32, "UInt32", 914) \
    X(UInt64, "UInt64", 921) \
    X(UInt8, "UInt8", 928) \
    X(unsigned_int, "unsigned int", 934) \
    X(unsigned_long_long, "unsigned long long", 947) \
    X(unsigned_short, "unsigned short", 966) \
    X(vector, "vector", 981) \
    X(Vector2f, "Vector2f", 988) \
    X(Vector3f, "Vector3f", 997) \
    X(Vector4f, "Vector4f", 1006) \
    X(m_ScriptingClassIdentifier, "m_ScriptingClassIdentifier", 1015)

enum CommonStringOffset : int32_t
{
#define ORVEX_COMMON_STRING_OFFSET(name, text, offset) kCommonStringOffset_##name = offset,
    ORVEX_COMMON_STRINGS(ORVEX_COMMON_STRING_OFFSET)
#undef ORVEX_COMMON_STRING_OFFSET
    kCommonStringOffset_Empty = 1042,
};

enum : size_t
{
    kCommonStringTableSize = 1043,
    kCommonStringCount = 99,  // not counting the empty name at the end
};

extern const char kCommonStringTable[kCommonStringTableSize];

// The name at a byte offset of the table.
inline const char* CommonStringAt(int32_t offset)
{
    return kCommonStringTable + offset;
}

// True when text points into the table.
inline bool IsCommonStringPointer(const char* text)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(text);
    const uintptr_t start = reinterpret_cast<uintptr_t>(kCommonStringTable);
    return p >= start && p < start + kCommonStringTableSize;
}

// The table's own pointer for a common name, for code that names it directly:
// CommonString(int) is the table's "int".
#define CommonString(name) CommonStringAt(kCommonStringOffset_##name)
