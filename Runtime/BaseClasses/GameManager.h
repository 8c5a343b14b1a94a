#pragma once
#include "Runtime/BaseClasses/BaseObject.h"

// The bases of the engine's manager singletons. Every manager is reachable
// through its ManagerContext entry; a manager that is deleted clears every
// entry that points at it.
class GameManager : public Object
{
    REGISTER_DERIVED_ABSTRACT_CLASS(GameManager, Object, 9)
public:
    GameManager(MemLabelId label, ObjectCreationMode mode) : Object(label, mode) {}

    void CleanupBeforeDelete() override;
    // When a quit request has gone through (networking managers).
    virtual void OnPlayerQuit() {}
    // Once per frame (networking managers).
    virtual void FrameUpdate() {}
};

// Project-wide managers, loaded once from the main data.
class GlobalGameManager : public GameManager
{
    REGISTER_DERIVED_ABSTRACT_CLASS(GlobalGameManager, GameManager, 6)
public:
    GlobalGameManager(MemLabelId label, ObjectCreationMode mode) : GameManager(label, mode) {}

    // Managers are known by their class name ("TimeManager", ...).
    const char* GetName() const override { return ClassIDToString(GetClassID()); }

    using Object::VirtualRedirectTransfer;
    void VirtualRedirectTransfer(TypeTreeTransfer& transfer) override;
    void VirtualRedirectTransfer(ConvertingReadTransfer& transfer) override;
};

// Managers of the loaded scene.
class LevelGameManager : public GameManager
{
    REGISTER_DERIVED_ABSTRACT_CLASS(LevelGameManager, GameManager, 3)
public:
    LevelGameManager(MemLabelId label, ObjectCreationMode mode) : GameManager(label, mode) {}

    const char* GetName() const override { return ClassIDToString(GetClassID()); }
    // Whether the manager's scene data is present.
    virtual bool HasSceneData() { return true; }

    using Object::VirtualRedirectTransfer;
    void VirtualRedirectTransfer(TypeTreeTransfer& transfer) override;
    void VirtualRedirectTransfer(ConvertingReadTransfer& transfer) override;
};

// The player's per-frame and quit hooks on the networking managers (context
// entries 13 and 14), each when present.
void CallManagersFrameUpdate();
void CallManagersOnPlayerQuit();
