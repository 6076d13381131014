#!/bin/bash
# The classroom on one machine as it runs on several, for trying it: PostgreSQL
# in a folder of its own, two genv-classroom instances sharing it, and HAProxy
# in front of them on one address. Installs what is missing and builds, as
# scripts/classroom.sh does. An instance that fails is started again after a
# second (at most most_restarts_a_minute times a minute; past that, or when
# PostgreSQL or HAProxy ends, everything stops). Ctrl+C stops all of them.
#   ./scripts/classroom_cluster.sh                          # on 127.0.0.1:8080, all in classroom-cluster/
#   ./scripts/classroom_cluster.sh --listen 127.0.0.1:9000 --folder /tmp/cluster
#   ./scripts/classroom_cluster.sh --new-teacher-link
# The folder keeps PostgreSQL's data (postgresql/), its password for the
# instances (pgpass), each instance's --data (instance-1/, instance-2/) and the
# logs of all three (*.log). PostgreSQL, the instances and HAProxy listen on
# 127.0.0.1 only; the database and instances on ports free at each start.
set -eu
called_from=$(pwd)
listen=127.0.0.1:8080
folder=classroom-cluster
teacher_option=""
while [ $# -gt 0 ]; do
  case $1 in
    --listen) listen=${2:?--listen needs HOST:PORT}; shift 2 ;;
    --folder) folder=${2:?--folder needs a folder}; shift 2 ;;
    --new-teacher-link) teacher_option=--new-teacher-link; shift ;;
    *) echo "usage: $0 [--listen HOST:PORT] [--folder DIR] [--new-teacher-link]" >&2; exit 2 ;;
  esac
