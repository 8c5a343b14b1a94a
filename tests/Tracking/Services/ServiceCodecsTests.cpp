#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "Platform/Folders.h"
#include "Tracking/Services/ServiceCodecs.h"
#include "Tracking/Services/ServiceSettings.h"

using namespace VRIX;

namespace
{
std::string Text(const KitString& text)
{
    return std::string(text.c_str(), text.length());
}

std::string Decoded(const char* text, bool& ok)
{
    KitVector<uint8_t> out;
    ok = base64Decode(text, std::strlen(text), out);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}
}

// RFC 4648's test vectors, both ways, with and without padding.
TEST(ServiceCodecs, Base64MatchesTheRfcVectors)
{
    const struct
    {
        const char* plain;
        const char* padded;
        const char* unpadded;
    } cases[] = {
        {"", "", ""},           {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"}, {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& c : cases)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.plain);
        EXPECT_EQ(Text(base64Encode(bytes, std::strlen(c.plain), true)), c.padded);
        EXPECT_EQ(Text(base64Encode(bytes, std::strlen(c.plain), false)), c.unpadded);
        bool ok = false;
        EXPECT_EQ(Decoded(c.padded, ok), c.plain);
        EXPECT_TRUE(ok) << c.padded;
    }
}

TEST(ServiceCodecs, Base64DecodingSkipsForeignCharactersAndRefusesBadPadding)
{
    bool ok = false;
    EXPECT_EQ(Decoded("Zm9v\nYm\r\nFy", ok), "foobar");
    EXPECT_TRUE(ok);
    EXPECT_EQ(Decoded("Zg*=*=", ok), "f");
    EXPECT_TRUE(ok);
    // Three "=" are refused, and so is a count that is no multiple of four.
    for (const char* bad : {"Zg===", "Z===", "Zg=", "Zm9vY", "Zm9vYmF"})
    {
        Decoded(bad, ok);
        EXPECT_FALSE(ok) << bad;
    }
}

TEST(ServiceCodecs, DigestsAreLowerCaseHex)
{
    const auto* abc = reinterpret_cast<const uint8_t*>("abc");
    EXPECT_EQ(Text(digestHex(abc, 3)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Text(digestHexSha(abc, 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Text(digestHex(nullptr, 0)), "d41d8cd98f00b204e9800998ecf8427e");
}

// The signature against OpenSSL's HMAC-SHA1 over the string built by hand:
// with a body, and without one (the MD5 of nothing, and the empty extra
// text of the usage events leaving an empty line).
TEST(ServiceCodecs, SignRequestIsHmacSha1OfTheJoinedFields)
{
    const char* secret = "0123456789abcdef0123456789abcdef01234567";
    const std::string body = "{\"a\":1}";
    const struct
    {
        const uint8_t* body;
        uint64_t length;
        const char* extra;
        std::string joined;
    } cases[] = {
        {reinterpret_cast<const uint8_t*>(body.data()), body.size(), "token-1",
         "POST\n" + Text(digestHex(reinterpret_cast<const uint8_t*>(body.data()), body.size())) +
             "\napplication/json\nThu, 31 Dec 2026 20:00:00 GMT\ntoken-1\n/v1/query"},
        {nullptr, 0, "",
         "POST\nd41d8cd98f00b204e9800998ecf8427e\napplication/json\nThu, 31 Dec 2026 20:00:00 GMT\n\n/v1/query"},
    };
    for (const auto& c : cases)
    {
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int macLength = 0;
        HMAC(EVP_sha1(), secret, static_cast<int>(std::strlen(secret)),
             reinterpret_cast<const unsigned char*>(c.joined.data()), c.joined.size(), mac, &macLength);
        ASSERT_EQ(macLength, 20u);
        const KitString expected = base64Encode(mac, macLength, true);
        EXPECT_EQ(Text(signRequest("POST", "application/json", "/v1/query", "Thu, 31 Dec 2026 20:00:00 GMT", c.body,
                                   c.length, c.extra, secret)),
                  Text(expected));
    }
    EXPECT_EQ(Text(signRequest("POST", "a", "/", "d", nullptr, 0, "", "")), "");
}

// The settings come from "services.cfg" in the kit's data folder (keys in
// base64), are empty without it, and those set stand until forgotten.
TEST(ServiceSettingsFile, ReadFromTheKitsDataFolderOrEmpty)
{
    const std::filesystem::path caches =
        std::filesystem::temp_directory_path() / ("h1-settings-" + std::to_string(getpid()));
    std::filesystem::create_directories(caches / "VRIX");
    SetCachesPath(caches.string().c_str());
    SetServiceSettings(nullptr);
    EXPECT_TRUE(GetServiceSettings().documentKey.empty());
    EXPECT_TRUE(GetServiceSettings().secretKey.empty());
    std::ofstream(caches / "VRIX" / "services.cfg") << "document_key = AQIDBAUGBwg=\nsecret_key = abc\n"
                                                       "config_server_url = https://config.example/\n";
    const ServiceSettings read = GetServiceSettings();
    ASSERT_EQ(read.documentKey.size(), 8u);
    EXPECT_EQ(read.documentKey[7], 8);
    EXPECT_EQ(Text(read.secretKey), "abc");
    EXPECT_EQ(Text(read.configServerUrl), "https://config.example/");
    EXPECT_TRUE(read.recoConfigKey.empty());
    ServiceSettings set;
    set.accessKey = "given";
    SetServiceSettings(&set);
    EXPECT_EQ(Text(GetServiceSettings().accessKey), "given");
    EXPECT_TRUE(GetServiceSettings().documentKey.empty());
    SetServiceSettings(nullptr);
    SetCachesPath(nullptr);
    std::filesystem::remove_all(caches);
}
