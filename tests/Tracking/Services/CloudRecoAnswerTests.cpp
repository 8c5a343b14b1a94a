// The recognition service's answers: matches and their signed target data,
// the failures that keep what was read before, and the client codes of the
// HTTP statuses and result codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tracking/Services/CloudRecoAnswer.h"
#include "tests/support/CloudRecoAnswers.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/Services/ServiceSettings.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/KitZipFixtures.h"

using namespace VRIX;
using namespace orvex::test;

namespace
{
// The process's signing key as the metadata key while it lives.
class InstalledMetadataKey
{
public:
    // Puts the public half of the key that SignedMetadata signs with into the metadata slot, so
    // that signature checks in Read can pass. Tests that expect target data declare it before
    // their first Read.
    InstalledMetadataKey()
    {
        const std::vector<uint8_t>& key = KitSigningKey::Instance().PublicKeyInfo();
        PLSetPublicKey(kMetadataKeyIndex, key.data(), static_cast<uint32_t>(key.size()));
    }
    // A null key of size zero empties the slot, so no later test can pass its signature checks by
    // way of a key left behind here.
    ~InstalledMetadataKey() { PLSetPublicKey(kMetadataKeyIndex, nullptr, 0); }
    // The destructor empties a shared slot, so destroying a copy would take the key away while the
    // first object still counts on it.
    InstalledMetadataKey(const InstalledMetadataKey&) = delete;
    InstalledMetadataKey& operator=(const InstalledMetadataKey&) = delete;
};

std::string SignedMetadata(const std::vector<MetadataMember>& members)
{
    // Qualified so that this names the support helper, which takes the signer as its second
    // argument, and not the wrapper itself.
    return orvex::test::SignedMetadata(members, [](const std::string& text) {
        return KitSigningKey::Instance().Sign(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    });
}

// Passes the text with its size and returns the parser's verdict. The query is changed in place,
// and several tests read twice into one query to see what the second answer keeps or replaces.
bool Read(CloudRecoQuery& query, const std::string& answer)
{
    return ParseCloudRecoAnswer(query, reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
}

// The timestamp is 64 bits wide so that 3000000000 is written as a positive number. Empty metadata
// leaves the member out altogether, which the parser treats differently from metadata that fails
// to verify.
std::string Record(const std::string& id, int64_t timestamp, const std::string& metadata)
{
    std::string out = "{\"target_id\":" + JsonQuoted(id) + ",\"target_timestamp\":" + std::to_string(timestamp);
    // The metadata is itself a JSON text carried as a string, so its quotes have to be escaped
    // once more.
    if (!metadata.empty())
        out += ",\"metadata\":" + JsonQuoted(metadata);
    return out + "}";
}

// The rest has to be empty or start with a comma, since it is pasted right behind the result code.
std::string Answer(const std::string& rest)
{
    return "{\"transaction_id\":\"tx-1\",\"result_code\":\"Success\"" + rest + "}";
}

// Gives a member with its leading comma, ready for Answer. A pair of 80 and record R becomes
// ,"results":[{"reco_confidence":80,"target_record":R}].
std::string Results(const std::vector<std::pair<int, std::string>>& matches)
{
    std::string out = ",\"results\":[";
    for (size_t i = 0; i < matches.size(); ++i)
        out += (i ? "," : "") + std::string("{\"reco_confidence\":") + std::to_string(matches[i].first) +
               ",\"target_record\":" + matches[i].second + "}";
    return out + "]";
}

std::string GoodMetadata(const std::string& name)
{
    const std::string application = "app text";
    // The length of 7 is needed: built from the literal alone, the string would end at the zero
    // byte after two bytes.
    return SignedMetadata(TargetMetadata(name, "0.25", 4, std::string("\xff\xd8\x00jpeg", 7), &application));
}
}

TEST(CloudRecoAnswer, MatchesCarryTheirSignedTargetData)
{
    InstalledMetadataKey key;
    // Has to exist before the read whose log line is looked for below.
    KitLogCapture log;
    CloudRecoQuery query;
    // 300's low byte is 44; a timestamp past 2^31 stays unsigned.
    ASSERT_TRUE(Read(query, Answer(Results({{300, Record("t1", 3000000000LL, GoodMetadata("card"))},
                                            {80, Record("t2", 7, "")}}))));
    EXPECT_STREQ(query.transactionId.c_str(), "tx-1");
    EXPECT_STREQ(query.resultCode.c_str(), "Success");
    ASSERT_EQ(query.matches().size(), 2u);
    // Used only up to the second Read, which replaces the matches this refers into.
    const CloudRecoMatch& first = *query.matches()[0];
    EXPECT_STREQ(first.targetId.c_str(), "t1");
    EXPECT_EQ(first.confidence, 44);
    EXPECT_EQ(first.timestamp, 3000000000u);
    ASSERT_NE(first.targetData, nullptr);
    EXPECT_STREQ(first.targetData->name.c_str(), "card");
    EXPECT_DOUBLE_EQ(first.targetData->width, 0.25);
    EXPECT_EQ(first.targetData->trackingRating, 4);
    ASSERT_TRUE(first.targetData->trackingImage);
    // Compared with its size because the image holds a zero byte; a C string comparison would stop
    // after two bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.targetData->trackingImage->data()),
                          first.targetData->trackingImage->size()),
              std::string("\xff\xd8\x00jpeg", 7));
    EXPECT_STREQ(first.targetData->applicationMetadata.c_str(), "app text");
    // A record without metadata is a match without data.
    EXPECT_EQ(query.matches()[1]->confidence, 80);
    // Missing metadata still lets the answer read, whereas metadata that is present but wrong
    // makes the whole read fail, as the next test shows.
    EXPECT_EQ(query.matches()[1]->targetData, nullptr);
    bool logged = false;
    for (const KitLogCapture::Line& line : log.Lines())
        logged |= line.text.find("Completed CloudReco transaction with ID 'tx-1'") != std::string::npos;
    EXPECT_TRUE(logged);

