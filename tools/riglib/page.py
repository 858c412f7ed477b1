"""A results page as one self-contained HTML file: the style inline, the
pictures as data: URIs, and a content security policy that lets the page
load nothing at all, so that it reads the same from a CI artefact viewer,
a mail or a disk with no network. Every piece of text is escaped here, as
it may come from the run's files; callers hand over text and numbers, never
markup. Any command's results make a page: a title, its result, and
sections of facts, tables, text and pictures (page_html)."""

import base64
import os
import html
import json
from dataclasses import dataclass, field

from . import RigError
from .checks import ERROR, FAIL, PASS
from .files import open_regular, read_fd

LABELS = {PASS: "pass", FAIL: "FAIL", ERROR: "NOT JUDGED"}
CELL_LIMIT = 4000            # characters of one cell shown
PICTURE_LIMIT = 8 << 20      # bytes of a picture put into a page

# No request of any kind: images only from the page itself.
POLICY = ("default-src 'none'; img-src data:; style-src 'unsafe-inline'; "
          "base-uri 'none'; form-action 'none'")

STYLE = """
body { font: 15px/1.45 system-ui, sans-serif; margin: 0 auto; max-width: 1240px;
       padding: 12px 16px; color: #1b1b1b; background: #fff; }
h1 { font-size: 1.35em; margin: 0.2em 0 0.4em; overflow-wrap: anywhere; }
h2 { font-size: 1.1em; margin: 1.3em 0 0.4em; border-bottom: 1px solid #ddd; }
.badge { display: inline-block; padding: 1px 9px; border-radius: 4px; font-weight: 700; }
.pass { background: #d8f3d8; } .fail { background: #f8d0d0; } .error { background: #e4e4e4; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; vertical-align: top; padding: 4px 8px; border-bottom: 1px solid #e3e3e3; }
th { background: #f4f4f4; white-space: nowrap; }
td { overflow-wrap: break-word; }
td.num { white-space: nowrap; font-variant-numeric: tabular-nums; }
td:first-child { white-space: nowrap; font-weight: 600; }
td.small { font-size: 0.85em; color: #333; }
p.why { margin: 0 0 0.6em; font-weight: 600; }
code, pre, .mono { font-family: ui-monospace, monospace; font-size: 0.92em; }
td.mono { overflow-wrap: normal; word-break: normal; }
td.small { overflow-wrap: anywhere; }
pre { white-space: pre-wrap; overflow-wrap: anywhere; background: #f7f7f7; padding: 8px; }
ul.said { margin: 4px 0 0; padding-left: 18px; color: #5a2d00; }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: 2px 14px; margin: 0; }
dl.facts dt { font-weight: 600; } dl.facts dd { margin: 0; overflow-wrap: anywhere; }
img { max-width: 100%; height: auto; border: 1px solid #eee; }
.diagnosis { font-size: 1.05em; padding: 8px 10px; background: #fff6dc; border-left: 4px solid #e0a800; }
@media (max-width: 700px) {
  body { font-size: 14px; padding: 8px; }
  dl.facts { grid-template-columns: 1fr; } dl.facts dd { margin-bottom: 6px; }
  th, td { padding: 3px 5px; }
  table.stack thead { display: none; }
  table.stack tr { display: block; border-bottom: 2px solid #ccc; padding: 4px 0; }
  table.stack td { display: inline-block; border: 0; }
  table.stack td.wide { display: block; }
}
"""


def esc(value):
    text = value if isinstance(value, str) else json.dumps(value) if isinstance(
        value, (dict, list)) else str(value)
    if len(text) > CELL_LIMIT:
        text = text[:CELL_LIMIT - 3] + "..."
    return html.escape(text, quote=True)


@dataclass
class Cell:
    """A table cell: its text, the result class it is coloured by (pass,
    fail, error or none), lines said under it, and whether it is a number
    or a piece of code."""
    text: object
    result: str = None
    said: list = field(default_factory=list)
    mono: bool = False
    small: bool = False
    wide: bool = False


