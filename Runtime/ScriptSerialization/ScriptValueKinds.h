#pragma once
// The native type of each value kind and how the backends treat it: plain
// values are copied bit for bit between managed memory and the native type,
// strings go through UTF-8 text, engine classes through the native value their
// managed wrapper holds, references through instance IDs.
#include <cstdint>
#include <type_traits>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/ScriptSerialization/ScriptArrays.h"
#include "Runtime/ScriptSerialization/ScriptFieldSelection.h"
#include "Runtime/Utilities/BitField.h"
#include "Runtime/Utilities/TempString.h"

namespace script_value_detail
{
template<int Kind>
struct Native;
#define ORVEX_SCRIPT_VALUE_NATIVE(KIND, TYPE) \
    template<>                                \
    struct Native<KIND>                       \
    {                                         \
        typedef TYPE Type;                    \
    };
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueUInt8, uint8_t)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueUInt16, uint16_t)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueSInt8, int8_t)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueSInt16, int16_t)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueSInt32, int32_t)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueUInt32, uint32_t)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueSInt64, int64_t)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueUInt64, uint64_t)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueFloat, float)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueDouble, double)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueString, TempString)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueVector3, Vector3f)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueVector2, Vector2f)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueVector4, Vector4f)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueRect, Rectf)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueQuaternion, Quaternionf)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueMatrix4x4, Matrix4x4f)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueBounds, AABB)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueColor, ColorRGBAf)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueColor32, ColorRGBA32)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueLayerMask, BitField)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueAnimationCurve, AnimationCurve)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueGradient, Gradient)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueRectOffset, RectOffset)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueGUIStyle, GUIStyle)
ORVEX_SCRIPT_VALUE_NATIVE(kScriptValueReference, ScriptPPtr)
#undef ORVEX_SCRIPT_VALUE_NATIVE
}

template<int Kind>
using ScriptNativeType = typename script_value_detail::Native<Kind>::Type;

template<class T>
constexpr bool kIsScriptString = std::is_same_v<T, TempString>;
template<class T>
constexpr bool kIsScriptReference = std::is_same_v<T, ScriptPPtr>;
template<class T>
constexpr bool kIsScriptEngineClass = std::is_same_v<T, AnimationCurve> || std::is_same_v<T, Gradient> ||
                                      std::is_same_v<T, RectOffset> || std::is_same_v<T, GUIStyle>;
// Bit for bit the managed value's memory.
template<class T>
constexpr bool kIsScriptPlainValue = !kIsScriptString<T> && !kIsScriptReference<T> && !kIsScriptEngineClass<T>;
// Values of 1 and 2 bytes are followed by alignment, and so are arrays of them.
template<class T>
constexpr bool kIsScriptSmallValue = std::is_arithmetic_v<T> && sizeof(T) <= 2;
template<class T>
constexpr TransferMetaFlags kScriptAlignAfter = kIsScriptSmallValue<T> ? kAlignBytesFlag : kNoTransferFlags;
