#pragma once
#include <cstdint>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

// What the recognition service answers to a query, read from its JSON: the
// transaction, its result code and the matched targets, each target's data
// checked against the signature the service made over it (key 3). The
// records are filled by the thread that reads the answer and then handed on.
namespace VRIX
{
// An answer longer than this is not read: the requests cap the transfer at
// it, and the reader refuses a longer one handed to it.
constexpr uint64_t kCloudRecoAnswerMaxBytes = 2u << 20;
// What json-parser may allocate for one answer or one metadata text.
constexpr uint64_t kCloudRecoJsonMemoryLimit = 64u << 20;

// A target's data: the tracking image as sent (a JPEG, decoded by whoever
// makes the target), its name, width, rating and the application's text.
struct CloudRecoTargetData
{
    SmartPtr<KitMemoryBuffer> trackingImage;
    KitString name;
    double width = 0;
    uint8_t trackingRating = 0;
    KitString applicationMetadata;  // decoded; empty when absent or not base64
};

class CloudRecoMatch
{
public:
    CloudRecoMatch() = default;
    ~CloudRecoMatch() { delete targetData; }
    CloudRecoMatch(const CloudRecoMatch&) = delete;
    CloudRecoMatch& operator=(const CloudRecoMatch&) = delete;

    KitString targetId;
    uint8_t confidence = 0;  // the low byte of "reco_confidence"; 100 for a lone match
    uint32_t timestamp = 0;
    CloudRecoTargetData* targetData = nullptr;  // owned; null when the match carries none
};

class CloudRecoQuery
{
public:
    CloudRecoQuery() = default;
    ~CloudRecoQuery() { clearMatches(); }
    CloudRecoQuery(const CloudRecoQuery&) = delete;
    CloudRecoQuery& operator=(const CloudRecoQuery&) = delete;

    // Takes the match; false (the match deleted) when the list cannot grow.
    bool addMatch(CloudRecoMatch* match);
    void clearMatches();
    const KitVector<CloudRecoMatch*>& matches() const { return m_Matches; }

    KitString transactionId;
    KitString resultCode;
    int16_t queryNumber = 0;  // given by the node

private:
    KitVector<CloudRecoMatch*> m_Matches;
};

// Reads an answer into the query. False when it is not JSON, longer than
// the cap, or its top level lacks the "transaction_id" and "result_code"
// texts (the query is then left as it was); otherwise the previous matches
// go, both texts are stored and the transaction is logged, and a match or
// target record that does not read fails the answer, keeping the matches
// read before it.
bool ParseCloudRecoAnswer(CloudRecoQuery& query, const uint8_t* bytes, uint64_t length);

// The client's code for an answer's HTTP status (0: none arrived) and the
// service's result code: 0 success, 1-14 the service's refusals, 15 no
// answer. Result codes compare as exact texts.
int32_t CloudRecoClientCode(int32_t httpStatus, const KitString& resultCode);
}
