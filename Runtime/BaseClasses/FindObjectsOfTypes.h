#pragma once
// Several classes' objects in one walk of the instance-ID map, which has
// 131072 buckets however few objects it holds (a walk per class costs a walk
// per class). Beside BaseObject.h's FindObjectsOfType, in a header of its own
// so that only its callers depend on it.
#include <cstddef>
#include <vector>

class Object;

// out[i] gets what FindObjectsOfType(classIDs[i], &out[i]) would append, in
// the same order.
void FindObjectsOfTypes(const int* classIDs, size_t count, std::vector<Object*>* out);
