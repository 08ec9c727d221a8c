/*
 * Builds a plain-text mail and sends it over SMTP with libcurl, either synchronously through
 * SendMail or on a thread through SendMailAsync. SendMailCore checks the server, recipients,
 * sender and login. It then composes the message with UTF-8-safe headers and a base64 body and
 * hands it to libcurl. The libcurl callbacks feed the message, keep the server's last reply for
 * the error text and register each socket in a TMailAbort, whose Abort shuts those sockets down
 * from another thread. Asynchronous sends are tracked on the GUI thread and report through
 * OnTerminate or a posted idle callback; AbortAllMail stops and reaps them.
 */
#include "core/mail/Email.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/Services.h"
#include "net/Deadline.h"

namespace {

constexpr const char* ProductName = "Skeldwatch";
// More reply text than any honest server sends for one message.
constexpr std::size_t MaxReplyBytes = 256 * 1024;
// A limit in characters, not bytes, on outside text quoted in an error; Debug keeps at most four
// times this many bytes of a reply.
constexpr std::size_t MaxServerTextChars = 300;

// The explicit length 3 keeps the NUL in the search set; the literal alone would end before it.
bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::string Trim(const std::string& s)
{
  std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos)
    return {};
  std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

std::string ValidUtf8(const std::string& s)
{
  gchar* v = g_utf8_make_valid(s.data(), gssize(s.size()));
  std::string r(v);
  g_free(v);
  return r;
}

std::string Base64(const std::string& data)
{
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string r(b);
  g_free(b);
  return r;
}

// Cuts the base64 text into lines of 76 characters, each ended by CRLF.
std::string Base64Wrapped(const std::string& data)
{
  std::string b = Base64(data), r;
  for (std::size_t i = 0; i < b.size(); i += 76)
    r += b.substr(i, 76) + "\r\n";
  return r;
}

bool IsAscii(const std::string& s)
{
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Encoded words of at most 75 characters, split between whole UTF-8 characters, folded onto lines of
// their own.
std::string EncodeWords(const std::string& text)
{
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // 45 bytes encode to 60 base64 characters, and "=?UTF-8?B?" plus "?=" add 12, giving 72,
    // within 75. The cut moves back while the byte after it is a UTF-8 continuation byte; if it
    // reaches zero, the full 45 bytes are taken.
    std::size_t n = std::min<std::size_t>(45, text.size() - i);
    while (n > 0 && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
      n--;
    if (n == 0)
      n = std::min<std::size_t>(45, text.size() - i);
    if (!out.empty())
      out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(i, n)) + "?=";
    i += n;
  }
  return out;
}

std::string HeaderText(const std::string& text)
{
  // Plain ASCII of up to 900 characters goes in as is; anything else becomes encoded words.
  if (IsAscii(text) && text.size() <= 900)
    return text;
  return EncodeWords(text);
}

std::string FoldSubject(const std::string& Subject)
{
  std::string s = Subject;
  // CR, LF and NUL could end the header line or start another, so they become blanks.
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\0')
      c = ' ';
  return ValidUtf8(s);
}

bool IsAtext(char c) { return g_ascii_isalnum(c) || std::strchr("!#$%&'*+/=?^_`{|}~-", c) != nullptr; }

bool ValidAddress(const std::string& a)
{
  // The last '@' splits the address; at > 64 bounds the local part to 64 characters, and the whole
  // address may have at most 254.
  std::size_t at = a.rfind('@');
  if (at == std::string::npos || at == 0 || at > 64 || a.size() > 254)
    return false;
  std::string local = a.substr(0, at), domain = a.substr(at + 1);
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos)
    return false;
  for (char c : local)
    if (!IsAtext(c) && c != '.')
      return false;
  if (domain.empty())
    return false;
  // A bracketed domain literal only needs inner characters that are hex digits, letters, dots or
  // colons; nothing further about its form is checked.
  if (domain.front() == '[') {
    if (domain.back() != ']' || domain.size() < 3)
      return false;
    for (char c : domain.substr(1, domain.size() - 2))
      if (!g_ascii_isxdigit(c) && c != '.' && c != ':' && !g_ascii_isalpha(c))
        return false;
    return true;
  }
  // Each dot-separated label must have 1 to 63 letters, digits or hyphens, with no hyphen at
  // either end; an empty label rejects "a@b..c" and "a@b.".
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = domain.find('.', start);
    std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!g_ascii_isalnum(c) && c != '-')
        return false;
    if (dot == std::string::npos)
      return true;
    start = dot + 1;
  }
}

