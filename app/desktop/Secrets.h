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
  // Close, if it has not run.
  ~TLibSecretStore() override;
  // At the end: a lookup still asked is cancelled at once; a store or removal already sent is let finish
  // first, within the bound, so that a password saved just before the end is kept; only then is the rest
  // cancelled, and those calls are given the rest of the bound to end, so none answers into a freed object.
  // A call that does not end in time is left to the process's end.
  void Close();
  TLibSecretStore(const TLibSecretStore&) = delete;
  TLibSecretStore& operator=(const TLibSecretStore&) = delete;

  void Lookup(TLookupDone done) override;
  void Store(const std::string& value, TStoreDone done) override;

  // Calls asked and not answered yet.
  int Pending() const { return *FPending; }

  static constexpr int CloseBoundMs = 2000;

private:
  GCancellable* FCancelLookups;
  GCancellable* FCancelWrites;
  std::shared_ptr<int> FPending = std::make_shared<int>(0);
  std::shared_ptr<int> FWrites = std::make_shared<int>(0);  // stores and removals among them
};
