#!/usr/bin/env bash
# Sourced by the real-client tests: starts kyvo-local with a seeded SQLite schema and points
# unixODBC at the driver through DSN "kyvo" (tests/scripts/kyvo_env.sh).
#
#   source pyodbc_isql_service.sh DRIVER_SO KYVO_LOCAL_BIN SEED_SQL_FILE
#
# Sets: work_dir, kyvo_pid, kyvo_port, kyvo_user, kyvo_password, db_file. The service is
# stopped and the directory removed when the sourcing script exits.

client_driver="$1"
client_kyvo="$2"
client_seed="$3"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/kyvo_env.sh"

kyvo_env_begin client
kyvo_user=tester
kyvo_password="$(kyvo_env_password c)"
db_file="$work_dir/main.db"
sqlite3 "$db_file" <"$client_seed" || { echo "seeding the database failed"; exit 1; }

kyvo_env_start "$client_kyvo" main "$db_file" "$kyvo_user" "$kyvo_password"
kyvo_env_odbc "$client_driver" kyvo SSLVerifyServer=false ClientId=zodbc-clients Consumer=tests \
  "LogPath=$work_dir/zodbc.log" LogLevel=INFO
