#include "Platform/Crypto/Digest.h"

#include <openssl/evp.h>

namespace orvex::platform
{
namespace
{
bool RunDigest(const EVP_MD* type, const void* data, size_t length, uint8_t* out, unsigned expected)
{
    unsigned written = 0;
    return EVP_Digest(data, length, out, &written, type, nullptr) == 1 && written == expected;
}

std::string HexOf(const uint8_t* bytes, size_t count)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text(2 * count, '0');
    for (size_t i = 0; i < count; ++i)
    {
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
    return text;
}
}

bool MD5Digest(const void* data, size_t length, uint8_t out[kMD5DigestLength])
{
    return RunDigest(EVP_md5(), data, length, out, kMD5DigestLength);
}

bool SHA1Digest(const void* data, size_t length, uint8_t out[kSHA1DigestLength])
{
    return RunDigest(EVP_sha1(), data, length, out, kSHA1DigestLength);
}

bool SHA256Digest(const void* data, size_t length, uint8_t out[kSHA256DigestLength])
{
    return RunDigest(EVP_sha256(), data, length, out, kSHA256DigestLength);
}

std::string MD5HexDigest(const std::string& text)
{
    uint8_t digest[kMD5DigestLength] = {};
    MD5Digest(text.data(), text.size(), digest);
    return HexOf(digest, kMD5DigestLength);
}

std::string SHA1HexDigest(const std::string& text)
{
    uint8_t digest[kSHA1DigestLength] = {};
    SHA1Digest(text.data(), text.size(), digest);
    return HexOf(digest, kSHA1DigestLength);
}
}
