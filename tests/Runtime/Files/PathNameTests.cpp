/*
 * Checks the path name functions on literal strings, without touching a file or a mounted file
 * system. Where a function has many cases they stand in a table, each row holding the input and
 * the expected result, so a new case needs only a new row. A failing row prints its input and the
 * loop goes on to the next one. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Runtime/Files/PathNameUtility.h"

TEST(PathNames, JoinSplitAndExtensions)
{
    struct JoinCase
    {
        const char* a;
        const char* b;
        const char* joined;
    };
    // One slash stands between two non-empty parts, whichever side brings it, and an empty part
    // adds none: "a/" with "/b" gives "a/b", not "a//b".
    const JoinCase joins[] = {
        {"a/", "/b", "a/b"}, {"a", "b", "a/b"}, {"", "b", "b"}, {"a", "", "a"},
        {"a/", "b", "a/b"},  {"a", "/b", "a/b"}, {"/", "/", "/"}, {"", "", ""},
    };
    for (const JoinCase& c : joins)
        EXPECT_EQ(c.joined, AppendPathName(c.a, c.b)) << c.a << " + " << c.b;

    EXPECT_EQ("file.txt", AppendPathNameExtension("file", "txt"));
    EXPECT_EQ("file", AppendPathNameExtension("file", ""));

    struct ExtensionCase
    {
        const char* path;
        const char* extension;
        const char* without;
    };
    // The extension comes back without its dot and only the last dot counts: "archive.tar.gz"
    // splits into "archive.tar" and "gz". A dot with nothing after it gives an empty extension but
    // is still removed.
    const ExtensionCase extensions[] = {
        {"dir/file.txt", "txt", "dir/file"},
        {"dir.d/file", "", "dir.d/file"},  // the '.' lies in a folder name
        {"archive.tar.gz", "gz", "archive.tar"},
        {"dir/.hidden", "hidden", "dir/"},
        {"noext", "", "noext"},
        {"trailing.", "", "trailing"},
    };
    for (const ExtensionCase& c : extensions)
    {
        EXPECT_EQ(c.extension, GetPathNameExtension(c.path)) << c.path;
        EXPECT_EQ(c.without, DeletePathNameExtension(c.path)) << c.path;
    }

    EXPECT_EQ("a/b", DeleteLastPathNameComponent("a/b/c"));
    EXPECT_EQ("", DeleteLastPathNameComponent("c"));
    // The slash before the only component goes with it, so nothing is left of "/c".
    EXPECT_EQ("", DeleteLastPathNameComponent("/c"));
    EXPECT_EQ("c", GetLastPathNameComponent("a/b/c"));
    EXPECT_EQ("c", GetLastPathNameComponent("c"));
    EXPECT_EQ("", GetLastPathNameComponent("a/"));

    EXPECT_EQ("a", RemoveLeadingSlash("/a"));
    // Only a single leading slash is removed; a double one, or a slash that is the whole path,
    // stays.
    EXPECT_EQ("//a", RemoveLeadingSlash("//a"));
    EXPECT_EQ("/", RemoveLeadingSlash("/"));
    EXPECT_EQ("a/b", RemoveLeadingSlash("a/b"));

    // An array rather than a literal, because the conversion writes into the text it is given.
    char text[] = "a\\b\\c/d";
    ConvertSeparators(text);
    EXPECT_STREQ("a/b/c/d", text);
}

TEST(PathNames, SkipPathPrefix)
{
    EXPECT_STREQ("x/y", SkipPathPrefix("mem://x/y", "mem:", 4, true));
    EXPECT_STREQ("data/mem:/x", SkipPathPrefix("data/mem:/x", "mem:", 4, true)) << "not at the start";
    // With the last argument false the prefix is found further in, and everything before it is
    // dropped too.
    EXPECT_STREQ("x", SkipPathPrefix("data/mem:/x", "mem:", 4, false));
    EXPECT_STREQ("plain", SkipPathPrefix("plain", "mem:", 4, false));
    EXPECT_STREQ("a/b", SkipPathPrefix("archive:/a/b", "archive:/", 9, true));
    EXPECT_STREQ("a", SkipPathPrefix("//a", "", 0, true)) << "the slashes are skipped anyway";
}

TEST(PathNames, StripPathPrefixesOfForeignForms)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // A drive, or a server with its share, is cut off and the rest starts at a slash.
    const Case cases[] = {
        {"\\\\?\\C:\\x\\y", "/x/y"},
        {"\\\\?\\UNC\\server\\share\\x", "/x"},
        {"\\\\server\\share\\x", "/x"},
        {"\\\\.\\C:\\x", "/x"},
        {"C:\\x", "/x"},
        {"/plain/path", "/plain/path"},
        {"relative/path", "relative/path"},
        {"\\\\?\\", ""},  // nothing after the prefix
        {"\\\\?\\UNC\\", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, StripPathPrefixes(c.in)) << c.in;
}

TEST(PathNames, NormalizePath)
{
    struct Case
    {
        const char* in;
        bool relative;
        const char* out;
    };
    // In "a/../../b" the first ".." cancels "a" and the second has nothing left to cancel, so it
    // stays. The relative flag drops such a leading ".." as well as a leading slash.
    const Case cases[] = {
        {"/a/./b/../c/", false, "/a/c/"},
        {"../a", false, "../a"},
        {"../a", true, "a"},
        {"../../a", false, "../../a"},  // a kept ".." is not cancelled by the next one
        {"a/../../b", false, "../b"},
        {"a//b///c", false, "a/b/c"},
        {"/a/b", true, "a/b"},
        {"a/..", false, ""},
        {"./", false, ""},
        {"", false, ""},
        {"C:\\dir\\..\\file", false, "/file"},
        {"/", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, NormalizePath(c.in, c.relative)) << c.in << " relative=" << c.relative;
}