done
case $listen in *:[0-9]*) ;; *) echo "classroom_cluster: --listen wants HOST:PORT, as 127.0.0.1:8080" >&2; exit 2 ;; esac
case $folder in /*) ;; *) folder=$called_from/$folder ;; esac

cd "$(dirname "$0")/.."
root=$(pwd)
./scripts/setup.sh
. ./scripts/install_missing.sh
command -v npm >/dev/null || install_missing classroom npm
install_missing classroom-cluster postgresql haproxy libpq-dev
./scripts/web.sh --lib
[ -e build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake -S . -B build -DGENV_CLASSROOM=ON >/dev/null
cmake --build build -j2 --target genv-classroom genv-sandbox-init classroom_editor
server=$root/build/classroom/genv-classroom
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)

# An instance that fails is started again after this many seconds, and at most this many
# times within a minute: one that fails at once every time is not restarted for ever.
restart_after=1
most_restarts_a_minute=5

say() { echo "classroom_cluster: $*"; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# HAProxy's address must be free: something else answering there would pass for it.
if python3 -c "import socket, sys; h = '${listen%:*}'; socket.create_connection((h if h not in ('', '0.0.0.0', '[::]') else '127.0.0.1', ${listen##*:}), 2); sys.exit(0)" 2>/dev/null; then
  say "something already listens on $listen: choose another address with --listen"
  exit 1
fi

# PostgreSQL refuses to run as root: then it runs as the user postgres.
as_db=()
if [ "$(id -u)" -eq 0 ]; then
  as_db=(runuser -u postgres --)
fi

# A folder it makes is closed to others (but for the postgres user's way through to its part).
if [ ! -d "$folder" ]; then
  mkdir -p "$folder"
  if [ "$(id -u)" -eq 0 ]; then chmod 711 "$folder"; else chmod 700 "$folder"; fi
fi
pgdata=$folder/postgresql
pglog=$folder/postgresql.log
pgpass=$folder/pgpass
if [ ${#as_db[@]} -gt 0 ]; then
  # The folder is root's; the database's own part is the postgres user's.
  if ! runuser -u postgres -- test -x "$folder"; then
    say "the user postgres cannot reach $folder (a folder above it is closed to others): choose one with --folder"
    exit 1
  fi
fi

# The first start makes the database: a cluster of its own, a role and a
# database named classroom, the role's password kept in pgpass for the instances
# alone (libpq reads it; it appears in no command line and no log).
if [ ! -e "$pgdata/PG_VERSION" ]; then
  say "making PostgreSQL's data in $pgdata"
  rm -rf "$pgdata"
  mkdir -p "$pgdata"
  [ ${#as_db[@]} -eq 0 ] || chown postgres: "$pgdata"
  "${as_db[@]}" "$pg_bin/initdb" -D "$pgdata" --auth-local=peer --auth-host=scram-sha-256 -E UTF8 \
    >"$folder/initdb.log" 2>&1 || { say "initdb failed: see $folder/initdb.log"; exit 1; }
fi
touch "$pglog"
[ ${#as_db[@]} -eq 0 ] || chown postgres: "$pglog"

pg_port=$(free_port)
port_1=$(free_port)
port_2=$(free_port)
while [ "$port_2" = "$port_1" ] || [ "$port_2" = "$pg_port" ]; do port_2=$(free_port); done

pids=()
names=()
pg_started=""
stopping=""
stop_all() {
  [ -z "$stopping" ] || return 0
  stopping=yes
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Ctrl+C reaches PostgreSQL too, which then stops by itself.
  if [ -n "$pg_started" ] && "${as_db[@]}" "$pg_bin/pg_ctl" -D "$pgdata" status >/dev/null 2>&1; then
    "${as_db[@]}" "$pg_bin/pg_ctl" -D "$pgdata" -m fast -w stop >/dev/null 2>&1 || say "PostgreSQL did not stop: see $pglog"
  fi
}
trap 'echo; say "stopping"; stop_all; exit 0' INT TERM
trap 'stop_all' EXIT

"${as_db[@]}" "$pg_bin/pg_ctl" -D "$pgdata" -l "$pglog" -w -t 60 \
  -o "-c listen_addresses=127.0.0.1 -p $pg_port -c unix_socket_directories='$pgdata'" start >/dev/null ||
  { say "PostgreSQL did not start: see $pglog"; exit 1; }
pg_started=yes
if [ ! -s "$pgpass" ]; then
  password=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  # By standard input, not a command line that others see; again after a first start cut short.
  printf '%s\n' \
    "DO \$\$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'classroom') THEN CREATE ROLE classroom LOGIN; END IF; END \$\$;" \
    "ALTER ROLE classroom PASSWORD '$password';" \
    "SELECT 'CREATE DATABASE classroom OWNER classroom' WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = 'classroom')\\gexec" |
    "${as_db[@]}" "$pg_bin/psql" -q -X -v ON_ERROR_STOP=1 -h "$pgdata" -p "$pg_port" -d postgres >/dev/null ||
    { say "could not make the database classroom: see $pglog"; exit 1; }
  (umask 077; printf '*:*:classroom:classroom:%s\n' "$password" >"$pgpass.new") && mv "$pgpass.new" "$pgpass"
  unset password
fi
export PGPASSFILE=$pgpass
store="postgresql://classroom@127.0.0.1:$pg_port/classroom"

# An instance's output goes to its log; the teacher's address, printed by the
# first instance at the first start, is only read here and printed once,
# through HAProxy, never written to a log.
teacher=""
start_instance() {
  local n=$1 port=$2 again=${3:-} line
  local fifo=$folder/instance-$n.out
  rm -f "$fifo"
  mkfifo -m 600 "$fifo"
  mkdir -p "$folder/instance-$n"
  "$server" --listen "127.0.0.1:$port" --data "$folder/instance-$n" --store "$store" \
    --instance "$(hostname)-$n" --behind-proxy 127.0.0.1 $teacher_option >"$fifo" 2>&1 &
  pids[n - 1]=$!
  names[n - 1]="instance $n"
  exec 3<"$fifo"
  rm -f "$fifo"
  # The instance says where it serves, then whose address signs the teacher in
  # (or that it was printed before): read up to that line.
  while IFS= read -r line <&3; do
    case $line in
      *"/signin/"*) teacher=${line##*/signin/}; echo "${line%%http*://*}(not kept in this log)" >>"$folder/instance-$n.log"; break ;;
      *"sign-in address"*) echo "$line" >>"$folder/instance-$n.log"; break ;;
      *) echo "$line" >>"$folder/instance-$n.log" ;;
    esac
  done
  cat <&3 >>"$folder/instance-$n.log" &
  exec 3<&-
  # Started again, one that ends at once is seen by the loop below like any other.
  if [ -z "$again" ] && ! kill -0 "${pids[n - 1]}" 2>/dev/null; then
    say "instance $n did not start: see $folder/instance-$n.log"
    exit 1
  fi
}

