#!/usr/bin/env bash
# Makes a fresh Debian 12 machine ready to build and test Yelt, and is quick when it already is:
#  1. installs the Debian packages the build and the tests need;
#  2. fetches JUCE 8.0.6 as Debian's own source package through apt's source download, with a
#     private apt configuration (the system's apt setup is left untouched), and unpacks it with
#     Debian's patches applied into a cache folder outside the work tree.
# Prints the JUCE folder on its last line ("JUCE_DIR=<path>").
set -euo pipefail

JUCE_VERSION="8.0.6+ds-2"
JUCE_SUITE="trixie"   # the release after Debian 12, which carries this version
CACHE_ROOT="${YELT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/yelt}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

say()  { printf 'setup: %s\n' "$*" >&2; }
fail() { printf 'setup: ERROR: %s\n' "$*" >&2; exit 1; }

PACKAGES=(
  build-essential cmake pkg-config ninja-build ccache dpkg-dev xz-utils patch python3
  libasound2-dev libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev
  zlib1g-dev libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev
  libsoxr-dev
  xvfb xauth xdotool x11-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  lv2-dev sordi liblilv-dev
  clang libclang-rt-14-dev
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || fail "packages missing (${missing[*]}) and not root without sudo"
    sudo="sudo"
  fi
  say "installing Debian packages: ${missing[*]}"
  $sudo apt-get update -qq || fail "apt-get update failed: is the network or the Debian mirror reachable?"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || fail "apt-get install failed for: ${missing[*]}"
  for p in "${missing[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || fail "package $p is still missing"
  done
}

# The Debian archive's address, as the machine's own apt sources name it.
debian_mirror() {
  local uri=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri=$(awk '/^URIs:/ {for (i = 2; i <= NF; ++i) print $i}' /etc/apt/sources.list.d/*.sources \
            | grep -v -- '-security' | grep '/debian/\?$' | head -n1 || true)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' /etc/apt/sources.list \
            | grep -v -- '-security' | grep '/debian/\?$' | head -n1 || true)
  fi
  [ -n "$uri" ] || fail "no Debian archive found in the machine's apt sources"
  printf '%s\n' "${uri%/}"
}

# Identifies the set of our own JUCE patches. Each set unpacks into a folder of its own, so checkouts
# with different patch sets (branches, worktrees) never swap the tree under each other's builds.
patch_set_id() {
  { echo "$JUCE_VERSION"; cat "$here"/juce-patches/*.patch 2>/dev/null; } | sha256sum | cut -d' ' -f1
}
JUCE_DIR="$CACHE_ROOT/juce-$JUCE_VERSION-$(patch_set_id | cut -c1-12)"

fetch_juce() {
  if [ -f "$JUCE_DIR/.yelt-ready" ] && [ "$(cat "$JUCE_DIR/.yelt-ready")" = "$(patch_set_id)" ]; then
    return 0
  fi
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -f "$keyring" ] || fail "Debian's archive keyring ($keyring) is missing"

  local apt_root="$CACHE_ROOT/apt"
  rm -rf "$apt_root"
  mkdir -p "$apt_root/etc/sources.list.d" "$apt_root/etc/preferences.d" \
           "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$apt_root/download"
  local mirror; mirror=$(debian_mirror)
  printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$mirror" "$JUCE_SUITE" > "$apt_root/etc/sources.list"
  local opts=(
    -o "Dir::Etc::sourcelist=$apt_root/etc/sources.list"
    -o "Dir::Etc::sourceparts=$apt_root/etc/sources.list.d"
    -o "Dir::Etc::preferencesparts=$apt_root/etc/preferences.d"
    -o "Dir::State::Lists=$apt_root/lists"
    -o "Dir::Cache=$apt_root/cache"
    -o "APT::Sandbox::User=root"
  )
  say "fetching the source index of Debian $JUCE_SUITE"
  apt-get "${opts[@]}" -qq update \
    || fail "could not fetch the $JUCE_SUITE source index from $mirror (no network, or the signature did not verify)"
  say "downloading juce $JUCE_VERSION (hashes checked against the signed index)"
  (cd "$apt_root/download" && apt-get "${opts[@]}" -qq source --download-only "juce=$JUCE_VERSION" >/dev/null) \
    || fail "apt could not download the source package juce=$JUCE_VERSION"

  local tmp="$CACHE_ROOT/juce-unpack.$$"
  rm -rf "$tmp"
  # dpkg-source checks the files against the .dsc and applies Debian's patch series, which
  # makes JUCE use the system zlib, libpng, libjpeg, FLAC and Vorbis.
  # The maintainer's inline signature cannot be checked without the uploader's key; the files were
  # already checked by apt against the signed index, so its warning is only shown when unpacking fails.
  local log; log=$(dpkg-source --require-strong-checksums -x "$apt_root/download/juce_${JUCE_VERSION}.dsc" "$tmp" 2>&1) \
    || { printf '%s\n' "$log" >&2; fail "dpkg-source could not verify or unpack juce_${JUCE_VERSION}.dsc"; }
  # Our own fixes to JUCE, applied after Debian's.
  for p in "$here"/juce-patches/*.patch; do
    [ -e "$p" ] || continue
    say "applying $(basename "$p")"
    patch -d "$tmp" -p1 --forward --quiet < "$p" || fail "patch $(basename "$p") did not apply to JUCE"
  done
  rm -rf "$JUCE_DIR"
  mv "$tmp" "$JUCE_DIR"
  rm -rf "$apt_root"
  patch_set_id > "$JUCE_DIR/.yelt-ready"
}

install_packages
mkdir -p "$CACHE_ROOT"
fetch_juce
say "ready"
echo "JUCE_DIR=$JUCE_DIR"
