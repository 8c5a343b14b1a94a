/*
 * Hands the command line to RunEngineTests, whose result becomes the exit status.
 */
#include "tests/support/TestEnvironment.h"

int main(int argc, char** argv)
{
    return orvex::test::RunEngineTests(argc, argv);
}
