#pragma once
#include <new>

#include "Runtime/Allocator/BatchAllocation.h"
#include "Runtime/BaseClasses/ClassRegistry.h"

class Object;

// Declaring an engine class. In the class body, first:
//
//   class Foo : public NamedObject
//   {
//       REGISTER_DERIVED_CLASS(Foo, NamedObject, 1234)
//       DECLARE_OBJECT_SERIALIZE()
//   public:
//       Foo(MemLabelId label, ObjectCreationMode mode);
//       ...
//   };
//
// and in its source file:
//
//   IMPLEMENT_REGISTER_CLASS(Foo, postInitialize, graphicsInitialize, cleanup)  // defines RegisterClass_Foo()
//   IMPLEMENT_OBJECT_SERIALIZE(Foo)   // the transfer entry points, instantiated per backend here
//   template<class TransferFunction> void Foo::Transfer(TransferFunction& transfer) { Super::Transfer(transfer); ... }
//
// The macros leave the access at public.

#define ORVEX_REGISTER_CLASS_BODY(TYPE, BASE, ID, ABSTRACT)                        \
public:                                                                            \
    typedef BASE Super;                                                            \
    static constexpr int kClassID = ID;                                            \
    static constexpr bool kIsAbstractClass = ABSTRACT;                             \
    static int GetClassIDStatic() { return ID; }                                   \
    static const char* GetClassStringStatic() { return #TYPE; }                    \
    static bool IsAbstractStatic() { return ABSTRACT; }                            \
    int GetClassID() const override { return ID; }                                 \
    static void InitializeClass();                                                 \
    static Object* ProduceHelper(MemLabelId label, ObjectCreationMode mode);

#define REGISTER_DERIVED_CLASS(TYPE, BASE, ID) ORVEX_REGISTER_CLASS_BODY(TYPE, BASE, ID, false)
#define REGISTER_DERIVED_ABSTRACT_CLASS(TYPE, BASE, ID) ORVEX_REGISTER_CLASS_BODY(TYPE, BASE, ID, true)

#define DECLARE_OBJECT_SERIALIZE()                                                 \
public:                                                                            \
    template<class TransferFunction>                                               \
    void Transfer(TransferFunction& transfer);                                     \
    void VirtualRedirectTransfer(StreamWriteTransfer& transfer) override;          \
    void VirtualRedirectTransfer(StreamReadTransfer& transfer) override;           \
    void VirtualRedirectTransfer(PPtrVisitTransfer& transfer) override;            \
    void VirtualRedirectTransfer(TypeTreeTransfer& transfer) override;             \
    void VirtualRedirectTransfer(SwappedStreamReadTransfer& transfer) override;    \
    void VirtualRedirectTransfer(ConvertingReadTransfer& transfer) override;

// A new object of T under the label (alignment 16, from the thread's open
// batch of objects if any), or null for abstract classes.
template<class T>
Object* ProduceObjectOfClass(MemLabelId label, ObjectCreationMode mode)
{
    if constexpr (T::kIsAbstractClass)
        return nullptr;
    else
    {
        const uint32_t align = alignof(T) < 16 ? 16u : static_cast<uint32_t>(alignof(T));
        void* memory = AllocateObjectMemory(sizeof(T), align, label);
        if (memory == nullptr)
            return nullptr;
        return new (memory) T(label, mode);
    }
}

#define IMPLEMENT_REGISTER_CLASS(TYPE, POST_INITIALIZE, GRAPHICS_INITIALIZE, CLEANUP)              \
    void TYPE::InitializeClass()                                                                   \
    {                                                                                              \
        if (FindClassInfo(Super::GetClassIDStatic()) == nullptr)                                   \
            Super::InitializeClass();                                                              \
        RegisterClassInfo(kClassID, Super::GetClassIDStatic(), #TYPE, static_cast<int>(sizeof(TYPE)), \
                          &TYPE::ProduceHelper, kIsAbstractClass);                                 \
    }                                                                                              \
    Object* TYPE::ProduceHelper(MemLabelId label, ObjectCreationMode mode)                         \
    {                                                                                              \
        return ProduceObjectOfClass<TYPE>(label, mode);                                            \
    }                                                                                              \
    void RegisterClass_##TYPE()                                                                    \
    {                                                                                              \
        RegisterClass(TYPE::kClassID, &TYPE::InitializeClass, POST_INITIALIZE, GRAPHICS_INITIALIZE, CLEANUP); \
    }

// The entry points of a class whose Transfer template is defined in the same
// source file, which also instantiates it for every backend
// (INSTANTIATE_TEMPLATE_TRANSFER, Runtime/Serialize/TransferFunctions.h). The
// type-tree entry opens the root "Base" of the class's name; so does the
// converting reader's entry, through ConvertingReadObject
// (ConvertingReadTransfer.h).
#define IMPLEMENT_OBJECT_SERIALIZE(TYPE)                                                          \
    void TYPE::VirtualRedirectTransfer(StreamWriteTransfer& transfer) { Transfer(transfer); }    \
    void TYPE::VirtualRedirectTransfer(StreamReadTransfer& transfer) { Transfer(transfer); }     \
    void TYPE::VirtualRedirectTransfer(PPtrVisitTransfer& transfer) { Transfer(transfer); }      \
    void TYPE::VirtualRedirectTransfer(TypeTreeTransfer& transfer)                                \
    {                                                                                             \
        transfer.BeginField(CommonString(Base), #TYPE, this, kNoTransferFlags);                   \
        Transfer(transfer);                                                                       \
        transfer.EndField();                                                                      \
    }                                                                                             \
    void TYPE::VirtualRedirectTransfer(SwappedStreamReadTransfer& transfer) { Transfer(transfer); } \
    void TYPE::VirtualRedirectTransfer(ConvertingReadTransfer& transfer)                          \
    {                                                                                             \
        ConvertingReadObject(*this, #TYPE, transfer);                                             \
    }                                                                                             \
    INSTANTIATE_TEMPLATE_TRANSFER(TYPE)
