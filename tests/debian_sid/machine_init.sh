#!/bin/bash
# The first process of tests/debian_sid/hyprland.sh's emulated machine, in
# the Debian sid root it shares: mounts what a desktop's session has, starts
# udev so that the machine's DRM device, keyboard and mouse are there as on
# a desktop (their nodes open to every user: Hyprland takes them with no
# seat manager), runs the cases of the build named by keypress_build that
# keypress_tests picks (the Hyprland suites), writes their output and
# status beside the root's /var/tmp/dulvix-keypress-machine, and powers the
# machine off.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
results=/var/tmp/dulvix-keypress-machine
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
mount -t tmpfs -o mode=0755 run /run
mount -t tmpfs -o mode=1777 tmp /tmp
echo "machine: booted"
modprobe bochs
/usr/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=60
chmod 0666 /dev/dri/* /dev/input/event* 2>/dev/null
ls -l /dev/dri /dev/input
echo "machine: running the suite"
ctest --test-dir "$keypress_build" -R "$keypress_tests" --output-on-failure --parallel 1 \
  >"$results/ctest.partial" 2>&1
status=$?
mv "$results/ctest.partial" "$results/ctest"
echo "$status" >"$results/status"
echo "machine: the suite ended with status $status"
sync
echo o >/proc/sysrq-trigger
sleep 60
