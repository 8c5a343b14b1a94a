/*
 * Feeds short shader texts to the scanner and compares the tokens, line numbers and diagnostics
 * that come back. Scan calls PrismelLex until it answers a kind of 0 or less and picks each value
 * up from the parser context after the call. Show flattens a token list into one string, so a
 * single EXPECT_EQ compares two lists and a failure prints both. The scanner and its context are
 * shared, so a scan must be ended and its diagnostics pointer dropped before the next test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Shaders/Prismel/ParserContext.h"
#include "Runtime/Shaders/Prismel/PrismelGrammar.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"

using namespace Prismel;

namespace
{
// One token as the scanner answered it; value is the integer, the number or
// the text, whichever the kind carries.
struct Token
{
    // Above 255 for the TOK_ kinds, 1 to 255 for a character that stands for itself, 0 for the end
    // of input, and negative where a byte of 128 or more ended it.
    int kind;
    std::string value;
    int line;
};

// Kinds whose value is a string the scanner allocated. Scan must copy it and then free it, or
// context.liveTempStrings stays above 0.
bool HasText(int kind)
{
    return kind == TOK_ID || kind == TOK_STRING || kind == TOK_BRACKETED;
}

// Kinds whose value sits in tokenValue.integer. Kinds without a value, such as TOK_BLEND, are
// shown bare.
bool HasInteger(int kind)
{
    switch (kind)
    {
        case TOK_CULLMODE: case TOK_BLENDFACTOR: case TOK_BLENDOPVALUE: case TOK_COLORMATERIALMODE:
        case TOK_TEXDIM: case TOK_COMBINERSOURCE: case TOK_TEXGENMODE: case TOK_CHANNEL: case TOK_CMPFUNC:
        case TOK_COLORMASKVALUE: case TOK_FOGMODE: case TOK_STENCILOP: return true;
        default: return false;
    }
}

// Every token up to and including the end of input.
std::vector<Token> Scan(const std::string& text, ShaderDiagnostics* diagnostics = nullptr)
{
    ParserContext& context = GetParserContext();
    // Set before the first token, because the scanner reports while it reads. It goes back to null
    // at the end, since the caller's collection may be a local.
    context.diagnostics = diagnostics;
    std::vector<Token> tokens;
    BeginScanningText(text.data(), text.size());
    for (int guard = 0; guard < 1000; ++guard)
    {
        // Braces evaluate left to right, so the line is read after PrismelLex has moved the
        // scanner. Arguments of a function call would have no such order.
        Token token{PrismelLex(), "", GetScannerLine()};
        if (HasText(token.kind))
        {
            token.value = context.tokenValue.text;
            FreeTempString(context.tokenValue.text);
        }
        else if (token.kind == TOK_NUMBER)
            token.value = std::to_string(context.tokenValue.number);
        else if (HasInteger(token.kind))
            token.value = std::to_string(context.tokenValue.integer);
        // The ending token is stored as well, so the last real token sits at size() - 2, which
        // LineCounting relies on.
        tokens.push_back(token);
        if (token.kind <= 0)
            break;
    }
    EndScanningText();
    context.diagnostics = nullptr;
    return tokens;
}

// Kinds become numbers, single characters are quoted and values follow an equals sign. An empty
// value is left out, so an empty string token looks like a token without a value. Lines are not
// shown.
std::string Show(const std::vector<Token>& tokens)
{
    std::string shown;
    for (const Token& token : tokens)
    {
        if (!shown.empty())
            shown += ' ';
        if (token.kind > 0 && token.kind < 256)
            shown += std::string("'") + static_cast<char>(token.kind) + "'";
        else
            shown += std::to_string(token.kind);
        if (!token.value.empty())
            shown += "=" + token.value;
    }
    return shown;
}

struct Expected
{
    int kind;
    std::string value;
};

// Turns expectations into tokens so both sides share one format. A list that ends in a negative
// kind, like the -61 of byte 0xC3, gets no second end.
std::string Show(const std::vector<Expected>& expected)
{
    std::vector<Token> tokens;
    for (const Expected& e : expected)
        tokens.push_back({e.kind, e.value, 0});
    // The end of input, unless the last token already ended it.
    if (tokens.empty() || tokens.back().kind > 0)
        tokens.push_back({0, "", 0});
    return Show(tokens);
}

// Formats as Scan does, so N(0.5f) is 0.500000 and matches the scanned number digit for digit.
std::string N(float value)
{
    return std::to_string(value);
}

struct ScanCase
{
    const char* text;
    std::vector<Expected> tokens;
};

void ExpectScans(const std::vector<ScanCase>& cases)
{
    for (const ScanCase& c : cases)
        EXPECT_EQ(Show(c.tokens), Show(Scan(c.text))) << "text: " << c.text;
}
}

TEST(PrismelScanner, KeywordsMatchInAnyCaseAndOnlyAsWholeWords)
{
    // A word is matched as a whole, so SubShaders is one identifier and not a keyword with an s
    // left over. Different words may share a kind and value: One and ConstantColor both give blend
    // factor 1, int and Float both give TOK_FLOAT, 2D and rect both give dimension 2.
    ExpectScans({
        {"SUBSHADER SubShader subshader", {{TOK_SUBSHADER, ""}, {TOK_SUBSHADER, ""}, {TOK_SUBSHADER, ""}}},
        {"SubShaders Cullx Passes", {{TOK_ID, "SubShaders"}, {TOK_ID, "Cullx"}, {TOK_ID, "Passes"}}},
        {"blend one zero", {{TOK_BLEND, ""}, {TOK_BLENDFACTOR, "1"}, {TOK_BLENDFACTOR, "0"}}},
        {"Blend ConstantColor OneMinusConstantAlpha",
         {{TOK_BLEND, ""}, {TOK_BLENDFACTOR, "1"}, {TOK_BLENDFACTOR, "0"}}},
        {"on TRUE Off false", {{TOK_ON, ""}, {TOK_ON, ""}, {TOK_OFF, ""}, {TOK_OFF, ""}}},
        {"cull front back", {{TOK_CULL, ""}, {TOK_CULLMODE, "1"}, {TOK_CULLMODE, "2"}}},
        {"BlendOp HslLuminosity", {{TOK_BLENDOP, ""}, {TOK_BLENDOPVALUE, "35"}}},
        {"int Float 2D rect Any", {{TOK_FLOAT, ""}, {TOK_FLOAT, ""}, {TOK_TEXDIM, "2"}, {TOK_TEXDIM, "2"},
                                   {TOK_TEXDIM, "5"}}},
    });
}

// Some keywords open a scanner state in which extra words count as values. In "ztest lequal less"
// the first comparison closes the state, so less is an identifier; in "ztest off less" it stays
// open and less is value 2. Stencil words last until the closing brace: zero is a stencil
// operation inside and a blend factor after it.
TEST(PrismelScanner, ValueWordsAreValuesOnlyInTheStateTheirKeywordOpens)
{
    // Mask letters add up: rgb is 14 and A is 1, and gab at 7 leaves 8 for R. Numbered channels
    // are offset: TexCoord7 is 7 + 4 = 11 and attr15 is 15 + 12 = 27. attr16 is out of range and
    // comes back as an identifier, with the channel state still open for vertex.
    ExpectScans({
        // A comparison name ends the state; any other token leaves it open.
        {"ztest lequal less", {{TOK_ZTEST, ""}, {TOK_CMPFUNC, "4"}, {TOK_ID, "less"}}},
        {"ztest off less", {{TOK_ZTEST, ""}, {TOK_OFF, ""}, {TOK_CMPFUNC, "2"}}},
        {"AlphaTest [_Cut] Always", {{TOK_ALPHATEST, ""}, {TOK_BRACKETED, "_Cut"}, {TOK_CMPFUNC, "8"}}},
        // Mask runs: RGBA letters and zeros, case ignored, beat identifiers and numbers.
        {"colormask rgb", {{TOK_COLORMASK, ""}, {TOK_COLORMASKVALUE, "14"}}},
        {"ColorMask A", {{TOK_COLORMASK, ""}, {TOK_COLORMASKVALUE, "1"}}},
        {"colormask 0 0", {{TOK_COLORMASK, ""}, {TOK_COLORMASKVALUE, "0"}, {TOK_NUMBER, N(0)}}},
        {"colormask off 0", {{TOK_COLORMASK, ""}, {TOK_OFF, ""}, {TOK_COLORMASKVALUE, "0"}}},
        {"colormask gab rgba0", {{TOK_COLORMASK, ""}, {TOK_COLORMASKVALUE, "7"}, {TOK_ID, "rgba0"}}},
        // Channel words after bind; "color" is a channel there.
        {"bind \"vertex\", vertex", {{TOK_BIND, ""}, {TOK_STRING, "vertex"}, {',', ""}, {TOK_CHANNEL, "0"}}},
        {"bind color color", {{TOK_BIND, ""}, {TOK_CHANNEL, "1"}, {TOK_COLOR, ""}}},
        {"Bind TexCoord7 Bind attr15 Bind attr9 Bind Normal",
         {{TOK_BIND, ""}, {TOK_CHANNEL, "11"}, {TOK_BIND, ""}, {TOK_CHANNEL, "27"}, {TOK_BIND, ""},
          {TOK_CHANNEL, "21"}, {TOK_BIND, ""}, {TOK_CHANNEL, "2"}}},
        {"bind attr16 vertex", {{TOK_BIND, ""}, {TOK_ID, "attr16"}, {TOK_CHANNEL, "0"}}},
        // Fog and stencil words belong to their blocks.
        {"fog { mode exp2 color range } mode",
         {{TOK_FOG, ""}, {'{', ""}, {TOK_MODE, ""}, {TOK_FOGMODE, "3"}, {TOK_COLOR, ""}, {TOK_RANGE, ""},
          {'}', ""}, {TOK_ID, "mode"}}},
        {"Fog { Mode Global }", {{TOK_FOG, ""}, {'{', ""}, {TOK_MODE, ""}, {TOK_FOGMODE, "-1"}, {'}', ""}}},
        {"stencil { pass zero comp notequal } zero pass",
         {{TOK_STENCIL, ""}, {'{', ""}, {TOK_STENCILPASS, ""}, {TOK_STENCILOP, "1"}, {TOK_COMP, ""},
          {TOK_CMPFUNC, "6"}, {'}', ""}, {TOK_BLENDFACTOR, "0"}, {TOK_PASS, ""}}},
        {"settexture [_T] { texgen spheremap combine", {{TOK_SETTEXTURE, ""}, {TOK_BRACKETED, "_T"}, {'{', ""},
                                                       {TOK_TEXGEN, ""}, {TOK_TEXGENMODE, "0"}, {TOK_COMBINE, ""}}},
    });
}

TEST(PrismelScanner, TextureStateLastsUntilTheNextClosingBrace)
{
    // Within texture options bind stays a keyword, but the channel word after it is an identifier.
    // Spacing decides the combiner sources: "previous alpha" is the single source 4, while
    // "texture  alpha" with two spaces splits into source 1 and an identifier.
    ExpectScans({
        // After a default texture name without braces the next property line is
        // still scanned as texture options: color and range are identifiers.
        {"_T (\"t\", 2D) = \"white\" _C (\"c\", Color) Range } color",
         {{TOK_ID, "_T"}, {'(', ""}, {TOK_STRING, "t"}, {',', ""}, {TOK_TEXDIM, "2"}, {')', ""}, {'=', ""},
          {TOK_STRING, "white"}, {TOK_ID, "_C"}, {'(', ""}, {TOK_STRING, "c"}, {',', ""}, {TOK_ID, "Color"},
          {')', ""}, {TOK_ID, "Range"}, {'}', ""}, {TOK_COLOR, ""}}},
        // A sub-program's texture line: the bind that follows opens no channel state.
        {"SetTexture 0 [_T] 2D 0 Bind \"vertex\" vertex Vector",
         {{TOK_SETTEXTURE, ""}, {TOK_NUMBER, N(0)}, {TOK_BRACKETED, "_T"}, {TOK_TEXDIM, "2"},
          {TOK_NUMBER, N(0)}, {TOK_BIND, ""}, {TOK_STRING, "vertex"}, {TOK_ID, "vertex"}, {TOK_VECTOR, ""}}},
        // Two-word sources take exactly one space.
        {"settexture [_T] { combine previous alpha, texture  alpha - one - constant alpha }",
         {{TOK_SETTEXTURE, ""}, {TOK_BRACKETED, "_T"}, {'{', ""}, {TOK_COMBINE, ""}, {TOK_COMBINERSOURCE, "4"},
          {',', ""}, {TOK_COMBINERSOURCE, "1"}, {TOK_ID, "alpha"}, {'-', ""}, {TOK_ONE, ""}, {'-', ""},
          {TOK_COMBINERSOURCE, "6"}, {'}', ""}}},
        // ColorMaterial skips everything, line breaks too, up to its mode word.
        {"ColorMaterial { x 1 \"\n\" } Emission color",
         {{TOK_COLORMATERIAL, ""}, {TOK_COLORMATERIALMODE, "1"}, {TOK_COLOR, ""}}},
        {"colormaterial AmbientAndDiffuse", {{TOK_COLORMATERIAL, ""}, {TOK_COLORMATERIALMODE, "2"}}},
    });
    // Those skipped line breaks are not counted.
    const std::vector<Token> tokens = Scan("colormaterial\n\n emission color");
    ASSERT_EQ(4u, tokens.size());
    EXPECT_EQ(1, tokens[2].line);
}

TEST(PrismelScanner, BracketsNumbersAndSingleCharacters)
{
    // A bracket is one token only if its whole content fits; otherwise '[' stands alone and the
    // inside is scanned afresh, as with [a-b]. A minus joins a number that follows directly, a
    // plus does not, and there is no exponent form: 1e5 is the number 1 and the identifier e5.
    ExpectScans({
        {"[_MainTex] [#a_1]", {{TOK_BRACKETED, "_MainTex"}, {TOK_BRACKETED, "#a_1"}}},
        {"[MyDrawer(1, 2.5)] [Header(A b.c)]", {{TOK_BRACKETED, "MyDrawer(1, 2.5)"}, {TOK_BRACKETED, "Header(A b.c)"}}},
        {"[a-b]", {{'[', ""}, {TOK_ID, "a"}, {'-', ""}, {TOK_ID, "b"}, {']', ""}}},
        {"[1a]", {{'[', ""}, {TOK_NUMBER, N(1)}, {TOK_ID, "a"}, {']', ""}}},
        {"-.5 - .5 1e5 1. +1 12.25 007", {{TOK_NUMBER, N(-0.5f)}, {'-', ""}, {TOK_NUMBER, N(0.5f)},
                                          {TOK_NUMBER, N(1)}, {TOK_ID, "e5"}, {TOK_NUMBER, N(1)}, {'+', ""},
                                          {TOK_NUMBER, N(1)}, {TOK_NUMBER, N(12.25f)}, {TOK_NUMBER, N(7)}}},
        {"{ } ( ) , = * + - !", {{'{', ""}, {'}', ""}, {'(', ""}, {')', ""}, {',', ""}, {'=', ""}, {'*', ""},
                                 {'+', ""}, {'-', ""}, {'!', ""}}},
        // An unclosed quote is a character of its own.
        {"\"abc", {{'"', ""}, {TOK_ID, "abc"}}},
        {"\"\" \"a b\"", {{TOK_STRING, ""}, {TOK_STRING, "a b"}}},
        // Bytes 128-255 outside strings end the input.
        {"a \xC3\xA9 b", {{TOK_ID, "a"}, {static_cast<signed char>('\xC3'), ""}}},
        {"\"caf\xC3\xA9\" x", {{TOK_STRING, "caf\xC3\xA9"}, {TOK_ID, "x"}}},
    });
    // A NUL byte in the text is end of input.
    const std::vector<Token> tokens = Scan(std::string("a\0b", 3));
    ASSERT_EQ(2u, tokens.size());
    EXPECT_EQ(0, tokens[1].kind);
}

TEST(PrismelScanner, LineCounting)
{
    const struct
    {
        const char* text;
        int lineOfX;
    } cases[] = {
        {"a\r\nb\n\rc\rd\nx", 5},
        {"\"one\ntwo\nthree\" x", 3},
        {"// comment to the end\nx", 2},
        {"/* a\n b */ x", 2},
        {"/* a /* nested */ still */ x", 1},
        // A carriage return in a comment counts, and the byte after it is not examined.
        {"/* \r\r\n */ x", 4},
        {"/* \r\n */ x", 2},
        {"a\n#line 100\nx", 100},
        {"#line 4 0\nx", 40},
        {"#line\nx", 0},
        {"#line 99999999999999999999\nx", 2147483647},
    };
    for (const auto& c : cases)
    {
        const std::vector<Token> tokens = Scan(c.text);
        // Without this check size() - 2 would wrap around when the scan yields a lone ending
        // token.
        ASSERT_GE(tokens.size(), 2u) << c.text;
        const Token& x = tokens[tokens.size() - 2];
        EXPECT_EQ("x", x.value) << c.text;
        EXPECT_EQ(c.lineOfX, x.line) << c.text;
    }
}

