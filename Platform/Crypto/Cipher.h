#pragma once
#include <cstddef>
#include <cstdint>

// The system's symmetric primitives and RSA public-key operation, here over
// OpenSSL 3: AES and DES in ECB mode with PKCS#7 padding (DES through the
// legacy provider, loaded once with the default one), HMAC-SHA1, and the raw
// RSA operation with a PKCS#1 RSAPublicKey given as DER bytes. Nothing is
// kept between calls, so every function may be called from any thread.
namespace orvex::platform
{
enum class BlockCipher
{
    AES,  // key of 16, 24 or 32 bytes
    DES   // key of 8 bytes
};

// The block size of the cipher (16 or 8).
size_t CipherBlockSize(BlockCipher cipher);

// Encrypts (padding to the next whole block, so a whole-block input gains a
// block) or decrypts (checking and removing the padding) in one call. False,
// with nothing written, for a key of the wrong length, an input that is not
// whole blocks on decryption, bad padding, or an output smaller than the
// result; written receives the result's length.
bool CipherECB(BlockCipher cipher, bool encrypt, const void* key, size_t keyLength, const void* input,
               size_t length, void* output, size_t capacity, size_t* written);

const size_t kHmacSHA1Length = 20;
// HMAC-SHA1 (RFC 2104) of the data under the key; false only when the library fails.
bool HmacSHA1(const void* key, size_t keyLength, const void* data, size_t length, uint8_t out[kHmacSHA1Length]);

// The modulus length in bytes of a PKCS#1 RSAPublicKey whose DER bytes fill
// the buffer exactly; 0 when the bytes are not such a key.
size_t RSAModulusLength(const void* key, size_t keyLength);
// The raw public-key operation (no padding) on a block of exactly the
// modulus length: the output (modulus length bytes, leading zeros kept).
// False when the key does not parse, the block has another length or is not
// below the modulus, or the output is too small.
bool RSAPublicRaw(const void* key, size_t keyLength, const void* block, size_t blockLength, uint8_t* output,
                  size_t capacity);
}
