#include "Runtime/Wind/SpeedTreeLocalWind.h"

namespace
{
// In place of the placeholders, before the engine registers its classes.
struct WindClassReplacement
{
    WindClassReplacement() { RegisterWindClasses(); }
} g_WindClassReplacement;
}
