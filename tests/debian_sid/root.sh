# Sourced by tests/debian_sid/run.sh: the Debian sid root the desktop suites
# run in on Miriway and wayfire, made once per machine with debootstrap from
# the archive this machine's apt already uses, and kept between runs. The
# archive, the mounts and the binds are the Debian 13 stage's
# (tests/debian13/root.sh, sourced with it).
#
# sid_keep_root DIR ARCHIVE PACKAGE...  makes DIR a complete sid root holding
#                                       the packages, or reuses it (adding what
#                                       a caller wants beyond what it holds); a
#                                       root left half made is made anew

source "$(dirname "${BASH_SOURCE[0]}")/../debian13/root.sh"

# The packages of the stage's root: the compositors, what the suites need of
# the root at run time (the observer's libraries, keymaps, ctest), and
# nothing more.
sid_packages=(
  miriway mir-platform-graphics-virtual libegl-mesa0 libgl1-mesa-dri
  wayfire
  xkb-data libwayland-client0 libxkbcommon0 libsystemd0
  cmake
)

# What a complete root says of itself: the packages it holds, one a line.
sid_stamp() { echo "$1/.dulvix-keypress-root"; }

sid_root_is_complete() {
  local root=$1
  [[ -f $(sid_stamp "$root") ]] && chroot "$root" dpkg --audit >/dev/null 2>&1
}

# The packages of `@` the root's stamp does not list.
sid_missing_packages() {
  local root=$1 package
  shift
  for package in "$@"; do
    grep -qx -- "$package" "$(sid_stamp "$root")" || echo "$package"
  done
}

# sid's archive says its index expires within days: an archive that serves a
# fixed day of it (a snapshot, a mirror that lags) is still what apt uses.
sid_install() {
  local root=$1
  shift
  chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o Acquire::Check-Valid-Until=false update -qq &&
    chroot "$root" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "$@" &&
    chroot "$root" apt-get clean
}

sid_keep_root() {
  local root=$1 archive=$2
  shift 2
  if sid_root_is_complete "$root"; then
    local missing=($(sid_missing_packages "$root" "$@"))
    ((${#missing[@]} == 0)) && { echo "sid: reusing the Debian sid root kept in $root"; return 0; }
    echo "sid: adding ${missing[*]} to the Debian sid root kept in $root"
    debian13_install_mounted "$root" sid_install "${missing[@]}" || return 1
    printf '%s\n' "${missing[@]}" >>"$(sid_stamp "$root")"
    return 0
  fi
  debian13_make_root sid "Debian sid" sid "$root" "$archive" sid_install "$@" || return 1
  printf '%s\n' "$@" >"$(sid_stamp "$root")"
}
