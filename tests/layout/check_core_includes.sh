#!/usr/bin/env bash
# The core folders keep the program's own shape: they reach the machine only through the
# platform/ headers, never SDL, the terminal or the OPL emulator directly.
set -u
root="$1"
bad=$(grep -rnE '#\s*include\s*[<"](SDL|termios|adplug|sys/ioctl|linux/)' \
      "$root/marvilon" "$root/postit" "$root/msgbox2" "$root/imagelib" 2>/dev/null)
if [ -n "$bad" ]; then
  echo "core files include machine headers directly:"
  echo "$bad"
  exit 1
fi
echo "core folders include only platform headers"
