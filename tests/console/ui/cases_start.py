# UI cases: start-up (the command line, the device chosen and remembered, the folders made).
import os
import shutil
import stat
import subprocess

from ui.harness import case, check, expected_argv, read, write


@case
def usage_anywhere(c):
    """-h anywhere prints the usage and ends with 0 before any window exists."""
    for args in (["-h"], ["-d", "-h"], ["-v", "x", "--help"]):
        p = subprocess.run([os.path.join(c.prog, "pellin")] + args, capture_output=True,
                           text=True, env=dict(os.environ, DISPLAY=""), timeout=20)
        check(p.returncode == 0, "status %d for %s" % (p.returncode, args))
        check(p.stdout.startswith("Usage: pellin [-d deviceName | --device deviceName] [-v]\n"
                                  "Running pellin without -d option will defaults deviceName to "
                                  "\"KalvexFP\"\n\n  -d, --device"), p.stdout)
        check(p.stdout.endswith("Show debug messages.\nGood bye...\n"), p.stdout)


@case
def start_row_and_device_choice(c):
    """The first row is "Start device" with the chosen device, numbered 1."""
    c.write_conf(pellin_extra="", device_extra="\n[FP2]\n")
    c.start("-d", "FP2")
    rows = c.wait_rows(lambda r: len(r) >= 1, "first row")
    check(rows[0][0] == "1" and rows[0][2] == "Start device FP2", rows)
    combo = [x for x in c.main()["widgets"] if x["kind"] == "combo"][0]
    check(combo["items"] == ["FP1", "FP2"] and combo["active"] == "FP2", combo)
    check(not combo["sensitive"], "selector insensitive while polling")
    check(not c.button("Kalvex Pellin", "Start")["sensitive"], "Start insensitive")
    check(c.button("Kalvex Pellin", "Stop")["sensitive"], "Stop sensitive")


@case
def remembered_device_when_d_not_first(c):
    c.start("-v", "-d", "Shop2")
    rows = c.wait_rows(lambda r: len(r) >= 1, "first row")
    check(rows[0][2] == "Start device FP1", rows)
    check("Show verbose messages is set." in c.stdout(), "debug on")


@case
def device_selector_rewrites_only_device(c):
    real = os.path.join(c.tmp, "conf", "karvo.conf")
    text = ("# console and devices\n[pellin]\nGUI_DeviceName=FP1\n"
            "GUI_FolderIncoming=%s\nGUI_FolderOK=%s\nGUI_FolderError=%s\nGUI_LogFile=%s\n\n"
            "# first printer\n[FP1]\nPort=/dev/ttyS1\nBaudRate=9600\nGUI_SetSerial=1\n"
            "StopSync=%s\n\n[FP2]\nPort=/dev/ttyS9\nBaudRate=\nGUI_SetSerial=1\n"
            % (c.incoming, c.ok, c.err, c.log, c.stop_file))
    write(real, text, 0o640)
    link = os.path.join(c.prog, "karvo.conf")
    os.unlink(link)
    os.symlink(real, link)
    c.start()
    c.wait_rows(lambda r: len(r) >= 1, "first row")
    serial = os.path.join(c.prog, "serial.log")
    c.wait_file(serial)
    check(read(serial) == "/dev/ttyS1|9600\n", read(serial))
    c.click("Kalvex Pellin", "Stop")
    c.wait_rows(lambda r: len(r) >= 2, "stop row")
    c.choose_combo(1)
    c.wait(lambda st: [x for x in c.main(st)["widgets"] if x["kind"] == "combo"
                       and x["active"] == "FP2"], "FP2 chosen")
    check(read(real) == text, "nothing saved before Start")
    c.click("Kalvex Pellin", "Start")
    rows = c.wait_rows(lambda r: len(r) >= 3, "start row")
    check([r[2] for r in rows] == ["Start device FP1", "Stop device FP1", "Start device FP2"], rows)
    # The key-file writer may move blank lines next to section lines; nothing else changes.
    lines = [l for l in read(real).splitlines() if l.strip()]
    want = [l for l in text.replace("GUI_DeviceName=FP1", "GUI_DeviceName=FP2").splitlines()
            if l.strip()]
    check(lines == want, read(real))
    check(os.path.islink(link), "karvo.conf is still the symlink")
    check(stat.S_IMODE(os.stat(real).st_mode) == 0o640, oct(os.stat(real).st_mode))
    c.wait(lambda st: read(serial) == "/dev/ttyS1|9600\n/dev/ttyS9|\n", "set-up script for FP2")
    c.drop("a.xml", {"status": "0"})
    runs = c.wait_runs(1)
    check(runs[0] == expected_argv(c, "a.xml", device="FP2"), runs)


@case
def missing_folders_created_with_dialogs(c):
    for d in (c.ok, c.err):
        os.rmdir(d)
    shutil.rmtree(os.path.dirname(c.log))
    c.log = os.path.join(c.tmp, "log", "a", "b", "karvo.log")
    c.write_conf()
    c.start()
    for folder in (c.ok, c.err, os.path.dirname(c.log) + "/"):
        c.wait_window("Create folder", "I will try to create folder \"%s\"" % folder)
        check(not os.path.isdir(folder), "created only after Continue")
        c.click("Create folder", "Continue")
        c.wait_window("Create folder", "The folder \"%s\"\nwas created succesful" % folder)
        check(os.path.isdir(folder), folder)
        check(stat.S_IMODE(os.stat(folder).st_mode) == 0o755 & ~current_umask(), folder)
        c.click("Create folder", "OK")
    rows = c.wait_rows(lambda r: len(r) >= 1, "first row")
    check(rows[0][2] == "Start device FP1", rows)
    c.wait_file(c.log)


def current_umask():
    m = os.umask(0)
    os.umask(m)
    return m
