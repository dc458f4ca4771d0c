#!/usr/bin/env bash
# Builds the .deb, installs it, starts the app the way its desktop entry
# does, closes it, removes the package and checks that nothing is left.
#   deb-install.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
skip() { echo "SKIP: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v dpkg >/dev/null || skip "no dpkg on this machine"
if dpkg-query -W -f='${Status}' keldorix 2>/dev/null | grep -q 'install ok installed'; then
  skip "keldorix is already installed here; not touching it"
fi

work="$(mktemp -d)"
cleanup() {
  dpkg -P keldorix >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb="$(ls "$work"/pkg/keldorix_0.2.0_*.deb)"
echo "built $(basename "$deb")"

contents="$(dpkg-deb -c "$deb")"
for path in ./usr/bin/keldorix ./usr/bin/keldorix-relay ./usr/bin/keldorix-peer ./usr/share/applications/keldorix.desktop \
            ./usr/share/icons/hicolor/32x32/apps/keldorix.png ./usr/share/icons/hicolor/128x128/apps/keldorix.png \
            ./usr/share/icons/hicolor/128x128@2/apps/keldorix.png ./usr/lib/systemd/system/keldorix-relay.service; do
  grep -q " $path\$" <<<"$contents" || { echo "FAIL: $path missing from the package"; exit 1; }
done

depends="$(dpkg-deb -f "$deb" Depends)"
for dep in bubblewrap xdg-dbus-proxy fonts-noto-color-emoji libhiredis0.14; do
  grep -qw "$dep" <<<"$depends" || { echo "FAIL: the package does not depend on $dep ($depends)"; exit 1; }
done

dpkg -i "$deb" >/dev/null
dpkg -L keldorix > "$work/files"
# Settings an administrator may have edited stay on removal and go on purge.
dpkg-query -W -f='${Conffiles}\n' keldorix | awk 'NF { print $1 }' > "$work/conffiles"
[ ! -e /etc/systemd/system/multi-user.target.wants/keldorix-relay.service ] || {
  echo "FAIL: the relay unit was enabled on install"; exit 1; }

# Start the app from the desktop entry's command, under a fresh home.
exec_line="$(sed -n 's/^Exec=//p' /usr/share/applications/keldorix.desktop)"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
mkdir -p "$HOME"
$exec_line &
app=$!
title="KELDORIX — Post-Quantum Messenger"
for _ in $(seq 1 100); do
  window="$(xdotool search --name "$title" 2>/dev/null | tail -1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "FAIL: the installed app opened no window"
  # Once, under load, the app could not open the display: say whether the display
  # itself still answered, for whoever meets it again.
  if xdpyinfo >/dev/null 2>&1; then echo "(display $DISPLAY answers)"; else echo "(display $DISPLAY does not answer)"; fi
  kill "$app" 2>/dev/null || true
  exit 1
fi
sleep 0.5
"$build/e2e/x11-close-window" "$window"
wait "$app" || { echo "FAIL: the installed app did not exit 0"; exit 1; }
echo "installed app opened its window and closed with exit code 0"

dpkg -r keldorix >/dev/null
left=0
while read -r path; do
  grep -qxF "$path" "$work/conffiles" && continue
  if [ -f "$path" ] || [ -L "$path" ]; then echo "left behind: $path"; left=1; fi
done < "$work/files"
[ "$left" -eq 0 ] || { echo "FAIL: dpkg -r left files behind"; exit 1; }
while read -r path; do
  [ -f "$path" ] || { echo "FAIL: dpkg -r removed the setting $path"; exit 1; }
done < "$work/conffiles"
dpkg -P keldorix >/dev/null
while read -r path; do
  [ ! -e "$path" ] || { echo "FAIL: dpkg -P left the setting $path"; exit 1; }
done < "$work/conffiles"
echo "dpkg -r removed every file but the settings, dpkg -P those too"
