#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Parlio need.
# Quick when everything is present; works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools libgl-dev
  qt6-declarative-dev qt6-declarative-dev-tools qml6-module-qtqml qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  qt6-translations-l10n
  fonts-material-design-icons-iconfont
  qcoro-qt6-dev nlohmann-json3-dev libmicrohttpd-dev libqrcodegencpp-dev
  zlib1g-dev libarchive-dev libffmpegthumbnailer-dev libmodpbase64-dev
  iproute2 curl xvfb x11-utils xauth libx11-dev
  fonts-noto-cjk fonts-noto-core
  avahi-utils python3 python3-zeroconf
  chromium
  zbar-tools xdotool
  dbus-daemon
)

# The browser test drives chromium through playwright-core from npm; take Debian's node only
# when the machine has none (a preinstalled node ships its own npm).
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

# playwright-core for the browser test, pinned by tests/browser/package-lock.json.
browser_modules() {
  local dir
  dir="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
  if [ ! -d "$dir/node_modules/playwright-core" ]; then
    echo "deps: npm ci in tests/browser"
    npm ci --no-audit --no-fund --prefix "$dir" >/dev/null || echo "deps: npm ci failed; the browser test will skip"
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  browser_modules
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
browser_modules
