#!/usr/bin/env bash
# Runs a command with a loopback interface of its own, in a new network
# namespace: the hosts under test listen on fixed loopback ports, and this way
# the hosts of the end-to-end, package and Windows suites never meet each
# other or a host running on the machine. Where no namespace can be made (no privilege, no user namespaces),
# the command waits for the one machine-wide lock instead and takes turns.
#
# usage: scripts/own-loopback.sh <command> [args...]
set -euo pipefail

if [ "${NOMLARK_OWN_LOOPBACK:-}" = 1 ]; then
  ip link set lo up
  exec "$@"
fi

for how in "--net" "--user --map-root-user --net"; do
  # shellcheck disable=SC2086 # the options are words of their own
  if unshare $how true 2>/dev/null && command -v ip >/dev/null; then
    exec unshare $how env NOMLARK_OWN_LOOPBACK=1 "$0" "$@"
  fi
done
exec flock /tmp/nomlark-tests.lock "$@"
