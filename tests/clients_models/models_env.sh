#!/usr/bin/env bash
# Sourced by the model-based client tests (Qt's data models, node's odbc cursors, Ruby's row
# hashes): a 10,000-row table "items" with integer, text, decimal and timestamp columns, an empty
# table "stamps" for parameters, kyvo-local serving them as schema "shop", and the DSN "models"
# (tests/scripts/kyvo_env.sh).
#
#   source models_env.sh DRIVER_SO KYVO_LOCAL_BIN
#
# Sets and exports: work_dir, KYVO_USER, KYVO_PASSWORD, KYVO_DB, MODELS_ROWS.

models_driver="$(readlink -f "$1")"
models_kyvo="$(readlink -f "$2")"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../scripts" && pwd)/kyvo_env.sh"

kyvo_env_begin models
KYVO_USER=models
KYVO_PASSWORD="$(kyvo_env_password q)"
KYVO_DB="$work_dir/shop.db"
MODELS_ROWS=10000
# Row i: name "item-i", price i*1.25 with two decimals, stamp i seconds (and i mod 1000 ms)
# after 2021-03-04 05:06:07, so every value is computable from its id by each client.
sqlite3 "$KYVO_DB" <<SQL || { echo "creating the database failed"; exit 1; }
CREATE TABLE items(id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, price DECIMAL(10,2),
                   stamp TIMESTAMP);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $MODELS_ROWS)
INSERT INTO items SELECT i, 'item-' || i, printf('%.2f', i * 1.25),
  strftime('%Y-%m-%d %H:%M:%S', '2021-03-04 05:06:07', '+' || i || ' seconds')
  || printf('.%03d', i % 1000) FROM n;
CREATE TABLE stamps(id INTEGER PRIMARY KEY, at TIMESTAMP);
SQL

kyvo_env_start "$models_kyvo" shop "$KYVO_DB" "$KYVO_USER" "$KYVO_PASSWORD"
kyvo_env_odbc "$models_driver" models "UID=$KYVO_USER" "LogPath=$work_dir/zodbc.log" \
  LogLevel=WARN
export KYVO_USER KYVO_PASSWORD KYVO_DB MODELS_ROWS
