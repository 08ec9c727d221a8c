/*
 * Tests the mail module in two tiers: checks that need no network (server text, address lists,
 * body lines, relay settings and early refusals), then sends to fake SMTP servers. The fake
 * servers are started once per suite inside a private network namespace, with two test certificate
 * authorities. The MailLab fixture records how many messages the fake had before each test, so
 * NewMessages returns only that test's deliveries. ParseMessage, DecodeWords and B64 read a
 * delivered message back into headers and decoded text. The last tests cover SendMailAsync, whose
 * handler must run on the thread that pumps the main context, and AbortAllMail at quit.
 */
#include "core/mail/Email.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/base/Services.h"
#include "tests/lab/MainContext.h"
#include "tests/lab/Peers.h"
#include "tests/lab/SmtpFake.h"

using namespace std::chrono;

namespace {

// ---- Reading a received message back ----

std::string B64(const std::string& s)
{
  // The decoded bytes are copied by their count n, so zero bytes survive, and the GLib buffer is
  // freed afterwards.
  gsize n = 0;
  guchar* d = g_base64_decode(s.c_str(), &n);
  std::string r(reinterpret_cast<char*>(d), n);
  g_free(d);
  return r;
}

// Decodes a header value's encoded words (UTF-8, B) and the folding between them.
std::string DecodeWords(const std::string& v)
{
  // Walks the value once. An encoded word is base64-decoded up to its closing "?=", and any other
  // character is copied. Blanks are dropped only where they separate two encoded words, as a
  // folded subject has them.
  std::string out;
  std::size_t i = 0;
  bool lastWasWord = false;
  while (i < v.size()) {
    if (v.compare(i, 10, "=?UTF-8?B?") == 0) {
      std::size_t end = v.find("?=", i + 10);
      out += B64(v.substr(i + 10, end - i - 10));
      i = end + 2;
      lastWasWord = true;
      continue;
    }
    // A blank after plain text, or one not followed by another encoded word, stays part of the
    // text.
    std::size_t ws = i;
    while (ws < v.size() && (v[ws] == ' ' || v[ws] == '\t'))
      ws++;
    if (lastWasWord && ws > i && v.compare(ws, 10, "=?UTF-8?B?") == 0) {
      i = ws;  // blanks between two encoded words are not text
      continue;
    }
    out += v[i++];
    lastWasWord = false;
  }
  return out;
}

// A delivered message, split into its header fields and the body text still in its transfer
// encoding.
struct TParsed
{
  std::vector<std::pair<std::string, std::string>> Headers;  // unfolded, in order
  std::string RawBody;
  // Names compare case-insensitively, as mail header names do. The tests use the count to prove a
  // header appears exactly once, for instance that a CRLF in the subject did not add a Bcc.
  int Count(const std::string& name) const
  {
    int n = 0;
    for (auto& h : Headers)
      n += g_ascii_strcasecmp(h.first.c_str(), name.c_str()) == 0;
    return n;
  }
  // Returns the first match's value, or an empty string when the header is absent.
  std::string Get(const std::string& name) const
  {
    for (auto& h : Headers)
      if (g_ascii_strcasecmp(h.first.c_str(), name.c_str()) == 0)
        return h.second;
    return {};
  }
};

TParsed ParseMessage(const std::string& data)
{
  TParsed p;
  // Only the first blank line splits head from body; without one, the whole text is head and the
  // body is empty.
  std::size_t split = data.find("\r\n\r\n");
  std::string head = data.substr(0, split);
  p.RawBody = split == std::string::npos ? "" : data.substr(split + 4);
  std::size_t i = 0;
  while (i < head.size()) {
    std::size_t e = head.find("\r\n", i);
    std::string line = head.substr(i, e == std::string::npos ? std::string::npos : e - i);
    i = e == std::string::npos ? head.size() : e + 2;
    // A line starting with a blank continues the previous field. It is appended with its leading
    // blank, which DecodeWords later drops between encoded words.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !p.Headers.empty())
      p.Headers.back().second += line;
    else {
      std::size_t c = line.find(':');
      // The value starts after the colon and one following space, if any: "Subject: x" gives
      // "Subject" and "x". Every line that is not a continuation is expected to hold a colon.
      p.Headers.push_back({line.substr(0, c), line.substr(c + 1 + (line[c + 1] == ' '))});
    }
  }
  return p;
}

// Established connections of this network namespace to a local port, counted at the connecting end. The
// kernel's list is read in pieces, and a connection made meanwhile can show a line a second time: each
// connecting end counts once.
int ConnectionsTo(int Port)
{
  // Read through thread-self so the table is that of the calling thread's network namespace.
  std::ifstream in("/proc/thread-self/net/tcp");
  std::string line;
  std::getline(in, line);  // the header
  std::set<std::string> ends;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // Each row holds a slot number, the local and remote ends as hex address:port, and the state
    // in hex, where "01" is an established connection.
    fields >> slot >> local >> remote >> state;
    const std::size_t colon = remote.find(':');
    // The remote port is hex: "0100007F:0A29" gives 2601, the port of the fake server that never
    // greets.
    if (state == "01" && colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == Port)
      ends.insert(local);
  }
  return static_cast<int>(ends.size());
}

