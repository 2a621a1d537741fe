// A site's database as its own tools dump it: mysqldump and MariaDB dumps, phpMyAdmin exports,
// pg_dump's plain dumps (INSERT statements and COPY blocks), SQLite's .dump. Only the string
// values are text; SQL, identifiers, numbers and blobs stay byte for byte, each dialect's
// quoting and escapes with them. Every column (table.column) is judged across all its values as
// a font is in a document, by the one font decision, and converted into Unicode by its form;
// the dump's character set declarations then say utf8mb4 (UTF8 for PostgreSQL), so that the
// converted dump loads as Unicode.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_stream.h"
#include "core/progress.h"
#include "formats/documents/document_fonts.h"

namespace telvaris {

// Whose dump it is: how its strings are quoted and escaped, and its declarations.
enum class SqlDialect {
    MySql,       // 'it\'s' and 'it''s', `identifiers`; SET NAMES, CHARSET, COLLATE
    PostgreSql,  // 'it''s' (E'it\'s'), "identifiers", COPY blocks; client_encoding
    Sqlite,      // 'it''s', "identifiers"; no declarations, text as it was stored
};

// "MySQL", "PostgreSQL", "SQLite".
const char* sqlDialectName(SqlDialect dialect);

// The first lines each tool writes, by which its dumps are known in their first 4 KiB.
struct DumpMark {
    const char* text;
    SqlDialect dialect;
};
inline constexpr DumpMark kDumpMarks[] = {
    {"-- MySQL dump", SqlDialect::MySql},
    {"-- MariaDB dump", SqlDialect::MySql},
    {"-- phpMyAdmin SQL Dump", SqlDialect::MySql},
    {"-- PostgreSQL database dump", SqlDialect::PostgreSql},
    {"PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;", SqlDialect::Sqlite},
};
inline constexpr std::size_t kDumpHead = 4096;  // how much of a dump's start tells it

// The dialect of a dump, known by how its first bytes begin: the header comment its tool
// writes, or (taken: a file named as a dump) SQL statements from the first line. None for
// anything else.
std::optional<SqlDialect> sqlDumpDialect(std::string_view head, bool taken = false);

// How much of a dump that cannot be read twice (a pipe) is judged, and kept meanwhile.
inline constexpr std::size_t kDumpSample = std::size_t{16} << 20;

struct SqlDumpOptions {
    SqlDialect dialect = SqlDialect::MySql;
    // --column TABLE.COLUMN=FORM|keep; names match whatever the case of their letters.
    std::map<std::string, FontRule> columns;
    std::optional<Form> from;  // the form of columns the detector cannot settle
};

struct ConvertedDump {
    std::vector<FontOutcome> columns;  // what became of each column, in the order met
    std::string report;                // "articles.title: normal, 41,200 letters converted; ..."
    std::vector<std::string> warnings;
    std::uint64_t letters = 0;       // letters converted
    std::uint64_t declarations = 0;  // character set declarations rewritten
    std::string declaredBefore;      // the character sets they named: "latin1, utf8"
    bool sampled = false;            // judged on its first kDumpSample bytes only
};

// Converts the dump in into Unicode in out, in constant memory: an input that can be read ahead
// (a file, memory) is read twice, to judge its columns and then to convert them; one that
// cannot (a pipe) has its columns judged on its first kDumpSample bytes, kept meanwhile, and a
// column first met after them is kept. Throws IoError as the streams do.
// Reports its progress to sink where the input's size is known.
ConvertedDump convertSqlDump(ByteInput& in, ByteOutput& out, const SqlDumpOptions& options,
                             ProgressSink& sink);

}  // namespace telvaris
