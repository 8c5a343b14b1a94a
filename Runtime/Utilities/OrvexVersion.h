#pragma once

// The engine's version text, a constant of the build. Serialized files carry it
// and refuse to load under another one.
#define ORVEX_VERSION_STRING "5.1.1f1"

const char* GetOrvexVersion();
