#include "app/desktop/Secrets.h"

#include <gtest/gtest.h>

#include <cstdlib>

// With no session bus the keyring is simply absent: no bus gets launched, the password stays in memory.
TEST(Secrets, NoSessionBusMeansNoKeyring)
{
  setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
  setenv("XDG_RUNTIME_DIR", "/nonexistent-skw-runtime", 1);
  TLibSecretStore store;
  int answers = 0;
  std::string value = "stale";
  store.Lookup([&](bool ok, const std::string& v) {
    ++answers;
    EXPECT_FALSE(ok);
    value = v;
  });
  EXPECT_EQ(value, "");
  store.Store("pw", [&](bool ok) {
    ++answers;
    EXPECT_FALSE(ok);
  });
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(store.Pending(), 0);
}
