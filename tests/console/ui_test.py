# UI tests of pellin under Xvfb, driven as an operator would: xdotool clicks buttons and
# menu items, a WM_DELETE_WINDOW message closes windows, and a GTK module (probe.c) reports
# what the window shows. Each case runs in its own folder with its own X server.
#   ui_test.py --list     names of the cases
#   ui_test.py CASE       runs one case; exit 0 pass, 1 fail, 77 skipped
#   ui_test.py --screenshot FILE   saves the console with a few rows (real karvo, emulator)
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = {}
SKIP = 77


def case(fn):
    CASES[fn.__name__] = fn
    return fn


class Skip(Exception):
    pass


class Fail(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Fail(what)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def write(path, text, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)


class Xvfb:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        data = b""
        end = time.time() + 20
        while not data.endswith(b"\n") and time.time() < end:
            chunk = os.read(r, 64)
            if not chunk:
                break
            data += chunk
        os.close(r)
        if not data.strip():
            raise Skip("Xvfb did not start")
        self.display = ":" + data.decode().strip()

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Console:
    """A pellin copy in its own folder, with a fake karvo and its folders."""

    def __init__(self, tmp, xvfb):
        self.tmp = tmp
        self.x = xvfb
        self.prog = os.path.join(tmp, "prog")
        self.incoming = os.path.join(tmp, "in") + "/"
        self.ok = os.path.join(tmp, "ok") + "/"
        self.err = os.path.join(tmp, "err") + "/"
        self.log = os.path.join(tmp, "log", "karvo.log")
        self.stop_file = os.path.join(tmp, "stop", "FP1.stop")
        self.state_file = os.path.join(tmp, "state.json")
        self.stdout_file = os.path.join(tmp, "stdout.txt")
        self.proc = None
        os.makedirs(self.prog)
        shutil.copy2(os.environ["PELLIN_BIN"], os.path.join(self.prog, "pellin"))
        self.install_fake_karvo()
        write(os.path.join(self.prog, "set_com_port.sh"),
              "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> \"$(dirname \"$0\")/serial.log\"\n",
              0o755)
        for d in (self.incoming, self.ok, self.err, os.path.dirname(self.log),
                  os.path.dirname(self.stop_file)):
            os.makedirs(d, exist_ok=True)
        self.write_conf()

    def install_fake_karvo(self):
        body = read(os.path.join(HERE, "fake_karvo.py"))
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        write(os.path.join(self.prog, "karvo"), "#!%s\n%s" % (python, body), 0o755)

    def write_conf(self, text=None, device_extra="", pellin_extra=""):
        if text is None:
            text = ("# console and devices\n[pellin]\nGUI_DeviceName=FP1\n"
                    "GUI_FolderIncoming=%s\nGUI_FolderOK=%s\nGUI_FolderError=%s\n"
                    "GUI_LogFile=%s\n%s\n[FP1]\nStopSync=%s\n%s"
                    % (self.incoming, self.ok, self.err, self.log, pellin_extra,
                       self.stop_file, device_extra))
        write(os.path.join(self.prog, "karvo.conf"), text)

    # -- running -----------------------------------------------------------------------
    def start(self, *args, verbose=True, user=None):
        env = dict(os.environ)
        env["DISPLAY"] = self.x.display
        env["GTK_MODULES"] = os.environ["PELLIN_PROBE"]
        env["PELLIN_PROBE_OUT"] = self.state_file
        env.pop("XAUTHORITY", None)
        # GTK's own allocations are never freed; only real sanitizer errors count.
        if "detect_leaks" not in env.get("ASAN_OPTIONS", ""):
            env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        argv = [os.path.join(self.prog, "pellin")] + list(args)
        if verbose and "-v" not in args:
            argv.append("-v")
        if user:
            argv = ["setpriv", "--reuid=%s" % user, "--regid=%s" % user, "--clear-groups",
                    "--"] + argv
        self.out = open(self.stdout_file, "w")
        self.proc = subprocess.Popen(argv, stdout=self.out, stderr=subprocess.STDOUT,
                                     cwd=self.tmp, env=env)
        return self

    def stdout(self):
        self.out.flush()
        return read(self.stdout_file)

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Fail("pellin did not end")

    def stop_process(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    # -- what the operator sees -----------------------------------------------------------
    def state(self):
        try:
            return json.loads(read(self.state_file))
        except (OSError, ValueError):
            return {"windows": []}

    def wait(self, pred, what, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            if self.proc.poll() is not None and self.proc.returncode is not None:
                v = pred(self.state())
                if v:
                    return v
                raise Fail("pellin ended (%s) while waiting for %s\n%s"
                           % (self.proc.returncode, what, self.stdout()[-3000:]))
            v = pred(self.state())
            if v:
                return v
            time.sleep(0.05)
        raise Fail("timed out waiting for %s\nstate: %s\nstdout: %s"
                   % (what, json.dumps(self.state())[:3000], self.stdout()[-3000:]))

    def windows(self, title=None):
        return [w for w in self.state()["windows"]
                if title is None or w["title"] == title]

    @staticmethod
    def find_window(state, title):
        for w in state["windows"]:
            if w["title"] == title:
                return w
        return None

    def wait_window(self, title, text=None, timeout=30):
        def pred(st):
            w = self.find_window(st, title)
            if w and (text is None or text in labels(w)):
                return w
            return None
        return self.wait(pred, "window %r%s" % (title, " with %r" % text if text else ""),
                         timeout)

    def wait_no_window(self, title, timeout=30):
        self.wait(lambda st: self.find_window(st, title) is None, "no window %r" % title,
                  timeout)

    def main(self, st=None):
        return self.find_window(st or self.state(), "Kalvex Pellin")

    def rows(self, st=None):
        w = self.main(st)
        if not w:
            return []
        for x in w["widgets"]:
            if x["kind"] == "table":
                return x["rows"]
        return []

    def wait_rows(self, pred, what, timeout=30):
        return self.wait(lambda st: pred(self.rows(st)) and self.rows(st), what, timeout)

    def button(self, title, label, st=None):
        w = self.find_window(st or self.state(), title)
        if not w:
            return None
        for x in w["widgets"]:
            if x["kind"] == "button" and x["label"] == label:
                return x
        return None

    def click_at(self, x, y):
        env = dict(os.environ, DISPLAY=self.x.display)
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env,
                       check=True)

    def click(self, title, label, timeout=30):
        b = self.wait(lambda st: (lambda b: b if b and b["sensitive"] and b["mapped"] else None)(
            self.button(title, label, st)), "button %r in %r" % (label, title), timeout)
        self.click_at(b["cx"], b["cy"])

    def close(self, title, timeout=30):
        w = self.wait_window(title, timeout=timeout)
        env = dict(os.environ, DISPLAY=self.x.display)
        subprocess.run([os.environ["PELLIN_XTOOL"], "close", str(w["xid"])], env=env, check=True)

    def menu_item(self, st, label, top=None):
        for w in st["windows"]:
            if top is not None and w["title"] != top:
                continue
            for x in w["widgets"]:
                if x["kind"] == "menuitem" and x["label"] == label and x["mapped"]:
                    return x
        return None

    def choose_menu(self, top, label):
        m = self.wait(lambda st: self.menu_item(st, top, "Kalvex Pellin"), "menu %r" % top)
        self.click_at(m["cx"], m["cy"])
        item = self.wait(lambda st: (lambda i: i if i and i is not m else None)(
            self.menu_item(st, label)) if label != top else None, "menu item %r" % label)
        self.click_at(item["cx"], item["cy"])

    def choose_combo(self, index):
        combo = self.wait(lambda st: [x for x in self.main(st)["widgets"]
                                      if x["kind"] == "combo" and x["sensitive"]],
                          "sensitive device selector")[0]
        self.click_at(combo["cx"], combo["cy"])

        def popup_items(st):
            for w in st["windows"]:
                if w["type"] == "GtkWindow" and w["title"] == "":
                    items = [x for x in w["widgets"] if x["kind"] == "menuitem" and x["mapped"]]
                    if len(items) > index:
                        return items
            return None
        items = self.wait(popup_items, "device selector popup")
        self.click_at(items[index]["cx"], items[index]["cy"])

    def argv_log(self):
        path = os.path.join(self.prog, "argv.log")
        if not os.path.exists(path):
            return []
        return [json.loads(l) for l in read(path).splitlines() if l.strip()]

    def wait_runs(self, n, timeout=60):
        self.wait(lambda st: len(self.argv_log()) >= n, "%d runs of karvo" % n, timeout)
        return self.argv_log()

    def start_held_run(self):
        """Starts the console on a.xml, whose karvo waits until the returned file exists."""
        go = self.tmp + "/go"
        self.drop("a.xml", {"status": "0", "hold": go})
        self.start()
        self.wait_runs(1)
        return go

    def drop(self, name, directives):
        """Places a command file the way another application does: write, then rename."""
        tmp = self.incoming + name + ".part"
        write(tmp, "".join("%s=%s\n" % kv for kv in directives.items()))
        os.rename(tmp, self.incoming + name)

    def wait_file(self, path, timeout=30):
        self.wait(lambda st: os.path.exists(path), "file %s" % path, timeout)


def labels(window):
    return "\n".join(x.get("text", "") for x in window["widgets"] if x["kind"] == "label")


def listdir(path):
    return sorted(os.listdir(path)) if os.path.isdir(path) else []


# ----------------------------------------------------------------------------------------
# Cases


@case
def usage_anywhere():
    """-h anywhere prints the usage and ends with 0 before any window exists."""
    c = CONSOLE
    for args in (["-h"], ["-d", "-h"], ["-v", "x", "--help"]):
        p = subprocess.run([os.path.join(c.prog, "pellin")] + args, capture_output=True,
                           text=True, env=dict(os.environ, DISPLAY=""), timeout=20)
        check(p.returncode == 0, "status %d for %s" % (p.returncode, args))
        check(p.stdout.startswith("Usage: pellin [-d deviceName | --device deviceName] [-v]\n"
                                  "Running pellin without -d option will defaults deviceName to "
                                  "\"KalvexFP\"\n\n  -d, --device"), p.stdout)
        check(p.stdout.endswith("Show debug messages.\nGood bye...\n"), p.stdout)


@case
def start_row_and_device_choice():
    """The first row is "Start device" with the chosen device, numbered 1."""
    c = CONSOLE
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
def remembered_device_when_d_not_first():
    c = CONSOLE
    c.start("-v", "-d", "Shop2")
    rows = c.wait_rows(lambda r: len(r) >= 1, "first row")
    check(rows[0][2] == "Start device FP1", rows)
    check("Show verbose messages is set." in c.stdout(), "debug on")


def expected_argv(c, name, resume=None, device="FP1"):
    out = name[:-3] + "out"
    head = ["-c", str(resume)] if resume is not None else []
    return head + ["-d", device, "-l", c.log, "-f", c.incoming + name, "-o", c.incoming + out]


@case
def each_exit_status_filed():
    """0 goes to the success folder; 33, 38, 39 without a resume point and a signal to the
    error folder; one file per tick in name order; each log line becomes a row."""
    c = CONSOLE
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
    check(all(r[4] == "FP1" for r in rows[1:5]) and rows[5][4] == "", rows)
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
def run_without_log_line_or_ended_by_signal_gets_a_row():
    """A run that writes no log line, or that a signal ends, gets a row naming the file, how
    karvo ended and where the file went; other runs only their log line's row."""
    c = CONSOLE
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
    check(listdir(c.ok) == ["d.xml"] and listdir(c.err) == ["a.xml", "b.xml", "c.xml", "e.xml"],
          (listdir(c.ok), listdir(c.err)))


@case
def collision_takes_a_new_name():
    c = CONSOLE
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
def failed_move_goes_to_bak():
    c = CONSOLE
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
    check(rows[1][2:4] == [text, "a.xml"] and rows[2][2] == "done a.xml", rows)
    c.drop("b.xml", {"status": "0"})
    c.wait(lambda st: "b.xml" in listdir(c.ok), "polling goes on")
    check(len(c.argv_log()) == 2, c.argv_log())


RETRY_LINE = "269 (0x010d) {12} - Printer busy 77"


@case
def retry_runs_same_file_first():
    c = CONSOLE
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
def retry_cancel_files_to_error():
    c = CONSOLE
    retry_then(c, lambda: c.click("Information", "Cancel"))


@case
def retry_dialog_closed_acts_as_cancel():
    c = CONSOLE
    retry_then(c, lambda: c.close("Information"))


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
def fatal_karvo_missing():
    c = CONSOLE
    os.unlink(os.path.join(c.prog, "karvo"))
    c.drop("a.xml", {"status": "0"})
    c.start()
    fatal(c, "Error: cannot execute karvo.\n./karvo: No such file or directory.\nIt must be in the "
             "same directory where pellin exists.")
    check(listdir(c.incoming) == ["a.xml"], listdir(c.incoming))


@case
def fatal_bad_config_line():
    c = CONSOLE
    c.write_conf("[pellin]\nthis is no key line\n")
    c.start()
    fatal(c, "Error loading configuration file \"karvo.conf\":\nError: ")
    check(not any(w["title"] == "Kalvex Pellin" for w in c.state()["windows"]),
          "main window never shown")


@case
def fatal_folder_key_missing_dialog_closed():
    c = CONSOLE
    c.write_conf("[pellin]\nGUI_FolderIncoming=%s\nGUI_FolderOK=%s\nGUI_FolderError=\n[FP1]\n"
                 "GUI_FolderError=\n" % (c.incoming, c.ok))
    c.start()
    fatal(c, "Error: \"GUI_FolderError\" section is empty or missing in both sections:\n"
             "[pellin] and [KalvexFP] of config file.\nPlease check and edit \"%s/karvo.conf\"\n"
             "or call your system administrator" % c.prog, close=True)


@case
def fatal_incoming_missing():
    c = CONSOLE
    os.rmdir(c.incoming)
    c.start()
    fatal(c, "Error: incoming folder \"%s\"\ndoes not exist or has wrong permissions." % c.incoming)


@case
def fatal_success_folder_is_incoming():
    c = CONSOLE
    c.write_conf(device_extra="GUI_FolderOK=%s\n" % c.incoming.rstrip("/"))
    c.drop("a.xml", {"status": "0"})
    c.start()
    fatal(c, "Error: \"GUI_FolderOK\" names the incoming folder \"%s\"." % c.incoming)
    check(c.argv_log() == [], "nothing run")


def unprivileged(c):
    if os.geteuid() != 0:
        return None
    try:
        subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"],
                       check=True)
    except (OSError, subprocess.CalledProcessError):
        raise Skip("setpriv cannot drop privileges here")
    for root, dirs, files in os.walk(c.tmp):
        for n in dirs + files:
            os.lchown(os.path.join(root, n), 65534, 65534)
    os.chown(c.tmp, 65534, 65534)
    return "65534"


@case
def fatal_rename_in_incoming_fails():
    """As an unprivileged user: the success folder and the incoming folder become read-only
    during the run, so neither the move nor the .bak rename can happen."""
    c = CONSOLE
    c.drop("a.xml", {"status": "0", "chmod": "%s:555,%s:555" % (c.ok, c.incoming)})
    user = unprivileged(c)
    c.start(user=user)
    fatal(c, "FATAL !!!\nPermission denied\nThe \"a.xml\" file could not be renamed to\n"
             "\"a.xml.bak\". Remove or rename it manually")
    check(listdir(c.incoming) == ["a.xml"], listdir(c.incoming))


@case
def unwritable_success_folder_goes_to_bak():
    """As an unprivileged user: the success folder turns read-only during the run."""
    c = CONSOLE
    c.drop("a.xml", {"status": "0", "chmod": "%s:555" % c.ok})
    user = unprivileged(c)
    c.start(user=user)
    bak = c.wait(lambda st: [n for n in listdir(c.incoming) if n.endswith("_a.xml.bak")], ".bak")
    os.chmod(c.ok, 0o755)
    c.drop("b.xml", {"status": "0"})
    c.wait(lambda st: "b.xml" in listdir(c.ok), "polling goes on")
    check(bak, bak)


@case
def missing_folders_created_with_dialogs():
    c = CONSOLE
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


@case
def counter_progress_cancel_writes_stop_file():
    c = CONSOLE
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
def percent_progress_cancel_writes_stop_file():
    c = CONSOLE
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
def percent_at_100_cancel_leaves_stop_file_to_run_end():
    c = CONSOLE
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
def no_progress_no_stop_file():
    c = CONSOLE
    c.drop("a.xml", {"status": "0", "first": "Printing"})
    c.start()
    c.wait(lambda st: "a.xml" in listdir(c.ok), "filed")
    check(not os.path.exists(c.stop_file), "no stop file")


def prepared(c, names):
    folder = os.path.join(c.prog, "user_commands")
    os.makedirs(folder, exist_ok=True)
    for n, d in names.items():
        write(os.path.join(folder, n), "".join("%s=%s\n" % kv for kv in d.items()))
    return folder


@case
def prepared_command_files_menu():
    c = CONSOLE
    folder = prepared(c, {"Sale.XML": {}, "sale.xml": {"log": "prepared sale"},
                          "dailyZ.xml": {}, "abcxml": {}, ".hidden.xml": {}, "a.xm": {},
                          "x%s_y.xml": {}})
    os.mkdir(os.path.join(folder, "d.xml"))
    c.start()
    item = c.wait(lambda st: c.menu_item(st, "Custom operations", "Kalvex Pellin"), "menu")
    check(item["submenu"] == ["Sale", "abc"[:2], "dailyZ", "sale", "x%s_y"], item)
    check(item["submenu_sensitive"], item)
    c.choose_menu("Custom operations", "sale")
    runs = c.wait_runs(1)
    check(runs[0] == expected_argv(c, "sale.xml"), runs)
    c.wait(lambda st: "sale.xml" in listdir(c.ok), "prepared file run and filed")
    check(os.path.exists(os.path.join(folder, "sale.xml")), "prepared file stays")
    rows = c.wait_rows(lambda r: len(r) >= 2, "row of the run")
    check(rows[1][2] == "prepared sale", rows)
    os.unlink(os.path.join(folder, "dailyZ.xml"))
    c.choose_menu("Custom operations", "dailyZ")
    rows = c.wait_rows(lambda r: len(r) >= 3, "row of the missing file")
    check(rows[2][2] == "File \"user_commands/dailyZ.xml\" does not exist or cannot be read"
          and rows[2][3] == "" and rows[2][4] == "", rows)
    c.choose_menu("Custom operations", "x%s_y")
    c.wait(lambda st: "x%s_y.xml" in listdir(c.ok), "name with special characters")


@case
def prepared_menu_insensitive_without_folder():
    c = CONSOLE
    c.start()
    item = c.wait(lambda st: c.menu_item(st, "Custom operations", "Kalvex Pellin"), "menu")
    check(item["submenu"] == [] and not item["submenu_sensitive"], item)
    c.wait_rows(lambda r: len(r) >= 1, "window works")


@case
def prepared_file_waits_for_the_file_in_retry():
    c = CONSOLE
    go = c.tmp + "/go"
    prepared(c, {"z.xml": {"status": "0", "marker": "new"}})
    c.drop("z.xml", {"status": "39", "first": RETRY_LINE, "out": "stderr", "status_c": "0",
                     "hold": go, "marker": "old"})
    c.start()
    c.wait_runs(1)
    c.choose_menu("Custom operations", "z")
    c.wait_file(c.incoming + "z.xml.tmp")
    check("marker=old" in read(c.incoming + "z.xml"), "running file untouched")
    write(go, "")
    c.click("Information", "Retry")
    runs = c.wait_runs(3)
    check(runs[1][:2] == ["-c", "12"] and runs[2] == expected_argv(c, "z.xml"), runs)
    c.wait(lambda st: len(listdir(c.ok)) == 2, "both filed")
    check("marker=old" in read(c.ok + "z.xml"), "the retried file is the original one")
    other = [n for n in listdir(c.ok) if n != "z.xml"][0]
    check("marker=new" in read(c.ok + other), "the prepared copy ran after it")


@case
def device_selector_rewrites_only_device():
    c = CONSOLE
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
def stop_and_exit_during_a_run():
    c = CONSOLE
    go = c.start_held_run()
    c.click("Kalvex Pellin", "Stop")
    c.wait_rows(lambda r: len(r) >= 2, "stop row")
    st = c.state()
    check(not c.button("Kalvex Pellin", "Start", st)["sensitive"], "Start waits for the run")
    check(not [x for x in c.main(st)["widgets"] if x["kind"] == "combo"][0]["sensitive"],
          "selector waits for the run")
    c.click("Kalvex Pellin", "Exit")
    c.wait(lambda st: "Minimize main window." in c.stdout(), "minimised")
    c.close("Kalvex Pellin")
    c.wait(lambda st: c.stdout().count("Minimize main window.") >= 2, "minimised again")
    check(c.proc.poll() is None, "still running")
    c.drop("b.xml", {"status": "0"})
    write(go, "")
    c.wait(lambda st: "a.xml" in listdir(c.ok), "run filed")
    rows = c.wait_rows(lambda r: len(r) >= 3, "run row")
    check([r[2] for r in rows] == ["Start device FP1", "Stop device FP1", "done a.xml"], rows)
    c.wait(lambda st: c.button("Kalvex Pellin", "Start", st)["sensitive"], "Start after the run")
    time.sleep(2.5)
    check(len(c.argv_log()) == 1, "no file taken after Stop")
    c.close("Kalvex Pellin")
    check(c.wait_exit() == 0, "ends with 0")
    check(c.stdout().endswith("Good bye...\n"), c.stdout()[-200:])


@case
def about_keeps_polling_state():
    c = CONSOLE
    c.start()
    c.wait_rows(lambda r: len(r) >= 1, "first row")
    c.choose_menu("Help", "About")
    c.wait_window("About", "Kalvex Pellin version 2.2.5")
    check(c.button("Kalvex Pellin", "Start")["sensitive"], "stopped while About is open")
    c.click("About", "Close")
    c.wait(lambda st: c.button("Kalvex Pellin", "Stop", st)["sensitive"], "polling again")
    c.click("Kalvex Pellin", "Stop")
    c.choose_menu("Help", "About")
    c.click("About", "Close")
    c.wait_no_window("About")
    time.sleep(0.3)
    check(c.button("Kalvex Pellin", "Start")["sensitive"], "still stopped")
    check([r[2] for r in c.rows()] == ["Start device FP1", "Stop device FP1"], c.rows())


@case
def vanished_file_is_noted_not_fatal():
    """A command file removed by its writer before it is filed gives a row, and a Retry of
    a file removed meanwhile ends its Retry."""
    c = CONSOLE
    c.drop("a.xml", {"status": "0", "rm": c.incoming + "a.xml"})
    c.drop("z.xml", {"status": "39", "first": RETRY_LINE, "out": "stderr"})
    c.start()
    text = "File \"%sa.xml\" does not exist or cannot be read" % c.incoming
    c.wait_rows(lambda r: any(x[2] == text for x in r), "row of the vanished file")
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
def fatal_error_during_a_run_waits_for_karvo():
    """An error dialog raised while karvo prints ends the console only after karvo has ended
    and its command file has been filed, so it is never executed twice."""
    c = CONSOLE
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
def retry_after_stop_restarts_polling():
    """Retry is the operator's answer to rerun the file: polling starts again for it."""
    c = CONSOLE
    stopped_run_then(c, "Retry")
    runs = c.wait_runs(2)
    check(runs[1] == expected_argv(c, "z.xml", resume=12), runs)
    c.wait(lambda st: listdir(c.ok) == ["z.xml"], "filed after the Retry")
    c.wait(lambda st: c.button("Kalvex Pellin", "Stop", st)["sensitive"], "polling on")


@case
def cancel_after_stop_keeps_the_stop():
    c = CONSOLE
    stopped_run_then(c, "Cancel")
    c.wait(lambda st: listdir(c.err) == ["z.xml"], "z.xml in the error folder")
    c.wait(lambda st: c.button("Kalvex Pellin", "Start", st)["sensitive"], "stopped, Start usable")
    c.drop("a.xml", {"status": "0"})
    time.sleep(2.5)
    check(len(c.argv_log()) == 1, "nothing taken while stopped")
    check(not c.button("Kalvex Pellin", "Stop")["sensitive"], "Stop insensitive")


@case
def about_during_a_run_resumes_polling_after_it():
    c = CONSOLE
    go = c.start_held_run()
    c.choose_menu("Help", "About")
    c.click("About", "Close")
    c.wait_no_window("About")
    time.sleep(0.3)
    st = c.state()
    check(not c.button("Kalvex Pellin", "Start", st)["sensitive"], "Start waits for the run")
    check(c.button("Kalvex Pellin", "Stop", st)["sensitive"], "the coming restart can be stopped")
    c.drop("b.xml", {"status": "0"})
    write(go, "")
    c.wait(lambda st: listdir(c.ok) == ["a.xml", "b.xml"], "polling resumed after the run")
    check(c.button("Kalvex Pellin", "Stop")["sensitive"], "polling on")
    rows = c.wait_rows(lambda r: len(r) >= 3, "rows of both runs")
    check([r[2] for r in rows] == ["Start device FP1", "done a.xml", "done b.xml"], rows)



@case
def stop_after_about_during_a_run_keeps_polling_off():
    """Stop pressed after About closed mid-run: the run ends and polling stays off."""
    c = CONSOLE
    go = c.start_held_run()
    c.choose_menu("Help", "About")
    c.click("About", "Close")
    c.wait_no_window("About")
    c.wait(lambda st: c.button("Kalvex Pellin", "Stop", st)["sensitive"], "Stop offered")
    c.click("Kalvex Pellin", "Stop")
    c.drop("b.xml", {"status": "0"})
    write(go, "")
    c.wait(lambda st: "a.xml" in listdir(c.ok), "run filed")
    c.wait(lambda st: c.button("Kalvex Pellin", "Start", st)["sensitive"], "Start after the run")
    time.sleep(2.5)
    check(len(c.argv_log()) == 1, "no file taken after Stop")
    rows = c.rows()
    check([r[2] for r in rows] == ["Start device FP1", "Stop device FP1", "done a.xml"], rows)


SALE = """<?xml version="1.0" encoding="UTF-8"?>
<KalvexPellin Command="Receipt" Description="Sale 1042">
  <Item Description="Bread" Price="1.20" Quantity="2" VatInfo="2" />
  <Item Description="Milk" Price="2.60" VatInfo="2" />
  <Item Description="Cheese" Price="4.10" VatInfo="2" />
  <Payment Type="0" Amount="20.00" />
</KalvexPellin>
"""


class Emulator:
    def __init__(self, tmp, faults=(), extra=()):
        self.link = os.path.join(tmp, "tty")
        self.journal = os.path.join(tmp, "journal.txt")
        argv = [os.environ["FPEMU_BIN"], "--link", self.link, "--journal", self.journal]
        argv += list(extra)
        for f in faults:
            argv += ["--fault", f]
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        line = self.proc.stdout.readline().strip()
        if line != self.link:
            self.close()
            raise Fail("emulator did not start: %r" % line)

    def printed(self):
        return read(self.journal) if os.path.exists(self.journal) else ""

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def real_karvo(c, faults=(), extra=()):
    """Puts the real karvo, its code-page tables and a karvo.conf for the emulator into the
    program folder; skips only when karvo or the emulator is not built, and fails when karvo
    cannot print a sale."""
    karvo = os.environ.get("KARVO_BIN", "")
    if not (os.access(karvo, os.X_OK) and os.access(os.environ.get("FPEMU_BIN", ""), os.X_OK)):
        raise Skip("karvo or the emulator is not built")
    os.unlink(os.path.join(c.prog, "karvo"))
    shutil.copy2(karvo, os.path.join(c.prog, "karvo"))
    data = os.environ.get("DATA_BUILD_DIR", "")
    for n in os.listdir(data) if os.path.isdir(data) else []:
        if "." in n and n.rsplit(".", 1)[1].isdigit():
            shutil.copy2(os.path.join(data, n), os.path.join(c.prog, n))
    emu = Emulator(c.tmp, faults, extra)
    c.emulator = emu
    c.write_conf(device_extra="Port=%s\nCodePage=1251\n" % emu.link)
    # Can karvo print a sale at all yet?
    probe = os.path.join(c.tmp, "probe")
    os.makedirs(probe)
    write(os.path.join(probe, "s.xml"), SALE.replace("Cheese", "Probe"))
    trial = Emulator(probe)
    try:
        write(os.path.join(probe, "karvo.conf"), "[FP1]\nPort=%s\nCodePage=1251\n" % trial.link)
        for n in os.listdir(c.prog):
            if n.rsplit(".", 1)[-1].isdigit():
                shutil.copy2(os.path.join(c.prog, n), os.path.join(probe, n))
        r = subprocess.run([os.path.join(c.prog, "karvo"), "-d", "FP1", "-f", "s.xml", "-o",
                            "s.out", "-l", "k.log"], cwd=probe, capture_output=True, text=True,
                           timeout=60)
        # Built but broken is a failure of every case that uses it, never a skip.
        if r.returncode != 0 or "TOTAL" not in trial.printed():
            raise Fail("karvo cannot print a sale (%d: %s)" % (r.returncode, r.stderr.strip()))
    finally:
        trial.close()
    return emu


@case
def real_karvo_sale_printed_and_filed():
    c = CONSOLE
    emu = real_karvo(c)
    c.start("-d", "FP1")
    c.wait_rows(lambda r: len(r) >= 1, "first row")
    write(c.incoming + "sale1.tmp", SALE)
    os.rename(c.incoming + "sale1.tmp", c.incoming + "sale1.xml")
    c.wait(lambda st: "sale1.xml" in listdir(c.ok), "sale filed in the success folder", 60)
    rows = c.wait_rows(lambda r: len(r) >= 2, "row of the sale")
    check(rows[1][2:] == ["Sale 1042", "sale1.xml", "FP1"], rows)
    check(len(rows[1][1]) == 19 and rows[1][1][10] == "T", rows)
    printed = emu.printed()
    for item in ("Bread 2.000 x 1.20", "Milk 1.000 x 2.60", "Cheese 1.000 x 4.10", "TOTAL 9.10"):
        check(printed.count(item) == 1, "%r once in\n%s" % (item, printed))
    check('ErrorCode="0"' in read(c.incoming + "sale1.out"), "result file beside it")


@case
def real_karvo_paper_out_then_retry_completes():
    c = CONSOLE
    emu = real_karvo(c, faults=["status=0x11,cmd=0x31,nth=2"])
    c.start("-d", "FP1")
    c.wait_rows(lambda r: len(r) >= 1, "first row")
    write(c.incoming + "sale1.tmp", SALE)
    os.rename(c.incoming + "sale1.tmp", c.incoming + "sale1.xml")
    dlg = c.wait_window("Information", timeout=60)
    text = labels(dlg)
    check("{" in text and "Paper out" in text, text)
    check(listdir(c.ok) == [] and "sale1.xml" in listdir(c.incoming), "waits for Retry")
    c.click("Information", "Retry")
    c.wait(lambda st: "sale1.xml" in listdir(c.ok), "sale completed and filed", 60)
    printed = emu.printed()
    for item in ("Bread 2.000 x 1.20", "Milk 1.000 x 2.60", "Cheese 1.000 x 4.10", "TOTAL 9.10"):
        check(printed.count(item) == 1, "%r once in\n%s" % (item, printed))
    rows = c.wait_rows(lambda r: len(r) >= 3, "rows of both runs")
    check("Paper out" in rows[1][2] and rows[2][2] == "Sale 1042", rows)


@case
def real_karvo_that_cannot_print_fails_not_skips():
    """The cases with the real karvo are skipped only when it is not built."""
    c = CONSOLE
    broken = os.path.join(c.tmp, "broken-karvo")
    write(broken, "#!/bin/sh\necho 'cannot print' >&2\nexit 39\n", 0o755)
    built = os.environ.get("KARVO_BIN", "")
    cases = [(broken, Fail), (os.path.join(c.tmp, "not-built"), Skip)]
    try:
        for karvo, want in cases:
            os.environ["KARVO_BIN"] = karvo
            shutil.rmtree(os.path.join(c.tmp, "probe"), ignore_errors=True)
            try:
                real_karvo(c)
                got = None
            except (Fail, Skip) as e:
                got = type(e)
            finally:
                if getattr(c, "emulator", None):
                    c.emulator.close()
                    c.emulator = None
            check(got is want, "%s: %s, not %s" % (karvo, got and got.__name__, want.__name__))
    finally:
        os.environ["KARVO_BIN"] = built


def karvo_processes(incoming):
    """Processes given a command file of this incoming folder with -f: the karvo runs."""
    pids = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % p, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        for i in range(len(args) - 1):
            if args[i] == b"-f" and args[i + 1].startswith(incoming.encode()):
                pids.append(int(p))
                break
    return pids


def big_sale(tag, items):
    lines = "".join('  <Item Description="%s%02d" Price="1.%02d" VatInfo="2" />\n' % (tag, i, i)
                    for i in range(items))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<KalvexPellin Command="Receipt" '
            'Description="Sale %s">\n%s  <Payment Type="0" Amount="100.00" />\n'
            '</KalvexPellin>\n' % (tag, lines))


