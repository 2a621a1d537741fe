"""Georgian sentences for the document fixtures and tests, and the two 8-bit forms of them as
the legacy fonts' characters: Dinamic as the Windows-1252 characters of its Geo_Times bytes,
Normal as Latin letters. Written from the alphabet, not from the program's tables."""

ALPHABET = "აბგდევზთიკლმნოპჟრსტუფქღყშჩცძწჭხჯჰ"
LATIN = "abgdevzTiklmnopJrstufqRySCcZwWxjh"
# The Geo_Times bytes of the 33 letters: from 0xC0 in order, with four places left to the
# archaic letters (0xC7, 0xCE, 0xD5, 0xE2).
GEO_TIMES = [b for b in range(0xC0, 0xE5) if b not in (0xC7, 0xCE, 0xD5, 0xE2)]

SENTENCES = [
    "ძველი წერილები",
    "გამარჯობა, ჩემო კარგო მეგობარო!",
    "დიდი ხანია არ მიმიწერია შენთვის.",
    "ზაფხული თბილისში ცხელი იყო",
    "და ქალაქი ცარიელი.",
    "ბმული საიტზე",
    "ცხრილის უჯრა",
    "მეორე უჯრა ლათინური ფონტით",
    "ეს აბზაცი ნორმალური ფორმითაა.",
    "სიის პუნქტი",
    "გვერდის სათაური",
    "სქოლიოს ტექსტი",
    "შენიშვნის ტექსტი",
]


def dinamic(text):
    return "".join(chr(GEO_TIMES[ALPHABET.index(c)]) if c in ALPHABET else c for c in text)


def normal(text):
    return "".join(LATIN[ALPHABET.index(c)] if c in ALPHABET else c for c in text)
