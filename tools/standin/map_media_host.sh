#!/bin/sh
# Maps the media host to the loopback address and trusts a CA for every process of the
# caller's mount namespace, so the stand-in can serve the media service under its built-in
# name while TLS is checked as always. Needs root, in a private mount namespace of its own
# (unshare --mount --propagation private): the mounts never reach the rest of the machine.
#
#   map_media_host.sh WORK_DIR MEDIA_HOST CA_FILE
#
# The hosts file and the certificate store are copies in WORK_DIR, mounted over the system's.
# A machine without /etc/hosts (a bare container or chroot) has its /etc overlaid with a
# memory folder that holds the new file, since a mount needs a file to cover. Prints the
# mounted paths, one a line, in the order they were mounted.
set -eu
[ $# -eq 3 ] || { echo "usage: map_media_host.sh WORK_DIR MEDIA_HOST CA_FILE" >&2; exit 2; }
work=$1 host=$2 ca=$3
store=/etc/ssl/certs/ca-certificates.crt

# A missing hosts file counts as an empty one.
{ printf '127.0.0.1 %s\n' "$host"; cat /etc/hosts 2>/dev/null || true; } >"$work/hosts"
cat "$store" "$ca" >"$work/ca-certificates.crt"

if [ -e /etc/hosts ]; then
    mount --bind "$work/hosts" /etc/hosts
    echo /etc/hosts
else
    mkdir -p "$work/etc-layer"
    mount -t tmpfs -o mode=0755 tmpfs "$work/etc-layer"
    mkdir "$work/etc-layer/upper" "$work/etc-layer/work"
    cp "$work/hosts" "$work/etc-layer/upper/hosts"
    chmod 644 "$work/etc-layer/upper/hosts"
    echo "$work/etc-layer"
    mount -t overlay overlay \
        -o "lowerdir=/etc,upperdir=$work/etc-layer/upper,workdir=$work/etc-layer/work" /etc
    echo /etc
fi
mount --bind "$work/ca-certificates.crt" "$store"
echo "$store"