// One list item: "addr", "Name <addr>" or "\"Quoted\" <addr>".
bool ParseOneAddress(const std::string& item, TMailAddress& out)
{
  std::size_t lt = item.find('<');
  if (lt == std::string::npos) {
    out.Name.clear();
    out.Address = item;
    return ValidAddress(item);
  }
  // The item must end in '>' and hold one '<'; the address is what lies between them.
  if (item.back() != '>' || item.find('<', lt + 1) != std::string::npos)
    return false;
  out.Address = item.substr(lt + 1, item.size() - lt - 2);
  std::string name = Trim(item.substr(0, lt));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string plain;
    // A backslash inside the quotes takes the next character literally, but not the closing quote
    // itself; an unescaped quote inside fails. The quoted name Lee \"Li\" yields Lee "Li".
    for (std::size_t i = 1; i + 1 < name.size(); i++) {
      if (name[i] == '\\' && i + 2 < name.size())
        i++;
      else if (name[i] == '"')
        return false;
      plain += name[i];
    }
    name = plain;
  } else {
    // An unquoted name may not hold specials that would change how the header is parsed.
    for (char c : name)
      if (std::strchr("\"<>@,;:\\[]()", c))
        return false;
  }
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return false;
  if (!g_utf8_validate(name.data(), gssize(name.size()), nullptr))
    return false;
  out.Name = name;
  return ValidAddress(out.Address);
}

std::string RenderAddress(const TMailAddress& a)
{
  if (a.Name.empty())
    return a.Address;
  // Non-ASCII names become encoded words; ASCII names are always quoted, with quote and backslash
  // escaped, so commas or dots stay inside the name.
  if (!IsAscii(a.Name))
    return EncodeWords(a.Name) + " <" + a.Address + ">";
  std::string q = "\"";
  for (char c : a.Name) {
    if (c == '"' || c == '\\')
      q += '\\';
    q += c;
  }
  return q + "\" <" + a.Address + ">";
}

std::string DateHeader()
{
  static const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // tm_gmtoff is in seconds east of UTC: 19800 gives 330 minutes and prints +0530, and -18000
  // prints -0500.
  long off = t.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", Days[t.tm_wday % 7], t.tm_mday,
                Months[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, sign, off / 60, off % 60);
  return buf;
}

std::string MessageId(const std::string& sender)
{
  // Here the sender has passed ValidAddress in SendMailCore, so an '@' is present.
  std::string domain = sender.substr(sender.rfind('@') + 1);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%08x%08x.%lld", g_random_int(), g_random_int(), (long long)std::time(nullptr));
  return "<" + std::string(buf) + "@" + domain + ">";
}

