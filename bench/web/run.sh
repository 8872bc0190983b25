#!/usr/bin/env bash
# The browser front of velmor-manager, in one run:
#   1. download: a binder of MEGABYTES (50) MB over HTTP from the kept
#      combined file (the first download combines it and is not timed),
#      against nginx serving the same bytes with sendfile, on loopback, taking
#      turns for ROUNDS (10) rounds; MB/s medians and the ratio;
#   2. pages: a library of 10,000 binders (4 archives x 25 cabinets x 100
#      binders, velmor_bench_web_library): how long the first page waits for
#      the first catalog, then REQUESTS (50) each of the home page, a cabinet
#      page of 100 binders, a search matching every binder (200 shown) and
#      one matching 10, and of the catalog feeds the cabinet's first and
#      second page (50 binders each) and the search matching every binder
#      (its first page of 50), taking turns; median, p95 and worst;
#   3. crowd: CONNECTIONS (200) connections at once from SOURCES (4) loopback
#      addresses, each GETting a cabinet page (CROWD_PAGE=home: the home
#      page), CROWD_ROUNDS (20) times, while a client-protocol connection
#      sends "Test" over and over; how many were answered 200 in full, the
#      server's CPU time in each, and the "Test" answer times during the
#      crowds and between them;
#   4. large download: a binder of BIG_MEGABYTES (239) MB downloaded twice
#      over HTTP (combine, then the kept file), each checked against its
#      Content-Length, with velmor-manager's peak resident memory (VmHWM) in
#      each, beside the same binder's download over the client protocol
#      (velmor-client) on the same server before them; for a binder of one
#      page and one of 239 pages of 1 MB (BIG_PAGES, "1 239"), each on a
#      server of its own.
#
#   bench/web/run.sh BIN_DIR
#
# BIN_DIR holds velmor-manager, libpdftool.so, velmor-settings, velmor-client,
# velmor_bench_client_library and velmor_bench_web_library. Builds nothing.
# Needs curl and nginx (NGINX, default /usr/sbin/nginx; the run waits up to
# NGINX_WAIT (900) seconds for it to be installed). PARTS (1 2 3 4) picks
# parts. Every server runs from a folder of its own under a temporary folder,
# which goes at the end with everything in it.
set -euo pipefail
tools=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
rounds=${ROUNDS:-10}
megabytes=${MEGABYTES:-50}
bigMegabytes=${BIG_MEGABYTES:-239}
bigPages=${BIG_PAGES:-1 239}
requests=${REQUESTS:-50}
connections=${CONNECTIONS:-200}
sources=${SOURCES:-4}
crowdRounds=${CROWD_ROUNDS:-20}
crowdPage=${CROWD_PAGE:-cabinet}
nginx=${NGINX:-/usr/sbin/nginx}
parts=" ${PARTS:-1 2 3 4} "
python=/usr/bin/python3
client=$here/web_client.py

