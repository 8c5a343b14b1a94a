#pragma once
// Tables of thin wrappers, each case over a recording native registered
// under the signature the wrapper asks with: what the native heard and what
// the wrapper answered, compared as one text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"

namespace forwarding_cases
{
inline std::string g_Heard;
inline mrt::Object* g_Self = nullptr;
inline mrt::Object* g_Other = nullptr;

inline std::string Who(const void* object)
{
    return object == g_Self ? "self" : object == g_Other ? "other" : object == nullptr ? "null" : "?";
}
inline std::string Flag(bool value)
{
    return value ? "true" : "false";
}

struct Forwarding
{
    const char* signature;
    const void* native;
    std::function<std::string()> call;
    const char* heardAndAnswered;
};

// Test natives go in under the exact signature: found before the engine's
// own, which is registered under the text before "(". Wrappers cache what
// they resolve, so this comes before the first call in the process.
inline void RunForwardingCases(const std::vector<Forwarding>& cases)
{
    for (const Forwarding& c : cases)
        mrt::AddInternalCall(c.signature, c.native);
    for (const Forwarding& c : cases)
    {
        g_Heard = "nothing";
        const std::string answered = c.call();
        EXPECT_EQ(c.heardAndAnswered, g_Heard + " -> " + answered) << c.signature;
    }
}
}
