# Stand-in for karvo in the console's UI tests. The command file it is given holds
# key=value directives saying what to print, how to end and what to do meanwhile;
# every run appends its argument vector to argv.log in the current folder.
import json
import os
import signal
import sys
import time


def parse_args(argv):
    opts = {}
    i = 0
    while i < len(argv):
        if argv[i] in ("-c", "-d", "-l", "-f", "-o") and i + 1 < len(argv):
            opts[argv[i]] = argv[i + 1]
            i += 2
        else:
            i += 1
    return opts


def wait_for(path, seconds=60):
    end = time.time() + seconds
    while not os.path.exists(path) and time.time() < end:
        time.sleep(0.02)


def main():
    argv = sys.argv[1:]
    with open("argv.log", "a") as f:
        f.write(json.dumps(argv) + "\n")
    opts = parse_args(argv)
    resumed = "-c" in opts
    directives = {}
    try:
        with open(opts.get("-f", ""), encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                if "=" in line:
                    k, v = line.split("=", 1)
                    directives[k] = v
    except OSError:
        directives = {"status": "34", "first": "Cannot load command file",
                      "out": "stderr"}

    def get(key, default=None):
        if resumed and key + "_c" in directives:
            return directives[key + "_c"]
        return directives.get(key, default)

    for action in ("mv", "mv2"):
        if get(action):
            src, dst = get(action).split(":", 1)
            os.rename(src, dst)
    if get("chmod"):
        for item in get("chmod").split(","):
            path, mode = item.split(":", 1)
            os.chmod(path, int(mode, 8))
    if get("rm"):
        os.unlink(get("rm"))
    if get("mkdir"):
        os.mkdir(get("mkdir"))
    if get("touch"):
        # As a backup or sync tool does: the time alone changes.
        st = os.stat(get("touch"))
        os.utime(get("touch"), ns=(st.st_atime_ns, st.st_mtime_ns - 3600 * 10**9))
    if get("rewrite"):
        # The file's own bytes written again in place.
        with open(get("rewrite"), "r+b") as f:
            data = f.read()
            f.seek(0)
            f.write(data)
            f.truncate()

    out = sys.stderr if get("out", "stdout") == "stderr" else sys.stdout
    if get("first") is not None:
        out.write(get("first").replace("\\r", "\r") + "\n")
        out.flush()

    status = int(get("status", "0"))
    kind = get("progress")
    if kind:
        stop = get("stop") or "/tmp/.stop_" + (opts.get("-d") or "KalvexFP")[:63]
        if os.path.exists(stop):
            os.unlink(stop)
        steps = int(get("steps", "50"))
        delay = int(get("delay_ms", "100")) / 1000.0
        sys.stdout.write(get("title", "Working") + "\n")
        for i in range(1, steps + 1):
            if kind == "pct":
                pct = 100 * i // steps
                sys.stdout.write("%3d%% [%s]\r" % (pct, "=" * (pct // 2) + " " * (50 - pct // 2)))
            else:
                sys.stdout.write("%10u [%s]\r" % (i * 256, " " * 50))
            sys.stdout.flush()
            if os.path.exists(stop):
                sys.stdout.write("\n")
                sys.stderr.write("User break at line %d\n" % i)
                status = 38
                break
            time.sleep(delay)
        else:
            sys.stdout.write("\n")
        sys.stdout.flush()
    if get("wait_stop"):
        # A long operation: it ends at its next step once the stop file is there.
        stop = get("wait_stop")
        wait_for(stop)
        if os.path.exists(stop):
            sys.stderr.write("User break\n")
            status = 38
    if get("hold"):
        wait_for(get("hold"))
    if get("sleep_ms"):
        time.sleep(int(get("sleep_ms")) / 1000.0)
    if get("nolog") != "1" and "-l" in opts:
        text = get("log", "done " + os.path.basename(opts.get("-f", ""))).encode()
        if get("log_hex"):
            text = bytes.fromhex(get("log_hex"))  # the printer's code page
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S")
        with open(opts["-l"], "ab") as f:
            f.write(b"%s\t%s\t%s\t%s\n" % (stamp.encode(), text, opts.get("-f", "").encode(),
                                             opts.get("-d", "").encode()))
    if get("signal"):
        os.kill(os.getpid(), int(get("signal")))
    sys.exit(status)


main()
