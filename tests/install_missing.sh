# Sourced by the scripts that build and run tests. install_missing PACKAGE...
# installs the Debian packages named (none: nothing to do) as root, and
# otherwise stops, saying what to install.
install_missing() {
  (($# > 0)) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing: $* (sudo apt-get install $*)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "$@"
}
