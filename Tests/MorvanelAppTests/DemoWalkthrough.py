#!/usr/bin/python3
"""A user's walk through the installed application on the demonstration library, over the accessibility bus.

    DemoWalkthrough.py THREE_FORMATS UNINSTALL

THREE_FORMATS names a product with a VST3, a CLAP and a VST2 file, UNINSTALL a product with leftovers around the
system. The walk finds widgets by what they show (their accessible names), presses buttons through their actions and
clicks where a user clicks (rows, painted check boxes) with the X server's test extension. What it cannot do itself
it asks of the test that runs it, one line at a time on its standard output, and waits for "ok" on its input:
    SHOT <name>      take a picture of the screen
    CLOSE-HOST       close the test host's window, as its close button does
    CHECK-GONE       the uninstalled product and its leftovers have left their places
It ends with "PASS", or "FAIL <what went wrong>".
"""

import re
import subprocess
import sys
import time

import pyatspi

PATIENCE = 120  # seconds; reached only when something has already gone wrong


class Failure(Exception):
    pass


def ask(request):
    print(request, flush=True)
    answer = sys.stdin.readline().strip()
    if answer != "ok":
        raise Failure(f"{request}: {answer or 'no answer'}")


def shot(name):
    ask("SHOT " + name)


def children(node):
    try:
        count = node.childCount
    except Exception:  # the widget went away while we looked
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield child


LISTS = {pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE}


def walk(node):
    yield node
    try:
        role = node.getRole()
    except Exception:
        return
    for child in children(node):
        if role in LISTS:
            yield child  # cells have no children worth a look
        else:
            yield from walk(child)


def state(node, which):
    try:
        return node.getState().contains(which)
    except Exception:
        return False


def matches(node, role, name):
    try:
        if role is not None and node.getRoleName() != role:
            return False
        if name is None:
            return True
        return node.name == name if isinstance(name, str) else bool(name(node.name))
    except Exception:
        return False


def find_all(root, role=None, name=None, showing=True):
    return [n for n in walk(root) if matches(n, role, name) and (not showing or state(n, pyatspi.STATE_SHOWING))]


def find(root, role=None, name=None, showing=True):
    found = find_all(root, role, name, showing)
    return found[0] if found else None


def wait(what, probe, patience=PATIENCE):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        result = probe()
        if result:
            return result
        time.sleep(0.1)
    raise Failure("waited in vain for " + what)


def wait_for(root, what, role=None, name=None, enabled=False):
    return wait(what, lambda: next((n for n in find_all(root, role, name)
                                    if not enabled or state(n, pyatspi.STATE_ENABLED)), None))


def press(node):
    node.queryAction().doAction(0)


