/*
 * Checks that LoadResource returns embedded data by name and empty text for a name it does not
 * know.
 */
#include "core/Resources.h"

#include <gtest/gtest.h>

TEST(Resources, EmbeddedFilesAreFoundAndUnknownNamesAreEmpty)
{
  EXPECT_EQ(LoadResource("LANGDATA").rfind("[English]", 0), 0u);
  EXPECT_TRUE(LoadResource("NO-SUCH-RESOURCE").empty());
}