// ---- Checks that need no server ----

TEST(MailServerText, HostAndPortByConnectionKind)
{
  struct TCase
  {
    std::string Server;
    TMailConnection Conn;
    bool Ok;
    std::string Host;
    int Port;
  };
  // Default ports follow the connection kind: 25, 587 and 465. An explicit port overrides them and
  // must lie in 1 to 65535. An IPv6 address is split from a port only inside brackets, and an
  // unknown kind is refused unless the port is given.
  const TCase cases[] = {
      {"mail.example.org", mcRegular, true, "mail.example.org", 25},
      {"mail.example.org", mcStartTLS, true, "mail.example.org", 587},
      {"mail.example.org", mcImplicitTLS, true, "mail.example.org", 465},
      {"mail.example.org:2525", mcRegular, true, "mail.example.org", 2525},
      {"mail.example.org:2525", mcImplicitTLS, true, "mail.example.org", 2525},
      {"2525", mcStartTLS, true, "2525", 587},  // digits alone are a host name
      {"mail.example.org:", mcStartTLS, true, "mail.example.org", 587},
      {" 10.0.0.1:25 ", mcRegular, true, "10.0.0.1", 25},
      {"[2001:db8::1]:2525", mcRegular, true, "2001:db8::1", 2525},
      {"[2001:db8::1]", mcImplicitTLS, true, "2001:db8::1", 465},
      {"2001:db8::1", mcRegular, true, "2001:db8::1", 25},
      {"mail.example.org:0", mcRegular, false, "", 0},
      {"mail.example.org:70000", mcRegular, false, "", 0},
      {"mail.example.org:65536", mcRegular, false, "", 0},
      {"mail.example.org:65535", mcRegular, true, "mail.example.org", 65535},
      {"mail.example.org:abc", mcRegular, false, "", 0},
      {"mail.example.org:-1", mcRegular, false, "", 0},
      {":587", mcStartTLS, false, "", 0},
      {"", mcRegular, false, "", 0},
      {"[2001:db8::1", mcRegular, false, "", 0},
      {"[not-an-address]:25", mcRegular, false, "", 0},
      {"2001:db8::zz", mcRegular, false, "", 0},
      {"mail.example.org\r\nRCPT TO:<x@y>", mcRegular, false, "", 0},
      {"mail.example.org/path", mcRegular, false, "", 0},
      {"user@mail.example.org", mcRegular, false, "", 0},
      {"mail.example.org", TMailConnection(7), false, "", 0},
      {"mail.example.org:25", TMailConnection(7), true, "mail.example.org", 25},
  };
  for (const TCase& c : cases) {
    std::string host, err;
    int port = -1;
    bool ok = ParseMailServer(c.Server, c.Conn, host, port, err);
    EXPECT_EQ(ok, c.Ok) << c.Server << " " << err;
    // Host and port are compared only when both sides expect success; any refusal must carry a
    // message.
    if (ok && c.Ok) {
      EXPECT_EQ(host, c.Host) << c.Server;
      EXPECT_EQ(port, c.Port) << c.Server;
    } else if (!ok) {
      EXPECT_FALSE(err.empty()) << c.Server;
    }
  }
}

