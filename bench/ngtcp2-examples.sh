#!/usr/bin/env bash
# Installs the ngtcp2 library's own example client and server (GnuTLS
# builds, Debian's ngtcp2-client and ngtcp2-server packages) for the QUIC
# comparison benchmark, which makes the server's key in a temporary folder
# of its own each run. Run as root; run it again at will.
set -euo pipefail

if ! command -v gtlsclient >/dev/null || ! command -v gtlsserver >/dev/null || ! command -v openssl >/dev/null; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ngtcp2-client ngtcp2-server openssl
fi
# The server package enables a system service of its own; the benchmark
# starts the server itself.
if command -v systemctl >/dev/null && systemctl is-active --quiet ngtcp2d 2>/dev/null; then
    systemctl disable --now ngtcp2d
fi

echo "gtlsclient: $(command -v gtlsclient)"
echo "gtlsserver: $(command -v gtlsserver)"
