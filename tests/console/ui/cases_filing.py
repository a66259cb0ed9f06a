# UI cases: a run's command file filed by karvo's end, and the rows the table shows of it.
import os
import time

from ui.harness import RETRY_LINE, case, check, expected_argv, listdir, read, unprivileged, write


@case
def each_exit_status_filed(c):
    """0 goes to the success folder; 33, 38, 39 without a resume point and a signal to the
    error folder; one file per tick in name order; each log line becomes a row."""
    c.drop("a.XML", {"status": "0", "log": "Receipt printed"})
    c.drop("b.xml", {"status": "33"})
    c.drop("c.xml", {"status": "38"})
    c.drop("d.xml", {"status": "39", "first": "269 (0x010d) - Printer busy", "out": "stderr"})
    c.drop("e.xml", {"signal": "9", "nolog": "1"})
    write(c.incoming + "f.txt", "status=0\n")
    os.mkdir(c.incoming + "g.xml")
    os.symlink(c.incoming + "f.txt", c.incoming + "h.xml")
    c.start()
    runs = c.wait_runs(5)
    c.wait(lambda st: "e.xml" in listdir(c.err), "e.xml filed")
    check(runs == [expected_argv(c, n) for n in ("a.XML", "b.xml", "c.xml", "d.xml", "e.xml")],
          runs)
    check(listdir(c.ok) == ["a.XML"], listdir(c.ok))
    check(listdir(c.err) == ["b.xml", "c.xml", "d.xml", "e.xml"], listdir(c.err))
    check(set(listdir(c.incoming)) == {"f.txt", "g.xml", "h.xml"}, listdir(c.incoming))
    rows = c.wait_rows(lambda r: len(r) >= 6, "rows of five runs")
    check([r[2] for r in rows[1:]] == ["Receipt printed", "done b.xml", "done c.xml",
                                        "done d.xml", killed_row("e.xml", 9, "Killed")], rows)
    check([r[3] for r in rows[1:]] == ["a.XML", "b.xml", "c.xml", "d.xml", "e.xml"], rows)
    check(all(r[4] == "FP1" for r in rows[1:]), rows)
    check([r[0] for r in rows] == ["1", "2", "3", "4", "5", "6"], rows)
    time.sleep(2.5)
    check(len(c.argv_log()) == 5, "nothing else taken")


def killed_row(name, sig, text, folder="error"):
    return ('File "%s": karvo was ended by signal %d (%s); moved to the %s folder as "%s"'
            % (name, sig, text, folder, name))


def no_log_row(name, status, folder):
    return ('File "%s": karvo ended with exit status %d and wrote no log line; moved to the %s '
            'folder as "%s"' % (name, status, folder, name))


@case
def run_without_log_line_or_ended_by_signal_gets_a_row(c):
    """A run that writes no log line, or that a signal ends, gets a row naming the file, how
    karvo ended and where the file went; other runs only their log line's row."""
    cases = [  # file, directives, rows after the start row
        ("a.xml", {"signal": "9", "nolog": "1"}, [killed_row("a.xml", 9, "Killed")]),
        ("b.xml", {"signal": "15"}, ["done b.xml", killed_row("b.xml", 15, "Terminated")]),
        ("c.xml", {"status": "33", "nolog": "1"}, [no_log_row("c.xml", 33, "error")]),
        ("d.xml", {"status": "0", "nolog": "1"}, [no_log_row("d.xml", 0, "success")]),
        ("e.xml", {"status": "38"}, ["done e.xml"]),
    ]
    for name, directives, _ in cases:
        c.drop(name, directives)
    c.start()
    want = [r for _, _, rows in cases for r in rows]
    rows = c.wait_rows(lambda r: len(r) >= 1 + len(want), "rows of the runs", 60)
    check([r[2] for r in rows[1:]] == want, rows)
    check([r[3] for r in rows[1:]] == [n for n, _, rr in cases for _ in rr], rows)
    check(all(r[4] == "FP1" for r in rows[1:]), rows)
    check(listdir(c.ok) == ["d.xml"] and listdir(c.err) == ["a.xml", "b.xml", "c.xml", "e.xml"],
          (listdir(c.ok), listdir(c.err)))


@case
def collision_takes_a_new_name(c):
    write(c.ok + "a.xml", "old\n")
    c.drop("a.xml", {"status": "0"})
    c.start()
    c.wait(lambda st: len(listdir(c.ok)) == 2, "second a.xml in the success folder")
    names = listdir(c.ok)
    check(read(c.ok + "a.xml") == "old\n", "old file kept")
    other = [n for n in names if n != "a.xml"][0]
    check(len(other) == len("20240101-120000_a.xml") and other.endswith("_a.xml"), names)
    check("status=0" in read(c.ok + other), "moved file under the new name")


