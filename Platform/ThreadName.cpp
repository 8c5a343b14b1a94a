/*
 * Looks the naming call up at run time, so a platform without it costs only the name.
 */
#include "Platform/ThreadName.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstring>

namespace orvex::platform
{
bool SetCurrentThreadName(const char* name)
{
    if (name == nullptr)
        return false;
    typedef int (*SetNameFunction)(pthread_t, const char*);
    void* symbol = dlsym(RTLD_DEFAULT, "pthread_setname_np");
    if (symbol == nullptr)
        return false;
    SetNameFunction setName = reinterpret_cast<SetNameFunction>(symbol);
    char cut[kMaxThreadNameLength + 1];
    std::strncpy(cut, name, kMaxThreadNameLength);
    // strncpy writes no terminator when the name fills all 15 places.
    cut[kMaxThreadNameLength] = '\0';
    return setName(pthread_self(), cut) == 0;
}
}
