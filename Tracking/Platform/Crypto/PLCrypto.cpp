/*
 * Wraps the orvex::platform digest, HMAC, cipher and RSA routines behind functions that check
 * their arguments and return results in PLMalloc blocks owned by the caller. The functions named
 * after one digest or cipher only pick a selector and forward to PLDigest or PLCipher. Signature
 * verification instead builds the block a valid signature must decode to and compares it whole.
 * Nothing is kept between calls except the last-error code, which is set directly for bad
 * arguments and a failed HMAC copy; several other failures return null or false without setting it
 * here.
 */
#include "Tracking/Platform/Crypto/PlatformCrypto.h"

#include <cstring>

#include "Platform/Crypto/Cipher.h"
#include "Platform/Crypto/Digest.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace
{
using orvex::platform::BlockCipher;

// Moves a result from a stack buffer to a block that outlives the call. The length is written only
// after the allocation succeeds, so on null the caller's variable is unchanged.
uint8_t* CopyOut(const uint8_t* bytes, uint64_t length, uint64_t* resultLength)
{
    uint8_t* block = static_cast<uint8_t*>(PLMalloc(static_cast<size_t>(length)));
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, bytes, static_cast<size_t>(length));
    *resultLength = length;
    return block;
}

// The rsaEncryption algorithm identifier with NULL parameters.
constexpr uint8_t kRSAAlgorithm[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                       0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
// The DigestInfo prefix of SHA-256.
constexpr uint8_t kSHA256Prefix[19] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// Moves past a DER length field (short form, or 0x81 / 0x82 with one or two
// length bytes); false when the field is of another form or runs past the end.
bool SkipLength(const uint8_t*& cursor, const uint8_t* end)
{
    // The cursor is the caller's own, passed by reference, and stays advanced even on failure;
    // PLVerifySignature gives up in that case.
    if (cursor >= end)
        return false;
    const uint8_t first = *cursor++;
    if (first < 0x81)
        return true;
    // The bytes 0x82 0x01 0x22 move the cursor by three in all: one for the form byte, two for the
    // length. The length value itself is skipped, not returned. 0x83 and above give -1 and fail.
    const int64_t extra = first == 0x81 ? 1 : first == 0x82 ? 2 : -1;
    if (extra < 0 || end - cursor < extra)
        return false;
    cursor += extra;
    return true;
}
}

// The name is matched exactly, case included; an unknown one leaves done false and gives null.
// Empty data is accepted as long as the pointer is not null.
uint8_t* PLDigest(const void* data, uint64_t length, uint64_t* resultLength, const char* name)
{
    if (data == nullptr || resultLength == nullptr)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return nullptr;
    }
    if (name == nullptr || length > SIZE_MAX)
        return nullptr;
    // Sized for SHA-256, the longest of the three at 32 bytes, so the 16 bytes of MD5 and the 20
    // of SHA-1 fit too.
    uint8_t digest[orvex::platform::kSHA256DigestLength];
    uint64_t size = 0;
    bool done = false;
    if (std::strcmp(name, "MD5") == 0)
    {
        size = orvex::platform::kMD5DigestLength;
        done = orvex::platform::MD5Digest(data, static_cast<size_t>(length), digest);
    }
    else if (std::strcmp(name, "SHA1") == 0)
    {
        size = orvex::platform::kSHA1DigestLength;
        done = orvex::platform::SHA1Digest(data, static_cast<size_t>(length), digest);
    }
    else if (std::strcmp(name, "SHA256") == 0)
    {
        size = orvex::platform::kSHA256DigestLength;
        done = orvex::platform::SHA256Digest(data, static_cast<size_t>(length), digest);
    }
    return done ? CopyOut(digest, size, resultLength) : nullptr;
}

uint8_t* PLDigestMD5(const void* data, uint64_t length, uint64_t* resultLength)
{
    return PLDigest(data, length, resultLength, "MD5");
}

uint8_t* PLDigestSHA1(const void* data, uint64_t length, uint64_t* resultLength)
{
    return PLDigest(data, length, resultLength, "SHA1");
}

uint8_t* PLDigestSHA256(const void* data, uint64_t length, uint64_t* resultLength)
{
    return PLDigest(data, length, resultLength, "SHA256");
}

uint8_t* PLCipher(const void* input, uint64_t length, const void* key, uint64_t keyLength, int32_t direction,
                  uint64_t* outputLength, int32_t algorithm)
{
    if (input == nullptr || length == 0 || key == nullptr || keyLength == 0 || outputLength == nullptr)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return nullptr;
    }
    // Any direction other than kPLCipherEncrypt decrypts; no value is rejected.
    const bool encrypt = direction == kPLCipherEncrypt;
    // The 2^40 limit also keeps the length + 16 below from wrapping around.
    if ((algorithm != kPLCipherAES && algorithm != kPLCipherDES) || length > (uint64_t{1} << 40))
        return nullptr;
    // Room for the padding block when encrypting.
    const uint64_t capacity = encrypt ? (length + 16) & ~uint64_t{15} : length;
    // Encrypting 20 bytes reserves 32, and 16 bytes also reserve 32, because a full last block
    // still gets a padding block. Decrypting never needs more than the input length.
    uint8_t* output = static_cast<uint8_t*>(PLMalloc(static_cast<size_t>(capacity)));
    if (output == nullptr)
        return nullptr;
    size_t written = 0;
    if (!orvex::platform::CipherECB(algorithm == kPLCipherAES ? BlockCipher::AES : BlockCipher::DES, encrypt, key,
                                    static_cast<size_t>(keyLength), input, static_cast<size_t>(length), output,
                                    static_cast<size_t>(capacity), &written))
    {
        // The block has not been handed out yet, so it is released here, and outputLength keeps
        // its old value.
        PLFree(output);
        return nullptr;
    }
    *outputLength = written;
    return output;
}