@case
def real_karvo_console_killed_and_restarted_at_once():
    """A console killed during a sale on a slow printer and started again at once: never two
    karvo at a time; the sale left running is printed once and filed as interrupted, the next
    file is printed once and filed with its own row."""
    import threading
    c = CONSOLE
    emu = real_karvo(c, extra=["--baud", "2400"])
    most = [0]
    done = threading.Event()

    def watch():
        while not done.is_set():
            most[0] = max(most[0], len(karvo_processes(c.incoming)))
            time.sleep(0.005)

    t = threading.Thread(target=watch, daemon=True)
    t.start()
    try:
        c.start("-d", "FP1")
        c.wait_rows(lambda r: len(r) >= 1, "first row")
        write(c.incoming + "a.tmp", big_sale("A", 20))
        os.rename(c.incoming + "a.tmp", c.incoming + "a.xml")
        orphan = c.wait(lambda st: karvo_processes(c.incoming), "karvo of a.xml", 30)[0]
        time.sleep(1)
        c.proc.kill()
        c.proc.wait()
        os.unlink(c.state_file)
        c.start("-d", "FP1")
        write(c.incoming + "b.tmp", big_sale("B", 3))
        os.rename(c.incoming + "b.tmp", c.incoming + "b.xml")
        check(os.path.exists("/proc/%d" % orphan), "the sale still runs at the restart")
        c.wait_window("Information", EARLIER % "a.xml")
        c.wait(lambda st: "b.xml" in listdir(c.ok), "next file printed and filed", 90)
        rows = c.wait_rows(lambda r: len(r) >= 3, "rows after the restart")
    finally:
        done.set()
        t.join()
    check(most[0] == 1, "%d karvo at a time" % most[0])
    check(listdir(c.err) == ["a.xml"], listdir(c.err))
    text = ('File "a.xml" was being executed when pellin ended and may have been printed: '
            'moved to the error folder as "a.xml", not executed again')
    check([r[2] for r in rows] == [text, "Start device FP1", "Sale B"], rows)
    check(rows[2][3:] == ["b.xml", "FP1"], rows)
    printed = emu.printed()
    check("CANCELLED" not in printed, printed)
    for tag, items in (("A", 20), ("B", 3)):
        for i in range(items):
            item = "%s%02d 1.000 x 1.%02d" % (tag, i, i)
            check(printed.count(item) == 1, "%r once in\n%s" % (item, printed))


