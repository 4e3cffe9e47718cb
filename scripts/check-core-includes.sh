#!/usr/bin/env bash
# parlio_core must stay free of Widgets: no core file may include a Widgets header.
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=(src/models src/services src/utils src/state src/localization src/theme src/branding engine)
existing=()
for d in "${dirs[@]}"; do [ -d "$d" ] && existing+=("$d"); done
hits=$(grep -rnE '#\s*include\s*[<"](QtWidgets/|QWidget|QApplication|QMainWindow|QLabel|QPushButton|QDialog|QLayout|QVBoxLayout|QHBoxLayout|QLineEdit|QScrollArea|QStyle|QAbstractItemView|QListView)' \
  --include='*.cpp' --include='*.h' "${existing[@]}" | grep -vE '_view\.(cpp|h):' || true)
if [ -n "$hits" ]; then
  echo "Widgets headers included by core files:"
  echo "$hits"
  exit 1
fi
