#pragma once
// The whole program as a guard in the tray: a lab LAN with a DHCP server on its gateway, an SMTP
// server on the monitor's loopback, a StatusNotifier host on the test desktop, and the program started
// hidden (autostart on) in the monitor namespace with the DHCP watcher on and no timed sweep. Each
// NewHost() brings a host onto the LAN that asks for its address with udhcpc; the program must alert
// on its own. Used by the instant-detection test and its benchmark.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/lab/Display.h"
#include "tests/lab/Lab.h"
#include "tests/lab/SmtpFake.h"

class TAlertLab
{
public:
  // Null with the reason when something it needs is missing (root, tools, packages).
  static std::unique_ptr<TAlertLab> Create(std::string& WhyNot);
  ~TAlertLab();

  // Starts everything and waits until the program is hidden in the tray. False with the reason.
  bool Start(std::string& Error);

  struct TRound
  {
    bool PopupShown = false;
    bool Mailed = false;
    long long PopupMs = -1;  // from the start of the client's DHCP exchange
    long long MailMs = -1;
    std::string MailData;
  };
  // A new host (MAC from Index) asks for an address; waits up to TimeoutMs for the pop-up and the mail.
  TRound NewHost(unsigned Index, int TimeoutMs);
  // The visible pop-up's title and rows through the accessibility tree ("" when none).
  std::string ReadPopup(bool Close);
  std::string ProgramLog() const;
  // The program's trace of its steps (SKW_DEBUG_LOG).
  std::string Trace() const;
  bool WindowVisible();
  std::set<std::string> VisibleWindows();  // X window ids titled "Skeldwatch"
  bool Stop();

  std::unique_ptr<TLab> Lab;
  std::unique_ptr<TDisplay> Desktop;
  std::unique_ptr<TPeerDir> SmtpDir;
  std::unique_ptr<TSmtpFake> Smtp;
  std::unique_ptr<TDesktopProgram> Sni;
  TLab::THost Gw, Mon;
  TProcOptions ProgOpt;
  pid_t Pid = 0;
  std::string S;
  size_t MailsSeen = 0;
};

// A python3 script that prints the visible alert pop-up's title and rows through the accessibility tree
// (cells separated by tabs); with the argument "close" it then presses the pop-up's OK button.
extern const char* const AlertPopupReader;

// The body of a plain-text message sent base64-encoded, and one of its headers.
std::string AlertMailBody(const std::string& Data);
std::string AlertMailHeader(const std::string& Data, const std::string& Name);
