#!/usr/bin/python3
"""Reads what the running program shows through the desktop's accessibility bus, from outside,
as a screen reader does.

  a11y.py PID card              the card: "当前第 N 条 总计 M 条", then "CAPTION: VALUE" per field
  a11y.py PID message           the text of the message box that is showing
  a11y.py PID editor TITLE      the boxes of the dialog titled TITLE: "CAPTION: TEXT" per box
  a11y.py PID focused           the name of the object that has the keyboard focus, as a screen
                                reader says it when the focus comes there or the name changes
  a11y.py PID object NAME       the showing object of that name: "ROLE; DESCRIPTION; ACTION ..."
  a11y.py PID press NAME        runs the first action of the showing object of that name
  a11y.py PID dump              every object of the program, for a test being written

With --expect TEXT [--seconds S] it polls until the output is exactly TEXT (one line per line)
and fails, printing what was there, when S seconds (default 10) pass first; the
same until the output holds every TEXT of --contains TEXT (given once or more).
"""
import argparse
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

CARD_FIELDS = ["姓名", "职务", "工作单位", "家庭地址", "QQ号码", "联系电话", "电子邮件"]


class NotShown(Exception):
    pass


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_process_id() == pid:
            # Every read asks the program: a cached name would hide the change a test waits for.
            app.set_cache_mask(Atspi.Cache.NONE)
            return app
    raise NotShown(f"no program of process {pid} on the accessibility bus")


def children(accessible):
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        if child is not None:
            yield child


def descendants(accessible):
    for child in children(accessible):
        yield child
        yield from descendants(child)


def showing(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.SHOWING)


def role(accessible):
    return accessible.get_role_name()


def text_of(accessible):
    if "Text" not in accessible.get_interfaces():
        return ""
    return Atspi.Text.get_text(accessible, 0, -1)


def windows(app):
    return [w for w in children(app) if showing(w)]


def card(app):
    frame = next((w for w in windows(app) if role(w) == "frame"), None)
    if frame is None:
        raise NotShown("the card is not showing")
    # The value labels carry their caption as the accessible description.
    values = {}
    for label in descendants(frame):
        if role(label) == "label" and label.get_description():
            values[label.get_description()] = label.get_name()
    missing = [c for c in ["当前记录号", "记录总数", *CARD_FIELDS] if c not in values]
    if missing:
        raise NotShown(f"the card has no {', '.join(missing)}")
    lines = [f"当前第 {values['当前记录号']} 条 总计 {values['记录总数']} 条"]
    lines += [f"{caption}: {values[caption]}" for caption in CARD_FIELDS]
    return "\n".join(lines)


def message(app):
    for window in windows(app):
        if role(window) not in ("dialog", "alert"):
            continue
        if any(role(c) == "text" for c in descendants(window)):
            continue  # an editor or the search window, not a message box
        texts = [c.get_name() for c in descendants(window) if role(c) == "label" and c.get_name()]
        if texts:
            return "\n".join(texts)
    raise NotShown("no message box is showing")


def editor(app, title):
    for window in windows(app):
        if window.get_name() == title:
            boxes = [c for c in descendants(window) if role(c) == "text"]
            # In the order of the window's layout, top to bottom.
            boxes.sort(key=lambda b: b.get_position(Atspi.CoordType.WINDOW).y)
            return "\n".join(f"{b.get_name()}: {text_of(b)}" for b in boxes)
    raise NotShown(f"no window titled {title} is showing")


def focused(app):
    for window in windows(app):
        for accessible in descendants(window):
            if accessible.get_state_set().contains(Atspi.StateType.FOCUSED):
                return accessible.get_name()
    raise NotShown("nothing has the keyboard focus")


def named(app, name):
    for window in windows(app):
        for accessible in descendants(window):
            if accessible.get_name() == name and showing(accessible):
                return accessible
    raise NotShown(f"no object named {name} is showing")


def actions_of(accessible):
    if "Action" not in accessible.get_interfaces():
        return []
    # get_action_name is the one call that gives the name a program set; the library marks it
    # deprecated in favour of the localized one.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return [Atspi.Action.get_action_name(accessible, i)
                for i in range(Atspi.Action.get_n_actions(accessible))]


def described(app, name):
    accessible = named(app, name)
    return "; ".join([role(accessible), accessible.get_description(), *actions_of(accessible)])


def press(app, name):
    accessible = named(app, name)
    if not actions_of(accessible):
        raise NotShown(f"{name} has no action")
    Atspi.Action.do_action(accessible, 0)
    return "pressed"


def dump(app):
    lines = []

    def walk(accessible, depth):
        lines.append(f"{'  ' * depth}[{role(accessible)}] name={accessible.get_name()!r} "
                     f"description={accessible.get_description()!r} text={text_of(accessible)!r}")
        for child in children(accessible):
            walk(child, depth + 1)

    walk(app, 0)
    return "\n".join(lines)


def read(args):
    app = application(args.pid)
    if args.what == "card":
        return card(app)
    if args.what == "message":
        return message(app)
    if args.what == "editor":
        return editor(app, args.title)
    if args.what == "focused":
        return focused(app)
    if args.what == "object":
        return described(app, args.title)
    if args.what == "press":
        return press(app, args.title)
    return dump(app)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pid", type=int)
    parser.add_argument("what",
                        choices=["card", "message", "editor", "focused", "object", "press", "dump"])
    parser.add_argument("title", nargs="?")
    parser.add_argument("--expect")
    parser.add_argument("--contains", action="append")
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    if args.what in ("editor", "object", "press") and not args.title:
        parser.error(f"{args.what} needs a title or name")

    def wanted(shown):
        if args.contains:
            return all(part in shown for part in args.contains)
        return args.expect is None or shown == args.expect

    expected = args.expect if not args.contains else "a text holding " + " and ".join(args.contains)
    polling = args.expect is not None or bool(args.contains)
    deadline = time.monotonic() + args.seconds
    while True:
        try:
            shown = read(args)
        except (NotShown, GLib.Error) as problem:
            if not polling:
                print(f"a11y: {problem}", file=sys.stderr)
                return 1
            shown = None
            problem_text = f"({problem})"
        if shown is not None and wanted(shown):
            print(shown)
            return 0
        if time.monotonic() > deadline:
            shown = problem_text if shown is None else shown
            print(f"a11y: expected\n{expected}\nbut the program shows\n{shown}", file=sys.stderr)
            return 1
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())
