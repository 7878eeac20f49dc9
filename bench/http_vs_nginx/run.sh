#!/usr/bin/env bash
# The HTTP listener under load against nginx serving the same bytes in the same run: /file of
# 1024 px JPEGs and cached /image-thumbnail answers (nginx serves those thumbnails' bytes as
# static files), each at 64 and 256 keep-alive connections, requests/s and p99 latency by wrk.
# nginx and wrk are installed from Debian here when missing (the bench needs them, nothing else).
# Environment: TLV_BUILD, TLV_BENCH_DATA, TLV_HTTP_SECONDS (per measurement, default 8),
# TLV_HTTP_SERVER (another tlv_api_server binary to measure in place of the built one).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TLV_BUILD:-$PWD/build}
DATA=${TLV_BENCH_DATA:-$PWD/bench/data}/http
SECONDS_EACH=${TLV_HTTP_SECONDS:-8}
PICTURES=64
SERVER=${TLV_HTTP_SERVER:-$BUILD/bin/tlv_api_server}
CORPUS=$BUILD/tools/tlv_corpus

need=()
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || need+=(nginx-light)
command -v wrk >/dev/null || need+=(wrk)
if ((${#need[@]})); then
  sudo_cmd=(); ((EUID == 0)) || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${need[@]}" >/dev/null
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

if [[ -z ${TLV_HTTP_SERVER:-} ]]; then
  if ! built=$(cmake --build "$BUILD" -j "$(nproc)" --target tlv_api_server tlv_corpus 2>&1); then
    echo "$built" >&2
    exit 1
  fi
fi
mkdir -p "$DATA"
if [[ ! -f $DATA/pictures.list || $(wc -l <"$DATA/pictures.list") -lt $PICTURES ]]; then
  rm -rf "$DATA/pictures"
  "$CORPUS" --out "$DATA/pictures" --count $PICTURES --size 1024x1024 --formats jpg \
    --alpha-share 0 --quiet
  find "$DATA/pictures" -type f -name '*.jpg' | sort >"$DATA/pictures.list"
fi

WORK=$(mktemp -d)
# nginx started as root runs its workers as nobody: they must be able to walk to www/, or every
# answer of theirs is a small 403 and the comparison is against error pages.
chmod 0755 "$WORK"
cleanup() {
  [[ -n ${server_pid:-} ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -f $WORK/nginx.pid ]] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

"$SERVER" --port 0 --data_dir "$WORK/data" >"$WORK/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do grep -q 'listening on' "$WORK/server.log" && break; sleep 0.05; done
PORT=$(sed -n 's|.*http://[^:]*:\([0-9]*\)/tolvane.*|\1|p' "$WORK/server.log" | head -1)
[[ -n $PORT ]] || { cat "$WORK/server.log" >&2; exit 1; }

# The same bytes for nginx: the pictures by link, the thumbnails as the server answers them.
mkdir -p "$WORK/www/file" "$WORK/www/thumb"
urlencode() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }
: >"$WORK/tlv_file.paths"; : >"$WORK/tlv_thumb.paths"; : >"$WORK/nginx_file.paths"; : >"$WORK/nginx_thumb.paths"
i=0
while read -r picture; do
  enc=$(urlencode "$picture")
  ln -s "$picture" "$WORK/www/file/$i.jpg"
  thumb="/tolvane/image-thumbnail?path=$enc&size=512x512&t=1"
  curl -sf -o "$WORK/www/thumb/$i.jpg" "http://127.0.0.1:$PORT$thumb"
  echo "/tolvane/file?path=$enc&t=1" >>"$WORK/tlv_file.paths"
  echo "$thumb" >>"$WORK/tlv_thumb.paths"
  echo "/file/$i.jpg" >>"$WORK/nginx_file.paths"
  echo "/thumb/$i.jpg" >>"$WORK/nginx_thumb.paths"
  i=$((i + 1))
done <"$DATA/pictures.list"

NGINX_PORT=$(free_port)
mkdir -p "$WORK/nginx"
cat >"$WORK/nginx.conf" <<CONF
worker_processes auto;
pid $WORK/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100000;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  types { image/jpeg jpg; }
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/www;
    disable_symlinks off;
  }
}
CONF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx.conf"
for _ in $(seq 100); do [[ -f $WORK/nginx.pid ]] && break; sleep 0.05; done

# Both sides must answer the same bytes: the first path of each list, status and size compared.
for kind in file thumb; do
  tlv_got=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$PORT$(head -1 "$WORK/tlv_$kind.paths")")
  nginx_got=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$NGINX_PORT$(head -1 "$WORK/nginx_$kind.paths")")
  if [[ $tlv_got != "200 "* || $tlv_got != "$nginx_got" ]]; then
    echo "not the same answer for $kind: tlv $tlv_got, nginx $nginx_got" >&2
    exit 1
  fi
done

# wrk walks the list of paths round-robin on each connection.
cat >"$WORK/paths.lua" <<'LUA'
local paths = {}
for line in io.lines(os.getenv("PATHS_FILE")) do paths[#paths + 1] = line end
local n = 0
request = function()
  n = n % #paths + 1
  return wrk.format("GET", paths[n])
end
LUA

cpu_ticks() {  # cpu_ticks PID -> user + system clock ticks the process has used so far
  awk '{print $14 + $15}' "/proc/$1/stat"
}

measure() {  # measure PORT PATHS_FILE CONNECTIONS [PID] -> "req/s p99_ms p50_ms errors cpu_us"
  local before=0 after=0 out
  [[ -n ${4:-} ]] && before=$(cpu_ticks "$4")
  out=$(PATHS_FILE=$2 wrk -t"$(( $3 < 4 ? $3 : 4 ))" -c"$3" -d"${SECONDS_EACH}s" --latency \
    -s "$WORK/paths.lua" "http://127.0.0.1:$1" 2>&1)
  [[ -n ${4:-} ]] && after=$(cpu_ticks "$4")
  CPU_TICKS=$((after - before)) CLK_TCK=$(getconf CLK_TCK) python3 -c '
import os, re, sys
text = sys.stdin.read()
def latency(label):
    m = re.search(r"^\s+" + label + r"\s+([0-9.]+)(us|ms|s)\b", text, re.M)
    if not m: return None
    return round(float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)], 3)
rps = re.search(r"Requests/sec:\s+([0-9.]+)", text)
total = re.search(r"(\d+) requests in", text)
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
p99, p50 = latency("99%"), latency("50%")
if not rps or p99 is None or not total:
    print("0 0 0 ? ?"); sys.exit()
ticks = int(os.environ["CPU_TICKS"])
cpu = round(ticks / int(os.environ["CLK_TCK"]) * 1e6 / int(total.group(1)), 1) if ticks else "-"
print(rps.group(1), p99, p50, errors.group(1) if errors else 0, cpu)
' <<<"$out"
}

