#!/usr/bin/env bash
# Installs everything the build, the tests and the tools need. Safe to run again.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config git
    juce-modules-source
    libgtest-dev libgmock-dev libbenchmark-dev
    libasound2-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev libsqlite3-dev sqlite3
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev libwebkit2gtk-4.0-dev
    clang libclang-rt-14-dev
    sox python3 xvfb x11-apps imagemagick libxtst6 matchbox-window-manager
    chromium
    locales
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's toolchain, from the committed lockfile. A stamp holding the
# lockfile's hash skips the install when node_modules already matches it.
# Node.js and npm are the machine's own (a newer Node.js than Debian's).
if ! command -v npm >/dev/null; then
    echo "setup: npm is missing; install Node.js 20 or newer with npm" >&2
    exit 1
fi
page="$(cd "$(dirname "$0")/.." && pwd)/page"
stamp="$page/node_modules/.quaro-lock-sha256"
lock_hash=$(sha256sum "$page/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
    (cd "$page" && npm ci --no-audit --no-fund)
    echo "$lock_hash" > "$stamp"
fi
