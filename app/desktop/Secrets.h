#pragma once
// The mail password in the desktop's Secret Service (libsecret), asked without blocking: every call
// answers on the GUI thread's main context, so an unlock prompt or a keyring that never answers leaves
// the window working.
#include "app/rules/MainSettings.h"

#include <memory>

typedef struct _GCancellable GCancellable;  // NOLINT(bugprone-reserved-identifier): GLib's own name

class TLibSecretStore : public TSecretStore
{
public:
  TLibSecretStore();
  // Cancels what is still asked and gives those calls a moment to end, so none answers into a freed
  // object; a call that does not end in time is left to the process's end.
  ~TLibSecretStore() override;
  TLibSecretStore(const TLibSecretStore&) = delete;
  TLibSecretStore& operator=(const TLibSecretStore&) = delete;

  void Lookup(TLookupDone done) override;
  void Store(const std::string& value, TStoreDone done) override;

  // Calls asked and not answered yet.
  int Pending() const { return *FPending; }

private:
  GCancellable* FCancel;
  std::shared_ptr<int> FPending = std::make_shared<int>(0);
};
