#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// The scripts' web requests: WWW over the native request (internal calls),
// the form bodies of WWWForm and the byte-level escaping of WWWTranscoder,
// computed here byte for byte since servers see these bytes. Downloaded
// headers and bodies are outside data: header parsing is one pass over the
// text, a server's charset only ever selects one of the runtime's known
// encodings, and decoding never reads past the data.
namespace OrvexEngine
{
struct AssetBundle;
struct WWWForm;

struct WWW : mrt::Object
{
    void* m_Ptr;  // the native request; zero once disposed
    // The response's headers, parsed once when first asked for after the
    // request is done (or the exception their parse raised, raised again).
    mrt::DictionaryObject* m_ResponseHeaders;
    mrt::Object* m_ResponseHeadersError;
    static const mrt::ClassDef kClassDef;

    // Most headers a response may carry.
    static constexpr int32_t kMaxResponseHeaders = 100000;

    // new WWW(url): InitWWW with no body and no headers.
    static WWW* New(mrt::String* url);
    // new WWW(url, form): a null form raises NullReferenceException; the
    // form's headers are flattened, then its data read, then InitWWW.
    static WWW* New(mrt::String* url, WWWForm* form);
    static void InitWWW(WWW* self, mrt::String* url, mrt::Array* postData, mrt::Array* iHeaders);
    // DestroyWWW(true); the finaliser is DestroyWWW(false).
    static void Dispose(WWW* self);
    static void DestroyWWW(WWW* self, bool cancel);

    static bool get_isDone(WWW* self);
    // The share received, 0 to 1; 1 once the transfer has ended.
    static float get_progress(WWW* self);
    static mrt::String* get_error(WWW* self);
    static mrt::Array* get_bytes(WWW* self);
    static mrt::String* get_responseHeadersString(WWW* self);
    static AssetBundle* get_assetBundle(WWW* self);
    // OrvexException "WWW is not finished downloading yet" before the
    // request is done; else the parsed response headers, the same dictionary
    // on every call.
    static mrt::DictionaryObject* get_responseHeaders(WWW* self);
    // OrvexException "WWW is not ready downloading yet" before it is done;
    // else the body decoded in the response's charset (UTF-8 by default).
    static mrt::String* get_text(WWW* self);

    // The ASCII encoding, which turns the fixed texts of forms into bytes.
    static mrt::EncodingObject* get_DefaultEncoding();
    // The encoding named by the charset of the response's Content-Type, when
    // the runtime knows that name; otherwise (logged "Unsupported encoding:
    // '<name>'") and without a charset, UTF-8.
    static mrt::EncodingObject* GetTextEncoder(WWW* self);
    // The charset choice of GetTextEncoder for a Content-Type value: the
    // encoding, or null (with the name it gave in unsupportedName, null when
    // it names none).
    static mrt::EncodingObject* EncodingOfContentType(mrt::String* contentType, mrt::String** unsupportedName);
    // Lines split at CR, LF or CR LF: a first line starting "HTTP" is kept
    // whole under "STATUS"; every other line with ": " is a header whose
    // upper-cased name maps to the text after it, a later line replacing an
    // earlier one; other lines are skipped. Null raises ArgumentException
    // "input was null to ParseHTTPHeaderString"; more than
    // kMaxResponseHeaders names ArgumentException "too many headers to
    // ParseHTTPHeaderString (more than 100000)". Linear in the text.
    static mrt::DictionaryObject* ParseHTTPHeaderString(mrt::String* input);
    // name, value, name, value, ... in the dictionary's order; null for
    // null; a null value raises NullReferenceException.
    static mrt::Array* FlattenedHeadersFrom(mrt::DictionaryObject* headers);
};

struct WWWForm : mrt::Object
{
    mrt::ListObject* formData;    // List<byte[]>
    mrt::ListObject* fieldNames;  // List<string>
    mrt::ListObject* fileNames;   // List<string>, null for a plain field
    mrt::ListObject* types;       // List<string>
    mrt::Array* boundary;         // byte[40] of 0-9, A-Z, a-z
    bool containsFiles;
    static const mrt::ClassDef kClassDef;

    // The four lists empty and a boundary of 40 characters drawn with the
    // engine's Random.Range(48, 110).
    static WWWForm* New();
    // The value's UTF-8 bytes, of type text/plain; charset="utf-8".
    static void AddField(WWWForm* self, mrt::String* fieldName, mrt::String* value);
    static void AddField(WWWForm* self, mrt::String* fieldName, mrt::String* value, mrt::EncodingObject* e);
    // The decimal text of i.
    static void AddField(WWWForm* self, mrt::String* fieldName, int32_t i);
    // One entry "Content-Type": multipart with the boundary when
    // containsFiles is set, else "application/x-www-form-urlencoded".
    static mrt::DictionaryObject* get_headers(WWWForm* self);
    // The body: name=value pairs joined by "&", both URL-encoded, or the
    // multipart form when containsFiles is set.
    static mrt::Array* get_data(WWWForm* self);
};

struct WWWTranscoder
{
    struct Statics
    {
        mrt::Array* ucHexChars;
        mrt::Array* lcHexChars;
        uint8_t urlEscapeChar;
        uint8_t urlSpace;
        mrt::Array* urlForbidden;
        uint8_t qpEscapeChar;
        uint8_t qpSpace;
        mrt::Array* qpForbidden;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    // Escaping with "%" and "+", lower-case hex digits: a slash is %2f.
    static mrt::Array* URLEncode(mrt::Array* toEncode);
    // The bytes of the text in e, escaped with "=" and "_", upper-case hex
    // digits, read back in the default (ASCII) encoding.
    static mrt::String* QPEncode(mrt::String* toEncode, mrt::EncodingObject* e);
    // Each byte: 0x20 becomes space; 0x21..0x7E not in forbidden stays;
    // any other becomes escapeChar and two hex digits. A null input or
    // forbidden array raises NullReferenceException.
    static mrt::Array* Encode(mrt::Array* input, uint8_t escapeChar, uint8_t space, mrt::Array* forbidden,
                              bool uppercase);
    // Every byte in 0x20..0x7E (an empty array is clean).
    static bool SevenBitClean(mrt::Array* input);
    static bool SevenBitClean(mrt::String* s, mrt::EncodingObject* e);
    static mrt::Array* Byte2Hex(uint8_t b, mrt::Array* hexChars);
    static bool ByteArrayContains(mrt::Array* array, uint8_t b);

    // The reverse of Encode: space becomes 0x20 and escapeChar with two hex
    // digits (either case) the byte they give; an escape cut short by the
    // end, or followed by what is not two hex digits, stays as it is.
    static mrt::Array* Decode(mrt::Array* input, uint8_t escapeChar, uint8_t space);
    static mrt::Array* URLDecode(mrt::Array* toDecode);
    static mrt::Array* QPDecode(mrt::Array* toDecode);
    // Header words "=?charset?Q?text?=" (Q or q) replaced by their text
    // decoded in that charset; a word whose charset the runtime does not
    // know, another encoding letter, or a word not closed by "?=" stays as
    // written. Linear in the text.
    static mrt::String* DecodeHeader(mrt::String* input);
};
}
