// OrvexEngine.Animator: parameter and state names as the animator's keys.
#include <cstring>

#include "Runtime/Animation/AnimationNameHash.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// 0 for null; else the key of the UTF-8 bytes up to the first zero byte,
// as a signed int.
int32_t Animator_StringToHash(ScriptingStringPtr name)
{
    if (name == nullptr)
        return 0;
    const ScriptingUTF8String text(name);
    return static_cast<int32_t>(ComputeAnimationNameHash(text.c_str(), std::strlen(text.c_str())));
}
}

void CollectAnimatorBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Animator::StringToHash", &Animator_StringToHash),
    });
}
