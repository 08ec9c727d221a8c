#!/usr/bin/python3
# A stand-in for the desktop's session manager on the session bus of the environment, for tests.
#   session-manager.py DIR
# Owns org.gnome.SessionManager, takes registrations and prints "ready" once it owns the name. Once a client
# has registered, each time the file DIR/emit appears it sends the client the signals named there (one a
# line: QueryEndSession, EndSession, CancelEndSession, Stop) in order, then removes the file; a file there when
# the client registers is sent right behind the answer to the registration. Every answer of the client
# (EndSessionResponse) is appended to DIR/responses as "yes" or "no".
import os
import sys
from gi.repository import Gio, GLib

XML = '''<node>
 <interface name="org.gnome.SessionManager">
  <method name="RegisterClient"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <method name="UnregisterClient"><arg type="o" direction="in"/></method>
  <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
 </interface>
 <interface name="org.gnome.SessionManager.ClientPrivate">
  <method name="EndSessionResponse"><arg type="b" direction="in"/><arg type="s" direction="in"/></method>
  <signal name="QueryEndSession"><arg type="u"/></signal>
  <signal name="EndSession"><arg type="u"/></signal>
  <signal name="CancelEndSession"/>
  <signal name="Stop"/>
 </interface>
</node>'''
ARGS = {'QueryEndSession': GLib.Variant('(u)', (0,)), 'EndSession': GLib.Variant('(u)', (0,))}
CLIENT = '/org/gnome/SessionManager/Client1'
folder = sys.argv[1]
emit = os.path.join(folder, 'emit')
node = Gio.DBusNodeInfo.new_for_xml(XML)
state = {'conn': None, 'registered': False}


def call(conn, sender, path, iface, method, params, inv):
    if method == 'RegisterClient':
        state['registered'] = True
        inv.return_value(GLib.Variant('(o)', (CLIENT,)))
        send()
    elif method == 'IsInhibited':
        inv.return_value(GLib.Variant('(b)', (False,)))
    else:
        if method == 'EndSessionResponse':
            with open(os.path.join(folder, 'responses'), 'a') as f:
                f.write('yes\n' if params.unpack()[0] else 'no\n')
        inv.return_value(None)


def send():
    if state['registered'] and os.path.exists(emit):
        with open(emit) as f:
            names = f.read().split()
        os.remove(emit)
        for name in names:
            state['conn'].emit_signal(None, CLIENT, 'org.gnome.SessionManager.ClientPrivate', name, ARGS.get(name))


def tick():
    send()
    return True


def acquired(conn, name):
    GLib.timeout_add(50, tick)
    print('ready', flush=True)


# The objects are there before the name: a client that sees the name finds them.
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
state['conn'] = bus
bus.register_object('/org/gnome/SessionManager', node.interfaces[0], call, None, None)
bus.register_object(CLIENT, node.interfaces[1], call, None, None)
Gio.bus_own_name_on_connection(bus, 'org.gnome.SessionManager', Gio.BusNameOwnerFlags.NONE, acquired, None)
GLib.MainLoop().run()
