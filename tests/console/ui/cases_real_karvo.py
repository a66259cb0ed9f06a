# UI cases: the real karvo against the printer emulator, the soak and the screenshot.
import os
import random
import shutil
import signal
import subprocess
import time

from ui.harness import (EARLIER, Fail, SALE, Skip, case, check, labels, listdir, prepared, read,
                        real_karvo, write)


@case
def real_karvo_sale_printed_and_filed(c):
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
def real_karvo_writes_the_log_the_console_reads(c):
    """A GUI_LogFile whose value keeps a literal "$" (quoted or escaped) or a backslash means
    one file to the console and to karvo, which expands -l again: each sale's row shows the
    sale, not "wrote no log line"."""
    emu = real_karvo(c)
    home = os.environ.get("HOME", "")
    check(home != "", "HOME is set")
    values = [  # as written in karvo.conf, and the file both programs mean
        ("'%s/q$HOME/karvo.log'" % c.tmp, c.tmp + "/q$HOME/karvo.log"),
        ('"%s/d\\$HOME/karvo.log"' % c.tmp, c.tmp + "/d$HOME/karvo.log"),
        ("%s/e\\$HOME/karvo.log" % c.tmp, c.tmp + "/e$HOME/karvo.log"),
        ("%s/b\\\\s/karvo.log" % c.tmp, c.tmp + "/b\\s/karvo.log"),
        ("%s/plain/karvo.log" % c.tmp, c.tmp + "/plain/karvo.log"),
    ]
    for n, (written, path) in enumerate(values):
        os.makedirs(os.path.dirname(path))
        c.log = written
        c.write_conf(device_extra="Port=%s\nCodePage=1251\n" % emu.link)
        if os.path.exists(c.state_file):
            os.unlink(c.state_file)
        c.start("-d", "FP1")
        c.wait_rows(lambda r: len(r) >= 1, "first row")
        name = "sale%d.xml" % n
        write(c.incoming + name + ".tmp", SALE)
        os.rename(c.incoming + name + ".tmp", c.incoming + name)
        c.wait(lambda st: name in listdir(c.ok), "sale filed", 60)
        rows = c.wait_rows(lambda r: len(r) >= 2, "row of the sale")
        check(rows[1][2:] == ["Sale 1042", name, "FP1"], (written, rows))
        check(len(read(path).splitlines()) == 1, "%s: karvo's line in %s" % (written, path))
        c.stop_process()


@case
def real_karvo_paper_out_then_retry_completes(c):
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
def real_karvo_that_cannot_print_fails_not_skips(c):
    """The cases with the real karvo are skipped only when it is not built."""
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


@case
def real_karvo_cancel_with_an_unset_variable_in_stop_sync(c):
    """A StopSync path naming a variable that is not set means the path as written to the
    console as to karvo: the operator's Cancel stops karvo's item read."""
    os.environ.pop("PELLIN_UI_UNSET", None)
    c.stop_file = os.path.join(c.tmp, "stop$PELLIN_UI_UNSET", "FP1.stop")
    os.makedirs(os.path.dirname(c.stop_file))
    emu = real_karvo(c, extra=["--baud", "9600"])
    items = os.path.join(c.tmp, "items.txt")
    write(items, "")
    c.write_conf(device_extra="Port=%s\nCodePage=1251\nSyncItemDB=%s\nSyncItemCount=400\n"
                 % (emu.link, items))
    c.start("-d", "FP1")
    c.wait_rows(lambda r: len(r) >= 1, "first row")
    write(c.incoming + "r.tmp", '<?xml version="1.0" encoding="UTF-8"?>\n'
          '<KalvexPellin Command="SyncItems" Type="1" Description="Items read" />\n')
    os.rename(c.incoming + "r.tmp", c.incoming + "r.xml")
    title = "Reading 400 items from device"
    c.wait(lambda st: (lambda w: w and any(x["kind"] == "progress" and x["text"].endswith(" %")
                                           and x["text"] != "0 %" for x in w["widgets"]))(
        c.find_window(st, title)), "percent progress", 60)
    c.click(title, "gtk-cancel")
    # The whole read takes over a minute at this speed.
    c.wait(lambda st: "r.xml" in listdir(c.err), "stopped read filed in the error folder", 20)
    check(read(c.stop_file) == "\n", "stop file at the path as written")
    check(listdir(os.path.join(c.tmp, "stop")) == [], "no stop file without the variable")
    rows = c.wait_rows(lambda r: len(r) >= 2, "row of the read")
    check(rows[1][2].startswith("User break at line "), rows)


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
def real_karvo_console_killed_and_restarted_at_once(c):
    """A console killed during a sale on a slow printer and started again at once: never two
    karvo at a time; the sale left running is printed once and filed as interrupted, the next
    file is printed once and filed with its own row."""
    import threading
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


