#include "formats/sql_dump.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "core/charsets.h"
#include "core/page_scanner.h"
#include "core/utf8.h"

namespace telvaris {
namespace {

// How the dump's bytes stand for characters, as its last SET NAMES or client_encoding says.
enum class DumpEncoding {
    Undeclared,   // each character UTF-8 where it is valid, else a Windows-1252 byte
    Utf8,         // utf8, utf8mb3, utf8mb4; UTF8
    Windows1252,  // MySQL's latin1; PostgreSQL's WIN1252
    Latin1,       // PostgreSQL's LATIN1, ISO 8859-1
};

// In a value's characters, kRaw + byte stands for a byte kept as it is: an escape, a doubled
// quote, a byte that is no UTF-8, a blob's byte. The font decision neither samples nor
// converts it.
constexpr char32_t kRaw = 0x110000;

// How many characters of a long value are gathered before they are judged or written: within
// one block of the page scanner.
constexpr std::size_t kValueChunk = 16384;
static_assert(kValueChunk <= PageScanner::kBlock);

// How many bytes of a string are read at once where its characters go straight to their
// column (judged, or converted into the output) without being gathered: no more than the
// output's room takes.
constexpr std::size_t kRunMost = 16384;

// Room for the bytes written before they are handed on: a whole buffer, and what one write
// may add past it (four bytes a character).
constexpr std::size_t kPendingRoom = kStreamBuffer + 4 * std::max(kValueChunk, kRunMost) + 64;

// What each character below U+0800 becomes in a column, in UTF-8: its own bytes where the
// column is kept. Those of a dump's text are nearly all below it: ASCII, Latin-1, Dinamic.
constexpr char32_t kTabled = 0x800;
struct CharTable {
    // Its bytes (three at most: a Georgian letter's), then their count, plus 16 where the
    // character is a letter converted.
    std::uint8_t utf8[kTabled][4];
    char32_t below = kTabled;  // the characters it holds: a character becoming four bytes ends them
    void set(char32_t c, char32_t to, bool letter) {
        std::uint8_t bytes[4];
        const auto length = static_cast<std::uint8_t>(writeUtf8(bytes, to) - bytes);
        if (length > 3) {
            below = std::min(below, c);
        }
        std::copy_n(bytes, 3, utf8[c]);
        utf8[c][3] = static_cast<std::uint8_t>(length | (letter ? 16 : 0));
    }
};

// Writes the characters of text from at to end in UTF-8 as the table has them, for as long as
// each is one byte (eightBit: of Latin-1, else ASCII) or two of UTF-8, and in the table; the
// rest is the caller's. Adds the letters converted to letters. Its own function: the loop's
// facts stay in registers.
std::uint8_t* tabled(const CharTable& table, bool eightBit, const std::uint8_t* text,
                     std::size_t& at, std::size_t end, std::uint8_t* into, std::uint64_t& letters) {
    const char32_t below = table.below;
    std::size_t n = at;
    std::uint64_t count = 0;
    const auto put = [&](char32_t c) {
        const std::uint8_t* bytes = table.utf8[c];
        std::memcpy(into, bytes, 4);
        into += bytes[3] & 7;
        count += bytes[3] >> 4;
    };
    if (eightBit) {
        for (; n < end; ++n) {
            const std::uint8_t b = text[n];
            if ((b >= 0x80 && b < 0xA0) || b >= below) {
                break;
            }
            put(b);
        }
    } else {
        // Letters and spaces take turns: which of the two a character is is no branch.
        for (; n + 1 < end;) {
            const std::uint8_t b = text[n];
            const std::uint8_t next = text[n + 1];
            const bool two = b >= 0xC2 && b <= 0xDF && (next & 0xC0) == 0x80;
            if (!two && b >= 0x80) {
                break;
            }
            const char32_t c = two ? static_cast<char32_t>((b & 0x1F) << 6 | (next & 0x3F)) : b;
            if (c >= below) {
                break;
            }
            put(c);
            n += two ? 2 : 1;
        }
        if (n + 1 == end && text[n] < 0x80 && text[n] < below) {
            put(text[n]);
            ++n;
        }
    }
    at = n;
    letters += count;
    return into;
}

std::unique_ptr<CharTable> identityTable() {
    auto table = std::make_unique<CharTable>();
    for (char32_t c = 0; c < kTabled; ++c) {
        table->set(c, c, false);
    }
    return table;
}

// What the string being read is.
enum class StringRole {
    Plain,        // SQL's own: a comment, a default, a function's argument: its characters stay
    Text,         // a column's value: judged and converted by the column's form
    Binary,       // a blob, _binary '...', X'...': its bytes stay
    Declaration,  // a character set named as a string: client_encoding = 'LATIN1'
};

// A declaration of a character set or collation whose name comes next.
enum class Declared { None, Charset, Collation, Encoding };

// The statement being read, as far as its columns are concerned.
enum class Statement { Other, CreateTable, Insert, Copy };

struct Column {
    std::string name;
    // What its values are: text; bytes (a blob, binary or bytea column); or, for ENUM and SET,
    // names its definition holds, which stay as they are.
    StringRole values = StringRole::Text;
};

// What a string's characters are read for, where they are not gathered first.
enum class Direct {
    Off,    // gathered into the value, then judged or written
    Skip,   // judging: nothing in them counts
    Count,  // judging a column whose sample is full: its Georgian letters in Unicode
    Copy,   // written as the bytes they are
    Table,  // written as a CharTable has them
};

// A column of the statement, where its values stand in each row: found once for its rows.
struct ColumnState {
    std::string key;         // table.column
    FontBook::Entry entry;   // its font's entry, none when it has none
    const CharTable* chars;  // what its characters become: converted, or kept
    bool markup = false;     // Normal text, whose markup stays: a value with '<' is gathered
    bool unjudged = false;   // converted without having been judged
};

std::string upper(std::string_view word) {
    std::string out(word);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string lower(std::string_view word) {
    std::string out(word);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool isWordByte(std::uint8_t b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
           b == '$' || b == '@' || b >= 0x80;
}

// A character set of MySQL's that a dump into Unicode names as utf8mb4, or of PostgreSQL's that
// it names as UTF8: "" when the name stays.
std::string unicodeName(Declared declared, std::string_view name) {
    const std::string low = lower(name);
    switch (declared) {
        case Declared::Charset:
            return low == "latin1" || low == "utf8" || low == "utf8mb3" ? "utf8mb4" : "";
        case Declared::Collation: {
            for (const std::string_view charset : {"latin1_", "utf8mb3_", "utf8_"}) {
                if (low.rfind(charset, 0) == 0) {
                    const std::string rest = low.substr(charset.size());
                    if (charset != "latin1_") {
                        return "utf8mb4_" + rest;
                    }
                    return rest == "bin" || rest.find("_cs") != std::string::npos
                               ? "utf8mb4_bin"
                               : "utf8mb4_general_ci";
                }
            }
            return "";
        }
        case Declared::Encoding:
            return low == "latin1" || low == "win1252" || low == "iso_8859_1" ||
                           low == "sql_ascii" || low == "windows-1252"
                       ? "UTF8"
                       : "";
        case Declared::None:
            return "";
    }
    return "";
}

// The encoding a declaration of the connection's character set makes the bytes after it:
// MySQL's latin1 is Windows-1252, PostgreSQL's LATIN1 is ISO 8859-1.
DumpEncoding encodingNamed(std::string_view name, SqlDialect dialect) {
    const std::string low = lower(name);
    if (low == "utf8" || low == "utf8mb3" || low == "utf8mb4" || low == "utf-8") {
        return DumpEncoding::Utf8;
    }
    if (low == "latin1" && dialect == SqlDialect::MySql) {
        return DumpEncoding::Windows1252;
    }
    if (low == "latin1" || low == "iso_8859_1" || low == "iso-8859-1") {
        return DumpEncoding::Latin1;
    }
    if (low == "win1252" || low == "windows-1252" || low == "cp1252") {
        return DumpEncoding::Windows1252;
    }
    return DumpEncoding::Undeclared;
}

// The words that begin an item of CREATE TABLE that is no column.
bool constraintWord(const std::string& word) {
    for (const char* known : {"PRIMARY", "KEY", "UNIQUE", "INDEX", "CONSTRAINT", "FOREIGN", "CHECK",
                              "FULLTEXT", "SPATIAL", "PERIOD", "EXCLUDE", "LIKE"}) {
        if (word == known) {
            return true;
        }
    }
    return false;
}

// What the values of a column of the type are: bytes for blobs, binary strings and bit fields;
// for ENUM and SET the names the definition holds, which stay; else text.
StringRole valuesOf(const std::string& type) {
    for (const char* bytes : {"BLOB", "TINYBLOB", "MEDIUMBLOB", "LONGBLOB", "BINARY", "VARBINARY",
                              "BYTEA", "BIT", "GEOMETRY", "POINT", "LINESTRING", "POLYGON"}) {
        if (type == bytes) {
            return StringRole::Binary;
        }
    }
    return type == "ENUM" || type == "SET" ? StringRole::Plain : StringRole::Text;
}

// How far the two passes are, over the bytes both read: reported as each block is read.
struct PassProgress {
    ProgressSink* sink = nullptr;
    std::uint64_t total = 0;  // the bytes both passes read, 0 when not known (a pipe)
    std::uint64_t done = 0;   // read so far
    void add(std::size_t bytes) {
        done += bytes;
        if (sink != nullptr && total > 0) {
            sink->report(static_cast<std::int64_t>(done * 100 / total));
        }
    }
};

// Reads a ByteInput a byte at a time with look-ahead, from the input's own blocks where they
// stand: only a look-ahead across the end of one copies what is left of it, with the next.
class Reader {
public:
    Reader(ByteInput& in, PassProgress* progress) : in_(in), progress_(progress) {}
    ~Reader() {
        if (direct_) {
            in_.consume(size_);
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The byte k past the next one, or -1 past the end.
    int at(std::size_t k = 0) { return pos_ + k < size_ ? data_[pos_ + k] : further(k); }
    void skip(std::size_t count = 1) { pos_ += count; }
    // The bytes read ahead from the next one on: at least one unless the input has ended.
    std::pair<const std::uint8_t*, std::size_t> rest() {
        at(0);
        return {data_ + pos_, size_ - pos_};
    }
    // The bytes from the next one on, at least count of them unless the input ends first.
    std::pair<const std::uint8_t*, std::size_t> ahead(std::size_t count) {
        at(count - 1);
        return {data_ + pos_, size_ - pos_};
    }

private:
    // The byte k past the next one where it lies beyond the bytes at hand.
    int further(std::size_t k) {
        while (pos_ + k >= size_ && !ended_) {
            if (pos_ >= size_) {  // all read: the next block, where it stands
                if (direct_) {
                    in_.consume(size_);
                }
                kept_.clear();
                const auto block = in_.available();
                if (block.empty()) {
                    ended_ = true;
                    data_ = nullptr;
                    size_ = pos_ = 0;
                    direct_ = false;
                    break;
                }
                data_ = block.data();
                size_ = block.size();
                pos_ = 0;
                direct_ = true;
                counted(size_);
                continue;
            }
            // A look-ahead across the end: what is left, and the next block after it.
            if (direct_) {
                kept_.assign(data_ + pos_, data_ + size_);
                in_.consume(size_);
                direct_ = false;
            } else {
                kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(pos_));
            }
            pos_ = 0;
            const auto block = in_.available();
            if (block.empty()) {
                ended_ = true;
            } else {
                kept_.insert(kept_.end(), block.begin(), block.end());
                in_.consume(block.size());
                counted(block.size());
            }
            data_ = kept_.data();
            size_ = kept_.size();
        }
        return pos_ + k < size_ ? data_[pos_ + k] : -1;
    }
    void counted(std::size_t bytes) {
        if (progress_ != nullptr) {
            progress_->add(bytes);
        }
    }

    ByteInput& in_;
    PassProgress* progress_;              // none for a pass not counted
    const std::uint8_t* data_ = nullptr;  // the bytes at hand, from pos_ on not yet read
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    bool direct_ = false;             // data_ is the input's block, consumed once read
    std::vector<std::uint8_t> kept_;  // or bytes copied from the input's blocks
    bool ended_ = false;              // the input has no more
};

// The dump's scanner: one pass over it, judging (no output) or converting (into out).
//
// Sql: between tokens of statements; a MySQL /*!...*/ comment is read as SQL. Word: a keyword,
// a bare name or a number. Quoted: a name in ` or ". String: a string in ', to its unescaped,
// undoubled closing quote. LineComment: -- or # to the line's end. BlockComment: /* to */.
// Dollar: PostgreSQL's $tag$ ... $tag$, kept. CopyLine: the rest of the line of a COPY FROM
// stdin statement; CopyData: its rows, fields by tabs, to a line "\.".
class Scanner {
public:
    Scanner(const SqlDumpOptions& options, FontBook& book, ByteOutput* out)
        : options_(options),
          book_(book),
          out_(out),
          pending_(out != nullptr ? uninitializedBytes(kPendingRoom + kStreamPhase)
                                  : AlignedBytes()),
          base_(pending_.get()),
          identity_(identityTable()) {}

    void run(ByteInput& in, PassProgress* progress);
    // The columns of which values were converted that the judging never met.
    const std::set<std::string>& unjudged() const { return unjudged_; }
    std::uint64_t declarations() const { return declarations_; }
    // The character sets the declarations rewritten named, "latin1, utf8" (no collation).
    std::string declaredBefore() const {
        std::string out;
        for (const std::string& name : before_) {
            out += (out.empty() ? "" : ", ") + name;
        }
        return out;
    }

private:
    enum class Lex {
        Sql,
        Word,
        Quoted,
        String,
        LineComment,
        BlockComment,
        Dollar,
        CopyLine,
        CopyData
    };

    bool judging() const { return out_ == nullptr; }
    void emit(std::uint8_t b) {
        if (!judging()) {
            base_[used_++] = b;
            if (used_ >= kStreamBuffer) {
                flush();
            }
        }
    }
    void emit(std::string_view bytes) {
        for (const char c : bytes) {
            emit(static_cast<std::uint8_t>(c));
        }
    }
    // Where the next bytes written go: room for 4 * std::max(kValueChunk, kRunMost) of them,
    // which wrote() then counts.
    std::uint8_t* room() { return base_ + used_; }
    void wrote(std::uint8_t* end) {
        used_ = static_cast<std::size_t>(end - base_);
        if (used_ >= kStreamBuffer) {
            flush();
        }
    }
    void emitChar(char32_t c) {
        if (c >= kRaw) {
            emit(static_cast<std::uint8_t>(c - kRaw));
        } else if (c < 0x80) {
            emit(static_cast<std::uint8_t>(c));
        } else if (!judging()) {
            std::uint8_t bytes[4];
            const std::uint8_t* end = writeUtf8(bytes, c);
            for (const std::uint8_t* b = bytes; b < end; ++b) {
                emit(*b);
            }
        }
    }
    void flush() {
        if (out_ != nullptr && used_ > 0) {
            out_->write({base_, used_});
            handed_ += used_;
            used_ = 0;
            // The next bytes stand as their offset in the output does: they go out from here.
            base_ = pending_.get() + handed_ % kStreamPhase;
        }
    }

    // The next character of text (at a byte >= 0x80 of SQL or a string), as the encoding
    // reads it, consumed.
    char32_t readChar(Reader& r);
    // A byte of SQL outside strings: as it is, or its character in UTF-8 where the dump's
    // bytes are 8-bit.
    void emitSqlByte(Reader& r);

    void onWord(const std::string& word, bool quoted);
    void onPunct(std::uint8_t c);
    void endStatement();
    StringRole startString();
    void endString(bool whole);
    void endCopyField(bool line);
    // Converts value_ by its column's form; markup in Normal text stays as it is.
    void convertText();
    // Gathers the string's bytes up to its next quote, backslash or (in UTF-8) byte above ASCII
    // at once; whether it gathered any.
    bool gatherRun(Reader& r);
    // How the string just opened is read (direct_), from what its column is and the bytes at
    // hand.
    void chooseDirect(Reader& r);
    // Reads the string's bytes up to its next quote or escape as direct_ says, at once; whether
    // it read any. What was gathered before goes first.
    bool directRun(Reader& r);
    // Whether the string from the bytes at hand on ends within them with no '<' before its end.
    bool endsWithoutMarkup(const std::uint8_t* bytes, std::size_t count) const;
    // The column of the values at the position, found once for the statement's rows.
    ColumnState& columnAt(std::size_t position);
    // The statement's columns or table changed: their states are found again.
    void columnsChanged() { byPosition_.clear(); }
    const CharTable* charsOf(const std::string& key, FontBook::Entry entry);
    std::string columnKey(std::size_t position) const;
    // A name's bytes as the output has them: those above ASCII as their characters in UTF-8
    // where the dump's bytes are 8-bit.
    std::string sqlText(const std::string& bytes) const;

    const SqlDumpOptions& options_;
    FontBook& book_;
    ByteOutput* out_;                      // none while judging
    AlignedBytes pending_;                 // bytes written, not yet handed to out_
    std::uint8_t* base_;                   // where in pending_ they start
    std::size_t used_ = 0;                 // how many of them
    std::uint64_t handed_ = 0;             // bytes handed to out_ so far
    std::unique_ptr<CharTable> identity_;  // each character as it is
    std::map<std::string, std::unique_ptr<CharTable>, std::less<>> charTables_;
    std::vector<std::unique_ptr<ColumnState>> byPosition_;  // as columnAt() finds them
    Direct direct_ = Direct::Off;                           // how the string is read
    ColumnState* column_ = nullptr;                         // whose values a Text string is
    DumpEncoding encoding_ = DumpEncoding::Undeclared;      // of the bytes now read
    std::uint64_t declarations_ = 0;                        // declarations rewritten
    std::set<std::string> before_;  // the character sets they named, as declaredBefore() says
    // Counts a declaration of the kind declared_ says rewritten from the name was.
    void rewrote(const std::string& was) {
        ++declarations_;
        if (declared_ != Declared::Collation && before_.size() < 8) {
            before_.insert(lower(was));
        }
    }
    std::set<std::string> unjudged_;  // as unjudged() gives them

    // The statement.
    Statement kind_ = Statement::Other;
    std::size_t words_ = 0;        // words at depth 0 so far
    std::string first_;            // its first word, in capitals
    std::string previous_;         // the word before, in capitals
    int depth_ = 0;                // parentheses open
    bool expectName_ = false;      // the next name is the table's
    bool nameEnded_ = false;       // a table's name was just read: a '.' qualifies it
    std::string table_;            // the table it is about
    std::vector<Column> columns_;  // CREATE TABLE's columns, or INSERT's and COPY's list
    bool listed_ = false;          // columns_ is the INSERT's or COPY's own list
    bool itemStart_ = false;       // CREATE TABLE: the next word begins an item
    bool awaitType_ = false;       // CREATE TABLE: the next word is the column's type
    bool values_ = false;          // INSERT: within VALUES' rows
    bool valuesDone_ = false;      // INSERT: past them (ON DUPLICATE KEY UPDATE)
    std::size_t position_ = 0;     // INSERT: the value's place in its row
    bool textTaken_ = false;       // INSERT: the value's text string was met
    bool fromStdin_ = false;       // COPY ... FROM stdin
    std::map<std::string, std::vector<Column>> tables_;  // each table's columns, as created
    Declared declared_ = Declared::None;                 // a character set's name comes next
    bool setsEncoding_ = false;                          // and says how the bytes after it are read
    std::string prefix_;  // the word just before a string (X, E, _binary)

    // The token being read.
    std::string word_;        // a word's or name's bytes
    std::uint8_t quote_ = 0;  // the quote a name or string ends with
    bool escapes_ = false;    // backslashes escape in the string
    StringRole role_ = StringRole::Plain;
    std::string key_;              // the column of a Text string or COPY field
    std::vector<char32_t> value_;  // the string's characters gathered
    std::string tag_;              // a dollar quote's $tag$
    std::size_t field_ = 0;        // COPY: the field's place in its row
    // The markup of a value in Normal text, from its first '<' to the value's end: its tags
    // and code stay, as a page's do.
    std::unique_ptr<PageScanner> page_;
};

char32_t Scanner::readChar(Reader& r) {
    const int b = r.at();
    switch (encoding_) {
        case DumpEncoding::Windows1252:
            r.skip();
            return charsets::kWindows1252[static_cast<std::uint8_t>(b)];
        case DumpEncoding::Latin1:
            r.skip();
            return static_cast<char32_t>(b);
        case DumpEncoding::Utf8:
        case DumpEncoding::Undeclared: {
            const auto [bytes, count] = r.ahead(4);
            const Sequence s = readSequence(bytes, count);
            if (s.kind == Sequence::Valid) {
                r.skip(s.length);
                return s.codePoint;
            }
            r.skip();
            return encoding_ == DumpEncoding::Utf8
                       ? kRaw + static_cast<std::uint8_t>(b)
                       : charsets::kWindows1252[static_cast<std::uint8_t>(b)];
        }
    }
    r.skip();
    return kRaw + static_cast<std::uint8_t>(b);
}

void Scanner::emitSqlByte(Reader& r) {
    const int b = r.at();
    if (b < 0x80 || encoding_ == DumpEncoding::Utf8 || encoding_ == DumpEncoding::Undeclared) {
        r.skip();
        emit(static_cast<std::uint8_t>(b));
        return;
    }
    emitChar(readChar(r));
}

std::string Scanner::sqlText(const std::string& bytes) const {
    if (encoding_ != DumpEncoding::Windows1252 && encoding_ != DumpEncoding::Latin1) {
        return bytes;
    }
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
            out += c;
            continue;
        }
        std::uint8_t utf8[4];
        const char32_t ch = encoding_ == DumpEncoding::Latin1 ? byte : charsets::kWindows1252[byte];
        out.append(reinterpret_cast<const char*>(utf8),
                   static_cast<std::size_t>(writeUtf8(utf8, ch) - utf8));
    }
    return out;
}

std::string Scanner::columnKey(std::size_t position) const {
    if (position < columns_.size()) {
        return table_ + "." + columns_[position].name;
    }
    return table_ + "." + std::to_string(position + 1);
}

void Scanner::onWord(const std::string& word, bool quoted) {
    // A number (any word from a digit) where no name or column is read, and no character set:
    // no keyword, so it counts only as a word of the statement, the one before the next.
    if (!quoted && declared_ == Declared::None && !word.empty() && word[0] >= '0' &&
        word[0] <= '9' && !(expectName_ && depth_ == 0) &&
        (depth_ != 1 || (kind_ == Statement::Insert && values_))) {
        emit(word);
        if (depth_ == 0) {
            if (words_ == 0) {
                first_ = word;  // as good as in capitals: no keyword's
            }
            ++words_;
        }
        nameEnded_ = false;
        previous_ = word;
        return;
    }
    const std::string big = quoted ? std::string() : upper(word);
    if (declared_ != Declared::None && !quoted) {
        if (big == "=" || big == "TO") {
            return;
        }
        if (setsEncoding_) {
            encoding_ = encodingNamed(word, options_.dialect);
        }
        const std::string unicode = unicodeName(declared_, word);
        if (!unicode.empty() && !judging()) {
            rewrote(word);
            emit(unicode);
        } else {
            emit(word);
        }
        declared_ = Declared::None;
        setsEncoding_ = false;
        previous_ = big;
        return;
    }
    if (quoted) {
        emit(quote_);
        for (const char c : word) {
            emit(static_cast<std::uint8_t>(c));
            if (static_cast<std::uint8_t>(c) == quote_) {
                emit(quote_);
            }
        }
        emit(quote_);
    } else {
        emit(word);
    }
    // The declarations of MySQL and PostgreSQL whose next word names a character set.
    if (!quoted) {
        const std::string low = lower(word);
        if ((big == "NAMES" && previous_ == "SET") || (big == "SET" && previous_ == "CHARACTER") ||
            big == "CHARSET" || low == "character_set_client" || low == "character_set_results" ||
            low == "character_set_connection") {
            declared_ = Declared::Charset;
            setsEncoding_ = big == "NAMES";
        } else if (big == "COLLATE" || low == "collation_connection") {
            declared_ = Declared::Collation;
        } else if (low == "client_encoding" || big == "ENCODING") {
            declared_ = Declared::Encoding;
            setsEncoding_ = low == "client_encoding";
        }
    }
    if (depth_ == 0 && !quoted) {
        if (words_ == 0) {
            first_ = big;
            if (first_ == "INSERT" || first_ == "REPLACE") {
                kind_ = Statement::Insert;
            } else if (first_ == "COPY") {
                kind_ = Statement::Copy;
                expectName_ = true;
                ++words_;
                previous_ = big;
                return;
            }
        }
        ++words_;
    }
    const bool wasName = expectName_ && depth_ == 0;
    if (wasName && !(big == "IF" || big == "NOT" || big == "EXISTS" || big == "ONLY")) {
        table_ = word;
        columnsChanged();
        expectName_ = false;
        nameEnded_ = true;
        previous_ = big;
        return;
    }
    nameEnded_ = false;
    if (depth_ == 0 && !quoted) {
        if (first_ == "CREATE" && big == "TABLE" && kind_ == Statement::Other) {
            kind_ = Statement::CreateTable;
            expectName_ = true;
        } else if (kind_ == Statement::Insert && big == "INTO" && table_.empty()) {
            expectName_ = true;
        } else if (kind_ == Statement::Insert && (big == "VALUES" || big == "VALUE") &&
                   !valuesDone_) {
            values_ = true;
            if (!listed_) {
                const auto found = tables_.find(table_);
                columns_ = found != tables_.end() ? found->second : std::vector<Column>();
            }
            columnsChanged();
        } else if (kind_ == Statement::Insert && values_ && big == "ON") {
            valuesDone_ = true;
        } else if (kind_ == Statement::Copy && big == "STDIN" && previous_ == "FROM") {
            fromStdin_ = true;
        }
    }
    if (depth_ == 1) {
        if (kind_ == Statement::CreateTable) {
            if (itemStart_) {
                itemStart_ = false;
                if (quoted || !constraintWord(big)) {
                    columns_.push_back({word});
                    columnsChanged();
                    awaitType_ = true;
                }
            } else if (awaitType_) {
                awaitType_ = false;
                columns_.back().values = valuesOf(big);
                columnsChanged();
            }
        } else if ((kind_ == Statement::Insert && !values_) || kind_ == Statement::Copy) {
            if (!listed_) {
                columns_.clear();
                listed_ = true;
            }
            const auto found = tables_.find(table_);
            StringRole values = StringRole::Text;
            if (found != tables_.end()) {
                for (const Column& known : found->second) {
                    values = known.name == word ? known.values : values;
                }
            }
            columns_.push_back({word, values});
            columnsChanged();
        }
    }
    previous_ = big;
}

void Scanner::onPunct(std::uint8_t c) {
    if (declared_ != Declared::None && c != '=') {
        declared_ = Declared::None;
        setsEncoding_ = false;
    }
    if (c == '.' && nameEnded_) {
        expectName_ = true;  // schema.table: the table's name comes next
    }
    nameEnded_ = false;
    if (c == '(') {
        ++depth_;
        if (depth_ == 1) {
            itemStart_ = kind_ == Statement::CreateTable;
            if (values_ && !valuesDone_) {
                position_ = 0;
                textTaken_ = false;
            }
        }
    } else if (c == ')') {
        depth_ = std::max(0, depth_ - 1);
    } else if (c == ',' && depth_ == 1) {
        itemStart_ = kind_ == Statement::CreateTable;
        awaitType_ = false;
        ++position_;
        textTaken_ = false;
    }
    prefix_.clear();
}

void Scanner::endStatement() {
    if (kind_ == Statement::CreateTable && !table_.empty()) {
        tables_[table_] = columns_;
    }
    kind_ = Statement::Other;
    words_ = 0;
    first_.clear();
    previous_.clear();
    depth_ = 0;
    expectName_ = nameEnded_ = listed_ = itemStart_ = awaitType_ = false;
    values_ = valuesDone_ = textTaken_ = false;
    position_ = 0;
    if (!fromStdin_) {  // a COPY's rows follow it
        table_.clear();
        columns_.clear();
        columnsChanged();
    }
    declared_ = Declared::None;
    setsEncoding_ = false;
    prefix_.clear();
}

StringRole Scanner::startString() {
    const std::string prefix = prefix_.empty() ? std::string() : upper(prefix_);
    prefix_.clear();
    // SQLite writes a line break in a value as \n in the string of replace(..., '\n', char(10))
    // (and of unistr() as \u000a): in a function's argument a backslash and what follows it
    // stay.
    escapes_ = options_.dialect == SqlDialect::MySql ||
               (options_.dialect == SqlDialect::PostgreSql && prefix == "E") ||
               (options_.dialect == SqlDialect::Sqlite && depth_ >= 2);
    if (declared_ != Declared::None) {
        return StringRole::Declaration;
    }
    if (prefix == "X" || prefix == "B" || prefix == "_BINARY") {
        return StringRole::Binary;
    }
    if (kind_ == Statement::Insert && values_ && !valuesDone_ && depth_ >= 1 && !textTaken_) {
        textTaken_ = true;
        if (position_ < columns_.size() && columns_[position_].values != StringRole::Text) {
            return columns_[position_].values;
        }
        column_ = &columnAt(position_);
        key_ = column_->key;
        return StringRole::Text;
    }
    return StringRole::Plain;
}

// Judges or writes the characters of value_: all of the string's when whole, else a chunk of
// a long one.
void Scanner::endString(bool whole) {
    if (direct_ != Direct::Off && value_.empty()) {
        return;  // read as it went: the column's entry was found at its start
    }
    if (role_ == StringRole::Declaration) {
        if (!whole) {
            role_ = StringRole::Plain;  // no declaration is that long: a string of SQL
            declared_ = Declared::None;
            setsEncoding_ = false;
        }
    }
    if (role_ == StringRole::Declaration) {
        std::string name;
        for (const char32_t c : value_) {
            name += c < 0x80 ? static_cast<char>(c) : '?';
        }
        if (setsEncoding_) {
            encoding_ = encodingNamed(name, options_.dialect);
        }
        const std::string unicode = unicodeName(declared_, name);
        if (!unicode.empty() && !judging()) {
            rewrote(name);
            value_.assign(unicode.begin(), unicode.end());
        }
        declared_ = Declared::None;
        setsEncoding_ = false;
    } else if (role_ == StringRole::Text) {
        if (judging()) {
            book_.sample(key_, std::u32string_view(value_.data(), value_.size()));
        } else if (book_.gathering() || !book_.knows(key_)) {
            if (unjudged_.size() < 10000) {
                unjudged_.insert(key_);
            }
        } else {
            convertText();
        }
    }
    if (whole) {
        page_.reset();
    }
    if (!judging()) {
        std::uint8_t* into = room();  // four bytes a character at most
        for (const char32_t c : value_) {
            if (c < 0x80) {
                *into++ = static_cast<std::uint8_t>(c);
            } else if (c >= kRaw) {
                *into++ = static_cast<std::uint8_t>(c - kRaw);
            } else {
                into = writeUtf8(into, c);
            }
        }
        wrote(into);
    }
    value_.clear();
}

void Scanner::convertText() {
    const std::optional<Form> form = book_.formOf(key_);
    const bool markup =
        page_ != nullptr || std::find(value_.begin(), value_.end(), U'<') != value_.end();
    if (!form || formRow(*form).letters != LetterTable::Latin || !markup) {
        book_.convert(key_, value_);
        return;
    }
    if (!page_) {
        page_ = std::make_unique<PageScanner>();
    }
    // The scanner reads bytes: a character above ASCII is no markup, whichever it is.
    std::vector<std::uint8_t> bytes(value_.size());
    for (std::size_t i = 0; i < value_.size(); ++i) {
        const char32_t c = value_[i];
        bytes[i] = static_cast<std::uint8_t>(c >= kRaw ? c - kRaw : c < 0x80 ? c : 0x80);
    }
    page_->mark(bytes.data(), bytes.size());  // no more than kValueChunk, within one block
    const std::uint64_t* copied = page_->copied();
    const auto isCopied = [copied](std::size_t i) {
        return ((copied[i / 64] >> (i % 64)) & 1) != 0;
    };
    for (std::size_t i = 0; i < value_.size();) {
        if (isCopied(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < value_.size() && !isCopied(end)) {
            ++end;
        }
        book_.convert(key_, std::span<char32_t>(value_.data() + i, end - i));
        i = end;
    }
}

ColumnState& Scanner::columnAt(std::size_t position) {
    if (position >= byPosition_.size()) {
        byPosition_.resize(position + 1);
    }
    std::unique_ptr<ColumnState>& known = byPosition_[position];
    if (!known) {
        known = std::make_unique<ColumnState>();
        known->key = columnKey(position);
        known->chars = identity_.get();
        if (judging()) {
            known->entry = book_.gather(known->key);
        } else if (!book_.gathering()) {
            known->entry = book_.entry(known->key);
            known->unjudged = !known->entry;
            const std::optional<Form> form =
                known->entry ? book_.formOf(known->entry) : std::nullopt;
            if (form) {
                known->chars = charsOf(known->key, known->entry);
                known->markup = formRow(*form).letters == LetterTable::Latin;
            }
        } else {
            known->unjudged = true;
        }
    }
    return *known;
}

const CharTable* Scanner::charsOf(const std::string& key, FontBook::Entry entry) {
    std::unique_ptr<CharTable>& table = charTables_[key];
    if (!table) {
        table = std::make_unique<CharTable>();
        for (char32_t c = 0; c < kTabled; ++c) {
            bool letter = false;
            const char32_t to = book_.converted(entry, c, letter);
            table->set(c, to, letter);
        }
    }
    return table.get();
}

bool Scanner::endsWithoutMarkup(const std::uint8_t* bytes, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (b == '<') {
            return false;
        }
        if (b == quote_) {
            if (i + 1 >= count) {
                return false;  // a doubled quote, or the end: the next block tells
            }
            if (bytes[i + 1] != quote_) {
                return true;
            }
            ++i;
        } else if (b == '\\' && escapes_) {
            if (i + 1 >= count || bytes[i + 1] == '<') {
                return false;
            }
            ++i;
        }
    }
    return false;
}

void Scanner::chooseDirect(Reader& r) {
    direct_ = Direct::Off;
    const bool eightBit =
        encoding_ == DumpEncoding::Windows1252 || encoding_ == DumpEncoding::Latin1;
    switch (role_) {
        case StringRole::Declaration:
            return;  // its name is read whole
        case StringRole::Binary:
            direct_ = judging() ? Direct::Skip : Direct::Copy;
            return;
        case StringRole::Plain:
            direct_ = judging()                         ? Direct::Skip
                      : encoding_ == DumpEncoding::Utf8 ? Direct::Copy
                                                        : Direct::Table;
            column_ = nullptr;
            return;
        case StringRole::Text:
            break;
    }
    if (judging()) {
        // Until its sample is full a column's characters are gathered, to be sampled.
        if (column_->entry && book_.sampleFull(column_->entry)) {
            direct_ = eightBit ? Direct::Skip : Direct::Count;
        }
        return;
    }
    if (column_->unjudged) {
        if (unjudged_.size() < 10000) {
            unjudged_.insert(key_);
        }
    } else if (column_->markup) {
        const auto [bytes, count] = r.rest();
        if (!endsWithoutMarkup(bytes, count)) {
            return;  // markup may stay: the value is gathered, as a page is read
        }
    }
    direct_ = column_->chars == identity_.get() && encoding_ == DumpEncoding::Utf8 ? Direct::Copy
                                                                                   : Direct::Table;
}

bool Scanner::directRun(Reader& r) {
    if (!value_.empty()) {
        endString(false);  // an escape, or a character cut by the end of a block
    }
    const auto [bytes, count] = r.rest();
    // The run: up to the next quote, or the next backslash where it escapes.
    std::size_t end = std::min(count, kRunMost);
    if (const void* q = std::memchr(bytes, quote_, end)) {
        end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) - bytes);
    }
    if (escapes_) {
        if (const void* q = std::memchr(bytes, '\\', end)) {
            end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) - bytes);
        }
    }
    // A character above ASCII is read whole where its bytes are at hand, else a character at a
    // time by readChar, which reads on.
    const bool utf8 = encoding_ == DumpEncoding::Utf8;
    const bool eightBit =
        utf8 ? false : encoding_ == DumpEncoding::Windows1252 || encoding_ == DumpEncoding::Latin1;
    const bool latin1 = encoding_ == DumpEncoding::Latin1;
    std::size_t n = 0;
    switch (direct_) {
        case Direct::Off:
            return false;
        case Direct::Skip:
            n = end;
            break;
        case Direct::Copy:
            std::memcpy(room(), bytes, end);
            wrote(room() + end);
            n = end;
            break;
        case Direct::Count: {
            std::uint64_t georgian = 0;
            for (; n < end; ++n) {
                // Eight bytes at a time past those with no byte from 0xE0 up.
                while (n + 8 <= end) {
                    std::uint64_t word;
                    std::memcpy(&word, bytes + n, 8);
                    if ((word & (word << 1) & (word << 2) & 0x8080808080808080) != 0) {
                        break;
                    }
                    n += 8;
                }
                if (n >= end) {
                    break;
                }
                const std::uint8_t b = bytes[n];
                // Each byte of a lead of Georgian's (U+10A0..U+10FF, U+1C90..U+1CBF,
                // U+2D00..U+2D2F) starts a character in UTF-8: no other character holds one.
                if (b == 0xE1 || b == 0xE2) {
                    if (n + 4 > count) {
                        break;
                    }
                    const Sequence seq = readSequence(bytes + n, count - n);
                    if (seq.kind == Sequence::Valid) {
                        georgian += charsets::isGeorgianScript(seq.codePoint) ? 1 : 0;
                        n += seq.length - 1;
                    }
                }
            }
            book_.countGeorgian(column_->entry, georgian);
            break;
        }
        case Direct::Table: {
            const CharTable& table = column_ != nullptr ? *column_->chars : *identity_;
            const FontBook::Entry entry = column_ != nullptr ? column_->entry : FontBook::Entry();
            const bool converts = &table != identity_.get();
            const char32_t below = table.below;
            std::uint8_t* into = room();
            std::uint64_t letters = 0;
            while (n < end) {
                into = tabled(table, eightBit, bytes, n, end, into, letters);
                if (n >= end) {
                    break;
                }
                const std::uint8_t b = bytes[n];
                char32_t c;
                if (b < 0x80) {
                    c = b;
                    ++n;
                } else if (eightBit) {
                    c = latin1 ? b : charsets::kWindows1252[b];
                    ++n;
                } else if (b >= 0xC2 && b <= 0xDF && n + 1 < count &&
                           (bytes[n + 1] & 0xC0) == 0x80) {  // two bytes, as readSequence reads
                    c = static_cast<char32_t>((b & 0x1F) << 6 | (bytes[n + 1] & 0x3F));
                    n += 2;
                } else {
                    if (n + 4 > count) {
                        break;
                    }
                    const Sequence seq = readSequence(bytes + n, count - n);
                    if (seq.kind == Sequence::Valid) {
                        c = seq.codePoint;
                        n += seq.length;
                    } else {
                        ++n;
                        if (utf8) {
                            *into++ = b;  // a byte that is no UTF-8 stays
                            continue;
                        }
                        c = charsets::kWindows1252[b];
                    }
                }
                if (c < below) {
                    const std::uint8_t* bytesOf = table.utf8[c];
                    std::memcpy(into, bytesOf, 4);
                    into += bytesOf[3] & 7;
                    letters += bytesOf[3] >> 4;
                } else {
                    into = writeUtf8(into, converts ? book_.convert(entry, c) : c);
                }
            }
            wrote(into);
            if (letters > 0) {
                book_.countConverted(entry, letters);
            }
            break;
        }
    }
    r.skip(n);
    return n > 0;
}