work=$(mktemp -d /tmp/velmor-web-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
median() { "$python" -c 'import statistics,sys; print("%.1f" % statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }
kb_of() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$2/status"; }

server_pid=
# A server of its own for each library: the registry stand-in that points it
# at its library lives in its folder. Sets server_pid.
start_server() {
  local folder=$1 port=$2
  mkdir -p "$folder/bin" "$folder/run"
  chmod 700 "$folder/run"
  cp "$tools/velmor-manager" "$tools/libpdftool.so" "$folder/bin/"
  (cd "$folder" && "$tools/velmor-settings" set-port "$port" >/dev/null)
  (cd "$folder" && XDG_CONFIG_HOME=$folder/config XDG_RUNTIME_DIR=$folder/run \
    exec "$folder/bin/velmor-manager" >"$folder/history.txt" 2>"$folder/stderr.txt") &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do
    grep -q "listening on" "$folder/stderr.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the server in $folder did not start" >&2
  exit 1
}

stop_server() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# What a server said on its standard error beyond its start and its end.
server_said() {
  grep -Ev "^velmor-manager: (settings from|at most|listening on|clients can connect|on this computer only|\
browser page|this computer has no|terminated)" "$1/stderr.txt" | sed 's/^/  server said: /' || true
}

# One GET with curl into the file (or /dev/null): "CODE BYTES BYTES_PER_S SECONDS",
# the answer's head in $work/head.txt.
fetch() {
  curl -sS -D "$work/head.txt" -o "$2" -w '%{http_code} %{size_download} %{speed_download} %{time_total}\n' "$1"
}
content_length() { tr -d '\r' <"$work/head.txt" | awk -F': ' 'tolower($1) == "content-length" { print $2 }'; }

# The path of the first binder's download link.
download_path() { "$python" "$client" links "$1" | awk '$1 == "download" { print $2 }'; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start"

# ---- 1. download against nginx -------------------------------------------------
if [[ $parts == *" 1 "* ]]; then
  if [ ! -x "$nginx" ]; then
    echo "waiting for $nginx to be installed..." >&2
    for _ in $(seq "${NGINX_WAIT:-900}"); do [ -x "$nginx" ] && break; sleep 1; done
    [ -x "$nginx" ] || { echo "no $nginx" >&2; exit 1; }
  fi
  XDG_CONFIG_HOME=$work/big/config "$tools/velmor_bench_client_library" "$work/big/library" "$megabytes" >/dev/null
  port=$(free_port)
  start_server "$work/big" "$port"
  bigPid=$server_pid
  path=$(download_path "$port")
  velmorUrl=http://127.0.0.1:$port$path

  # The first download combines the binder; its bytes are what nginx serves.
  mkdir -p "$work/nginx/www"
  read -r code size _ seconds < <(fetch "$velmorUrl" "$work/nginx/www/binder.pdf")
  [ "$code" = 200 ] && [ "$size" = "$(content_length)" ] ||
    { echo "the first download answered $code with $size bytes of $(content_length)" >&2; exit 1; }
  firstSeconds=$seconds

  nginxPort=$(free_port)
  n=$work/nginx
  cat >"$n/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $n/nginx.pid;
error_log $n/error.log;
events { worker_connections 256; }
http {
  access_log $n/access.log;
  client_body_temp_path $n/client_body;
  proxy_temp_path $n/proxy;
  fastcgi_temp_path $n/fastcgi;
  uwsgi_temp_path $n/uwsgi;
  scgi_temp_path $n/scgi;
  default_type application/pdf;
  sendfile on;
  server { listen 127.0.0.1:$nginxPort; root $n/www; }
}
EOF
  "$nginx" -p "$n" -c "$n/nginx.conf" -e "$n/error.log" &
  nginxPid=$!
  pids+=("$nginxPid")
  nginxUrl=http://127.0.0.1:$nginxPort/binder.pdf
  for _ in $(seq 100); do
    curl -s -o /dev/null "$nginxUrl" && break
    sleep 0.1
  done

  velmorSpeeds=()
  nginxSpeeds=()
  # One timed download into nothing, checked against its Content-Length;
  # its bytes a second in $speed.
  one() {
    local name=$1 url=$2 code size
    read -r code size speed _ < <(fetch "$url" /dev/null)
    [ "$code" = 200 ] && [ "$size" = "$(content_length)" ] ||
      { echo "$name answered $code with $size bytes of $(content_length)" >&2; exit 1; }
  }
  for round in $(seq "$rounds"); do
    # Each goes first in every other round.
    if ((round % 2)); then
      one velmor-manager "$velmorUrl" && velmorSpeeds+=("$speed")
      one nginx "$nginxUrl" && nginxSpeeds+=("$speed")
    else
      one nginx "$nginxUrl" && nginxSpeeds+=("$speed")
      one velmor-manager "$velmorUrl" && velmorSpeeds+=("$speed")
    fi
  done
  length=$(stat -c %s "$n/www/binder.pdf")
  velmorMb=$(median "${velmorSpeeds[@]/%/e-6}")
  nginxMb=$(median "${nginxSpeeds[@]/%/e-6}")
  echo
  echo "1. download of a $length-byte binder over HTTP on loopback (curl), median of $rounds rounds, taking turns"
  printf '  %-16s %10s\n' server MB/s
  printf '  %-16s %10s\n' velmor-manager "$velmorMb" nginx "$nginxMb"
  echo "  ratio velmor-manager/nginx: $("$python" -c "print('%.2f' % ($velmorMb / $nginxMb))")" \
    "(each round: $(for i in "${!velmorSpeeds[@]}"; do
      "$python" -c "print('%.2f' % (${velmorSpeeds[$i]} / ${nginxSpeeds[$i]}))"; done | tr '\n' ' '))"
  echo "  the first download (the combine, then the transfer) took $firstSeconds s;" \
    "velmor-manager's peak resident memory: $(kb_of VmHWM "$bigPid") kB"
  stop_server "$nginxPid"
  stop_server "$bigPid"
  server_said "$work/big"
  rm -rf "$work/big" "$n/www"
fi

# ---- 2. and 3. pages of 10,000 binders, and a crowd ---------------------------
if [[ $parts == *" 2 "* || $parts == *" 3 "* ]]; then
  XDG_CONFIG_HOME=$work/many/config "$tools/velmor_bench_web_library" "$work/many/library" 4 25 100 >/dev/null
  port=$(free_port)
  start_server "$work/many" "$port"
  manyPid=$server_pid
  first=$("$python" "$client" first-page "$port")
  "$python" "$client" links "$port" >"$work/links.txt"
  cabinets=$(awk '$1 == "cabinet"' "$work/links.txt" | wc -l)
  binderLinks=$(awk '$1 == "cabinet" { n += $3 } END { print n }' "$work/links.txt")
  cabinet=$(awk '$1 == "cabinet" && $3 == 100 { print $2; exit }' "$work/links.txt")
  [ -n "$cabinet" ] || { echo "no cabinet page shows 100 binders" >&2; exit 1; }
  if [[ $parts == *" 2 "* ]]; then
    echo
    echo "2. pages of a library of $binderLinks binders in $cabinets cabinets"
    echo "  $first"
    "$python" "$client" pages "$port" "$cabinet" --requests "$requests"
    echo "  velmor-manager's peak resident memory: $(kb_of VmHWM "$manyPid") kB"
  fi
  if [[ $parts == *" 3 "* ]]; then
    echo
    what=$([ "$crowdPage" = home ] && echo "the home page" || echo "a cabinet page (of 100 binders)")
    echo "3. $connections connections at once from $sources loopback addresses, each GETting $what," \
      "$crowdRounds times, with a \"Test\" connection beside them"
    if [ "$crowdPage" = home ]; then
      paths=(/)
    else
      mapfile -t paths < <(awk '$1 == "cabinet" { print $2 }' "$work/links.txt")
    fi
    "$python" "$client" crowd "$port" "${paths[@]}" --pid "$manyPid" --connections "$connections" --sources "$sources" \
      --rounds "$crowdRounds" || echo "  (not every connection was answered in full)"
    echo "  velmor-manager's peak resident memory: $(kb_of VmHWM "$manyPid") kB"
  fi
  stop_server "$manyPid"
  server_said "$work/many"
  rm -rf "$work/many"
fi

# ---- 4. a large download, the memory it takes -----------------------------------
if [[ $parts == *" 4 "* ]]; then
  echo
  echo "4. a binder of $bigMegabytes MB: over the client protocol, then twice over HTTP (curl)"
  for pages in $bigPages; do
    large=$work/large-$pages
    XDG_CONFIG_HOME=$large/config "$tools/velmor_bench_client_library" "$large/library" "$bigMegabytes" "$pages" \
      >/dev/null
    port=$(free_port)
    start_server "$large" "$port"
    largePid=$server_pid
    path=$(download_path "$port")
    echo "  of $pages page(s), a server of its own; after the catalog pages:" \
      "VmRSS $(kb_of VmRSS "$largePid") kB, VmHWM $(kb_of VmHWM "$largePid") kB"
    # Each pass's own peak: the high-water mark starts again from the present
    # size (Linux; the process's owner may).
    restart_peak() { echo 5 >"/proc/$largePid/clear_refs" 2>/dev/null || true; }
    # The same binder over the client protocol first, for the figure to
    # compare with: velmor-client's export and transfer on the same server.
    "$tools/velmor-client" --port "$port" catalog large >/dev/null
    before=$(kb_of VmRSS "$largePid")
    restart_peak
    start=$(date +%s.%N)
    "$tools/velmor-client" --port "$port" --timeout 300 download 0 large -o "$large/client.pdf" >/dev/null
    end=$(date +%s.%N)
    echo "    client protocol (velmor-client, export and transfer): $(stat -c %s "$large/client.pdf") bytes," \
      "$("$python" -c "print('%.3f' % ($end - $start))") s; VmRSS before $before kB," \
      "peak resident memory (VmHWM) $(kb_of VmHWM "$largePid") kB"
    rm -f "$large/client.pdf"
    for pass in "HTTP, combined, then sent" "HTTP, from the kept file"; do
      before=$(kb_of VmRSS "$largePid")
      restart_peak
      read -r code size speed seconds < <(fetch "http://127.0.0.1:$port$path" /dev/null)
      promised=$(content_length)
      check=$([ "$code" = 200 ] && [ "$size" = "$promised" ] && echo "equal" || echo "NOT EQUAL")
      echo "    $pass: $code, $size bytes received, Content-Length $promised ($check), $seconds s," \
        "$("$python" -c "print('%.1f' % ($speed / 1e6))") MB/s; VmRSS before $before kB," \
        "peak resident memory (VmHWM) $(kb_of VmHWM "$largePid") kB"
    done
    stop_server "$largePid"
    server_said "$large"
    rm -rf "$large"
  done
fi
echo
echo "machine: load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
