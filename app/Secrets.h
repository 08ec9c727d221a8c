#pragma once
// The mail password in the desktop's Secret Service (libsecret).
#include "app/MainSettings.h"

class TLibSecretStore : public TSecretStore
{
public:
  bool Lookup(std::string& value) override;
  bool Store(const std::string& value) override;
};
