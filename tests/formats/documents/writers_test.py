#!/usr/bin/env python3
"""Documents written by other programs than LibreOffice (python-docx from Word's template,
openpyxl, odfpy, pandoc, AbiWord, pptxgenjs: writers/, made by make-writers), converted by the
real telvaris-convert: each place that held legacy text holds it in Unicode, in the Unicode font,
read back with an XML reader; out of Unicode and into it again every text is the same; and
LibreOffice reads each converted document's text in Unicode.

Usage: writers_test.py TELVARIS_CONVERT
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from texts import SENTENCES  # noqa: E402

CONVERT = None
ENGLISH = "The board approved the annual report on Monday."
ROWS = ["Giorgi Beridze, head of the office", "Tbilisi, the capital of the country",
        "Please find the signed contract attached", "The figures will be published next week"]
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
X = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
TEXT = "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}"
STYLE = "{urn:oasis:names:tc:opendocument:xmlns:style:1.0}"
SVG = "{urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
C = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"
NAMES = ["python-docx.docx", "openpyxl.xlsx", "odfpy.odt", "pandoc.docx", "abiword.docx",
         "pptxgenjs.pptx"]


def part(path, name):
    with zipfile.ZipFile(path) as z:
        return ET.fromstring(z.read(name))


def embedded(path, workbook, name):
    """A part of a workbook a document embeds."""
    with zipfile.ZipFile(path) as z, zipfile.ZipFile(io.BytesIO(z.read(workbook))) as inner:
        return ET.fromstring(inner.read(name))


def texts(element, tag):
    """The text of each element named tag, in order."""
    return ["".join(e.itertext()) for e in element.iter(tag)]


def runs(document):
    """Each DOCX run with text: its text and its own fonts by slot ("ascii", "hAnsi")."""
    out = []
    for r in document.iter(W + "r"):
        text = "".join(t.text or "" for t in r.iter(W + "t"))
        fonts = r.find(W + "rPr/" + W + "rFonts")
        slots = {k[len(W):]: v for k, v in (fonts.attrib.items() if fonts is not None else [])}
        if text:
            out.append((text, slots))
    return out


def paragraphs(document):
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in document.iter(W + "p")]


# What each converted document holds where: (document, what is checked, the part's reading,
# what it must be).
def places(path, name):
    if name == "python-docx.docx":
        body = part(path, "word/document.xml")
        rows = [["".join(tc.itertext()) for tc in tr.iter(W + "tc")] for tr in body.iter(W + "tr")]
        return [
            ("w:ascii alone: the letters' w:hAnsi names Sylfaen too", runs(body)[0],
             (SENTENCES[1], {"ascii": "Sylfaen", "hAnsi": "Sylfaen"})),
            ("the header row in the table style's Geo_Times, the rest in its Arial", rows,
             [[SENTENCES[6], SENTENCES[7]], ROWS[:2], ROWS[2:]]),
            ("the table style: its Arial kept, its header row's Geo_Times now Sylfaen",
             [f.get(W + "ascii") for f in
              part(path, "word/styles.xml").find(W + "style[@" + W + "styleId='OldGrid']")
              .iter(W + "rFonts")], ["Arial", "Sylfaen"]),
            ("a bullet's paragraph and English stay",
             [p for p in paragraphs(body) if p in ("First item", ENGLISH)],
             ["First item", ENGLISH]),
        ]
    if name == "openpyxl.xlsx":
        return [
            ("cells", texts(part(path, "xl/worksheets/sheet1.xml"), X + "t"),
             ["სახელი", "ქალაქი", "Town", "გიორგი", "გორი", "Gori", ENGLISH]),
            ("the table's column names, as their header cells",
             [c.get("name") for c in part(path, "xl/tables/table1.xml").iter(X + "tableColumn")],
             ["სახელი", "ქალაქი", "Town"]),
            ("the comment in xl/comments/", texts(part(path, "xl/comments/comment1.xml"), X + "t"),
             [SENTENCES[12]]),
            ("the comment's font",
             [f.get("val") for f in part(path, "xl/comments/comment1.xml").iter(X + "rFont")],
             ["Sylfaen"]),
        ]
    if name == "odfpy.odt":
        content = part(path, "content.xml")
        return [
            ("the paragraph", texts(content, TEXT + "p"), [SENTENCES[3] + " " + SENTENCES[4]]),
            ("the fonts' families",
             sorted({f.get(SVG + "font-family") for f in content.iter(STYLE + "font-face")} |
                    {f.get(SVG + "font-family")
                     for f in part(path, "styles.xml").iter(STYLE + "font-face")}),
             ["Sylfaen"]),
        ]
    if name == "pandoc.docx":
        body = part(path, "word/document.xml")
        return [("the theme's font: a heading and a paragraph, each run naming Sylfaen",
                 runs(body), [(SENTENCES[0], {"ascii": "Sylfaen", "hAnsi": "Sylfaen"}),
                              (SENTENCES[2], {"ascii": "Sylfaen", "hAnsi": "Sylfaen"})])]
    if name == "abiword.docx":
        body = part(path, "word/document.xml")
        return [("runs", [(t, s.get("hAnsi")) for t, s in runs(body)],
                 [(SENTENCES[8], "Sylfaen"), (SENTENCES[9], "Sylfaen"), (ENGLISH, "Arial")])]
    if name == "pptxgenjs.pptx":
        def typefaces(element):
            """Each run's text and its own Latin typeface."""
            return [("".join(r.itertext()),
                     getattr(r.find(A + "rPr/" + A + "latin"), "get", lambda _: None)("typeface"))
                    for r in element.iter(A + "r")]

        return [
            ("the title in the theme's major font, the body in its minor font, English in Arial",
             typefaces(part(path, "ppt/slides/slide1.xml")),
             [(SENTENCES[10], "Sylfaen"), (SENTENCES[1], "Sylfaen"), (ENGLISH, "Arial")]),
            ("the chart's title, its series' name and categories",
             texts(part(path, "ppt/charts/chart1.xml"), A + "t") +
             [v for v in texts(part(path, "ppt/charts/chart1.xml"), C + "v") if not v.isdigit()],
             [SENTENCES[5], SENTENCES[6], SENTENCES[0], SENTENCES[9]]),
            ("the chart's data, as it embeds it, agreeing with its caches",
             texts(embedded(path, "ppt/embeddings/Microsoft_Excel_Worksheet1.xlsx",
                            "xl/sharedStrings.xml"), X + "t"),
             ["", SENTENCES[6], SENTENCES[0], SENTENCES[9]]),
            ("the notes in the theme's minor font",
             typefaces(part(path, "ppt/notesSlides/notesSlide1.xml"))[:1],
             [(SENTENCES[2], "Sylfaen")]),
        ]
    raise KeyError(name)


