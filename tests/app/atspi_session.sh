#!/usr/bin/env bash
# Runs the GUI tests named by $2 on an X display of their own with an accessibility bus, as a
# desktop with a screen reader has them: a D-Bus session, at-spi2-core's bus, Xvfb.
# usage: atspi_session.sh APP_TESTS GTEST_FILTER WALKER
set -euo pipefail
tests=$1 filter=$2 walker=$3
for tool in dbus-run-session Xvfb /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "atspi_session: $tool is missing (scripts/setup)" >&2; exit 1; }
done
exec dbus-run-session -- bash -c '
  set -euo pipefail
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb=$!
  trap "kill $xvfb 2>/dev/null; rm -f $fifo" EXIT
  display=$(head -n 1 "$fifo")
  DISPLAY=":$display" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    TARV_ATSPI_WALKER="$3" "$1" --gtest_filter="$2"
' atspi_session "$tests" "$filter" "$walker"
