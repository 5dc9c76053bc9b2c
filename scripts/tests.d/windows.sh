#!/usr/bin/env bash
# The Windows build: cross-compiled with the mingw preset and its test suites run under Wine. Wine is
# warmed once per run (a prefix kept in the build tree, one wineserver for the whole run): without it,
# Wine's background services hold ctest's output pipe open until the test times out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="$root/build/mingw"

started=$(date +%s)
# The page is the same in every build: reuse the one the ci build made rather than run npm again.
ui=()
if [ -f build/ci/host/ui-dist/index.html ]; then
  ui=(-DVOCARO_UI_DIST="$root/build/ci/host/ui-dist")
fi
cmake --preset mingw "${ui[@]}" >/dev/null
# Only what is run here: the Windows build has no benchmarks. The WebView2 window cannot run under Wine
# (no WebView2 Runtime); its window procedure and the executable's start without the runtime can. The
# WASAPI suite follows a default microphone changed mid-call through Wine's audio settings; Wine 8 tells
# of default changes only, never of an endpoint that went away, so that path runs on the endpoint watch
# and, in the audio suite, on the capture worker with the fake audio system.
cmake --build "$build" -j "$(nproc)" --target vocaro_core_tests vocaro_asset_tests vocaro_audio_tests \
  vocaro_wasapi_tests wasapi_probe \
  vocaro_update_tests vocaro vocaro_webview2_tests vocaro_speech_tests vocaro_winhttp_tls_tests speech_probe \
  vocaro_stt_tests vocaro-stt-transcribe vocaro-stt-model \
  vocaro_services_common_tests vocaro_coach_tests vocaro-coach vocaro-stt
# The speech fault cases are the Linux ones, driving the Windows stream under Wine: they need the Linux
# harness and stand-in service, and the recogniser check the Linux decoding tool (already built when the
# whole test command runs).
cmake --preset ci >/dev/null
cmake --build "$root/build/ci" -j "$(nproc)" --target vocaro_speech_fault_tests speech_standin tone_speech_service \
  vocaro-stt-transcribe vocaro-stt-lm

# A private PulseAudio for WASAPI under Wine: the call's speaker plays the prospect's 880 Hz, the
# virtual microphone hears the user's 440 Hz. Named descriptions tell the endpoints apart.
audio="$(mktemp -d)"
pids=()
passive=""
cleanup() {
  # Players before the daemon they play to.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  if [ -n "$passive" ]; then
    WINEPREFIX="$passive" /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$passive"
  fi
  wait 2>/dev/null || true
  rm -rf "$audio"
}
trap cleanup EXIT
cat >"$audio/test.pa" <<PA
load-module module-native-protocol-unix socket=$audio/pulse.sock auth-anonymous=1
load-module module-null-sink sink_name=call_speaker sink_properties=device.description="Call\\ Speaker"
load-module module-null-sink sink_name=mic_feed sink_properties=device.description="Mic\\ Feed"
load-module module-remap-source source_name=virtual_mic master=mic_feed.monitor source_properties=device.description="Virtual\\ Microphone"
set-default-sink call_speaker
set-default-source virtual_mic
PA
mkdir -p "$audio/run" "$audio/home"
HOME="$audio/home" XDG_RUNTIME_DIR="$audio/run" pulseaudio -n -F "$audio/test.pa" --daemonize=no \
  --exit-idle-time=-1 --disallow-exit --log-target=stderr 2>"$audio/pulse.log" &
pids+=("$!")
export PULSE_SERVER="unix:$audio/pulse.sock"
# Ready once the whole script has loaded (the socket answers before the devices exist).
ready() { pactl info 2>/dev/null | grep -q "Default Source: virtual_mic"; }
for _ in $(seq 300); do ready && break; sleep 0.1; done
ready || { echo "windows: the private PulseAudio did not start" >&2; cat "$audio/pulse.log" >&2; exit 1; }
# Endless tones, produced only as fast as the sinks play them.
for tone in "mic_feed 440" "call_speaker 880"; do
  set -- $tone
  # Stopping the player (the pipeline's last process) ends the generator too.
  sox -q -n -r 48000 -c 2 -b 16 -e signed -t raw - synth 86400 sine "$2" vol 0.5 | pacat -d "$1" --rate=48000 --channels=2 &
  pids+=("$!")
done

# An https server for the updater's WinHTTP fetch and the speech stream's certificate checks, its certificate
# (for "localhost" only) issued by a test CA made for this run; the tests trust that CA in the prefix's root
# store only while each runs.
tls="$audio/tls"
mkdir -p "$tls/root"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Vocaro Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >"$tls/ext.cnf"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/ext.cnf" -out "$tls/server.pem" 2>/dev/null
openssl x509 -in "$tls/ca.pem" -outform der -out "$tls/ca.der"
python3 host/tests/update/https_server.py "$tls/root" "$tls/server.pem" "$tls/server.key" "$tls/port" \
  2>"$tls/server.log" &
