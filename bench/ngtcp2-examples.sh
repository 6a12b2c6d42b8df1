#!/usr/bin/env bash
# Installs the ngtcp2 library's own example client and server (GnuTLS
# builds, Debian's ngtcp2-client and ngtcp2-server packages) for the QUIC
# comparison benchmark, and makes the server's key and certificate in
# build/ngtcp2-examples/ (git-ignored). Run as root; run it again at will.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/build/ngtcp2-examples"

if ! command -v gtlsclient >/dev/null || ! command -v gtlsserver >/dev/null; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ngtcp2-client ngtcp2-server
fi
# The server package enables a system service of its own; the benchmark
# starts the server itself.
if command -v systemctl >/dev/null && systemctl is-active --quiet ngtcp2d 2>/dev/null; then
    systemctl disable --now ngtcp2d
fi

mkdir -p "$out"
if [ ! -s "$out/key.pem" ] || [ ! -s "$out/cert.pem" ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$out/key.pem" -out "$out/cert.pem" -days 3650 -subj /CN=localhost 2>/dev/null
fi
echo "gtlsclient: $(command -v gtlsclient)"
echo "gtlsserver: $(command -v gtlsserver)"
echo "key and certificate: $out"
