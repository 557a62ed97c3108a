# Sourced by the build scripts: install_missing PACKAGE... installs the Debian
# packages named (those a script found missing) when run as root, and fails
# with their names otherwise. No packages: nothing happens.
install_missing() {
  [ $# -gt 0 ] || return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: $* (run as root to install them)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}
