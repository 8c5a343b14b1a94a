// Writes the seeds of the shader-text fuzzer into a folder (run once; the
// seeds are kept in fuzz/corpus/prismel_parse): every named fixture text,
// nested Category blocks within and beyond the parser's stack, and a
// generated shader of 300 lines.
#include <cstdio>
#include <string>

#include "tests/support/PrismelTexts.h"
#include "tests/support/TestFolders.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    using orvex::test::WriteTestFile;
    bool ok = true;
    for (const orvex::test::PrismelText& text : orvex::test::GetPrismelTexts())
        ok = WriteTestFile(folder + "/" + text.name + ".shader", text.text) && ok;
    ok = WriteTestFile(folder + "/nested_100.shader", orvex::test::MakeNestedCategories(100)) && ok;
    ok = WriteTestFile(folder + "/nested_5000.shader", orvex::test::MakeNestedCategories(5000)) && ok;
    ok = WriteTestFile(folder + "/generated_300.shader", orvex::test::GeneratePrismelShader(300)) && ok;
    return ok ? 0 : 1;
}
