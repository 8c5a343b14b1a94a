/*
 * Turns bytes into the texts the services exchange and back: base64 in both directions,
 * hexadecimal digests, and request signatures built from these. signRequest hashes the body
 * through digestHex, joins that text with the other request fields and passes the platform's HMAC
 * of it through base64Encode. No state is kept between calls. Buffers returned by the PL functions
 * belong to this code, which releases them with PLFree once their text is made.
 */
#include "Tracking/Services/ServiceCodecs.h"

#include <cstdio>
#include <cstring>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"

namespace VRIX
{
namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int32_t SextetOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Takes over the digest and frees it even when the text buffer cannot be had, so a caller must not
// use it afterwards. A null digest gives an empty text.
KitString HexOf(uint8_t* digest, uint64_t length)
{
    KitString text;
    if (digest == nullptr)
        return text;
    // snprintf ends each pair with a zero byte that the next pair overwrites; the one extra
    // character takes the last of them. The bytes 0x0a 0xff need 5 characters and give "0aff".
    KitVector<char> chars;
    if (chars.resize(length * 2 + 1))
    {
        for (uint64_t i = 0; i < length; ++i)
            std::snprintf(chars.data() + 2 * i, 3, "%02hhx", digest[i]);
        text = KitString(chars.data(), length * 2);
    }
    PLFree(digest);
    return text;
}
}

KitString base64Encode(const uint8_t* bytes, uint64_t length, bool padded)
{
    KitVector<char> out;
    if (bytes == nullptr && length > 0)
        return KitString();
    if (!out.reserve((length + 2) / 3 * 4 + 1))
        return KitString();
    for (uint64_t i = 0; i < length; i += 3)
    {
        const uint64_t left = length - i;
        // Missing bytes count as zero bits. A lone byte 77 makes the group 0x4D0000, whose first
        // two sextets are 19 and 16: "TQ", or "TQ==" when padded.
        const uint32_t group = static_cast<uint32_t>(bytes[i]) << 16 |
                               (left > 1 ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                               (left > 2 ? static_cast<uint32_t>(bytes[i + 2]) : 0);
        out.pushBack(kAlphabet[(group >> 18) & 63]);
        out.pushBack(kAlphabet[(group >> 12) & 63]);
        if (left > 1)
            out.pushBack(kAlphabet[(group >> 6) & 63]);
        else if (padded)
            out.pushBack('=');
        if (left > 2)
            out.pushBack(kAlphabet[group & 63]);
        else if (padded)
            out.pushBack('=');
    }
    return KitString(out.data() != nullptr ? out.data() : "", out.size());
}

bool base64Decode(const char* text, uint64_t length, KitVector<uint8_t>& out)
{
    out.clear();
    if (text == nullptr && length > 0)
        return false;
    // Counting first means that a refused text leaves out empty. Text without padding passes only
    // when its kept characters come to a multiple of four: "TQ==" counts 2 + 2, while "TQ" is
    // refused.
    uint64_t kept = 0, padding = 0;
    for (uint64_t i = 0; i < length; ++i)
    {
        if (text[i] == '=')
            ++padding;
        else if (SextetOf(text[i]) >= 0)
            ++kept;
    }
    if (padding > 2 || (kept + padding) % 4 != 0)
        return false;
    if (!out.reserve(kept * 3 / 4 + 1))
        return false;
    uint32_t group = 0;
    int32_t held = 0;
    for (uint64_t i = 0; i < length; ++i)
    {
        const int32_t sextet = SextetOf(text[i]);
        if (sextet < 0)
            continue;
        group = group << 6 | static_cast<uint32_t>(sextet);
        if (++held == 4)
        {
            out.pushBack(static_cast<uint8_t>(group >> 16));
            out.pushBack(static_cast<uint8_t>(group >> 8));
            out.pushBack(static_cast<uint8_t>(group));
            group = 0;
            held = 0;
        }
    }
    // A last group of two or three characters: one or two bytes.
    if (held == 2)
        out.pushBack(static_cast<uint8_t>(group >> 4));
    else if (held == 3)
    {
        // Three characters hold 18 bits, the lowest two of them fill. "TWE=" leaves 79236 in the
        // group, and the shifts by 10 and 2 give the bytes 77 and 97.
        out.pushBack(static_cast<uint8_t>(group >> 10));
        out.pushBack(static_cast<uint8_t>(group >> 2));
    }
    return held != 1;
}

KitString digestHex(const uint8_t* bytes, uint64_t length)
{
    // Gives the platform a valid address when there are no bytes. It is a single byte, so a null
    // pointer must come with length 0.
    static const uint8_t kNothing = 0;
    uint64_t size = 0;
    uint8_t* digest = PLDigestMD5(bytes != nullptr ? bytes : &kNothing, length, &size);
    return HexOf(digest, size);
}

KitString digestHexSha(const uint8_t* bytes, uint64_t length)
{
    static const uint8_t kNothing = 0;
    uint64_t size = 0;
    uint8_t* digest = PLDigestSHA1(bytes != nullptr ? bytes : &kNothing, length, &size);
    return HexOf(digest, size);
}

KitString signRequest(const char* method, const char* contentType, const char* requestPath, const char* date,
                      const uint8_t* body, uint64_t bodyLength, const char* extra, const char* secretKey)
{
    if (secretKey == nullptr || *secretKey == '\0')
        return KitString();
    const KitString bodyDigest = digestHex(body, body != nullptr ? bodyLength : 0);
    KitString text;
    const char* parts[] = {method, bodyDigest.c_str(), contentType, date, extra, requestPath};
    for (uint64_t i = 0; i < sizeof parts / sizeof parts[0]; ++i)
    {
        // The line feed is added even when the part is null, so each field keeps its place:
        // without a content type, two line feeds stand between the body digest and the date.
        if (i > 0)
            text.append("\n", 1);
        if (parts[i] != nullptr)
            text.append(parts[i], std::strlen(parts[i]));
    }
    uint64_t size = 0;
    uint8_t* mac = PLHmacSHA1(text.c_str(), text.length(), secretKey, std::strlen(secretKey), &size);
    if (mac == nullptr)
        return KitString();
    // The 20 bytes of an HMAC-SHA1 become 28 characters, the last one "=".
    const KitString signature = base64Encode(mac, size, true);
    PLFree(mac);
    return signature;
}
}
