#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Services/CloudRecoAnswer.h"
#include "Tracking/Services/ServiceSettings.h"
#include "Tracking/Services/VisualSearchNode.h"
#include "fuzz/FuzzKeys.h"
#include "tests/support/CloudRecoAnswers.h"

// The recognition service's answer as the client meets it, with the HTTP
// status it came with. The first byte chooses the answer: even, the bytes as
// they are (with bit 1 set, followed by spaces to one byte past the cap of
// an answer: well formed, yet too long to be read); odd, the bytes are cut at zero bytes into a target id, a name,
// the tracking image, the application's text and one more signed member's
// text, and the harness writes an answer of one to three matches whose
// metadata it signs with the metadata key it installed, so the signature
// check passes and the target data is read. The second byte picks the
// status and the number of matches. The query read then goes with its
// client code to a recognition node's response handling (target images
// decoded, results cached), and the node's poll, results and blacklist
// snapshot are read. An answer past the transfer's cap is never read.
namespace
{
const int32_t kStatuses[] = {0, 200, 204, 400, 401, 403, 404, 405, 413, 422, 500, 502, 503, 302, 599, 600};

EVP_PKEY* MetadataKey()
{
    static EVP_PKEY* const key = InstallFuzzPublicKey(VRIX::kMetadataKeyIndex);
    return key;
}

std::vector<std::string> Pieces(const uint8_t* data, size_t size, size_t count)
{
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0 && pieces.size() < count)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    pieces.resize(count);
    return pieces;
}

std::string SignedAnswer(const uint8_t* data, size_t size, uint8_t choice)
{
    using namespace orvex::test;
    const std::vector<std::string> pieces = Pieces(data, size, 5);
    const uint8_t salt = size > 0 ? data[0] : 0;
    std::vector<MetadataMember> members =
        TargetMetadata(pieces[1], std::to_string(salt) + ".50", salt, pieces[2], salt & 1 ? nullptr : &pieces[3]);
    members.push_back({"extra", JsonQuoted(pieces[4]), pieces[4]});
    const std::string metadata = SignedMetadata(members, [](const std::string& text) {
        return FuzzSign(MetadataKey(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    });
    const std::string record = "{\"target_id\":" + JsonQuoted(pieces[0]) +
                               ",\"target_timestamp\":" + std::to_string(salt * 16777259u) +
                               ",\"metadata\":" + JsonQuoted(metadata) + "}";
    std::string answer = "{\"transaction_id\":" + JsonQuoted(pieces[4]) + ",\"result_code\":" + JsonQuoted(pieces[3]);
    const unsigned matches = (choice >> 4) % 4;
    if (matches == 0)
        return answer + ",\"target_record\":" + record + "}";
    answer += ",\"results\":[";
    for (unsigned i = 0; i < matches; ++i)
        answer += (i ? "," : "") + std::string("{\"reco_confidence\":") + std::to_string(salt * 7 + i) +
                  ",\"target_record\":" + record + "}";
    return answer + "]}";
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    MetadataKey();
    if (size < 2)
        return 0;
    const bool sign = (data[0] & 1) != 0;
    const int32_t status = kStatuses[data[1] % 16];
    std::string answer = sign ? SignedAnswer(data + 2, size - 2, data[1])
                              : std::string(reinterpret_cast<const char*>(data + 2), size - 2);
    const bool oversized = !sign && (data[0] & 2) != 0;
    if (oversized && answer.size() <= kCloudRecoAnswerMaxBytes)
        answer.append(kCloudRecoAnswerMaxBytes + 1 - answer.size(), ' ');

    auto* answered = new CloudRecoQuery();
    CloudRecoQuery& query = *answered;
    const bool read = ParseCloudRecoAnswer(query, reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
    // Past the cap nothing is read, however well formed.
    if (read && answer.size() > kCloudRecoAnswerMaxBytes)
        __builtin_trap();
    // What the harness signed is well-formed throughout: within the cap it
    // must read, with every match's target data.
    if (sign && answer.size() <= kCloudRecoAnswerMaxBytes && (!read || query.matches().empty()))
        __builtin_trap();
    for (const CloudRecoMatch* match : query.matches())
        if (sign && match->targetData == nullptr)
            __builtin_trap();
    volatile uint64_t seen = static_cast<uint64_t>(CloudRecoClientCode(status, query.resultCode)) + read;
    for (const CloudRecoMatch* match : query.matches())
    {
        seen = seen + match->confidence + match->timestamp + match->targetId.length();
        if (const CloudRecoTargetData* target = match->targetData)
        {
            seen = seen + target->name.length() + target->trackingRating + target->applicationMetadata.length() +
                   static_cast<uint64_t>(target->width != target->width);
            if (target->trackingImage)
                for (uint64_t i = 0; i < target->trackingImage->size(); ++i)
                    seen = seen + target->trackingImage->data()[i];
        }
    }
    const int32_t code = status == 0 ? 15 : CloudRecoClientCode(status, query.resultCode);
    SmartPtr<BaseNode> node(new VisualSearch());
    auto& typed = *static_cast<VisualSearch*>(node.get());
    IVisualSearch* search = node->findInterface<IVisualSearch>();
    search->setResultFilter(KitString("blacklisted"), 7, true);
    typed.responseListener()->onCloudRecoResponse(code, answered);  // the node's now
    const int32_t update = search->updateResults();
    if (code == 0 && update != kVisualSearchResults && update != kVisualSearchResponded)
        __builtin_trap();
    for (int32_t i = 0; i < search->resultCount(); ++i)
    {
        const SmartPtr<ImageTargets::TargetSearchResult> result = search->result(i);
        if (const ImageBufferOf<uint8_t>* image = result->trackingImage())
            if (image->width() % 8 != 0 || image->height() % 8 != 0)
                __builtin_trap();  // padded to multiples of 8
        seen = seen + result->targetId().length();
    }
    const SmartPtr<BlacklistSnapshot> snapshot = typed.targetCache().snapshot();
    seen = seen + snapshot->entries.size();
    (void)seen;
    return 0;
}
