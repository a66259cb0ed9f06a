# UI cases: the console ended during a run, and started again after it was killed.
import os
import signal
import subprocess
import sys
import time

from ui.harness import EARLIER, case, check, listdir, prepared, read, whole_texts, write


WAITING = "Waiting for karvo to end...\nThe stop file was written: a long operation ends at its next step."


def ended_during_a_run(c, end, status):
    """The console is ended while karvo prints: it waits for karvo, files the command file
    by its status, and only then ends."""
    go = c.start_held_run()
    end()
    time.sleep(1)
    check(c.proc.poll() is None, "console waits for karvo")
    check(listdir(c.ok) == [] and listdir(c.incoming) == ["a.xml"], "not filed before its end")
    check(read(c.stop_file) == "\n", "stop file written for a long operation")
    write(go, "")
    check(c.wait_exit() == status, "exit status %s" % c.proc.returncode)
    check(listdir(c.ok) == ["a.xml"], "filed: %s" % listdir(c.incoming))
    check(c.stdout().endswith("Good bye...\n"), c.stdout()[-300:])


def signal_case(sig):
    def run(c):

        def end():
            c.proc.send_signal(sig)
            c.wait_window("Information", WAITING)
        ended_during_a_run(c, end, 128 + sig)
    run.__name__ = "ended_by_%s_during_a_run" % signal.Signals(sig).name.lower()
    case(run)


for _sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
    signal_case(_sig)


@case
def x_connection_lost_during_a_run(c):
    ended_during_a_run(c, lambda: c.x.close(), 1)


@case
def exit_from_error_dialog_stops_a_long_run(c):
    """Exit while a long operation runs: the stop file ends it at its next step, and the
    console says that it waits."""
    prepared(c, {"p.xml": {}})
    os.mkdir(c.incoming + "p.xml.tmp")  # the copy cannot be made
    c.drop("j.xml", {"first": "Downloading EJ", "wait_stop": c.stop_file, "sleep_ms": "1500"})
    c.start()
    c.wait_runs(1)
    c.choose_menu("Custom operations", "p")
    c.click("Information", "Exit")
    c.wait_window("Information", WAITING, timeout=10)
    check(c.wait_exit(timeout=10) == 101, "exit status %s" % c.proc.returncode)
    check(listdir(c.err) == ["j.xml"], "stopped run filed: %s" % listdir(c.incoming))


@case
def killed_console_does_not_run_the_file_again(c):
    """A console killed outright during a run: at the next start the file goes to the error
    folder with a row, and is not executed again; a file filed before is not touched."""
    go = c.tmp + "/go"
    c.drop("a.xml", {"status": "0"})
    c.drop("b.xml", {"status": "0", "hold": go})
    c.start()
    c.wait_runs(2)
    c.proc.kill()
    c.proc.wait()
    write(go, "")
    end = time.time() + 20
    while "done b.xml" not in read(c.log) and time.time() < end:
        time.sleep(0.05)
    check("done b.xml" in read(c.log), "karvo ended")
    os.unlink(c.state_file)
    c.write_conf(device_extra="[FP2]\nStopSync=%s\n" % c.stop_file)
    c.start("-d", "FP2")
    text = ('File "b.xml" was being executed when pellin ended and may have been printed: '
            'moved to the error folder as "b.xml", not executed again')
    rows = c.wait_rows(lambda r: len(r) >= 2, "rows after the restart")
    # The device is that of the run, not that of the console started since.
    check(rows[0][2:5] == [text, "b.xml", "FP1"] and rows[1][2] == "Start device FP2", rows)
    check(listdir(c.err) == ["b.xml"] and listdir(c.ok) == ["a.xml"], listdir(c.err))
    time.sleep(2.5)
    check(len(c.argv_log()) == 2, "not executed again: %s" % c.argv_log())


def killed_during_sale_a_then(c, put):
    """The console killed while karvo runs a.xml; put() once karvo has ended; the rows after
    the restart."""
    go = c.tmp + "/go"
    c.drop("a.xml", {"status": "0", "hold": go, "log": "sale A"})
    c.start()
    c.wait_runs(1)
    c.proc.kill()
    c.proc.wait()
    write(go, "")
    end = time.time() + 20
    while "sale A" not in read(c.log) and time.time() < end:
        time.sleep(0.05)
    put()
    os.unlink(c.state_file)
    c.start()
    return c.wait_rows(lambda r: len(r) >= 2, "rows after the restart")


def new_file_under_the_name_it_ran(c, put):
    rows = killed_during_sale_a_then(c, put)
    check([r[2] for r in rows] == ["Start device FP1", "sale C"], rows)
    check(listdir(c.ok) == ["a.xml"] and listdir(c.err) == [], listdir(c.err))
    check(len(c.argv_log()) == 2, "run once each: %s" % c.argv_log())


