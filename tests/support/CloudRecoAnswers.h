#pragma once
// Recognition service answers for the kit's tests and harnesses: metadata
// signed as the service signs it (the values of every member but the
// signature, in the byte order of their names, no separators) by the
// caller's signer, and JSON text quoting. Header only.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Tracking/Services/ServiceCodecs.h"

namespace orvex::test
{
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

// The metadata object's text with its "signature" over the members; the
// signer gives the signature of a text.
template<class Signer>
std::string SignedMetadata(const std::vector<MetadataMember>& members, Signer sign)
{
    std::vector<MetadataMember> sorted = members;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MetadataMember& a, const MetadataMember& b) { return a.name < b.name; });
    std::string text;
    for (const MetadataMember& member : sorted)
        text += member.signedText;
    const std::vector<uint8_t> signature = sign(text);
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
