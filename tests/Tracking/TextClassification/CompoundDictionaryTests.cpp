// PhraseStage of the word lists and the merging of a line's recognised words
// into them, against a builder-written compound model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tracking/TextClassification/CompoundDictionary.h"
#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "tools/TextDatabaseBuilder/WordDecoderModel.h"

using namespace VRIX;

namespace
{
KitWideString PhraseText(const char* text)
{
    return KitWideString::fromChars(text);
}

std::string PhraseNarrow(const KitWideString& w)
{
    return std::string(w.units(), w.units() + w.length());
}

// A word of n letters at columns x..x + width - 1 of a line, its glyph
// labelled 1..n in equal bands.
WordRecord PhraseWord(const char* text, uint32_t flags, int32_t x, int32_t width, int32_t top = 10, int32_t bottom = 29)
{
    WordRecord w;
    w.setText(PhraseText(text));
    w.setFlags(flags);
    const int32_t box[8] = {x, top, x + width - 1, top, x + width - 1, bottom, x, bottom};
    w.setBox(box);
    const int32_t quad[8] = {x, top - 1, x + width, top - 1, x + width, bottom + 1, x, bottom + 1};
    w.setQuad(quad);
    const int32_t n = static_cast<int32_t>(std::char_traits<char>::length(text));
    ByteImage glyph;
    ByteImage::create(glyph, width, bottom - top + 1);
    KitVector<std::pair<int32_t, int32_t>> points;
    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t a = k * width / n, b = (k + 1) * width / n - 1;
        points.pushBack({a, b});
        for (int32_t y = 0; y < glyph.height; ++y)
            for (int32_t c = a; c <= b; ++c)
                glyph.row(y)[c] = static_cast<uint8_t>(k + 1);
    }
    w.setPoints(points);
    w.setGlyph(glyph);
    return w;
}

struct PhraseStage
{
    CompoundDictionary stage;
    explicit PhraseStage(const std::vector<std::u16string>& phrases)
    {
        const std::vector<uint8_t> bytes = orvex::textdb::WordDecoderBytes(phrases);
        EXPECT_TRUE(stage.load(bytes.data(), bytes.size(), "compound"));
    }
};
}

TEST(TextCompoundDictionary, SpansOfPhrasePartsBecomeOneWord)
{
    PhraseStage p({u"new york city", u"new york"});
    {
        // The longest span first; the merged word takes the first's place.
        KitVector<WordRecord> words;
        words.pushBack(PhraseWord("New", 0x0C, 10, 30));
        words.pushBack(PhraseWord("York", 0x04, 50, 40));
        words.pushBack(PhraseWord("City", 0x04, 100, 40));
        p.stage.mergePhrases(words);
        ASSERT_EQ(1u, words.size());
        EXPECT_EQ("New York City", PhraseNarrow(words[0].text()));
        EXPECT_EQ(10, words[0].box()[0]);
        EXPECT_EQ(139, words[0].box()[2]);
    }
    {
        // Only the first two form a phrase; the third word stays.
        PhraseStage two({u"new york"});
        KitVector<WordRecord> words;
        words.pushBack(PhraseWord("new", 0x0C, 10, 30));
        words.pushBack(PhraseWord("yOrk", 0x04, 50, 20));
        words.pushBack(PhraseWord("ab", 0x04, 100, 10));
        two.stage.mergePhrases(words);
        ASSERT_EQ(2u, words.size());
        EXPECT_EQ("new yOrk", PhraseNarrow(words[0].text()));
        EXPECT_EQ("ab", PhraseNarrow(words[1].text()));
        // Labels 1-3 for the first word and 4-7 for the second, points
        // shifted into the merged image, the quad from the span's ends.
        const ByteImage& g = words[0].glyph();
        ASSERT_EQ(60, g.width);
        EXPECT_EQ(1, g.row(0)[0]);
        EXPECT_EQ(3, g.row(0)[29]);
        EXPECT_EQ(0, g.row(0)[35]);
        EXPECT_EQ(4, g.row(5)[40]);
        EXPECT_EQ(7, g.row(5)[59]);
        ASSERT_EQ(7u, words[0].points().size());
        EXPECT_EQ(40, words[0].points()[3].first);
        EXPECT_EQ(10, words[0].quad()[0]);
        EXPECT_EQ(70, words[0].quad()[2]);
    }
    {
        // A part without the start flag starts nothing; a new part (0x06)
        // left alone is dropped, inside a merged phrase it survives.
        KitVector<WordRecord> words;
        words.pushBack(PhraseWord("york", 0x06, 10, 20));
        words.pushBack(PhraseWord("new", 0x04, 40, 30));
        words.pushBack(PhraseWord("word", 0x00, 80, 30));
        p.stage.mergePhrases(words);
        ASSERT_EQ(2u, words.size());
        EXPECT_EQ("new", PhraseNarrow(words[0].text()));
        KitVector<WordRecord> merged;
        merged.pushBack(PhraseWord("new", 0x0C, 10, 30));
        merged.pushBack(PhraseWord("york", 0x06, 50, 40));
        p.stage.mergePhrases(merged);
        ASSERT_EQ(1u, merged.size());
        EXPECT_EQ(0x04u, merged[0].flags());
    }
}