std::string ComposeMessage(const TMailLines& Body, const std::string& Subject, const std::vector<TMailAddress>& To,
                           const std::string& Sender)
{
  std::string m;
  m += "Date: " + DateHeader() + "\r\n";
  m += "From: " + std::string(ProductName) + " <" + Sender + ">\r\n";
  m += "To: ";
  std::size_t lineLen = 4;
  for (std::size_t i = 0; i < To.size(); i++) {
    std::string a = RenderAddress(To[i]);
    if (i > 0) {
      // If the next address would take the line past 76 characters, the separator becomes a comma,
      // CRLF and a space, and lineLen restarts at 1 for that space. At lineLen 60, a 20-character
      // address folds (80 > 76) and leaves lineLen at 21.
      m += lineLen + a.size() > 76 ? ",\r\n " : ", ";
      lineLen = lineLen + a.size() > 76 ? 1 : lineLen + 2;
    }
    m += a;
    lineLen += a.size();
  }
  m += "\r\n";
  m += "Subject: " + HeaderText(FoldSubject(Subject)) + "\r\n";
  m += "Message-ID: " + MessageId(Sender) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=utf-8\r\n";
  m += "Content-Transfer-Encoding: base64\r\n";
  m += "\r\n";
  std::string text;
  // Body lines are joined with CRLF; the last line gets none.
  for (std::size_t i = 0; i < Body.size(); i++) {
    if (i > 0)
      text += "\r\n";
    text += Body[i].Text;
  }
  // The header promises UTF-8; a stray byte of a device name must not break that promise.
  m += Base64Wrapped(ValidUtf8(text));
  return m;
}

// Outside text for an error message (the server's words, the user's input): valid UTF-8, no control
// characters, bounded.
std::string PlainText(const std::string& raw)
{
  // Made valid UTF-8 first, so the control test below only replaces ASCII bytes; every byte of a
  // multibyte character is 0x80 or above.
  std::string s = ValidUtf8(raw);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = ' ';
  s = Trim(s);
  // Counts characters, so the cut never splits a multibyte character: 400 characters become the
  // first 300 plus "...".
  if (g_utf8_strlen(s.c_str(), -1) > glong(MaxServerTextChars)) {
    const char* end = g_utf8_offset_to_pointer(s.c_str(), glong(MaxServerTextChars));
    s = s.substr(0, std::size_t(end - s.c_str())) + "...";
  }
  return s;
}

std::string EhloName()
{
  char buf[256] = {};
  // buf is zero-filled and gethostname gets one byte less, so the name is always terminated. A
  // name with characters other than letters, digits, '-' and '.' is replaced by "localhost".
  if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0])
    return "localhost";
  for (char* p = buf; *p; p++)
    if (!g_ascii_isalnum(*p) && *p != '-' && *p != '.')
      return "localhost";
  return buf;
}

}  // namespace

// What an abort needs to reach a send in progress: its sockets, shut down from another thread.
struct TMailAbort
{
  // Lock covers Sockets and the Aborted test in OpenSocket, so a socket opened around an Abort is
  // either shut down by it or refused.
  std::mutex Lock;
  std::atomic<bool> Aborted{false};
  std::set<curl_socket_t> Sockets;
  void Abort()
  {
    std::lock_guard<std::mutex> g(Lock);
    Aborted = true;
    // shutdown, not close: libcurl still owns the descriptor, but its pending reads and writes
    // fail at once.
    for (curl_socket_t s : Sockets)
      shutdown(s, SHUT_RDWR);
  }
};

namespace {

struct TTransfer
{
  const std::string* Message = nullptr;
  std::size_t Sent = 0;
  TMailAbort* Abort = nullptr;
  std::string CaFile;
  std::string LastReply;
  std::size_t ReplyBytes = 0;
  bool TooLong = false;
  bool BadCaFile = false;
};

std::size_t ReadMessage(char* buf, std::size_t size, std::size_t n, void* data)
{
  auto* t = static_cast<TTransfer*>(data);
  // Copies at most size * n bytes and advances Sent; at the end it returns 0, which libcurl takes
  // as the end of the upload.
  std::size_t left = t->Message->size() - t->Sent, k = std::min(left, size * n);
  std::memcpy(buf, t->Message->data() + t->Sent, k);
  t->Sent += k;
  return k;
}

int Progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
  auto* t = static_cast<TTransfer*>(data);
  // A non-zero return makes libcurl end the transfer as aborted.
  return (t->TooLong || (t->Abort && t->Abort->Aborted)) ? 1 : 0;
}

