#!/usr/bin/python3
"""PDFs in legacy fonts from other writers (producer_pdfs.py: Chromium, cairo, ReportLab,
Ghostscript, and the constructs of others by hand) converted by the real telvaris-convert, then
read back by poppler (pdftotext) and MuPDF (mutool): each Georgian line reads in Unicode in both,
every page renders pixel for pixel as before in both, and qpdf --check passes.

Usage: producers_test.py TELVARIS_CONVERT
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from producer_pdfs import make_all  # noqa: E402
from make_pdfs import qpdf  # noqa: E402

CONVERT = None


def poppler_text(path):
    return subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True,
                          check=True).stdout


def mupdf_text(path):
    return subprocess.run(["mutool", "draw", "-q", "-F", "txt", "-o", "-", path],
                          capture_output=True, text=True, check=True).stdout


def rendered(path, folder):
    """Each page rendered by poppler and by MuPDF, as the bytes of its pixels (PPM, PNM)."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    subprocess.run(["pdftoppm", "-r", "60", path, os.path.join(folder, "poppler")], check=True)
    subprocess.run(["mutool", "draw", "-q", "-r", "60", "-o",
                    os.path.join(folder, "mupdf-%d.pnm"), path], check=True,
                   capture_output=True)
    pages = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            pages[name] = f.read()
    return pages


def actual_texts(path):
    """Every /ActualText of the PDF's latest revision, in content streams and objects alike."""
    qdf = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", path, "-"],
                         capture_output=True, check=True).stdout
    texts = []
    for found in re.finditer(rb"/ActualText\s*<([0-9A-Fa-f\s]*)>", qdf):
        data = bytes.fromhex(found.group(1).decode())
        texts.append(data[2:].decode("utf-16-be") if data[:2] == b"\xfe\xff"
                     else data.decode("latin-1"))
    for found in re.finditer(rb"/ActualText\s*\(((?:\\.|[^\\)])*)\)", qdf):
        texts.append(found.group(1).decode("latin-1"))
    return texts


def read(path):
    with open(path, "rb") as f:
        return f.read()


# What the report says of each fixture's fonts, and of how it was written.
REPORTS = {
    "chromium-spaced": ["KartuliDzveli: normal, 115 letters now read as Unicode",
                        "appended as an incremental update"],
    "chromium-symbol": ["Geo_Simbolo: dinamic, 53 letters now read as Unicode, 53 of its "
                        "ActualText strings rewritten",
                        "the new ToUnicode CMaps and the content stream whose ActualText now "
                        "reads as Unicode are appended as an incremental update"],
    "cairo": ["KartuliDzveli: normal, 149 letters"],
    "reportlab": ["KartuliDzveli: normal, 149 letters"],
    "ghostscript": ["KartuliDzveli: normal, 115 letters"],
    "ghostscript-postscript": ["KartuliDzveli: normal, 149 letters"],
    "qt-glyphs": ["KartuliDzveli: normal, 115 letters now read as Unicode (a ToUnicode made"],
    "qt-glyphs-no-widths": ["KartuliDzveli: normal, 115 letters now read as Unicode"],
    "differences-names": ["Geo_Proba3: dinamic, 26 letters now read as Unicode",
                          "AcadNusx3: normal, 27 letters now read as Unicode"],
    "differences-truetype": [
        "Geo_Proba: kept (its glyphs are found through its ToUnicode, by glyph names of no known "
        "character: a new one would change the page)", "copied as it is"],
    "direct-font": ["Geo_Proba: dinamic, 23 letters now read as Unicode",
                    "appended as an incremental update"],
    "direct-font-inherited": ["Geo_Proba: dinamic, 46 letters now read as Unicode",
                              "appended as an incremental update"],
    "type3": ["Dzveli3: normal, 115 letters now read as Unicode"],
    "bold-style": ["AcadNusx,Bold: normal, 10 letters now read as Unicode",
                   "AcadNusx-BoldItalic: normal, 10 letters now read as Unicode"],
    "actualtext": ["Geo_Proba: dinamic, 49 letters now read as Unicode (a ToUnicode made for "
                   "it), 3 of its ActualText strings rewritten",
                   "the new ToUnicode CMaps and the content stream whose ActualText now reads "
                   "as Unicode are appended"],
    "symbol-tounicode": ["Geo_Proba: dinamic, 26 letters now read as Unicode"],
    # Written whole, encrypted: the marked content's stream and the font's holder with it.
    "chromium-symbol-encrypted": ["53 of its ActualText strings rewritten",
                                  "written whole by qpdf, its ActualText rewritten in 1 content "
                                  "stream, every other stream as it was, with its encryption"],
    "direct-font-encrypted": ["Geo_Proba: dinamic, 23 letters",
                              "written whole by qpdf, every stream as it was, with its "
                              "encryption"],
}


