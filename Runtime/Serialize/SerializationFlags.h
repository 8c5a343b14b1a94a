#pragma once
#include <cstdint>

// Transfer flags: set by the caller of a transfer and passed unchanged to
// every class transfer.
typedef uint32_t TransferInstructionFlags;
enum : uint32_t
{
    kNoTransferInstructionFlags = 0,
    // Persistent references travel as (file ID, path ID) of a serialized file
    // rather than as instance IDs.
    kReadWriteFromSerializedFile = 0x1,
    // While building a type tree, nodes marked kDebugPropertyMask get no index.
    kIgnoreDebugPropertiesForIndex = 0x20,
    // The stored data is in the other byte order (converting reader).
    kSwapEndianess = 0x200,
    // A component does not transfer its game-object link, nor a game object
    // its component list (copying and cloning).
    kDontTransferGameObjectLinks = 0x4000,
    // While reading a file, targets of immediate references are only produced
    // into the loading map, not read.
    kProduceImmediateTargetsUnread = 0x800000,
    // The shader name map is left out unless it preloads its shaders
    // (written, read and visited alike).
    kSkipPreloadedShaderMap = 0x02000000,
    // The same bit for animation clips: a compressed clip leaves out its
    // compressed rotation curves (written, read and visited alike).
    kSkipCompressedRotationCurves = 0x02000000,
};

// Meta flags: attached to a field by its class transfer and stored per node of
// a type tree.
typedef uint32_t TransferMetaFlags;
enum : uint32_t
{
    kNoTransferFlags = 0,
    kHideInEditorMask = 0x1,
    // A reference that the dependency collector follows.
    kStrongPPtrMask = 0x40,
    // An integer field that holds a boolean (script bool fields and arrays).
    kIntegerAsBooleanMask = 0x100,
    // A field the editor shows in its plain form: every script field.
    kPlainEditorMask = 0x800,
    // With kIgnoreDebugPropertiesForIndex the node gets no index.
    kDebugPropertyMask = 0x1000,
    // The field's data is followed by zero bytes up to a multiple of 4.
    kAlignBytesFlag = 0x4000,
    // Some node inside this node carries kAlignBytesFlag.
    kAnyChildUsesAlignBytesFlag = 0x8000,
    // A small value shown with its members on one line (vectors, quaternions,
    // float colours).
    kFlowStyleMask = 0x200000,
    // An integer shown as a control of its bits (layer masks).
    kBitMaskControlMask = 0x400000,
    // An integer field that holds a character (script char fields and arrays).
    kCharacterValueMask = 0x2000000,
};