int Debug(CURL*, curl_infotype type, char* text, std::size_t size, void* data)
{
  // Only the server's replies are kept; what we send (the login among it) is never looked at.
  if (type != CURLINFO_HEADER_IN)
    return 0;
  auto* t = static_cast<TTransfer*>(data);
  // ReplyBytes counts every reply byte of the session; past 256 KiB the send is marked TooLong and
  // ended.
  t->ReplyBytes += size;
  if (t->ReplyBytes > MaxReplyBytes) {
    if (!t->TooLong) {
      t->TooLong = true;
      t->Abort->Abort();  // ends the read at once instead of at the next progress check
    }
    return 0;
  }
  // The goodbye to our QUIT says nothing about what went wrong before it.
  if (size >= 4 && std::memcmp(text, "221 ", 4) == 0)
    return 0;
  // Each reply line replaces the previous one, so LastReply holds the last reply before the
  // failure, cut to 1200 bytes.
  t->LastReply.assign(text, std::min<std::size_t>(size, 4 * MaxServerTextChars));
  return 0;
}

curl_socket_t OpenSocket(void* data, curlsocktype, curl_sockaddr* a)
{
  auto* abort = static_cast<TMailAbort*>(data);
  std::lock_guard<std::mutex> g(abort->Lock);
  // Once aborted, libcurl gets no new socket, so no further connection starts.
  if (abort->Aborted)
    return CURL_SOCKET_BAD;
  curl_socket_t s = socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  if (s != CURL_SOCKET_BAD)
    abort->Sockets.insert(s);
  return s;
}

int CloseSocket(void* data, curl_socket_t s)
{
  auto* abort = static_cast<TMailAbort*>(data);
  std::lock_guard<std::mutex> g(abort->Lock);
  // Removed before close, so Abort never shuts down a descriptor number that may already be
  // reused.
  abort->Sockets.erase(s);
  return close(s);
}