# A font with no /Widths: readers place its glyphs by widths of their own, and break its words
# where it has none; its lines are looked for with the spaces taken out.
SPLIT_BY_READERS = {"qt-glyphs-no-widths"}


class ProducerPdfs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.fixtures = make_all(os.path.join(cls.work, "fixtures"))
        for name in ["chromium-symbol", "direct-font"]:
            path, lines, others = cls.fixtures[name]
            out = os.path.join(cls.work, "fixtures", name + "-encrypted.pdf")
            qpdf("--encrypt", "", "owner", "256", "--", path, out)
            cls.fixtures[name + "-encrypted"] = (out, lines, others)
        cls.reports = {}
        for name, (path, _, _) in cls.fixtures.items():
            done = subprocess.run([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode", path,
                                   cls.out(name)], capture_output=True, text=True)
            assert done.returncode == 0, done.stderr
            cls.reports[name] = done.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    @classmethod
    def out(cls, name):
        return os.path.join(cls.work, name + "-unicode.pdf")

    def test_reports_say_what_became_of_each_font(self):
        self.assertEqual(sorted(REPORTS), sorted(self.fixtures))
        for name, said in REPORTS.items():
            with self.subTest(name):
                for words in said:
                    self.assertIn(words, self.reports[name])

    def test_each_line_reads_as_georgian_in_poppler_and_mupdf(self):
        for name, (path, lines, others) in self.fixtures.items():
            with self.subTest(name):
                before = poppler_text(path)
                for reader in (poppler_text, mupdf_text):
                    after = reader(self.out(name))
                    for line in lines:
                        self.assertNotIn(line, before)
                        if name in SPLIT_BY_READERS:
                            self.assertIn(re.sub(r"\s", "", line), re.sub(r"\s", "", after))
                        else:
                            self.assertIn(line, after, reader.__name__)
                    for other in others:
                        self.assertIn(other, after, reader.__name__)

    def test_actual_text_says_the_letters(self):
        # Readers take marked content's ActualText in place of the fonts' codes: where it said
        # the old codes' characters, it now says the Georgian letters, wherever it stands.
        for name, count in [("chromium-symbol", 53), ("actualtext", 3)]:
            with self.subTest(name):
                before = actual_texts(self.fixtures[name][0])
                after = actual_texts(self.out(name))
                self.assertEqual(len(before), len(after))
                self.assertEqual(sum(1 for t in after if re.search("[\u10D0-\u10FF]", t)), count)
                self.assertFalse([t for t in after if re.search("[\u00C0-\u00FF]", t)])

    def test_every_page_renders_as_before_in_poppler_and_mupdf(self):
        for name, (path, _, _) in self.fixtures.items():
            with self.subTest(name):
                before = rendered(path, os.path.join(self.work, "before"))
                after = rendered(self.out(name), os.path.join(self.work, "after"))
                self.assertTrue(any(page.startswith("mupdf") for page in before))
                self.assertEqual(sorted(before), sorted(after))
                for page in before:
                    self.assertTrue(before[page] == after[page], f"{page} differs")

    def test_qpdf_finds_no_fault_and_an_update_keeps_every_earlier_byte(self):
        for name, (path, _, _) in self.fixtures.items():
            with self.subTest(name):
                done = subprocess.run(["qpdf", "--check", self.out(name)], capture_output=True,
                                      text=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                if "incremental update" in self.reports[name]:
                    before, after = read(path), read(self.out(name))
                    self.assertEqual(after[:len(before)], before)


if __name__ == "__main__":
    CONVERT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
