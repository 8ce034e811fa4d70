#!/usr/bin/python3
"""What a Linux screen reader reads of the page: the AT-SPI tree and events of one application.

Runs on the session bus it is started on (the browser tests start one of their own). Asks come as
JSON lines on stdin, answers and events go out as JSON lines on stdout:
  {"id": N, "op": "tree", "app": NAME}   -> {"id": N, "frames": [...], "nodes": [...]}
  {"id": N, "op": "listen"}              -> {"id": N}, then {"event": {...}} per child added
  {"id": N, "op": "quiet"}               -> {"id": N}, and no more events
  {"id": N, "op": "follow"}              -> {"id": N}; from then on every event a reader takes has its
                                            source read (name, role, states, children, text), as a
                                            screen reader reads it, until "unfollow"
  {"id": N, "op": "unfollow"}            -> {"id": N, "events": COUNT} of the events followed
  {"id": N, "op": "ping"}                -> {"id": N}
A node is {depth, role, name, description, text, states, attributes}; the nodes are those under the
application's web document, depth first, as a reader walks them.
"""
import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# get_text_iface is the call that asks the proxy's own interface list, not the page.
warnings.filterwarnings("ignore", category=DeprecationWarning)

# Far deeper than any page of ours; a cycle in a broken tree must not hang the walk.
MAX_DEPTH = 80


def send(message):
    sys.stdout.write(json.dumps(message, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def safe(call, default=None):
    try:
        return call()
    except GLib.Error:
        return default
    except Exception:  # a proxy of an object that has gone away
        return default


def role_name(node):
    return safe(lambda: node.get_role_name(), "") or ""


def text_of(node):
    text = safe(lambda: node.get_text_iface())
    if text is None:
        return None
    count = safe(lambda: text.get_character_count(), 0) or 0
    if count <= 0:
        return ""
    return safe(lambda: text.get_text(0, count), "") or ""


def attributes_of(node):
    found = safe(lambda: node.get_attributes(), None) or {}
    return {k: v for k, v in found.items() if k in ("id", "tag", "xml-roles", "live", "container-live", "container-relevant", "atomic")}


def states_of(node):
    states = safe(lambda: node.get_state_set())
    if states is None:
        return []
    return [Atspi.StateType(s).value_nick for s in states.get_states()]


def describe(node, depth):
    return {
        "depth": depth,
        "role": role_name(node),
        "name": safe(lambda: node.get_name(), "") or "",
        "description": safe(lambda: node.get_description(), "") or "",
        "text": text_of(node),
        "states": states_of(node),
        "attributes": attributes_of(node),
    }


def children(node):
    count = safe(lambda: node.get_child_count(), 0) or 0
    for i in range(count):
        child = safe(lambda: node.get_child_at_index(i))
        if child is not None:
            yield child


def find_application(name):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if (safe(lambda: app.get_name(), "") or "") == name:
            return app
    return None


def find_document(node, depth=0):
    if depth > MAX_DEPTH:
        return None
    if role_name(node) == "document web":
        return node
    for child in children(node):
        found = find_document(child, depth + 1)
        if found is not None:
            return found
    return None


def walk(node, depth, out):
    if depth > MAX_DEPTH:
        return
    out.append(describe(node, depth))
    for child in children(node):
        walk(child, depth + 1, out)


def tree(ask):
    app = find_application(ask.get("app", ""))
    if app is None:
        apps = [safe(lambda: a.get_name(), "") for a in children(Atspi.get_desktop(0))]
        return {"error": "no application %r on the bus (found %r)" % (ask.get("app"), apps)}
    # What is read now, not what the proxies kept: a name can change with no event a client hears.
    safe(lambda: app.clear_cache())
    frames = [{"role": role_name(f), "name": safe(lambda: f.get_name(), "") or ""} for f in children(app)]
    document = find_document(app)
    if document is None:
        return {"frames": frames, "error": "the application shows no web document"}
    nodes = []
    walk(document, 0, nodes)
    return {"frames": frames, "nodes": nodes}


def on_children_changed(event):
    if not listening or not event.type.startswith("object:children-changed:add"):
        return
    child = event.any_data if isinstance(event.any_data, Atspi.Accessible) else None
    source = event.source
    record = {
        "type": event.type,
        "source": {"role": role_name(source), "name": safe(lambda: source.get_name(), "") or "", "attributes": attributes_of(source)},
    }
    if child is not None:
        nodes = []
        walk(child, 0, nodes)
        record["child"] = nodes
    send({"event": record})


def on_any_event(event):
    global followed
    if not following:
        return
    followed += 1
    for node in (event.source, event.any_data if isinstance(event.any_data, Atspi.Accessible) else None):
        if node is None:
            continue
        safe(lambda: node.get_name())
        safe(lambda: node.get_role_name())
        safe(lambda: node.get_state_set())
        safe(lambda: node.get_child_count())
        text_of(node)


def on_input(channel, condition):
    global listening, following, followed
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    line = line.strip()
    if not line:
        return True
    ask = json.loads(line)
    answer = {"id": ask.get("id")}
    try:
        if ask.get("op") == "tree":
            answer.update(tree(ask))
        elif ask.get("op") in ("listen", "quiet"):
            listening = ask.get("op") == "listen"
        elif ask.get("op") == "follow":
            following, followed = True, 0
        elif ask.get("op") == "unfollow":
            following = False
            answer["events"] = followed
        elif ask.get("op") != "ping":
            answer["error"] = "unknown op %r" % ask.get("op")
    except Exception as error:  # report, keep serving
        answer["error"] = "%s: %s" % (type(error).__name__, error)
    send(answer)
    return True


Atspi.init()
# Registered from the start, as a screen reader's listener is; the events are read only when asked,
# since each is answered with queries into the page that a test of the tree alone has no need to send.
listening = False
listener = Atspi.EventListener.new(on_children_changed)
listener.register("object:children-changed")
# The events a screen reader takes, each source read as it arrives: such a client is what the web
# process has to live with.
following = False
followed = 0
follower = Atspi.EventListener.new(on_any_event)
for kind in ("object:children-changed", "object:state-changed", "object:property-change", "object:text-changed",
             "object:text-caret-moved", "object:active-descendant-changed", "object:selection-changed",
             "object:visible-data-changed", "object:bounds-changed", "focus:", "window:"):
    follower.register(kind)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
send({"ready": True})
loop.run()