TEST(PrismelScanner, CommentsAndDirectivesThatEndTheText)
{
    const struct
    {
        const char* text;
        const char* diagnostic;
        bool warning;
        int line;
        // Whether the x after the message is still scanned. A #error or #warning with text and a
        // line break goes on after its line; one that lacks either ends the input, as an unclosed
        // comment does.
        bool scanningGoesOn;
    } cases[] = {
        {"a\n#warning  check the blend \nx", "check the blend ", true, 2, true},
        {"#error stop here\r\nx", "stop here", false, 1, true},
        {"#error\nx", "#error not terminated", false, 1, false},
        {"#warning   \r\nx", "#warning not terminated", false, 1, false},
        {"#warning no line break", "#warning not terminated", false, 1, false},
        // The line break right after the inner comment's "/" is not counted.
        {"a\n/* open /* nested */\n", "Parse error: Block comment not closed (EOF in comment)", false, 2, false},
        {"/* \r*/ x", "Parse error: Block comment not closed (EOF in comment)", false, 2, false},
        {"/* ends in a star *", "Parse error: Block comment not closed (EOF in comment)", false, 1, false},
        {"/* ends in a slash /", "Parse error: Block comment not closed (EOF in comment)", false, 1, false},
    };
    for (const auto& c : cases)
    {
        ShaderDiagnostics diagnostics;
        const std::vector<Token> tokens = Scan(c.text, &diagnostics);
        ASSERT_EQ(1u, diagnostics.size()) << c.text;
        const ShaderDiagnostic& d = *diagnostics.begin();
        EXPECT_EQ(c.diagnostic, d.message) << c.text;
        EXPECT_EQ(c.warning, d.warning) << c.text;
        EXPECT_EQ(c.line, d.line) << c.text;
        EXPECT_EQ(c.scanningGoesOn, tokens.size() >= 2 && tokens[tokens.size() - 2].value == "x") << c.text;
    }
}

TEST(PrismelScanner, EndOfInputIsAnsweredAgainAndTheNextTextStartsClean)
{
    ParserContext& context = GetParserContext();
    // ztest opens the comparison state and nothing closes it. If it carried over, less would come
    // back as TOK_CMPFUNC; no EndScanningText stands between the two texts, so beginning the
    // second has to do the reset.
    BeginScanningText("ztest", 5);
    EXPECT_EQ(TOK_ZTEST, PrismelLex());
    EXPECT_EQ(0, PrismelLex());
    EXPECT_EQ(0, PrismelLex());
    // The next text starts at line 1 in the initial state.
    BeginScanningText("\nless", 5);
    EXPECT_EQ(TOK_ID, PrismelLex());
    EXPECT_EQ(2, GetScannerLine());
    FreeTempString(context.tokenValue.text);
    EndScanningText();
    EXPECT_EQ(0, context.liveTempStrings);
}
