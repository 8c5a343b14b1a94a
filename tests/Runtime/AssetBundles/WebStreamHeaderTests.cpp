/*
 * Checks ParseWebStreamHeader against headers from the stream writer, some of them patched with
 * WithWord to hold values the writer would not produce. The parser gets a begin and an end pointer
 * and gives one of three answers: complete, needs more data, or invalid. The tests pin down the
 * line between the last two, since a download must wait on a short header but stop on a wrong one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/AssetBundles/WebStreamHeader.h"
#include "tools/WebStreamWriter/WebStreamWriter.h"

using namespace orvex::tools;

namespace
{
// Shows the parser only the first length bytes, which must not exceed the vector's size; the rest
// stands for data that has not arrived.
int Parse(WebStreamHeader& header, const std::vector<uint8_t>& bytes, size_t length)
{
    return ParseWebStreamHeader(header, bytes.data(), bytes.data() + length);
}

std::vector<WebStreamFile> TwoFiles()
{
    return {{"CAB-first", MakePatternData(300, 1)}, {"second.resource", MakePatternData(200, 2)}};
}
}

// Every format version and both signatures: each prefix of the header needs
// more data, the whole header parses, and the fields read back.
TEST(WebStreamHeader, EveryCutNeedsMoreDataUntilTheWholeHeaderIsThere)
{
    for (uint32_t version = 0; version <= 3; ++version)
        for (bool compressed : {true, false})
        {
            SCOPED_TRACE(testing::Message() << "version " << version << " compressed " << compressed);
            WebStreamWriterOptions options;
            options.compressed = compressed;
            options.formatVersion = version;
            options.levelFileCounts = {1, 2};
            options.reserved = 0xA5A5A5A5u;
            // Padding makes the header longer than its fields, so the last cuts have the fields
            // readable and must still wait for the stated header size.
            options.headerPadding = 3;
            const WebStreamContainer container = WriteWebStream(TwoFiles(), options);
            // Tries each length from 0 to one byte short of the header, with a fresh header object
            // so that nothing carries over from an earlier cut.
            for (size_t cut = 0; cut < container.headerSize; ++cut)
            {
                WebStreamHeader header;
                ASSERT_EQ(kWebStreamHeaderNeedsMoreData, Parse(header, container.bytes, cut)) << "cut at " << cut;
                EXPECT_FALSE(header.parsed);
            }
            WebStreamHeader header;
            ASSERT_EQ(kWebStreamHeaderComplete, Parse(header, container.bytes, container.headerSize));
            EXPECT_TRUE(header.parsed);
            EXPECT_EQ(compressed, header.compressed);
            EXPECT_EQ(version, header.formatVersion);
            EXPECT_EQ("5.x.x", header.playerVersion);
            EXPECT_EQ("5.1.1f1", header.engineVersion);
            EXPECT_EQ(0xA5A5A5A5u, header.reserved);
            EXPECT_EQ(container.headerSize, header.headerSize);
            // Not set above, so this is the writer's default read back.
            EXPECT_EQ(1u, header.levelsBeforeStreaming);
            ASSERT_EQ(2u, header.levels.size());
            // The second number of a level is its end in the unpacked data, which is what the
            // writer reports in levelEnds.
            EXPECT_EQ(container.levelEnds[0], header.levels[0].second);
            EXPECT_EQ(container.levelEnds[1], header.levels[1].second);
            // The complete file size exists from version 2 on; older versions must leave it at 0.
            EXPECT_EQ(version >= 2 ? container.bytes.size() : 0u, header.completeFileSize);
        }
}

TEST(WebStreamHeader, SignaturesThatCanNeverMatchAreInvalidAtOnce)
{
    struct Case
    {
        const char* text;
        // The length is stated because some texts contain a NUL that belongs to the signature, and
        // a string length would stop before it.
        size_t length;
        int expected;
    };
    // Text that could still grow into one of the two signatures waits, even with no bytes at all.
    // The first byte that fits neither decides: OrvexWeb without its NUL waits, while another
    // character or an early NUL in that place is invalid.
    const Case cases[] = {
        {"Orv", 3, kWebStreamHeaderNeedsMoreData},
        {"OrvexRa", 7, kWebStreamHeaderNeedsMoreData},
        {"OrvexWeb", 8, kWebStreamHeaderNeedsMoreData},
        {"OrvexWebX\0", 10, kWebStreamHeaderInvalid},  // a ninth character before the NUL
        {"OrvexZip\0", 9, kWebStreamHeaderInvalid},
        {"Orvex\0", 6, kWebStreamHeaderInvalid},
        {"<html>", 6, kWebStreamHeaderInvalid},
        {"\x89PNG", 4, kWebStreamHeaderInvalid},
        {"", 0, kWebStreamHeaderNeedsMoreData},
    };
    for (const Case& c : cases)
    {
        WebStreamHeader header;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c.text);
        EXPECT_EQ(c.expected, ParseWebStreamHeader(header, bytes, bytes + c.length)) << c.text;
    }
}

TEST(WebStreamHeader, LevelRulesAndTheHeaderSizeWord)
{
    WebStreamWriterOptions options;
    options.levelFileCounts = {1, 2};
    WebStreamContainer container = WriteWebStream(TwoFiles(), options);
    // The strings count their closing NUL, so the words start at offset 27. From there the header
    // size lies at +4, the levels before streaming at +8 and the level count at +12.
    const size_t wordsAt = 9 + 4 + 6 + 8;  // signature, version, "5.x.x", "5.1.1f1"
    WebStreamHeader header;

    // Levels before streaming above the level count.
    EXPECT_EQ(kWebStreamHeaderInvalid, Parse(header, WithWord(container.bytes, wordsAt + 8, 3), container.bytes.size()));
    // A header size beyond the bytes present waits even with every field readable.
    EXPECT_EQ(kWebStreamHeaderNeedsMoreData,
              Parse(header, WithWord(container.bytes, wordsAt + 4, uint32_t(container.bytes.size() + 1)),
                    container.bytes.size()));

    // No levels at all is valid.
    options.levelFileCounts.clear();
    // Must go down to 0 with the empty level list, as more levels before streaming than levels in
    // all is the invalid case tested above.
    options.levelsBeforeStreaming = 0;
    std::vector<uint8_t> noLevels = BuildHeader(options, {}, 10);
    ASSERT_EQ(kWebStreamHeaderComplete, Parse(header, noLevels, noLevels.size()));
    EXPECT_TRUE(header.levels.empty());
}

// A level count far beyond the bytes present waits without sizing its table.
TEST(WebStreamHeader, AHugeLevelCountAllocatesNothing)
{
    WebStreamWriterOptions options;
    const WebStreamContainer container = WriteWebStream(TwoFiles(), options);
    const size_t wordsAt = 9 + 4 + 6 + 8;
    // Claims 4294967280 levels. A parser that sized its table from this word before comparing it
    // with the bytes present would ask for many gigabytes.
    std::vector<uint8_t> bytes = WithWord(container.bytes, wordsAt + 12, 0xFFFFFFF0u);
    // Patches the already patched bytes, so both changes hold. Since 40 bytes are there, the wait
    // must come from the level count and not from the header size rule.
    bytes = WithWord(bytes, wordsAt + 4, 40);  // a header size that is present
    WebStreamHeader header;
    EXPECT_EQ(kWebStreamHeaderNeedsMoreData, Parse(header, bytes, bytes.size()));
    // Capacity is checked instead of size, so a mere reserve would be noticed as well.
    EXPECT_EQ(0u, header.levels.capacity());
}

TEST(WebStreamHeader, VersionsBelowTwoCarryNoSizeAndVersionThreeNeedsItsFurtherWord)
{
    WebStreamWriterOptions options;
    options.formatVersion = 1;
    WebStreamContainer container = WriteWebStream(TwoFiles(), options);
    WebStreamHeader header;
    ASSERT_EQ(kWebStreamHeaderComplete, Parse(header, container.bytes, container.headerSize));
    EXPECT_EQ(0u, header.completeFileSize);

    // Version 3 with a header size that ends after the file-size word: the
    // further word is still required from the bytes present.
    options.formatVersion = 3;
    container = WriteWebStream(TwoFiles(), options);
    const size_t wordsAt = 9 + 4 + 6 + 8;
    // The stated size is 4 bytes short, which is the length of the further word, so the size rule
    // alone would accept the shorter input.
    std::vector<uint8_t> bytes = WithWord(container.bytes, wordsAt + 4, container.headerSize - 4);
    EXPECT_EQ(kWebStreamHeaderNeedsMoreData, Parse(header, bytes, container.headerSize - 4));
    // The same bytes with the last word present are enough, although the stated size ends before
    // it.
    EXPECT_EQ(kWebStreamHeaderComplete, Parse(header, bytes, container.headerSize));
}
