/*
 * Identifies a device by its MAC address. Identify first tries LookupCache, which checks an
 * in-memory map and then the MAPPING table for rows under a month old. It then asks the
 * recognition service (only until the classify service has once answered), then the classify
 * service, and stores any answer with StoreResult. Both services go through Fetch, which sets up a
 * kept curl handle and runs it with Perform on that request's multi handle. FRequestLock lets one
 * request run at a time, and Abort sets FAborted and wakes both multi handles.
 */
#include "core/discovery/NetId.h"

#include "core/discovery/HttpBody.h"

#include <curl/curl.h>
#include <glib.h>

std::unique_ptr<TNetId> GlobalNetId;

namespace {

constexpr const char* RecognitionPath = "/rest/fingpedia/demo";
constexpr const char* ClassifyPath = "/ns/classify.php";

// Empty addresses, and addresses with bit 0x02 of the first byte set (locally administered), are
// neither looked up nor cached.
bool Unusable(const THWAddr& MAC) { return MAC.IsEmpty() || (MAC.GetByte(0) & 0x02) != 0; }

std::string ValidUtf8(const std::string& s)
{
  gchar* v = g_utf8_make_valid(s.data(), gssize(s.size()));
  std::string out(v);
  g_free(v);
  return out;
}

std::string BaseUrl(std::string s)
{
  // Trailing slashes are removed so that joining a path that starts with '/' gives a single slash.
  while (!s.empty() && s.back() == '/')
    s.pop_back();
  return s;
}

// rfind from position 0 is a prefix test, so ":memory:" and any name beginning with it both count.
bool IsMemoryName(const std::string& name) { return name.empty() || name.rfind(":memory:", 0) == 0; }

// Runs the prepared transfer of Handle on Multi until it ends or Aborted is set.
CURLcode Perform(CURLM* Multi, CURL* Handle, const std::atomic<bool>& Aborted)
{
  // The transfer runs on the request's own multi handle rather than in curl_easy_perform: an abort wakes
  // its wait at once, where curl's progress calls come a second or more apart while a handshake waits.
  if (curl_multi_add_handle(Multi, Handle) != CURLM_OK)
    return CURLE_FAILED_INIT;
  // Kept when the loop ends on Aborted, so an abort is returned as a callback abort.
  CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(Multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      // The transfer counts as failed unless a done message for this handle is found.
      rc = CURLE_FAILED_INIT;
      while (CURLMsg* msg = curl_multi_info_read(Multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == Handle)
          rc = msg->data.result;
      break;
    }
    // Checked after each step and each wake-up; a wake-up sent before the wait starts ends it at once.
    if (Aborted.load())
      break;
    // curl shortens the wait to its own next time-out.
    if (curl_multi_poll(Multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  // The handle is detached so the same easy handle can be added again on the next Fetch.
  curl_multi_remove_handle(Multi, Handle);
  return rc;
}

}  // namespace

TNetDb::TNetDb(const std::string& FileName) : TSQLiteDBEx(FileName) { InitSchema(); }

void TNetDb::InitSchema()
{
  TSQLiteLock lock(*this);
  Execute("PRAGMA temp_store = 2");
  Execute("PRAGMA foreign_keys = ON");
  Execute("PRAGMA synchronous = NORMAL");
  Execute("PRAGMA journal_mode = DELETE");
  TTransaction tx(*this);
  // MAC is the primary key, so StoreResult's INSERT OR REPLACE keeps one row per address and
  // resets CREATED. LookupCache relies on CREATED for its one-month limit.
  Execute(
      "CREATE TABLE IF NOT EXISTS MAPPING (MAC CHAR(12) NOT NULL PRIMARY KEY, RESULT TEXT NOT NULL, "
      "CREATED TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)");
  tx.Commit();
}

struct TNetId::TRequest
{
  CURL* Handle = nullptr;
  // Made with the request object and kept for its life, so that an abort from another thread can always
  // wake the wait on it.
  CURLM* Multi = curl_multi_init();
  ~TRequest()
  {
    if (Handle)
      curl_easy_cleanup(Handle);
    if (Multi)
      curl_multi_cleanup(Multi);
  }
};

// Reads the services file found beside the cache file, then delegates.
TNetId::TNetId(const std::string& FileName) : TNetId(FileName, TServices::Load(TServices::FileBeside(FileName))) {}

TNetId::TNetId(const std::string& FileName, const TServices& Services)
    : FRecognitionUrl(BaseUrl(Services.Get("recognition_url"))),
      FClassifyUrl(BaseUrl(Services.Get("classify_url"))),
      FCaFile(Services.Get("ca_file"))
{
  // Sets up curl globally before any easy or multi handle is made.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  FDemo = std::make_unique<TRequest>();
  FLive = std::make_unique<TRequest>();
  if (!IsMemoryName(FileName)) {
    // A database that fails to open is ignored here and replaced by an in-memory one below.
    try {
      FDb = std::make_unique<TNetDb>(FileName);
    } catch (...) {
    }
  }
  if (!FDb) {
    // Answers last only for this run; never a file in the working folder.
    FDb = std::make_unique<TNetDb>(":memory:");
    FInMemory = true;
  }
}

TNetId::~TNetId() = default;

// Cuts at the first dot: "printer.lan" gives "printer". A name without a dot is returned whole.
std::string TNetId::ShortHostName(const std::string& Name) { return Name.substr(0, Name.find('.')); }

std::unique_ptr<TDeviceId> TNetId::ParseDeviceId(const TJson& Node, TDataSource Source)
{
  auto id = std::make_unique<TDeviceId>();
  // Returns the value of the first key in names that is present. If that value is not a string the
  // result is empty and later keys are not tried. A node that is not an object still gives a
  // TDeviceId, with every field empty.
  auto text = [&](std::initializer_list<const char*> names) -> std::string {
    if (!Node.is_object())
      return {};
    for (const char* n : names) {
      auto it = Node.find(n);
      if (it != Node.end())
        return it->is_string() ? it->get<std::string>() : std::string();
    }
    return {};
  };
  id->Kind = text({"type"});
  id->Brand = text({"brand"});
  id->Model = text({"model"});
  id->OsName = text({"os_name", "os-name"});
  id->TypeName = text({"type_name", "type-name"});
  id->DataSource = Source;
  return id;
}

TJson TNetId::DeviceIdToJson(const TDeviceId& Answer)
{
  TJson j = TJson::object();
  // Empty fields are left out. Keys use the hyphen spellings, which ParseDeviceId accepts as its
  // second choice.
  auto put = [&](const char* name, const std::string& v) {
    if (!v.empty())
      j[name] = ValidUtf8(v);
  };
  put("type", Answer.Kind);
  put("brand", Answer.Brand);
  put("model", Answer.Model);
  put("os-name", Answer.OsName);
  put("type-name", Answer.TypeName);
  return j;
}

std::unique_ptr<TDeviceId> TNetId::LookupCache(const THWAddr& MAC)
{
  if (Unusable(MAC))
    return nullptr;
  // The database lock also guards FCache.
  TSQLiteLock lock(*FDb);
  try {
    auto it = FCache.find(MAC);
    if (it != FCache.end())
      return ParseDeviceId(TJson::parse(it->second), dsMemory);
    TQueryScope q(*FDb);
    FDb->Prepare("SELECT * FROM MAPPING WHERE MAC = :MAC AND CREATED >= datetime('now', '-1 month')");
    FDb->BindTextByName("MAC", MAC.ToString());
    std::unique_ptr<TDeviceId> answer;
    if (FDb->Next()) {
      // The stored JSON is dumped into FCache so the next call answers from memory. A parse error
      // throws and gives nullptr below.
      TJson node = TJson::parse(ValidUtf8(FDb->FieldAsString("RESULT")));
      answer = ParseDeviceId(node, dsDisk);
      FCache.emplace(MAC, node.dump());
    }
    q.Close();
    return answer;
  } catch (...) {
    return nullptr;
  }
}

void TNetId::StoreResult(const THWAddr& MAC, const TDeviceId& Answer)
{
  // May throw on a database error; Identify catches it.
  TSQLiteLock lock(*FDb);
  TQueryScope q(*FDb);
  FDb->Prepare("INSERT OR REPLACE INTO MAPPING (MAC, RESULT) VALUES (:MAC, :RESULT)");
  FDb->BindTextByName("MAC", MAC.ToString());
  FDb->BindTextByName("RESULT", DeviceIdToJson(Answer).dump());
  FDb->ExecPrepared();
  q.Close();
}

bool TNetId::Fetch(TRequest& Req, const std::string& Url, const std::string* Body, std::string& Answer)
{
  // After Abort no new request starts.
  if (FAborted.load())
    return false;
  if (!Req.Handle)
    Req.Handle = curl_easy_init();
  if (!Req.Handle || !Req.Multi)
    return false;
  CURL* h = Req.Handle;
  // The reset drops every option of the previous request before this one is set up.
  curl_easy_reset(h);
  TBoundedBody sink(MaxAnswerBytes);
  curl_slist* headers = nullptr;
  curl_easy_setopt(h, CURLOPT_URL, Url.c_str());
  // Only HTTPS, and redirects are not followed, so a 3xx reply fails the status check below.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, TimeoutMs);
  // No progress for the time-out ends the request; so does a much longer overall time.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // With TimeoutMs 5000 the limits are a 5 s connect, under 1 byte per second for 5 s, and 15 s in
  // all.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, TimeoutMs / 1000);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 3 * TimeoutMs);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!FCaFile.empty())
    curl_easy_setopt(h, CURLOPT_CAINFO, FCaFile.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBoundedBody);
  // sink lives on this stack frame, which is why WRITEDATA is cleared below before the function
  // returns.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (Body) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, Body->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(Body->size()));
  } else
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  CURLcode rc = Perform(Req.Multi, h, FAborted);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Nothing of this request may stay on the kept handle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_slist_free_all(headers);
  // A body cut at MaxAnswerBytes counts as no answer.
  if (rc != CURLE_OK || status != 200 || sink.Cut)
    return false;
  Answer = ValidUtf8(sink.Data);
  return true;
}

std::unique_ptr<TDeviceId> TNetId::QueryRecognitionService(const THWAddr& MAC, const std::string& ShortName)
{
  if (FRecognitionUrl.empty())
    return nullptr;
  // The JSON body is built before the lock is taken.
  TJson body = TJson::object();
  body["mac"] = MAC.ToString();
  body["hostname"] = ValidUtf8(ShortName);
  std::string text = body.dump();
  // FRequestLock makes requests from all threads run one at a time, on either service.
  std::lock_guard<std::mutex> lock(FRequestLock);
  std::string answer;
  if (!Fetch(*FDemo, FRecognitionUrl + RecognitionPath, &text, answer))
    return nullptr;
  // Parsing without exceptions: bad JSON gives a value that is not an object.
  TJson j = TJson::parse(answer, nullptr, false);
  if (!j.is_object())
    return nullptr;
  // "recognition" is preferred over "mac". Either is parsed even when it is not an object, which
  // gives an answer with empty fields.
  if (j.contains("recognition"))
    return ParseDeviceId(j["recognition"], dsDemo);
  if (j.contains("mac"))
    return ParseDeviceId(j["mac"], dsDemo);
  return nullptr;
}

std::unique_ptr<TDeviceId> TNetId::QueryClassifyService(const THWAddr& MAC, const std::string& ShortName)
{
  if (FClassifyUrl.empty())
    return nullptr;
  std::lock_guard<std::mutex> lock(FRequestLock);
  // The handle is made here rather than in Fetch because curl_easy_escape needs one.
  if (!FLive->Handle)
    FLive->Handle = curl_easy_init();
  if (!FLive->Handle)
    return nullptr;
  // The host name comes from the network: both values are escaped.
  auto escape = [&](const std::string& s) {
    char* e = curl_easy_escape(FLive->Handle, s.data(), int(s.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
  };
  std::string url = FClassifyUrl + ClassifyPath + "?mac=" + escape(MAC.ToString()) + "&hostname=" + escape(ShortName);
  std::string answer;
  if (!Fetch(*FLive, url, nullptr, answer))
    return nullptr;
  TJson j = TJson::parse(answer, nullptr, false);
  if (!j.is_object())
    return nullptr;  // not JSON, or not an identification
  return ParseDeviceId(j, dsLive);
}

std::unique_ptr<TDeviceId> TNetId::Identify(const THWAddr& MAC, const std::string& HostName)
{
  if (Unusable(MAC))
    return nullptr;
  if (auto cached = LookupCache(MAC))
    return cached;
  std::unique_ptr<TDeviceId> answer;
  try {
    std::string shortName = ShortHostName(HostName);
    // Once the classify service has answered, later calls skip the recognition service.
    if (!FLiveConfirmed.load())
      answer = QueryRecognitionService(MAC, shortName);
    if (!answer) {
      answer = QueryClassifyService(MAC, shortName);
      if (answer)
        FLiveConfirmed.store(true);
    }
    // Only answers from a service are stored; a cached answer returned above is not written again.
    if (answer)
      StoreResult(MAC, *answer);
  } catch (...) {
  }
  return answer;
}

void TNetId::Abort()
{
  // The flag is set first, so a request that starts after the wake-up still stops at Fetch's check
  // or Perform's check.
  FAborted.store(true);
  // At most one request is under way (the request lock); waking both handles lets it go whichever it is.
  curl_multi_wakeup(FDemo->Multi);
  curl_multi_wakeup(FLive->Multi);
}
