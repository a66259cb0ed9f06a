# UI tests of pellin under Xvfb, driven as an operator would: xdotool clicks buttons and
# menu items, a WM_DELETE_WINDOW message closes windows, and a GTK module (probe.c) reports
# what the window shows. Each case runs in its own folder with its own X server.
#   ui_test.py --list     names of the cases
#   ui_test.py CASE       runs one case; exit 0 pass, 1 fail, 77 skipped
#   ui_test.py --screenshot FILE   saves the console with a few rows (real karvo, emulator)
# The harness is ui/harness.py; the cases, by theme, are ui/cases_*.py.
import glob
import importlib
import os
import shutil
import sys
import tempfile

# The source tree stays clean of compiled modules.
sys.dont_write_bytecode = True

from ui.harness import CASES, SKIP, Console, Fail, Skip, Xvfb, check  # noqa: E402
from ui.cases_real_karvo import screenshot  # noqa: E402

# Every theme's cases register themselves when their file is loaded.
for _path in sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ui",
                                           "cases_*.py"))):
    importlib.import_module("ui." + os.path.basename(_path)[:-3])


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--list":
        print("\n".join(CASES))
        return 0
    name = sys.argv[1]
    if name == "--screenshot":
        CASES[name] = lambda c: screenshot(c, sys.argv[2])
    tmp = tempfile.mkdtemp(prefix="pellin-ui-")
    os.chmod(tmp, 0o755)
    x = None
    console = None
    try:
        for tool in ("Xvfb", "xdotool"):
            if not shutil.which(tool):
                raise Skip("%s is not installed" % tool)
        x = Xvfb()
        console = Console(tmp, x)
        CASES[name](console)
        if console.proc:
            console.stop_process()
            out = console.stdout()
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
            if console:
                console.stop_process()
                if getattr(console, "emulator", None):
                    console.emulator.close()
        finally:
            if x:
                x.close()
            if os.environ.get("KEEP_TMP") != "1":
                shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
