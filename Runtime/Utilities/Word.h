#pragma once
#include <cstdint>

// Packs a version text such as "5.1.1f1" into eight 4-bit fields (major tens,
// major units, minor, patch, type, build hundreds, tens, units from the top
// nibble down) so that later versions compare greater. An empty text gives 0.
uint32_t VersionStringToNumber(const char* text);
