#pragma once
#include <cstdint>

// The platform layer's digests, ciphers, HMAC and RSA signature check, over
// the system's primitives (Platform/Crypto). Results follow the platform
// core's conventions; every returned block comes from PLMalloc and is freed
// by the caller with PLFree. No shared state: any thread may call them.

// A new block with the digest of the named algorithm ("MD5" 16 bytes, "SHA1"
// 20, "SHA256" 32; names compared exactly), its length in resultLength. Null
// data or out: kPLErrorInvalidArgument. An unknown name or a failed
// allocation: null without a code. Length 0 digests the empty message.
uint8_t* PLDigest(const void* data, uint64_t length, uint64_t* resultLength, const char* name);
uint8_t* PLDigestMD5(const void* data, uint64_t length, uint64_t* resultLength);
uint8_t* PLDigestSHA1(const void* data, uint64_t length, uint64_t* resultLength);
uint8_t* PLDigestSHA256(const void* data, uint64_t length, uint64_t* resultLength);

constexpr int32_t kPLCipherEncrypt = 1;  // any other direction decrypts
constexpr int32_t kPLCipherAES = 0;      // key of 16, 24 or 32 bytes
constexpr int32_t kPLCipherDES = 1;      // key of 8 bytes

// ECB with PKCS#7 padding in one call: a new block with the result, its
// length in outputLength. A null pointer or a zero length:
// kPLErrorInvalidArgument, null. The system refusing (key length, padding,
// an input of partial blocks on decryption): null without a code.
uint8_t* PLCipher(const void* input, uint64_t length, const void* key, uint64_t keyLength, int32_t direction,
                  uint64_t* outputLength, int32_t algorithm);
uint8_t* PLCipherAES(const void* input, uint64_t length, const void* key, uint64_t keyLength, int32_t direction,
                     uint64_t* outputLength);
uint8_t* PLCipherDES(const void* input, uint64_t length, const void* key, uint64_t keyLength, int32_t direction,
                     uint64_t* outputLength);

// A new 20-byte block with HMAC-SHA1 of the data under the key. A null pointer
// or a zero length: kPLErrorInvalidArgument; a failed allocation
// kPLErrorFailed; both null.
uint8_t* PLHmacSHA1(const void* data, uint64_t length, const void* key, uint64_t keyLength, uint64_t* resultLength);

// True when the signature (EMSA-PKCS1-v1_5 with SHA-256, exactly the key's
// modulus length) over the data verifies with the key, a DER
// SubjectPublicKeyInfo of an RSA key: SEQUENCE, the rsaEncryption algorithm
// identifier with NULL parameters, BIT STRING with no unused bits, then the
// RSAPublicKey to the key's end. A null pointer or a zero length:
// kPLErrorInvalidArgument, false; every other failure false without a code.
bool PLVerifySignature(const void* data, uint64_t length, const void* signature, uint64_t signatureLength,
                       const void* key, uint64_t keyLength);