@case
def failed_move_goes_to_bak(c):
    away = c.tmp + "/ok.away"
    c.drop("a.xml", {"status": "0", "mv": c.ok.rstrip("/") + ":" + away})
    c.start()
    bak = c.wait(lambda st: [n for n in listdir(c.incoming) if n.endswith(".bak")], ".bak file")
    os.rename(away, c.ok.rstrip("/"))
    check(bak[0].endswith("_a.xml.bak") and len(bak[0]) == len("20240101-120000_a.xml.bak"), bak)
    check("a.xml" not in listdir(c.incoming), "original name gone")
    text = ('File "a.xml" could not be moved to the success folder: kept as "%s" in the '
            'incoming folder' % bak[0])
    rows = c.wait_rows(lambda r: len(r) >= 3, "rows of the run")
    check(rows[1][2:5] == [text, "a.xml", "FP1"] and rows[2][2] == "done a.xml", rows)
    c.drop("b.xml", {"status": "0"})
    c.wait(lambda st: "b.xml" in listdir(c.ok), "polling goes on")
    check(len(c.argv_log()) == 2, c.argv_log())


@case
def unwritable_success_folder_goes_to_bak(c):
    """As an unprivileged user: the success folder turns read-only during the run."""
    c.drop("a.xml", {"status": "0", "chmod": "%s:555" % c.ok})
    user = unprivileged(c)
    c.start(user=user)
    bak = c.wait(lambda st: [n for n in listdir(c.incoming) if n.endswith("_a.xml.bak")], ".bak")
    os.chmod(c.ok, 0o755)
    c.drop("b.xml", {"status": "0"})
    c.wait(lambda st: "b.xml" in listdir(c.ok), "polling goes on")
    check(bak, bak)


@case
def vanished_file_is_noted_not_fatal(c):
    """A command file removed by its writer before it is filed gives a row, and a Retry of
    a file removed meanwhile ends its Retry."""
    c.drop("a.xml", {"status": "0", "rm": c.incoming + "a.xml"})
    c.drop("z.xml", {"status": "39", "first": RETRY_LINE, "out": "stderr"})
    c.start()
    text = "File \"%sa.xml\" does not exist or cannot be read" % c.incoming
    c.wait_rows(lambda r: [text, "", "FP1"] in [x[2:] for x in r], "row of the vanished file")
    c.wait_window("Information", RETRY_LINE)
    os.unlink(c.incoming + "z.xml")
    c.click("Information", "Retry")
    text = "File \"%sz.xml\" does not exist or cannot be read" % c.incoming
    c.wait_rows(lambda r: any(x[2] == text for x in r), "row of the vanished retry file")
    c.drop("b.xml", {"status": "0"})
    c.wait(lambda st: "b.xml" in listdir(c.ok), "Retry cleared, next file taken")
    runs = c.argv_log()
    check([r[-3] for r in runs] == [c.incoming + n for n in ("a.xml", "z.xml", "z.xml", "b.xml")],
          runs)
    check(c.proc.poll() is None, "still running")


@case
def operation_text_in_the_printers_code_page(c):
    """The code page's text converted; UTF-8, as karvo writes a UTF-8 command file's texts,
    shown as written."""
    c.write_conf(device_extra="CodePage=1251\n")
    cases = [  # log text as karvo wrote it, the Operation column
        ("Продажба 1042".encode("cp1251") + b"\x98", "Продажба 1042\ufffd"),
        ('Unknown command "Продажба".'.encode(), 'Unknown command "Продажба".'),
        ("Кафе Café".encode(), "Кафе Café"),
    ]
    for i, (text, _) in enumerate(cases):
        c.drop("%c.xml" % (ord("a") + i), {"status": "0", "log_hex": text.hex()})
    c.start()
    rows = c.wait_rows(lambda r: len(r) >= 1 + len(cases), "rows of the runs")
    check([r[2] for r in rows[1:]] == [shown for _, shown in cases], rows)


REPLACED = ('File "%s" was replaced since karvo started on it: the new file stays in the '
            'incoming folder and runs in its turn, from its start')


@case
def dev_null_as_the_log_of_a_shop_that_keeps_none(c):
    """GUI_LogFile=/dev/null: files run and are filed as usual; nothing is read back, and the
    row says so rather than that karvo wrote no log line."""
    c.log = "/dev/null"
    c.write_conf()
    c.drop("a.xml", {"status": "0"})
    c.start()
    c.wait(lambda st: "a.xml" in listdir(c.ok), "a.xml filed")
    rows = c.wait_rows(lambda r: len(r) >= 2, "row of the run")
    check([r[2] for r in rows[1:]] == ['File "a.xml": karvo ended with exit status 0; the log is '
                                        'a device, nothing is read back; moved to the success '
                                        'folder as "a.xml"'], rows)
    check(c.proc.poll() is None and not c.windows("Information"), "the console goes on")