wait_answering() {
  local host=$1 port=$2 n=$3 pid=$4 scheme=${5:-http}
  case $host in ""|0.0.0.0|"[::]") host=127.0.0.1 ;; esac
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    # Whether it answers at all: the certificate for trying is not one to check here.
    if python3 -c "import http.client as h, ssl, sys; c = h.HTTPSConnection('$host', $port, timeout=2, context=ssl._create_unverified_context()) if '$scheme' == 'https' else h.HTTPConnection('$host', $port, timeout=2); c.request('GET', '/'); sys.exit(c.getresponse().status != 200)" 2>/dev/null &&
      kill -0 "$pid" 2>/dev/null; then
      return 0
    fi
    sleep 0.2
  done
  say "$n did not start: see its log in $folder"
  exit 1
}

# One after the other: the first makes the teacher when there is none yet.
start_instance 1 "$port_1"
start_instance 2 "$port_2"
wait_answering 127.0.0.1 "$port_1" "instance 1" "${pids[0]}"
wait_answering 127.0.0.1 "$port_2" "instance 2" "${pids[1]}"
# A restart makes no new teacher's address.
teacher_option=""

# HAProxy speaks HTTPS with a certificate made here once, for trying (self-signed, for
# 127.0.0.1 and localhost: a browser asks to accept it). docs/classroom.md: the school's instead.
tls_pem=$folder/classroom-tls.pem
if [ ! -s "$tls_pem" ]; then
  (umask 077
   openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 825 -subj /CN=localhost \
     -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -keyout "$tls_pem.key" -out "$tls_pem.cert" 2>/dev/null &&
   cat "$tls_pem.cert" "$tls_pem.key" >"$tls_pem.new" && mv "$tls_pem.new" "$tls_pem"
   rm -f "$tls_pem.cert" "$tls_pem.key") || { say "could not make a certificate with openssl"; exit 1; }
fi
export CLASSROOM_TLS_PEM=$tls_pem
export CLASSROOM_LISTEN=$listen CLASSROOM_INSTANCE_1=127.0.0.1:$port_1 CLASSROOM_INSTANCE_2=127.0.0.1:$port_2
haproxy -db -f "$root/classroom/cluster/haproxy.cfg" >>"$folder/haproxy.log" 2>&1 &
pids+=($!)
names+=("HAProxy")
wait_answering "${listen%:*}" "${listen##*:}" "HAProxy" "${pids[2]}" https

say "PostgreSQL on 127.0.0.1:$pg_port, instances on 127.0.0.1:$port_1 and 127.0.0.1:$port_2, logs in $folder"
say "serving https://$listen/ (its certificate, made for trying, is $tls_pem)"
if [ -n "$teacher" ]; then
  say "the teacher signs in at https://$listen/signin/$teacher"
  teacher=""
else
  say "the teacher's sign-in address was printed at the first start; --new-teacher-link makes a new one"
fi

# An instance that fails is started again, as a service with Restart=on-failure
# would be; HAProxy ending, or an instance ending of its own accord (status 0),
# stops the rest.
set +e
ports=("$port_1" "$port_2")
restarts=("" "")  # each instance's restart times (seconds) within the last minute
while :; do
  ended=""
  wait -n -p ended "${pids[@]}"
  status=$?
  # Ctrl+C reaches the instances too, which may end before this shell runs its trap:
  # a moment for the trap, so that a stop is not taken for a failure.
  sleep 0.5
  [ -n "$stopping" ] && exit 0
  [ -n "$ended" ] || continue
  for i in "${!pids[@]}"; do
    [ "${pids[$i]}" = "$ended" ] || continue
    if [ "$i" -lt 2 ] && [ "$status" -ne 0 ]; then
      now=$(date +%s)
      recent=""
      for t in ${restarts[$i]}; do [ $((now - t)) -lt 60 ] && recent="$recent $t"; done
      if [ "$(wc -w <<<"$recent")" -lt "$most_restarts_a_minute" ]; then
        say "${names[$i]} ended (status $status): starting it again"
        restarts[i]="$recent $now"
        sleep "$restart_after"
        [ -n "$stopping" ] && exit 0
        start_instance $((i + 1)) "${ports[$i]}" again
        break
      fi
      say "${names[$i]} ended (status $status), $most_restarts_a_minute times within a minute: stopping the rest (the logs are in $folder)"
    else
      say "${names[$i]} ended (status $status): stopping the rest (the logs are in $folder)"
    fi
    stop_all
    exit 1
  done
done