def karvo_children(parent):
    try:
        pids = [int(p) for p in read("/proc/%d/task/%d/children" % (parent, parent)).split()]
    except OSError:
        return []
    return [p for p in pids if os.path.exists("/proc/%d" % p)]


def soak_sale(n):
    return SALE.replace("Sale 1042", "Soak %03d" % n).replace(
        "Cheese", "Soak%03d" % n).replace("4.10", "4.%02d" % (n % 100))


@case
def soak_karvo_killed_at_random():
    """Sales, bad files and paper-out answered with Retry or Cancel, while karvo is killed
    with SIGKILL at random moments: every file ends in exactly one of the success and error
    folders, and no receipt is printed twice."""
    import random
    import threading
    seed = int(os.environ.get("SOAK_SEED", str(int(time.time()))))
    rnd = random.Random(seed)
    sales = 20
    # Paper out on the second item of a few sales; counting runs over the whole test.
    faults = ["status=0x11,cmd=0x31,nth=%d" % k for k in (5, 17, 29, 41, 53)]
    c = CONSOLE
    # A paced line, so that a kill can fall anywhere in a sale.
    emu = real_karvo(c, faults=faults, extra=["--baud", "9600"])
    c.start("-d", "FP1", verbose=False)
    c.wait_rows(lambda r: len(r) >= 1, "first row")
    docs = {"s%03d.xml" % i: soak_sale(i) for i in range(sales)}
    for i in range(6):
        docs["b%03d.xml" % i] = (SALE[:40 + 13 * i] if i % 2 else
                                 SALE.replace('"Receipt"', '"NoSuchCommand"'))
    names = sorted(docs)
    rnd.shuffle(names)

    def drop(batch):
        for n in batch:
            write(c.incoming + n + ".tmp", docs[n])
            os.rename(c.incoming + n + ".tmp", c.incoming + n)

    drop(names[:len(names) // 2])
    done = threading.Event()
    killed = []

    def killer():
        seen = set()
        while not done.is_set():
            for pid in karvo_children(c.proc.pid):
                if pid in seen:
                    continue
                seen.add(pid)
                if rnd.random() < 0.35:
                    time.sleep(rnd.random() * 0.8)
                    try:
                        os.kill(pid, signal.SIGKILL)
                        killed.append(pid)
                    except ProcessLookupError:
                        pass
            time.sleep(0.01)

    t = threading.Thread(target=killer, daemon=True)
    t.start()
    later = names[len(names) // 2:]
    answers = []
    try:
        end = time.time() + 100
        while time.time() < end:
            if later and len(listdir(c.ok)) + len(listdir(c.err)) >= len(names) // 4:
                drop(later)
                later = []
            filed = set(listdir(c.ok)) | set(listdir(c.err))
            if not later and filed >= set(names):
                break
            check(c.proc.poll() is None, "pellin ended: %s" % c.stdout()[-2000:])
            dlg = c.find_window(c.state(), "Information")
            if dlg and c.button("Information", "Retry"):
                answer = rnd.choice(["Retry", "Cancel"])
                answers.append(answer)
                c.click("Information", answer)
                c.wait_no_window("Information")
            elif dlg:
                raise Fail("error dialog: %s" % labels(dlg))
            time.sleep(0.1)
    finally:
        done.set()
        t.join()
    info = "seed %d, %d killed, answers %s" % (seed, len(killed), answers)
    ok, err = set(listdir(c.ok)), set(listdir(c.err))
    check(ok | err == set(names) and not ok & err, "%s\nok %s\nerr %s" % (info, ok, err))
    # A karvo killed while it wrote its result file leaves that file's temporary name.
    left = [n for n in listdir(c.incoming) if not n.endswith((".out", ".out.tmp"))]
    check(left == [], "%s: left in incoming %s" % (info, left))
    printed = emu.printed()
    for i in range(sales):
        n = printed.count("Soak%03d 1.000" % i)
        check(n <= 1, "%s: Soak%03d printed %d times\n%s" % (info, i, n, printed))
        if "s%03d.xml" % i in ok:
            check(n == 1, "%s: s%03d.xml filed as printed but printed %d times" % (info, i, n))
    check(killed and answers, "the soak saw kills and paper-out: %s" % info)
    print(info)


def screenshot(path):
    c = CONSOLE
    real_karvo(c)
    prepared(c, {"dailyX.xml": {}, "dailyZ.xml": {}, "cashIn.xml": {}})
    c.start("-d", "FP1", verbose=False)
    c.wait_rows(lambda r: len(r) >= 1, "first row")
    docs = {
        "sale1.xml": SALE,
        "sale2.xml": SALE.replace("Sale 1042", "Sale 1043").replace("Cheese", "Apples"),
        "report.xml": '<?xml version="1.0" encoding="UTF-8"?>\n<KalvexPellin Command="Report" '
                      'Description="Daily X report" Type="DailyX" />\n',
    }
    for n, text in docs.items():
        write(c.incoming + n + ".tmp", text)
        os.rename(c.incoming + n + ".tmp", c.incoming + n)
    c.wait_rows(lambda r: len(r) >= 4, "rows of three runs", 60)
    time.sleep(0.5)
    env = dict(os.environ, DISPLAY=c.x.display)
    subprocess.run([os.environ["PELLIN_XTOOL"], "shot", os.path.abspath(path),
                    str(c.main()["xid"])], env=env, check=True)


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--list":
        print("\n".join(CASES))
        return 0
    name = sys.argv[1]
    if name == "--screenshot":
        CASES[name] = lambda: screenshot(sys.argv[2])
    global CONSOLE
    tmp = tempfile.mkdtemp(prefix="pellin-ui-")
    os.chmod(tmp, 0o755)
    x = None
    try:
        for tool in ("Xvfb", "xdotool"):
            if not shutil.which(tool):
                raise Skip("%s is not installed" % tool)
        x = Xvfb()
        CONSOLE = Console(tmp, x)
        CASES[name]()
        if CONSOLE.proc:
            CONSOLE.stop_process()
            out = CONSOLE.stdout()
            for bad in ("ERROR: AddressSanitizer", "runtime error:", "Gtk-CRITICAL",
                        "GLib-CRITICAL", "GLib-GObject-CRITICAL"):
                check(bad not in out, "pellin printed %r:\n%s" % (bad, out[-4000:]))
        print("PASS", name)
        return 0
    except Skip as e:
        print("SKIP", name, e)
        return SKIP
    except Fail as e:
        print("FAIL", name, e)
        return 1
    finally:
        try:
            if CONSOLE_OR_NONE():
                CONSOLE.stop_process()
                if getattr(CONSOLE, "emulator", None):
                    CONSOLE.emulator.close()
        finally:
            if x:
                x.close()
            if os.environ.get("KEEP_TMP") != "1":
                shutil.rmtree(tmp, ignore_errors=True)


CONSOLE = None


def CONSOLE_OR_NONE():
    return CONSOLE


@case
def retry_pending_refuses_exit():
    """Stop pressed after Retry, before its rerun: the file still awaits its resume point, so
    Exit and closing the window are refused and the device selector waits."""
    c = CONSOLE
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


@case
def run_filed_while_about_is_open():
    c = CONSOLE
    go = c.start_held_run()
    c.choose_menu("Help", "About")
    c.wait_window("About")
    write(go, "")
    c.wait(lambda st: listdir(c.ok) == ["a.xml"], "filed while About is open")
    check(c.windows("About"), "About still open")
    c.wait_rows(lambda r: len(r) >= 2 and r[1][2] == "done a.xml", "row of the run")
    c.click("About", "Close")
    c.drop("b.xml", {"status": "0"})
    c.wait(lambda st: listdir(c.ok) == ["a.xml", "b.xml"], "polling after About")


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
    def run():
        c = CONSOLE

        def end():
            c.proc.send_signal(sig)
            c.wait_window("Information", WAITING)
        ended_during_a_run(c, end, 128 + sig)
    run.__name__ = "ended_by_%s_during_a_run" % signal.Signals(sig).name.lower()
    case(run)


for _sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
    signal_case(_sig)


@case
def x_connection_lost_during_a_run():
    c = CONSOLE
    ended_during_a_run(c, lambda: c.x.close(), 1)


@case
def exit_from_error_dialog_stops_a_long_run():
    """Exit while a long operation runs: the stop file ends it at its next step, and the
    console says that it waits."""
    c = CONSOLE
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
def killed_console_does_not_run_the_file_again():
    """A console killed outright during a run: at the next start the file goes to the error
    folder with a row, and is not executed again; a file filed before is not touched."""
    c = CONSOLE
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
    c.start()
    text = ('File "b.xml" was being executed when pellin ended and may have been printed: '
            'moved to the error folder as "b.xml", not executed again')
    rows = c.wait_rows(lambda r: len(r) >= 2, "rows after the restart")
    check(rows[0][2:4] == [text, "b.xml"] and rows[1][2] == "Start device FP1", rows)
    check(listdir(c.err) == ["b.xml"] and listdir(c.ok) == ["a.xml"], listdir(c.err))
    time.sleep(2.5)
    check(len(c.argv_log()) == 2, "not executed again: %s" % c.argv_log())


@case
def operation_text_in_the_printers_code_page():
    """The code page's text converted; UTF-8, as karvo writes a UTF-8 command file's texts,
    shown as written."""
    c = CONSOLE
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


EARLIER = ("Waiting for karvo to end...\nThe karvo that ran \"%s\" when pellin ended still runs: "
           "polling starts once it has ended.")


@case
def restarted_console_waits_for_the_karvo_left_running():
    """A console killed during a run and started again at once: while the karvo it left
    runs, the new one says it waits and takes no file; then it files that file as
    interrupted and goes on."""
    c = CONSOLE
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
def process_id_taken_by_another_program_is_not_waited_for():
    c = CONSOLE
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


if __name__ == "__main__":
    sys.exit(main())
