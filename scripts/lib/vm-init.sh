#!/bin/busybox sh
# The first process of the guest that scripts/vm boots (busybox, from the initramfs): mounts the
# host's root read-only and the scratch folder read-write over 9p, loads the modules asked for,
# runs the command in a chroot of the host's root, keeps its exit code in the scratch folder and
# powers off. Whatever fails, the guest powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

say() { echo "vm: $*" >/dev/console; }
off() {
  sync
  poweroff -f
  sleep 10
}

if grep -q 'vm.probe=1' /proc/cmdline; then
  say "up"
  off
fi

for m in /modules/*.ko; do
  insmod "$m" || say "insmod $m failed"
done
# 9p's transfers in pieces of 512 KiB: loading the build's programs is most of the guest's reads.
opts=trans=virtio,version=9p2000.L,msize=524288
mount -t 9p -o "$opts,ro,cache=loose" hostroot /root || { say "cannot mount the host's root"; off; }
mount -t 9p -o "$opts" scratch /scratch || { say "cannot mount the scratch folder"; off; }
control=/scratch/.vm
scratch=$(cat $control/scratch)

while read -r path args; do
  [ -n "$path" ] || continue
  # shellcheck disable=SC2086
  insmod "/root$path" $args || say "insmod $path $args failed"
done <$control/modules

mount -t proc proc /root/proc
mount -t sysfs sysfs /root/sys
mount -t devtmpfs devtmpfs /root/dev
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts -o newinstance,ptmxmode=0666 devpts /root/dev/pts
mount -t tmpfs tmpfs /root/dev/shm
# The guest's own /tmp; a checkout or a scratch folder under the host's /tmp is put back into it
# from the host's root, at the same path.
mkdir -p /hosttmp
mount -o bind /root/tmp /hosttmp
mount -t tmpfs tmpfs /root/tmp
for keep in "$(cat $control/cwd 2>/dev/null)" "$scratch"; do
  case $keep in
    /tmp/?*)
      mkdir -p "/root$keep"
      mount -o bind "/hosttmp${keep#/tmp}" "/root$keep" || say "cannot show $keep in the guest"
      ;;
  esac
done
mount -t tmpfs tmpfs /root/run
mount -t configfs configfs /root/sys/kernel/config 2>/dev/null
mount -o bind /scratch "/root$scratch" || { say "cannot mount the scratch folder at $scratch"; off; }

say "running the command"
chroot /root /bin/sh "$scratch/.vm/run.sh" >$control/output 2>&1 </dev/null
echo $? >$control/exit.part
mv $control/exit.part $control/exit
say "the command ended with $(cat $control/exit)"
umount -l "/root$scratch" 2>/dev/null
umount -l /scratch 2>/dev/null
off