class FolderWatch:
    """The renames into and out of a folder as a POS sees them by inotify, each as it is read."""
    IN_MOVED_FROM = 0x40
    IN_MOVED_TO = 0x80

    def __init__(self, folder):
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(),
                                                 self.IN_MOVED_FROM | self.IN_MOVED_TO) < 0:
            raise Skip("no inotify here")
        self.buf = b""

    def next(self, until):
        """The next (mask, name) read before the monotonic time until, else None."""
        import select
        import struct
        while True:
            if len(self.buf) >= 16:
                mask, size = struct.unpack_from("iIII", self.buf)[1::2]
                if len(self.buf) >= 16 + size:
                    name = self.buf[16:16 + size].rstrip(b"\0").decode()
                    self.buf = self.buf[16 + size:]
                    return mask & (self.IN_MOVED_FROM | self.IN_MOVED_TO), name
            left = until - time.monotonic()
            if left <= 0:
                return None
            if select.select([self.fd], [], [], left)[0]:
                self.buf += os.read(self.fd, 4096)

    def close(self):
        os.close(self.fd)


def race_sale(n):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<KalvexPellin Command="Receipt" '
            'Description="Race %02d">\n  <Item Description="Race%02d" Price="1.%02d" '
            'VatInfo="2" />\n  <Payment Type="0" Amount="5.00" />\n</KalvexPellin>\n'
            % (n, n, n % 100))


@case
def real_karvo_pos_renames_its_next_sale_at_the_result(c):
    """A POS that hands every sale over as a.xml: it waits for a.out and at once renames its
    next sale over a.xml, aimed so that the rename lands before, during and after the
    console files a.xml. Every sale is printed exactly once; a file is filed
    only by its own run and stands in one place; a sale found under the name in place of
    the one that ran gets the replaced row and runs in its turn."""
    tries = int(os.environ.get("RACE_TRIES", "20"))
    baud = os.environ.get("RACE_BAUD", "")  # the reproducer paced the line at 2400
    emu = real_karvo(c, extra=["--baud", baud] if baud else [])
    c.start("-d", "FP1", verbose=False)
    c.wait_rows(lambda r: len(r) >= 1, "first row")
    watch = FolderWatch(c.incoming)
    seed = int(os.environ.get("RACE_SEED", str(int(time.time()))))
    rnd = random.Random(seed)
    # The console moves a.xml this long after the result file comes; the POS aims its rename
    # around that moment: just before it, and later by steps until it lands after.
    lead = 0.002
    lost = []  # sales whose result never came
    try:
        write(c.incoming + "a.tmp", race_sale(0))
        os.rename(c.incoming + "a.tmp", c.incoming + "a.xml")
        for n in range(1, tries + 1):
            if n < tries:
                write(c.incoming + "a.tmp", race_sale(n))
            # A sale moved away unprinted never gets its result.
            deadline = time.monotonic() + 15
            while True:
                ev = watch.next(deadline)
                if ev is None or ev == (FolderWatch.IN_MOVED_TO, "a.out"):
                    break
            came = time.monotonic()
            if ev is None:
                lost.append(n - 1)
            if n == tries:
                break
            read(c.incoming + "a.out")
            moved = None
            target = came + max(0.0, lead - rnd.uniform(0, 0.0006))
            while True:
                ev = watch.next(target)
                if ev is None:
                    break
                if ev == (FolderWatch.IN_MOVED_FROM, "a.xml"):
                    moved = time.monotonic()
            os.rename(c.incoming + "a.tmp", c.incoming + "a.xml")
            lead = moved - came if moved else lead + 0.0002
    finally:
        watch.close()
    time.sleep(2.5)  # a tick that ran a file again would print it twice
    printed = emu.printed()
    counts = [printed.count("Race%02d 1.000" % n) for n in range(tries)]
    where = {}  # sale -> the places it stands
    for folder in (c.incoming, c.ok, c.err):
        for name in listdir(folder):
            text = read(folder + name)
            if "Race" in text and name.endswith(".xml"):
                n = int(text.split('Description="Race ')[1][:2])
                where.setdefault(n, []).append(folder + name)
    rows = c.rows()
    replaced = [r for r in rows if r[2].startswith('File "a.xml" was replaced')]
    filed = [n for n in range(tries) if any(p.startswith(c.ok) for p in where.get(n, []))]
    info = ("seed %d, %d tries: %d lost %s, %d printed twice, %d replaced rows"
            % (seed, tries, sum(1 for k in counts if k == 0),
               [n for n in range(tries) if not counts[n]], sum(1 for k in counts if k > 1),
               len(replaced)))
    print(info)
    check(all(k == 1 for k in counts), "%s\nprinted %s" % (info, counts))
    check(not lost, "%s: no result for %s" % (info, lost))
    check(all(len(p) == 1 for p in where.values()), "%s: %s" % (info, where))
    left = [n for n in listdir(c.incoming) if not n.endswith(".out")]
    check(listdir(c.err) == [] and left == [],
          "%s: error %s, incoming %s" % (info, listdir(c.err), left))
    # A sale that is not filed was replaced under its name before its filing: the row says so.
    check(len(replaced) == tries - len(filed), "%s, %d filed" % (info, len(filed)))
    check(len(set(filed)) == len(filed) and tries - 1 in filed, "%s: filed %s" % (info, filed))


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
def soak_karvo_killed_at_random(c):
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


def screenshot(c, path):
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
