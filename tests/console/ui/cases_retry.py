# UI cases: Retry (the file rerun from its resume point), Cancel, and Stop meanwhile.
import os
import signal
import time

from ui.harness import RETRY_LINE, case, check, expected_argv, listdir, write


@case
def retry_runs_same_file_first(c):
    c.drop("z.xml", {"status": "39", "first": RETRY_LINE, "out": "stderr", "status_c": "0",
                     "hold": c.tmp + "/go"})
    c.start()
    c.wait_runs(1)
    c.drop("a.xml", {"status": "0"})
    write(c.tmp + "/go", "")
    dlg = c.wait_window("Information", RETRY_LINE)
    check([x["label"] for x in dlg["widgets"] if x["kind"] == "button"] == ["Cancel", "Retry"]
          or [x["label"] for x in dlg["widgets"] if x["kind"] == "button"] == ["Retry", "Cancel"],
          dlg)
    check("z.xml" in listdir(c.incoming), "file waits in the incoming folder")
    c.click("Information", "Retry")
    runs = c.wait_runs(3)
    check(runs[1] == expected_argv(c, "z.xml", resume=12), runs)
    check(runs[2] == expected_argv(c, "a.xml"), runs)
    c.wait(lambda st: listdir(c.ok) == ["a.xml", "z.xml"], "both filed")
    rows = c.wait_rows(lambda r: len(r) >= 4, "rows")
    check([r[2] for r in rows] == ["Start device FP1", "done z.xml", "done z.xml", "done a.xml"],
          rows)
    check(c.button("Kalvex Pellin", "Stop")["sensitive"], "polling again")


def retry_then(c, answer):
    c.drop("z.xml", {"status": "39", "first": RETRY_LINE, "out": "stderr", "status_c": "0"})
    c.start()
    c.wait_window("Information", RETRY_LINE)
    answer()
    c.wait(lambda st: listdir(c.err) == ["z.xml"], "z.xml in the error folder")
    c.wait_no_window("Information")
    time.sleep(2.5)
    check(len(c.argv_log()) == 1, "not run again: %s" % c.argv_log())
    check(c.button("Kalvex Pellin", "Stop")["sensitive"], "polling again")
    rows = c.rows()
    check([r[2] for r in rows] == ["Start device FP1", "done z.xml"], rows)


@case
def retry_cancel_files_to_error(c):
    retry_then(c, lambda: c.click("Information", "Cancel"))


@case
def retry_dialog_closed_acts_as_cancel(c):
    retry_then(c, lambda: c.close("Information"))


@case
def retry_pending_refuses_exit(c):
    """Stop pressed after Retry, before its rerun: the file still awaits its resume point, so
    Exit and closing the window are refused and the device selector waits."""
    c.drop("z.xml", {"status": "39", "first": RETRY_LINE, "out": "stderr", "status_c": "0"})
    c.start()
    c.click("Information", "Retry")
    c.click("Kalvex Pellin", "Stop")
    st = c.wait(lambda st: c.button("Kalvex Pellin", "Start", st)["sensitive"] and st,
                "stopped, Start usable")
    check(len(c.argv_log()) == 1, "stopped before the rerun: %s" % c.argv_log())
    combo = lambda st: [x for x in c.main(st)["widgets"] if x["kind"] == "combo"][0]
    check(not combo(st)["sensitive"], "selector waits for the Retry")
    check(not c.button("Kalvex Pellin", "Exit", st)["sensitive"], "Exit waits for the Retry")
    c.close("Kalvex Pellin")
    c.wait(lambda st: "Minimize main window." in c.stdout(), "minimised")
    time.sleep(0.3)
    check(c.proc.poll() is None, "still running")
    c.click("Kalvex Pellin", "Start")
    runs = c.wait_runs(2)
    check(runs[1] == expected_argv(c, "z.xml", resume=12), runs)
    c.wait(lambda st: listdir(c.ok) == ["z.xml"], "filed after the Retry")
    c.click("Kalvex Pellin", "Stop")
    c.wait(lambda st: combo(st)["sensitive"], "selector usable once the file is filed")
    c.click("Kalvex Pellin", "Exit")
    check(c.wait_exit() == 0, "ends with 0")


def stopped_run_then(c, answer):
    """Stop pressed during a run that then offers Retry."""
    go = c.tmp + "/go"
    c.drop("z.xml", {"status": "39", "first": RETRY_LINE, "out": "stderr", "status_c": "0",
                     "hold": go})
    c.start()
    c.wait_runs(1)
    c.click("Kalvex Pellin", "Stop")
    c.wait_rows(lambda r: len(r) >= 2, "stop row")
    write(go, "")
    c.click("Information", answer)
    c.wait_no_window("Information")


@case
def retry_after_stop_restarts_polling(c):
    """Retry is the operator's answer to rerun the file: polling starts again for it."""
    stopped_run_then(c, "Retry")
    runs = c.wait_runs(2)
    check(runs[1] == expected_argv(c, "z.xml", resume=12), runs)
    c.wait(lambda st: listdir(c.ok) == ["z.xml"], "filed after the Retry")
    c.wait(lambda st: c.button("Kalvex Pellin", "Stop", st)["sensitive"], "polling on")


@case
def cancel_after_stop_keeps_the_stop(c):
    stopped_run_then(c, "Cancel")
    c.wait(lambda st: listdir(c.err) == ["z.xml"], "z.xml in the error folder")
    c.wait(lambda st: c.button("Kalvex Pellin", "Start", st)["sensitive"], "stopped, Start usable")
    c.drop("a.xml", {"status": "0"})
    time.sleep(2.5)
    check(len(c.argv_log()) == 1, "nothing taken while stopped")
    check(not c.button("Kalvex Pellin", "Stop")["sensitive"], "Stop insensitive")


@case
def ended_while_retry_waits_files_by_status(c):
    """A signal while the Retry dialog is open, or while the Retry waits after Stop: the
    file's status is known, so it is filed by it before the console ends, and the next
    start finds nothing to recover."""
    cases = [(signal.SIGTERM, False), (signal.SIGHUP, False), (signal.SIGINT, False),
             (signal.SIGTERM, True)]
    for i, (sig, pending) in enumerate(cases):
        name = "z%d.xml" % i
        c.drop(name, {"status": "39", "first": RETRY_LINE, "out": "stderr"})
        if os.path.exists(c.state_file):
            os.unlink(c.state_file)
        c.start()
        c.wait_window("Information", RETRY_LINE)
        if pending:
            c.click("Information", "Retry")
            c.click("Kalvex Pellin", "Stop")
            c.wait(lambda st: c.button("Kalvex Pellin", "Start", st)["sensitive"], "stopped")
        c.proc.send_signal(sig)
        check(c.wait_exit() == 128 + sig, "%s: exit status %s" % (sig, c.proc.returncode))
        check(listdir(c.err) == ["z%d.xml" % j for j in range(i + 1)], listdir(c.incoming))
        check(listdir(c.incoming) == [], listdir(c.incoming))
        check(not os.path.exists(os.path.join(c.prog, "pellin.run")), "no record left")
    check(len(c.argv_log()) == len(cases), "each file run once: %s" % c.argv_log())
