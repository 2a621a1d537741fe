"""Makes PDFs in legacy fonts the way other writers make them, in a folder, at test time.

The fonts are made with fontTools from DejaVu Sans (make_pdfs.py): Kartuli Dzveli, a Normal font
of no known name, and Geo_Simbolo, a Dinamic font whose only cmap is a symbol one (3,0) at
U+F000+byte, as many old legacy fonts are. The writers are Debian's: Chromium (Skia, printing
a page whose letters are spaced, so that it places each glyph on its own, and one in the symbol
font, each glyph in a marked-content span with an ActualText), cairo, ReportLab and Ghostscript
(rewriting Chromium's PDF, and from cairo's PostScript). The constructs some writers make are
written by hand: glyphs placed one by one with Td as Qt does (with /Widths and without),
/Differences glyph names of no known character (in Type 3 and TrueType fonts), a font written
into its page's resources, a Type 3 font with a ToUnicode, styles joined to a font's name
(AcadNusx,Bold), ActualText in property lists and literal strings, and a ToUnicode at
U+F000+byte.

Each fixture: name -> (path, the Georgian Unicode lines it shows, what else it shows).

Needs fontTools (python3-fonttools), chromium, python3-cairo, python3-reportlab, ghostscript.
"""
import os
import re
import subprocess
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "documents"))
from make_pdfs import DEJAVU, embedded, make_fonts, pdf_string, stream, write_pdf  # noqa: E402
import make_pdfs  # noqa: E402
from texts import ALPHABET, GEO_TIMES, LATIN, SENTENCES, dinamic, normal  # noqa: E402

PYTHON = "/usr/bin/python3"  # Debian's, which has cairo and ReportLab
NUMBER = "2003"  # digits and punctuation, which a symbol font has at U+F0xx too


def make_symbol_font(path):
    """Geo_Simbolo: DejaVu Sans with its ASCII glyphs and its Georgian letters at the Dinamic
    bytes, all at U+F000+byte in a symbol cmap, its only one."""
    font = TTFont(DEJAVU)
    for table in ("GSUB", "GPOS", "morx", "mort", "kern"):
        if table in font:
            del font[table]
    best = font.getBestCmap()
    mapping = {0xF000 + b: best[b] for b in range(0x20, 0x7F) if b in best}
    for i, letter in enumerate(ALPHABET):
        mapping[0xF000 + GEO_TIMES[i]] = best[ord(letter)]
    symbol = CmapSubtable.newSubtable(4)
    symbol.platformID, symbol.platEncID, symbol.language = 3, 0, 0
    symbol.cmap = mapping
    font["cmap"].tables = [symbol]
    font["OS/2"].ulCodePageRange1, font["OS/2"].ulCodePageRange2 = 1 << 31, 0
    font["OS/2"].usFirstCharIndex, font["OS/2"].usLastCharIndex = 0xF020, 0xF0FF
    for record in list(font["name"].names):
        if record.nameID in (1, 4, 6, 16):
            font["name"].setName("Geo_Simbolo", record.nameID, record.platformID,
                                 record.platEncID, record.langID)
    font.save(path)


def chromium(folder, name, html):
    """The page printed to PDF by Debian's headless Chromium."""
    page = os.path.join(folder, name + ".html")
    with open(page, "w", encoding="utf-8") as f:
        f.write('<!doctype html><meta charset="utf-8"><style>'
                '@font-face { font-family: Dzveli; src: url(fonts/KartuliDzveli.ttf) }'
                '@font-face { font-family: Simbolo; src: url(fonts/GeoSimbolo.ttf) }'
                'p { font-size: 14px; margin: 4px }</style>' + html)
    out = os.path.join(folder, name + ".pdf")
    subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                    "--no-pdf-header-footer", "--user-data-dir=" + os.path.join(folder, "chrome"),
                    "--print-to-pdf=" + out, "file://" + page], check=True, timeout=120,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out