@case
def file_left_with_its_own_bytes_during_its_run_is_filed_once(c):
    """While karvo prints a sale, a backup tool touches the file, writes its own bytes again
    in place or renames a copy of them over it: it is still the file that ran, filed once by
    its end with one row, and never printed again. A file as long whose bytes differ, with
    its time set back, is another sale and runs in its turn."""
    for name, how in (("a.xml", "touch"), ("b.xml", "rewrite"), ("c.xml", "mv")):
        path = c.incoming + name
        directives = {"status": "0", "log": "sale " + name}
        directives[how] = path if how != "mv" else "%s:%s" % (c.tmp + "/" + name, path)
        c.drop(name, directives)
        if how == "mv":
            write(c.tmp + "/" + name, read(path))
    path = c.incoming + "d.xml"
    new = c.tmp + "/d.new"
    c.drop("d.xml", {"status": "0", "log": "sale C", "mv": "%s:%s" % (new, path)})
    write(new, read(path).replace("sale C", "sale D").replace("mv=", "xx="))  # as long
    st = os.stat(path)
    os.utime(new, ns=(st.st_atime_ns, st.st_mtime_ns))
    c.start()
    rows = c.wait_rows(lambda r: len(r) >= 7, "rows of five runs")
    time.sleep(2.5)  # a tick that ran a file again would add a row
    rows = c.rows()
    check([r[2] for r in rows[1:]] == ["sale a.xml", "sale b.xml", "sale c.xml",
                                        REPLACED % "d.xml", "sale C", "sale D"], rows)
    check(len(c.argv_log()) == 5, c.argv_log())
    check(listdir(c.ok) == ["a.xml", "b.xml", "c.xml", "d.xml"] and listdir(c.err) == [],
          listdir(c.ok))
    check("sale D" in read(c.ok + "d.xml"), "the new d.xml filed by its own run")


@case
def file_replaced_during_its_run_stays_and_runs_next(c):
    """A POS that renames a new sale onto the name while karvo runs the old one: the new
    file is neither filed by the old one's end nor resumed at its resume point; it runs
    next, from its start, and is filed by its own end."""
    for name, directives in (("a.xml", {"status": "0"}),
                             ("b.xml", {"status": "39", "first": RETRY_LINE, "out": "stderr"})):
        new = c.tmp + "/" + name + ".new"
        write(new, "status=0\nlog=new %s\n" % name)
        c.drop(name, dict(directives, log="old " + name, mv="%s:%s" % (new, c.incoming + name)))
    # A smaller name that comes during b.xml's run runs before the new b.xml.
    write(c.tmp + "/0.new", "status=0\nlog=new 0.xml\n")
    with open(c.incoming + "b.xml", "a") as f:
        f.write("mv2=%s:%s\n" % (c.tmp + "/0.new", c.incoming + "0.xml"))
    c.start()
    rows = c.wait_rows(lambda r: len(r) >= 8, "rows of five runs")
    check([r[2] for r in rows[1:]] == [REPLACED % "a.xml", "old a.xml", "new a.xml",
                                        REPLACED % "b.xml", "old b.xml", "new 0.xml",
                                        "new b.xml"], rows)
    check(rows[1][3:] == ["a.xml", "FP1"], rows)
    check(c.argv_log() == [expected_argv(c, n)
                           for n in ("a.xml", "a.xml", "b.xml", "0.xml", "b.xml")], c.argv_log())
    check(listdir(c.ok) == ["0.xml", "a.xml", "b.xml"] and listdir(c.err) == [], listdir(c.err))
    check(all("log=new" in read(c.ok + n) for n in ("a.xml", "b.xml")), "the new files filed")
    check(not c.windows("Information"), "no Retry for a file that did not run")


@case
def file_replaced_while_retry_is_offered_runs_from_its_start(c):
    """A new sale put under the name while Retry is offered: Retry runs it from its start,
    and Cancel leaves it to run next; neither files it by the other file's run."""
    for name in ("a.xml", "b.xml"):
        c.drop(name, {"status": "39", "first": RETRY_LINE, "out": "stderr"})
    c.start()
    for name, answer in (("a.xml", "Retry"), ("b.xml", "Cancel")):
        c.wait_window("Information", RETRY_LINE)
        c.drop(name, {"status": "0", "log": "new " + name})
        c.click("Information", answer)
        c.wait(lambda st: name in listdir(c.ok), "%s filed by its own run" % name)
    check(c.argv_log() == [expected_argv(c, n) for n in ("a.xml", "a.xml", "b.xml", "b.xml")],
          c.argv_log())
    rows = c.wait_rows(lambda r: len(r) >= 7, "rows of four runs")
    # Cancel answers within the run, before its log row.
    check([r[2] for r in rows[1:]] == ["done a.xml", REPLACED % "a.xml", "new a.xml",
                                        REPLACED % "b.xml", "done b.xml", "new b.xml"], rows)
    check(listdir(c.err) == [], listdir(c.err))
