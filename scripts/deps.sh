# Sourced by scripts/run and scripts/test: installs the Debian packages that are missing.
# Idempotent, and quiet when everything is present.

BUILD_PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev libgl-dev
  nlohmann-json3-dev libqrcodegencpp-dev libzip-dev zlib1g-dev
  libx11-dev libxtst-dev libxkbcommon-dev
  fonts-inter
  fonts-noto-color-emoji  # the phone glyph of the app card and the phone rows
  qt6-translations-l10n  # Qt's own texts (the save picker, a text box's menu) in the user's language
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xterm x11-xkb-utils xdotool trayer
  libzbar-dev zbar-tools imagemagick
  g++-mingw-w64-x86-64 wine wine64
  locales
  openssl  # makes the HTTPS certificate of the update checker test
  libreoffice-calc-nogui
  stress-ng  # loads the machine while the suite is run repeatedly, and during the window manager tests
  openbox  # a real window manager for the typing tests under one
)

install_missing() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" != "install ok installed" ]; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || return 1
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || return 1
}
