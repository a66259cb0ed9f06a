# UI cases: the progress dialog and its Cancel, which writes the stop file.
import os
import time

from ui.harness import case, check, labels, listdir, read, write


@case
def counter_progress_cancel_writes_stop_file(c):
    c.drop("j.xml", {"progress": "counter", "steps": "600", "delay_ms": "50",
                     "title": "Downloading EJ report", "stop": c.stop_file})
    c.start()
    dlg = c.wait(lambda st: (lambda w: w if w and any(
        x["kind"] == "progress" and x["text"] not in ("", "0") for x in w["widgets"]) else None)(
        c.find_window(st, "Downloading EJ report")), "counter progress")
    check("Progress" in labels(dlg), labels(dlg))
    text = [x for x in dlg["widgets"] if x["kind"] == "progress"][0]["text"]
    check(text.isdigit() and int(text) % 256 == 0, text)
    check(not os.path.exists(c.stop_file), "no stop file yet")
    c.click("Downloading EJ report", "gtk-cancel")
    c.wait(lambda st: "j.xml" in listdir(c.err), "stopped run filed in the error folder")
    check(read(c.stop_file) == "\n", repr(read(c.stop_file)))
    c.wait_no_window("Downloading EJ report")
    check("User break" in c.stdout(), "karvo saw the stop file")


@case
def percent_progress_cancel_writes_stop_file(c):
    c.drop("s.xml", {"progress": "pct", "steps": "400", "delay_ms": "50",
                     "title": "Synchronizing items", "stop": c.stop_file})
    c.start()
    c.wait(lambda st: (lambda w: w and any(x["kind"] == "progress" and x["text"].endswith(" %")
                                           and x["text"] != "0 %" for x in w["widgets"]))(
        c.find_window(st, "Synchronizing items")), "percent progress")
    c.close("Synchronizing items")
    c.wait(lambda st: "s.xml" in listdir(c.err), "stopped run filed")
    check(read(c.stop_file) == "\n", "stop file")
    c.wait_no_window("Synchronizing items")


@case
def percent_at_100_cancel_leaves_stop_file_to_run_end(c):
    go = c.tmp + "/go"
    c.drop("s.xml", {"progress": "pct", "steps": "4", "delay_ms": "20", "title": "Sync",
                     "stop": c.stop_file, "hold": go})
    c.start()
    c.wait(lambda st: (lambda w: w and any(x["kind"] == "progress" and x["text"] == "100 %"
                                           for x in w["widgets"]))(c.find_window(st, "Sync")),
           "100 %")
    c.click("Sync", "gtk-cancel")
    c.wait_no_window("Sync")
    time.sleep(0.3)
    check(not os.path.exists(c.stop_file), "no stop file at 100 %")
    write(go, "")
    c.wait(lambda st: "s.xml" in listdir(c.ok), "run ends normally")
    check(read(c.stop_file) == "\n", "stop file written at the end of the run")


@case
def no_progress_no_stop_file(c):
    c.drop("a.xml", {"status": "0", "first": "Printing"})
    c.start()
    c.wait(lambda st: "a.xml" in listdir(c.ok), "filed")
    check(not os.path.exists(c.stop_file), "no stop file")
