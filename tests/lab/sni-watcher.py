#!/usr/bin/python3
# A StatusNotifier watcher (and, with "host", a registered host) for tests, on the session bus of the
# environment; and small readers of what a registered item shows.
#   sni-watcher.py watch OUTFILE host|nohost   owns org.kde.StatusNotifierWatcher until killed; each
#                                               registered item is appended to OUTFILE as "BUSNAME PATH".
#                                               While OUTFILE.refuse exists, registrations are refused
#                                               with an error and appended to OUTFILE.refused instead;
#                                               SIGUSR1 drops every registered item, as a watcher may.
#   sni-watcher.py get BUSNAME PATH PROPERTY    prints one property of the item
#   sni-watcher.py menu BUSNAME PATH            prints the labels of the item's menu, one per line
#   sni-watcher.py click BUSNAME PATH LABEL     clicks the item's menu entry of that label, as a host does
import os
import signal
import sys
from gi.repository import Gio, GLib

WATCHER = '''<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
<signal name="StatusNotifierHostUnregistered"/>
</interface></node>'''

# The item answers from the test program's main loop, which takes seconds under the sanitizers on loaded cores.
ANSWER_MS = 25000


def append(path, lines, line):
    lines.append(line)
    # Whole or not at all: a reader may look the moment the file appears.
    with open(path + '.tmp', 'w') as f:
        f.write(''.join(lines))
    os.replace(path + '.tmp', path)


def watch(outfile, host):
    items = []
    lines = []
    refused = []
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER).interfaces[0]

    def call(conn, sender, path, iface, method, params, inv):
        if method == 'RegisterStatusNotifierItem':
            arg = params.unpack()[0]
            name, obj = (sender, arg) if arg.startswith('/') else (arg, '/StatusNotifierItem')
            if os.path.exists(outfile + '.refuse'):
                append(outfile + '.refused', refused, '%s %s\n' % (name, obj))
                inv.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied', 'registrations are refused')
                return
            if name + obj not in items:
                items.append(name + obj)
            append(outfile, lines, '%s %s\n' % (name, obj))
            conn.emit_signal(None, '/StatusNotifierWatcher', 'org.kde.StatusNotifierWatcher',
                             'StatusNotifierItemRegistered', GLib.Variant('(s)', (name + obj,)))
        inv.return_value(None)

    def drop():
        for item in list(items):
            items.remove(item)
            bus.emit_signal(None, '/StatusNotifierWatcher', 'org.kde.StatusNotifierWatcher',
                            'StatusNotifierItemUnregistered', GLib.Variant('(s)', (item,)))
        return GLib.SOURCE_CONTINUE

    def prop(conn, sender, path, iface, name):
        if name == 'RegisteredStatusNotifierItems':
            return GLib.Variant('as', items)
        if name == 'IsStatusNotifierHostRegistered':
            return GLib.Variant('b', host)
        return GLib.Variant('i', 0)

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, drop)
    bus.register_object('/StatusNotifierWatcher', info, call, prop, None)
    Gio.bus_own_name_on_connection(bus, 'org.kde.StatusNotifierWatcher', Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()


def get(name, path, prop):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    r = bus.call_sync(name, path, 'org.freedesktop.DBus.Properties', 'Get',
                      GLib.Variant('(ss)', ('org.kde.StatusNotifierItem', prop)), None, 0, ANSWER_MS, None)
    print(r.unpack()[0])


def entries(name, path):
    """The bus, the menu's object path and its entries as (id, label), in menu order."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    r = bus.call_sync(name, path, 'org.freedesktop.DBus.Properties', 'Get',
                      GLib.Variant('(ss)', ('org.kde.StatusNotifierItem', 'Menu')), None, 0, ANSWER_MS, None)
    mpath = r.unpack()[0]
    r = bus.call_sync(name, mpath, 'com.canonical.dbusmenu', 'GetLayout',
                      GLib.Variant('(iias)', (0, -1, ['label'])), None, 0, ANSWER_MS, None)
    out = []

    def walk(node):
        ident, props, children = node
        if 'label' in props:
            out.append((ident, props['label']))
        for c in children:
            walk(c)
    walk(r.unpack()[1])
    return bus, mpath, out


def menu(name, path):
    for ident, label in entries(name, path)[2]:
        print(label)


def click(name, path, label):
    bus, mpath, items = entries(name, path)
    for ident, text in items:
        if text.replace('_', '') == label:
            bus.call_sync(name, mpath, 'com.canonical.dbusmenu', 'Event',
                          GLib.Variant('(isvu)', (ident, 'clicked', GLib.Variant('s', ''), 0)), None, 0, ANSWER_MS, None)
            print('clicked')
            return
    sys.exit('no entry ' + label)


if __name__ == '__main__':
    if sys.argv[1] == 'watch':
        watch(sys.argv[2], sys.argv[3] == 'host')
    elif sys.argv[1] == 'get':
        get(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == 'menu':
        menu(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == 'click':
        click(sys.argv[2], sys.argv[3], sys.argv[4])