bool Scanner::gatherRun(Reader& r) {
    const auto [bytes, count] = r.rest();
    const std::size_t most = std::min(count, kValueChunk - std::min(kValueChunk, value_.size()));
    // The loop's facts in locals: as value_ grows, members would be read again and again.
    const std::uint8_t quote = quote_;
    const bool binary = role_ == StringRole::Binary;
    const bool eightBit =
        encoding_ == DumpEncoding::Windows1252 || encoding_ == DumpEncoding::Latin1;
    const bool latin1 = encoding_ == DumpEncoding::Latin1;
    std::size_t n = 0;
    while (n < most) {
        const std::uint8_t b = bytes[n];
        if (b == quote || b == '\\') {
            break;
        }
        if (binary) {
            value_.push_back(kRaw + b);
        } else if (b < 0x80) {
            value_.push_back(b);
        } else if (eightBit) {
            value_.push_back(latin1 ? b : charsets::kWindows1252[b]);
        } else {
            // A whole valid UTF-8 character; anything else is read a byte at a time.
            const Sequence s = readSequence(bytes + n, count - n);
            if (s.kind != Sequence::Valid) {
                break;
            }
            value_.push_back(s.codePoint);
            n += s.length;
            continue;
        }
        ++n;
    }
    r.skip(n);
    if (value_.size() >= kValueChunk) {
        endString(false);
    }
    return n > 0;
}

