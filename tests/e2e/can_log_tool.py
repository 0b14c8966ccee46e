# python-can on Tarv's side of the interop tests: "read FILE" prints each message of a log as
# the candump line Tarv writes; "write IN OUT" writes the messages of candump log IN to OUT in
# the format of OUT's extension.
import sys, can
def line(m):
    ident = ("%08X" if m.is_extended_id else "%03X") % m.arbitration_id
    data = ("R%d" % m.dlc if m.dlc else "R") if m.is_remote_frame else bytes(m.data).hex().upper()
    return "(%.6f) tarv0 %s#%s%s" % (m.timestamp, ident, data, "" if m.is_rx else " T")
def reader(path):
    if path.endswith(".asc"):
        return can.ASCReader(path, relative_timestamp=False)
    return can.LogReader(path)
if sys.argv[1] == "read":
    for m in reader(sys.argv[2]):
        print(line(m))
elif sys.argv[1] == "write":  # write OUT from the candump lines of IN
    with can.Logger(sys.argv[3]) as out:
        for m in can.LogReader(sys.argv[2]):
            out.on_message_received(m)