CAIRO = r"""
import sys, cairo
kind = cairo.PSSurface if sys.argv[1].endswith(".ps") else cairo.PDFSurface
surface = kind(sys.argv[1], 595, 842)
c = cairo.Context(surface)
c.select_font_face("Kartuli Dzveli")
c.set_font_size(14)
y = 60
for line in sys.argv[2:]:
    c.move_to(50, y)
    c.show_text(line)
    y += 24
surface.finish()
"""

REPORTLAB = r"""
import sys
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas
pdfmetrics.registerFont(TTFont("KartuliDzveli", sys.argv[2]))
c = canvas.Canvas(sys.argv[1])
y = 800
for line in sys.argv[3:]:
    c.setFont("KartuliDzveli", 14)
    c.drawString(50, y, line)
    y -= 24
c.save()
"""


def page_pdf(path, content, fonts, bodies, resources=None):
    """One page drawing content (bytes) with fonts (b"/Name N 0 R ..."); bodies are objects 5
    on. resources, when given, are the page's whole /Resources."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources %s >>"
        % (resources or b"<< /Font << %s >> >>" % fonts),
        stream(content),
    ] + bodies
    return write_pdf(path, objects)


def descriptor(name, file_object):
    """A TrueType font's descriptor saying its glyphs are found by their characters' names
    (nonsymbolic), as writers of WinAnsi fonts say."""
    return make_pdfs.descriptor(name, file_object).replace(b"/Flags 4 ", b"/Flags 32 ")


def widths_of(font_path, codes):
    """The advances of the glyphs the font draws at codes, in thousandths of its em."""
    font = TTFont(font_path)
    cmap, metrics = font.getBestCmap(), font["hmtx"].metrics
    em = font["head"].unitsPerEm
    return [round(metrics[cmap[c]][0] * 1000 / em) if c in cmap else 0 for c in codes]


def truetype(name, encoding, widths, descriptor_object, extra=b""):
    return (b"<< /Type /Font /Subtype /TrueType /BaseFont /%s /FirstChar 32 /LastChar 255 "
            b"/Widths [%s] /Encoding %s /FontDescriptor %d 0 R%s >>" % (
                name, b" ".join(b"%d" % w for w in widths), encoding, descriptor_object, extra))


def glyph_by_glyph(lines, codes_of, widths, size=14):
    """Content placing each glyph on its own as Qt does: a Td by the advance of the one before,
    the space a glyph of its own."""
    content = b"BT /F1 %d Tf\n" % size
    y = 740
    for line in lines:
        content += b"1 0 0 1 72 %d Tm\n" % y
        advance = 0
        for code in codes_of(line):
            content += b"%.4f 0 Td <%02X> Tj\n" % (advance, code)
            advance = widths[code - 32] * size / 1000
        y -= 24
    return content + b"ET\n"


def type3_font(first, name, names, extra=b""):
    """A Type 3 font, object first, drawing a box for each code of names (code -> glyph name)
    but the space, and its two glyph procedures after it; extra is more of its dictionary."""
    procs = b" ".join(b"/%s %d 0 R" % (n, first + (2 if n == b"space" else 1))
                      for n in names.values())
    differences = b" ".join(b"%d /%s" % (c, names[c]) for c in sorted(names))
    widths = b" ".join(b"300" if c == 32 else b"500" if c in names else b"0"
                       for c in range(32, 256))
    return [b"<< /Type /Font /Subtype /Type3 /Name /%s /FontBBox [0 0 500 700] "
            b"/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << %s >> "
            b"/Encoding << /Type /Encoding /Differences [%s] >> /FirstChar 32 /LastChar 255 "
            b"/Widths [%s] /Resources << >>%s >>" % (name, procs, differences, widths, extra),
            stream(b"500 0 0 0 450 700 d1 50 0 400 700 re f"), stream(b"300 0 d0")]


def hand_pdfs(folder, fonts):
    made = {}
    normal_font = os.path.join(fonts, "KartuliDzveli.ttf")
    dinamic_font = os.path.join(fonts, "Geo_Proba.ttf")
    acad_font = os.path.join(fonts, "AcadNusxProba.ttf")

    # Qt: each glyph placed by a Td of the advance before it, in a Normal font of no known name.
    lines = SENTENCES[:6]
    widths = widths_of(normal_font, range(32, 256))
    made["qt-glyphs"] = (page_pdf(
        os.path.join(folder, "qt-glyphs.pdf"),
        glyph_by_glyph(lines, lambda s: normal(s).encode("cp1252"), widths), b"/F1 5 0 R",
        [truetype(b"KartuliDzveli", b"/WinAnsiEncoding", widths, 6),
         descriptor(b"KartuliDzveli", 7), embedded(normal_font)]), lines, [])

    # The same in a font with no /Widths, as some old writers left them: its advances are its
    # embedded program's.
    made["qt-glyphs-no-widths"] = (page_pdf(
        os.path.join(folder, "qt-glyphs-no-widths.pdf"),
        glyph_by_glyph(lines, lambda s: normal(s).encode("cp1252"), widths), b"/F1 5 0 R",
        [re.sub(rb" /Widths \[[^]]*\]", b"",
                truetype(b"KartuliDzveli", b"/WinAnsiEncoding", widths, 6)),
         descriptor(b"KartuliDzveli", 7), embedded(normal_font)]), lines, [])

    # /Differences names of no known character (a Dinamic font's /geoNNN at its bytes, and a
    # Normal font's /latNNN at the Latin letters' codes) stand for the codes themselves;
    # uniXXXX names are read. In Type 3 fonts, whose glyphs are found by these names; in
    # TrueType fonts, whose glyphs readers then find through the ToUnicode, they are kept.
    line, lat_line = SENTENCES[1], SENTENCES[2]
    geo, lat = dinamic(line).encode("cp1252"), normal(lat_line).encode("cp1252")
    geo_names = {b: b"geo%03d" % b for b in range(192, 229)}
    lat_names = {b: b"lat%03d" % b for b in range(97, 123)}
    lat_names.update({b: b"uni%04X" % b for b in range(65, 91)})
    for names in (geo_names, lat_names):
        names.update({c: n for c, n in [(32, b"space"), (44, b"comma"), (46, b"period"),
                                        (33, b"exclam")]})
    content = b"BT /F1 14 Tf 72 740 Td %s Tj /F2 14 Tf 0 -24 Td %s Tj ET\n" % (
        pdf_string(geo), pdf_string(lat))
    made["differences-names"] = (page_pdf(
        os.path.join(folder, "differences-names.pdf"), content, b"/F1 5 0 R /F2 8 0 R",
        type3_font(5, b"Geo_Proba3", geo_names) + type3_font(8, b"AcadNusx3", lat_names)),
        [line, lat_line], [])

    def differences(names):
        ordered = sorted(names)
        return b"<< /Type /Encoding /Differences [%s] >>" % b" ".join(
            b"%d /%s" % (c, names[c]) for c in ordered)
    made["differences-truetype"] = (page_pdf(
        os.path.join(folder, "differences-truetype.pdf"), content, b"/F1 5 0 R /F2 8 0 R",
        [truetype(b"Geo_Proba", differences(geo_names), widths_of(dinamic_font, range(32, 256)),
                  6), make_pdfs.descriptor(b"Geo_Proba", 7), embedded(dinamic_font),
         truetype(b"AcadNusxProba", differences(lat_names), widths_of(acad_font, range(32, 256)),
                  9), descriptor(b"AcadNusxProba", 10), embedded(acad_font)]), [], [])

    # A font written into the page's resources, not an object of its own.
    line = SENTENCES[3]
    content = b"BT /F1 14 Tf 72 740 Td %s Tj ET\n" % pdf_string(dinamic(line).encode("cp1252"))
    direct = truetype(b"Geo_Proba", b"/WinAnsiEncoding", widths_of(dinamic_font, range(32, 256)),
                      5)
    made["direct-font"] = (page_pdf(
        os.path.join(folder, "direct-font.pdf"), content, b"",
        [descriptor(b"Geo_Proba", 6), embedded(dinamic_font)],
        resources=b"<< /Font << /F1 %s >> >>" % direct), [line], [])

    # The same in the resources the page tree gives its pages, and in a form's own, the form
    # drawn by the page (each written again with the font made an object).
    direct = truetype(b"Geo_Proba", b"/WinAnsiEncoding", widths_of(dinamic_font, range(32, 256)),
                      6)
    shown = pdf_string(dinamic(line).encode("cp1252"))
    made["direct-font-inherited"] = (write_pdf(
        os.path.join(folder, "direct-font-inherited.pdf"), [
            b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 %s >> "
            b"/XObject << /X1 5 0 R >> >> >>" % direct,
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
            stream(b"BT /F1 14 Tf 72 740 Td %s Tj ET /X1 Do" % shown),
            stream(b"BT /F1 14 Tf 72 700 Td %s Tj ET" % shown,
                   b" /Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                   b"/Resources << /Font << /F1 %s >> >>" % direct),
            descriptor(b"Geo_Proba", 7), embedded(dinamic_font)]), [line], [])

    # A Type 3 font (each glyph a box) with a ToUnicode to the Latin letters it was typed in,
    # of no known name: told by its text.
    lines = SENTENCES[:6]
    typed = [normal(s).encode("cp1252") for s in lines]
    codes = sorted({b for t in typed for b in t})
    cmap = stream(b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                  b"1 begincodespacerange <00> <FF> endcodespacerange\n%d beginbfchar\n%s"
                  b"endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end" % (
                      len(codes), b"".join(b"<%02X> <%04X>\n" % (c, c) for c in codes)))
    content = b"BT /F1 14 Tf 72 740 Td\n" + b"".join(
        b"%s Tj 0 -24 Td\n" % pdf_string(t) for t in typed) + b"ET\n"
    made["type3"] = (page_pdf(
        os.path.join(folder, "type3.pdf"), content, b"/F1 5 0 R",
        type3_font(5, b"Dzveli3", {c: b"g%d" % c for c in codes}, b" /ToUnicode 8 0 R") +
        [cmap]), lines, [])

    # A TrueType style after a comma, as PDF writers name a bold face, and a PostScript name's
    # after a hyphen: known by their family. Headings too short for their text to tell.
    line = other = SENTENCES[9]
    content = b"BT /F1 14 Tf 72 740 Td %s Tj /F2 14 Tf 0 -24 Td %s Tj ET\n" % (
        pdf_string(normal(line).encode("cp1252")), pdf_string(normal(other).encode("cp1252")))
    acad_widths = widths_of(acad_font, range(32, 256))
    made["bold-style"] = (page_pdf(
        os.path.join(folder, "bold-style.pdf"), content, b"/F1 5 0 R /F2 8 0 R",
        [truetype(b"AcadNusx,Bold", b"/WinAnsiEncoding", acad_widths, 6),
         descriptor(b"AcadNusx,Bold", 7), embedded(acad_font),
         truetype(b"AcadNusx-BoldItalic", b"/WinAnsiEncoding", acad_widths, 9),
         descriptor(b"AcadNusx-BoldItalic", 10), embedded(acad_font)]), [line], [])

    # Marked content whose ActualText says the old codes' characters: in a property list of the
    # page's resources, written in it and as an object of its own, and in the content stream as
    # a literal string of PDFDocEncoding.
    lines = SENTENCES[3:6]
    typed = [dinamic(s).encode("cp1252") for s in lines]
    utf16 = [b"<FEFF%s>" % dinamic(s).encode("utf-16-be").hex().upper().encode() for s in lines]
    content = (b"/Span /MC0 BDC BT /F1 14 Tf 72 740 Td %s Tj ET EMC\n"
               b"/Span /MC1 BDC BT /F1 14 Tf 72 716 Td %s Tj ET EMC\n"
               b"/Span << /ActualText %s >> BDC BT /F1 14 Tf 72 692 Td %s Tj ET EMC\n" % (
                   pdf_string(typed[0]), pdf_string(typed[1]), pdf_string(typed[2]),
                   pdf_string(typed[2])))
    made["actualtext"] = (page_pdf(
        os.path.join(folder, "actualtext.pdf"), content, b"",
        [truetype(b"Geo_Proba", b"/WinAnsiEncoding", widths_of(dinamic_font, range(32, 256)), 6),
         descriptor(b"Geo_Proba", 7), embedded(dinamic_font), b"<< /ActualText %s >>" % utf16[1]],
        resources=b"<< /Font << /F1 5 0 R >> /Properties << /MC0 << /ActualText %s >> "
                  b"/MC1 8 0 R >> >>" % utf16[0]), lines, [])

    # A ToUnicode mapping each byte to U+F000+byte, as made for symbol fonts: the letters, and
    # the space, the digits and the punctuation too.
    line = SENTENCES[1]
    typed = (dinamic(line) + " " + NUMBER).encode("cp1252")
    cmap = stream(b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                  b"1 begincodespacerange <00> <FF> endcodespacerange\n"
                  b"1 beginbfrange <20> <FF> <F020> endbfrange\n"
                  b"endcmap CMapName currentdict /CMap defineresource pop end end")
    content = b"BT /F1 14 Tf 72 740 Td %s Tj ET\n" % pdf_string(typed)
    made["symbol-tounicode"] = (page_pdf(
        os.path.join(folder, "symbol-tounicode.pdf"), content, b"/F1 5 0 R",
        [truetype(b"Geo_Proba", b"/WinAnsiEncoding", widths_of(dinamic_font, range(32, 256)),
                  6, b" /ToUnicode 8 0 R"), descriptor(b"Geo_Proba", 7), embedded(dinamic_font),
         cmap]), [line], [NUMBER])
    return made


def make_all(folder):
    """Every fixture in folder: name -> (path, Georgian lines, other text it shows)."""
    folder = os.path.abspath(folder)
    config = make_fonts(folder)
    fonts = os.path.join(folder, "fonts")
    make_symbol_font(os.path.join(fonts, "GeoSimbolo.ttf"))
    env = dict(os.environ, FONTCONFIG_FILE=config)
    normal_font = os.path.join(fonts, "KartuliDzveli.ttf")
    made = {}

    # Chromium, its letters spaced: Skia then places every glyph on its own with a Td.
    lines = SENTENCES[:6]
    made["chromium-spaced"] = (chromium(folder, "chromium-spaced", "".join(
        f'<p style="font-family: Dzveli; letter-spacing: 0.3px">{normal(s)}</p>' for s in lines)),
        lines, [])
    # Chromium with the symbol font: each glyph in a span whose ActualText is its character.
    lines = SENTENCES[1:3]
    made["chromium-symbol"] = (chromium(folder, "chromium-symbol", "".join(
        f'<p style="font-family: Simbolo">{dinamic(s)} {NUMBER}</p>' for s in lines)),
        lines, [NUMBER])

    lines = SENTENCES[:8]
    out = os.path.join(folder, "cairo.pdf")
    subprocess.run([PYTHON, "-c", CAIRO, out] + [normal(s) for s in lines], check=True, env=env)
    made["cairo"] = (out, lines, [])

    out = os.path.join(folder, "reportlab.pdf")
    subprocess.run([PYTHON, "-c", REPORTLAB, out, normal_font] + [normal(s) for s in lines],
                   check=True, env=env)
    made["reportlab"] = (out, lines, [])

    # Ghostscript's pdfwrite, rewriting Chromium's: a composite font, each glyph's place in a TJ.
    out = os.path.join(folder, "ghostscript.pdf")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                    "-o", out, made["chromium-spaced"][0]], check=True, env=env)
    made["ghostscript"] = (out, made["chromium-spaced"][1], [])

    # Ghostscript from PostScript (cairo's, its font a Type 42 one).
    script = os.path.join(folder, "cairo.ps")
    subprocess.run([PYTHON, "-c", CAIRO, script] + [normal(s) for s in lines], check=True,
                   env=env)
    out = os.path.join(folder, "ghostscript-postscript.pdf")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                    "-o", out, script], check=True, env=env)
    made["ghostscript-postscript"] = (out, lines, [])

    made.update(hand_pdfs(folder, fonts))
    return made


if __name__ == "__main__":  # producer_pdfs.py FOLDER
    for name, (path, _, _) in make_all(sys.argv[1]).items():
        print(name, path)
