#!/usr/bin/env bash
# The driver against a local KYVO service, in one command:
#   installs what is missing (Debian 12), builds libzodbc.so and kyvo-local, creates a sample
#   sales database, starts kyvo-local on loopback with a demo user, registers the driver and a
#   user DSN, runs a few queries through isql and prints how to connect and how to stop.
# Run again, it reuses what is there (packages, build, database, password, running service).
#
#   bash scripts/demo.sh [options]
#     --dir DIR          state directory (default ${XDG_DATA_HOME:-~/.local/share}/zodbc-demo)
#     --port N           port of kyvo-local on 127.0.0.1 (default 48480; 0 lets the system pick)
#     --user NAME        the demo user (default demo)
#     --password         read the demo user's password from standard input (prompted without
#                        echo on a terminal) instead of generating one
#     --password-file F  take the password from the first line of file F
#     --show-password    print the password at the end
#     --build-dir DIR    where to build (default <repo>/build-demo)
#     --driver SO        use this libzodbc.so instead of building
#     --kyvo-local BIN   use this kyvo-local instead of building
#     --no-install       never install packages (fail with the list when something is missing)
#     --no-queries       set everything up but run no queries
#     --stop             stop the demo's kyvo-local and exit
#     --remove           stop it, unregister the DSN and the driver, delete the state directory
#     -h, --help         this text
#
# The password is generated from /dev/urandom when not given. It is kept only in DIR/password
# (mode 0600); kyvo-local gets its salted hash through a users file, never a command line, and
# neither this script nor the driver's log ever shows it unless --show-password is given.
set -euo pipefail
umask 077

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dsn="zodbc-demo"
driver_name="ZODBC Demo"
default_port=48480

say() { printf '==> %s\n' "$*"; }
die() {
  printf 'demo: %s\n' "$*" >&2
  exit 1
}
usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; }

dir="${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}/zodbc-demo"
port=""
user="demo"
password_from=""
password_file_arg=""
show_password=0
build_dir="$root/build-demo"
driver_so=""
kyvo_bin=""
install=1
queries=1
action="run"

while [ $# -gt 0 ]; do
  case "$1" in
    --dir) [ $# -ge 2 ] || die "--dir needs a value"; dir="$2"; shift 2 ;;
    --port) [ $# -ge 2 ] || die "--port needs a value"; port="$2"; shift 2 ;;
    --user) [ $# -ge 2 ] || die "--user needs a value"; user="$2"; shift 2 ;;
    --password) password_from="stdin"; shift ;;
    --password=*) die "give the password on standard input (--password) or in a file (--password-file), not on the command line" ;;
    --password-file) [ $# -ge 2 ] || die "--password-file needs a value"; password_from="file"; password_file_arg="$2"; shift 2 ;;
    --show-password) show_password=1; shift ;;
    --build-dir) [ $# -ge 2 ] || die "--build-dir needs a value"; build_dir="$2"; shift 2 ;;
    --driver) [ $# -ge 2 ] || die "--driver needs a value"; driver_so="$2"; shift 2 ;;
    --kyvo-local) [ $# -ge 2 ] || die "--kyvo-local needs a value"; kyvo_bin="$2"; shift 2 ;;
    --no-install) install=0; shift ;;
    --no-queries) queries=0; shift ;;
    --stop) action="stop"; shift ;;
    --remove) action="remove"; shift ;;
    -h | --help) usage; exit 0 ;;
    *) die "unknown option '$1' (see --help)" ;;
  esac
done

# Outside input never reaches a command except as one quoted argument; still refuse values that
# would end up inside the ini files or the users file in a way that changes their meaning.
case "$dir" in
  "" | *$'\n'* | *$'\r'*) die "--dir must be a path on one line" ;;
