#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The system's message digests (MD5, SHA-1 and SHA-256), here over OpenSSL.
// The hardware-statistics report signs its fields with MD5; the download
// cache names its folders by SHA-1; the tracking kit's digests use all three.
namespace orvex::platform
{
const size_t kMD5DigestLength = 16;
const size_t kSHA1DigestLength = 20;
const size_t kSHA256DigestLength = 32;

// The digest of length bytes at data; false only when the library fails.
bool MD5Digest(const void* data, size_t length, uint8_t out[kMD5DigestLength]);
bool SHA1Digest(const void* data, size_t length, uint8_t out[kSHA1DigestLength]);
bool SHA256Digest(const void* data, size_t length, uint8_t out[kSHA256DigestLength]);

// The digests as lower-case hexadecimal text, two digits per byte in order
// (32 and 40 characters).
std::string MD5HexDigest(const std::string& text);
std::string SHA1HexDigest(const std::string& text);
}
