// The GUI's event record and the process's event queue: copies and
// assignments own one command name each (AddressSanitizer sees a double free
// or a leak), the queue drops ignored and context-click events, keeps its own
// copies and frees them when it clears or erases.
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/IMGUI/GUIEventQueue.h"

namespace
{
// A record holding its own copy of the name.
InputEvent Named(const char* name, InputEvent::Type type = InputEvent::kExecuteCommand)
{
    InputEvent source;
    source.type = type;
    source.commandName = const_cast<char*>(name);
    InputEvent owned(source);  // the copy duplicates; the source owns nothing
    return owned;
}

TEST(InputEventRecord, CopiesAndAssignmentsOwnOneNameEach)
{
    InputEvent fresh;
    EXPECT_EQ(InputEvent::kIgnore, fresh.type);
    EXPECT_EQ(nullptr, fresh.commandName);

    InputEvent a = Named("Copy");
    InputEvent b = Named("Paste");
    const char* old = b.commandName;
    b = a;  // frees "Paste", owns a copy of "Copy"
    EXPECT_STREQ("Copy", b.commandName);
    EXPECT_NE(a.commandName, b.commandName);
    EXPECT_NE(old, b.commandName);
    b = b;
    EXPECT_STREQ("Copy", b.commandName);
    InputEvent c(b);
    EXPECT_NE(b.commandName, c.commandName);
    a.Release();
    b.Release();
    c.Release();
    EXPECT_EQ(nullptr, c.commandName);
}

TEST(GUIEventManager, QueuesItsOwnCopiesDropsIgnoredAndContextClicksAndFreesOnClear)
{
    GUIEventManager& queue = GetGUIEventManager();
    EXPECT_EQ(&queue, &GetGUIEventManager()) << "one instance";
    queue.ClearEvents();
    InputEvent event;
    queue.QueueEvent(event);
    event.type = InputEvent::kContextClick;
    queue.QueueEvent(event);
    EXPECT_EQ(0u, queue.GetCount());

    InputEvent named = Named("Copy");
    queue.QueueEvent(named);
    event.type = InputEvent::kMouseDown;
    for (int i = 0; i < 40; ++i)
    {
        event.clickCount = i;
        queue.QueueEvent(event);
    }
    InputEvent last = Named("Last");
    queue.QueueEvent(last);
    last.Release();
    ASSERT_EQ(42u, queue.GetCount());
    EXPECT_STREQ("Copy", queue.GetEvent(0).commandName);
    EXPECT_NE(named.commandName, queue.GetEvent(0).commandName);
    // Erasing shifts the rest without sharing or losing a name.
    queue.RemoveEvent(0);
    queue.RemoveEvent(20);
    ASSERT_EQ(40u, queue.GetCount());
    EXPECT_EQ(0, queue.GetEvent(0).clickCount);
    EXPECT_EQ(21, queue.GetEvent(20).clickCount);
    EXPECT_STREQ("Last", queue.GetEvent(39).commandName);
    queue.ClearEvents();
    EXPECT_EQ(0u, queue.GetCount());
    EXPECT_STREQ("Copy", named.commandName) << "the caller's record keeps its own";
    named.Release();
}
}
