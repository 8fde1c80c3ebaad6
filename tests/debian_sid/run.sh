#!/usr/bin/env bash
# The shared desktop table again, against Debian sid's compositors: Miriway
# (Mir), with both virtual devices and with each alone, and wayfire. The
# suites are the ones tests/run.sh built on this machine (build-tests/);
# they run by ctest inside a Debian sid root kept between runs, as the
# Debian 13 stage runs its own. Needs root (debootstrap, chroot, mounts);
# where the root cannot be made, says so in one line and ends with status 0.
#
#   tests/debian_sid/run.sh [BUILD_DIR]
#
# KEYPRESS_DEBIAN_SID_ROOT says where the root is kept
# (/var/cache/dulvix-keypress-ci/debian-sid by default).
set -euo pipefail
cd "$(dirname "$0")/../.."
checkout=$(pwd -P)
build=$(realpath "${1:-build-tests}")
root=${KEYPRESS_DEBIAN_SID_ROOT:-/var/cache/dulvix-keypress-ci/debian-sid}
source tests/install_missing.sh
source tests/debian_sid/root.sh

skip() {
  echo "sid: the Debian sid desktop suites are skipped: $*"
  exit 0
}

# The suites of the stage, and the packages they run against.
suites='^(ToolOnMiriway|LayoutsOnMiriway|ToolOnMiriwayWithTheKeyboardAlone|ToolOnMiriwayWithThePointerAlone|ToolOnWayfire)\.'
compositors=(miriway wayfire)

versions() {
  chroot "$root" dpkg-query -W -f '${Package} ${Version}, ' "${compositors[@]}" | sed 's/, $//'
}

debian13_take_root "$root" "$build"
started=$SECONDS
sid_keep_root "$root" "$archive" "${sid_packages[@]}" ||
  skip "the root cannot be made from apt's archive (the log is $root.log)"
echo "sid: the root is ready ($((SECONDS - started)) s)"

debian13_mount "$root"
debian13_bind "$root" "$checkout"
[[ $build == "$checkout"/* ]] || debian13_bind "$root" "$build"
echo "== sid: the shared desktop table against $(versions) (Debian $(cat "$root/etc/debian_version"))"
status=0
chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  ctest --test-dir "$build" -L '^wayland$' -R "$suites" --output-on-failure --parallel 1 ||
  status=1
echo "sid: the suites took $((SECONDS - started)) s in all"
exit "$status"
