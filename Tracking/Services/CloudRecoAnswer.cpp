#include "Tracking/Services/CloudRecoAnswer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Services/JsonAnswers.h"
#include "Tracking/Services/ServiceCodecs.h"
#include "Tracking/Services/ServiceSettings.h"

namespace VRIX
{
namespace
{
// Under the cap and the memory limit.
bool ParseRecoJson(const char* text, uint64_t length, ParsedJson& parsed)
{
    return length <= kCloudRecoAnswerMaxBytes && ParseJsonText(text, length, kCloudRecoJsonMemoryLimit, parsed);
}

bool IsRecoString(const json_value* value)
{
    return value != nullptr && value->type == json_string;
}

bool IsRecoInteger(const json_value* value)
{
    return value != nullptr && value->type == json_integer;
}

bool DecodeRecoBase64(const json_value& text, KitVector<uint8_t>& out)
{
    return base64Decode(text.u.string.ptr, text.u.string.length, out);
}

// The signature covers the values of every other member, in the byte order
// of their names, written without separators; a value the service never
// signs (an array, an object, null) fails.
bool VerifyMetadataSignature(const json_value& metadata)
{
    if (metadata.type != json_object)
        return false;
    const json_value* signatureText = JsonMember(metadata, "signature");
    KitVector<uint8_t> signature;
    if (!IsRecoString(signatureText) || !DecodeRecoBase64(*signatureText, signature) || signature.empty())
        return false;
    KitVector<const json_object_entry*> members;
    for (unsigned int i = 0; i < metadata.u.object.length; ++i)
    {
        const json_object_entry& entry = metadata.u.object.values[i];
        if (entry.value == signatureText)
            continue;
        if (!members.pushBack(&entry))
            return false;
    }
    std::stable_sort(members.begin(), members.end(), [](const json_object_entry* a, const json_object_entry* b) {
        const int order = std::memcmp(a->name, b->name, std::min(a->name_length, b->name_length));
        return order != 0 ? order < 0 : a->name_length < b->name_length;
    });
    KitString text;
    // A double's "%.2f" is at most 309 digits, a sign, the point and two.
    char number[400];
    for (const json_object_entry* entry : members)
    {
        const json_value& value = *entry->value;
        switch (value.type)
        {
            case json_integer:
                std::snprintf(number, sizeof(number), "%" PRId64, static_cast<int64_t>(value.u.integer));
                text.append(number, std::strlen(number));
                break;
            case json_double:
                std::snprintf(number, sizeof(number), "%.2f", value.u.dbl);
                text.append(number, std::strlen(number));
                break;
            case json_string:
                text.append(value.u.string.ptr, value.u.string.length);
                break;
            case json_boolean:
                text.append(value.u.boolean ? "true" : "false", value.u.boolean ? 4 : 5);
                break;
            default:
                return false;
        }
    }
    KitVector<uint8_t> key;
    if (!ReadPublicKey(kMetadataKeyIndex, key))
        return false;
    // An empty text is signed too; the platform refuses a zero length.
    static const char kNothing = 0;
    const bool verified = PLVerifySignature(text.empty() ? &kNothing : text.c_str(), text.length(), signature.data(),
                                            signature.size(), key.data(), key.size());
    if (!verified)
        PLGetLastError();
    return verified;
}

// One target record into the match; false when it does not read.
bool ReadTargetRecord(const json_value& record, CloudRecoMatch& match)
{
    const json_value* id = JsonMember(record, "target_id");
    const json_value* timestamp = JsonMember(record, "target_timestamp");
    if (!IsRecoString(id) || !IsRecoInteger(timestamp))
        return false;
    match.targetId.assign(id->u.string.ptr, id->u.string.length);
    match.timestamp = static_cast<uint32_t>(timestamp->u.integer);
    const json_value* metadataText = JsonMember(record, "metadata");
    if (!IsRecoString(metadataText))
        return true;
    ParsedJson metadata;
    if (!ParseRecoJson(metadataText->u.string.ptr, metadataText->u.string.length, metadata) ||
        !VerifyMetadataSignature(*metadata.root))
        return false;
    const json_value* name = JsonMember(*metadata.root, "name");
    const json_value* width = JsonMember(*metadata.root, "width");
    const json_value* rating = JsonMember(*metadata.root, "tracking_rating");
    const json_value* image = JsonMember(*metadata.root, "tracking_image");
    const json_value* application = JsonMember(*metadata.root, "application_metadata");
    if (!IsRecoString(name) || width == nullptr || width->type != json_double || !IsRecoInteger(rating) ||
        !IsRecoString(image) || (application != nullptr && !IsRecoString(application)))
        return false;
    KitVector<uint8_t> imageBytes;
    if (!DecodeRecoBase64(*image, imageBytes))
        return false;
    CloudRecoTargetData* data = new CloudRecoTargetData;
    data->name.assign(name->u.string.ptr, name->u.string.length);
    data->width = width->u.dbl;
    data->trackingRating = static_cast<uint8_t>(rating->u.integer);
    if (!imageBytes.empty())
    {
        data->trackingImage = CopyToMemoryBuffer(imageBytes.data(), imageBytes.size());
        if (!data->trackingImage)
        {
            delete data;
            return false;
        }
    }
    KitVector<uint8_t> applicationBytes;
    if (application != nullptr && DecodeRecoBase64(*application, applicationBytes))
        data->applicationMetadata.assign(reinterpret_cast<const char*>(applicationBytes.data()),
                                         applicationBytes.size());
    delete match.targetData;
    match.targetData = data;
    return true;
}

// A new match of the record; false when it does not read or cannot be kept
// (the matches before it stay).
bool AddRecoMatch(CloudRecoQuery& query, const json_value& record, uint8_t confidence)
{
    CloudRecoMatch* match = new CloudRecoMatch;
    match->confidence = confidence;
    if (!ReadTargetRecord(record, *match))
    {
        delete match;
        return false;
    }
    return query.addMatch(match);
}
}

bool CloudRecoQuery::addMatch(CloudRecoMatch* match)
{
    if (!m_Matches.pushBack(match))
    {
        delete match;
        return false;
    }
    return true;
}

void CloudRecoQuery::clearMatches()
{
    for (CloudRecoMatch* match : m_Matches)
        delete match;
    m_Matches.clear();
}

bool ParseCloudRecoAnswer(CloudRecoQuery& query, const uint8_t* bytes, uint64_t length)
{
    ParsedJson answer;
    if (!ParseRecoJson(reinterpret_cast<const char*>(bytes), length, answer) || answer.root->type != json_object)
        return false;
    const json_value* transaction = JsonMember(*answer.root, "transaction_id");
    const json_value* resultCode = JsonMember(*answer.root, "result_code");
    if (!IsRecoString(transaction) || !IsRecoString(resultCode))
        return false;
    query.clearMatches();
    query.transactionId.assign(transaction->u.string.ptr, transaction->u.string.length);
    query.resultCode.assign(resultCode->u.string.ptr, resultCode->u.string.length);
    KitLogger::instance().infof("Completed CloudReco transaction with ID '%s'", query.transactionId.c_str());
    const json_value* results = JsonMember(*answer.root, "results");
    if (results != nullptr && results->type == json_array)
    {
        for (unsigned int i = 0; i < results->u.array.length; ++i)
        {
            const json_value& element = *results->u.array.values[i];
            const json_value* confidence = JsonMember(element, "reco_confidence");
            const json_value* record = JsonMember(element, "target_record");
            if (!IsRecoInteger(confidence) || record == nullptr || record->type != json_object)
                return false;
            if (!AddRecoMatch(query, *record, static_cast<uint8_t>(confidence->u.integer)))
                return false;
        }
        return true;
    }
    const json_value* record = JsonMember(*answer.root, "target_record");
    if (record == nullptr || record->type != json_object)
        return true;
    return AddRecoMatch(query, *record, 100);
}

int32_t CloudRecoClientCode(int32_t httpStatus, const KitString& resultCode)
{
    switch (httpStatus)
    {
        case 0:
            return 15;
        case 200:
        case 204:
            return 0;
        case 400:
            return 7;
        case 401:
            return 8;
        case 403:
            if (resultCode.equals("RequestTimeTooSkewed"))
                return 1;
            if (resultCode.equals("InactiveTarget"))
                return 2;
            if (resultCode.equals("InactiveProject"))
                return 3;
            if (resultCode.equals("UnsupportedApiVersion"))
                return 4;
            return 13;
        case 404:
            return resultCode.equals("UnknownTarget") ? 5 : 7;
        case 405:
            return 9;
        case 413:
            return 10;
        case 422:
            return resultCode.equals("BadImage") ? 6 : 13;
        case 500:
            return 11;
        case 503:
            return 12;
        default:
            return httpStatus > 500 && httpStatus < 600 ? 14 : 13;
    }
}
}
