# What every UI case uses: the X server, the console in its own folder with a fake karvo
# and its folders, reading what the window shows, and the helpers several themes share.
import json
import os
import shutil
import subprocess
import sys
import time

# The folder of ui_test.py and fake_karvo.py.
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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


def end(proc):
    """Asks a helper process to end, and kills it when it does not within 5 s."""
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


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
        end(self.proc)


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


def whole_texts(window):
    """Whether every text of the window fits the room it was given."""
    return all(x["whole"] for x in window["widgets"] if x["kind"] == "label")


def listdir(path):
    return sorted(os.listdir(path)) if os.path.isdir(path) else []


def expected_argv(c, name, resume=None, device="FP1"):
    out = name[:-3] + "out"
    head = ["-c", str(resume)] if resume is not None else []
    return head + ["-d", device, "-l", c.log, "-f", c.incoming + name, "-o", c.incoming + out]


RETRY_LINE = "269 (0x010d) {12} - Printer busy 77"
EARLIER = ("Waiting for karvo to end...\nThe karvo that ran \"%s\" when pellin ended still runs: "
           "polling starts once it has ended.")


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


def prepared(c, names):
    folder = os.path.join(c.prog, "user_commands")
    os.makedirs(folder, exist_ok=True)
    for n, d in names.items():
        write(os.path.join(folder, n), "".join("%s=%s\n" % kv for kv in d.items()))
    return folder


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
        end(self.proc)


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