void Scanner::endCopyField(bool line) {
    role_ = StringRole::Text;
    key_ = columnKey(field_);
    if (field_ < columns_.size()) {
        role_ = columns_[field_].values;
    }
    endString(true);
    field_ = line ? 0 : field_ + 1;
}

void Scanner::run(ByteInput& in, PassProgress* progress) {
    Reader r(in, progress);
    Lex lex = Lex::Sql;
    bool lineStart = true;  // CopyData: at the start of a row
    for (int b = r.at(); b >= 0; b = r.at()) {
        switch (lex) {
            case Lex::Sql:
                if (b == '\'') {
                    r.skip();
                    role_ = startString();
                    quote_ = '\'';
                    emit('\'');
                    chooseDirect(r);
                    lex = Lex::String;
                } else if (b == '`' || b == '"') {
                    r.skip();
                    quote_ = static_cast<std::uint8_t>(b);
                    word_.clear();
                    lex = Lex::Quoted;
                } else if ((b == '-' && r.at(1) == '-') ||
                           (b == '#' && options_.dialect == SqlDialect::MySql)) {
                    lex = Lex::LineComment;
                } else if (b == '/' && r.at(1) == '*' && r.at(2) != '!') {
                    r.skip(2);
                    emit("/*");
                    lex = Lex::BlockComment;
                } else if (b == '$' && options_.dialect == SqlDialect::PostgreSql) {
                    // $tag$ opens a dollar quote; any other $ is a byte of SQL.
                    std::size_t k = 1;
                    while (r.at(k) >= 0 && (std::isalnum(r.at(k)) != 0 || r.at(k) == '_')) {
                        ++k;
                    }
                    if (r.at(k) == '$') {
                        tag_.clear();
                        for (std::size_t i = 0; i <= k; ++i) {
                            tag_ += static_cast<char>(r.at(i));
                        }
                        r.skip(k + 1);
                        emit(tag_);
                        lex = Lex::Dollar;
                    } else {
                        r.skip();
                        emit('$');
                    }
                } else if (isWordByte(static_cast<std::uint8_t>(b))) {
                    word_.clear();
                    lex = Lex::Word;
                } else {
                    if (b == ';') {
                        const bool copy = kind_ == Statement::Copy && fromStdin_;
                        r.skip();
                        emit(';');
                        endStatement();
                        if (copy) {
                            lex = Lex::CopyLine;
                        }
                        break;
                    }
                    if (b == '(' || b == ')' || b == ',' || b == '.' || b == '=') {
                        onPunct(static_cast<std::uint8_t>(b));
                    } else if (std::isspace(b) == 0) {
                        prefix_.clear();
                    }
                    emitSqlByte(r);
                }
                break;
            case Lex::Word:
                if (isWordByte(static_cast<std::uint8_t>(b))) {
                    word_ += static_cast<char>(b);
                    r.skip();
                    break;
                }
                {
                    const std::string word = sqlText(word_);
                    onWord(word, false);
                    prefix_ = word;
                }
                lex = Lex::Sql;
                break;
            case Lex::Quoted:
                r.skip();
                if (b == quote_ && r.at() == quote_) {
                    r.skip();
                    word_ += static_cast<char>(b);
                } else if (b == quote_) {
                    onWord(sqlText(word_), true);
                    lex = Lex::Sql;
                } else {
                    word_ += static_cast<char>(b);
                }
                break;
            case Lex::String:
                if (direct_ != Direct::Off ? directRun(r) : gatherRun(r)) {
                    break;
                }
                if (escapes_ && b == '\\' && r.at(1) >= 0) {
                    value_.push_back(kRaw + '\\');
                    r.skip();
                    const int escaped = r.at();
                    if (escaped < 0x80) {
                        value_.push_back(kRaw + static_cast<char32_t>(escaped));
                        r.skip();
                    }
                    // unistr()'s \u0000 and \U00000000: their hexadecimal digits too.
                    for (int digits = escaped == 'u'   ? 4
                                      : escaped == 'U' ? 8
                                                       : 0;
                         digits > 0 && r.at() >= 0 && std::isxdigit(r.at()) != 0; --digits) {
                        value_.push_back(kRaw + static_cast<char32_t>(r.at()));
                        r.skip();
                    }
                } else if (b == quote_ && r.at(1) == quote_) {
                    r.skip(2);
                    value_.push_back(kRaw + quote_);
                    value_.push_back(kRaw + quote_);
                } else if (b == quote_) {
                    r.skip();
                    endString(true);
                    direct_ = Direct::Off;
                    emit(quote_);
                    lex = Lex::Sql;
                    break;
                } else if (role_ == StringRole::Binary) {
                    r.skip();
                    value_.push_back(kRaw + static_cast<std::uint8_t>(b));
                } else if (b < 0x80) {
                    r.skip();
                    value_.push_back(static_cast<char32_t>(b));
                } else {
                    value_.push_back(readChar(r));
                }
                if (value_.size() >= kValueChunk) {
                    endString(false);
                }
                break;
            case Lex::LineComment:
                if (b == '\n') {
                    lex = Lex::Sql;
                }
                emitSqlByte(r);
                break;
            case Lex::BlockComment:
                if (b == '*' && r.at(1) == '/') {
                    r.skip(2);
                    emit("*/");
                    lex = Lex::Sql;
                } else {
                    emitSqlByte(r);
                }
                break;
            case Lex::Dollar:
                if (b == '$') {
                    bool closes = true;
                    for (std::size_t i = 0; i < tag_.size() && closes; ++i) {
                        closes = r.at(i) == static_cast<std::uint8_t>(tag_[i]);
                    }
                    if (closes) {
                        r.skip(tag_.size());
                        emit(tag_);
                        lex = Lex::Sql;
                        break;
                    }
                }
                emitSqlByte(r);
                break;
            case Lex::CopyLine:
                emitSqlByte(r);
                if (b == '\n') {
                    lex = Lex::CopyData;
                    lineStart = true;
                    field_ = 0;
                }
                break;
            case Lex::CopyData:
                if (lineStart && b == '\\' && r.at(1) == '.' &&
                    (r.at(2) == '\n' || r.at(2) == '\r' || r.at(2) < 0)) {
                    r.skip(2);
                    emit("\\.");
                    columns_.clear();
                    table_.clear();
                    columnsChanged();
                    fromStdin_ = false;
                    lex = Lex::Sql;
                    break;
                }
                lineStart = false;
                if (b == '\t' || b == '\n') {
                    r.skip();
                    endCopyField(b == '\n');
                    emit(static_cast<std::uint8_t>(b));
                    lineStart = b == '\n';
                } else if (b == '\\' && r.at(1) >= 0) {
                    value_.push_back(kRaw + '\\');
                    r.skip();
                    if (r.at() < 0x80) {
                        value_.push_back(kRaw + static_cast<char32_t>(r.at()));
                        r.skip();
                    }
                } else if (b < 0x80) {
                    r.skip();
                    value_.push_back(static_cast<char32_t>(b));
                } else {
                    value_.push_back(readChar(r));
                }
                if (value_.size() >= kValueChunk) {
                    role_ = StringRole::Text;
                    key_ = columnKey(field_);
                    endString(false);
                }
                break;
        }
    }
    // What an unended token holds stays as it was.
    if (lex == Lex::Word) {
        onWord(word_, false);
    } else if (lex == Lex::Quoted) {
        emit(quote_);
        emit(word_);
    } else if (lex == Lex::String || lex == Lex::CopyData) {
        endString(true);
    }
    flush();
}

