#!/usr/bin/env bash
# The shared desktop table on Hyprland, which needs a DRM device for its
# buffers: in a machine QEMU emulates in software (no KVM needed), booting
# the Debian sid root's own kernel with a busybox initramfs that mounts that
# root over 9p; its init (tests/debian_sid/machine_init.sh) starts udev and
# runs the suites ToolOnHyprland and LayoutsOnHyprland of the build, then
# powers the machine off.
# Run on demand: it takes many minutes. Needs root (the root, QEMU's
# passthrough of its files); where the root or QEMU cannot be had, says so
# in one line and ends with status 0.
#
#   tests/debian_sid/hyprland.sh [BUILD_DIR]
#
# KEYPRESS_DEBIAN_SID_ROOT says where the root is kept (the Debian sid
# stage's); KEYPRESS_MACHINE_MINUTES bounds the machine's run (25);
# KEYPRESS_MACHINE_TESTS, a ctest pattern with no space, picks some of the
# suite's cases (all of them by default); KEYPRESS_MACHINE_CPUS gives the
# machine that many processors (2, as CI's machine has).
set -euo pipefail
cd "$(dirname "$0")/../.."
checkout=$(pwd -P)
build=$(realpath "${1:-build-tests}")
root=${KEYPRESS_DEBIAN_SID_ROOT:-/var/cache/dulvix-keypress-ci/debian-sid}
minutes=${KEYPRESS_MACHINE_MINUTES:-25}
cpus=${KEYPRESS_MACHINE_CPUS:-2}
tests=${KEYPRESS_MACHINE_TESTS:-'^(ToolOn|LayoutsOn)Hyprland\.'}
[[ $tests != *[[:space:]]* ]] || { echo "hyprland: KEYPRESS_MACHINE_TESTS has a space" >&2; exit 2; }
source tests/install_missing.sh
source tests/debian_sid/root.sh

skip() {
  echo "hyprland: the Hyprland suite is skipped: $*"
  exit 0
}

# What the machine needs of the root beyond the stage's packages: Hyprland,
# a kernel with its modules, busybox for the initramfs, udev for the
# machine's keyboard and mouse.
machine_packages=(hyprland linux-image-amd64 busybox-static udev kmod)
# The modules the initramfs loads to mount the root (with what they need).
initramfs_modules=(9p 9pnet_virtio)

[[ $(id -u) -eq 0 ]] || skip "making a root and sharing it with the machine need root"
[[ -x $build/tests/wayland/keypress_wayland_tests ]] ||
  skip "$build has no desktop suites (tests/run.sh builds them)"
for tool in debootstrap qemu-system-x86_64 cpio xz; do
  package=$tool
  [[ $tool == qemu-system-x86_64 ]] && package=qemu-system-x86
  [[ $tool == xz ]] && package=xz-utils
  command -v "$tool" >/dev/null || install_available "$package" >/dev/null 2>&1 || true
  command -v "$tool" >/dev/null || skip "$package cannot be installed here"
done
archive=$(debian13_archive)
[[ -n $archive ]] || skip "apt's sources name no archive to make it from"

mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9
work=$(mktemp -d)
trap 'debian13_unmount "$root"; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
started=$SECONDS
sid_keep_root "$root" "$archive" "${sid_packages[@]}" "${machine_packages[@]}" ||
  skip "the root cannot be made from apt's archive (the log is $root.log)"
echo "hyprland: the root is ready ($((SECONDS - started)) s)"

kernel=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -n 1)
release=${kernel##*/vmlinuz-}
modules=$root/lib/modules/$release

# The modules named and, before each, what it depends on, in load order.
modules_in_order() {
  local module=$1 path dependency
  path=$(awk -v name="/$module.ko" -F: 'index($1, name) { print $1; exit }' "$modules/modules.dep")
  [[ -n $path ]] || return 0
  for dependency in $(awk -v path="$path" -F: '$1 == path { print $2 }' "$modules/modules.dep"); do
    dependency=${dependency##*/}
    modules_in_order "${dependency%%.ko*}"
  done
  echo "$path"
}

# The initramfs: busybox, the modules uncompressed, and an init that mounts
# the shared root and hands over to the machine's init there.
mkdir -p "$work/initramfs/bin" "$work/initramfs/modules"
cp "$root/usr/bin/busybox" "$work/initramfs/bin/busybox"
for module in "${initramfs_modules[@]}"; do modules_in_order "$module"; done | awk '!seen[$0]++' |
  while read -r path; do
    name=${path##*/}
    name=${name%%.ko*}.ko
    case $path in
      *.xz) xz -dc "$modules/$path" >"$work/initramfs/modules/$name" ;;
      *) cp "$modules/$path" "$work/initramfs/modules/$name" ;;
    esac
    echo "$name" >>"$work/initramfs/modules/order"
  done
cat >"$work/initramfs/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox mkdir -p /proc /sys /dev /newroot
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t devtmpfs dev /dev
for module in $(/bin/busybox cat /modules/order); do /bin/busybox insmod /modules/$module; done
/bin/busybox mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 root /newroot ||
  { echo "the machine cannot mount its root"; echo o >/proc/sysrq-trigger; }
/bin/busybox umount /proc
/bin/busybox umount /dev
exec /bin/busybox switch_root /newroot "$keypress_init"
INIT
chmod +x "$work/initramfs/init"
(cd "$work/initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd"

debian13_bind "$root" "$checkout"
[[ $build == "$checkout"/* ]] || debian13_bind "$root" "$build"
results=$root/var/tmp/dulvix-keypress-machine
rm -rf "$results"
mkdir -p "$results"
# The machine's first process runs from a copy of its own, which nothing
# changes while the machine reads it.
cp tests/debian_sid/machine_init.sh "$results/init"
echo "== hyprland: the shared desktop table against $(chroot "$root" dpkg-query -W -f '${Package} ${Version}' hyprland) (Debian $(cat "$root/etc/debian_version"), kernel $release, emulated)"
booted=$SECONDS
status=0
timeout "$((minutes * 60))" qemu-system-x86_64 \
  -machine pc -accel tcg,thread=multi -cpu max -smp "$cpus" -m 2048 \
  -kernel "$kernel" -initrd "$work/initrd" \
  -append "console=ttyS0 panic=-1 loglevel=4 keypress_init=/var/tmp/dulvix-keypress-machine/init keypress_build=$build keypress_tests=$tests" \
  -virtfs "local,path=$root,mount_tag=root,security_model=passthrough,id=root" \
  -vga std -display none -serial "file:$results/console" -monitor none \
  -nic none -no-reboot || status=$?
echo "hyprland: the machine ran $((SECONDS - booted)) s"
if ((status == 124)); then
  echo "hyprland: the machine did not end within $minutes minutes; its console ends:"
  tail -n 20 "$results/console"
  exit 1
fi
if [[ ! -f $results/status ]]; then
  echo "hyprland: the machine ended before the suite did; its console ends:"
  tail -n 40 "$results/console"
  exit 1
fi
cat "$results/ctest"
exit "$(cat "$results/status")"
