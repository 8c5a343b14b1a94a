/*
 * Instantiates the Gradient::Transfer member template.
 */
#include "Runtime/Serialize/FoundationTransfers.h"

#include "Runtime/Serialize/TransferFunctions.h"

// Needs the template's body, which FoundationTransfers.h defines, visible here.
INSTANTIATE_TEMPLATE_TRANSFER(Gradient)
