#pragma once
// SMTP servers for the mail tests: python3-aiosmtpd in its three modes plus a few misbehaving servers,
// all in one python process on one address (run it inside a namespace of the test's own).
//
// Ports on Ip (fixed, so run each set in its own namespace):
//   25    plain, no STARTTLS, no login
//   587   STARTTLS required, login required (only over TLS), certificate Ca.CertFile
//   465   TLS from the first byte, login optional, certificate Ca.CertFile
//   2610  STARTTLS with the certificate of WrongHost (made for another address)
//   2601  accepts and never greets
//   2602  greets with garbage and answers garbage
//   2603  a 10 MB multi-line greeting
//   2604  a 10 MB greeting line without a line end
//   2605  accepts MAIL, RCPT and DATA, then drops the connection after a few bytes of the message
// On 127.0.0.1 the plain server also listens on [::1]:25.
// Every server that takes mail refuses the recipient "nobody@..." with "550 5.1.1 No such user here".
// The login is "alice" / "s3cret".
#include <string>
#include <vector>

#include "tests/lab/Peers.h"

class TSmtpFake
{
public:
  struct TMessage
  {
    int Port = 0;
    std::string From;
    std::vector<std::string> To;
    std::string Login;  // the user name of a successful login, empty without one
    std::string Data;   // the message as received
  };

  explicit TSmtpFake(const TPeerDir& Dir) : FDir(Dir) {}
  // True when python3-aiosmtpd can be imported.
  static bool Available();
  // Starts every server and waits until all accept connections. Ns empty: the calling thread's
  // namespace. Without certificates (default TTestCA values) the TLS servers are left out.
  bool Start(const std::string& Ip, const TTestCA& Ca = {}, const TTestCA& WrongHost = {}, const std::string& Ns = "");
  void Stop() { FProc.Stop(); }
  std::vector<TMessage> Messages() const;
  std::string Log() const { return ReadTextFile(FDir.File("smtp.out")); }

private:
  const TPeerDir& FDir;
  TPeerProcess FProc;
};
