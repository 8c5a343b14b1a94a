// An avatar asset from untrusted bytes: byte 0 picks the reader (native,
// swapped, or converting along the class's own tree); the rest is the
// object's stored data (name, recorded size, constant, path table). Then
// what a load does (the consistency repair, the users told) and what its
// users ask (whether it is human), and an animator over the asset plays
// three frames of the animators' pass; the asset goes with the animator
// still bound to it, which must let go of it.
#include <cstddef>
#include <cstdint>

#include "fuzz/AnimatorFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    StartAnimatorFuzzing();
    Avatar* avatar = static_cast<Avatar*>(Object::Produce(Avatar::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (avatar == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*avatar, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);
    avatar->CheckConsistency();
    avatar->OnAfterLoad(0);
    if (avatar->HasHumanSkeleton() && avatar->GetConstant() == nullptr)
        __builtin_trap();
    PlayAvatarInThePass(nullptr, avatar);
    DestroySingleObject(avatar);
    return 0;
}
