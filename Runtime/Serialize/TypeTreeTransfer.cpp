/*
 * Builds a type tree by letting an object run its own serialization against a transfer that
 * records each field instead of moving its data. GenerateTypeTree empties the tree, sets the
 * address ranges of the object and its script instance, and starts the object's transfer.
 * BeginField and EndField must pair up: m_Current is the innermost open node, and m_Open holds it
 * and its open ancestors. Meta flags pass down when a field begins, byte sizes pass up when it
 * ends.
 */
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cstdint>

#include "Runtime/Mono/ScriptingAPI.h"


TypeTreeTransfer::TypeTreeTransfer(TypeTree& tree, TransferInstructionFlags flags, const void* objectBase,
                                   int32_t objectSize)
    : TransferBase(flags)
    , m_TypeTree(&tree)
    , m_Open(kMemTempAlloc)
    , m_ObjectBase(static_cast<const uint8_t*>(objectBase))
    , m_ObjectSize(objectSize)
    , m_ScriptBase(nullptr)
    , m_ScriptSize(0)
    , m_NextIndex(0)
{
}

// Must come before the fields are transferred, because BeginField works out each offset as the
// field opens.
void TypeTreeTransfer::SetScriptData(const void* scriptBase, int32_t scriptSize)
{
    m_ScriptBase = static_cast<const uint8_t*>(scriptBase);
    m_ScriptSize = scriptSize;
}

void TypeTreeTransfer::BeginField(const char* name, const char* typeName, const void* address,
                                  TransferMetaFlags metaFlags)
{
    TypeTreeIterator node;
    if (m_Current.IsNull())
    {
        node = m_TypeTree->Root();
        m_TypeTree->GetNode(node).m_MetaFlags = metaFlags;
    }
    else
    {
        // Read before AddChild, which may move the nodes.
        const TransferMetaFlags parentFlags = m_TypeTree->GetNode(m_Current).m_MetaFlags;
        node = m_TypeTree->AddChild(m_Current);
        // A child inherits its parent's flags except the one that reports on the parent's other
        // children.
        m_TypeTree->GetNode(node).m_MetaFlags = (metaFlags | parentFlags) & ~kAnyChildUsesAlignBytesFlag;
    }
    m_TypeTree->SetTypeName(node, typeName);
    m_TypeTree->SetFieldName(node, name);
    TypeTreeNode& n = m_TypeTree->GetNode(node);
    // Starts at 0 so that ending children can add their sizes; a basic type sets its own through
    // SetCurrentByteSize.
    n.m_ByteSize = 0;
    // An ignored debug field takes no number, so the others count on as if it were absent: a
    // field, a debug field and a field get 0, -1 and 1. The flags tested include inherited ones,
    // so children of a debug field are left out too.
    if ((n.m_MetaFlags & kDebugPropertyMask) && (m_Flags & kIgnoreDebugPropertiesForIndex))
        n.m_Index = -1;
    else
        n.m_Index = m_NextIndex++;

    if (m_ObjectBase != nullptr && address != nullptr)
    {
        const uint8_t* at = static_cast<const uint8_t*>(address);
        const int64_t offset = at - m_ObjectBase;
        const int64_t scriptOffset = m_ScriptBase != nullptr ? at - m_ScriptBase : -1;
        // The object's own range is tried first, then the script's. Script offset 16 is stored as
        // 0x80000010. An address in neither range, such as a container's temporary element, sets
        // no offset.
        if (offset >= 0 && offset < m_ObjectSize)
            m_TypeTree->SetByteOffset(node, static_cast<int32_t>(offset));
        else if (scriptOffset >= 0 && scriptOffset < m_ScriptSize)
            m_TypeTree->SetByteOffset(node, static_cast<int32_t>(static_cast<uint32_t>(scriptOffset) | 0x80000000u));
    }
    m_Current = node;
    m_Open.push_back(OpenField{node.GetIndex(), SIZE_MAX});
}