pids+=("$!")
for _ in $(seq 300); do [ -s "$tls/port" ] && break; sleep 0.1; done
[ -s "$tls/port" ] || { echo "windows: the https test server did not start" >&2; cat "$tls/server.log" >&2; exit 1; }
# Wine shows the build machine's root folder as drive Z:.
export VOCARO_TEST_HTTPS_PORT="$(cat "$tls/port")" VOCARO_TEST_HTTPS_ROOT="Z:$tls/root" VOCARO_TEST_CA="Z:$tls/ca.der"

# No .NET or HTML engine in the prefix: Wine would offer to download them.
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1

status=0
# Wine now and then fails to start a program at all (no output, ended within milliseconds; once in six
# whole runs): a failed test runs once more, and a second failure counts.
ctest --preset mingw -j "$(nproc)" --repeat until-pass:2 || status=1
# The Windows recogniser held to the Linux one on the same spoken sentences.
VOCARO_LINUX_BUILD="$root/build/ci" VOCARO_WINDOWS_BUILD="$build" \
  node --test "$root/services/stt/tests/windows_recogniser.test.mjs" </dev/null || status=1
# An update's passive install shows the installer's window: in a prefix of its own, where Vocaro was never
# installed, with a private display (its own Wine server, so the display does not reach the tests above).
passive="$(mktemp -d /tmp/vocaro-passive-XXXXXX)"
WINEPREFIX="$passive" bash "$root/scripts/with-display.sh" bash -c '
  /usr/lib/wine/wineserver -p
  /usr/lib/wine/wine64 wineboot >/dev/null 2>&1
  /usr/lib/wine/wine64 "$1" --gtest_filter="PassiveInstallTest.*" </dev/null
  code=$?
  /usr/lib/wine/wineserver -k
  exit $code' _ "$build/host/tests/vocaro_update_tests.exe" || status=1
# The WinHTTP driver against a service that never answers, a link that stays down, a service stopped
# with SIGSTOP or killed, at the product's limits. A link that dies and comes back is left out: under Wine
# the first connection after the link has returned is sometimes (3 runs in 11) ended by the client's side
# just as the dead connection's late close resets the old one (the service sees the new one's end of file
# right after the old one's reset); the stream notices and reconnects, but the case expects the first
# reconnection to carry the audio.
VOCARO_SPEECH_PROBE="/usr/lib/wine/wine64 $build/host/speech/tests/speech_probe.exe" \
  VOCARO_SPEECH_FAULT_FILTER="-LinkFaultTest.LinkThatDiesMidCall*" \
  bash "$root/scripts/tests.d/speech-faults.sh" || status=1
# vocaro.exe --headless driven by the Linux host's real-audio test (its own private PulseAudio, tones and
# stand-in speech service). The prospect's side is the call speaker's monitor, chosen by its endpoint id,
# since Wine cannot capture by loopback; Wine keeps one id per sound-server device name in the prefix, so
# the id read here from this run's daemon is the one the test's daemon gets. The microphone is chosen by
# name: Wine's default capture endpoint is its own "PulseAudio" one. Left out: the device listing (Wine
# adds its "PulseAudio" endpoints and lists monitors as inputs) and the microphone's stream killed by the
# sound server (Wine's driver goes on reporting an empty stream instead of failing). The audio-health
# suite is left out too: it measures the default output's loopback and its following of a changed default.
/usr/lib/wine/wine64 "$build/host/audio/wasapi_probe.exe" --ids >"$audio/endpoints" </dev/null
monitor="$(awk -F '\t' '{ sub(/\r$/, "") } $1 == "capture" && $3 == "Monitor of Call Speaker" { print $2 }' "$audio/endpoints")"
[ -n "$monitor" ] || { echo "windows: Wine lists no monitor of the call speaker" >&2; cat "$audio/endpoints" >&2; exit 1; }
printf '#!/bin/sh\nexec /usr/lib/wine/wine64 "%s" "$@"\n' "$build/host/win/vocaro.exe" >"$audio/vocaro-wine"
chmod +x "$audio/vocaro-wine"
VOCARO_BUILD_DIR="$root/build/ci" VOCARO_EXE="$audio/vocaro-wine" \
  VOCARO_CALL_DEVICES="{\"args\":{\"systemDevice\":\"$monitor\",\"micDevice\":\"Virtual Microphone\"},\"names\":{\"prospect\":\"Monitor of Call Speaker\"}}" \
  node --test --test-name-pattern "^a call streams each side" "$root/host/tests/audio/real_audio.test.mjs" </dev/null || status=1
echo "windows: $(( $(date +%s) - started )) s"
exit $status
