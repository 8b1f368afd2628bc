#!/usr/bin/env bash
# Checks the Debian package as a user gets it: builds it (from TREE when given, a tree already
# built, else the Release tree of package.sh), looks at its fields and files, runs lintian and
# the AppStream and desktop-entry validators, installs it with apt-get, uses both programs from
# /usr/bin (orrery-cli against an nginx of its own, the window under xvfb-run), then removes it
# and looks for any file it left. Installs and removes a package: root, or sudo.
#
#   scripts/package-check.sh [TREE]
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
check_packages=(lintian appstream desktop-file-utils xvfb xauth xdotool nginx-light curl)
missing=()
for p in "${check_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

fail() { echo "package check: $*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' orrery 2>/dev/null | grep -q 'install ok installed'; then
  fail "a package orrery is installed already; remove it first (apt-get remove orrery)"
fi

echo "== Package"
packaged=$(scripts/package.sh "$@")
deb=$(head -n1 <<<"$packaged")
[ -f "$deb" ] || fail "no package was built"
version=$(sed -n 's/^set(ORRERY_VERSION "\(.*\)")$/\1/p' CMakeLists.txt)
app_id=$(sed -n 's/^set(ORRERY_APP_ID "\(.*\)")$/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "orrery_${version}_${arch}.deb" ] || fail "unexpected name $deb"
for page in docs/*.1; do
  grep -q "^\.TH .* \"Orrery $version\"" "$page" || fail "$page does not name Orrery $version"
done

echo "== dpkg-deb --info"
dpkg-deb --info "$deb"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "Version is not $version"
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libstdc++6 libqt6widgets6 libssl3 libnghttp2-14 libidn2-0 libbrotli1 libzstd1; do
  [[ "$depends" == *"$lib "* || "$depends" == *"$lib," || "$depends" == *"$lib" ]] ||
    fail "Depends does not name $lib: $depends"
done

echo "== dpkg-deb --contents"
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
echo "$contents"
for f in usr/bin/orrery usr/bin/orrery-cli "usr/share/applications/$app_id.desktop" \
  "usr/share/metainfo/$app_id.metainfo.xml" "usr/share/icons/hicolor/64x64/apps/$app_id.png" \
  "usr/share/icons/hicolor/128x128/apps/$app_id.png" usr/share/man/man1/orrery-cli.1.gz usr/share/man/man1/orrery.1.gz \
  usr/share/doc/orrery/copyright usr/share/doc/orrery/changelog.gz \
  usr/share/doc/orrery/README.md.gz; do
  grep -qx "./$f" <<<"$contents" || fail "the package lacks /$f"
done
outside=$(grep -v '^\./usr/' <<<"$contents" | grep -vx '\./' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"

echo "== lintian"
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"

echo "== Validators"
T=$(mktemp -d)
chmod 755 "$T"  # nginx's workers read the files as nobody
installed_here=0
cleanup() {
  [ -f "$T/nginx.pid" ] && kill "$(cat "$T/nginx.pid")" 2>/dev/null
  [ $installed_here = 1 ] &&
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q orrery >/dev/null 2>&1
  rm -rf "$T"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$T/root"
appstreamcli validate --no-net --pedantic "$T/root/usr/share/metainfo/$app_id.metainfo.xml"
desktop-file-validate "$T/root/usr/share/applications/$app_id.desktop"
echo "desktop entry: valid"

echo "== apt-get install"
installed_here=1
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$(realpath "$deb")"
installed=$(dpkg -L orrery)

[ "$(/usr/bin/orrery-cli --version | head -n1 | awk '{print $2}')" = "$version" ] ||
  fail "/usr/bin/orrery-cli --version does not say $version"
if [ -f /usr/share/man/man1/orrery-cli.1.gz ] && command -v man >/dev/null; then
  man -w orrery-cli >/dev/null || fail "man does not find orrery-cli"
fi

# A private nginx on a free loopback port (the first port nginx can bind among a few tried).
mkdir -p "$T/www" "$T/tmp"
echo "served to the installed orrery-cli" >"$T/www/index.html"
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  cat >"$T/nginx.conf" <<EOF
worker_processes 1;
pid $T/nginx.pid;
error_log $T/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $T/tmp;
  server { listen 127.0.0.1:$port; root $T/www; }
}
EOF
  nginx -c "$T/nginx.conf" -p "$T" -e "$T/error.log" 2>/dev/null && break
done
body=$(/usr/bin/orrery-cli -sS "http://127.0.0.1:$port/")
[ "$body" = "served to the installed orrery-cli" ] || fail "orrery-cli from /usr/bin got: $body"
echo "orrery-cli http://127.0.0.1:$port/: $body"

# The window: started from /usr/bin on a virtual display, it must map its main window.
HOME="$T/home" xvfb-run -a sh -c '
  /usr/bin/orrery & pid=$!
  win=$(timeout 30 xdotool search --sync --onlyvisible --name "^Orrery " | head -n1)
  title=$(xdotool getwindowname "$win" 2>/dev/null)
  kill $pid; wait $pid 2>/dev/null
  [ -n "$win" ] && echo "window: $title"' | grep -q '^window: Orrery' ||
  fail "orrery from /usr/bin showed no window"
echo "orrery from /usr/bin: window shown"

echo "== apt-get remove"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q orrery
installed_here=0
left=()
while IFS= read -r f; do
  [ -e "$f" ] || continue
  # A directory stays when another package, or a cache, still has files in it.
  [ -d "$f" ] && [ -n "$(ls -A "$f")" ] && continue
  left+=("$f")
done <<<"$installed"
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
echo "removed: nothing left behind"
echo "== Package check passed in $((SECONDS - started)) s"