// Adds the configured authority to the ones libcurl has already loaded.
CURLcode AddAuthority(CURL*, void* sslctx, void* data)
{
  auto* t = static_cast<TTransfer*>(data);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  // Loads CaFile into the store libcurl has already filled; a failure sets BadCaFile so the error
  // names the file.
  if (!store || X509_STORE_load_file(store, t->CaFile.c_str()) != 1) {
    t->BadCaFile = true;
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

bool SendMailCore(const TMailLines& Body, const std::string& Subject, const std::string& Recipients,
                  const std::string& Server, const std::string& Sender, const std::string& UserName,
                  const std::string& Password, TMailConnection Connection, std::string& ErrorText,
                  const TMailOptions& Options, TMailAbort* Abort)
{
  ErrorText.clear();
  // Empty server, recipients or subject end the send before any network use.
  if (Server.empty() || Recipients.empty() || Subject.empty()) {
    ErrorText = "Operation aborted";
    return false;
  }
  std::string host;
  int port = 0;
  if (!ParseMailServer(Server, Connection, host, port, ErrorText))
    return false;
  std::vector<TMailAddress> to;
  if (!ParseMailAddressList(Recipients, to, ErrorText))
    return false;
  std::string sender = Sender;
  // Without a sender, the first recipient's address is used as both envelope sender and From
  // address.
  if (sender.empty())
    sender = to.front().Address;
  else {
    std::vector<TMailAddress> s;
    std::string err;
    // A given sender must parse as exactly one valid address; only its address part is kept.
    if (!ParseMailAddressList(Sender, s, err) || s.size() != 1) {
      ErrorText = "Invalid sender address: " + PlainText(Sender);
      return false;
    }
    sender = s.front().Address;
  }
  if (HasLineBreakOrNul(UserName)) {
    ErrorText = "Invalid character in the user name";
    return false;
  }
  bool login = !UserName.empty() && !Password.empty();
  bool tls = Connection == mcStartTLS || Connection == mcImplicitTLS;
  // A login needs both user and password and goes only over STARTTLS or implicit TLS; with either
  // empty, no login is sent.
  if (login && !tls) {
    ErrorText = "A login is not sent over a connection without encryption: choose STARTTLS or TLS";
    return false;
  }
  if (Abort && Abort->Aborted) {
    ErrorText = "Sending was aborted";
    return false;
  }

  static std::once_flag init;
  // curl_global_init runs once per process, before the first handle is made.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::string message = ComposeMessage(Body, Subject, to, sender);
  TMailAbort localAbort;
  TTransfer tr;
  tr.Message = &message;
  // Without a caller's abort, a local one is used, so the callbacks always have a TMailAbort to
  // register sockets in.
  tr.Abort = Abort ? Abort : &localAbort;
  tr.CaFile = Options.CaFile;

  std::string hostPart = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string url = std::string(Connection == mcImplicitTLS ? "smtps://" : "smtp://") + hostPart + ":" +
                    std::to_string(port) + "/" + EhloName();
  std::string from = "<" + sender + ">";

  CURL* h = curl_easy_init();
  if (!h) {
    ErrorText = "Cannot start the mail client";
    return false;
  }
  curl_slist* rcpt = nullptr;
  for (const TMailAddress& a : to)
    rcpt = curl_slist_append(rcpt, ("<" + a.Address + ">").c_str());
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(Options.ConnectTimeoutMs));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(Options.TimeoutMs));
  // Seconds to wait for each server reply: TimeoutMs 30000 gives 30, and anything under 2000 gives
  // 1.
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(std::max(1, Options.TimeoutMs / 1000)));
  // STARTTLS requires the upgrade; implicit TLS gets encryption from the smtps scheme, and a plain
  // connection uses none.
  curl_easy_setopt(h, CURLOPT_USE_SSL, long(Connection == mcStartTLS ? CURLUSESSL_ALL : CURLUSESSL_NONE));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!Options.CaFile.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &AddAuthority);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &tr);
  }
  if (login) {
    curl_easy_setopt(h, CURLOPT_USERNAME, UserName.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, Password.c_str());
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadMessage);
  curl_easy_setopt(h, CURLOPT_READDATA, &tr);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &tr);
  // Verbose output is on so that Debug receives the server's replies.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Debug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &tr);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  // The socket callbacks get the TMailAbort itself, the object another thread can reach.
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, tr.Abort);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, tr.Abort);

  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  curl_slist_free_all(rcpt);
  // TooLong is tested even on CURLE_OK, since Debug may set it on the last reply.
  if (rc == CURLE_OK && !tr.TooLong)
    return true;
  // The cause is chosen in order: oversize reply, unreadable CaFile, abort, then libcurl's own
  // message.
  if (tr.TooLong)
    ErrorText = "The server's reply is too long";
  else if (tr.BadCaFile)
    ErrorText = "Cannot read the trusted certificate authorities from " + PlainText(tr.CaFile);
  else if (tr.Abort->Aborted)
    ErrorText = "Sending was aborted";
  else
    ErrorText = errbuf[0] ? PlainText(errbuf) : curl_easy_strerror(rc);
  std::string reply = PlainText(tr.LastReply);
  // The server's last reply is appended only for plain failures, where it may explain them.
  if (!reply.empty() && !tr.TooLong && !tr.BadCaFile && !tr.Abort->Aborted)
    ErrorText += " (server: " + reply + ")";
  return false;
}

}  // namespace

int MailDefaultPort(TMailConnection Connection)
{
  switch (Connection) {
    case mcRegular:
      return 25;
    case mcStartTLS:
      return 587;
    case mcImplicitTLS:
      return 465;
  }
  // Only a Connection outside the three kinds reaches this 0, which ParseMailServer reports.
  return 0;
}

