# UI cases: prepared command files (the menu, and a copy that waits for its name).
import os

from ui.harness import RETRY_LINE, case, check, expected_argv, listdir, prepared, read, write


@case
def prepared_command_files_menu(c):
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
def prepared_menu_insensitive_without_folder(c):
    c.start()
    item = c.wait(lambda st: c.menu_item(st, "Custom operations", "Kalvex Pellin"), "menu")
    check(item["submenu"] == [] and not item["submenu_sensitive"], item)
    c.wait_rows(lambda r: len(r) >= 1, "window works")


@case
def prepared_file_waits_for_the_file_in_retry(c):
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