    // The next answer replaces the matches; a lone record has confidence 100.
    ASSERT_TRUE(Read(query, Answer(",\"target_record\":" + Record("t3", 1, GoodMetadata("lone")))));
    ASSERT_EQ(query.matches().size(), 1u);
    EXPECT_EQ(query.matches()[0]->confidence, 100);
    EXPECT_STREQ(query.matches()[0]->targetData->name.c_str(), "lone");
}

TEST(CloudRecoAnswer, EverySignedValueKindAndWhatTheSignatureRefuses)
{
    InstalledMetadataKey key;
    std::vector<MetadataMember> members = TargetMetadata("n", "1.50", 2, "img", nullptr);
    // Integers in decimal, doubles with two decimals, booleans as words;
    // "Z" sorts before the lower-case names.
    members.push_back({"Zcount", "-12", "-12"});
    // The JSON carries 0.126 while the signature covers 0.13, so verifying has to format the
    // parsed number and cannot reuse the digits as written.
    members.push_back({"ratio", "0.126", "0.13"});
    members.push_back({"flag", "false", "false"});
    struct Case
    {
        const char* what;
        std::string metadata;
        bool read;
    };
    std::string tampered = SignedMetadata(members);
    // Changes the name's value after signing and keeps the length, so the text is still
    // well-formed JSON and only the signature no longer fits.
    tampered.replace(tampered.find("\"n\""), 3, "\"m\"");
    std::vector<MetadataMember> withArray = members;
    withArray.push_back({"tags", "[1]", "1"});
    std::vector<MetadataMember> intWidth = TargetMetadata("n", "2", 2, "img", nullptr);
    std::vector<MetadataMember> noImage = TargetMetadata("n", "1.00", 2, "img", nullptr);
    // Relies on the tracking image being the last member when no application text is given. The
    // signature is made after the removal, so it covers exactly the members that are left.
    noImage.pop_back();
    std::vector<MetadataMember> badApplication = TargetMetadata("n", "1.00", 2, "img", nullptr);
    // The equals sign in the middle cannot occur in base64. The member is signed as it stands, so
    // the record is accepted and only its application text comes out empty.
    badApplication.push_back({"application_metadata", "\"a=b=c\"", "a=b=c"});
    const Case cases[] = {
        {"every kind", SignedMetadata(members), true},
        {"a signed value changed", tampered, false},
        {"an array member", SignedMetadata(withArray), false},
        {"an integer width", SignedMetadata(intWidth), false},
        {"no tracking image", SignedMetadata(noImage), false},
        {"application text not base64: empty", SignedMetadata(badApplication), true},
        {"not JSON", "{\"name\":", false},
        {"no signature", "{\"name\":\"n\",\"width\":1.0,\"tracking_rating\":1,\"tracking_image\":\"\"}", false},
    };
    for (const Case& c : cases)
    {
        CloudRecoQuery query;
        // The good record goes first, so a refused second record shows both the false result and
        // what had been read by then.
        EXPECT_EQ(Read(query, Answer(Results({{1, Record("good", 1, GoodMetadata("g"))}, {2, Record("x", 1, c.metadata)}}))),
                  c.read)
            << c.what;
        // The match read before a failing one stays.
        ASSERT_EQ(query.matches().size(), c.read ? 2u : 1u) << c.what;
        if (c.read)
        {
            // Holds for both accepted cases: one has no application text, the other has one that
            // does not decode.
            EXPECT_TRUE(query.matches()[1]->targetData->applicationMetadata.empty()) << c.what;
        }
    }
    // Without the metadata key nothing verifies.
    CloudRecoQuery query;
    // The record that was accepted in every case above is refused once the slot is empty.
    PLSetPublicKey(kMetadataKeyIndex, nullptr, 0);
    EXPECT_FALSE(Read(query, Answer(Results({{1, Record("good", 1, GoodMetadata("g"))}}))));
}