// Reads what a ByteInput holds from its next byte on, consuming none of it.
class AheadSource final : public ByteSource {
public:
    explicit AheadSource(ByteInput& in) : in_(in) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        const std::size_t got = in_.readAhead(offset_, into, most);
        offset_ += got;
        return got;
    }

private:
    ByteInput& in_;
    std::uint64_t offset_ = 0;
};

// Reads bytes kept in memory, then the rest of a ByteInput.
class ChainSource final : public ByteSource {
public:
    ChainSource(std::string_view first, ByteInput& rest) : first_(first), rest_(rest) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        if (!first_.empty()) {
            const std::size_t n = std::min(most, first_.size());
            std::copy_n(first_.data(), n, into);
            first_.remove_prefix(n);
            return n;
        }
        const auto block = rest_.available();
        const std::size_t n = std::min(most, block.size());
        std::copy_n(block.data(), n, into);
        rest_.consume(n);
        return n;
    }

private:
    std::string_view first_;
    ByteInput& rest_;
};

// Whether text starts, past blank lines and comments, with a statement a dump begins with.
bool startsWithStatement(std::string_view head) {
    std::size_t at = 0;
    while (at < head.size()) {
        const auto c = static_cast<unsigned char>(head[at]);
        if (std::isspace(c) != 0) {
            ++at;
        } else if (head.substr(at, 2) == "--" || c == '#') {
            const std::size_t end = head.find('\n', at);
            at = end == std::string_view::npos ? head.size() : end + 1;
        } else if (head.substr(at, 2) == "/*") {
            if (head.substr(at, 3) == "/*!") {
                return true;  // MySQL's versioned statements
            }
            const std::size_t end = head.find("*/", at);
            at = end == std::string_view::npos ? head.size() : end + 2;
        } else {
            break;
        }
    }
    std::string word;
    while (at < head.size() && std::isalpha(static_cast<unsigned char>(head[at])) != 0) {
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(head[at++])));
    }
    for (const char* known : {"CREATE", "INSERT", "DROP", "SET", "BEGIN", "PRAGMA", "LOCK", "START",
                              "USE", "REPLACE", "COPY", "ALTER"}) {
        if (word == known) {
            return true;
        }
    }
    return false;
}

}  // namespace

