# Sourced by tests/debian13/run.sh: the Debian 13 root the desktop suites run
# in, made once per machine with debootstrap from the archive this machine's
# apt already uses, and kept between runs.
#
# debian13_archive       prints that archive (empty: none found)
# debian13_keep_root DIR makes DIR a complete root with the desktops, or
#                        reuses it; a root left half made is made anew
# debian13_make_root ...  makes a root anew (debootstrap) with packages, for
#                        this stage and the Debian sid one
# debian13_mount DIR     mounts what the suites need inside it
# debian13_unmount DIR   unmounts everything below DIR, innermost first

# The packages of the root: the desktops, what the suites need of the root
# at run time (the observer's libraries, a bus, keymaps, ctest and cmake,
# Python's GTK for the GTK client), and nothing more.
debian13_packages=(
  kwin-wayland libkf6service-bin
  mutter
  sway labwc cage phoc
  weston
  dbus-daemon dbus-bin xkb-data libwayland-client0 libxkbcommon0 libsystemd0
  cmake python3-gi gir1.2-gtk-3.0
)

# The archive named first in apt's sources (deb822 or one-line), less any
# trailing slash.
debian13_archive() {
  local sources=/etc/apt/sources.list.d/debian.sources uri=
  if [[ -r $sources ]]; then
    uri=$(awk '/^URIs:/ { print $2; exit }' "$sources")
  fi
  if [[ -z $uri && -r /etc/apt/sources.list ]]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
      /etc/apt/sources.list)
  fi
  echo "${uri%/}"
}

# A stage's start, before it makes or uses the root at $1 for the suites
# built in $2: it runs as root, the suites are built, debootstrap is there
# (installed when it can be) and apt names an archive (set in `archive`);
# otherwise the stage's own `skip` says why. The stage then holds the
# root's lock until it ends, when what it mounted there is unmounted.
debian13_take_root() {
  local root=$1 build=$2
  [[ $(id -u) -eq 0 ]] || skip "making a root needs root"
  [[ -x $build/tests/wayland/keypress_wayland_tests ]] ||
    skip "$build has no desktop suites (tests/run.sh builds them)"
  command -v debootstrap >/dev/null || install_available debootstrap >/dev/null 2>&1 || true
  command -v debootstrap >/dev/null || skip "debootstrap cannot be installed here"
  archive=$(debian13_archive)
  [[ -n $archive ]] || skip "apt's sources name no archive to make it from"
  mkdir -p "$(dirname "$root")"
  exec 9>"$root.lock"
  flock 9
  trap "debian13_unmount '$root'" EXIT
  trap 'exit 130' INT TERM
}

# What a complete root says of itself: the package list it was made with.
debian13_stamp() { echo "$1/.dulvix-keypress-root"; }

debian13_root_is_complete() {
  local root=$1
  [[ -f $(debian13_stamp "$root") ]] &&
    [[ $(cat "$(debian13_stamp "$root")") == "${debian13_packages[*]}" ]] &&
    chroot "$root" dpkg --audit >/dev/null 2>&1
}

debian13_keep_root() {
  local root=$1 archive=$2
  if debian13_root_is_complete "$root"; then
    echo "debian13: reusing the Debian 13 root kept in $root"
    return 0
  fi
  debian13_make_root debian13 "Debian 13" trixie "$root" "$archive" debian13_install \
    "${debian13_packages[@]}" || return 1
  echo "${debian13_packages[*]}" >"$(debian13_stamp "$root")"
}

# Makes the root at $4 anew from the archive $5's suite $3 (debootstrap,
# minbase), removing what was left there, and installs the packages after
# $6 in it with the function $6 (the root, then the packages). Its lines
# start with $1 and name the root $2; its log stays beside the root, the
# caller names it in its one line.
debian13_make_root() {
  local label=$1 name=$2 suite=$3 root=$4 archive=$5 install=$6
  shift 6
  debian13_unmount "$root"
  if [[ -e $root ]]; then
    echo "$label: the root in $root is incomplete or broken: making it anew"
    rm -rf --one-file-system "$root"
  fi
  echo "$label: making a $name root in $root (debootstrap, minbase)"
  mkdir -p "$(dirname "$root")" || return 1
  debootstrap --variant=minbase "$suite" "$root" "$archive" >"$root.log" 2>&1 || return 1
  debian13_install_mounted "$root" "$install" "$@"
}

# Installs the packages after $2 in the root at $1 with the function $2,
# the root mounted meanwhile, its output in the root's log.
debian13_install_mounted() {
  local root=$1 install=$2 status=0
  shift 2
  { debian13_mount "$root" && "$install" "$root" "$@"; } >>"$root.log" 2>&1 || status=$?
  debian13_unmount "$root"
  return "$status"
}

debian13_install() {
  local root=$1
  shift
  chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    chroot "$root" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "$@" &&
    chroot "$root" apt-get clean
}

# Mounts of the root, in order: /proc, /sys, /dev (a private bind, so that
# what is mounted below it stays in the root), a writable tmpfs on /dev/shm
# (a compositor run as nobody shares its keymap through it) and on /run.
debian13_mount() {
  local root=$1
  mount -t proc proc "$root/proc" &&
    mount -t sysfs sysfs "$root/sys" &&
    mount --bind /dev "$root/dev" &&
    mount --make-private "$root/dev" &&
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm" &&
    mount -t tmpfs -o mode=0755,nosuid,nodev run "$root/run"
}

# Binds the directory `dir` (a checkout and its build) at the same path in
# the root, so that the paths built into the suites hold there too.
debian13_bind() {
  local root=$1 dir=$2
  mkdir -p "$root$dir" &&
    mount --bind "$dir" "$root$dir" &&
    mount --make-private "$root$dir"
}

debian13_unmount() {
  local root=$1 target
  [[ -d $root ]] || return 0
  root=$(realpath "$root")
  # Innermost first: findmnt lists parents before their children.
  while read -r target; do
    umount "$target" 2>/dev/null || umount -l "$target"
  done < <(findmnt -rn -o TARGET | awk -v root="$root" 'index($0, root "/") == 1' | sort -r)
}