def press_button(root, name):
    press(wait_for(root, f'the button "{name}"', "push button", name, enabled=True))


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def click_middle(node):
    e = extents(node)
    click(e.x + e.width // 2, e.y + e.height // 2)


def application():
    def found():
        desktop = pyatspi.Registry.getDesktop(0)
        return next((a for a in children(desktop) if matches(a, None, "Morvanel")), None)
    return wait("the application on the accessibility bus", found)


def starts(prefix):
    return lambda name: name.startswith(prefix)


def window(app):
    return wait_for(app, "the main window", "frame", "Morvanel")


def wait_for_scan(app):
    """The scan has ended when Format Cleanup can be started again."""
    wait_for(app, "the end of the scan", "push button", "Format Cleanup", enabled=True)
    wait_for(app, "the summary", "label", re.compile(r"^\d+ plugins? · ").match)


def sheet(app):
    return wait_for(app, "a sheet", "dialog")


def select_product(app, name):
    main = window(app)
    find(main, "text").queryEditableText().setTextContents(name)
    click_middle(wait_for(main, f"the row of {name}", "table cell", name))
    wait_for(main, f"{name} in the inspector", "label", name)
    wait_for(main, "a selection of one", "label", lambda n: n.endswith(" · 1 selected"))


def table_names(main):
    table = find(main, "table")
    cells = [c for c in children(table) if matches(c, "table cell", None)]
    return {c.name for c in cells[::7]}  # the Name column


def recognize_kinds(app):
    main = window(app)
    press(wait_for(main, "Recognize (N)…", "push button", starts("Recognize (")))
    press_button(app, "Recognize")
    done = wait_for(main, "the end of the recognition", "label", starts("Recognized: "))
    counts = re.match(r"Recognized: (\d+) of (\d+)\.", done.name)
    if not counts or counts.group(1) != counts.group(2):
        raise Failure("some plug-ins gave no answer: " + done.name)
    # The kinds where they belong: the synthesisers among the instruments, the compressor among the effects.
    for kind, inside, outside in (("Instruments", "Nekobi", "ZamComp"), ("Effects", "ZamComp", "Nekobi")):
        box = wait_for(main, f'the filter "{kind}"', "check box", kind)
        click_middle(box)
        wait(f"only {kind.lower()} in the table", lambda: outside not in table_names(main))
        names = table_names(main)
        if inside not in names:
            raise Failure(f"{inside} is not among the {kind.lower()}: {sorted(names)}")
        shot("02-recognized-" + kind.lower())
        click_middle(wait_for(main, f'the filter "{kind}"', "check box", kind))
        wait("the whole library again", lambda: outside in table_names(main))


def check_plugin(app, name):
    select_product(app, name)
    main = window(app)
    press(wait_for(main, '"Open to Test"', "push button", "Open to Test", enabled=True))
    wait_for(main, "the open test", "label", "Open: close its window to finish the test")
    shot("03-plugin-editor")
    ask("CLOSE-HOST")
    wait_for(main, "the test's verdict", "label", starts("Opens correctly · "))
    shot("04-plugin-checked")


def clean_up_formats(app, name, keep="VST3"):
    press_button(app, "Format Cleanup")
    dialog = sheet(app)
    click_middle(wait_for(dialog, f"the box {keep}", "check box", keep))
    press_button(dialog, "Next")
    wait_for(dialog, "the review", "label", "Keeping " + keep)
    press_button(dialog, "Deselect All")
    wait_for(dialog, "no plug-in selected", "push button", "Test Selected (0)")
    row = wait_for(dialog, f"the line of {name}", "table cell", starts(name + ";"))
    e = extents(row)
    click(e.x + 60, e.y + min(e.height // 3, 12))  # on its name: ticks its box
    press_button(dialog, "Test Selected (1)")
    press_button(app, "Test")
    finished = wait_for(dialog, "the end of the batch test", "table cell", starts("Test "))
    if finished.name != "Test finished: the plugin opens.":
        raise Failure(finished.name)
    shot("05-format-cleanup-tested")
    press_button(dialog, "Move to Trash")
    wait_for(app, "the cleanup's result", "label", "2 items moved to the Trash")
    shot("06-format-cleanup-done")
    press_button(dialog, "Close")
    wait("the sheet to close", lambda: find(app, "dialog") is None)
    wait_for_scan(app)


def uninstall(app, name):
    select_product(app, name)
    press_button(window(app), "Uninstall…")
    dialog = sheet(app)
    wait_for(dialog, "the end of the search for related files", "push button", "Move to Trash", enabled=True)
    # Every related file goes, those only possibly related too: their boxes start empty.
    for line in find_all(dialog, "table cell", starts("Include ")):
        if not state(line, pyatspi.STATE_CHECKED):
            e = extents(line)
            click(e.x + 45, e.y + 7)
            title = line.name
            wait("a tick for " + title, lambda: any(state(n, pyatspi.STATE_CHECKED)
                                                    for n in find_all(dialog, "table cell", title)))
    shot("07-uninstall-review")
    press_button(dialog, "Move to Trash")
    wait_for(app, "the uninstall's result", "label", lambda n: n.endswith(" moved to the Trash"))
    shot("08-uninstalled")
    ask("CHECK-GONE")
    press_button(dialog, "Close")
    wait("the sheet to close", lambda: find(app, "dialog") is None)
    wait_for_scan(app)


def restore(app, name):
    press_button(window(app), "History")
    history = wait_for(app, "the History sheet", "dialog", "History")
    entry = wait_for(history, f"the entry of {name}", "label", name)
    press(wait_for(entry.parent, "its Restore button", "push button", "Restore", enabled=True))
    done = wait_for(history, "the restore", "label", lambda n: n.endswith(" restored.") or "Failed" in n)
    if "Failed" in done.name:
        raise Failure(done.name)
    shot("09-restored")
    press_button(history, "Close")
    wait_for_scan(app)
    select_product(app, name)
    shot("10-back-in-the-library")


def main():
    three_formats, uninstalled = sys.argv[1], sys.argv[2]
    try:
        app = application()
        window(app)
        wait_for_scan(app)
        shot("01-library")
        recognize_kinds(app)
        check_plugin(app, three_formats)
        clean_up_formats(app, three_formats)
        uninstall(app, uninstalled)
        restore(app, uninstalled)
    except Failure as failure:
        print("FAIL", failure, flush=True)
        return 1
    print("PASS", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
