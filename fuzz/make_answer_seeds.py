#!/usr/bin/env python3
# Writes the seeds of fuzz_answers into fuzz/corpus/answers: for each of its
# operations (and the layout scanner after them), the driver tests' sample
# answers in the target's framed form, and one whole line as it stands.
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def count_ops(source):
    """The entries of the kOps table in fuzz_answers.cpp: its commas outside
    brackets, comments and literals, plus a last entry without one."""
    start = re.search(r"const Op kOps\[\] = \{", source)
    if not start:
        sys.exit("make_answer_seeds: no kOps table in fuzz_answers.cpp")
    depth, count, pending, i = 0, 0, False, start.end()
    while i < len(source):
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            if i < 0:
                break
            continue
        if source.startswith("/*", i):
            i = source.find("*/", i)
            if i < 0:
                break
            i += 2
            continue
        if c in "\"'":
            i += 1
            while source[i] != c:
                i += 2 if source[i] == "\\" else 1
            pending, i = True, i + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return count + (1 if pending else 0)
            depth -= 1
        elif c == "," and depth == 0:
            count, pending, i = count + 1, False, i + 1
            continue
        if not c.isspace():
            pending = True
        i += 1
    sys.exit("make_answer_seeds: kOps table in fuzz_answers.cpp does not end")


# The scanner is the operation after the table's last one.
with open(os.path.join(HERE, "fuzz_answers.cpp")) as source:
    OPS = count_ops(source.read())
ANSWERS = [b"\x80\x80", b"ABCDEFGHIJKL", b"12.50", b"none", b"ABC;123456789012;",
           b";ITEMS-DB-2024-LONG-NAME;;12", b"20.00%; 9.00%;00.00%;05.00%;10.0 %", b"Cash",
           b"0123;1;0;1;0;1;1;0", b"0001;1;1;1;1", b"15-12-24 07:05:00", b"5;  Thank you  ;",
           b"\x85;1.5;-2;3e2;4;5;6;7;0.125", b"1;1;2;3.5;4;5.5;6;7.5;8;9.5;10;11.5",
           b"0000000100;0000000199", b"1;1;0;1;0;17;2.5;3.5", b"1;5;1.5;2.5;3.5;1;0;0;0;0;0;1",
           b"1;42;10.00;5.50;0.00;1;0;0;0;0;1;1", b"\x06" + b"0" + b"0", b"\x1d\x80\x80\x80\x80"]


def data_answer(seq, data):
    body = bytes([len(data) + 0x23, seq, ord("J")]) + data
    x = 0
    for b in body:
        x ^= b
    return b"\x02" + body + bytes([0x30 | (x >> 4), 0x30 | (x & 0x0F)]) + b"\x0a"


out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus", "answers")
os.makedirs(out, exist_ok=True)
for op in range(OPS + 1):
    for k in range(2):
        picked = [ANSWERS[(op * 3 + k * 7 + j) % len(ANSWERS)] for j in range(2)]
        with open(os.path.join(out, "op%02d-%d" % (op, k)), "wb") as f:
            f.write(bytes([op, 4 * k]) + b"\n".join(picked))
    with open(os.path.join(out, "op%02d-line" % op), "wb") as f:
        f.write(bytes([op, 1]) + b"\x04\x05" + data_answer(0x21, ANSWERS[op % len(ANSWERS)]))
