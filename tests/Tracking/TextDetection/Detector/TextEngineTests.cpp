// The text engine's front end: packages the database builder writes loaded
// into the four stages (compound models to the compound dictionary, a
// second load refused, a refused model leaving nothing loaded) and
// recognitions without a database.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/TextClassification/CompoundDictionary.h"
#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "Tracking/TextClassification/WordRecognizer.h"
#include "Tracking/TextDetection/Detector/TextEngine.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TextRendering.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"
#include "tools/TextDatabaseBuilder/WordDecoderModel.h"

using namespace VRIX;

namespace
{
// The engine of one test: made at the start, gone at the end.
struct EngineScope
{
    EngineScope() { EXPECT_TRUE(TextEngine::create()); }
    ~EngineScope() { TextEngine::destroy(); }
};

std::string WritePackage(const std::string& name, const std::vector<orvex::textdb::TrainedModel>& models)
{
    orvex::test::SetUpTestFolders();
    const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    const std::vector<uint8_t> bytes = orvex::textdb::DatabaseBytes(models, *signer);
    const std::string path = orvex::test::TestPath(name + ".zip");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return path;
}

bool Load(const std::string& path)
{
    return loadPackage(StoragePath(path.c_str(), kStorageFull));
}

orvex::textdb::TrainedModel Decoder()
{
    return orvex::textdb::TrainedModel{"rules_4trans", orvex::test::OneLeafTreeBytes({{'a', 3}}), 1};
}
}

TEST(TextEngine, PackagesLoadIntoTheirStages)
{
    {
        // The only dictionary is a compound one: stage 3 takes it.
        EngineScope engine;
        const std::vector<uint8_t> phrases = orvex::textdb::WordDecoderBytes({u"new york"});
        ASSERT_TRUE(Load(WritePackage("compound-only", {Decoder(), {"compound_names", phrases, 0, "WordDecoder"}})));
        EXPECT_TRUE(TextEngine::databaseLoaded());
        EXPECT_EQ(nullptr, TextEngine::wordRecognizer()->automaton);
        EXPECT_TRUE(TextEngine::compoundDictionary()->automaton->contains(KitWideString::fromChars("new york")));
        // A second load before unloading is refused; after it, it loads.
        const std::string words = WritePackage("words", {Decoder(), orvex::textdb::WordListModels({u"Paris", u"New York"})[0],
                                                          orvex::textdb::WordListModels({u"Paris", u"New York"})[1]});
        EXPECT_FALSE(Load(words));
        EXPECT_TRUE(TextEngine::unloadStages());
        EXPECT_FALSE(TextEngine::databaseLoaded());
        ASSERT_TRUE(Load(words));
        // The word model holds the phrase's words with their categories.
        uint8_t category = 0;
        EXPECT_TRUE(TextEngine::wordRecognizer()->automaton->category(KitWideString::fromChars("york"), category));
        EXPECT_EQ(LexCatPhrasePart | LexCatNewPart, category);
        EXPECT_TRUE(TextEngine::wordRecognizer()->automaton->category(KitWideString::fromChars("new"), category));
        EXPECT_EQ(LexCatPhrasePart | LexCatPhraseStart | LexCatNewPart, category);
        EXPECT_TRUE(TextEngine::wordRecognizer()->containsLoadedWord(KitWideString::fromChars("paris")));
        EXPECT_EQ(1, TextEngine::setMode(2));
        EXPECT_EQ(2, TextEngine::wordRecognizer()->mode);
    }
    {
        // Without dictionaries the package loads after its other models.
        EngineScope engine;
        EXPECT_TRUE(Load(WritePackage("no-words", {Decoder()})));
    }
    {
        // A refused dictionary unloads every stage.
        EngineScope engine;
        const std::vector<uint8_t> garbage = {1, 0, 0, 0, 9};
        EXPECT_FALSE(Load(WritePackage("bad-words", {Decoder(), {"words", garbage, 0, "WordDecoder"}})));
        EXPECT_FALSE(TextEngine::databaseLoaded());
        EXPECT_EQ(nullptr, TextEngine::wordRecognizer()->automaton);
        // No package at the path at all.
        EXPECT_FALSE(Load(orvex::test::TestPath("missing.zip")));
    }
    // Without an engine nothing loads and no mode is taken.
    EXPECT_FALSE(Load(WritePackage("no-engine", {Decoder()})));
    EXPECT_EQ(0, TextEngine::setMode(2));
}

TEST(TextEngine, RecognitionsWithoutADatabaseGiveNoWord)
{
    std::vector<uint8_t> grey(64 * 48, 128);
    KitVector<RecognizedWord>* words = TextEngine::recognize(grey.data(), 64, 48, 64);
    ASSERT_NE(nullptr, words);
    EXPECT_TRUE(words->empty());
    TextEngine::releaseWords(words);
    EngineScope engine;
    words = TextEngine::recognize(grey.data(), 64, 48, 64);
    EXPECT_TRUE(words->empty());
    TextEngine::releaseWords(words);
}
