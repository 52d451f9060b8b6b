#!/usr/bin/env bash
# Benchmark of the local media server against well-known static servers on the same files:
# throughput of a large video, requests per second for a small frame, and 1 MiB byte ranges.
# Loopback only; every run is bounded in request count and in time. Prints figures, asserts
# nothing about speed.
#
# Environment: BUILD (default build), LARGE_MIB (default 64), SMALL_REQUESTS (default 20000),
# SECONDS_PER_RUN (default 20).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${BUILD:-$repo/build}
LARGE_MIB=${LARGE_MIB:-64}
SMALL_REQUESTS=${SMALL_REQUESTS:-20000}
SECONDS_PER_RUN=${SECONDS_PER_RUN:-20}

work=$(mktemp -d /tmp/quillet-media-bench.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The load tool and server launcher.
ninja -C "$build" --quiet media_bench
bench="$build/bench/media_bench"

root="$work/root"
mkdir -p "$root/pet/2024/frames/idle" "$root/pet/2024/videos"
head -c $((LARGE_MIB * 1024 * 1024)) /dev/urandom >"$root/pet/2024/videos/large.mp4"
head -c 8192 /dev/urandom >"$root/pet/2024/frames/idle/0001.png"
# Static servers may drop privileges; let them read the files.
chmod -R a+rX "$work"

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_port() {
    for _ in $(seq 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    echo "server on port $1 did not start" >&2
    return 1
}

declare -A ports

"$bench" serve "$root" "$work/media.port" &
pids+=($!)
media_pid=$!
for _ in $(seq 100); do [[ -s "$work/media.port" ]] && break; sleep 0.05; done
ports[media]=$(cat "$work/media.port")

if command -v nginx >/dev/null; then
    ports[nginx]=$(free_port)
    mkdir -p "$work/nginx"
    cat >"$work/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    types { image/png png; video/mp4 mp4; }
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:${ports[nginx]};
        root $root;
    }
}
EOF
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
    pids+=($!)
    wait_port "${ports[nginx]}"
else
    echo "nginx not installed: skipped"
fi

ports[python]=$(free_port)
python3 -m http.server --bind 127.0.0.1 --directory "$root" "${ports[python]}" >/dev/null 2>&1 &
pids+=($!)
wait_port "${ports[python]}"

small=/pet/2024/frames/idle/0001.png
large=/pet/2024/videos/large.mp4
range="1048576-2097151"

run() {  # server label, then load arguments
    local name=$1
    shift
    printf '  %-8s ' "$name"
    "$bench" load "${ports[$name]}" "$@" || echo "  (some requests failed)"
}

servers=(media)
[[ -n "${ports[nginx]:-}" ]] && servers+=(nginx)
servers+=(python)

for name in "${servers[@]}"; do "$bench" load "${ports[$name]}" "$small" 4 200 5 >/dev/null || true; done

echo
echo "small file (8 KiB), one request per connection, 16 clients, up to $SMALL_REQUESTS requests:"
for name in "${servers[@]}"; do
    count=$SMALL_REQUESTS
    [[ $name == python ]] && count=$((SMALL_REQUESTS / 5))
    run "$name" "$small" 16 "$count" "$SECONDS_PER_RUN"
done

echo
echo "large file ($LARGE_MIB MiB), whole-file GETs, 4 clients, up to 64 requests:"
for name in "${servers[@]}"; do
    count=64
    [[ $name == python ]] && count=16
    run "$name" "$large" 4 "$count" "$SECONDS_PER_RUN"
done

echo
echo "1 MiB byte range of the large file, 8 clients, up to 4000 requests:"
for name in "${servers[@]}"; do
    count=4000
    [[ $name == python ]] && count=100
    run "$name" "$large" 8 "$count" "$SECONDS_PER_RUN" "$range"
done

echo
echo "media server memory after the runs: $(grep -E 'VmHWM|VmRSS' "/proc/$media_pid/status" | tr -s ' \t' ' ' | paste -sd ' ')"
echo "media server threads now: $(grep Threads "/proc/$media_pid/status" | awk '{print $2}')"
