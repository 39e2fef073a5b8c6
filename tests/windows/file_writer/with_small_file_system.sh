#!/bin/sh
# with_small_file_system.sh SIZE COMMAND...: runs COMMAND with VYX_SMALL_FS naming a freshly
# mounted tmpfs of SIZE (for example 768k), unmounted afterwards. Without the right to mount
# (not root, no password-less sudo, or no tmpfs) COMMAND runs without it, and the tests that
# need it skip.
size=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/vyx-small-fs.XXXXXX") || exit 1
as=
if mount -t tmpfs -o "size=$size" vyx-small-fs "$dir" 2>/dev/null; then
  as=" "
elif command -v sudo >/dev/null 2>&1 && sudo -n mount -t tmpfs -o "size=$size" vyx-small-fs "$dir" 2>/dev/null; then
  as="sudo -n"
fi
cleanup() {
  if [ -n "$as" ]; then
    $as umount "$dir" 2>/dev/null || $as umount -l "$dir"
  fi
  rmdir "$dir"
}
trap 'cleanup; exit 1' INT TERM
if [ -n "$as" ]; then
  VYX_SMALL_FS=$dir "$@"
else
  echo "with_small_file_system: cannot mount a tmpfs here; running without one" >&2
  "$@"
fi
rc=$?
cleanup
exit $rc
