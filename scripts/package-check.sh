#!/usr/bin/env bash
# Checks installing as a user would, on an existing build folder (default build/release):
#  1. `cmake --install` to a scratch prefix puts exactly the program, the desktop entry and the icon there;
#  2. `cpack -G DEB` builds the package; in a throw-away copy-on-write view of this system (a private mount
#     namespace with an overlay over /), `dpkg -i` installs it with the capability to bind low ports and
#     nothing more, and `dpkg -r` leaves no file of it behind. Needs root (as CI runs).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# 1. Install to a prefix.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
got=$(cd "$scratch/prefix" && find . -type f -o -type l | sort)
want=$(printf '%s\n' ./bin/skeldwatch ./share/applications/skeldwatch.desktop \
  ./share/icons/hicolor/scalable/apps/skeldwatch.svg)
if [ "$got" != "$want" ]; then
  echo "package-check: cmake --install put:"; echo "$got"; echo "expected:"; echo "$want"; exit 1
fi
grep -qx 'Categories=Network;Monitor;' "$scratch/prefix/share/applications/skeldwatch.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$scratch/prefix/share/applications/skeldwatch.desktop"
fi
echo "package-check: cmake --install: program, desktop entry and icon, nothing else"

# 2. The Debian package.
(cd "$build" && cpack -G DEB -B "$scratch/deb" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/deb/skeldwatch_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "package-check: $(basename "$deb"): Depends: $depends"
case "$depends" in *libgtkmm-3.0*) ;; *) echo "package-check: no library dependencies from dpkg-shlibdeps"; exit 1 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "package-check: install round trip skipped (needs root)"; exit 0; }
if dpkg-query -W -f='${Status}' skeldwatch 2>/dev/null | grep -q "install ok installed"; then
  echo "package-check: skeldwatch is installed on this system; install round trip skipped"; exit 0
fi
mkdir -p "$scratch/upper" "$scratch/work" "$scratch/root"
cp "$deb" "$scratch/skeldwatch.deb"
status=0
unshare -m --propagation private sh -euc '
  s=$1
  { mount -t tmpfs tmpfs "$s/upper" && mkdir "$s/upper/u" "$s/upper/w" &&
    mount -t overlay overlay -o "lowerdir=/,upperdir=$s/upper/u,workdir=$s/upper/w" "$s/root"; } || exit 77
  mount -t proc proc "$s/root/proc"
  mkdir -p "$s/root/tmp/pkg" && mount --bind "$s" "$s/root/tmp/pkg"
  chroot "$s/root" sh -euc "
    dpkg -i /tmp/pkg/skeldwatch.deb >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; exit 1; }
    files=\$(dpkg -L skeldwatch | while read -r f; do [ -f \"\$f\" ] && echo \"\$f\"; done)
    echo \"package-check: dpkg -i installed:\"; echo \"\$files\" | sed \"s/^/  /\"
    caps=\$(getcap /usr/bin/skeldwatch)
    case \"\$caps\" in */usr/bin/skeldwatch\ cap_net_bind_service=ep) ;; *) echo \"package-check: capabilities: \$caps\"; exit 1 ;; esac
    echo \"package-check: \$caps\"
    dpkg -r skeldwatch >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; exit 1; }
    for f in \$files; do [ ! -e \"\$f\" ] || { echo \"package-check: left behind: \$f\"; exit 1; }; done
    if dpkg-query -W -f=\"\\\${Status}\" skeldwatch 2>/dev/null | grep -qv \"not-installed\"; then
      echo \"package-check: dpkg still lists skeldwatch\"; dpkg-query -W skeldwatch; exit 1
    fi
    echo \"package-check: dpkg -r left nothing behind\"
  "
' sh "$scratch" || status=$?
if [ "$status" -eq 77 ]; then
  echo "package-check: install round trip skipped: no overlay mount over / here"
  exit 0
fi
exit "$status"
