/*
 * Checks the digests, ciphers, HMAC and signature verification of the platform layer against
 * published vectors, round trips and refused input. Results come back as blocks that the caller
 * must free, with their size in an out parameter, so a helper turns a block into hex and frees it
 * in one step. The last-error code is shared state: tests set it to a known value first, because
 * some refusals set a code and others leave it alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "tests/support/KitZipFixtures.h"

namespace
{
// Writes two lower-case digits per byte, high half first, so expected strings must be lower case
// too.
std::string Hex(const uint8_t* bytes, uint64_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint64_t i = 0; i < length; ++i)
    {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Reads two digits at a time, so a last odd digit is dropped: "abc" gives the single byte 0xab.
// std::stoi throws on a pair such as "zz".
std::vector<uint8_t> FromHex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The block's hex, freeing it.
std::string Take(uint8_t* block, const uint64_t& length)
{
    // The length comes in by reference because callers write Take(PLDigest(..., &length, ...),
    // length): the order of evaluation is unspecified, and a copy could be taken before the call
    // has filled it in. A null block becomes text, so a refused call fails the comparison instead
    // of crashing.
    if (block == nullptr)
        return "<null>";
    std::string text = Hex(block, length);
    PLFree(block);
    return text;
}
}

TEST(PlatformCrypto, DigestsFollowTheStandardVectors)
{
    struct Case
    {
        const char* name;
        const char* message;
        const char* digest;
    };
    // Later checks pick rows by index (1, 2 and 4 are "abc" rows), so a new row belongs at the
    // end.
    const Case cases[] = {
        {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Case& c : cases)
    {
        uint64_t length = 0;
        EXPECT_EQ(c.digest, Take(PLDigest(c.message, std::strlen(c.message), &length, c.name), length)) << c.name;
    }
    uint64_t length = 0;
    EXPECT_EQ(cases[4].digest, Take(PLDigestSHA256("abc", 3, &length), length));
    EXPECT_EQ(32u, length);
    EXPECT_EQ(cases[2].digest, Take(PLDigestSHA1("abc", 3, &length), length));
    EXPECT_EQ(cases[1].digest, Take(PLDigestMD5("abc", 3, &length), length));
}

TEST(PlatformCrypto, DigestRefusals)
{
    uint64_t length = 0;
    PLGetLastError();
    // A lower-case name is unknown: null, and the last error is left alone.
    PLSetLastError(kPLErrorTimedOut);
    EXPECT_EQ(nullptr, PLDigest("abc", 3, &length, "sha1"));
    EXPECT_EQ(kPLErrorTimedOut, PLGetLastError());
    // Unlike the unknown name, a null message or a null length pointer does set a code.
    EXPECT_EQ(nullptr, PLDigest(nullptr, 3, &length, "SHA1"));
    EXPECT_EQ(kPLErrorInvalidArgument, PLGetLastError());
    EXPECT_EQ(nullptr, PLDigest("abc", 3, nullptr, "SHA1"));
    EXPECT_EQ(kPLErrorInvalidArgument, PLGetLastError());
}

TEST(PlatformCrypto, AesPaddingSizesAndRoundTrip)
{
    const std::vector<uint8_t> key = FromHex("000102030405060708090a0b0c0d0e0f");
    const std::vector<uint8_t> plain = FromHex("00112233445566778899aabbccddeeff");
    uint64_t length = 0;
    // FIPS-197: one full block gains a whole padding block.
    uint8_t* cipher = PLCipherAES(plain.data(), 16, key.data(), 16, kPLCipherEncrypt, &length);
    ASSERT_NE(nullptr, cipher);
    EXPECT_EQ(32u, length);
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", Hex(cipher, 16));
    // A second length variable is needed: length still holds the 32 cipher bytes that go in, while
    // back receives the 16 plain bytes.
    uint64_t back = 0;
    EXPECT_EQ(Hex(plain.data(), 16), Take(PLCipherAES(cipher, length, key.data(), 16, 0, &back), back));
    PLFree(cipher);

    // 15 bytes encrypt to 16 and decrypt to the 15.
    cipher = PLCipherAES(plain.data(), 15, key.data(), 16, kPLCipherEncrypt, &length);
    ASSERT_NE(nullptr, cipher);
    EXPECT_EQ(16u, length);
    // Mode 2 must decrypt just as mode 0 does.
    EXPECT_EQ(Hex(plain.data(), 15), Take(PLCipherAES(cipher, 16, key.data(), 16, 2, &back), back));
    EXPECT_EQ(15u, back);
    // A damaged last block has bad padding: null without a code.
    cipher[15] ^= 0x5A;
    // Changing one cipher byte scrambles the whole decrypted block, its padding included. The
    // inputs are fixed, so each run gives the same outcome.
    PLSetLastError(kPLErrorNone);
    EXPECT_EQ(nullptr, PLCipherAES(cipher, 16, key.data(), 16, 0, &back));
    EXPECT_EQ(kPLErrorNone, PLGetLastError());
    PLFree(cipher);

    // The other key sizes work, a 17-byte key does not.
    const std::vector<uint8_t> longKey(32, 7);
    for (uint64_t size : {24u, 32u})
    {
        cipher = PLCipherAES(plain.data(), 5, longKey.data(), size, kPLCipherEncrypt, &length);
        EXPECT_EQ(16u, length);
        EXPECT_EQ(Hex(plain.data(), 5), Take(PLCipherAES(cipher, length, longKey.data(), size, 0, &back), back));
        PLFree(cipher);
    }
    // The code was last reset before the damaged block, so the round trips in between must not set
    // one either.
    EXPECT_EQ(nullptr, PLCipherAES(plain.data(), 5, longKey.data(), 17, kPLCipherEncrypt, &length));
    EXPECT_EQ(kPLErrorNone, PLGetLastError());
}

TEST(PlatformCrypto, DesVectorAndKeyLength)
{
    const std::vector<uint8_t> key = FromHex("133457799bbcdff1");
    const std::vector<uint8_t> plain = FromHex("0123456789abcdef");
    uint64_t length = 0;
    uint8_t* cipher = PLCipherDES(plain.data(), 8, key.data(), 8, kPLCipherEncrypt, &length);
    ASSERT_NE(nullptr, cipher);
    // Eight bytes fill a DES block, so padding adds a second one: 8 becomes 16.
    EXPECT_EQ(16u, length);
    EXPECT_EQ("85e813540f0ab405", Hex(cipher, 8));
    uint64_t back = 0;
    EXPECT_EQ(Hex(plain.data(), 8), Take(PLCipherDES(cipher, length, key.data(), 8, 0, &back), back));
    PLFree(cipher);
    // A 16-byte key is refused without a code.
    const std::vector<uint8_t> longKey(16, 1);
    PLSetLastError(kPLErrorNone);
    EXPECT_EQ(nullptr, PLCipherDES(plain.data(), 8, longKey.data(), 16, kPLCipherEncrypt, &length));
    EXPECT_EQ(kPLErrorNone, PLGetLastError());
}

TEST(PlatformCrypto, CipherAndHmacArgumentChecks)
{
    const uint8_t key[16] = {};
    uint64_t length = 0;
    struct Case
    {
        const void* input;
        uint64_t length;
        const void* key;
        uint64_t keyLength;
        uint64_t* out;
    };
    // Each row breaks one argument and keeps the others valid, so a refusal can be traced to it.
    // The key array also serves as input, since any non-null bytes will do.
    const Case cases[] = {{nullptr, 4, key, 16, &length},
                          {key, 0, key, 16, &length},
                          {key, 4, nullptr, 16, &length},
                          {key, 4, key, 0, &length},
                          {key, 4, key, 16, nullptr}};
    for (const Case& c : cases)
    {
        PLSetLastError(kPLErrorNone);
        EXPECT_EQ(nullptr, PLCipherAES(c.input, c.length, c.key, c.keyLength, kPLCipherEncrypt, c.out));
        EXPECT_EQ(kPLErrorInvalidArgument, PLGetLastError());
        EXPECT_EQ(nullptr, PLHmacSHA1(c.input, c.length, c.key, c.keyLength, c.out));
        EXPECT_EQ(kPLErrorInvalidArgument, PLGetLastError());
    }
    // RFC 2202, test case 2.
    const char* data = "what do ya want for nothing?";
    EXPECT_EQ("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
              Take(PLHmacSHA1(data, std::strlen(data), "Jefe", 4, &length), length));
    EXPECT_EQ(20u, length);
}

TEST(PlatformCrypto, SignatureVerification)
{
    const orvex::test::KitSigningKey& signer = orvex::test::KitSigningKey::Instance();
    const std::vector<uint8_t>& key = signer.PublicKeyInfo();
    ASSERT_GT(key.size(), 270u);
    const std::string message = "the central directory of an archive";
    const uint8_t* data = reinterpret_cast<const uint8_t*>(message.data());
    std::vector<uint8_t> signature = signer.Sign(data, message.size());
    ASSERT_EQ(256u, signature.size());
    EXPECT_TRUE(PLVerifySignature(data, message.size(), signature.data(), 256, key.data(), key.size()));

    // One changed byte of the data or of the signature; a short signature.
    std::string changed = message;
    changed[3] ^= 1;
    EXPECT_FALSE(PLVerifySignature(changed.data(), changed.size(), signature.data(), 256, key.data(), key.size()));
    signature[100] ^= 1;
    EXPECT_FALSE(PLVerifySignature(data, message.size(), signature.data(), 256, key.data(), key.size()));
    // The same flip again restores the signature. The key checks below rely on that: with a bad
    // signature each key would be refused anyway.
    signature[100] ^= 1;
    PLSetLastError(kPLErrorNone);
    EXPECT_FALSE(PLVerifySignature(data, message.size(), signature.data(), 255, key.data(), key.size()));
    EXPECT_EQ(kPLErrorNone, PLGetLastError());

    // Key layouts the check refuses: a non-zero unused-bits byte, another
    // algorithm, a bad first tag, a cut key; an empty argument sets code 2.
    const std::vector<uint8_t> bitString(key.begin(), key.end());
    size_t unusedBits = 0;
    // Finds the BIT STRING tag and steps over its length field to the unused-bits byte. A length
    // byte below 0x80 is the whole field; 0x82 means two more bytes follow, so a tag at 19 gives
    // 19 + 2 + 2 = 23. Starting at 17 keeps an earlier 0x03 from being taken for the tag.
    for (size_t i = 17; i + 1 < bitString.size(); ++i)
        if (bitString[i] == 0x03)
        {
            unusedBits = i + (bitString[i + 1] < 0x81 ? 2 : bitString[i + 1] - 0x80 + 2);
            break;
        }
    ASSERT_GT(unusedBits, 0u);
    ASSERT_EQ(0, bitString[unusedBits]);
    // Uses the intact data and signature, which leaves the key as the sole reason for a refusal.
    auto refused = [&](std::vector<uint8_t> broken) {
        return !PLVerifySignature(data, message.size(), signature.data(), 256, broken.data(), broken.size());
    };
    std::vector<uint8_t> broken = key;
    broken[unusedBits] = 1;
    EXPECT_TRUE(refused(broken));
    broken = key;
    broken[unusedBits - 7] ^= 1;  // inside the algorithm identifier
    EXPECT_TRUE(refused(broken));
    broken = key;
    broken[0] = 0x31;
    EXPECT_TRUE(refused(broken));
    EXPECT_TRUE(refused(std::vector<uint8_t>(key.begin(), key.begin() + 30)));
    // One byte short: the lengths inside the key now reach past its end. The next key is a lone
    // tag without any length.
    EXPECT_TRUE(refused(std::vector<uint8_t>(key.begin(), key.end() - 1)));
    EXPECT_TRUE(refused(std::vector<uint8_t>(1, 0x30)));
    PLSetLastError(kPLErrorNone);
    // Empty data is an argument error with a code, whereas the short signature above failed
    // without one.
    EXPECT_FALSE(PLVerifySignature(data, 0, signature.data(), 256, key.data(), key.size()));
    EXPECT_EQ(kPLErrorInvalidArgument, PLGetLastError());
    EXPECT_FALSE(PLVerifySignature(data, message.size(), nullptr, 256, key.data(), key.size()));
    EXPECT_EQ(kPLErrorInvalidArgument, PLGetLastError());
}
