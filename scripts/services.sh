# Sourced by test.sh: starts the services the tests use (an X server and a
# PulseAudio server with a null sink) in a private runtime folder, and stops
# them by process id when the shell exits.
TOLVENAR_SERVICES_DIR=$(mktemp -d /tmp/tolvenar-services.XXXXXX)
_service_pids=()

_stop_services() {
  for pid in "${_service_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${_service_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$TOLVENAR_SERVICES_DIR"
}
trap _stop_services EXIT

# X server for windows and capture.
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { TOLVENAR_DISPLAY_NUMBER=$n; break; }
done
Xvfb ":$TOLVENAR_DISPLAY_NUMBER" -screen 0 1280x720x24 +extension GLX +extension Composite -nolisten tcp \
  >"$TOLVENAR_SERVICES_DIR/xvfb.log" 2>&1 &
_service_pids+=($!)
export DISPLAY=":$TOLVENAR_DISPLAY_NUMBER"

# PulseAudio with a null sink, on a private socket. Every null sink a test
# loads takes a few descriptors of the server's; its own default limit of 256
# runs out when many tests run at once, and a sink then fails to load.
printf 'rlimit-nofile = 8192\n' >"$TOLVENAR_SERVICES_DIR/daemon.conf"
PULSE_CONFIG="$TOLVENAR_SERVICES_DIR/daemon.conf" pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no --disable-shm=yes \
  --load="module-native-protocol-unix socket=$TOLVENAR_SERVICES_DIR/pulse.sock auth-anonymous=1" \
  --load="module-null-sink sink_name=test_sink rate=48000 channels=2" \
  --log-target="file:$TOLVENAR_SERVICES_DIR/pa.log" >/dev/null 2>&1 &
_service_pids+=($!)
export PULSE_SERVER="unix:$TOLVENAR_SERVICES_DIR/pulse.sock"

for _ in $(seq 1 100); do
  if xdpyinfo >/dev/null 2>&1 && pactl info >/dev/null 2>&1; then break; fi
  sleep 0.1
done
