#include "Scripting/OrvexEngine/WWW.h"

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
namespace
{
mrt::String* Text(const char* ascii)
{
    return mrt::StringNew(ascii);
}

mrt::Object* Ref(mrt::Object* object)
{
    return object;
}

uint8_t* BytesOf(mrt::Array* array)
{
    return reinterpret_cast<uint8_t*>(mrt::ArrayData(array));
}

mrt::Array* NewBytes(size_t count)
{
    return mrt::ArrayNew(&mrt::kByteClass, static_cast<int64_t>(count));
}

// What "a + b + ..." of managed strings makes.
mrt::String* Concat(std::initializer_list<std::u16string_view> parts)
{
    size_t length = 0;
    for (std::u16string_view part : parts)
        length += part.size();
    mrt::String* text = mrt::StringAllocate(length);
    char16_t* at = text->chars;
    for (std::u16string_view part : parts)
        at = std::copy(part.begin(), part.end(), at);
    return text;
}
}

// ---- WWW ----

namespace
{
void FinalizeWWW(mrt::Object* object)
{
    WWW::DestroyWWW(static_cast<WWW*>(object), false);
}

const mrt::FieldDef kWWWFields[] = {MRT_FIELD_FLAGS(WWW, m_Ptr, mrt::kFieldAttrPrivate),
                                    MRT_FIELD_FLAGS(WWW, m_ResponseHeaders, mrt::kFieldAttrPrivate),
                                    MRT_FIELD_FLAGS(WWW, m_ResponseHeadersError, mrt::kFieldAttrPrivate)};
const mrt::MethodDef kWWWMethods[] = {
    mrt::InstanceMethod<&WWW::Dispose>("Dispose", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
    mrt::InstanceMethod<&WWW::get_isDone>("get_isDone"),
    mrt::InstanceMethod<&WWW::get_progress>("get_progress"),
    mrt::InstanceMethod<&WWW::get_text>("get_text"),
    mrt::InstanceMethod<&WWW::get_bytes>("get_bytes"),
    mrt::InstanceMethod<&WWW::get_error>("get_error"),
    mrt::InstanceMethod<&WWW::get_responseHeaders>("get_responseHeaders"),
    mrt::StaticMethod<&WWW::ParseHTTPHeaderString>("ParseHTTPHeaderString", 0x3),
};
const mrt::ClassDef* const kDisposableInterface[] = {&mrt::kIDisposableClass, nullptr};

[[noreturn]] void RaiseOrvexException(const char* message)
{
    mrt::Raise(mrt::ExceptionNewFromName(&kImage, "OrvexEngine", "OrvexException", message));
}
}

const mrt::ClassDef WWW::kClassDef = {.nameSpace = "OrvexEngine",
                                      .name = "WWW",
                                      .parent = &mrt::kObjectClass,
                                      .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                      .elementType = mrt::kTypeClass,
                                      .instanceSize = sizeof(WWW),
                                      .fields = kWWWFields,
                                      .fieldCount = MRT_COUNT(kWWWFields),
                                      .methods = kWWWMethods,
                                      .methodCount = MRT_COUNT(kWWWMethods),
                                      .interfaces = kDisposableInterface,
                                      .finalizer = &FinalizeWWW,
                                      .image = &kImage};

WWW* WWW::New(mrt::String* url)
{
    WWW* self = static_cast<WWW*>(mrt::ObjectNew(&kClassDef));
    InitWWW(self, url, nullptr, nullptr);
    return self;
}

WWW* WWW::New(mrt::String* url, WWWForm* form)
{
    WWW* self = static_cast<WWW*>(mrt::ObjectNew(&kClassDef));
    NotNull(form);
    mrt::Array* headers = FlattenedHeadersFrom(WWWForm::get_headers(form));
    mrt::Array* body = WWWForm::get_data(form);
    InitWWW(self, url, body, headers);
    return self;
}

void WWW::InitWWW(WWW* self, mrt::String* url, mrt::Array* postData, mrt::Array* iHeaders)
{
    CallInternal<"OrvexEngine.WWW::InitWWW(System.String,System.Byte[],System.String[])">(Ref(self), url, postData,
                                                                                           iHeaders);
}

void WWW::Dispose(WWW* self)
{
    DestroyWWW(self, true);
}

void WWW::DestroyWWW(WWW* self, bool cancel)
{
    CallInternal<"OrvexEngine.WWW::DestroyWWW(System.Boolean)">(Ref(self), ManagedBool(cancel));
}

bool WWW::get_isDone(WWW* self)
{
    return CallInternal<"OrvexEngine.WWW::get_isDone()", int32_t>(Ref(self)) != 0;
}

float WWW::get_progress(WWW* self)
{
    return CallInternal<"OrvexEngine.WWW::get_progress()", float>(Ref(self));
}

mrt::String* WWW::get_error(WWW* self)
{
    return CallInternal<"OrvexEngine.WWW::get_error()", mrt::String*>(Ref(self));
}

mrt::Array* WWW::get_bytes(WWW* self)
{
    return CallInternal<"OrvexEngine.WWW::get_bytes()", mrt::Array*>(Ref(self));
}

mrt::String* WWW::get_responseHeadersString(WWW* self)
{
    return CallInternal<"OrvexEngine.WWW::get_responseHeadersString()", mrt::String*>(Ref(self));
}

AssetBundle* WWW::get_assetBundle(WWW* self)
{
    return CallInternal<"OrvexEngine.WWW::get_assetBundle()", AssetBundle*>(Ref(self));
}

mrt::DictionaryObject* WWW::get_responseHeaders(WWW* self)
{
    if (!get_isDone(self))
        RaiseOrvexException("WWW is not finished downloading yet");
    // A done request's headers do not change: one parse serves text, the
    // charset and every script that asks.
    if (self->m_ResponseHeaders == nullptr && self->m_ResponseHeadersError == nullptr)
    {
        mrt::String* text = get_responseHeadersString(self);
        try
        {
            self->m_ResponseHeaders = ParseHTTPHeaderString(text);
        }
        catch (const mrt::ManagedException& failure)
        {
            self->m_ResponseHeadersError = failure.Get();
        }
    }
    if (self->m_ResponseHeadersError != nullptr)
        mrt::Raise(self->m_ResponseHeadersError);
    return self->m_ResponseHeaders;
}

mrt::String* WWW::get_text(WWW* self)
{
    if (!get_isDone(self))
        RaiseOrvexException("WWW is not ready downloading yet");
    mrt::Array* bytes = get_bytes(self);
    mrt::EncodingObject* encoding = GetTextEncoder(self);
    NotNull(bytes);
    return mrt::EncodingGetString(encoding, bytes);
}

mrt::EncodingObject* WWW::get_DefaultEncoding()
{
    return mrt::EncodingASCII();
}

mrt::EncodingObject* WWW::GetTextEncoder(WWW* self)
{
    mrt::DictionaryObject* headers = get_responseHeaders(self);
    mrt::Object* found = nullptr;
    if (mrt::DictionaryTryGetValue(headers, Ref(Text("CONTENT-TYPE")), &found))
    {
        mrt::String* unsupported = nullptr;
        if (mrt::EncodingObject* encoding = EncodingOfContentType(static_cast<mrt::String*>(found), &unsupported))
            return encoding;
        if (unsupported != nullptr)
            Debug::Log(Ref(Concat({u"Unsupported encoding: '", mrt::StringView(unsupported), u"'"})));
    }
    return mrt::EncodingUTF8();
}

mrt::EncodingObject* WWW::EncodingOfContentType(mrt::String* contentType, mrt::String** unsupportedName)
{
    if (unsupportedName != nullptr)
        *unsupportedName = nullptr;
    const std::u16string_view text = mrt::StringView(NotNull(contentType));
    const int32_t charset = mrt::StringIndexOf(text, u"charset", 0, true);
    const int32_t equals = charset >= 0 ? mrt::StringIndexOf(text, u"=", static_cast<size_t>(charset)) : -1;
    if (equals < 0)
        return nullptr;
    // Blanks and quotes off both ends, then the text before a following
    // parameter, cleaned the same way again: a quoted value followed by
    // another parameter names the encoding too.
    auto clean = [](std::u16string_view value) { return mrt::TrimView(mrt::TrimView(mrt::TrimView(value), u"'\"")); };
    std::u16string_view name = clean(text.substr(static_cast<size_t>(equals) + 1));
    const int32_t semicolon = mrt::StringIndexOf(name, u";");
    if (semicolon >= 0)
        name = clean(name.substr(0, static_cast<size_t>(semicolon)));
    try
    {
        return mrt::EncodingGetEncoding(name);
    }
    catch (const mrt::ManagedException&)
    {
        if (unsupportedName != nullptr)
            *unsupportedName = mrt::StringNewUtf16(name.data(), name.size());
        return nullptr;
    }
}

mrt::DictionaryObject* WWW::ParseHTTPHeaderString(mrt::String* input)
{
    if (input == nullptr)
        mrt::RaiseByName("System", "ArgumentException", "input was null to ParseHTTPHeaderString");
    mrt::DictionaryObject* headers = mrt::DictionaryNew();
    mrt::StringReader reader(input);
    std::u16string_view line;
    for (bool first = true; reader.ReadLineView(line); first = false)
    {
        if (first && line.substr(0, 4) == u"HTTP")
        {
            mrt::DictionarySet(headers, Ref(Text("STATUS")), Ref(mrt::StringNewUtf16(line.data(), line.size())));
            continue;
        }
        const int32_t separator = mrt::StringIndexOf(line, u": ");
        if (separator < 0)
            continue;
        mrt::String* key = mrt::StringAllocate(static_cast<size_t>(separator));
        for (int32_t i = 0; i < separator; ++i)
            key->chars[i] = mrt::UnitToUpperInvariant(line[static_cast<size_t>(i)]);
        const std::u16string_view value = line.substr(static_cast<size_t>(separator) + 2);
        mrt::DictionarySet(headers, Ref(key), Ref(mrt::StringNewUtf16(value.data(), value.size())));
        if (mrt::DictionaryCount(headers) > kMaxResponseHeaders)
            mrt::RaiseByName("System", "ArgumentException",
                             "too many headers to ParseHTTPHeaderString (more than 100000)");
    }
    return headers;
}

mrt::Array* WWW::FlattenedHeadersFrom(mrt::DictionaryObject* headers)
{
    if (headers == nullptr)
        return nullptr;
    mrt::Array* flat = mrt::ArrayNew(&mrt::kStringClass, 2 * int64_t{mrt::DictionaryCount(headers)});
    mrt::String** slots = reinterpret_cast<mrt::String**>(mrt::ArrayData(flat));
    mrt::DictionaryEnumerator entries(headers);
    for (size_t k = 0; entries.MoveNext(); ++k)
    {
        slots[2 * k] = ObjectToString(entries.Key());
        slots[2 * k + 1] = ObjectToString(NotNull(entries.Value()));
    }
    entries.Dispose();
    return flat;
}

// ---- WWWTranscoder ----

namespace
{
mrt::Array* AsciiBytes(const char* text, size_t count)
{
    mrt::Array* bytes = NewBytes(count);
    std::copy(text, text + count, BytesOf(bytes));
    return bytes;
}

void ConstructTranscoder()
{
    WWWTranscoder::Statics& statics = WWWTranscoder::GetStatics();
    statics.ucHexChars = AsciiBytes("0123456789ABCDEF", 16);
    statics.lcHexChars = AsciiBytes("0123456789abcdef", 16);
    statics.urlEscapeChar = '%';
    statics.urlSpace = '+';
    statics.urlForbidden = AsciiBytes("@&;:<>=?\"'/\\!#%+$,{}|^[]`", 25);
    statics.qpEscapeChar = '=';
    statics.qpSpace = '_';
    statics.qpForbidden = AsciiBytes("&;=?\"'%+_", 9);
}

const mrt::FieldDef kTranscoderFields[] = {
    MRT_STATIC_FIELD(WWWTranscoder::Statics, ucHexChars),    MRT_STATIC_FIELD(WWWTranscoder::Statics, lcHexChars),
    MRT_STATIC_FIELD(WWWTranscoder::Statics, urlEscapeChar), MRT_STATIC_FIELD(WWWTranscoder::Statics, urlSpace),
    MRT_STATIC_FIELD(WWWTranscoder::Statics, urlForbidden),  MRT_STATIC_FIELD(WWWTranscoder::Statics, qpEscapeChar),
    MRT_STATIC_FIELD(WWWTranscoder::Statics, qpSpace),       MRT_STATIC_FIELD(WWWTranscoder::Statics, qpForbidden),
};

int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}

const mrt::ClassDef WWWTranscoder::kClassDef = {.nameSpace = "OrvexEngine",
                                                .name = "WWWTranscoder",
                                                .parent = &mrt::kObjectClass,
                                                .flags = mrt::kTypeAttrSealed,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = kObjectHeaderSize,
                                                .fields = kTranscoderFields,
                                                .fieldCount = MRT_COUNT(kTranscoderFields),
                                                .staticsSize = sizeof(WWWTranscoder::Statics),
                                                .classConstructor = &ConstructTranscoder,
                                                .image = &kImage};

WWWTranscoder::Statics& WWWTranscoder::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

mrt::Array* WWWTranscoder::Byte2Hex(uint8_t b, mrt::Array* hexChars)
{
    NotNull(hexChars);
    if (mrt::ArrayLength(hexChars) < 16)
        mrt::RaiseByName("System", "IndexOutOfRangeException", "Index was outside the bounds of the array.");
    mrt::Array* pair = NewBytes(2);
    BytesOf(pair)[0] = BytesOf(hexChars)[b >> 4];
    BytesOf(pair)[1] = BytesOf(hexChars)[b & 0x0F];
    return pair;
}

bool WWWTranscoder::ByteArrayContains(mrt::Array* array, uint8_t b)
{
    const uint8_t* bytes = BytesOf(NotNull(array));
    for (uint32_t i = 0; i < mrt::ArrayLength(array); ++i)
        if (bytes[i] == b)
            return true;
    return false;
}

mrt::Array* WWWTranscoder::Encode(mrt::Array* input, uint8_t escapeChar, uint8_t space, mrt::Array* forbidden,
                                  bool uppercase)
{
    NotNull(input);
    NotNull(forbidden);
    Statics& statics = GetStatics();
    mrt::Array* hexArray = uppercase ? statics.ucHexChars : statics.lcHexChars;
    // The forbidden bytes as a table, so each input byte costs one look-up
    // (the same bytes as searching the array); the result sized exactly.
    bool kept[256] = {};
    for (int b = 0x21; b <= 0x7E; ++b)
        kept[b] = true;
    const uint8_t* banned = BytesOf(forbidden);
    for (uint32_t i = 0; i < mrt::ArrayLength(forbidden); ++i)
        kept[banned[i]] = false;
    const uint8_t* in = BytesOf(input);
    const size_t count = mrt::ArrayLength(input);
    size_t length = 0;
    for (size_t i = 0; i < count; ++i)
        length += in[i] == 0x20 || kept[in[i]] ? 1 : 3;
    mrt::Array* output = NewBytes(length);
    uint8_t* out = BytesOf(output);
    const uint8_t* hex = BytesOf(hexArray);
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t b = in[i];
        if (b == 0x20)
            *out++ = space;
        else if (kept[b])
            *out++ = b;
        else
        {
            *out++ = escapeChar;
            *out++ = hex[b >> 4];
            *out++ = hex[b & 0x0F];
        }
    }
    return output;
}

