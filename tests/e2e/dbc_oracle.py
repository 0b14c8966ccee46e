#!/usr/bin/python3
"""Writes a DBC of awkward signals (extended multiplexing too) and random frames into DIR, and
what canmatrix, an independent decoder, makes of them: DIR/bus.dbc, DIR/frames.log (candump)
and DIR/expected.csv (time_s,direction,can_id,message,signal,value,unit,text, as tarv-cli
decode prints it). Exit status 77 when canmatrix is not installed.

Where canmatrix departs from the DBC conventions the DBC below keeps clear of it, and Tarv's
own tests hold the conventions: canmatrix looks value tables up by the physical value, not the
raw one (here every signal with a value table has factor 1 and offset 0, where both are the
same); it follows one chain of sub-multiplexors per frame (ExtendedMux has one switch on each
level); it gives the signals of a message it refuses to the message before; and it reads a
UTF-8 file as Latin-1 (the texts here are ASCII)."""
import os
import random
import sys

try:
    import canmatrix
    import canmatrix.formats
except ImportError:
    sys.exit(77)

DBC = """VERSION ""

NS_ :
	CM_
	VAL_
	SIG_VALTYPE_

BS_:

BU_: Ecu

BO_ 291 IntelPlain: 8 Ecu
 SG_ One : 0|1@1+ (1,0) [0|1] "" Ecu
 SG_ Seven : 1|7@1+ (1,0) [0|127] "" Ecu
 SG_ Twelve : 8|12@1+ (1,0) [0|4095] "" Ecu
 SG_ Sixteen : 20|16@1+ (1,0) [0|65535] "" Ecu
 SG_ ThirtyTwo : 32|32@1+ (1,0) [0|0] "" Ecu

BO_ 292 MotorolaPlain: 8 Ecu
 SG_ One : 7|1@0+ (1,0) [0|1] "" Ecu
 SG_ Seven : 6|7@0+ (1,0) [0|127] "" Ecu
 SG_ Twelve : 15|12@0+ (1,0) [0|4095] "" Ecu
 SG_ Sixteen : 19|16@0+ (1,0) [0|65535] "" Ecu
 SG_ ThirtyTwo : 39|32@0+ (1,0) [0|0] "" Ecu

BO_ 2566853172 SignedScaled: 8 Ecu
 SG_ Temp : 3|12@1- (0.5,-10) [0|0] "degC" Ecu
 SG_ Torque : 23|16@0- (0.01,0) [0|0] "Nm" Ecu
 SG_ Wide : 40|24@1- (2,100) [0|0] "" Ecu
 SG_ Tiny : 61|3@0- (1,0) [0|0] "" Ecu

BO_ 512 Wide64: 8 Ecu
 SG_ Counter : 0|64@1+ (1,0) [0|0] "" Ecu

BO_ 513 Wide64Motorola: 8 Ecu
 SG_ Counter : 7|64@0- (1,0) [0|0] "" Ecu

BO_ 514 FloatIntel: 8 Ecu
 SG_ Pressure : 0|32@1- (1,0) [0|0] "bar" Ecu
 SG_ Flow : 39|32@0- (2,1) [0|0] "l/min" Ecu

BO_ 515 DoubleMotorola: 8 Ecu
 SG_ Precise : 7|64@0- (1,0) [0|0] "" Ecu

BO_ 768 Multiplexed: 8 Ecu
 SG_ Page M : 0|4@1+ (1,0) [0|15] "" Ecu
 SG_ PageZero m0 : 8|16@1+ (1,0) [0|0] "" Ecu
 SG_ PageOne m1 : 8|16@1- (0.1,0) [0|0] "V" Ecu
 SG_ PageTwo m2 : 15|12@0+ (1,0) [0|0] "" Ecu
 SG_ Status : 56|8@1+ (1,0) [0|255] "" Ecu

BO_ 769 ExtendedMux: 8 Ecu
 SG_ Deep m2 : 16|16@1+ (0.5,0) [0|0] "" Ecu
 SG_ Service M : 0|8@1+ (1,0) [0|255] "" Ecu
 SG_ Sub m1M : 8|4@1+ (1,0) [0|15] "" Ecu
 SG_ Wide m3 : 32|16@1- (1,0) [0|0] "" Ecu
 SG_ Top m4 : 48|8@1+ (1,0) [0|255] "" Ecu
 SG_ Status : 56|8@1+ (1,0) [0|255] "" Ecu

SG_MUL_VAL_ 769 Sub Service 1-1;
SG_MUL_VAL_ 769 Deep Sub 2-3, 5-5;
SG_MUL_VAL_ 769 Wide Service 3-4, 6-9;
SG_MUL_VAL_ 769 Top Service 4-4;
SIG_VALTYPE_ 514 Pressure : 1;
SIG_VALTYPE_ 514 Flow : 1;
SIG_VALTYPE_ 515 Precise : 2;
VAL_ 768 Page 0 "Zero" 1 "One" 2 "Two" ;
VAL_ 768 Status 0 "Off" 1 "On" 255 "Fault" ;
"""

FRAMES = [(291, False), (292, False), (0x18FF1234, True), (512, False), (513, False),
          (514, False), (515, False), (768, False), (769, False)]


def main():
    out = sys.argv[1]
    rng = random.Random(7)
    with open(os.path.join(out, "bus.dbc"), "w") as f:
        f.write(DBC)
    db = canmatrix.formats.loadp_flat(os.path.join(out, "bus.dbc"))
    log = []
    expected = ["time_s,direction,can_id,message,signal,value,unit,text"]
    for i in range(400):
        can_id, extended = FRAMES[i % len(FRAMES)]
        data = bytearray(rng.getrandbits(8) for _ in range(8))
        if can_id == 768:
            data[0] = (data[0] & 0xF0) | rng.choice([0, 1, 2, 3])
            data[7] = rng.choice([0, 1, 255, 7])
        if can_id == 769:
            data[0] = rng.choice([0, 1, 1, 1, 2, 3, 4, 6, 9])
            data[1] = (data[1] & 0xF0) | rng.randrange(7)
        if can_id in (514, 515) and i % 3 == 0:  # finite floats too, not only random bits
            data[0:4] = bytearray(b"\x00\x00\xc0\x3f")
        time = 1700000000 + i / 100
        text_id = ("%08X" if extended else "%03X") % can_id
        log.append("(%.6f) can0 %s#%s" % (time, text_id, data.hex().upper()))
        frame = db.frame_by_id(canmatrix.ArbitrationId(can_id, extended=extended))
        decoded = frame.decode(data)
        mux = None
        for s in frame.signals:
            if s.is_multiplexer and not frame.is_complex_multiplexed:
                mux = decoded[s.name].raw_value
        for s in frame.signals:
            if frame.is_complex_multiplexed:
                # Switches down a chain, each signal by its own switch and ranges.
                if s.name not in decoded:
                    continue
            elif s.multiplex is not None and s.multiplex != "Multiplexor" and s.multiplex != mux:
                continue
            d = decoded[s.name]
            named = d.named_value if d.named_value is not None else ""
            if named == d.raw_value or not isinstance(named, str):
                named = ""
            expected.append("%.3f,Receive,%s,%s,%s,%s,%s,%s" % (
                i / 100, text_id, frame.name, s.name, repr(float(d.phys_value)),
                s.unit, named))
    with open(os.path.join(out, "frames.log"), "w") as f:
        f.write("\n".join(log) + "\n")
    with open(os.path.join(out, "expected.csv"), "w") as f:
        f.write("\n".join(expected) + "\n")


main()
