# UI cases: Stop, Exit and About while a run goes on.
import time

from ui.harness import case, check, listdir, write


@case
def stop_and_exit_during_a_run(c):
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
def about_keeps_polling_state(c):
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
def run_filed_while_about_is_open(c):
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


def about_opened_and_closed_during_a_run(c):
    """A held run started, About opened and closed while it runs; the run's go file."""
    go = c.start_held_run()
    c.choose_menu("Help", "About")
    c.click("About", "Close")
    c.wait_no_window("About")
    return go


@case
def about_during_a_run_resumes_polling_after_it(c):
    go = about_opened_and_closed_during_a_run(c)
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
def stop_after_about_during_a_run_keeps_polling_off(c):
    """Stop pressed after About closed mid-run: the run ends and polling stays off."""
    go = about_opened_and_closed_during_a_run(c)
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
