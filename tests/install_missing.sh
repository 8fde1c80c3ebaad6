# Sourced by the scripts that build and run tests. Installs Debian packages
# as root: directly, or through sudo where it asks for no password (a CI
# runner); anyone else is told what to install.
#
# install_missing PACKAGE... installs the packages named (none: nothing to
# do) and stops the script when that fails.
#
# install_available PACKAGE... installs those of the packages named that the
# distribution can install, and appends the others (another distribution's
# names, a release without them) to the array `not_installed`.
not_installed=()

keypress_as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo "$@"
  else
    return 125
  fi
}

keypress_apt_get() {
  keypress_as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@"
}

keypress_can_install() {
  [[ $(id -u) -eq 0 ]] || { command -v sudo >/dev/null && sudo -n true 2>/dev/null; } || {
    echo "missing: $* (sudo apt-get install $*)" >&2
    exit 1
  }
}

install_missing() {
  (($# > 0)) || return 0
  keypress_can_install "$@"
  keypress_apt_get update -qq
  keypress_apt_get install -y -qq --no-install-recommends "$@"
}

install_available() {
  (($# > 0)) || return 0
  keypress_can_install "$@"
  keypress_apt_get update -qq
  local package available=()
  for package in "$@"; do
    # No installable version: unknown here, or purely virtual.
    if apt-cache show --no-all-versions "$package" >/dev/null 2>&1; then
      available+=("$package")
    else
      not_installed+=("$package")
    fi
  done
  ((${#available[@]} > 0)) || return 0
  keypress_apt_get install -y -qq --no-install-recommends "${available[@]}" && return 0
  # Together they cannot be installed: one at a time, to know which cannot.
  for package in "${available[@]}"; do
    keypress_apt_get install -y -qq --no-install-recommends "$package" >/dev/null 2>&1 ||
      not_installed+=("$package")
  done
}
