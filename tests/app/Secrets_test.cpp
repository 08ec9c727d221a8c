#include "app/Secrets.h"

#include <gtest/gtest.h>

#include <cstdlib>

// With no session bus the keyring is simply absent: no bus gets launched, the password stays in memory.
TEST(Secrets, NoSessionBusMeansNoKeyring)
{
  setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
  setenv("XDG_RUNTIME_DIR", "/nonexistent-skw-runtime", 1);
  TLibSecretStore store;
  std::string value = "stale";
  EXPECT_FALSE(store.Lookup(value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(store.Store("pw"));
}