TEST(MailAddressList, ParsesNamesAndAddressesStrictly)
{
  struct TCase
  {
    std::string Text;
    std::vector<TMailAddress> Want;  // empty: refused
  };
  // An empty Want marks a refusal. The list accepts a trailing comma and non-ASCII display names.
  // It refuses an empty list, semicolons, CRLF or NUL anywhere, unbalanced quotes or angle
  // brackets, and a non-ASCII local part.
  const TCase cases[] = {
      {"ann@example.org", {{"", "ann@example.org"}}},
      {"Ann Example <ann@example.org>, bob@example.org", {{"Ann Example", "ann@example.org"}, {"", "bob@example.org"}}},
      {"\"Example, Ann\" <ann@example.org>", {{"Example, Ann", "ann@example.org"}}},
      {"\"Ann \\\"A\\\" E\" <ann@example.org>", {{"Ann \"A\" E", "ann@example.org"}}},
      {"Jürgen <j@example.org>", {{"Jürgen", "j@example.org"}}},
      {"<ann@example.org>", {{"", "ann@example.org"}}},
      {"ann@example.org, ", {{"", "ann@example.org"}}},
      {"first.last+tag@sub.example.org", {{"", "first.last+tag@sub.example.org"}}},
      {"root@[192.0.2.1]", {{"", "root@[192.0.2.1]"}}},
      {"", {}},
      {" , ", {}},
      {"ann", {}},
      {"ann@", {}},
      {"@example.org", {}},
      {"ann@@example.org", {}},
      {"ann@example..org", {}},
      {".ann@example.org", {}},
      {"ann example@example.org", {}},
      {"ann@example.org; bob@example.org", {}},
      {"Ann <ann@example.org", {}},
      {"Ann <ann@example.org> x", {}},
      {"Ann <<ann@example.org>>", {}},
      {"An\"n <ann@example.org>", {}},
      {"\"Ann <ann@example.org>", {}},
      {"ann@example.org\r\nBcc: eve@example.org", {}},
      {"Ann\r\n <ann@example.org>", {}},
      {std::string("ann@example.org\0x", 17), {}},
      {"jürgen@example.org", {}},
      {"ann@-example.org", {}},
  };
  for (const TCase& c : cases) {
    std::vector<TMailAddress> list;
    std::string err;
    bool ok = ParseMailAddressList(c.Text, list, err);
    EXPECT_EQ(ok, !c.Want.empty()) << c.Text << " " << err;
    if (ok)
      EXPECT_EQ(list, c.Want) << c.Text;
    else
      EXPECT_FALSE(err.empty()) << c.Text;
  }
}

TEST(MailLine, FieldsJoinedByTabsWithoutControlCharacters)
{
  EXPECT_EQ(ComposeMailLine({"10.0.0.5", "00:11:22:33:44:55", "1-2-26 10:00:00", "printer"}),
            "10.0.0.5\t00:11:22:33:44:55\t1-2-26 10:00:00\tprinter");
  // Each control character becomes one space, so CRLF turns into two spaces and a tab inside a
  // field cannot pass for a separator.
  EXPECT_EQ(ComposeMailLine({"10.0.0.5", "evil\tname\r\nBcc: x"}), "10.0.0.5\tevil name  Bcc: x");
  EXPECT_EQ(ComposeMailLine({}), "");
}

TEST(MailRelay, ReadFromTheServicesFile)
{
  struct TCase
  {
    std::string Conf;
    bool Configured;
    std::string Server;
    TMailConnection Conn;
  };
  // The port is appended to the host, with an IPv6 host in brackets. relay_connection picks the
  // kind by number (0 plain, 2 implicit TLS), and StartTLS applies when it is absent. Without
  // relay_host nothing is configured.
  const TCase cases[] = {
      {"relay_host=relay.example.org\nrelay_port=2587\nrelay_sender=noreply@example.org\nrelay_user=u\nrelay_key=k",
       true, "relay.example.org:2587", mcStartTLS},
      {"relay_host=relay.example.org\nrelay_sender=noreply@example.org\nrelay_connection=2", true, "relay.example.org",
       mcImplicitTLS},
      {"relay_host=2001:db8::25\nrelay_port=587\nrelay_sender=n@example.org\nrelay_connection=0", true,
       "[2001:db8::25]:587", mcRegular},
      {"relay_host=relay.example.org\nrelay_connection=9", false, "relay.example.org", mcStartTLS},
      {"relay_sender=noreply@example.org", false, "", mcStartTLS},
      {"", false, "", mcStartTLS},
  };
  for (const TCase& c : cases) {
    TMailRelay r = MailRelayFromServices(TServices::Parse(c.Conf));
    EXPECT_EQ(r.Configured, c.Configured) << c.Conf;
    EXPECT_EQ(r.Server, c.Server) << c.Conf;
    EXPECT_EQ(r.Connection, c.Conn) << c.Conf;
  }
  TMailRelay r = MailRelayFromServices(
      TServices::Parse("relay_host=h\nrelay_sender=s@example.org\nrelay_user=u\nrelay_key=k\nca_file=/etc/ca.pem"));
  EXPECT_EQ(r.UserName, "u");
  EXPECT_EQ(r.Password, "k");
  EXPECT_EQ(r.Sender, "s@example.org");
  // ca_file reaches the options, while the time-outs keep their defaults.
  EXPECT_EQ(r.Options().CaFile, "/etc/ca.pem");
  EXPECT_EQ(r.Options().ConnectTimeoutMs, TMailOptions().ConnectTimeoutMs);
}

