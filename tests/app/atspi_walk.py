"""An AT-SPI client, as a screen reader is one: finds the application of the given process on
the accessibility bus and walks its whole tree again and again for the given seconds, asking
each node its role, name, state and children. Exits 0 when it walked the window, 1 when it
never found the application, 2 when the application went away (crashed) under the walk."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find_app(pid, deadline):
    while time.time() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except gi.repository.GLib.Error:
                pass
        time.sleep(0.2)
    return None


def walk(node, depth):
    """Nodes visited; a node that went away while it was asked counts as none."""
    if node is None or depth > 60:
        return 0
    try:
        node.get_role_name()
        node.get_name()
        node.get_state_set()
        children = node.get_child_count()
    except gi.repository.GLib.Error:
        return 0
    seen = 1
    for i in range(min(children, 500)):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        seen += walk(child, depth + 1)
    return seen


def main():
    pid, seconds = int(sys.argv[1]), float(sys.argv[2])
    app = find_app(pid, time.time() + 20)
    if app is None:
        print("atspi_walk: the application never appeared on the bus")
        return 1
    walks, most = 0, 0
    end = time.time() + seconds
    while time.time() < end:
        most = max(most, walk(app, 0))
        walks += 1
        if find_app(pid, time.time() + 2) is None:
            print(f"atspi_walk: the application went away after {walks} walks")
            return 2
    print(f"atspi_walk: {walks} walks, {most} nodes at most")
    return 0 if walks > 0 and most > 20 else 1


if __name__ == "__main__":
    sys.exit(main())
