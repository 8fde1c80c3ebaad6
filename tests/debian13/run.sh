#!/usr/bin/env bash
# The desktop suites (labels wayland, kde and gnome: every case of the
# shared desktop table, and each desktop's own) again, against Debian 13's
# desktops: KWin 6, mutter 48, sway, labwc, cage, phoc and weston's refusal. The
# suites are the ones tests/run.sh built on this machine (build-tests/); they
# run by ctest inside a Debian 13 root kept between runs, as the Debian 12
# suites run here. Needs root (debootstrap, chroot, mounts); where the root
# cannot be made, says so in one line and ends with status 0.
#
#   tests/debian13/run.sh [BUILD_DIR]
#
# KEYPRESS_DEBIAN13_ROOT says where the root is kept
# (/var/cache/dulvix-keypress-ci/debian13 by default).
set -euo pipefail
cd "$(dirname "$0")/../.."
checkout=$(pwd -P)
build=$(realpath "${1:-build-tests}")
root=${KEYPRESS_DEBIAN13_ROOT:-/var/cache/dulvix-keypress-ci/debian13}
source tests/install_missing.sh
source tests/debian13/root.sh

skip() {
  echo "debian13: the Debian 13 desktop suites are skipped: $*"
  exit 0
}

# What each label's suites run against, as the root's packages say.
desktops_of() {
  case $1 in
    wayland) echo sway labwc cage phoc weston ;;
    kde)     echo kwin-wayland ;;
    gnome)   echo mutter ;;
  esac
}

versions_of() {
  chroot "$root" dpkg-query -W -f '${Package} ${Version}, ' $(desktops_of "$1") | sed 's/, $//'
}

run_label() {
  local label=$1
  echo "== debian13: the $label suites against $(versions_of "$label") (Debian $(cat "$root/etc/debian_version"))"
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    ctest --test-dir "$build" -L "^$label\$" --output-on-failure --parallel 1
}

debian13_take_root "$root" "$build"
started=$SECONDS
debian13_keep_root "$root" "$archive" ||
  skip "the root cannot be made from apt's archive (the log is $root.log)"
echo "debian13: the root is ready ($((SECONDS - started)) s)"

debian13_mount "$root"
debian13_bind "$root" "$checkout"
[[ $build == "$checkout"/* ]] || debian13_bind "$root" "$build"
status=0
for label in wayland kde gnome; do
  run_label "$label" || status=1
done
echo "debian13: the suites took $((SECONDS - started)) s in all"
exit "$status"
