#pragma once
// Alert and test mail over SMTP (libcurl). The module knows nothing of devices or settings: everything
// comes in as arguments. No GTK; the asynchronous send reports through the default GMainContext.
//
// Synchronous use (any thread; blocks up to the time-outs):
//   std::string err;
//   TMailLines body = {{"10.0.0.5\t00:11:22:33:44:55\t1-2-26 10:00:00\tprinter", tag}};
//   bool ok = SendMail(body, "Subject", "Ann <ann@example.org>, bob@example.org", "smtp.example.org:587",
//                      "", "user", "password", mcStartTLS, err, {.CaFile = services.Get("ca_file")});
//
// Asynchronous use (GUI thread):
//   FAlive = std::make_shared<int>(0);                 // the window's alive flag; reset it on close
//   SendMailAsync(body, subject, recipients, server, sender, user, password, connection,
//                 [this](bool ok, const std::string& err, const TMailLines& lines) { ... },
//                 options, FAlive);
// The handler runs later on the GUI thread with the thread's own copy of the lines (tags intact),
// unless the guard has expired by then (the window is gone): then it is dropped. At quit the program
// calls AbortAllMail(bound) on the GUI thread: running sends stop, their handlers are dropped.
//
// Safety rules of every send:
// - TLS certificates are verified (libcurl's trusted authorities plus Options.CaFile).
// - A login (user name and password both given) is never sent without TLS: mcRegular with a login fails.
// - CR, LF and NUL are refused in the server, sender, recipients and user name; in the subject they
//   become blanks. Recipients: "addr", "Name <addr>" or "\"Quoted, Name\" <addr>", separated by commas.
// - Server text: "host", "host:port", "[IPv6]" or "[IPv6]:port"; the port must be 1..65535, no port
//   takes the connection's default (25, 587, 465).
// - Failures never throw: false and an error text (the server's own reply appended when there is one).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/Thread.h"

class TServices;
struct TMailAbort;

// Stored by the settings as a number; keep the values.
enum TMailConnection : uint8_t
{
  mcRegular = 0,      // no TLS, port 25
  mcStartTLS = 1,     // plain connection upgraded by STARTTLS, which is required; port 587
  mcImplicitTLS = 2,  // TLS from the first byte; port 465
};

// One body line and the value it carries beside its text (the alert puts the XXHash64 of the device's
// MAC there, to mark the mailed devices when the send has succeeded).
struct TMailLine
{
  std::string Text;
  uint64_t Tag = 0;
  bool operator==(const TMailLine&) const = default;
};
using TMailLines = std::vector<TMailLine>;

struct TMailOptions
{
  // A PEM file of extra trusted certificate authorities (the "ca_file" of Skeldwatch.conf); empty: none.
  std::string CaFile;
  int ConnectTimeoutMs = 20000;  // connection, TLS handshake and the server's greeting
  int TimeoutMs = 120000;        // the whole send
};

// The default port of a connection kind (0 for a value outside the enumeration).
int MailDefaultPort(TMailConnection Connection);

// Splits a server text into host and port (the default of Connection when none is written). False
// with an error text for an empty host, a bad port, control characters or a malformed IPv6 literal.
bool ParseMailServer(const std::string& Server, TMailConnection Connection, std::string& Host, int& Port,
                     std::string& ErrorText);

// A parsed recipient: the address and the display name (may be empty).
struct TMailAddress
{
  std::string Name;
  std::string Address;
  bool operator==(const TMailAddress&) const = default;
};
// Parses a comma-separated recipient list strictly; false with an error text naming the bad item.
bool ParseMailAddressList(const std::string& Text, std::vector<TMailAddress>& List, std::string& ErrorText);

// Sends one plain-text message. The lines are joined by CRLF and sent base64-encoded as UTF-8 text.
// Sender empty: the first recipient's address. The login is used only when UserName and Password are
// both non-empty. Server, Recipients or Subject empty: false with "Operation aborted", nothing sent.
bool SendMail(const TMailLines& Body, const std::string& Subject, const std::string& Recipients,
              const std::string& Server, const std::string& Sender, const std::string& UserName,
              const std::string& Password, TMailConnection Connection, std::string& ErrorText,
              const TMailOptions& Options = {});

// The completion handler: the outcome, the error text (empty on success) and the sent lines with
// their tags. Runs on the GUI thread; Body is valid during the call only.
using TMailDoneEvent = std::function<void(bool Success, const std::string& ErrorText, const TMailLines& Body)>;

// One message on a thread of its own; made and started by SendMailAsync, which is what callers use.
// It reports through TThread's completion on the GUI thread and frees itself after.
class TSendMailAsync : public TThread
{
public:
  TSendMailAsync(const TMailLines& Body, const std::string& Subject, const std::string& Recipients,
                 const std::string& Server, const std::string& Sender, const std::string& UserName,
                 const std::string& Password, TMailConnection Connection, TMailDoneEvent OnDone,
                 const TMailOptions& Options, std::weak_ptr<void> Guard, bool Guarded);
  ~TSendMailAsync() override;

  std::string ErrorText;
  bool Success = false;
  TMailLines Body;  // the thread's own copy, tags included
  std::string Subject, Recipients, Server, Sender, UserName, Password;
  TMailConnection Connection;
  TMailDoneEvent OnDone;
  TMailOptions Options;

  // GUI thread: calls OnDone unless the guard has expired.
  void NotifyDone();

protected:
  void Execute() override;
  // Shuts the connection down, so that a blocked send ends at once.
  void TerminatedSet() override;

private:
  std::shared_ptr<TMailAbort> FAbort;
  std::weak_ptr<void> FGuard;
  bool FGuarded;
};

// Starts SendMail on a thread of its own and returns at once (GUI thread). OnDone runs on the GUI
// thread when the send has ended, unless Guard was given and has expired by then. When no thread can
// be started, OnDone still runs (later, from the main context) with the failure.
void SendMailAsync(const TMailLines& Body, const std::string& Subject, const std::string& Recipients,
                   const std::string& Server, const std::string& Sender, const std::string& UserName,
                   const std::string& Password, TMailConnection Connection, TMailDoneEvent OnDone,
                   const TMailOptions& Options = {}, std::weak_ptr<void> Guard = {});

// At quit (GUI thread): drops the handlers of all running sends, aborts them (their connections are
// shut down at once) and waits up to TimeoutMs for their threads to end, freeing them. Returns true
// when every thread ended within the bound; one that did not is left to free itself.
bool AbortAllMail(int TimeoutMs);
// The number of asynchronous sends started and not yet reported (GUI thread).
int RunningMailCount();

// One mail line: the fields joined by tabs, each field's tab, CR and LF replaced by blanks (names
// from the network may carry them).
std::string ComposeMailLine(const std::vector<std::string>& Fields);

// The mail relay of Skeldwatch.conf (keys relay_host, relay_port, relay_connection, relay_user,
// relay_key, relay_sender, and ca_file). Nothing is built in: without relay_host and relay_sender
// the relay is not configured and "automatic settings" must act as off.
struct TMailRelay
{
  std::string Server;  // "host", "host:port" or "[IPv6]:port", ready for SendMail
  std::string Sender;
  std::string UserName;
  std::string Password;
  TMailConnection Connection = mcStartTLS;  // relay_connection 0, 1 or 2; STARTTLS when missing
  std::string CaFile;
  bool Configured = false;
  TMailOptions Options() const
  {
    TMailOptions o;
    o.CaFile = CaFile;
    return o;
  }
};
TMailRelay MailRelayFromServices(const TServices& Services);