TEST(TextCompoundDictionary, WordsOutOfOrderStayInsideTheMergedImage)
{
    // A line read right to left: the span's first word lies right of its
    // last. The merged image spans both boxes and holds both words' labels.
    PhraseStage p({u"new york"});
    KitVector<WordRecord> words;
    words.pushBack(PhraseWord("new", 0x0C, 100, 30, 12, 29));
    words.pushBack(PhraseWord("york", 0x04, 10, 40, 8, 31));
    p.stage.mergePhrases(words);
    ASSERT_EQ(1u, words.size());
    const ByteImage& g = words[0].glyph();
    ASSERT_EQ(120, g.width);
    ASSERT_EQ(24, g.height);
    EXPECT_EQ(4, g.row(0)[0]);
    EXPECT_EQ(1, g.row(4)[90]);
    EXPECT_EQ(3, g.row(21)[119]);
    EXPECT_EQ(10, words[0].box()[0]);
    EXPECT_EQ(129, words[0].box()[2]);
}

TEST(TextCompoundDictionary, PhrasesOfTheWordLists)
{
    PhraseStage p({u"new york"});
    KitVector<KitWideString> texts;
    texts.pushBack(PhraseText("los angeles"));
    texts.pushBack(PhraseText("paris"));
    texts.pushBack(PhraseText("los angeles"));
    EXPECT_TRUE(p.stage.addPhrases(texts));
    EXPECT_EQ(1u, p.stage.userPhraseCount());
    EXPECT_TRUE(p.stage.containsUserPhrase(PhraseText("los angeles")));
    EXPECT_FALSE(p.stage.containsUserPhrase(PhraseText("paris")));
    EXPECT_FALSE(p.stage.containsLoadedPhrase(PhraseText("los  angeles")));
    EXPECT_TRUE(p.stage.containsLoadedPhrase(PhraseText("new york")));
    // The loaded phrase is skipped, reported as success.
    KitVector<KitWideString> removed;
    removed.pushBack(PhraseText("new york"));
    removed.pushBack(PhraseText("los angeles"));
    EXPECT_TRUE(p.stage.removePhrases(removed));
    EXPECT_TRUE(p.stage.containsLoadedPhrase(PhraseText("new york")));
    EXPECT_FALSE(p.stage.containsUserPhrase(PhraseText("los angeles")));
    EXPECT_TRUE(p.stage.reset());
    // Unloaded (no states): finds nothing, changes nothing, merges nothing.
    EXPECT_TRUE(p.stage.unload());
    EXPECT_TRUE(p.stage.addPhrases(texts));
    EXPECT_FALSE(p.stage.containsUserPhrase(PhraseText("los angeles")));
    KitVector<WordRecord> words;
    words.pushBack(PhraseWord("new", 0x0C, 10, 30));
    words.pushBack(PhraseWord("york", 0x04, 50, 40));
    p.stage.mergeRuns(words);
    EXPECT_EQ(2u, words.size());
}
