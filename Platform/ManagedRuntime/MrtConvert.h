#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"

// The base library's System.Convert from an arbitrary value, Base64 and
// System.Uri (absolute addresses and the resolution of an absolute path
// against one).
namespace mrt
{
// Convert.ToInt32/ToUInt16/ToUInt64/ToInt64/ToBoolean(object): null gives 0
// or false; boxed integers, floating-point numbers (rounded to the nearest,
// halves to even) and booleans convert, a value outside the target's range
// raising OverflowException "Value was either too large or too small for
// <a UInt16/an Int32/...>."; strings are parsed in the invariant form
// (blanks around, an optional sign, decimal digits; "True"/"False" in any
// case for a boolean), else FormatException; any other object raises
// InvalidCastException.
int32_t ConvertToInt32(Object* value);
uint16_t ConvertToUInt16(Object* value);
uint64_t ConvertToUInt64(Object* value);
int64_t ConvertToInt64(Object* value);
bool ConvertToBoolean(Object* value);

// Convert.ToBase64String of a byte array (null raises ArgumentNullException).
String* ConvertToBase64String(Array* bytes);

struct UriObject : Object
{
    String* m_String;  // the absolute address as given
};
extern const ClassDef kUriClass;

// new Uri(text): null raises ArgumentNullException; text without a scheme
// and "://" raises UriFormatException "Invalid URI: The format of the URI
// could not be determined.".
UriObject* UriNew(String* text);
// new Uri(base, relative) for a relative text that is an absolute path
// ("/json/reply/X"): the base's scheme and authority with that path (the
// base's path, query and fragment replaced). Other relative forms raise
// NotSupportedException.
UriObject* UriNew(UriObject* baseUri, String* relative);
String* UriGetAbsoluteUri(UriObject* uri);
}