TEST(CloudRecoAnswer, AnswersThatDoNotReadKeepOrClearTheQuery)
{
    InstalledMetadataKey key;
    struct Case
    {
        const char* what;
        std::string answer;
        bool read;
        // Separate from the result: an answer that fails at its top level leaves the query alone,
        // while one that fails inside its results or record has already dropped the old match.
        bool kept;  // the earlier match is still there
    };
    const Case cases[] = {
        {"empty results", Answer(",\"results\":[]"), true, false},
        {"neither results nor record", Answer(""), true, false},
        {"results not an array, a record", Answer(",\"results\":{},\"target_record\":" + Record("r", 1, "")), true,
         false},
        {"an element without a record", Answer(",\"results\":[{\"reco_confidence\":1}]"), false, false},
        {"a confidence that is a text",
         Answer(",\"results\":[{\"reco_confidence\":\"1\",\"target_record\":" + Record("r", 1, "") + "}]"), false,
         false},
        {"a record without an id", Answer(",\"target_record\":{\"target_timestamp\":1}"), false, false},
        {"a text timestamp", Answer(",\"target_record\":{\"target_id\":\"a\",\"target_timestamp\":\"1\"}"), false,
         false},
        {"no transaction id", "{\"result_code\":\"Success\",\"results\":[]}", false, true},
        {"a numeric result code", "{\"transaction_id\":\"t\",\"result_code\":0}", false, true},
        {"a list at the top", "[" + Answer("") + "]", false, true},
        {"not JSON", "<html>", false, true},
        {"nothing", "", false, true},
        {"past the cap", Answer(",\"pad\":\"" + std::string(kCloudRecoAnswerMaxBytes, 'a') + "\""), false, true},
    };
    for (const Case& c : cases)
    {
        CloudRecoQuery query;
        ASSERT_TRUE(Read(query, Answer(",\"target_record\":" + Record("old", 1, ""))));
        // Answer writes the same transaction id each time, so a value of its own is needed to tell
        // an untouched query from one read again.
        query.transactionId = "before";
        EXPECT_EQ(Read(query, c.answer), c.read) << c.what;
        const bool hasOld = !query.matches().empty() && query.matches()[0]->targetId.equals("old");
        EXPECT_EQ(hasOld, c.kept) << c.what;
        EXPECT_EQ(query.transactionId.equals("before"), c.kept) << c.what;
    }
}

TEST(CloudRecoAnswer, StatusesAndResultCodesGiveTheClientCode)
{
    struct Case
    {
        int32_t status;
        const char* resultCode;
        int32_t code;
    };
    // Status 0 gives 15 even with "Success". The result code decides within 403, 404 and 422 and
    // is compared with its case: "inactiveproject" gives 13, not 3. Other statuses from 500 to 599
    // give 14, and those without a rule, such as 201, 302 and 600, give 13.
    const Case cases[] = {
        {0, "Success", 15},         {200, "", 0},
        {204, "x", 0},              {400, "", 7},
        {401, "", 8},               {403, "RequestTimeTooSkewed", 1},
        {403, "InactiveTarget", 2}, {403, "InactiveProject", 3},
        {403, "UnsupportedApiVersion", 4}, {403, "inactiveproject", 13},
        {403, "", 13},              {404, "UnknownTarget", 5},
        {404, "Other", 7},          {405, "", 9},
        {413, "", 10},              {422, "BadImage", 6},
        {422, "", 13},              {500, "", 11},
        {503, "", 12},              {502, "", 14},
        {599, "", 14},              {600, "", 13},
        {302, "", 13},              {201, "", 13},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CloudRecoClientCode(c.status, KitString(c.resultCode)), c.code) << c.status << " " << c.resultCode;
}