def same_file_under_the_name_it_ran(c, put):
    rows = killed_during_sale_a_then(c, put)
    text = ('File "a.xml" was being executed when pellin ended and may have been printed: '
            'moved to the error folder as "a.xml", not executed again')
    check([r[2] for r in rows] == [text, "Start device FP1"], rows)
    time.sleep(2.5)
    check(len(c.rows()) == 2 and len(c.argv_log()) == 1, "run once: %s" % c.argv_log())
    check(listdir(c.err) == ["a.xml"] and listdir(c.ok) == [], listdir(c.incoming))


@case
def killed_console_knows_the_file_it_ran_when_touched(c):
    """Killed during a sale: a backup tool's touch before the next start leaves it the file
    that may have been printed: filed as an error with its row, never printed again."""
    def touch():
        path = c.incoming + "a.xml"
        st = os.stat(path)
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns - 3600 * 10**9))
    same_file_under_the_name_it_ran(c, touch)


@case
def killed_console_knows_the_file_it_ran_written_again_in_place(c):
    """The same bytes written again in place: the same file."""
    def rewrite():
        path = c.incoming + "a.xml"
        data = read(path)
        time.sleep(0.05)  # another modification time
        with open(path, "r+") as f:
            f.write(data)
    same_file_under_the_name_it_ran(c, rewrite)


@case
def killed_console_knows_the_file_it_ran_renamed_over_with_its_bytes(c):
    """A copy of the same bytes renamed over it (a sync tool's way): the same file."""
    def rename_copy():
        path = c.incoming + "a.xml"
        write(c.tmp + "/a.copy", read(path))
        os.rename(c.tmp + "/a.copy", path)
    same_file_under_the_name_it_ran(c, rename_copy)


@case
def killed_console_runs_a_new_file_under_the_name_it_ran(c):
    """Killed during a sale: a new sale the POS writes under that name before the next
    start is not the file that may have been printed, and runs as usual."""
    new_file_under_the_name_it_ran(c, lambda: c.drop("a.xml", {"status": "0", "log": "sale C"}))


@case
def killed_console_runs_a_rewrite_as_long_with_its_time_set_back(c):
    """As on a file system that keeps whole seconds: a new sale written in place over the
    one that ran, as long and in the same second, differs from it only in its content, and
    runs as usual."""
    path = c.incoming + "a.xml"

    def rewrite():
        st = os.stat(path)
        with open(path, "r+") as f:
            text = f.read().replace("sale A", "sale C")
            f.seek(0)
            f.write(text)
            f.truncate()
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
        now = os.stat(path)
        check((now.st_ino, now.st_size, now.st_mtime_ns) == (st.st_ino, st.st_size, st.st_mtime_ns),
              "the same inode, size and time")
    new_file_under_the_name_it_ran(c, rewrite)


def filing_name(name):
    """The hidden name a command file has in the incoming folder while the console files it."""
    h = 14695981039346656037
    for b in name.encode():
        h = ((h ^ b) * 1099511628211) % 2**64
    return ".pellin-filing-%016x" % h


@case
def killed_while_filing_the_file_it_ran(c):
    """Killed while it filed a.xml, which then stands under its filing name: the next start
    files it as the file that may have been printed."""
    same_file_under_the_name_it_ran(
        c, lambda: os.rename(c.incoming + "a.xml", c.incoming + filing_name("a.xml")))


@case
def killed_while_filing_a_new_file_under_the_name_it_ran(c):
    """Killed while it filed the POS's new sale found under the name: the next start gives it
    its name back, and it runs."""
    def put():
        os.unlink(c.incoming + "a.xml")
        c.drop(filing_name("a.xml"), {"status": "0", "log": "sale C"})
    new_file_under_the_name_it_ran(c, put)


@case
def killed_while_filing_with_its_very_bytes_under_the_name(c):
    """Killed while it filed a.xml, and the POS's next sale, with the very same bytes, put under
    the name since: the file under the filing name is the one that ran, so the sale runs."""
    def put():
        path = c.incoming + "a.xml"
        data = read(path)
        os.rename(path, c.incoming + filing_name("a.xml"))
        write(path, data)
    killed_during_sale_a_then(c, put)
    rows = c.wait_rows(lambda r: len(r) >= 3, "the sale's own row")
    text = ('File "a.xml" was being executed when pellin ended and may have been printed: '
            'moved to the error folder as "a.xml", not executed again')
    check([r[2] for r in rows] == [text, "Start device FP1", "sale A"], rows)
    check(listdir(c.err) == ["a.xml"] and listdir(c.ok) == ["a.xml"], listdir(c.incoming))
    check(len(c.argv_log()) == 2, "run once each: %s" % c.argv_log())