// Refusals that must come before any connection: the server named here has nothing listening, so a
// connection attempt would give a connection error instead of the expected text.
TEST(SendMail, RefusesBadInputBeforeConnecting)
{
  struct TCase
  {
    std::string Subject, Recipients, Server, Sender, User, Password;
    TMailConnection Conn;
    std::string Error;  // a part of the expected error text
  };
  const std::string to = "ann@example.org", srv = "127.0.0.1:9";
  // An empty subject, recipient list or server ends with "Operation aborted". A user name with a
  // password on a plain connection is refused for want of encryption.
  const TCase cases[] = {
      {"", to, srv, "", "", "", mcRegular, "Operation aborted"},
      {"s", "", srv, "", "", "", mcRegular, "Operation aborted"},
      {"s", to, "", "", "", "", mcRegular, "Operation aborted"},
      {"s", to, "127.0.0.1:70000", "", "", "", mcRegular, "port"},
      {"s", to, "127.0.0.1\n:25", "", "", "", mcRegular, "character"},
      {"s", "ann@example.org\r\nBcc: eve@example.org", srv, "", "", "", mcRegular, "recipients"},
      {"s", "ann@example.org; bob@example.org", srv, "", "", "", mcRegular, "address"},
      {"s", to, srv, "me@example.org\r\nBcc: eve@example.org", "", "", mcRegular, "sender"},
      {"s", to, srv, "a@example.org, b@example.org", "", "", mcRegular, "sender"},
      {"s", to, srv, "", "alice\r\nQUIT", "pw", mcStartTLS, "user name"},
      {"s", to, srv, "", "alice", "pw", mcRegular, "encryption"},
  };
  for (const TCase& c : cases) {
    std::string err;
    EXPECT_FALSE(SendMail({{"line", 1}}, c.Subject, c.Recipients, c.Server, c.Sender, c.User, c.Password, c.Conn, err));
    EXPECT_NE(err.find(c.Error), std::string::npos) << c.Recipients << " / " << c.Sender << ": " << err;
    // The three-character string includes the NUL, so each of CR, LF and NUL is searched for.
    EXPECT_EQ(err.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << "input echoed as is: " << err;
  }
}

// ---- Against real SMTP servers in a namespace of this test's own ----

class MailLab : public ::testing::Test
{
protected:
  // Reasons to skip are kept in WhyNot and checked in SetUp. A failure to start the servers goes
  // into Failed instead, so the tests fail rather than skip.
  static void SetUpTestSuite()
  {
    if (geteuid() != 0) {
      WhyNot = new std::string("needs root for a network namespace of its own");
      return;
    }
    if (!TSmtpFake::Available()) {
      WhyNot = new std::string("python3-aiosmtpd is not installed");
      return;
    }
    // Loopback of a fresh namespace: fixed ports collide with nobody, and nothing leaves it.
    if (!EnterPrivateNetns()) {
      WhyNot = new std::string("cannot enter a network namespace");
      return;
    }
    Dir = new TPeerDir("mail");
    Ca = new TTestCA;
    Wrong = new TTestCA;
    Fake = new TSmtpFake(*Dir);
    if (!TTestCA::Make(*Dir, "smtp", "127.0.0.1", *Ca) || !TTestCA::Make(*Dir, "other", "10.9.9.9", *Wrong) ||
        !Fake->Start("127.0.0.1", *Ca, *Wrong))
      Failed = new std::string("SMTP servers did not start: " + Fake->Log());
  }
  static void TearDownTestSuite()
  {
    // The fake is deleted before the certificates and the directory it was started with.
    delete Fake;
    delete Wrong;
    delete Ca;
    delete Dir;
    Fake = nullptr;
    Wrong = Ca = nullptr;
    Dir = nullptr;
  }
  void SetUp() override
  {
    if (WhyNot)
      GTEST_SKIP() << *WhyNot;
    ASSERT_EQ(Failed, nullptr) << *Failed;
    // Messages accumulate across the suite; recording the count here lets NewMessages return only
    // this test's deliveries.
    Before = Fake->Messages().size();
  }
  std::vector<TSmtpFake::TMessage> NewMessages() const
  {
    auto all = Fake->Messages();
    // std::min keeps the start inside the list should it hold fewer messages than recorded.
    return {all.begin() + long(std::min(Before, all.size())), all.end()};
  }
  TMailOptions Trusting() const
  {
    // Options that trust the servers' authority, for sends over TLS.
    TMailOptions o;
    o.CaFile = Ca->CaFile;
    return o;
  }

  static inline std::string* WhyNot = nullptr;
  static inline std::string* Failed = nullptr;
  static inline TPeerDir* Dir = nullptr;
  static inline TTestCA* Ca = nullptr;
  static inline TTestCA* Wrong = nullptr;
  static inline TSmtpFake* Fake = nullptr;
  std::size_t Before = 0;
};

TEST_F(MailLab, PlainMessageCarriesEnvelopeHeadersAndBody)
{
  const TMailLines body = {{"10.0.0.5\t00:11:22:33:44:55\t1-2-26 10:00:00\tprinter", 1},
                           {"10.0.0.6\tB8:27:EB:00:00:10\t1-2-26 10:00:01\tGerät im Flur ✓", 2},
                           {"", 3},
                           {std::string(200, 'z'), 4}};
  std::string err;
  // The body holds non-ASCII text, an empty line and a 200-character line. The number paired with
  // each line is not part of the message.
  ASSERT_TRUE(SendMail(body, "[pc] Skeldwatch has found 2 unrecognised devices!",
                       "Ann Example <ann@example.org>, \"Bob, B\" <bob@example.org>", "127.0.0.1", "", "", "",
                       mcRegular, err))
      << err;
  EXPECT_EQ(err, "");
  auto got = NewMessages();
  ASSERT_EQ(got.size(), 1u);
  const auto& m = got[0];
  EXPECT_EQ(m.Port, 25);
  EXPECT_EQ(m.From, "ann@example.org");  // no sender: the first recipient
  EXPECT_EQ(m.To, (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
  EXPECT_EQ(m.Login, "");

  // Every line ends with CRLF.
  for (std::size_t i = 0; i < m.Data.size(); i++) {
    if (m.Data[i] == '\n') {
      ASSERT_TRUE(i > 0 && m.Data[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  TParsed p = ParseMessage(m.Data);
  EXPECT_EQ(p.Get("From"), "Skeldwatch <ann@example.org>");
  // Display names come back quoted, whatever form they had in the input.
  EXPECT_EQ(p.Get("To"), "\"Ann Example\" <ann@example.org>, \"Bob, B\" <bob@example.org>");
  EXPECT_EQ(p.Get("Subject"), "[pc] Skeldwatch has found 2 unrecognised devices!");
  EXPECT_EQ(p.Get("MIME-Version"), "1.0");
  EXPECT_EQ(p.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(p.Get("Content-Transfer-Encoding"), "base64");
  // The Date must have weekday, day, month name, year, time and a signed four-digit zone offset.
  EXPECT_NE(g_regex_match_simple("^[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$",
                                 p.Get("Date").c_str(), GRegexCompileFlags(0), GRegexMatchFlags(0)),
            FALSE)
      << p.Get("Date");
  // The Message-ID's domain is the one of the address used as sender.
  EXPECT_NE(g_regex_match_simple("^<[^<>@ ]+@example\\.org>$", p.Get("Message-ID").c_str(), GRegexCompileFlags(0),
                                 GRegexMatchFlags(0)),
            FALSE)
      << p.Get("Message-ID");
  for (const char* h : {"Date", "From", "To", "Subject", "Message-ID", "MIME-Version"})
    EXPECT_EQ(p.Count(h), 1) << h;

  std::string b64;
  std::size_t i = 0;
  // The base64 body is split into lines of at most 76 characters; they are joined and decoded as
  // one.
  while (i < p.RawBody.size()) {
    std::size_t e = p.RawBody.find("\r\n", i);
    std::string line = p.RawBody.substr(i, e - i);
    EXPECT_LE(line.size(), 76u);
    b64 += line;
    i = e == std::string::npos ? p.RawBody.size() : e + 2;
  }
  std::string want;
  for (std::size_t k = 0; k < body.size(); k++)
    want += (k ? "\r\n" : "") + body[k].Text;
  EXPECT_EQ(B64(b64), want);
}

TEST_F(MailLab, SubjectStaysOneHeaderAndIsEncodedWhenNotAscii)
{
  struct TCase
  {
    std::string Subject, Want;
  };
  // A CRLF becomes two spaces and the NUL (inside the 26-byte string) one, so no Bcc header
  // appears. A long non-ASCII subject goes out as encoded words, possibly folded, and decodes back
  // unchanged.
  const TCase cases[] = {
      {"Alert\r\nBcc: eve@example.org", "Alert  Bcc: eve@example.org"},
      {std::string("Alert\0Bcc: eve@example.org", 26), "Alert Bcc: eve@example.org"},
      {"[Küche-PC] Skeldwatch hat 3 unbekannte Geräte gefunden! ✓ — ein längerer Betreff über mehrere Wörter",
       "[Küche-PC] Skeldwatch hat 3 unbekannte Geräte gefunden! ✓ — ein längerer Betreff über mehrere Wörter"},
  };
  for (const TCase& c : cases) {
    std::size_t before = Fake->Messages().size();
    std::string err;
    ASSERT_TRUE(
        SendMail({{"x", 0}}, c.Subject, "ann@example.org", "127.0.0.1:25", "me@example.org", "", "", mcRegular, err))
        << err;
    auto all = Fake->Messages();
    ASSERT_EQ(all.size(), before + 1);
    const auto& m = all.back();
    EXPECT_EQ(m.To, std::vector<std::string>{"ann@example.org"});
    EXPECT_EQ(m.From, "me@example.org");
    TParsed p = ParseMessage(m.Data);
    EXPECT_EQ(p.Count("Subject"), 1);
    EXPECT_EQ(p.Count("Bcc"), 0);
    EXPECT_EQ(DecodeWords(p.Get("Subject")), c.Want);
    // Every header value, folded continuations included, must be pure ASCII.
    for (auto& h : p.Headers)
      EXPECT_TRUE(g_str_is_ascii(h.second.c_str())) << h.first;
  }
}

TEST_F(MailLab, ConnectionKindsLoginAndCertificates)
{
  struct TCase
  {
    const char* Why;
    std::string Server;
    TMailConnection Conn;
    std::string User, Password;
    int TrustWhich;  // 0 none, 1 the servers' authority, 2 the wrong-host certificate's, 3 a missing file
    bool Ok;
    int Port;           // where the message must arrive
    std::string Error;  // a part of the error text
  };
  const TCase cases[] = {
      {"STARTTLS on the default port with a login", "127.0.0.1", mcStartTLS, "alice", "s3cret", 1, true, 587, ""},
      {"implicit TLS on the default port", "127.0.0.1", mcImplicitTLS, "", "", 1, true, 465, ""},
      {"implicit TLS with a login", "127.0.0.1:465", mcImplicitTLS, "alice", "s3cret", 1, true, 465, ""},
      {"a user without a password sends without login", "127.0.0.1:465", mcImplicitTLS, "alice", "", 1, true, 465, ""},
      {"IPv6 literal", "[::1]", mcRegular, "", "", 0, true, 25, ""},
      {"plain relay with a user name and no password", "127.0.0.1", mcRegular, "alice", "", 0, true, 25, ""},
      {"unknown authority", "127.0.0.1", mcStartTLS, "alice", "s3cret", 0, false, 0, "certificate"},
      {"unknown authority, implicit TLS", "127.0.0.1", mcImplicitTLS, "", "", 0, false, 0, "certificate"},
      {"extra authority file missing", "127.0.0.1", mcImplicitTLS, "", "", 3, false, 0, "missing-ca.pem"},
      {"certificate for another host", "127.0.0.1:2610", mcStartTLS, "", "", 2, false, 0, "127.0.0.1"},
      {"no STARTTLS offered", "127.0.0.1:25", mcStartTLS, "", "", 1, false, 0, "STARTTLS"},
      {"TLS spoken to a plain server", "127.0.0.1:25", mcImplicitTLS, "", "", 1, false, 0, ""},
      {"wrong password", "127.0.0.1", mcStartTLS, "alice", "wrong", 1, false, 0, "535"},
      {"login required", "127.0.0.1", mcStartTLS, "", "", 1, false, 0, "530"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    std::size_t before = Fake->Messages().size();
    TMailOptions o;
    // TrustWhich indexes this array; an empty CaFile adds no authority.
    const std::string files[] = {"", Ca->CaFile, Wrong->CaFile, Dir->File("missing-ca.pem")};
    o.CaFile = files[c.TrustWhich];
    // These cases are about the kind of connection, not its time-outs: the bounds leave the TLS handshake
    // time on a loaded machine, and no case waits for them.
    o.ConnectTimeoutMs = 30000;
    o.TimeoutMs = 60000;
    std::string err;
    bool ok = SendMail({{"hello", 7}}, "test", "ann@example.org", c.Server, "me@example.org", c.User, c.Password,
                       c.Conn, err, o);
    EXPECT_EQ(ok, c.Ok) << err;
    auto all = Fake->Messages();
    if (c.Ok) {
      ASSERT_EQ(all.size(), before + 1);
      EXPECT_EQ(all.back().Port, c.Port);
      // A login happens only with a password; a user name alone sends without one.
      EXPECT_EQ(all.back().Login, c.Password.empty() ? "" : c.User);
      EXPECT_EQ(err, "");
    } else {
      // On failure nothing arrives, and the error holds the expected part and is valid UTF-8.
      EXPECT_EQ(all.size(), before) << "nothing is delivered";
      EXPECT_NE(err.find(c.Error), std::string::npos) << err;
      EXPECT_TRUE(g_utf8_validate(err.c_str(), -1, nullptr));
    }
  }
}

// The extra authority adds to the system's trusted ones and does not replace them: in a child whose
// system bundle holds only the servers' authority, a send that names an unrelated extra file works.
TEST_F(MailLab, ExtraAuthorityKeepsTheSystemOnes)
{
  const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
  if (access(bundle, R_OK) != 0)
    GTEST_SKIP() << "no system certificate bundle";
  std::string caFile = Ca->CaFile, other = Wrong->CaFile;
  // The child gets its own mount namespace and makes "/" private recursively, so binding the
  // servers' authority over the system bundle stays inside it. Exit code 1 means this setup
  // failed, 2 that the send failed.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = 1;
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount(caFile.c_str(), bundle, nullptr, MS_BIND, nullptr) == 0) {
      TMailOptions o;
      o.CaFile = other;
      std::string err;
      rc = SendMail({{"x", 0}}, "bundle", "ann@example.org", "127.0.0.1", "me@example.org", "", "", mcImplicitTLS, err,
                    o)
               ? 0
               : 2;
    }
    // _exit ends the forked copy without running the exit handlers and stream flushes it shares
    // with the parent.
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Code 1 comes from the setup, not the send, so it fails the test with its own message.
  ASSERT_NE(WEXITSTATUS(status), 1) << "cannot replace the bundle in a mount namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto got = NewMessages();
  ASSERT_EQ(got.size(), 1u);
  // The child's send reaches the same fake, at the implicit TLS port.
  EXPECT_EQ(got[0].Port, 465);
}

TEST_F(MailLab, MisbehavingServersFailWithTheirTextWithinTheTimeOuts)
{
  struct TCase
  {
    const char* Why;
    std::string Recipients;
    int Port;
    std::string Error;  // a part of the error text
  };
  // Ports 2601 to 2605 are fake servers that misbehave as named. On port 25 the second recipient
  // is refused, and that stops the whole message.
  const TCase cases[] = {
      {"never greets", "ann@example.org", 2601, "timed out"},
      {"garbage", "ann@example.org", 2602, "not smtp"},
      {"10 MB greeting in lines", "ann@example.org", 2603, "too long"},
      {"10 MB greeting line", "ann@example.org", 2604, ""},
      {"dropped in the middle of DATA", "ann@example.org", 2605, ""},
      {"refused recipient", "ann@example.org, nobody@example.org", 25, "No such user here"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    std::size_t before = Fake->Messages().size();
    // Each case ends at once or, before a good greeting, at the connection's time-out, which leaves the fake
    // servers (python) room to send their text on two loaded cores (1.5 s did not). The whole send's time-out
    // is far beyond it, so that a step left to wait for that one shows.
    TMailOptions o;
    o.ConnectTimeoutMs = 5000;
    o.TimeoutMs = 30000;
    std::string err;
    auto start = steady_clock::now();
    EXPECT_FALSE(SendMail({{"hello", 7}}, "test", c.Recipients, "127.0.0.1:" + std::to_string(c.Port), "me@example.org",
                          "", "", mcRegular, err, o));
    const auto took = steady_clock::now() - start;
    EXPECT_LT(took, milliseconds(o.TimeoutMs / 2)) << duration_cast<milliseconds>(took).count() << " ms";
    EXPECT_FALSE(err.empty());
    EXPECT_NE(err.find(c.Error), std::string::npos) << err;
    EXPECT_TRUE(g_utf8_validate(err.c_str(), -1, nullptr)) << err;
    // The error stays short even when the server sent megabytes.
    EXPECT_LE(err.size(), 1000u);
    EXPECT_EQ(Fake->Messages().size(), before);
  }
}

// ---- The asynchronous send and its hand-off to the GUI thread ----

TEST_F(MailLab, AsyncHandlerRunsOnTheMainContextWithTheTaggedCopy)
{
  // The first tag needs all 64 bits, so a narrowing copy would show.
  TMailLines lines = {{"first", 0x1122334455667788ull}, {"second", 42}};
  const TMailLines sent = lines;
  const auto gui = std::this_thread::get_id();
  struct TResult
  {
    int Runs = 0;
    bool Ok = false;
    std::string Err;
    TMailLines Body;
    bool OnGui = false;
  };
  auto res = std::make_shared<TResult>();
  SendMailAsync(
      lines, "async", "ann@example.org", "127.0.0.1", "me@example.org", "alice", "s3cret", mcStartTLS,
      [res, gui](bool ok, const std::string& err, const TMailLines& body) {
        res->Runs++;
        res->Ok = ok;
        res->Err = err;
        res->Body = body;
        // Records whether the handler ran on the thread that called SendMailAsync, the one that
        // pumps the main context in LoopUntil.
        res->OnGui = std::this_thread::get_id() == gui;
      },
      Trusting());
  lines.clear();  // the sender keeps a copy of its own
  // The send counts as running from the call until its handler has run.
  EXPECT_EQ(RunningMailCount(), 1);
  ASSERT_TRUE(LoopUntil([&] { return res->Runs > 0; }, LoopBound)) << "the handler of the send";
  EXPECT_TRUE(res->Ok) << res->Err;
  EXPECT_TRUE(res->OnGui);
  // The body handed back is the sender's own copy, unchanged by clearing lines.
  EXPECT_EQ(res->Body, sent);
  EXPECT_EQ(RunningMailCount(), 0);

  // A failure reaches the handler the same way, with the error text.
  res->Runs = 0;
  // The server on port 25 refuses this recipient.
  SendMailAsync(sent, "async", "nobody@example.org", "127.0.0.1:25", "me@example.org", "", "", mcRegular,
                [res](bool ok, const std::string& err, const TMailLines& body) {
                  res->Runs++;
                  res->Ok = ok;
                  res->Err = err;
                  res->Body = body;
                });
  ASSERT_TRUE(LoopUntil([&] { return res->Runs > 0; }, LoopBound)) << "the handler of the failed send";
  EXPECT_FALSE(res->Ok);
  EXPECT_NE(res->Err.find("No such user here"), std::string::npos) << res->Err;
  EXPECT_EQ(res->Body, sent);
  DispatchReady();  // anything the send still had posted
  // After draining what was still posted, one run proves the handler is called once per send.
  EXPECT_EQ(res->Runs, 1);
  EXPECT_EQ(NewMessages().size(), 1u);
}

TEST_F(MailLab, HandlerOfAClosedOwnerIsDropped)
{
  // alive serves as the guard: the handler runs only while it lives.
  auto alive = std::make_shared<int>(0);
  int runs = 0;
  TMailOptions o = Trusting();
  SendMailAsync(
      {{"x", 1}}, "guarded", "ann@example.org", "127.0.0.1:465", "me@example.org", "", "", mcImplicitTLS,
      [&runs](bool, const std::string&, const TMailLines&) { runs++; }, o, alive);
  alive.reset();  // the window closes while the mail is on its way
  // Counted out by the very call that drops the handler.
  ASSERT_TRUE(LoopUntil([] { return RunningMailCount() == 0; }, LoopBound)) << "the send to end";
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(NewMessages().size(), 1u) << "the mail itself still goes out";

  // A guard that stays alive lets the handler run.
  auto kept = std::make_shared<int>(0);
  SendMailAsync(
      {{"x", 1}}, "guarded", "ann@example.org", "127.0.0.1:465", "me@example.org", "", "", mcImplicitTLS,
      [&runs](bool, const std::string&, const TMailLines&) { runs++; }, o, kept);
  ASSERT_TRUE(LoopUntil([&] { return runs == 1; }, LoopBound)) << "the handler of the guarded send";
}

TEST_F(MailLab, AbortAtQuitJoinsWithinTheBound)
{
  int runs = 0;
  TMailOptions slow;
  slow.ConnectTimeoutMs = 60000;
  slow.TimeoutMs = 120000;
  // Port 2601 never greets, so each send stays waiting for the greeting for up to its minute.
  for (int i = 0; i < 3; i++)
    SendMailAsync(
        {{"x", 1}}, "stuck", "ann@example.org", "127.0.0.1:2601", "me@example.org", "", "", mcRegular,
        [&runs](bool, const std::string&, const TMailLines&) { runs++; }, slow);
  EXPECT_EQ(RunningMailCount(), 3);
  const auto end = steady_clock::now() + LoopBound;
  int connected = 0;
  // Waits until all three connections are established, so the abort meets sends already waiting
  // and not ones still starting.
  while ((connected = ConnectionsTo(2601)) < 3 && steady_clock::now() < end)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(connected, 3) << "all three to wait for a greeting";
  // Aborted, the sends end at once (some ms); left alone, each would wait its whole minute for the greeting.
  const int bound = slow.ConnectTimeoutMs / 2;
  auto start = steady_clock::now();
  // AbortAllMail takes the bound in ms and returns true here once every send has ended within it.
  EXPECT_TRUE(AbortAllMail(bound));
  EXPECT_LT(steady_clock::now() - start, milliseconds(bound));
  EXPECT_EQ(RunningMailCount(), 0);
  DispatchReady();  // what the ended sends had posted
  EXPECT_EQ(runs, 0) << "nothing is reported after quit";
}

}  // namespace
