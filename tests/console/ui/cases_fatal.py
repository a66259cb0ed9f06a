# UI cases: errors the console cannot go on after (the dialog, the status, the file kept).
import os
import time

from ui.harness import (RETRY_LINE, case, check, labels, listdir, prepared, read, unprivileged,
                        whole_texts, write)


def fatal(c, text, close=False, title="Information"):
    dlg = c.wait_window(title, text)
    if close:
        c.close(title)
    else:
        c.click(title, "Exit")
    status = c.wait_exit()
    check(status == 101, "exit status %s" % status)
    check("Good bye...\n" in c.stdout(), "Good bye")
    return dlg


@case
def fatal_karvo_missing(c):
    os.unlink(os.path.join(c.prog, "karvo"))
    c.drop("a.xml", {"status": "0"})
    c.start()
    fatal(c, "Error: cannot execute karvo.\n./karvo: No such file or directory.\nIt must be in the "
             "same directory where pellin exists.")
    check(listdir(c.incoming) == ["a.xml"], listdir(c.incoming))


@case
def fatal_bad_config_line(c):
    c.write_conf("[pellin]\nthis is no key line\n")
    c.start()
    fatal(c, "Error loading configuration file \"karvo.conf\":\nError: ")
    check(not any(w["title"] == "Kalvex Pellin" for w in c.state()["windows"]),
          "main window never shown")


@case
def fatal_folder_key_missing_dialog_closed(c):
    c.write_conf("[pellin]\nGUI_FolderIncoming=%s\nGUI_FolderOK=%s\nGUI_FolderError=\n[FP1]\n"
                 "GUI_FolderError=\n" % (c.incoming, c.ok))
    c.start()
    fatal(c, "Error: \"GUI_FolderError\" section is empty or missing in both sections:\n"
             "[pellin] and [KalvexFP] of config file.\nPlease check and edit \"%s/karvo.conf\"\n"
             "or call your system administrator" % c.prog, close=True)


@case
def fatal_incoming_missing(c):
    os.rmdir(c.incoming)
    c.start()
    fatal(c, "Error: incoming folder \"%s\"\ndoes not exist or has wrong permissions." % c.incoming)


def log_file_not_regular(c, make):
    """Opening a FIFO as the log would wait for its other end, and a folder takes no line:
    the console stops with its dialog before any karvo starts, and Exit works."""
    make(c.log)
    c.drop("a.xml", {"status": "0"})
    c.start()
    fatal(c, 'Error: log file "%s"\nis not a file the console can append to and read back (a '
             'folder, FIFO, socket or block device)\nPlease check or call your system administrator.'
          % c.log)
    check(c.argv_log() == [] and listdir(c.incoming) == ["a.xml"], listdir(c.incoming))


@case
def fatal_log_file_is_a_fifo(c):
    log_file_not_regular(c, os.mkfifo)


@case
def fatal_log_file_is_a_folder(c):
    log_file_not_regular(c, os.mkdir)


@case
def log_replaced_by_a_folder_during_a_run_gives_no_row(c):
    """A log renamed away and replaced by a folder while karvo runs: the run gives no row of
    that folder, only the console's own saying how karvo ended, and the next tick stops the
    console with the log's dialog."""
    c.drop("a.xml", {"status": "0", "nolog": "1", "mv": "%s:%s" % (c.log, c.tmp + "/old.log"),
                     "mkdir": c.log})
    write(c.log, "")
    c.start()
    c.wait_window("Information", 'Error: log file "%s"\n' % c.log)
    rows = c.rows()
    check([r[2] for r in rows[1:]] == ['File "a.xml": karvo ended with exit status 0 and wrote no '
                                        'log line; moved to the success folder as "a.xml"'], rows)
    fatal(c, 'Error: log file "%s"\nis not a file the console can append to and read back' % c.log)


@case
def fatal_success_folder_is_incoming(c):
    c.write_conf(device_extra="GUI_FolderOK=%s\n" % c.incoming.rstrip("/"))
    c.drop("a.xml", {"status": "0"})
    c.start()
    fatal(c, "Error: \"GUI_FolderOK\" names the incoming folder \"%s\"." % c.incoming)
    check(c.argv_log() == [], "nothing run")


@case
def fatal_rename_in_incoming_fails(c):
    """As an unprivileged user: the success folder and the incoming folder become read-only
    during the run, so neither the move nor the .bak rename can happen."""
    c.drop("a.xml", {"status": "0", "chmod": "%s:555,%s:555" % (c.ok, c.incoming)})
    user = unprivileged(c)
    c.start(user=user)
    fatal(c, "FATAL !!!\nPermission denied\nThe \"a.xml\" file could not be renamed to\n"
             "\"a.xml.bak\". Remove or rename it manually")
    check(listdir(c.incoming) == ["a.xml"], listdir(c.incoming))


