/*
 * Checks the builtin shader parameter tables in both directions, name to index and index to name,
 * and the values a fresh store holds. The name look-ups run from one table of cases through
 * function pointers of a common signature. The reverse test walks the indices and feeds each name
 * back into its find function. The last test reads a new BuiltinParamValues with nothing set
 * first.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"

namespace
{
TEST(BuiltinShaderParams, NamesAndAliasesFindTheirTableIndices)
{
    // Nothing here builds the tables: they have to be ready before a test body runs. Stopping at
    // once keeps every case below from failing for that one reason.
    ASSERT_TRUE(AreBuiltinParamNameTablesBuilt());
    typedef bool (*Find)(const char*, int&);
    const struct
    {
        Find find;
        const char* name;
        int index;  // -1: not found
    } cases[] = {
        {&FindBuiltinMatrix, "orvex_World2Shadow", 5},
        {&FindBuiltinMatrix, "orvex_World2Shadow0", 5},
        {&FindBuiltinMatrix, "orvex_World2Shadow3", 8},
        {&FindBuiltinMatrix, "_World2Shadow", 5},
        {&FindBuiltinMatrix, "glstate_matrix_projection", kShaderMatProj},
        {&FindBuiltinMatrix, "glstate_matrix_mvp", -1},  // per-draw, not a matrix of the store
        {&FindBuiltinVector, "glstate_light2_position", 10},
        {&FindBuiltinVector, "orvex_LightPosition2", 10},
        {&FindBuiltinVector, "glstate_light0_spotDirection", kShaderVecSpotDirection0},
        {&FindBuiltinVector, "_Time", kShaderVecTime},
        {&FindBuiltinVector, "orvex_LODFade", kShaderVecLODFade},
        {&FindBuiltinVector, "white_TexelSize", kShaderVecWhiteTexelSize},
        {&FindBuiltinVector, "white_HDR", kShaderVecWhiteHDR},
        {&FindBuiltinVector, "_time", -1},  // case matters
        {&FindBuiltinVector, "", -1},
        {&FindBuiltinVector, nullptr, -1},
        {&FindBuiltinTexture, "orvex_Lightmap", kShaderTexLightmap},
        {&FindBuiltinTexture, "bump", kShaderTexBump},
        {&FindBuiltinTexture, "White", -1},
        {&FindBuiltinPerDrawMatrix, "glstate_matrix_mvp", 0},
        {&FindBuiltinPerDrawMatrix, "_glesNormalMatrix", 6},
    };
    for (const auto& c : cases)
    {
        // -7 is neither an index nor the table's -1, so it shows whether a failed look-up wrote to
        // its output: for "_time" the call returns false and index is still -7.
        int index = -7;
        EXPECT_EQ(c.index >= 0, c.find(c.name, index)) << (c.name ? c.name : "null");
        EXPECT_EQ(c.index >= 0 ? c.index : -7, index) << (c.name ? c.name : "null");
    }
}

TEST(BuiltinShaderParams, EveryIndexHasItsNameAndNothingOutsideTheTables)
{
    // Index 5 answers to three names in the test above, but the way back gives one of them, the
    // spelling without the orvex_ prefix. For light position 2 it is the orvex_ spelling.
    EXPECT_STREQ("_World2Shadow", GetBuiltinMatrixName(5));
    EXPECT_STREQ("orvex_LightPosition2", GetBuiltinVectorName(10));
    EXPECT_STREQ("white", GetBuiltinTextureName(kShaderTexWhite));
    EXPECT_STREQ("glstate_matrix_mvp", GetBuiltinPerDrawMatrixName(0));
    // Every name of a table finds its own index back.
    for (int i = 0; i < kBuiltinVectorCount; ++i)
    {
        // Starts at a value the loop never reaches, so a find that returned true without writing
        // the index would still fail.
        int index = -1;
        ASSERT_TRUE(FindBuiltinVector(GetBuiltinVectorName(i), index)) << i;
        EXPECT_EQ(i, index) << GetBuiltinVectorName(i);
    }
    for (int i = 0; i < kBuiltinMatrixCount; ++i)
    {
        int index = -1;
        ASSERT_TRUE(FindBuiltinMatrix(GetBuiltinMatrixName(i), index)) << i;
        EXPECT_EQ(i, index);
    }
    for (int i = 0; i < kBuiltinTextureCount; ++i)
    {
        int index = -1;
        ASSERT_TRUE(FindBuiltinTexture(GetBuiltinTextureName(i), index)) << i;
        EXPECT_EQ(i, index);
    }
    EXPECT_EQ(nullptr, GetBuiltinVectorName(-1));
    EXPECT_EQ(nullptr, GetBuiltinVectorName(kBuiltinVectorCount));
    EXPECT_EQ(nullptr, GetBuiltinMatrixName(kBuiltinMatrixCount));
    EXPECT_EQ(nullptr, GetBuiltinTextureName(kBuiltinTextureCount));
    EXPECT_EQ(nullptr, GetBuiltinPerDrawMatrixName(kBuiltinPerDrawMatrixCount));
}

TEST(BuiltinShaderParams, TheStoreStartsZeroWithLightsAtTheirDefaults)
{
    BuiltinParamValues values;
    EXPECT_EQ(Vector4f(0, 0, 0, 0), values.GetVector(kShaderVecTime));
    for (int i = 0; i < kBuiltinMatrixCount; ++i)
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(0.0f, values.GetMatrix(i)[k]) << i;
    // The eight light positions lie one after another and are the exception to the zero start: x
    // is 1.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Vector4f(1, 0, 0, 0), values.GetVector(kShaderVecLightPosition0 + i)) << i;
    const Prismel::TexEnv& white = values.GetTexEnv(kShaderTexWhite);
    EXPECT_EQ(0, white.GetBoundDimension());
    EXPECT_EQ(kTexDimAny, white.GetDeclaredDimension());
    EXPECT_EQ(-1, white.GetDefaultTextureName().index);
}
}
