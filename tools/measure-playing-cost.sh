#!/usr/bin/env bash
# What playing costs: CPU time and peak memory of the real Ondrel playing an MP3 with its three
# windows shown and with all of them minimised, against `ffplay -nodisp -autoexit` on the same file
# and, when they are installed, the desktop players Strawberry (Qt) and Parole (GTK) playing it
# with their windows shown; and Ondrel's CPU time while it shows its windows with nothing playing.
# The desktop players are optional: a peer that is not installed is named as absent and left out. Everything runs in one private session made here:
# Xvfb + openbox, a private session bus, a private PulseAudio server with a null sink, and a fresh
# HOME for each launch. The kinds are interleaved round by round (the order turns each round), so
# a change of machine load spreads over all of them.
#
#   tools/measure-playing-cost.sh [ONDREL ...]
#
# ONDREL: one or more Ondrel executables to measure side by side (default build/OndrelApp/Ondrel;
# give two to compare a change against its base in the same run).
# Environment: PEERS (default "strawberry parole": the desktop players to measure when installed),
# ROUNDS (default 3), SETTLE seconds after playing starts (3), SPAN seconds measured
# (20), SECONDS_OF_MUSIC in the generated file (60), KEEP=1 keeps the work folder, PERF=FOLDER
# records each Ondrel span with `perf record -g` (or PERF_ARGS) into FOLDER (its own cost then adds to the figures),
# MAPS=N prints the N mappings of each process that hold the most resident memory at the end of the span.
#
# CPU: utime + stime of /proc/PID/stat over SPAN seconds after SETTLE, in % of one core; beside it
# the minor page faults per second over the same span.
# Peak memory: VmHWM of /proc/PID/status at the end of the span.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
binaries=("$@")
[ ${#binaries[@]} -gt 0 ] || binaries=("$here/build/OndrelApp/Ondrel")
for b in "${binaries[@]}"; do
  [ -x "$b" ] || { echo "not an executable: $b" >&2; exit 2; }
done
rounds=${ROUNDS:-3}
settle=${SETTLE:-3}
span=${SPAN:-20}
music=${SECONDS_OF_MUSIC:-60}
tick=$(getconf CLK_TCK)
for tool in Xvfb openbox dbus-daemon pulseaudio pactl ffmpeg ffplay xdotool playerctl; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

peers=()
absent=()
for peer in ${PEERS-strawberry parole}; do
  if command -v "$peer" >/dev/null; then peers+=("$peer"); else absent+=("$peer"); fi
done

work=$(mktemp -d /tmp/ondrel-playcost.XXXXXX)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ "${KEEP:-0}" = 1 ] && echo "work folder kept: $work" || rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_until() {
  local limit=$1; shift
  local until=$((SECONDS + limit))
  while ! "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}

# The session: X server, window manager, session bus, sound server.
mkdir -p "$work/runtime" "$work/pulse" && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
started+=($!)
wait_until 20 test -s "$work/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
openbox >/dev/null 2>&1 &
started+=($!)
dbus-daemon --config-file=/usr/share/dbus-1/session.conf --nofork --nopidfile \
  --address="unix:path=$work/bus" >/dev/null 2>&1 &
started+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
HOME=$work/pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
  --system=no -L "module-null-sink sink_name=measure rate=44100" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" >/dev/null 2>&1 &
started+=($!)
export PULSE_SERVER="unix:$work/pulse/native"
wait_until 20 pactl info || { echo "PulseAudio did not start" >&2; exit 1; }
wait_until 20 test -S "$work/bus" || { echo "the session bus did not start" >&2; exit 1; }

# The music: a tagged stereo MP3 with a tone and some noise, so the spectrum moves.
song=$work/music/song.mp3
mkdir -p "$work/music"
ffmpeg -v error -f lavfi -i "sine=frequency=220:duration=$music" -f lavfi -i "anoisesrc=d=$music:a=0.08" \
  -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" -ar 44100 -b:a 192k \
  -metadata title="Measure" -metadata artist="Ondrel" "$song"

# CPU ticks (utime + stime) of a process.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Minor page faults of a process so far (first touches of fresh memory; costly on a virtual machine).
faults() { awk '{ print $10 }' "/proc/$1/stat"; }
# "name switches" for each thread: its voluntary context switches so far (how often it woke).
switches() {
  local task
  for task in /proc/"$1"/task/*; do
    printf '%s\t%s\n' "$(cat "$task/comm" 2>/dev/null)" "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null)"
  done
}
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# Fresh per-launch folders; prints the environment for env(1).
home_for() {
  local h=$work/home-$1
  rm -rf "$h"
  mkdir -p "$h/home" "$h/config" "$h/data" "$h/cache" "$h/state"
  echo "HOME=$h/home XDG_CONFIG_HOME=$h/config XDG_DATA_HOME=$h/data XDG_CACHE_HOME=$h/cache XDG_STATE_HOME=$h/state"
}

visible() { xdotool search --onlyvisible --name "^$1\$" >/dev/null; }
all_windows() { visible "Ondrel" && visible "Ondrel Equalizer" && visible "Ondrel Playlist"; }
playing() { [ "$(playerctl -p ondrel status 2>/dev/null)" = Playing ]; }
# True while some stream plays into the sound server.
stream() { [ -n "$(pactl list short sink-inputs)" ]; }

# Measures the process $2 over the span after settling; appends "kind cpu% peakMB" to results.
measure() {
  local kind=$1 pid=$2
  sleep "$settle"
  local t0 t1 f0 f1
  t0=$(ticks "$pid")
  f0=$(faults "$pid")
  switches "$pid" >"$work/switches-0"
  if [ -n "${PERF:-}" ] && [ "${kind#ondrel}" != "$kind" ]; then
    mkdir -p "$PERF"
    perf record -q ${PERF_ARGS:--g} -p "$pid" -o "$PERF/$kind-$(date +%s).data" -- sleep "$span" >/dev/null 2>&1 || true
  else
    sleep "$span"
  fi
  t1=$(ticks "$pid") || { echo "$kind ended early" >&2; return 1; }
  f1=$(faults "$pid")
  switches "$pid" >"$work/switches-1"
  local peak rss
  peak=$(peak_kb "$pid"); rss=$(rss_kb "$pid")
  local cpu
  cpu=$(awk -v a="$t0" -v b="$t1" -v t="$tick" -v s="$span" 'BEGIN { printf "%.2f", 100 * (b - a) / t / s }')
  printf '%-12s cpu %6.2f %%  peak %7.1f MB  rss %7.1f MB  page faults %6.0f/s\n' "$kind" "$cpu" \
    "$(awk -v k="$peak" 'BEGIN{print k/1024}')" "$(awk -v k="$rss" 'BEGIN{print k/1024}')" \
    "$(awk -v a="$f0" -v b="$f1" -v s="$span" 'BEGIN{print (b - a) / s}')"
  echo "$kind $cpu $peak" >>"$work/results"
  if [ -n "${MAPS:-}" ]; then
    # Resident kB per mapped file (anonymous memory and the heap by their names).
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anonymous]" } /^Rss:/ { rss[name] += $2 }
      END { for (n in rss) printf "%8d kB  %s\n", rss[n], n }' "/proc/$pid/smaps" | sort -rn | head -n "$MAPS" |
      sed 's/^/             /'
  fi
  # Wake-ups per second of each thread name (threads of one name added up).
  awk -F'\t' -v s="$span" 'NR == FNR { before[$1] += $2; next } { after[$1] += $2 }
    END { for (n in after) if (after[n] - before[n] > 0) printf "%s %.0f/s, ", n, (after[n] - before[n]) / s; print "" }' \
    "$work/switches-0" "$work/switches-1" | sed 's/^/             wake-ups: /'
}

stop() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Minimises every window of the process $1 that shows.
minimise_all() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do xdotool windowminimize --sync "$w" || true; done
}
none_visible() { ! xdotool search --onlyvisible --pid "$1" >/dev/null 2>&1; }

run_ondrel() {  # $1 index of the binary, $2 play|min|idle
  local n=$1 mode=$2 bin=${binaries[$1]} pid
  local args=()
  [ "$mode" != idle ] && args=("$song")
  # shellcheck disable=SC2046
  env $(home_for "$n-$mode") QT_QPA_PLATFORM=xcb QT_ENABLE_HIGHDPI_SCALING=0 "$bin" "${args[@]}" \
    >/dev/null 2>"$work/ondrel-$n-$mode.log" &
  pid=$!
  started+=($pid)
  if ! wait_until 30 all_windows; then
    echo "ondrel$n $mode: the three windows did not show (see $work/ondrel-$n-$mode.log)" >&2
    stop "$pid"; return 1
  fi
  if [ "$mode" != idle ] && ! wait_until 20 playing; then
    echo "ondrel$n: did not start playing (see $work/ondrel-$n-$mode.log)" >&2
    stop "$pid"; return 1
  fi
  if [ "$mode" = min ]; then
    minimise_all "$pid"
    wait_until 10 none_visible "$pid" || echo "ondrel$n: a window stayed visible after minimising" >&2
  fi
  measure "ondrel$n-$mode" "$pid"
  stop "$pid"
}

run_ffplay() {
  local pid
  env HOME="$work/pulse" SDL_AUDIODRIVER=pulseaudio ffplay -nodisp -autoexit -loglevel quiet "$song" \
    >/dev/null 2>&1 </dev/null &
  pid=$!
  started+=($pid)
  wait_until 20 stream || { echo "ffplay did not start playing" >&2; stop "$pid"; return 1; }
  measure "ffplay-play" "$pid"
  stop "$pid"
}

# A desktop player playing the song with its window shown; measured once its stream plays.
run_peer() {
  local name=$1 pid
  # shellcheck disable=SC2046
  env $(home_for "$name") QT_QPA_PLATFORM=xcb "$name" "$song" >/dev/null 2>"$work/$name.log" </dev/null &
  pid=$!
  started+=($pid)
  if ! wait_until 30 stream; then
    echo "$name did not start playing (see $work/$name.log)" >&2
    stop "$pid"; return 1
  fi
  measure "$name-play" "$pid"
  stop "$pid"
}

kinds=(ffplay)
for peer in "${peers[@]}"; do kinds+=("peer-$peer"); done
for i in "${!binaries[@]}"; do kinds+=("o$i-play" "o$i-min" "o$i-idle"); done
echo "load $(cut -d' ' -f1-3 /proc/loadavg); ${rounds} rounds; ${settle} s settle, ${span} s measured; binaries:"
for i in "${!binaries[@]}"; do echo "  ondrel$i = ${binaries[$i]}"; done
echo "peers: ${peers[*]:-none}${absent[*]:+; not installed: ${absent[*]}}"
for r in $(seq "$rounds"); do
  echo "-- round $r (load $(cut -d' ' -f1 /proc/loadavg))"
  count=${#kinds[@]}
  for k in $(seq 0 $((count - 1))); do
    kind=${kinds[$(((k + r - 1) % count))]}
    case $kind in
      ffplay) run_ffplay || true ;;
      peer-*) run_peer "${kind#peer-}" || true ;;
      o*-play) run_ondrel "${kind:1:1}" play || true ;;
      o*-min) run_ondrel "${kind:1:1}" min || true ;;
      o*-idle) run_ondrel "${kind:1:1}" idle || true ;;
    esac
  done
done

echo "== summary (min / median / max over the rounds)"
awk '
  { cpu[$1] = cpu[$1] " " $2; peak[$1] = peak[$1] " " $3 }
  function stats(list, scale,   a, n, i, j, t, med) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    med = (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    return sprintf("%.2f / %.2f / %.2f", a[1] / scale, med / scale, a[n] / scale)
  }
  function median(list, scale,   a, n, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return ((n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2) / scale
  }
  END {
    for (k in cpu) printf "%-12s cpu %% %s   peak MB %s\n", k, stats(cpu[k], 1), stats(peak[k], 1024)
    for (k in cpu) {
      if (k !~ /^ondrel/) continue
      if (k ~ /-min$/ && ("ffplay-play" in cpu))
        printf "%s / ffplay: cpu %.2fx (goal at most 1.3x)  [medians]\n", k,
          median(cpu[k], 1) / median(cpu["ffplay-play"], 1)
      if (k ~ /-play$/ && ("ffplay-play" in cpu))
        printf "%s / ffplay: cpu %.2fx, peak memory %.2fx  [medians]\n", k,
          median(cpu[k], 1) / median(cpu["ffplay-play"], 1), median(peak[k], 1) / median(peak["ffplay-play"], 1)
      if (k ~ /-play$/ && ("strawberry-play" in cpu))
        printf "%s / strawberry: cpu %.2fx (goal at most 0.6x)  [medians]\n", k,
          median(cpu[k], 1) / median(cpu["strawberry-play"], 1)
      if (k ~ /-play$/ && ("parole-play" in cpu))
        printf "%s / parole: cpu %.2fx (goal at most 1x), peak memory %.2fx (goal at most 1x)  [medians]\n", k,
          median(cpu[k], 1) / median(cpu["parole-play"], 1), median(peak[k], 1) / median(peak["parole-play"], 1)
    }
    for (k in cpu) if (k ~ /-idle$/) printf "%s: idle cpu median %.2f %% of a core (goal < 0.5 %%)\n", k, median(cpu[k], 1)
  }' "$work/results" | sort