def _cell(c, tag="td"):
    if not isinstance(c, Cell):
        c = Cell(c)
    classes = [k for k in (c.result, "num" if isinstance(c.text, (int, float)) else None,
                           "mono" if c.mono else None, "small" if c.small else None, "wide" if c.wide else None) if k]
    body = esc(LABELS.get(c.text, c.text) if c.result else c.text)
    if c.said:
        body += '<ul class="said">' + "".join(f"<li>{esc(s)}</li>" for s in c.said) + "</ul>"
    attr = f' class="{" ".join(classes)}"' if classes else ""
    return f"<{tag}{attr}>{body}</{tag}>"


def table(head, rows, name=None, stack=False):
    """A table of rows of cells (text or Cell), in a box that scrolls
    sideways on a narrow screen rather than making the page wider; or,
    stack, whose rows become blocks there, their wide cells a line each."""
    ident = f' data-table="{esc(name)}"' if name else ""
    cls = ' class="stack"' if stack else ""
    out = [f'<div class="scroll"><table{ident}{cls}><thead><tr>',
           "".join(f"<th>{esc(h)}</th>" for h in head), "</tr></thead><tbody>"]
    for row in rows:
        out.append("<tr>" + "".join(_cell(c) for c in row) + "</tr>")
    out.append("</tbody></table></div>")
    return "".join(out)


def facts(pairs):
    """(name, value) pairs as a list of facts; a None value is left out."""
    return '<dl class="facts">' + "".join(
        f"<dt>{esc(k)}</dt><dd>{esc(v)}</dd>" for k, v in pairs if v is not None) + "</dl>"


def text(value, name=None, kind="p"):
    ident = f' data-section="{esc(name)}"' if name else ""
    cls = f' class="{kind}"' if kind in ("diagnosis", "why") else ""
    tag = "pre" if kind == "pre" else "p"
    return f"<{tag}{cls}{ident}>{esc(value)}</{tag}>"


def picture(path, alt):
    """A PNG of the run's as a data: URI; a note when it is not there."""
    try:
        fd = open_regular(path, PICTURE_LIMIT)
        try:
            data = read_fd(fd, path, PICTURE_LIMIT)
        finally:
            os.close(fd)
    except (OSError, RigError) as e:
        return text(f"no {alt}: {getattr(e, 'strerror', None) or e}")
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return text(f"no {alt}: not a PNG file")
    uri = "data:image/png;base64," + base64.b64encode(data).decode("ascii")
    return f'<img src="{uri}" alt="{esc(alt)}">'


def page_html(title, result, sections):
    """The whole page: its title with the result, then each (heading, body)
    section, bodies made by the functions above."""
    badge = (f'<span class="badge {esc(result)}" data-result="{esc(result)}">'
             f'{esc(LABELS.get(result, result))}</span>') if result else ""
    out = ["<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">",
           f'<meta http-equiv="Content-Security-Policy" content="{POLICY}">',
           '<meta name="viewport" content="width=device-width, initial-scale=1">',
           f"<title>{esc(title)}: {esc(LABELS.get(result, result))}</title>",
           f"<style>{STYLE}</style></head><body>",
           f"<h1>{esc(title)} {badge}</h1>"]
    for heading, body in sections:
        out.append(f"<section><h2>{esc(heading)}</h2>{body}</section>")
    out.append("</body></html>\n")
    return "\n".join(out)



def results_page(title, result, tables=(), pictures=(), facts_of=(), said=""):
    """A page of any command's results, such as a measurement's: a line of
    what they show, tables as (heading, columns, rows, name), pictures as
    (heading, PNG path) and the facts as (name, value) pairs."""
    sections = [(heading, (text(said, "overall", "why") if said and i == 0 else "") +
                 table(head, rows, name)) for i, (heading, head, rows, name) in enumerate(tables)]
    sections += [(heading, picture(path, os.path.basename(path))) for heading, path in pictures]
    if facts_of:
        sections.append(("Facts", facts(facts_of)))
    return page_html(title, result, sections)