# Server CPU per request (user + system time of the tlv_api_server process over the run, divided
# by the requests answered) is measured for tlv only; nginx's workers are several processes.
printf '%-16s %6s %12s %12s %7s %10s %10s %10s %7s\n' case conns tlv_req/s nginx_req/s ratio \
  tlv_p99_ms nginx_p99 tlv_cpu_us errors
for kind in file thumb; do
  for conns in 64 256; do
    read -r t_rps t_p99 _ t_err t_cpu < <(measure "$PORT" "$WORK/tlv_$kind.paths" "$conns" "$server_pid")
    read -r n_rps n_p99 _ n_err _ < <(measure "$NGINX_PORT" "$WORK/nginx_$kind.paths" "$conns")
    ratio=$(python3 -c "print(f'{$t_rps / $n_rps:.2f}' if $n_rps else '?')")
    name=$([[ $kind == file ]] && echo "/file 1024px" || echo "thumbnail cached")
    printf '%-16s %6s %12s %12s %7s %10s %10s %10s %7s\n' "$name" "$conns" "$t_rps" "$n_rps" \
      "$ratio" "$t_p99" "$n_p99" "$t_cpu" "$t_err/$n_err"
  done
done
# One connection, one request at a time: the latency of a single answer, without queueing.
read -r _ _ t_p50 _ t_cpu < <(measure "$PORT" "$WORK/tlv_thumb.paths" 1 "$server_pid")
read -r _ _ n_p50 _ _ < <(measure "$NGINX_PORT" "$WORK/nginx_thumb.paths" 1)
echo "thumbnail cached, 1 connection: median tlv ${t_p50} ms, nginx ${n_p50} ms; tlv cpu ${t_cpu} us/request"
echo "(goal: ratio >= 0.9 and tlv p99 < 50 ms at 256 connections; printed, never asserted)"