const char* sqlDialectName(SqlDialect dialect) {
    switch (dialect) {
        case SqlDialect::MySql:
            return "MySQL";
        case SqlDialect::PostgreSql:
            return "PostgreSQL";
        case SqlDialect::Sqlite:
            return "SQLite";
    }
    return "SQL";
}

std::optional<SqlDialect> sqlDumpDialect(std::string_view head, bool taken) {
    const std::string_view start = head.substr(0, kDumpHead);
    for (const DumpMark& mark : kDumpMarks) {
        if (start.find(mark.text) != std::string_view::npos) {
            return mark.dialect;
        }
    }
    if (start.rfind("/*!", 0) == 0 || start.find("\n/*!40") != std::string_view::npos) {
        return SqlDialect::MySql;
    }
    if (taken && startsWithStatement(start)) {
        for (const std::string_view mysql : {"`", "SET NAMES", "ENGINE=", "LOCK TABLES"}) {
            if (start.find(mysql) != std::string_view::npos) {
                return SqlDialect::MySql;
            }
        }
        if (start.find("pg_catalog") != std::string_view::npos ||
            start.find("client_encoding") != std::string_view::npos) {
            return SqlDialect::PostgreSql;
        }
        return SqlDialect::Sqlite;  // standard quoting, no backslash escapes
    }
    return std::nullopt;
}

