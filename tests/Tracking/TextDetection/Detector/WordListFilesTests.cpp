// The engine's run-time word lists and the filter list, from word-list files
// written at test time: the UTF-8 lines, the files' limits and messages,
// the batch's character check, and the filter's modes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/TextDetection/Detector/TextEngine.h"
#include "Tracking/TextDetection/Detector/WordListFiles.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TextRendering.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

using namespace VRIX;

namespace
{
KitWideString ListWord(const char* text)
{
    return KitWideString::fromChars(text);
}

std::u16string ListUnits(const KitWideString& w)
{
    return std::u16string(w.units(), w.units() + w.length());
}

StoragePath ListFile(const std::string& name, const std::string& bytes)
{
    orvex::test::SetUpTestFolders();
    const std::string path = orvex::test::TestPath(name);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return StoragePath(path.c_str(), kStorageFull);
}

bool Logged(const orvex::test::KitLogCapture& log, const std::string& text)
{
    for (const auto& line : log.Lines())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

// A signed database of a one-leaf decoder and the word list's dictionaries,
// in the test folder.
StoragePath ListPackage(const std::string& name, const std::vector<std::u16string>& words)
{
    orvex::test::SetUpTestFolders();
    std::vector<orvex::textdb::TrainedModel> models{{"rules_4trans", orvex::test::OneLeafTreeBytes({{'a', 3}}), 1}};
    for (const orvex::textdb::TrainedModel& m : orvex::textdb::WordListModels(words))
        models.push_back(m);
    const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    const std::vector<uint8_t> bytes = orvex::textdb::DatabaseBytes(models, *signer);
    const std::string path = orvex::test::TestPath(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return StoragePath(path.c_str(), kStorageFull);
}

// The engine with the database of the word list {paris, new york}.
struct ListEngine
{
    ListEngine()
    {
        EXPECT_TRUE(TextEngine::create());
        EXPECT_TRUE(loadPackage(ListPackage("word-lists.zip", {u"paris", u"new york"})));
    }
    ~ListEngine() { TextEngine::destroy(); }
};
}

TEST(TextWordListFiles, Utf8LinesDecodeToUnits)
{
    struct Case
    {
        std::string bytes;
        bool ok;
        std::u16string units;
    };
    const Case cases[] = {
        {"abc", true, u"abc"},
        {"\xF0\x9F\x98\x80", true, u"\xD83D\xDE00"},
        {"\xC3\xA9t\xC3\xA9", true, u"\u00e9t\u00e9"},
        {"", false, u""},
        {"\xED\xA0\x80", false, u""},              // a surrogate
        {"\xEF\xBF\xBF", false, u""},              // U+FFFF
        {"\xF4\x90\x80\x80", false, u""},          // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false, u""},      // five bytes
        {"a\x80", false, u""},                     // a lone continuation
        {"\xC3", false, u""},                      // cut short
        {std::string("ab\0cd", 5), true, u"ab"},   // the line ends at a zero byte
        {std::string("\0ab", 3), false, u""},
    };
    orvex::test::KitLogCapture log;
    for (const Case& c : cases)
    {
        KitWideString out;
        EXPECT_EQ(c.ok, DecodeUtf8Line(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), out))
            << c.bytes;
        if (c.ok)
        {
            EXPECT_EQ(c.units, ListUnits(out));
        }
    }
    EXPECT_TRUE(Logged(log, "Encountered unrecognised code point 65535"));
}

TEST(TextWordListFiles, WordFilesAddTheirWordsWithinTheLimits)
{
    ListEngine engine;
    orvex::test::KitLogCapture log;
    // A header ended by CR LF is refused.
    EXPECT_EQ(0, EngineWordLists::addWordsFromFile(ListFile("crlf.txt", "UTF-8\r\n\r\nword\n")));
    EXPECT_TRUE(Logged(log, "Error reading additional word list from file: file encoding specifier is not UTF-8[LF][LF]"));
    // Words lower-cased, empty lines skipped, a one-letter word reported, a
    // known word skipped, the last line without a line feed lost; a line of
    // 180 bytes is read (as a word of the wrong length).
    const std::string long180(180, 'x');
    EXPECT_EQ(2, EngineWordLists::addWordsFromFile(
                     ListFile("words.txt", "UTF-8\n\n\nOrvex\n\nx\nparis\n" + long180 + "\ncamera\nlost")));
    EXPECT_TRUE(Logged(log, "Error adding additional word from file: word length is not valid"));
    EXPECT_TRUE(EngineWordLists::containsWord(ListWord("orvex")));
    EXPECT_TRUE(EngineWordLists::containsWord(ListWord("camera")));
    EXPECT_FALSE(EngineWordLists::containsWord(ListWord("lost")));
    // 181 bytes refuse the whole file.
    EXPECT_EQ(0, EngineWordLists::addWordsFromFile(ListFile("long.txt", "UTF-8\n\nfresh\n" + long180 + "y\n")));
    EXPECT_TRUE(Logged(log, "Error reading custom word list from file: word data length exceeds maximum allowed"));
    EXPECT_FALSE(EngineWordLists::containsWord(ListWord("fresh")));
    // A missing file.
    EXPECT_EQ(0, EngineWordLists::addWordsFromFile(
                     StoragePath(orvex::test::TestPath("absent.txt").c_str(), kStorageFull)));
    EXPECT_TRUE(Logged(log, "Error reading custom word list from file: failed to open file"));
    // 10,001 new words add nothing; the reading stops at the first word
    // past the room.
    std::string many = "UTF-8\n\n";
    for (int i = 0; i < 10001; ++i)
    {
        std::string w = "w";
        for (int k = i; k > 0 || w.size() < 4; k /= 26)
            w += static_cast<char>('a' + k % 26);
        many += w + "\n";
    }
    EXPECT_EQ(0, EngineWordLists::addWordsFromFile(ListFile("many.txt", many)));
    EXPECT_TRUE(Logged(log, "Error reading additional words from file: number of words exceeds maximum allowed (10000)"));
    EXPECT_EQ(2, EngineWordLists::wordCount());
}

TEST(TextWordListFiles, SingleWordsAndBatches)
{
    ListEngine engine;
    orvex::test::KitLogCapture log;
    EXPECT_FALSE(EngineWordLists::addWord(ListWord("x")));
    EXPECT_TRUE(Logged(log, "Error adding word, word length is not valid"));
    EXPECT_FALSE(EngineWordLists::addWord(ListWord("r2d2")));
    EXPECT_TRUE(Logged(log, "Invalid word - contains non allowed characters"));
    EXPECT_FALSE(EngineWordLists::addWord(ListWord("paris")));
    EXPECT_TRUE(EngineWordLists::addWord(ListWord("o'neil-smith")));
    // A batch whose second word is invalid adds the first; a phrase goes to
    // both stages.
    KitVector<KitWideString> batch;
    batch.pushBack(ListWord("ice cream"));
    batch.pushBack(ListWord("caf\xE9"));
    EXPECT_TRUE(EngineWordLists::addBatch(batch));
    EXPECT_TRUE(EngineWordLists::containsWord(ListWord("ice cream")));
    EXPECT_TRUE(EngineWordLists::containsWord(ListWord("new york")));
    // One run-time word and one run-time phrase.
    EXPECT_EQ(2, EngineWordLists::wordCount());
    EXPECT_TRUE(EngineWordLists::removeWord(ListWord("o'neil-smith")));
    EXPECT_FALSE(EngineWordLists::removeWord(ListWord("paris")));
    WordFilterList filter;
    filter.add(ListWord("paris"));
    EXPECT_TRUE(EngineWordLists::unloadAll(filter));
    EXPECT_EQ(0, filter.count());
    EXPECT_FALSE(TextEngine::databaseLoaded());
}

TEST(TextWordListFiles, TheFilterListAgainstASet)
{
    WordFilterList filter;
    std::unordered_set<std::u16string> peer;
    uint32_t state = 35103;
    for (int i = 0; i < 3000; ++i)
    {
        state = state * 1664525u + 1013904223u;
        std::string w(2 + state % 5, 'a');
        for (size_t k = 0; k < w.size(); ++k)
            w[k] = static_cast<char>('a' + (state >> (3 * k + 8)) % 6);
        const KitWideString word = ListWord(w.c_str());
        const std::u16string units = ListUnits(word);
        if (state % 3 == 0)
            EXPECT_EQ(peer.erase(units) == 1, filter.remove(word));
        else
            EXPECT_EQ(peer.insert(units).second, filter.add(word));
    }
    ASSERT_EQ(static_cast<int32_t>(peer.size()), filter.count());
    std::set<std::u16string> listed;
    for (int32_t i = 0; i < filter.count(); ++i)
        listed.insert(ListUnits(*filter.wordAt(i)));
    EXPECT_EQ(std::set<std::u16string>(peer.begin(), peer.end()), listed);
    // Words holding a zero unit are kept apart from their prefixes.
    KitWideString zeroA, zeroB;
    zeroA.assignUnits(u"a\0b", 3);
    zeroB.assignUnits(u"a\0c", 3);
    EXPECT_TRUE(filter.add(zeroA));
    EXPECT_TRUE(filter.add(zeroB));
    EXPECT_TRUE(filter.contains(zeroA));
    EXPECT_TRUE(filter.remove(zeroB));
    EXPECT_FALSE(filter.contains(zeroB));
    EXPECT_TRUE(filter.remove(zeroA));
    EXPECT_EQ(nullptr, filter.wordAt(-1));
    EXPECT_EQ(nullptr, filter.wordAt(filter.count()));
    // Modes: a black list drops listed words, a white list keeps only them.
    WordFilterList modes;
    EXPECT_TRUE(modes.add(ListWord("stop")));
    EXPECT_FALSE(modes.add(ListWord("stop")));
    EXPECT_TRUE(modes.passes(ListWord("Stop")));
    modes.setMode(kWordFilterBlackList);
    EXPECT_FALSE(modes.passes(ListWord("Stop")));
    EXPECT_TRUE(modes.passes(ListWord("go")));
    modes.setMode(kWordFilterWhiteList);
    EXPECT_TRUE(modes.passes(ListWord("STOP")));
    EXPECT_FALSE(modes.passes(ListWord("go")));
    // Files: one-letter words skipped silently, words added to what is
    // there; a long line keeps the words before it; past 10,000 the list
    // is emptied.
    orvex::test::KitLogCapture log;
    EXPECT_EQ(1, modes.loadFile(ListFile("filter.txt", "UTF-8\n\nx\nGo\nstop\n")));
    EXPECT_EQ(2, modes.count());
    EXPECT_EQ(0, modes.loadFile(ListFile("filter-long.txt", "UTF-8\n\nmore\n" + std::string(181, 'z') + "\n")));
    EXPECT_TRUE(Logged(log, "Error reading filter list from file: word data length exceeds maximum allowed"));
    EXPECT_EQ(3, modes.count());
    std::string many = "UTF-8\n\n";
    for (int i = 0; i < 10001; ++i)
        many += "f" + std::to_string(i) + "\n";
    EXPECT_EQ(0, modes.loadFile(ListFile("filter-many.txt", many)));
    EXPECT_TRUE(Logged(log, "Too many words, cannot have more than 10000 words in the filter list"));
    EXPECT_EQ(0, modes.count());
}

// The tracker's word list over the node's two interfaces: nothing but the
// load before a list is loaded; reads only while the tracker runs; the
// filter modes; a refused second load; unloading empties the filter list.
TEST(TextWordListFiles, TheTrackersWordListIsGuardedByItsStopAndLoad)
{
    const StoragePath first = ListPackage("first.zip", {u"paris", u"new york"});
    const StoragePath second = ListPackage("second.zip", {u"rome"});
    const StoragePath filterFile = ListFile("filter.txt", "UTF-8\n\nlondon\noslo\n");
    ASSERT_FALSE(TextEngine::exists());
    {
        TextWordListNode node;
        EXPECT_TRUE(TextEngine::exists());
        TextDetection::WordListImpl list;
        list.setNode(&node);
        const KitWideString lima = ListWord("lima");

        // Every operation of a changing kind, against what a refusal gives.
        struct Change
        {
            const char* name;
            std::function<bool()> call;
        };
        const std::vector<Change> changes{
            {"addWord", [&] { return list.addWord(lima); }},
            {"removeWord", [&] { return list.removeWord(ListWord("paris")); }},
            {"addWordsFromFile", [&] { return list.addWordsFromFile(ListFile("w.txt", "UTF-8\n\nkyiv\n")) != 0; }},
            {"setFilterMode", [&] { return list.setFilterMode(1); }},
            {"addWordToFilterList", [&] { return list.addWordToFilterList(lima); }},
            {"removeWordFromFilterList", [&] { return list.removeWordFromFilterList(lima); }},
            {"clearFilterList", [&] { return list.clearFilterList(); }},
            {"loadFilterList", [&] { return list.loadFilterList(filterFile); }},
            {"unloadAllLists", [&] { return list.unloadAllLists(); }},
        };
        auto readsRefused = [&] {
            return !list.containsWord(ListWord("paris")) && list.getWordCount() == -1 && list.getFilterMode() == -1 &&
                   list.getFilterListWordCount() == -1 && list.getFilterListWord(0) == nullptr;
        };
        for (const Change& change : changes)
            EXPECT_FALSE(change.call()) << change.name << " before a load";
        EXPECT_TRUE(readsRefused());

        // Running: no load, no change, no read; stopped again, all is as it was.
        list.setStopped(false);
        EXPECT_FALSE(list.loadWordList(first));
        list.setStopped(true);
        ASSERT_TRUE(list.loadWordList(first));
        EXPECT_TRUE(list.loaded());
        ASSERT_TRUE(list.addWordToFilterList(ListWord("quay")));
        list.setStopped(false);
        for (const Change& change : changes)
            EXPECT_FALSE(change.call()) << change.name << " while running";
        EXPECT_TRUE(readsRefused());
        list.setStopped(true);
        EXPECT_TRUE(list.containsWord(ListWord("new york")));
        EXPECT_EQ(list.getWordCount(), 0);
        EXPECT_EQ(list.getFilterMode(), 0);
        EXPECT_EQ(list.getFilterListWordCount(), 1);
        EXPECT_EQ(ListUnits(*list.getFilterListWord(0)), u"quay");

        // Stopped and loaded: the changes reach the engine and the filter.
        EXPECT_TRUE(list.addWord(lima));
        EXPECT_TRUE(list.containsWord(lima));
        EXPECT_EQ(list.getWordCount(), 1);
        EXPECT_TRUE(list.loadFilterList(filterFile));
        EXPECT_EQ(list.getFilterListWordCount(), 3);
        // Modes 0-2 only; a stored value outside them reads 0.
        EXPECT_TRUE(list.setFilterMode(2));
        EXPECT_FALSE(list.setFilterMode(3));
        EXPECT_EQ(list.getFilterMode(), 2);
        node.setMode(7);
        EXPECT_EQ(list.getFilterMode(), 0);

        // A second package is refused, the first stays loaded.
        EXPECT_FALSE(list.loadWordList(second));
        EXPECT_TRUE(list.loaded());
        EXPECT_TRUE(list.containsWord(ListWord("paris")));
        // Unloading empties the filter list and allows another package.
        EXPECT_TRUE(list.unloadAllLists());
        EXPECT_FALSE(list.loaded());
        EXPECT_EQ(node.filterList().count(), 0);
        EXPECT_TRUE(readsRefused());
        EXPECT_TRUE(list.loadWordList(second));
        EXPECT_TRUE(list.containsWord(ListWord("rome")));
        EXPECT_FALSE(list.containsWord(lima));
    }
    // The node destroys the engine it made.
    EXPECT_FALSE(TextEngine::exists());
}
