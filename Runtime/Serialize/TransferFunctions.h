#pragma once
// Everything a source file needs to define and instantiate class transfers for
// the backends. Include it in source files only, never in headers.
#include "Runtime/BaseClasses/InternedStringTraits.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "Runtime/Serialize/StreamReadTransfer.h"
#include "Runtime/Serialize/StreamWriteTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
