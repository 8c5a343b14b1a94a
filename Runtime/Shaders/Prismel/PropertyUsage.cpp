/*
 * Sums the bytes of ordinary properties, counting an id once, with its first size.
 */
#include "Runtime/Shaders/Prismel/PropertyUsage.h"

#include "Runtime/Shaders/FastPropertyName.h"

namespace Prismel
{
void PropertyUsage::Add(int32_t id, int32_t size)
{
    if (id == -1 || FastPropertyName(id).IsBuiltin())
        return;
    if (ids.insert(id).second)
        byteSize += size;
}
}