uint8_t* PLCipherAES(const void* input, uint64_t length, const void* key, uint64_t keyLength, int32_t direction,
                     uint64_t* outputLength)
{
    return PLCipher(input, length, key, keyLength, direction, outputLength, kPLCipherAES);
}

uint8_t* PLCipherDES(const void* input, uint64_t length, const void* key, uint64_t keyLength, int32_t direction,
                     uint64_t* outputLength)
{
    return PLCipher(input, length, key, keyLength, direction, outputLength, kPLCipherDES);
}

// Unlike PLDigest, this refuses empty data, and treats an oversized length as a bad argument that
// sets the code.
uint8_t* PLHmacSHA1(const void* data, uint64_t length, const void* key, uint64_t keyLength, uint64_t* resultLength)
{
    if (data == nullptr || length == 0 || key == nullptr || keyLength == 0 || resultLength == nullptr ||
        length > SIZE_MAX || keyLength > INT32_MAX)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return nullptr;
    }
    uint8_t mac[orvex::platform::kHmacSHA1Length];
    if (!orvex::platform::HmacSHA1(key, static_cast<size_t>(keyLength), data, static_cast<size_t>(length), mac))
        return nullptr;
    uint8_t* block = CopyOut(mac, sizeof(mac), resultLength);
    if (block == nullptr)
        PLSetLastError(kPLErrorFailed);
    return block;
}

// False covers both a signature that does not match and a check that could not be carried out,
// such as a malformed key or a failed allocation.
bool PLVerifySignature(const void* data, uint64_t length, const void* signature, uint64_t signatureLength,
                       const void* key, uint64_t keyLength)
{
    if (data == nullptr || length == 0 || signature == nullptr || signatureLength == 0 || key == nullptr ||
        keyLength == 0)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return false;
    }
    if (length > SIZE_MAX || keyLength > SIZE_MAX || signatureLength > SIZE_MAX)
        return false;
    // The SubjectPublicKeyInfo layout; every step stays inside the buffer.
    const uint8_t* cursor = static_cast<const uint8_t*>(key);
    const uint8_t* end = cursor + keyLength;
    // Reading the first byte needs no bounds test because keyLength is known to be nonzero. 0x30
    // is the DER tag of a sequence.
    if (*cursor++ != 0x30 || !SkipLength(cursor, end))
        return false;
    if (end - cursor < static_cast<int64_t>(sizeof(kRSAAlgorithm)) ||
        std::memcmp(cursor, kRSAAlgorithm, sizeof(kRSAAlgorithm)) != 0)
        return false;
    cursor += sizeof(kRSAAlgorithm);
    // 0x03 is the DER bit string tag. The zero byte required after its length says that no bits of
    // the last byte are unused.
    if (cursor >= end || *cursor++ != 0x03 || !SkipLength(cursor, end))
        return false;
    if (cursor >= end || *cursor++ != 0)
        return false;
    const size_t rsaKeyLength = static_cast<size_t>(end - cursor);
    // k is the modulus length in bytes, 256 for a 2048-bit key. An RSA signature has exactly this
    // length, so any other is refused before hashing.
    const size_t k = orvex::platform::RSAModulusLength(cursor, rsaKeyLength);
    // The block holds the 19-byte prefix, the 32-byte digest and at least
    // its three fixed bytes.
    if (k == 0 || signatureLength != k || k < 54)
        return false;
    uint8_t digest[orvex::platform::kSHA256DigestLength];
    if (!orvex::platform::SHA256Digest(data, static_cast<size_t>(length), digest))
        return false;
    // One allocation holds both blocks, expected first and recovered k bytes later, so the single
    // PLFree below releases both.
    uint8_t* expected = static_cast<uint8_t*>(PLMalloc(2 * k));
    if (expected == nullptr)
        return false;
    uint8_t* recovered = expected + k;
    expected[0] = 0x00;
    expected[1] = 0x01;
    // With k = 256, 202 bytes of 0xFF fill offsets 2 to 203, the zero sits at 204, the prefix at
    // 205 to 223 and the digest at 224 to 255. The earlier k < 54 test keeps this unsigned count
    // from wrapping.
    std::memset(expected + 2, 0xFF, k - 54);
    expected[k - 52] = 0x00;
    std::memcpy(expected + k - 51, kSHA256Prefix, sizeof(kSHA256Prefix));
    std::memcpy(expected + k - 32, digest, sizeof(digest));
    // The order matters: recovered is uninitialised until RSAPublicRaw succeeds. Comparing all k
    // bytes makes padding, prefix and digest count alike, with no parsing of the recovered block.
    const bool verified = orvex::platform::RSAPublicRaw(cursor, rsaKeyLength, signature, k, recovered, k) &&
                          std::memcmp(expected, recovered, k) == 0;
    PLFree(expected);
    return verified;
}
