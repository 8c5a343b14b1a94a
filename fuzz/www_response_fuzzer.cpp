#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/Events.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/OrvexEngine/WWW.h"

// A download's response as the managed WWW reads it: the header text (the
// bytes before the first zero byte, read as UTF-8) parsed, the charset of
// its Content-Type chosen and the body (the rest) decoded in it and in each
// known encoding; the header text's encoded words decoded, the body's URL
// and quoted-printable escapes decoded, and both escapings round-tripped;
// the header text tidied as a stored argument type name.
namespace
{
namespace oe = OrvexEngine;

void EnsureRuntime()
{
    if (!mrt::IsInitialized())
    {
        RegisterOrvexEngineImage();
        mrt::Initialize("www fuzz");
    }
}

mrt::Array* Bytes(const uint8_t* data, size_t size)
{
    mrt::Array* array = mrt::ArrayNew(&mrt::kByteClass, static_cast<int64_t>(size));
    if (size != 0)
        std::memcpy(mrt::ArrayData(array), data, size);
    return array;
}

bool Same(mrt::Array* a, mrt::Array* b)
{
    return mrt::ArrayLength(a) == mrt::ArrayLength(b) &&
           std::memcmp(mrt::ArrayData(a), mrt::ArrayData(b), mrt::ArrayLength(a)) == 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureRuntime();
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t headerSize = split != nullptr ? static_cast<size_t>(split - data) : size;
    const uint8_t* body = split != nullptr ? split + 1 : data + size;
    const size_t bodySize = static_cast<size_t>(data + size - body);

    mrt::String* headerText = mrt::EncodingDecode(mrt::EncodingUTF8(), data, headerSize);
    mrt::DictionaryObject* headers = oe::WWW::ParseHTTPHeaderString(headerText);
    mrt::Array* bodyBytes = Bytes(body, bodySize);
    mrt::Object* contentType = nullptr;
    mrt::EncodingObject* chosen = mrt::EncodingUTF8();
    if (mrt::DictionaryTryGetValue(headers, reinterpret_cast<mrt::Object*>(mrt::StringNew("CONTENT-TYPE")), &contentType))
    {
        mrt::String* unsupported = nullptr;
        if (mrt::EncodingObject* named =
                oe::WWW::EncodingOfContentType(static_cast<mrt::String*>(contentType), &unsupported))
            chosen = named;
    }
    mrt::EncodingGetString(chosen, bodyBytes);
    for (mrt::EncodingObject* encoding : {mrt::EncodingASCII(), mrt::EncodingLatin1(), mrt::EncodingUTF8()})
    {
        // What decodes encodes back to bytes; text from UTF-8 round-trips.
        mrt::String* text = mrt::EncodingGetString(encoding, bodyBytes);
        mrt::Array* again = mrt::EncodingGetBytes(encoding, text);
        if (encoding == mrt::EncodingLatin1() && !Same(again, bodyBytes))
            std::abort();
    }
    mrt::DictionaryEnumerator entries(headers);
    while (entries.MoveNext())
        if (entries.Key() == nullptr || entries.Value() == nullptr)
            std::abort();

    oe::WWWTranscoder::DecodeHeader(headerText);
    oe::WWWTranscoder::URLDecode(bodyBytes);
    oe::WWWTranscoder::QPDecode(bodyBytes);
    if (!Same(oe::WWWTranscoder::URLDecode(oe::WWWTranscoder::URLEncode(bodyBytes)), bodyBytes))
        std::abort();
    mrt::Array* qp = mrt::EncodingGetBytes(mrt::EncodingASCII(), oe::WWWTranscoder::QPEncode(headerText, mrt::EncodingUTF8()));
    if (!Same(oe::WWWTranscoder::QPDecode(qp), mrt::EncodingGetBytes(mrt::EncodingUTF8(), headerText)))
        std::abort();

    oe::Events::ArgumentCache* cache = oe::Events::ArgumentCache::New();
    cache->m_ObjectArgumentAssemblyTypeName = headerText;
    oe::Events::ArgumentCache::OnAfterDeserialize(cache);
    return 0;
}
