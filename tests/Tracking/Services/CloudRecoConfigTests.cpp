#include <gtest/gtest.h>

#include "Tracking/Services/CloudRecoConfig.h"

using namespace VRIX;

TEST(CloudRecoConfig, EntriesAreOwnedCopiesKeptByName)
{
    CloudRecoConfig* config = new CloudRecoConfig;
    config->retain();
    EXPECT_EQ(config->typeName(), "CloudRecoConfig");

    CloudRecoConfigEntry entry;
    for (const char* name : {"b", "a", "c"})
    {
        entry.name = name;
        entry.identifier = name[0];
        ASSERT_TRUE(config->setEntry(entry));
    }
    entry.name = "b";
    entry.value = "second";
    entry.numbers[7] = 2.5;
    ASSERT_TRUE(config->setEntry(entry));
    entry.value = "changed after";
    EXPECT_EQ(config->entryCount(), 3u);
    const CloudRecoConfigEntry* b = config->entry("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->value, "second");
    EXPECT_EQ(b->numbers[7], 2.5);
    EXPECT_EQ(config->entry("d"), nullptr);
    ReleaseReference(config);  // frees the entries (ASan reports a leak otherwise)
}
