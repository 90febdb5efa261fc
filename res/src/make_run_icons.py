#!/usr/bin/env python3
"""Writes the SVG sources of the run page's and file page's pictures into run/ (this
folder); render_run_icons.cpp turns them into the PNG files of res/ (see README)."""
import os
import sys

TEXT = "#f1f3f5"
ACCENT = "#339af0"
GREEN = "#2f9e44"
AMBER = "#f08c00"
RED = "#e03131"

HEAD = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48" width="48" height="48">\n'
FOLDER = ('<path d="M5 12 H18 L22 16 H43 V38 H5 Z" fill="none" stroke="%s" stroke-width="3.5" '
          'stroke-linejoin="round"/>\n' % TEXT)
ROUND = 'fill="none" stroke-linecap="round" stroke-linejoin="round"'

ICONS = {
    # Back to the first line: a bar and two left-pointing triangles.
    "rewind": f'<path d="M9 10 V38" stroke="{TEXT}" stroke-width="4" {ROUND}/>'
              f'<path d="M26 12 L12 24 L26 36 Z M42 12 L28 24 L42 36 Z" fill="{TEXT}"/>',
    # Lines of text with an arrow to one of them.
    "jumptoline": f'<path d="M20 10 H42 M20 19 H42 M20 29 H42 M20 38 H42" stroke="{TEXT}" stroke-width="3" {ROUND}/>'
                  f'<path d="M4 29 H14 M10 24 L15 29 L10 34" stroke="{ACCENT}" stroke-width="4" {ROUND}/>',
    # An open folder.
    "open": f'<path d="M5 12 H18 L22 16 H38 V21" stroke="{TEXT}" stroke-width="3.5" {ROUND}/>'
            f'<path d="M5 12 V38 H38 L44 21 H12 L5 38" stroke="{TEXT}" stroke-width="3.5" {ROUND}/>',
    # A circular arrow: take up where it stopped.
    "resurrect": f'<path d="M38 24 A14 14 0 1 1 32 12.5" stroke="{TEXT}" stroke-width="4" {ROUND}/>'
                 f'<path d="M27 6 L35 11 L30 19" stroke="{TEXT}" stroke-width="4" {ROUND}/>',
    "play": f'<path d="M15 9 L39 24 L15 39 Z" fill="{GREEN}"/>',
    "pause": f'<path d="M13 10 H21 V38 H13 Z M27 10 H35 V38 H27 Z" fill="{AMBER}"/>',
    "minus": f'<path d="M10 24 H38" stroke="{TEXT}" stroke-width="6" {ROUND}/>',
    "plus": f'<path d="M10 24 H38 M24 10 V38" stroke="{TEXT}" stroke-width="6" {ROUND}/>',
    "new_folder": FOLDER + f'<path d="M24 20 V34 M17 27 H31" stroke="{GREEN}" stroke-width="4" {ROUND}/>',
    "delete_folder": FOLDER + f'<path d="M18 21 L30 33 M30 21 L18 33" stroke="{RED}" stroke-width="4" {ROUND}/>',
    # A USB stick: body, plug and its two contacts.
    "usb_drive": f'<path d="M14 20 H34 V42 H14 Z" stroke="{TEXT}" stroke-width="3.5" {ROUND}/>'
                 f'<path d="M18 6 H30 V20 H18 Z" stroke="{TEXT}" stroke-width="3" {ROUND}/>'
                 f'<path d="M22 11 V14 M26 11 V14" stroke="{TEXT}" stroke-width="2.5" {ROUND}/>',
    "trashcan": f'<path d="M8 12 H40 M19 12 V7 H29 V12" stroke="{TEXT}" stroke-width="3.5" {ROUND}/>'
                f'<path d="M12 12 L14 42 H34 L36 12" stroke="{TEXT}" stroke-width="3.5" {ROUND}/>'
                f'<path d="M20 19 V35 M28 19 V35" stroke="{RED}" stroke-width="3" {ROUND}/>',
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run") if len(sys.argv) < 2 else sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, body in ICONS.items():
    with open(os.path.join(out, name + ".svg"), "w") as f:
        f.write(HEAD + "  " + body + "\n</svg>\n")
