/*
 * Checks that an embedded resource loads with its expected leading bytes and that an unknown name
 * loads as empty text.
 */
#include "core/base/Resources.h"

#include <gtest/gtest.h>

TEST(Resources, EmbeddedFilesAreFoundAndUnknownNamesAreEmpty)
{
  EXPECT_EQ(LoadResource("LANGDATA").rfind("\xEF\xBB\xBF[English]", 0), 0u);
  EXPECT_TRUE(LoadResource("NO-SUCH-RESOURCE").empty());
}
