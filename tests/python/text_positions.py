"""Documents whose word positions are compared with WeasyPrint's (this module
holds no tests): paragraphs, list items and table cells in the DejaVu and
Liberation faces that Debian installs, registered as font files."""
import pathlib

DEJAVU = pathlib.Path("/usr/share/fonts/truetype/dejavu")
LIBERATION = pathlib.Path("/usr/share/fonts/truetype/liberation2")
FONT_FILES = [str(p) for p in sorted(DEJAVU.glob("DejaVuS*.ttf")) + sorted(LIBERATION.glob("Liberation*.ttf"))
              if "Condensed" not in p.name and "ExtraLight" not in p.name]

PROSE = ("Far out in the uncharted backwaters of the unfashionable end of the western spiral arm of the Galaxy lies "
         "a small unregarded yellow sun. Orbiting this at a distance of roughly ninety-two million miles is an "
         "utterly insignificant little blue green planet whose ape-descended life forms are so amazingly primitive "
         "that they still think digital watches are a pretty neat idea.")
SHORT = "The quick brown fox jumps over the lazy dog while five boxing wizards jump quickly."
MARKED = ("The <b>quick brown</b> fox <i>jumps over</i> the <a href='#x'>lazy dog</a> while <code>five</code> "
          "boxing <strong>wizards jump</strong> quickly and <em>a wizard's job</em> is to vex chumps in fog.")


# What the engine's user-agent sheet leaves out and WeasyPrint's (HTML's) has,
# declared in every document so that both engines lay out the same values:
# block margins, table border spacing, cells aligned in the middle, centred
# header cells (WeasyPrint leaves them at the start), bold and italic inline elements and
# code in a monospace face that wraps.
SAME_DEFAULTS = ("p, ul, ol { margin: 1em 0 } li > ul { margin: 0 } table { border-spacing: 2px } "
                 "td, th { vertical-align: middle } th { text-align: center } b, strong, th { font-weight: bold } "
                 "i, em { font-style: italic } code { font-family: 'DejaVu Sans Mono'; white-space: normal }")


def page(css, body):
    return (f"<meta charset=utf-8><style>@page {{ size: A4; margin: 36pt }} body {{ margin: 0 }} {SAME_DEFAULTS} "
            f"{css}</style>" + body)


# Line heights are given: `normal` is 1.2 em at least here (and on the CSS
# pixel grid), the font's own ascent and descent in WeasyPrint (see
# "paragraphs-normal-line-height").
def family(name, size="12pt", extra="", line_height="20px"):
    return f"body {{ font-family: '{name}'; font-size: {size}; line-height: {line_height} }} {extra}"


DOCUMENTS = {}
for key, name in (("sans", "DejaVu Sans"), ("serif", "DejaVu Serif"), ("lib-sans", "Liberation Sans"),
                  ("lib-serif", "Liberation Serif"), ("lib-mono", "Liberation Mono")):
    DOCUMENTS[f"paragraphs-{key}"] = page(family(name), "".join(f"<p>{PROSE}</p>" for _ in range(3)))
DOCUMENTS["paragraphs-sizes"] = page(
    family("DejaVu Sans"),
    "".join(f"<p style='font-size: {s}'>{PROSE}</p>" for s in ("9pt", "10px", "13px", "14.5px", "11pt", "16px")))
DOCUMENTS["paragraphs-line-height"] = page(
    family("DejaVu Serif"),
    "".join(f"<p style='line-height: {h}'>{PROSE}</p>" for h in ("1.5", "22px", "1.25", "15pt")))
DOCUMENTS["paragraphs-normal-line-height"] = page(family("DejaVu Sans", line_height="normal"), f"<p>{PROSE}</p>")
DOCUMENTS["paragraphs-markup"] = page(family("DejaVu Sans"), "".join(f"<p>{MARKED} {SHORT}</p>" for _ in range(3)))
DOCUMENTS["paragraphs-markup-serif"] = page(family("Liberation Serif", "11pt"),
                                            "".join(f"<p>{MARKED} {PROSE}</p>" for _ in range(2)))
DOCUMENTS["paragraphs-justify"] = page(family("DejaVu Sans", "11pt", "p { text-align: justify }"),
                                       "".join(f"<p>{PROSE}</p>" for _ in range(2)))
DOCUMENTS["divs"] = page(family("DejaVu Sans"), f"<div>{PROSE}</div><div>{MARKED}</div><div>{SHORT}</div>")
DOCUMENTS["list-items"] = page(family("DejaVu Sans"),
                               "<ul>" + "".join(f"<li>{t}</li>" for t in (SHORT, PROSE, MARKED)) + "</ul>"
                               "<ol>" + "".join(f"<li>{t}</li>" for t in (SHORT, PROSE)) + "</ol>")
DOCUMENTS["list-items-serif"] = page(family("Liberation Serif", "11pt"),
                                     "<ul>" + "".join(f"<li>{t}</li>" for t in (SHORT, PROSE, SHORT)) + "</ul>")
DOCUMENTS["list-nested"] = page(family("DejaVu Sans", "10pt"),
                                f"<ul><li>{SHORT}<ul><li>{PROSE}</li><li>{SHORT}</li></ul></li><li>{MARKED}</li></ul>")
DOCUMENTS["list-paragraphs"] = page(family("DejaVu Sans"), f"<ul><li><p>{SHORT}</p><p>{PROSE}</p></li></ul>")
DOCUMENTS["table-cells"] = page(
    family("DejaVu Sans", "11pt"),
    "<table><tr><th>Name</th><th>Description</th></tr>"
    + "".join(f"<tr><td>row {i}</td><td>{t}</td></tr>" for i, t in enumerate((SHORT, PROSE, MARKED))) + "</table>")
DOCUMENTS["table-borders"] = page(
    family("Liberation Sans", "10pt", "td, th { border: 1px solid black; padding: 4px }"
           " table { border-collapse: collapse; width: 100% }"),
    "<table><tr><th>Name</th><th>Description</th><th>Notes</th></tr>"
    + "".join(f"<tr><td>row {i}</td><td>{t}</td><td>{SHORT}</td></tr>" for i, t in enumerate((SHORT, PROSE)))
    + "</table>")
DOCUMENTS["table-blocks"] = page(
    family("DejaVu Serif", "10pt"),
    f"<table><tr><td>a</td><td><p>{PROSE}</p></td></tr><tr><td>b</td><td><ul><li>{SHORT}</li></ul></td></tr></table>")
