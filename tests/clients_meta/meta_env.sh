#!/usr/bin/env bash
# Sourced by the catalog client tests: creates a small schema (a primary key, a foreign key, an
# index, a view), starts kyvo-local and points unixODBC at the driver (driver "ZODBC", DSN
# "meta") through private ini files (tests/scripts/kyvo_env.sh).
#
#   source meta_env.sh DRIVER_SO KYVO_LOCAL_BIN
#
# Sets and exports: work_dir, KYVO_USER, KYVO_PASSWORD, KYVO_DB. The service and the directory
# are removed on exit.

meta_driver="$(readlink -f "$1")"
meta_kyvo="$(readlink -f "$2")"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../scripts" && pwd)/kyvo_env.sh"

kyvo_env_begin meta
KYVO_USER=meta
KYVO_PASSWORD="$(kyvo_env_password m)"
KYVO_DB="$work_dir/shop.db"
sqlite3 "$KYVO_DB" <<'SQL' || { echo "creating the database failed"; exit 1; }
CREATE TABLE customers(id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL);
CREATE TABLE orders(id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id),
                    total DECIMAL(10,2));
CREATE INDEX orders_by_customer ON orders(customer_id);
CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100;
INSERT INTO customers VALUES (1, 'Ada'), (2, 'Brendan');
SQL

kyvo_env_start "$meta_kyvo" shop "$KYVO_DB" "$KYVO_USER" "$KYVO_PASSWORD"
kyvo_env_odbc "$meta_driver" meta "UID=$KYVO_USER" "LogPath=$work_dir/zodbc.log" LogLevel=INFO
export KYVO_USER KYVO_PASSWORD KYVO_DB