void TypeTreeTransfer::EndField()
{
    if (m_Open.empty())
        return;
    const TypeTreeIterator ended = m_Current;
    m_Open.pop_back();
    // The root has ended. With m_Current null again, a further BeginField would start at the root.
    if (m_Open.empty())
    {
        m_Current = TypeTreeIterator();
        return;
    }
    m_Open.back().lastChild = ended.GetIndex();
    const TypeTreeIterator parent(m_TypeTree, m_Open.back().node);
    m_Current = parent;
    const TypeTreeNode& child = m_TypeTree->GetNode(ended);
    TypeTreeNode& p = m_TypeTree->GetNode(parent);
    // Once one child is variable, the sum stays -1: children of 4 and 8 bytes give 12, but 4, -1
    // and 8 give -1.
    if (p.m_ByteSize == -1 || child.m_ByteSize == -1)
        p.m_ByteSize = -1;
    else
        p.m_ByteSize += child.m_ByteSize;
    // Carries the flag up level by level, so each ancestor learns that something below it aligns.
    if (child.m_MetaFlags & kAnyChildUsesAlignBytesFlag)
        p.m_MetaFlags |= kAnyChildUsesAlignBytesFlag;
}

void TypeTreeTransfer::BeginArray(const char* name, const char* typeName, const void* sizeAddress,
                                  TransferMetaFlags metaFlags)
{
    // The array node stays open for the element until EndArray. It gets no address itself;
    // sizeAddress belongs to the "size" child.
    BeginField(name, typeName, nullptr, metaFlags);
    m_TypeTree->GetNode(m_Current).m_IsArray = 1;
    BeginField(CommonString(size), CommonString(int), sizeAddress, kNoTransferFlags);
    SetCurrentByteSize(4);
    EndField();
}

void TypeTreeTransfer::EndArray()
{
    // Replaces the sum of "size" and one element, and must precede EndField, which hands the value
    // to the parent.
    SetCurrentByteSize(-1);
    EndField();
}

void TypeTreeTransfer::SetCurrentByteSize(int32_t size)
{
    if (!m_Current.IsNull())
        m_TypeTree->GetNode(m_Current).m_ByteSize = size;
}

void TypeTreeTransfer::Align()
{
    // Alignment belongs to the field that ended last inside the current one; with none ended yet
    // there is nothing to mark.
    if (m_Current.IsNull() || m_Open.back().lastChild == SIZE_MAX)
        return;
    m_TypeTree->GetNode(m_Open.back().lastChild).m_MetaFlags |= kAlignBytesFlag;
    m_TypeTree->GetNode(m_Current).m_MetaFlags |= kAnyChildUsesAlignBytesFlag;
}

void TypeTreeTransfer::SetVersion(int version)
{
    if (!m_Current.IsNull())
        m_TypeTree->GetNode(m_Current).m_Version = static_cast<int16_t>(version);
}

void TypeTreeTransfer::AddMetaFlag(TransferMetaFlags metaFlags)
{
    if (!m_Current.IsNull())
        m_TypeTree->GetNode(m_Current).m_MetaFlags |= metaFlags;
}

void TypeTreeTransfer::TransferTypeless(uint32_t* size, const char* name, TransferMetaFlags metaFlags)
{
    BeginArray(name, CommonString(TypelessData), size, metaFlags);
    BeginField(CommonString(data), CommonString(UInt8), nullptr, kNoTransferFlags);
    SetCurrentByteSize(1);
    EndField();
    EndArray();
    // Called after EndArray, so the mark lands on the array node and not on its "data" element.
    Align();
}

void TypeTreeTransfer::TransferPPtr(InstanceID&)
{
    // The two children make the open reference field 4 + 8 = 12 bytes.
    BeginField("m_FileID", CommonString(int), nullptr, kHideInEditorMask);
    SetCurrentByteSize(4);
    EndField();
    BeginField("m_PathID", CommonString(SInt64), nullptr, kHideInEditorMask);
    SetCurrentByteSize(8);
    EndField();
}

void GenerateTypeTree(Object& object, TypeTree& tree, TransferInstructionFlags flags)
{
    TypeTree fresh(tree.Nodes().get_memory_label());
    // The old contents move into fresh and are released on return.
    tree.Swap(fresh);
    const ClassInfo* info = FindClassInfo(object.GetClassID());
    // Without class info the size is 0, so no address counts as inside the object.
    TypeTreeTransfer transfer(tree, flags, &object, info != nullptr ? info->size : 0);
    if (object.GetClassID() == kMonoBehaviourClassID)
        if (ScriptingObjectPtr instance = object.GetCachedScriptingObject())
            transfer.SetScriptData(instance, ScriptingClassGetInstanceSize(ScriptingObjectGetClass(instance)));
    object.VirtualRedirectTransfer(transfer);
}