esac
case "$dir" in /*) ;; *) dir="$PWD/$dir" ;; esac
if [ -n "$port" ]; then
  [[ "$port" =~ ^[0-9]{1,5}$ ]] && [ "$port" -le 65535 ] || die "--port must be 0 to 65535"
fi
[[ "$user" =~ ^[A-Za-z0-9_.-]{1,64}$ ]] || die "--user must be 1 to 64 letters, digits, '_', '.' or '-'"
for p in "$build_dir" "$driver_so" "$kyvo_bin" "$password_file_arg"; do
  case "$p" in *$'\n'* | *$'\r'*) die "paths must be on one line" ;; esac
done

pid_file="$dir/kyvo-local.pid"
port_file="$dir/port"
password_file="$dir/password"
users_file="$dir/users"
db_file="$dir/sales.db"
service_out="$dir/kyvo-local.out"
service_log="$dir/kyvo-local-requests.log"
driver_log="$dir/zodbc.log"
is_root=0
[ "$(id -u)" -eq 0 ] && is_root=1

# --- the service -------------------------------------------------------------------------------

# Prints the pid of the demo's running kyvo-local (the process recorded in the pid file, still
# alive and started with this directory's users file), or nothing.
running_pid() {
  [ -f "$pid_file" ] || return 0
  local pid
  pid="$(head -n1 "$pid_file" 2>/dev/null || true)"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  if [ -r "/proc/$pid/cmdline" ] && tr '\0' '\n' <"/proc/$pid/cmdline" | grep -Fxq -- "$users_file"; then
    echo "$pid"
  fi
}

# A process that has ended but that its parent (init, once the demo has exited) has not reaped
# yet still answers kill -0: it counts as gone.
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

stop_service() {
  local pid
  pid="$(running_pid)"
  if [ -z "$pid" ]; then
    rm -f "$pid_file"
    return 1
  fi
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    alive "$pid" || break
    sleep 0.1
  done
  if alive "$pid"; then
    echo "demo: kyvo-local ($pid) did not stop within 10 s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      alive "$pid" || break
      sleep 0.1
    done
  fi
  rm -f "$pid_file"
  return 0
}

# --- registration ------------------------------------------------------------------------------

# The driver goes into the Driver Manager's driver list when this user may write it: root, or a
# user whose ODBCSYSINI points at a directory of their own. Any other user gets it in
# ~/.odbcinst.ini, the user's own driver list that unixODBC reads beside the system's, so that the
# driver's name works for them too. --remove takes it out of the same list.
may_write_driver_list() {
  [ "$is_root" -eq 1 ] || [ -w "$(odbcinst -j 2>/dev/null | sed -n 's/^DRIVERS\.*: //p')" ]
}
drivers() { # odbcinst ARGS..., on the driver list this user writes
  if may_write_driver_list; then
    odbcinst "$@"
  else
    ODBCSYSINI="$HOME" ODBCINSTINI=.odbcinst.ini odbcinst "$@"
  fi
}

unregister() {
  if command -v odbcinst >/dev/null 2>&1; then
    if odbcinst -q -s -h -n "$dsn" >/dev/null 2>&1; then
      odbcinst -u -s -h -n "$dsn" >/dev/null 2>&1 || true
      say "removed the user DSN $dsn"
    fi
    if drivers -q -d -n "$driver_name" >/dev/null 2>&1; then
      # Usage counts: remove once per registration this script made (it keeps the count at 1).
      drivers -u -d -n "$driver_name" >/dev/null 2>&1 || true
      say "removed the driver registration \"$driver_name\""
    fi
  fi
}

case "$action" in
  stop)
    if stop_service; then say "kyvo-local stopped (data kept in $dir)"; else say "kyvo-local is not running"; fi
    exit 0
    ;;
  remove)
    stop_service || true
    unregister
    if [ -d "$dir" ]; then
      # Only a directory this script created: it holds the password file and the database.
      if [ -f "$dir/.zodbc-demo" ]; then
        rm -rf -- "$dir"
        say "removed $dir"
      else
        say "not removing $dir: it was not created by the demo"
      fi
    fi
    exit 0
    ;;
esac

# --- 1. packages -------------------------------------------------------------------------------

# scripts/install-deps.sh owns the lists and the way they are installed; as an ordinary user
# without sudo it prints the command to run as root once.
# Given both binaries, the demo builds nothing and needs only its own list.
lists=(demo)
[ -n "$driver_so" ] && [ -n "$kyvo_bin" ] || lists=(build demo)
if [ "$install" -eq 1 ]; then
  bash "$root/scripts/install-deps.sh" "${lists[@]}" || exit 1
elif command -v dpkg-query >/dev/null 2>&1; then
  bash "$root/scripts/install-deps.sh" --check "${lists[@]}" || exit 1
fi

for tool in isql odbcinst sqlite3; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (packages unixodbc, odbcinst, sqlite3)"
done

# --- 2. build ----------------------------------------------------------------------------------

if [ -z "$driver_so" ] || [ -z "$kyvo_bin" ]; then
  say "building libzodbc.so and kyvo-local in $build_dir"
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
  fi
  cmake --build "$build_dir" -j "$(nproc)" --target zodbc kyvo-local >"$build_dir/demo-build.log" 2>&1 ||
    { tail -n 30 "$build_dir/demo-build.log" >&2; die "the build failed (full log: $build_dir/demo-build.log)"; }
  [ -n "$driver_so" ] || driver_so="$build_dir/src/libzodbc.so"
  [ -n "$kyvo_bin" ] || kyvo_bin="$build_dir/service/kyvo-local"
fi
driver_so="$(readlink -f -- "$driver_so")"
kyvo_bin="$(readlink -f -- "$kyvo_bin")"
[ -f "$driver_so" ] || die "no driver library at $driver_so"
[ -x "$kyvo_bin" ] || die "no kyvo-local at $kyvo_bin"

# --- 3. state directory, password, users file --------------------------------------------------

mkdir -p -- "$dir"
chmod 700 -- "$dir"
: >"$dir/.zodbc-demo"

new_password=""
case "$password_from" in
  stdin)
    if [ -t 0 ]; then
      IFS= read -r -s -p "Password for the demo user $user: " new_password
      echo
    else
      IFS= read -r new_password || true
    fi
    ;;
  file)
    [ -r "$password_file_arg" ] || die "cannot read $password_file_arg"
    IFS= read -r new_password <"$password_file_arg" || true
    ;;
esac
if [ -n "$password_from" ]; then
  # A connection string has no quoting: a ';' would end the value, and blanks around it are
  # trimmed; the users file is one line per user; isql, as the instructions below run it, takes
  # an argument that starts with '-' for an option.
  [ "${#new_password}" -ge 8 ] || die "the password must have at least 8 characters"
  case "$new_password" in
    *';'* | *'{'* | *'}'* | *$'\r'* | *$'\t'* | ' '* | *' ') die "the password must not contain ';', '{', '}', tabs, or start or end with a blank" ;;
    -*) die "the password must not start with '-' (isql would take it for an option)" ;;
  esac
fi

users_changed=0
if [ -n "$new_password" ]; then
  if [ ! -f "$password_file" ] || [ "$(cat "$password_file")" != "$new_password" ]; then
    printf '%s\n' "$new_password" >"$password_file.new"
    mv -f -- "$password_file.new" "$password_file"
    users_changed=1
    say "password: taken from the $password_from, stored in $password_file"
  fi
elif [ ! -s "$password_file" ]; then
  # 18 random bytes, 24 characters of URL-safe base64: 144 bits; drawn again while it starts
  # with '-', which isql would take for an option.
  generated="-"
  while [[ "$generated" == -* ]]; do
    generated="$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')"
  done
  printf '%s\n' "$generated" >"$password_file.new"
  mv -f -- "$password_file.new" "$password_file"
  users_changed=1
  say "password: generated into $password_file (mode 0600)"
else
  say "password: reusing $password_file"
fi
chmod 600 -- "$password_file"
password="$(head -n1 "$password_file")"

if [ ! -s "$users_file" ] || [ "$users_changed" -eq 1 ] || ! grep -q "^$user:" "$users_file"; then
  hash="$(printf '%s\n' "$password" | "$kyvo_bin" --hash-password)"
  [[ "$hash" == pbkdf2-sha256\$* ]] || die "kyvo-local --hash-password gave no hash"
  printf '# kyvo-local users of the zodbc demo (salted password hashes)\n%s:%s\n' "$user" "$hash" \
    >"$users_file.new"
  mv -f -- "$users_file.new" "$users_file"
  chmod 600 -- "$users_file"
  users_changed=1
fi

# --- 4. sample database ------------------------------------------------------------------------

db_ready() {
  [ -f "$db_file" ] && [ "$(sqlite3 "$db_file" 'SELECT count(*) FROM order_lines' 2>/dev/null || echo 0)" -gt 0 ]
}
if db_ready; then
  say "sample database: reusing $db_file"
else
  say "sample database: creating $db_file"
  rm -f -- "$db_file.new"
  sqlite3 "$db_file.new" <"$root/packaging/sample/schema.sql"
  sqlite3 "$db_file.new" <"$root/packaging/sample/data.sql"
  running="$(running_pid)"
  [ -z "$running" ] || stop_service || true
  rm -f -- "$db_file" "$db_file-wal" "$db_file-shm"
  mv -f -- "$db_file.new" "$db_file"
fi

# --- 5. kyvo-local -----------------------------------------------------------------------------

pid="$(running_pid)"
current_port=""
[ -f "$port_file" ] && current_port="$(head -n1 "$port_file")"
if [ -n "$pid" ]; then
  restart_reason=""
  [ "$users_changed" -eq 1 ] && restart_reason="the users changed"
  if [ -n "$port" ] && [ "$port" != 0 ] && [ "$port" != "$current_port" ]; then
    restart_reason="the port changes to $port"
  fi
  if [ "$(readlink "/proc/$pid/exe" 2>/dev/null || true)" != "$kyvo_bin" ]; then
    restart_reason="kyvo-local was rebuilt"
  fi
  if [ -n "$restart_reason" ]; then
    say "restarting kyvo-local: $restart_reason"
    stop_service || true
    pid=""
  else
    say "kyvo-local: already running (pid $pid, port $current_port)"
  fi
fi

if [ -z "$pid" ]; then
  listen_port="${port:-${current_port:-$default_port}}"
  # Something already answering there (another demo, another service) would share or refuse
  # the port; say so instead of starting a second listener.
  if [ "$listen_port" != 0 ] && timeout 2 bash -c ': </dev/tcp/127.0.0.1/"$1"' _ "$listen_port" 2>/dev/null; then
    die "127.0.0.1:$listen_port is already in use; choose another port with --port N (or --port 0)"
  fi
  : >"$service_out"
  # setsid: the service outlives this script and its terminal; stdin from /dev/null.
  setsid "$kyvo_bin" --host 127.0.0.1 --port "$listen_port" --users-file "$users_file" \
    --schema "sales=$db_file" --log "$service_log" </dev/null >>"$service_out" 2>&1 &
  pid=$!
  echo "$pid" >"$pid_file"
  current_port=""
  for _ in $(seq 1 200); do
    current_port="$(sed -n 's|^kyvo-local listening on http://127\.0\.0\.1:\([0-9][0-9]*\)$|\1|p' "$service_out" | head -n1)"
    [ -n "$current_port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$current_port" ]; then
    cat "$service_out" >&2
    stop_service || true
    if grep -qi 'bind\|address' "$service_out"; then
      die "kyvo-local could not listen on 127.0.0.1:$listen_port; choose another port with --port N (or --port 0)"
    fi
    die "kyvo-local did not start (see $service_out)"
  fi
  echo "$current_port" >"$port_file"
  say "kyvo-local: started (pid $pid) on http://127.0.0.1:$current_port"
fi

# --- 6. driver and DSN registration ------------------------------------------------------------

tmp="$(mktemp -d "$dir/.tmp.XXXXXX")"
trap 'rm -rf -- "$tmp"' EXIT

# The driver, registered by name with odbcinst (see may_write_driver_list for which list).
entry="$(drivers -q -d -n "$driver_name" 2>/dev/null || true)"
registered="$(printf '%s\n' "$entry" | sed -n 's/^Driver=//p')"
# Threading=0: the driver serialises each connection's calls itself, so the Driver Manager
# adds no lock of its own and connections of one process run at the same time. An entry of
# an earlier demo without it is registered again.
if [ "$registered" != "$driver_so" ] || ! printf '%s\n' "$entry" | grep -qx 'Threading=0'; then
  if [ -n "$registered" ]; then
    drivers -u -d -n "$driver_name" >/dev/null 2>&1 || true
  fi
  printf '[%s]\nDescription=ODBC driver for the KYVO SQL service (demo build)\nDriver=%s\nSetup=%s\nThreading=0\n' \
    "$driver_name" "$driver_so" "$driver_so" >"$tmp/driver.ini"
  drivers -i -d -f "$tmp/driver.ini" >"$tmp/odbcinst.out" 2>&1 ||
    { cat "$tmp/odbcinst.out" >&2; die "could not register the driver (odbcinst -j shows the files used)"; }
  if may_write_driver_list; then
    say "driver: registered \"$driver_name\" -> $driver_so"
  else
    say "driver: registered \"$driver_name\" in your own driver list, ~/.odbcinst.ini"
  fi
else
  say "driver: \"$driver_name\" already registered"
fi
dsn_driver="$driver_name"

# The user DSN (~/.odbc.ini): no password in it; the demo reads it from the password file.
cat >"$tmp/dsn.ini" <<INI
[$dsn]
Description=Sample sales schema on the local KYVO service (zodbc demo)
Driver=$dsn_driver
ServerName=127.0.0.1
ServerPort=$current_port
UseSSL=false
UID=$user
LogLevel=WARN
LogPath=$driver_log
INI
odbcinst -i -s -h -f "$tmp/dsn.ini" >"$tmp/odbcinst.out" 2>&1 ||
  { cat "$tmp/odbcinst.out" >&2; die "could not register the user DSN (odbcinst -j shows the files used)"; }
say "DSN: user data source $dsn -> 127.0.0.1:$current_port"

# --- 7. queries --------------------------------------------------------------------------------

if [ "$queries" -eq 1 ]; then
  # The DM reads the password from a file data source (owner-only, removed at exit), so that it
  # is never on isql's command line.
  printf '[ODBC]\nDSN=%s\nUID=%s\nPWD=%s\n' "$dsn" "$user" "$password" >"$tmp/connect.dsn"
  run_query() {
    printf '\n-- %s\n' "$1"
    local out rc=0
    out="$(printf '%s\n' "$2" | timeout 60 isql -b -v -k "FILEDSN=$tmp/connect.dsn" 2>&1)" || rc=$?
    printf '%s\n' "$out"
    if [ "$rc" -ne 0 ] || printf '%s' "$out" | grep -q '^\[ISQL\]ERROR\|^\[[0-9A-Z]\{5\}\]'; then
      die "the query failed (driver log: $driver_log, service output: $service_out)"
    fi
  }
  # isql pads every column to the size the driver describes; a text expression (a literal, a
  # CAST) is long text of a billion characters, so the queries show table columns and numbers.
  run_query "Rows in each table" \
    "SELECT (SELECT count(*) FROM regions) AS regions, (SELECT count(*) FROM customers) AS customers, (SELECT count(*) FROM products) AS products, (SELECT count(*) FROM orders) AS orders, (SELECT count(*) FROM order_lines) AS order_lines"
  run_query "Revenue by region" \
    "SELECT r.name AS region, count(DISTINCT o.order_id) AS orders, sum(l.quantity * l.unit_price) AS revenue FROM regions r JOIN customers c ON c.region_id = r.region_id JOIN orders o ON o.customer_id = c.customer_id JOIN order_lines l ON l.order_id = o.order_id GROUP BY r.name ORDER BY revenue DESC"
  run_query "The five best-selling products" \
    "SELECT p.sku, p.category, sum(l.quantity) AS units FROM products p JOIN order_lines l ON l.product_id = p.product_id GROUP BY p.sku, p.category ORDER BY units DESC, p.sku LIMIT 5"
  run_query "The latest three orders" \
    "SELECT o.order_id, o.ordered_at, o.status, r.name AS region FROM orders o JOIN customers c ON c.customer_id = o.customer_id JOIN regions r ON r.region_id = c.region_id ORDER BY o.ordered_at DESC LIMIT 3"
fi

# --- 8. how to go on ---------------------------------------------------------------------------

q_pw="$(printf '%q' "$password_file")"
python=python3
if ! python3 -c 'import pyodbc' >/dev/null 2>&1 && [ -x /usr/bin/python3 ]; then python=/usr/bin/python3; fi
demo_cmd="bash $(printf '%q' "$root/scripts/demo.sh")"
[ "$dir" = "${XDG_DATA_HOME:-$HOME/.local/share}/zodbc-demo" ] || demo_cmd="$demo_cmd --dir $(printf '%q' "$dir")"
# Every command below runs as printed when pasted into a shell (tests/apps/paste_test.sh runs
# them): flush left, so that Python sees no indentation, and within 120 columns.
cat <<EOF

The demo is ready: kyvo-local serves the sample sales schema on http://127.0.0.1:$current_port
as user '$user', and the user DSN '$dsn' points the driver "$driver_name" at it.
The password is in $password_file (readable only by you).

Connect from isql (the password in PW):
PW="\$(cat $q_pw)"
isql -v $dsn $user "\$PW"

Connect from Python (pyodbc):
$python -c 'import pyodbc
pw = open("$password_file").read().strip()
conn = pyodbc.connect("DSN=$dsn;PWD=" + pw)
print(conn.execute("SELECT count(*) FROM orders").fetchone()[0])'

Without the DSN, a connection string that names the driver carries every setting:
isql -v -k "DRIVER={$driver_name};ServerName=127.0.0.1;ServerPort=$current_port;UseSSL=false;UID=$user;PWD=\$PW"

Stop the service (the data stays):  $demo_cmd --stop
Start it again:                     $demo_cmd
Remove everything:                  $demo_cmd --remove
Driver log:  $driver_log
Service log: $service_log
To trace the driver (every call and exchange, with SQL texts and rows), add LogLevel=TRACE
to the [$dsn] section of ~/.odbc.ini, or ;LogLevel=TRACE to the connection string.
EOF
if [ "$show_password" -eq 1 ]; then
  printf 'Password of %s: %s\n' "$user" "$password"
fi
