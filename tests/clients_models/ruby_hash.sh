#!/usr/bin/env bash
# Debian's ruby-odbc: each_hash and fetch_hash.
#   ruby_hash.sh DRIVER_SO KYVO_LOCAL_BIN
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/models_env.sh" "$1" "$2"
# Debian 12's odbc.so for Ruby does not start unless the Driver Manager's libraries are loaded
# first; see docs/clients.md. A preload already set (the sanitizer stage's) stays first.
LD_PRELOAD="${LD_PRELOAD:+$LD_PRELOAD:}libodbc.so.2:libodbcinst.so.2" timeout 120 ruby "$here/ruby_hash.rb"
