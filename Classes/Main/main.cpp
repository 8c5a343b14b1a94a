/*
 * Prints the version line whatever the arguments, then returns 0.
 */
#include <cstdio>

#include "Classes/PlayerVersion.h"

int main(int argc, char** argv)
{
    std::printf("%s\n", GetPlayerVersionLine().c_str());
    std::fflush(stdout);
    return 0;
}
