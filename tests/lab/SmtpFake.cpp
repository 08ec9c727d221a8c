/*
 * Runs a set of fake SMTP servers as one python3 child process and reads back the mail they
 * accepted. Start writes the embedded script into the peer directory and starts it with the
 * address, the message log path and two certificate/key pairs as arguments, inside a network
 * namespace when one is named. It then polls the process output until the script prints READY. The
 * aiosmtpd handlers append one tab-separated line per accepted message to the log, under a lock
 * shared by all servers. Messages re-reads that file on each call and turns each line back into a
 * TMessage.
 */
#include "tests/lab/SmtpFake.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace {

// The positional arguments match the argv built in Start: address, log file, then certificate and
// key for the right host and for the wrong host. An empty certificate leaves out the servers that
// need it. one_line turns tabs and line ends into blanks and the body is base64-encoded, so each
// record stays one line of exactly five fields. The 2603 greeting is 10240 lines of 1026 bytes (4
// + 1020 + 2). READY is printed only after the raw servers' threads and every controller have been
// started.
const char* SmtpFakeScript = R"PY(
import base64, socket, socketserver, ssl, sys, threading, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

ip, log_file, cert, key, wrong_cert, wrong_key = sys.argv[1:7]
lock = threading.Lock()

def one_line(s):
    return s.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ')

class Handler:
    def __init__(self, port):
        self.port = port
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith('nobody@'):
            return '550 5.1.1 No such user here'
        envelope.rcpt_tos.append(address)
        return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else ''
        with lock, open(log_file, 'a') as f:
            f.write('%d\t%s\t%s\t%s\t%s\n' % (self.port, one_line(envelope.mail_from), ','.join(envelope.rcpt_tos),
                                            one_line(login), base64.b64encode(envelope.original_content).decode()))
        return '250 Message accepted'

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b'alice' and auth_data.password == b's3cret'
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

def context(c, k):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(c, k)
    return ctx

controllers = [Controller(Handler(25), hostname=ip, port=25)]
if cert:
    controllers += [
        Controller(Handler(587), hostname=ip, port=587, tls_context=context(cert, key), require_starttls=True,
                   auth_required=True, auth_require_tls=True, authenticator=authenticator),
        # Implicit TLS is not seen as TLS by the login check of aiosmtpd, so that check is off here.
        Controller(Handler(465), hostname=ip, port=465, ssl_context=context(cert, key), authenticator=authenticator,
                   auth_require_tls=False),
    ]
if wrong_cert:
    controllers.append(Controller(Handler(2610), hostname=ip, port=2610, tls_context=context(wrong_cert, wrong_key),
                                  require_starttls=True))
if ip == '127.0.0.1':
    controllers.append(Controller(Handler(25), hostname='::1', port=25))

held = []
class Raw(socketserver.BaseRequestHandler):
    def handle(self):
        s = self.request
        port = self.server.server_address[1]
        try:
            if port == 2601:
                held.append(s)
                time.sleep(60)
            elif port == 2602:
                s.settimeout(5)
                s.sendall(b'\x00\xff\xfeHELLO? \x1b[31mnot smtp\r\n')
                while s.recv(4096):
                    s.sendall(b'\xc3\x28 garbage \x01\x02\r\n')
            elif port == 2603:
                line = b'220-' + b'x' * 1020 + b'\r\n'
                for _ in range(10 * 1024):
                    s.sendall(line)
                s.sendall(b'220 ready\r\n')
                time.sleep(5)
            elif port == 2604:
                s.sendall(b'220 ' + b'y' * (10 * 1024 * 1024))
                time.sleep(5)
            elif port == 2605:
                s.settimeout(5)
                s.sendall(b'220 fake ESMTP\r\n')
                buf = b''
                while True:
                    data = s.recv(4096)
                    if not data:
                        return
                    buf += data
                    while b'\r\n' in buf:
                        cmd, buf = buf.split(b'\r\n', 1)
                        verb = cmd[:4].upper()
                        if verb == b'EHLO':
                            s.sendall(b'250-fake\r\n250 8BITMIME\r\n')
                        elif verb == b'DATA':
                            s.sendall(b'354 go ahead\r\n')
                            s.recv(10)
                            s.close()
                            return
                        else:
                            s.sendall(b'250 OK\r\n')
        except Exception:
            pass

class RawServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

for p in (2601, 2602, 2603, 2604, 2605):
    srv = RawServer((ip, p), Raw)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
for c in controllers:
    c.start()
print('READY', flush=True)
while True:
    time.sleep(3600)
)PY";

// Splits on sep and keeps empty fields. getline yields nothing for a trailing separator, so one
// empty field is added for it: "25\tx\ty\t\t" gives five fields, the last two empty, as a message
// with no login and an empty body needs. An empty string gives no fields, so an empty recipient
// list becomes an empty To.
std::vector<std::string> Split(const std::string& s, char sep)
{
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep))
    out.push_back(cur);
  if (!s.empty() && s.back() == sep)
    out.push_back({});
  return out;
}

// Collects 6 bits per alphabet character in v and emits a byte whenever 8 or more are held. Any
// other character, '=' padding included, is skipped. For "TQ==": T (19) gives 6 bits, then Q (16)
// makes v = 1232 with 12 bits, so (1232 >> 4) & 0xff = 77, 'M', is emitted and the 4 leftover bits
// are dropped. Bits pushed off the top of v are never read, since fewer than 14 low bits are in
// use.
std::string Base64Decode(const std::string& in)
{
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : in) {
    std::size_t p = abc.find(c);
    if (p == std::string::npos)
      continue;
    v = (v << 6) | unsigned(p);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((v >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace

// Uses the same fixed interpreter path as Start, so a python3 found elsewhere does not count.
bool TSmtpFake::Available() { return RunProgram({"/usr/bin/python3", "-c", "import aiosmtpd.controller"}) == 0; }

bool TSmtpFake::Start(const std::string& Ip, const TTestCA& Ca, const TTestCA& WrongHost, const std::string& Ns)
{
  std::string script = FDir.Write("smtpfake.py", SmtpFakeScript);
  // The order must match sys.argv[1:7] in the script, which leaves out the TLS servers whose
  // certificate argument is empty.
  std::vector<std::string> argv = {
      "/usr/bin/python3", script,           Ip, FDir.File("smtp-messages.log"), Ca.CertFile, Ca.KeyFile,
      WrongHost.CertFile, WrongHost.KeyFile};
  if (!Ns.empty())
    argv = InNetns(Ns, argv);
  // The process output goes to smtp.out, which Log reads and the loop below searches for READY.
  if (!FProc.Start(argv, FDir.File("smtp.out")))
    return false;
  // python and aiosmtpd take seconds to start on a loaded machine.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    if (Log().find("READY") != std::string::npos)
      return true;
    // A process that has already exited, for instance because the script failed, ends the wait at
    // once instead of after 30 s.
    if (!FProc.Running())
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

std::vector<TSmtpFake::TMessage> TSmtpFake::Messages() const
{
  std::vector<TMessage> list;
  // The whole log is re-read on each call; a line that does not split into exactly five fields is
  // skipped.
  std::istringstream in(ReadTextFile(FDir.File("smtp-messages.log")));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = Split(line, '\t');
    if (f.size() != 5)
      continue;
    TMessage m;
    m.Port = std::stoi(f[0]);
    m.From = f[1];
    // The script joined the recipients with commas; a record without recipients gives an empty
    // list.
    m.To = Split(f[2], ',');
    m.Login = f[3];
    m.Data = Base64Decode(f[4]);
    list.push_back(m);
  }
  return list;
}