def all_texts(path):
    """Every text of the document's parts that hold text, and the table column names."""
    out = {}
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if not name.endswith(".xml") or "/_rels/" in name:
                continue
            root = ET.fromstring(z.read(name))
            # By paragraph and string, whatever runs their text is split into.
            found = paragraphs(root) + texts(root, TEXT + "p")
            found += ["".join(t.text or "" for t in p.iter(A + "t")) for p in root.iter(A + "p")]
            for tag in ["si", "is", "text"]:
                found += ["".join(t.text or "" for t in e.iter(X + "t"))
                          for e in root.iter(X + tag)]
            found += [c.get("name") for c in root.iter(X + "tableColumn")]
            if found:
                out[name] = found
    return out


class Writers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.reports = {}
        for name in NAMES:
            done = subprocess.run([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode",
                                   os.path.join(HERE, "writers", name), cls.path(name)],
                                  capture_output=True, text=True)
            assert done.returncode == 0, done.stderr
            cls.reports[name] = done.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    @classmethod
    def path(cls, name, step="unicode"):
        stem, extension = name.rsplit(".", 1)
        return os.path.join(cls.work, f"{stem}-{extension}-{step}.{extension}")

    def test_each_place_holds_unicode_in_the_unicode_font(self):
        for name in NAMES:
            for what, found, expected in places(self.path(name), name):
                with self.subTest(name=name, place=what):
                    self.assertEqual(found, expected)

    def test_fonts_of_no_letters_or_english_are_kept_without_advice(self):
        report = self.reports["python-docx.docx"]
        self.assertIn("Symbol: kept (no letters)", report)
        self.assertIn("Times New Roman: kept (other text)", report)
        self.assertNotIn("warning", report)
        self.assertNotIn("--font", report)

    def test_out_of_unicode_and_back_every_text_is_the_same(self):
        for name in NAMES:
            with self.subTest(name):
                back, again = self.path(name, "dinamic"), self.path(name, "again")
                for args in [["-f", "unicode", "-t", "dinamic", "--legacy-font", "Geo_Times",
                              self.path(name), back], ["-f", "auto", "-t", "unicode", back, again]]:
                    done = subprocess.run([CONVERT, "-q", "convert", *args], capture_output=True,
                                          text=True)
                    self.assertEqual(done.returncode, 0, done.stderr)
                legacy = "".join("".join(t) for t in all_texts(back).values())
                self.assertNotIn("ა", legacy)  # no Unicode letter is left out of Unicode
                self.assertEqual(all_texts(again), all_texts(self.path(name)))

    def test_libreoffice_reads_each_converted_document_in_unicode(self):
        profile = "file://" + os.path.join(self.work, "profile")
        read = os.path.join(self.work, "read")
        for to, names in [("txt:Text", [n for n in NAMES if n[-4:] in ("docx", ".odt")]),
                          ("csv:Text - txt - csv (StarCalc):44,34,76", ["openpyxl.xlsx"]),
                          ("fodp", ["pptxgenjs.pptx"])]:
            subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless",
                            "--convert-to", to, "--outdir", read,
                            *[self.path(n) for n in names]],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=600)
        expected = {
            "python-docx.docx": [SENTENCES[1], SENTENCES[6], SENTENCES[7], ENGLISH],
            "openpyxl.xlsx": ["სახელი", "ქალაქი", "გიორგი", "გორი", "Gori"],
            "odfpy.odt": [SENTENCES[3] + " " + SENTENCES[4]],
            "pandoc.docx": [SENTENCES[0], SENTENCES[2]],
            "abiword.docx": [SENTENCES[8], SENTENCES[9], ENGLISH],
            "pptxgenjs.pptx": [SENTENCES[10], SENTENCES[1], ENGLISH, SENTENCES[2]],
        }
        for name, sentences in expected.items():
            stem = os.path.basename(self.path(name)).rsplit(".", 1)[0]
            extension = {"xlsx": "csv", "pptx": "fodp"}.get(name.rsplit(".", 1)[1], "txt")
            with self.subTest(name), open(os.path.join(read, f"{stem}.{extension}"),
                                          encoding="utf-8-sig") as f:
                text = f.read()
                if extension == "fodp":  # the text of its paragraphs, slides' and notes'
                    text = "\n".join(texts(ET.fromstring(text), TEXT + "p"))
                for sentence in sentences:
                    self.assertIn(sentence, text)


if __name__ == "__main__":
    CONVERT = sys.argv.pop(1)
    unittest.main()