bool ParseMailServer(const std::string& Server, TMailConnection Connection, std::string& Host, int& Port,
                     std::string& ErrorText)
{
  Host.clear();
  Port = 0;
  if (HasLineBreakOrNul(Server)) {
    ErrorText = "Invalid character in the SMTP server";
    return false;
  }
  std::string s = Trim(Server), portText;
  bool hasPort = false;
  // "[v6]" or "[v6]:port": the bracketed part must parse as IPv6, and only ":port" may follow it.
  if (!s.empty() && s.front() == '[') {
    std::size_t close = s.find(']');
    in6_addr a6;
    if (close == std::string::npos || inet_pton(AF_INET6, s.substr(1, close - 1).c_str(), &a6) != 1) {
      ErrorText = "Invalid IPv6 address in the SMTP server: " + PlainText(Server);
      return false;
    }
    Host = s.substr(1, close - 1);
    std::string rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        ErrorText = "Invalid SMTP server: " + PlainText(Server);
        return false;
      }
      hasPort = true;
      portText = rest.substr(1);
    }
  } else {
    std::size_t colon = s.find(':');
    in6_addr a6;
    // Two or more colons without brackets are taken as a bare IPv6 address; a single colon
    // separates host and port, as in "host:2525".
    if (colon != std::string::npos && s.find(':', colon + 1) != std::string::npos) {
      // Several colons: a bare IPv6 address, which cannot carry a port.
      if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) {
        ErrorText = "Invalid IPv6 address in the SMTP server (write it as [address]:port): " + PlainText(Server);
        return false;
      }
      Host = s;
    } else {
      Host = s.substr(0, colon);
      if (colon != std::string::npos) {
        hasPort = true;
        portText = s.substr(colon + 1);
      }
    }
    for (char c : Host) {
      // Bytes of 0x80 and above pass, so non-ASCII host names go on to libcurl unchanged.
      if (!g_ascii_isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':' && static_cast<unsigned char>(c) < 0x80) {
        ErrorText = "Invalid character in the SMTP server: " + PlainText(Server);
        return false;
      }
    }
  }
  if (Host.empty()) {
    ErrorText = "The SMTP server has no host name";
    return false;
  }
  // "host:" with nothing after the colon uses the default port; the five-digit limit keeps stoi
  // within int before the 1 to 65535 check.
  if (hasPort && !portText.empty()) {
    bool digits = portText.size() <= 5 &&
                  std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; });
    int p = digits ? std::stoi(portText) : 0;
    if (p < 1 || p > 65535) {
      ErrorText = "Invalid port in the SMTP server (1 to 65535): " + PlainText(portText);
      return false;
    }
    Port = p;
  } else
    Port = MailDefaultPort(Connection);
  if (Port == 0) {
    ErrorText = "Unknown connection kind";
    return false;
  }
  return true;
}