@case
def fatal_error_during_a_run_waits_for_karvo(c):
    """An error dialog raised while karvo prints ends the console only after karvo has ended
    and its command file has been filed, so it is never executed twice."""
    prepared(c, {"p.xml": {}})
    os.mkdir(c.incoming + "p.xml.tmp")  # the copy cannot be made
    go = c.start_held_run()
    c.choose_menu("Custom operations", "p")
    c.wait_window("Information", "Error: cannot copy \"user_commands/p.xml\"")
    c.click("Information", "Exit")
    time.sleep(1)
    check(c.proc.poll() is None, "console waits for karvo")
    write(go, "")
    check(c.wait_exit() == 101, "exit status 101")
    check(listdir(c.ok) == ["a.xml"], "the run's file is filed: %s" % listdir(c.incoming))


@case
def fatal_run_record_cannot_be_written(c):
    """Without its run record a killed console would execute its file again: a console that
    cannot write it executes nothing, whether that shows before a run or at the start."""
    user = unprivileged(c)
    record = os.path.join(c.prog, "pellin.run")
    want = ('Error: cannot write the run record\n"%s"\nError message: "%s"\nWithout it a '
            'command file could be executed twice, so none is executed.')
    # The record's place taken by a folder: the write before the run fails.
    os.mkdir(record)
    c.start(user=user)
    c.wait_rows(lambda r: len(r) >= 1, "start row")
    c.drop("a.xml", {"status": "0"})
    dlg = fatal(c, want % (record, "Is a directory"))
    check(whole_texts(dlg), "shown whole: %s" % dlg)
    check(listdir(c.incoming) == ["a.xml"] and c.argv_log() == [], listdir(c.incoming))
    os.rmdir(record)
    os.unlink(c.incoming + "a.xml")
    # A program folder the operator cannot write, as an install owned by root gives: said
    # at the start, before any file comes.
    if user:
        os.chown(c.prog, 0, 0)
    else:
        os.chmod(c.prog, 0o555)
    try:
        os.unlink(c.state_file)
        c.start(user=user)
        fatal(c, want % (record, "Permission denied"))
    finally:
        os.chmod(c.prog, 0o755)


@case
def fatal_run_record_cannot_be_removed(c):
    """A POS that writes every sale as a.xml, and a program folder that turns read-only
    during a run: the record that cannot be removed stops the console before the next file,
    and the next start does not take the new a.xml for the one that was printed."""
    user = unprivileged(c)
    record = os.path.join(c.prog, "pellin.run")
    go = c.tmp + "/go"
    c.drop("a.xml", {"status": "0", "hold": go, "log": "sale A"})
    c.drop("b.xml", {"status": "0", "log": "sale B"})
    c.start(user=user)
    c.wait_runs(1)
    c.wait(lambda st: os.path.exists(record) and read(record).split("\0")[3], "karvo in the record")
    os.chmod(c.prog, 0o555)
    try:
        write(go, "")
        dlg = fatal(c, 'Error: cannot remove the run record\n"%s"\nError message: "%s"\n'
                       'Left there it names a run that has ended, so no further command file '
                       'is executed.' % (record, "Permission denied"))
    finally:
        os.chmod(c.prog, 0o755)
    check(whole_texts(dlg), "shown whole: %s" % dlg)
    check(listdir(c.ok) == ["a.xml"] and listdir(c.incoming) == ["b.xml"], listdir(c.incoming))
    check(len(c.argv_log()) == 1, "nothing run after it: %s" % c.argv_log())
    c.drop("a.xml", {"status": "0", "log": "sale C"})
    os.unlink(c.state_file)
    c.start(user=user)
    rows = c.wait_rows(lambda r: len(r) >= 3, "the two sales run")
    check([r[2] for r in rows] == ["Start device FP1", "sale C", "sale B"], rows)
    check(listdir(c.err) == [] and len(listdir(c.ok)) == 3, listdir(c.err))
    log = read(c.log)
    check(all(log.count("\tsale %s\t" % s) == 1 for s in "ABC"), "each sale printed once:\n" + log)


@case
def fatal_cancel_of_retry_that_cannot_be_filed(c):
    """Cancel of a Retry whose file can be neither moved nor renamed: the one error dialog's
    Exit ends the console."""
    c.drop("a.xml", {"status": "39", "first": RETRY_LINE, "out": "stderr",
                     "chmod": "%s:555,%s:555" % (c.err, c.incoming)})
    user = unprivileged(c)
    c.start(user=user)
    c.wait_window("Information", RETRY_LINE)
    c.click("Information", "Cancel")
    text = ('FATAL !!!\nPermission denied\nThe "a.xml" file could not be renamed to\n'
            '"a.xml.bak". Remove or rename it manually')
    # Above the Retry dialog, which has the same title.
    dlg = c.wait(lambda st: next((w for w in st["windows"] if text in labels(w)), None),
                 "the error dialog")
    check(whole_texts(dlg), "shown whole: %s" % dlg)
    exit_button = [x for x in dlg["widgets"] if x["kind"] == "button" and x["label"] == "Exit"]
    c.click_at(exit_button[0]["cx"], exit_button[0]["cy"])
    status = c.wait_exit()
    check(status == 101, "exit status %s" % status)
    check(listdir(c.incoming) == ["a.xml"] and len(c.argv_log()) == 1, listdir(c.incoming))
