#!/usr/bin/env python3
# close_window.py <window id>: asks an X window to close the way a window manager's close button
# does (a WM_DELETE_WINDOW client message), for displays that run no window manager. xdotool's own
# windowclose destroys the window under the program instead.
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary('libX11.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5), ('pad', ctypes.c_long * 16)]


display = x11.XOpenDisplay(None)
if not display:
    sys.exit('close_window: cannot open the display')
window = int(sys.argv[1], 0)
event = ClientMessage()
event.type = 33  # ClientMessage
event.window = window
event.message_type = x11.XInternAtom(display, b'WM_PROTOCOLS', 0)
event.format = 32
event.data[0] = x11.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
event.data[1] = 0  # CurrentTime
if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
    sys.exit('close_window: the message could not be sent')
x11.XFlush(display)
x11.XCloseDisplay(display)
