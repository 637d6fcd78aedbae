"""The tests' own X servers, not the program: the end-to-end display and the
display the whole run shares must not reset when their last client leaves.
A server in reset turns away a client that connects just then ("Failed to
open display"), and tests leave and connect all the time: xdotool, a
program killed and the next one started.

A reset is seen by what it wipes: a property set on the root window."""
import os
import time

import pytest
from Xlib import Xatom
from Xlib import display as xlib_display

MARK = "VORLANTHE_STILL_THE_SAME_SERVER"


def set_mark(name):
    connection = xlib_display.Display(name)
    root = connection.screen().root
    root.change_property(connection.intern_atom(MARK), Xatom.STRING, 8, b"kept")
    connection.sync()  # the server has it before this connection goes
    connection.close()


def read_mark(name):
    connection = xlib_display.Display(name)
    try:
        found = connection.screen().root.get_full_property(connection.intern_atom(MARK), Xatom.STRING)
        return None if found is None else bytes(found.value)
    finally:
        connection.close()


def assert_no_reset(name):
    set_mark(name)
    # Time for the server to see that connection go, and to reset if it would.
    time.sleep(1)
    assert read_mark(name) == b"kept", f"{name} reset when its last client left"


def test_the_end_to_end_display_does_not_reset(display):
    assert_no_reset(display)


@pytest.mark.skipif("DISPLAY" not in os.environ, reason="no display shared by the run")
def test_the_shared_display_does_not_reset():
    assert_no_reset(os.environ["DISPLAY"])
