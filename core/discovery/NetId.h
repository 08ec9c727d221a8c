#pragma once
// Device identification: what kind of device owns a MAC, from a memory cache, a cache database
// beside the program database (table MAPPING), then two HTTPS services whose base addresses come from
// the services file (core/base/Services.h). A service without an address is skipped.
//
// Usage: at start-up the main window sets
//   GlobalNetId = std::make_unique<TNetId>(cacheFileName);   // the ".DBM" file
// and the probe workers call GlobalNetId->Identify(mac, hostName) from any thread.
#include "core/base/Common.h"
#include "core/data/SQLiteDB.h"
#include "core/base/Services.h"
#include "net/NetUtil.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

using TJson = nlohmann::ordered_json;

// The recognition cache database.
class TNetDb : public TSQLiteDBEx
{
public:
  explicit TNetDb(const std::string& FileName);

protected:
  void InitSchema() override;
};

class TNetId
{
public:
  // Opens the cache on FileName (an in-memory database when that fails, or when FileName is empty or
  // names an in-memory database) and reads the endpoints from the services file beside it.
  explicit TNetId(const std::string& FileName);
  TNetId(const std::string& FileName, const TServices& Services);
  ~TNetId();
  TNetId(const TNetId&) = delete;
  TNetId& operator=(const TNetId&) = delete;

  // Thread-safe; nullptr when nothing is known. Never throws for a failed lookup or request.
  std::unique_ptr<TDeviceId> Identify(const THWAddr& MAC, const std::string& HostName);
  std::unique_ptr<TDeviceId> LookupCache(const THWAddr& MAC);
  std::unique_ptr<TDeviceId> QueryRecognitionService(const THWAddr& MAC, const std::string& ShortName);
  std::unique_ptr<TDeviceId> QueryClassifyService(const THWAddr& MAC, const std::string& ShortName);
  void StoreResult(const THWAddr& MAC, const TDeviceId& Answer);

  static std::unique_ptr<TDeviceId> ParseDeviceId(const TJson& Node, TDataSource Source);
  static TJson DeviceIdToJson(const TDeviceId& Answer);
  static std::string ShortHostName(const std::string& Name);

  // The program is quitting: the request under way ends at once and no other is made, so that the probe
  // workers waiting on the services end and can be joined. Any thread; for good.
  void Abort();

  TNetDb& Db() { return *FDb; }
  bool LiveConfirmed() const { return FLiveConfirmed.load(); }
  bool InMemory() const { return FInMemory; }

  // Bounds of a service answer.
  static constexpr std::size_t MaxAnswerBytes = 256 * 1024;
  static constexpr long TimeoutMs = 5000;

private:
  struct TRequest;
  // One HTTPS exchange under RequestLock; false when there is no usable answer. Status 200 only.
  bool Fetch(TRequest& Req, const std::string& Url, const std::string* Body, std::string& Answer);

  std::unique_ptr<TNetDb> FDb;
  bool FInMemory = false;
  std::atomic<bool> FLiveConfirmed{false};
  std::atomic<bool> FAborted{false};
  std::unordered_map<THWAddr, std::string> FCache;
  std::mutex FRequestLock;
  std::string FRecognitionUrl;
  std::string FClassifyUrl;
  std::string FCaFile;
  // One connection per service, kept alive between requests.
  std::unique_ptr<TRequest> FDemo;
  std::unique_ptr<TRequest> FLive;
};

// The process-wide client; created by the main window, freed at exit.
extern std::unique_ptr<TNetId> GlobalNetId;