mrt::Array* WWWTranscoder::URLEncode(mrt::Array* toEncode)
{
    Statics& statics = GetStatics();
    return Encode(toEncode, statics.urlEscapeChar, statics.urlSpace, statics.urlForbidden, false);
}

mrt::String* WWWTranscoder::QPEncode(mrt::String* toEncode, mrt::EncodingObject* e)
{
    Statics& statics = GetStatics();
    mrt::Array* bytes = mrt::EncodingGetBytes(e, toEncode);
    return mrt::EncodingGetString(WWW::get_DefaultEncoding(),
                                  Encode(bytes, statics.qpEscapeChar, statics.qpSpace, statics.qpForbidden, true));
}

bool WWWTranscoder::SevenBitClean(mrt::Array* input)
{
    const uint8_t* bytes = BytesOf(NotNull(input));
    for (uint32_t i = 0; i < mrt::ArrayLength(input); ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            return false;
    return true;
}

bool WWWTranscoder::SevenBitClean(mrt::String* s, mrt::EncodingObject* e)
{
    return SevenBitClean(mrt::EncodingGetBytes(e, s));
}

mrt::Array* WWWTranscoder::Decode(mrt::Array* input, uint8_t escapeChar, uint8_t space)
{
    const uint8_t* in = BytesOf(NotNull(input));
    const size_t count = mrt::ArrayLength(input);
    // Every read is checked against the end first: a trailing "%" or "%4"
    // is copied, never completed from beyond the data.
    auto escapeAt = [&](size_t i) {
        return in[i] == escapeChar && count - i >= 3 && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0;
    };
    size_t length = 0;
    for (size_t i = 0; i < count; ++length)
        i += escapeAt(i) ? 3 : 1;
    mrt::Array* output = NewBytes(length);
    uint8_t* out = BytesOf(output);
    for (size_t i = 0; i < count;)
    {
        if (escapeAt(i))
        {
            *out++ = static_cast<uint8_t>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
            i += 3;
        }
        else
        {
            *out++ = in[i] == space ? 0x20 : in[i];
            ++i;
        }
    }
    return output;
}

mrt::Array* WWWTranscoder::URLDecode(mrt::Array* toDecode)
{
    Statics& statics = GetStatics();
    return Decode(toDecode, statics.urlEscapeChar, statics.urlSpace);
}

mrt::Array* WWWTranscoder::QPDecode(mrt::Array* toDecode)
{
    Statics& statics = GetStatics();
    return Decode(toDecode, statics.qpEscapeChar, statics.qpSpace);
}

mrt::String* WWWTranscoder::DecodeHeader(mrt::String* input)
{
    const std::u16string_view text = mrt::StringView(NotNull(input));
    mrt::StringBuilder out;
    size_t copied = 0;
    size_t at = 0;
    while (true)
    {
        const int32_t open = mrt::StringIndexOf(text, u"=?", at);
        if (open < 0)
            break;
        // =?charset?Q?text?= : the three marks after the opening, in order.
        const size_t start = static_cast<size_t>(open);
        const int32_t q = mrt::StringIndexOf(text, u"?", start + 2);
        const bool letterFits = q >= 0 && static_cast<size_t>(q) + 2 < text.size() &&
                                (text[static_cast<size_t>(q) + 1] == u'Q' || text[static_cast<size_t>(q) + 1] == u'q') &&
                                text[static_cast<size_t>(q) + 2] == u'?';
        // No later word can close where this search found no "?" or "?=":
        // stop, so a header of many open words costs one pass.
        if (q < 0)
            break;
        if (!letterFits)
        {
            at = start + 2;
            continue;
        }
        const int32_t close = mrt::StringIndexOf(text, u"?=", static_cast<size_t>(q) + 3);
        if (close < 0)
            break;
        const std::u16string_view charset = text.substr(start + 2, static_cast<size_t>(q) - start - 2);
        const std::u16string_view encoded = text.substr(static_cast<size_t>(q) + 3,
                                                       static_cast<size_t>(close) - static_cast<size_t>(q) - 3);
        mrt::EncodingObject* encoding = mrt::EncodingFind(charset);
        at = static_cast<size_t>(close) + 2;
        if (encoding == nullptr)
            continue;
        // The word's text is bytes written as ASCII; any other unit is not
        // part of an encoded word and leaves it as written.
        mrt::Array* raw = NewBytes(encoded.size());
        bool ascii = true;
        for (size_t i = 0; i < encoded.size(); ++i)
        {
            ascii = ascii && encoded[i] < 0x80;
            BytesOf(raw)[i] = static_cast<uint8_t>(encoded[i]);
        }
        if (!ascii)
            continue;
        out.Append(text.substr(copied, start - copied));
        out.Append(mrt::StringView(mrt::EncodingGetString(encoding, QPDecode(raw))));
        copied = at;
    }
    out.Append(text.substr(copied));
    return out.ToString();
}

// ---- WWWForm ----

namespace
{
const mrt::FieldDef kWWWFormFields[] = {
    MRT_FIELD_FLAGS(WWWForm, formData, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(WWWForm, fieldNames, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(WWWForm, fileNames, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(WWWForm, types, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(WWWForm, boundary, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(WWWForm, containsFiles, mrt::kFieldAttrPrivate),
};

mrt::String* ItemText(mrt::ListObject* list, int32_t i)
{
    return static_cast<mrt::String*>(mrt::ListGet(list, i));
}

// A field or file name in a multipart header: as it is when it is plain
// printable ASCII without "=?", else a quoted-printable word in UTF-8.
mrt::String* HeaderWord(mrt::String* s)
{
    mrt::EncodingObject* utf8 = mrt::EncodingUTF8();
    if (WWWTranscoder::SevenBitClean(s, utf8) && mrt::StringIndexOf(mrt::StringView(s), u"=?") < 0)
        return s;
    return Concat({u"=?", mrt::StringView(mrt::EncodingGetHeaderName(utf8)), u"?Q?",
                   mrt::StringView(WWWTranscoder::QPEncode(s, utf8)), u"?="});
}
}

const mrt::ClassDef WWWForm::kClassDef = {.nameSpace = "OrvexEngine",
                                          .name = "WWWForm",
                                          .parent = &mrt::kObjectClass,
                                          .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                          .elementType = mrt::kTypeClass,
                                          .instanceSize = sizeof(WWWForm),
                                          .fields = kWWWFormFields,
                                          .fieldCount = MRT_COUNT(kWWWFormFields),
                                          .image = &kImage};

WWWForm* WWWForm::New()
{
    WWWForm* self = static_cast<WWWForm*>(mrt::ObjectNew(&kClassDef));
    self->formData = mrt::ListNew(mrt::ArrayClassOf(&mrt::kByteClass));
    self->fieldNames = mrt::ListNew(&mrt::kStringClass);
    self->fileNames = mrt::ListNew(&mrt::kStringClass);
    self->types = mrt::ListNew(&mrt::kStringClass);
    self->boundary = NewBytes(40);
    for (int i = 0; i < 40; ++i)
    {
        int32_t c = Random::Range(48, 110);
        if (c > 57)
            c += 7;
        if (c > 90)
            c += 6;
        BytesOf(self->boundary)[i] = static_cast<uint8_t>(c);
    }
    return self;
}

void WWWForm::AddField(WWWForm* self, mrt::String* fieldName, mrt::String* value)
{
    AddField(self, fieldName, value, mrt::EncodingUTF8());
}

void WWWForm::AddField(WWWForm* self, mrt::String* fieldName, mrt::String* value, mrt::EncodingObject* e)
{
    NotNull(self);
    mrt::ListAdd(self->fieldNames, Ref(fieldName));
    mrt::ListAdd(self->fileNames, nullptr);
    mrt::ListAdd(self->formData, Ref(mrt::EncodingGetBytes(e, value)));
    mrt::ListAdd(self->types,
                 Ref(Concat({u"text/plain; charset=\"", mrt::StringView(mrt::EncodingGetWebName(e)), u"\""})));
}

void WWWForm::AddField(WWWForm* self, mrt::String* fieldName, int32_t i)
{
    AddField(self, fieldName, mrt::StringNew(std::to_string(i).c_str()));
}

mrt::DictionaryObject* WWWForm::get_headers(WWWForm* self)
{
    NotNull(self);
    mrt::DictionaryObject* headers = mrt::DictionaryNew();
    mrt::String* value;
    if (self->containsFiles)
        value = Concat({u"multipart/form-data; boundary=\"",
                        mrt::StringView(mrt::EncodingGetString(mrt::EncodingUTF8(), NotNull(self->boundary))), u"\""});
    else
        value = Text("application/x-www-form-urlencoded");
    mrt::DictionarySet(headers, Ref(Text("Content-Type")), Ref(value));
    return headers;
}

mrt::Array* WWWForm::get_data(WWWForm* self)
{
    NotNull(self);
    mrt::MemoryStream stream(1024);
    mrt::EncodingObject* utf8 = mrt::EncodingUTF8();
    auto fixed = [](const char* text) { return mrt::EncodingGetBytes(WWW::get_DefaultEncoding(), mrt::StringNew(text)); };
    const int32_t count = mrt::ListCount(self->formData);
    if (!self->containsFiles)
    {
        mrt::Array* amp = fixed("&");
        mrt::Array* eq = fixed("=");
        for (int32_t i = 0; i < count; ++i)
        {
            mrt::Array* name = WWWTranscoder::URLEncode(mrt::EncodingGetBytes(utf8, ItemText(self->fieldNames, i)));
            mrt::Array* value = WWWTranscoder::URLEncode(static_cast<mrt::Array*>(mrt::ListGet(self->formData, i)));
            if (i > 0)
                stream.Write(amp);
            stream.Write(name);
            stream.Write(eq);
            stream.Write(value);
        }
        stream.Dispose();
        return stream.ToArray();
    }
    mrt::Array* dash = fixed("--");
    mrt::Array* crlf = fixed("\r\n");
    mrt::Array* ctype = fixed("Content-Type: ");
    mrt::Array* disp = fixed("Content-disposition: form-data; name=\"");
    mrt::Array* quote = fixed("\"");
    mrt::Array* fname = fixed("; filename=\"");
    mrt::Array* boundary = NotNull(self->boundary);
    for (int32_t i = 0; i < count; ++i)
    {
        for (mrt::Array* piece : {crlf, dash, boundary, crlf, ctype})
            stream.Write(piece);
        stream.Write(mrt::EncodingGetBytes(utf8, ItemText(self->types, i)));
        stream.Write(crlf);
        stream.Write(disp);
        stream.Write(mrt::EncodingGetBytes(utf8, HeaderWord(ItemText(self->fieldNames, i))));
        stream.Write(quote);
        if (mrt::String* fileName = ItemText(self->fileNames, i))
        {
            stream.Write(fname);
            stream.Write(mrt::EncodingGetBytes(utf8, HeaderWord(fileName)));
            stream.Write(quote);
        }
        stream.Write(crlf);
        stream.Write(crlf);
        stream.Write(static_cast<mrt::Array*>(mrt::ListGet(self->formData, i)));
    }
    for (mrt::Array* piece : {crlf, dash, boundary, dash, crlf})
        stream.Write(piece);
    stream.Dispose();
    return stream.ToArray();
}
}