@case
def restarted_console_waits_for_the_karvo_left_running(c):
    """A console killed during a run and started again at once: while the karvo it left
    runs, the new one says it waits and takes no file; then it files that file as
    interrupted and goes on."""
    go = c.tmp + "/go"
    c.drop("a.xml", {"status": "0", "hold": go})
    c.start()
    c.wait_runs(1)
    c.proc.kill()
    c.proc.wait()
    os.unlink(c.state_file)
    c.start()
    c.drop("b.xml", {"status": "0"})
    c.wait_window("Information", EARLIER % "a.xml")
    time.sleep(2.5)
    check(len(c.argv_log()) == 1, "nothing run meanwhile: %s" % c.argv_log())
    check(c.rows() == [] and listdir(c.incoming) == ["a.xml", "b.xml"], c.rows())
    write(go, "")
    c.wait(lambda st: listdir(c.ok) == ["b.xml"], "next file run after karvo ended")
    c.wait_no_window("Information")
    text = ('File "a.xml" was being executed when pellin ended and may have been printed: '
            'moved to the error folder as "a.xml", not executed again')
    rows = c.wait_rows(lambda r: len(r) >= 3, "rows after the wait")
    check([r[2] for r in rows] == [text, "Start device FP1", "done b.xml"], rows)
    check(listdir(c.err) == ["a.xml"] and len(c.argv_log()) == 2, c.argv_log())


@case
def process_id_taken_by_another_program_is_not_waited_for(c):
    # The pid now belongs to another program, one even given the same file.
    other = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(30)", "-f",
                              c.incoming + "a.xml"])
    try:
        c.drop("a.xml", {"status": "0"})
        with open(os.path.join(c.prog, "pellin.run"), "wb") as f:
            f.write(b"\0".join(x.encode() for x in (c.incoming, "a.xml", c.err,
                                                     str(other.pid))) + b"\0")
        c.start()
        rows = c.wait_rows(lambda r: len(r) >= 2, "rows at the start")
        check(rows[0][2].startswith('File "a.xml" was being executed') and
              rows[1][2] == "Start device FP1", rows)
        check(listdir(c.err) == ["a.xml"], listdir(c.err))
        time.sleep(2.5)
        check(c.argv_log() == [], "not executed again: %s" % c.argv_log())
    finally:
        other.kill()
        other.wait()


@case
def wait_for_karvo_left_running_can_be_left(c):
    """A restarted console waits for the karvo a killed one left running; Exit, or closing
    the dialog, ends it at once with the record kept, so the next start waits again."""
    name = "sale-%s.xml" % ("0123456789" * 12)
    go = c.tmp + "/go"
    c.drop(name, {"status": "0", "hold": go})
    c.start()
    c.wait_runs(1)
    c.proc.kill()
    c.proc.wait()
    try:
        for leave in (lambda: c.click("Information", "Exit"), lambda: c.close("Information")):
            os.unlink(c.state_file)
            c.start()
            dlg = c.wait_window("Information", EARLIER % name)
            check(whole_texts(dlg), "text shown whole: %s" % dlg)
            leave()
            check(c.wait_exit() == 0, "exit status %s" % c.proc.returncode)
            check(listdir(c.incoming) == [name] and listdir(c.err) == [], listdir(c.err))
            check(os.path.exists(os.path.join(c.prog, "pellin.run")), "record kept")
    finally:
        write(go, "")
    check(len(c.argv_log()) == 1, "not executed again: %s" % c.argv_log())


@case
def wait_for_karvo_when_ending_can_be_left(c):
    """Ended during a run, the console waits for karvo; Exit ends it at once, leaving the
    file and its record to the next start, which waits for that karvo and files it."""
    go = c.start_held_run()
    c.proc.send_signal(signal.SIGTERM)
    dlg = c.wait_window("Information", WAITING)
    check(whole_texts(dlg), "text shown whole: %s" % dlg)
    c.click("Information", "Exit")
    check(c.wait_exit() == 128 + signal.SIGTERM, "exit status %s" % c.proc.returncode)
    check(listdir(c.incoming) == ["a.xml"] and listdir(c.ok) == [], listdir(c.ok))
    os.unlink(c.state_file)
    c.start()
    c.wait_window("Information", EARLIER % "a.xml")
    write(go, "")
    rows = c.wait_rows(lambda r: len(r) >= 2, "rows after the wait")
    check(rows[0][2].startswith('File "a.xml" was being executed') and
          rows[1][2] == "Start device FP1", rows)
    check(listdir(c.err) == ["a.xml"] and len(c.argv_log()) == 1, c.argv_log())