ConvertedDump convertSqlDump(ByteInput& in, ByteOutput& out, const SqlDumpOptions& options,
                             ProgressSink& sink) {
    DocumentOptions rules;
    rules.fonts = options.columns;
    rules.from = options.from;
    rules.unicodeFont.clear();  // a column is shown in no font
    rules.settle = "--column";
    rules.whole = "dump";
    rules.sampleLimit = std::size_t{64} << 10;
    FontBook book(rules);
    ConvertedDump done;

    std::string sample;  // a pipe's first bytes, judged and kept
    PassProgress progress{&sink};
    {
        Scanner judge(options, book, nullptr);
        if (const auto size = in.remaining()) {
            progress.total = 2 * *size;
            AheadSource ahead(in);
            ByteInput again(ahead, in.name());
            judge.run(again, &progress);
        } else {
            for (auto block = in.available(); !block.empty() && sample.size() < kDumpSample;
                 block = in.available()) {
                const std::size_t n = std::min(block.size(), kDumpSample - sample.size());
                sample.append(reinterpret_cast<const char*>(block.data()), n);
                in.consume(n);
            }
            done.sampled = !in.available().empty();
            MemorySource memory(sample);
            ByteInput kept(memory, in.name());
            judge.run(kept, nullptr);
        }
    }
    book.decide();

    Scanner convert(options, book, &out);
    if (sample.empty()) {
        convert.run(in, &progress);  // a file, or a pipe that held nothing
    } else {
        ChainSource chain(sample, in);
        ByteInput whole(chain, in.name());
        convert.run(whole, &progress);
    }
    out.flush();

    done.columns = book.outcomes();
    done.report = book.report();
    for (const std::string& column : convert.unjudged()) {
        done.columns.push_back({column, std::nullopt, "after the part judged", 0, ""});
        done.report += (done.report.empty() ? "" : "; ") + column + ": kept (after the first " +
                       std::to_string(kDumpSample >> 20) + " MiB, which were judged)";
    }
    done.warnings = book.warnings();
    done.letters = book.lettersConverted();
    done.declarations = convert.declarations();
    done.declaredBefore = convert.declaredBefore();
    return done;
}

}  // namespace telvaris
