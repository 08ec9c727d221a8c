#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs.
#   deps.sh          build and run the program
#   deps.sh --test   also the test lab (peers, display, fuzzing)
set -euo pipefail

build_pkgs=(
  g++ cmake ninja-build pkg-config ccache
  libgtkmm-3.0-dev libayatana-appindicator3-1 librsvg2-dev librsvg2-bin libsecret-1-dev
  libsqlite3-dev libcurl4-openssl-dev libssl-dev ca-certificates nlohmann-json3-dev libpugixml-dev
  ieee-data iputils-ping sox
)
test_pkgs=(
  libgtest-dev libgmock-dev libbenchmark-dev libxxhash-dev sqlite3 locales-all libxml2-utils
  xvfb xauth xdotool x11-apps imagemagick dbus-x11 openbox at-spi2-core python3-pyatspi
  iproute2 snmpd snmp samba samba-common-bin avahi-daemon dnsmasq-base busybox
  bind9-dnsutils tcpdump curl openssl python3 python3-aiosmtpd nmap arp-scan fping
  clang libclang-rt-14-dev clang-format python3-gi clang-tidy dpkg-dev file libcap2-bin desktop-file-utils xclip
  gnome-keyring libsecret-tools haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
)

pkgs=("${build_pkgs[@]}")
[ "${1:-}" = "--test" ] && pkgs+=("${test_pkgs[@]}")

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# The lab's daemons are started by the tests themselves, never by the package install.
made_policy=
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
  made_policy=1
fi
trap '[ -n "$made_policy" ] && $SUDO rm -f /usr/sbin/policy-rc.d' EXIT

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
