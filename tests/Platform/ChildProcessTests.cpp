#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Platform/ChildProcess.h"

namespace
{
// Lines come one at a time, a wait for one that does not come ends at its
// time, and closing the program's input is what ends a well-behaved one.
TEST(ChildProgram, ReadsLinesAndEndsWhenItsInputCloses)
{
    ChildProgram program;
    ASSERT_TRUE(program.Start("/bin/sh", {"-c", "echo one; printf 'two\\nthr'; sleep 0.2; echo ee; exec cat >/dev/null"}));
    std::string line;
    ASSERT_TRUE(program.ReadLine(line, 10));
    EXPECT_EQ("one", line);
    ASSERT_TRUE(program.ReadLine(line, 10));
    EXPECT_EQ("two", line);
    ASSERT_TRUE(program.ReadLine(line, 10));
    EXPECT_EQ("three", line);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(program.ReadLine(line, 0.1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(0, program.Finish());
    EXPECT_FALSE(program.ReadLine(line, 0.1));
    EXPECT_EQ(-1, program.Finish()) << "finished already";
}

// A program that outlives its input's end, and even ignores the request to
// terminate, still ends within the grace times; one that is not there does
// not start; a program's exit status is answered.
TEST(ChildProgram, AProgramThatWillNotEndIsEndedAndAMissingOneDoesNotStart)
{
    ChildProgram stubborn;
    ASSERT_TRUE(stubborn.Start("/bin/sh", {"-c", "trap '' TERM; exec sleep 30"}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, stubborn.Finish(0.2));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    ChildProgram missing;
    EXPECT_FALSE(missing.Start("/nonexistent/program", {}));
    EXPECT_EQ(-1, missing.Finish());
    EXPECT_EQ(3, RunProgram("/bin/sh", {"-c", "exit 3"}));
    EXPECT_EQ(-1, RunProgram("/nonexistent/program", {}));
    EXPECT_FALSE(ProgramBesideThisOne("x").empty());
}
}
