#!/usr/bin/env bash
# Builds Orrery's Debian package: a Release tree of the programs in build-package/, with the
# hardening flags Debian builds its own packages with, and CPack's DEB generator around it:
# build-package/orrery_<version>_<arch>.deb, its Depends line found by dpkg-shlibdeps.
#
#   scripts/package.sh          the Release tree, built here
#   scripts/package.sh TREE     package a tree already configured and built (the CI check
#                               packages the test tree it has just built, without a second build)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# dpkg-shlibdeps (dpkg-dev) and file, which CPack uses to find the programs among the files.
missing=()
for p in dpkg-dev file; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

tree="${1:-}"
if [ -z "$tree" ]; then
  tree=build-package
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  # -Wno-restrict: g++ 12 at -O3 warns of overlapping copies inside std::string's operator+
  # where there are none (its bug 105651).
  cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DORRERY_BUILD_TESTS=OFF \
    -DORRERY_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) -Wno-restrict" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
  cmake --build "$tree" -j"$(nproc)"
fi
[ -f "$tree/CPackConfig.cmake" ] || { echo "package.sh: $tree is not a configured tree" >&2; exit 1; }

rm -f "$tree"/orrery_*.deb
(cd "$tree" && cpack -G DEB >/dev/null) || {
  echo "package.sh: cpack failed; its log:" >&2
  cat "$tree"/_CPack_Packages/*/DEB/*.log >&2 2>/dev/null || true
  exit 1
}
deb=$(ls "$tree"/orrery_*.deb)
echo "$deb"
dpkg-deb --field "$deb" Depends
