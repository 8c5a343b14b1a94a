#pragma once
// Recognition service answers for the kit's tests and harnesses: metadata
// signed as the service signs it (the values of every member but the
// signature, in the byte order of their names, no separators) with the
// process's signing key (KitZipFixtures) installed as the kit's metadata
// key, and JSON text quoting. Header only; link orvex_test_support.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/Services/ServiceCodecs.h"
#include "Tracking/Services/ServiceSettings.h"
#include "tests/support/KitZipFixtures.h"

namespace orvex::test
{
// The signing key as key 3 while it lives.
class InstalledMetadataKey
{
public:
    InstalledMetadataKey()
    {
        const std::vector<uint8_t>& key = KitSigningKey::Instance().PublicKeyInfo();
        PLSetPublicKey(VRIX::kMetadataKeyIndex, key.data(), static_cast<uint32_t>(key.size()));
    }
    ~InstalledMetadataKey() { PLSetPublicKey(VRIX::kMetadataKeyIndex, nullptr, 0); }
    InstalledMetadataKey(const InstalledMetadataKey&) = delete;
    InstalledMetadataKey& operator=(const InstalledMetadataKey&) = delete;
};

// A member as written in the metadata and as its value enters the signed text.
struct MetadataMember
{
    std::string name;
    std::string json;
    std::string signedText;
};

inline std::string JsonQuoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c < 0x20)
        {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", c);
            out += escape;
        }
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

inline std::string Base64(const std::string& bytes)
{
    const VRIX::KitString text =
        VRIX::base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
    return std::string(text.c_str(), text.length());
}

// The metadata object's text with its "signature" over the members.
inline std::string SignedMetadata(std::vector<MetadataMember> members)
{
    std::vector<MetadataMember> sorted = members;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MetadataMember& a, const MetadataMember& b) { return a.name < b.name; });
    std::string text;
    for (const MetadataMember& member : sorted)
        text += member.signedText;
    const std::vector<uint8_t> signature =
        KitSigningKey::Instance().Sign(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::string out = "{";
    for (const MetadataMember& member : members)
        out += JsonQuoted(member.name) + ":" + member.json + ",";
    return out + "\"signature\":" + JsonQuoted(Base64(std::string(signature.begin(), signature.end()))) + "}";
}

// A target's metadata members: name, width, rating, the image bytes and,
// when given, the application's text.
inline std::vector<MetadataMember> TargetMetadata(const std::string& name, const std::string& width, int rating,
                                                   const std::string& image, const std::string* application)
{
    std::vector<MetadataMember> members = {
        {"name", JsonQuoted(name), name},
        {"width", width, width},
        {"tracking_rating", std::to_string(rating), std::to_string(rating)},
        {"tracking_image", JsonQuoted(Base64(image)), Base64(image)},
    };
    if (application != nullptr)
        members.push_back({"application_metadata", JsonQuoted(Base64(*application)), Base64(*application)});
    return members;
}
}
