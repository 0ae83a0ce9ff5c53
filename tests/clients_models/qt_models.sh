#!/usr/bin/env bash
# Qt 5's QSqlQueryModel and QSqlTableModel through QODBC (python3-pyqt5.qtsql, libqt5sql5-odbc).
#   qt_models.sh DRIVER_SO KYVO_LOCAL_BIN
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/models_env.sh" "$1" "$2"
QT_QPA_PLATFORM=offscreen timeout 120 /usr/bin/python3 "$here/qt_models.py"