bool ParseMailAddressList(const std::string& Text, std::vector<TMailAddress>& List, std::string& ErrorText)
{
  List.clear();
  if (HasLineBreakOrNul(Text)) {
    ErrorText = "Invalid character in the recipients";
    return false;
  }
  std::vector<std::string> items;
  std::string cur;
  bool quoted = false, angle = false;
  // Commas split the list only outside quotes and angle brackets; inside quotes a backslash is
  // copied together with the next character, so ParseOneAddress still sees the escape.
  for (std::size_t i = 0; i < Text.size(); i++) {
    char c = Text[i];
    if (quoted && c == '\\' && i + 1 < Text.size()) {
      cur += c;
      cur += Text[++i];
      continue;
    }
    if (c == '"' && !angle)
      quoted = !quoted;
    else if (c == '<' && !quoted)
      angle = true;
    else if (c == '>' && !quoted)
      angle = false;
    else if (c == ',' && !quoted && !angle) {
      items.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  items.push_back(cur);
  for (const std::string& raw : items) {
    std::string item = Trim(raw);
    if (item.empty())
      continue;  // "a@b.c, " is a slip, not an address
    TMailAddress a;
    // quoted still set after the loop means a quote was never closed, and that fails the first
    // non-empty item.
    if (quoted || !ParseOneAddress(item, a)) {
      ErrorText = "Invalid e-mail address: " + PlainText(item);
      List.clear();
      return false;
    }
    List.push_back(a);
  }
  // A list of only blanks and commas gives "No recipient".
  if (List.empty()) {
    ErrorText = "No recipient";
    return false;
  }
  return true;
}

bool SendMail(const TMailLines& Body, const std::string& Subject, const std::string& Recipients,
              const std::string& Server, const std::string& Sender, const std::string& UserName,
              const std::string& Password, TMailConnection Connection, std::string& ErrorText,
              const TMailOptions& Options)
{
  try {
    // Exceptions become error text, so the caller only ever sees false and ErrorText.
    return SendMailCore(Body, Subject, Recipients, Server, Sender, UserName, Password, Connection, ErrorText, Options,
                        nullptr);
  } catch (const std::exception& e) {
    ErrorText = e.what();
  } catch (...) {
    ErrorText = "Operation aborted";
  }
  return false;
}

std::string ComposeMailLine(const std::vector<std::string>& Fields)
{
  std::string line;
  for (std::size_t i = 0; i < Fields.size(); i++) {
    if (i > 0)
      line += '\t';
    // Tabs separate the fields, so tabs and line breaks inside a field become blanks; this keeps
    // the field count and the line intact.
    for (char c : Fields[i])
      line += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
  }
  return line;
}

TMailRelay MailRelayFromServices(const TServices& Services)
{
  TMailRelay r;
  std::string host = Services.Get("relay_host"), port = Services.Get("relay_port");
  std::string conn = Services.Get("relay_connection");
  // "0" means plain and "2" implicit TLS; any other value, empty included, means STARTTLS.
  if (conn == "0")
    r.Connection = mcRegular;
  else if (conn == "2")
    r.Connection = mcImplicitTLS;
  else
    r.Connection = mcStartTLS;
  if (!host.empty()) {
    // An unbracketed host with a colon is an IPv6 address, and it is bracketed so a port can
    // follow in the form ParseMailServer reads.
    bool v6 = host.find(':') != std::string::npos && host.front() != '[';
    r.Server = v6 ? "[" + host + "]" : host;
    if (!port.empty())
      r.Server += ":" + port;
  }
  r.Sender = Services.Get("relay_sender");
  r.UserName = Services.Get("relay_user");
  r.Password = Services.Get("relay_key");
  r.CaFile = Services.Get("ca_file");
  // Configured needs a host and a sender; user name and key may be empty.
  r.Configured = !host.empty() && !r.Sender.empty();
  return r;
}

// ---- Asynchronous sends ----

namespace {

// The sends started and not yet reported; touched on the GUI thread only.
std::set<TSendMailAsync*>& RunningSends()
{
  static std::set<TSendMailAsync*> s;
  return s;
}

void ReportLater(TSendMailAsync* t)
{
  // The posted callback runs later on the main loop, takes ownership of t, reports and then
  // deletes it.
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<TSendMailAsync> t(static_cast<TSendMailAsync*>(data));
        try {
          t->NotifyDone();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
      },
      t);
}

}  // namespace

TSendMailAsync::TSendMailAsync(const TMailLines& Body, const std::string& Subject, const std::string& Recipients,
                               const std::string& Server, const std::string& Sender, const std::string& UserName,
                               const std::string& Password, TMailConnection Connection, TMailDoneEvent OnDone,
                               const TMailOptions& Options, std::weak_ptr<void> Guard, bool Guarded)
    : TThread(DefaultStackSize),
      Body(Body),
      Subject(Subject),
      Recipients(Recipients),
      Server(Server),
      Sender(Sender),
      UserName(UserName),
      Password(Password),
      Connection(Connection),
      OnDone(std::move(OnDone)),
      Options(Options),
      FAbort(std::make_shared<TMailAbort>()),
      FGuard(std::move(Guard)),
      FGuarded(Guarded)
{}

TSendMailAsync::~TSendMailAsync() { StopAndJoin(); }

void TSendMailAsync::Execute()
{
  ErrorText.clear();
  try {
    Success = SendMailCore(Body, Subject, Recipients, Server, Sender, UserName, Password, Connection, ErrorText,
                           Options, FAbort.get());
  } catch (const std::exception& e) {
    Success = false;
    ErrorText = e.what();
  } catch (...) {
    Success = false;
    ErrorText = "Operation aborted";
  }
}

// Shuts down the send's sockets and marks it aborted, so a blocked read or write ends at once and
// no new connection opens.
void TSendMailAsync::TerminatedSet() { FAbort->Abort(); }

void TSendMailAsync::NotifyDone()
{
  std::shared_ptr<void> owner;
  if (FGuarded) {
    // Holding the locked owner keeps the guarded object alive for the whole OnDone call.
    owner = FGuard.lock();
    if (!owner)
      return;  // the window that asked is gone
  }
  if (OnDone)
    OnDone(Success, ErrorText, Body);
}

void SendMailAsync(const TMailLines& Body, const std::string& Subject, const std::string& Recipients,
                   const std::string& Server, const std::string& Sender, const std::string& UserName,
                   const std::string& Password, TMailConnection Connection, TMailDoneEvent OnDone,
                   const TMailOptions& Options, std::weak_ptr<void> Guard)
{
  // An empty weak_ptr that never pointed anywhere means "no guard"; one that expired already is a guard.
  std::weak_ptr<void> none;
  // Neither ordering before the other means the same control block as an empty weak_ptr. One never
  // assigned is unguarded; one whose shared_ptr is already gone still counts as a guard, so its
  // OnDone is skipped.
  bool guarded = Guard.owner_before(none) || none.owner_before(Guard);
  auto* t = new TSendMailAsync(Body, Subject, Recipients, Server, Sender, UserName, Password, Connection,
                               std::move(OnDone), Options, std::move(Guard), guarded);
  t->FreeOnTerminate = true;
  // When the thread ends, the send leaves RunningSends and reports its result.
  t->OnTerminate = [](TThread* th) {
    auto* m = static_cast<TSendMailAsync*>(th);
    RunningSends().erase(m);
    m->NotifyDone();
  };
  try {
    t->Start();
  } catch (const std::exception& e) {
    t->Success = false;
    t->ErrorText = e.what();
    // Start failed, so the thread never runs; the report is posted to the main loop instead of
    // being made inside this call.
    ReportLater(t);
    return;
  }
  RunningSends().insert(t);
}

bool AbortAllMail(int TimeoutMs)
{
  // Copied and cleared first, so no send stays in the set while it is being stopped.
  std::vector<TSendMailAsync*> sends(RunningSends().begin(), RunningSends().end());
  RunningSends().clear();
  for (TSendMailAsync* t : sends) {
    // OnTerminate is cleared before Terminate, so a stopped send never reports its result.
    t->OnTerminate = nullptr;
    t->Terminate();
  }
  const TDeadline deadline(std::max(0, TimeoutMs));
  bool all = true;
  for (TSendMailAsync* t : sends) {
    // Waits in steps of at most 5 ms; one deadline covers all sends together, not each one.
    while (!t->Finished() && !deadline.Passed())
      std::this_thread::sleep_for(std::min(std::chrono::milliseconds(5), std::chrono::milliseconds(deadline.LeftMs())));
    if (t->Finished()) {
      // The thread only posts its completion after this; deleting joins it and voids that post.
      t->FreeOnTerminate = false;
      delete t;
    } else
      all = false;  // left to free itself should the main loop run again
  }
  // false when some send was still running at the deadline.
  return all;
}

int RunningMailCount() { return int(RunningSends().size()); }
