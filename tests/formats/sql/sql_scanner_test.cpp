// The SQL dump's scanner, case by case: what is text and converts, what is SQL and stays byte
// for byte, in each dialect's quoting and escapes. Each column's form is named, so that only the
// reading of the dump is under test (the font decision has its own tests).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/sql_dump.h"

namespace telvaris {
namespace {

std::string times(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

struct Case {
    const char* name;
    SqlDialect dialect;
    std::string input;
    std::string expected;
};

// t.a holds Normal text, t.b Dinamic; everything else is detected. Small blocks cut tokens
// and characters across them; in large ones whole values stand in one block.
std::string converted(const Case& c, bool seekable, std::size_t block = 7) {
    SqlDumpOptions options;
    options.dialect = c.dialect;
    options.columns = {{"t.a", {Form::Normal}}, {"t.b", {Form::Dinamic}}};
    MemorySource memory(c.input, seekable);
    ByteInput in(memory, "dump.sql", block);
    std::string text;
    StringSink collect(text);
    ByteOutput out(collect, "out.sql", block == 7 ? 5 : block);
    NoProgress none;
    convertSqlDump(in, out, options, none);
    return text;
}

TEST(SqlScanner, TextConvertsAndSqlStaysAsItWas) {
    // Text that reads as Normal, and Georgian in Unicode.
    const std::string normal =
        "Zveli werilebi gamarjoba, Cemo kargo megobaro! didi xania ar mimiweria SenTvis. zafxuli "
        "TbilisSi cxeli iyo da qalaqi carieli. bmuli saitze cxrilis ujra meore ujra laTinuri "
        "fontiT es abzaci normaluri formiTaa. siis punqti gverdis saTauri sqolios teqsti SeniSvnis "
        "teqsti ";
    const std::string unicode = "გამარჯობა ჩემო კარგო მეგობარო ";
    const std::vector<Case> cases = {
        {"mysql values by the table's columns", SqlDialect::MySql,
         "CREATE TABLE `t` (`id` int, `a` text, `b` text, `c` text) DEFAULT CHARSET=utf8mb4;\n"
         "INSERT INTO `t` VALUES (1,'gamarjoba','\xC2\xC0\xCC\xC0','gamarjoba');\n",
         "CREATE TABLE `t` (`id` int, `a` text, `b` text, `c` text) DEFAULT CHARSET=utf8mb4;\n"
         "INSERT INTO `t` VALUES (1,'გამარჯობა','გამა','gamarjoba');\n"},
        // An escape's letter is no text: \n stays a line break, \' a quote.
        {"mysql escapes stay", SqlDialect::MySql,
         "INSERT INTO t (a, c) VALUES ('kargi\\nxazi \\'da\\' ''ara''','x\\\\n');",
         "INSERT INTO t (a, c) VALUES ('კარგი\\nხაზი \\'და\\' ''არა''','x\\\\n');"},
        {"the insert's own column list", SqlDialect::MySql,
         "INSERT INTO `t` (`c`, `a`) VALUES ('gza','gza'),('da','da');",
         "INSERT INTO `t` (`c`, `a`) VALUES ('gza','გზა'),('da','და');"},
        // A number is no keyword, but a name from a digit is still a column's.
        {"numbers, and a column named from a digit", SqlDialect::MySql,
         "INSERT INTO t (1c, a) VALUES (12,'da'),(0x1F,'da'),(-1.5e3,'da');",
         "INSERT INTO t (1c, a) VALUES (12,'და'),(0x1F,'და'),(-1.5e3,'და');"},
        {"binary strings and updates stay", SqlDialect::MySql,
         "INSERT INTO t (a) VALUES (_binary 'abc'),(X'616263') ON DUPLICATE KEY UPDATE a='abc';",
         "INSERT INTO t (a) VALUES (_binary 'abc'),(X'616263') ON DUPLICATE KEY UPDATE a='abc';"},
        {"declarations say utf8mb4", SqlDialect::MySql,
         "/*!40101 SET NAMES latin1 */;\nSET character_set_client = utf8;\n"
         "CREATE TABLE t (a text CHARACTER SET latin1 COLLATE latin1_bin, d text) "
         "ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_swedish_ci;\n"
         "SET @saved = @@character_set_client;\n",
         "/*!40101 SET NAMES utf8mb4 */;\nSET character_set_client = utf8mb4;\n"
         "CREATE TABLE t (a text CHARACTER SET utf8mb4 COLLATE utf8mb4_bin, d text) "
         "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;\n"
         "SET @saved = @@character_set_client;\n"},
        // After SET NAMES latin1 the dump's bytes are Windows-1252: kept text becomes UTF-8.
        {"a latin1 dump's bytes", SqlDialect::MySql,
         "SET NAMES latin1;\nINSERT INTO t (c, b, `caf\xE9`) VALUES ('caf\xE9 "
         "\x80','\xC0\xC1','');",
         "SET NAMES utf8mb4;\nINSERT INTO t (c, b, `caf\xC3\xA9`) VALUES ('caf\xC3\xA9 "
         "\xE2\x82\xAC',"
         "'აბ','');"},
        // A value's HTML in Normal text keeps its tags, as a page's do, in a long value too.
        {"markup in a normal value", SqlDialect::MySql,
         "INSERT INTO t (a, b) VALUES ('<p class=\\\"geo\\\">da <b>ara</b></p>" +
             times("a", 20000) + "<br>da','<i>\xC0</i>');",
         "INSERT INTO t (a, b) VALUES ('<p class=\\\"geo\\\">და <b>არა</b></p>" +
             times("ა", 20000) + "<br>და','<i>ა</i>');"},
        {"comments stay", SqlDialect::MySql,
         "-- a 'quote\n# and 'another\n/* it's */ INSERT INTO t (a) VALUES ('da');",
         "-- a 'quote\n# and 'another\n/* it's */ INSERT INTO t (a) VALUES ('და');"},
        {"postgresql copy block", SqlDialect::PostgreSql,
         "SET client_encoding = 'LATIN1';\nCOPY public.t (id, a, c) FROM stdin;\n"
         "1\tkargi\\tda\tda\n2\t\\N\tgza\n\\.\nSELECT 'da';\n",
         "SET client_encoding = 'UTF8';\nCOPY public.t (id, a, c) FROM stdin;\n"
         "1\tკარგი\\tდა\tda\n2\t\\N\tgza\n\\.\nSELECT 'da';\n"},
        // Backslashes are letters in a standard string, escapes in E'...'.
        {"postgresql strings", SqlDialect::PostgreSql,
         "INSERT INTO public.t (a, c) VALUES ('da\\', E'x\\'y');\n"
         "CREATE FUNCTION f() RETURNS text AS $body$ SELECT 'it''s' $body$ LANGUAGE sql;",
         "INSERT INTO public.t (a, c) VALUES ('და\\', E'x\\'y');\n"
         "CREATE FUNCTION f() RETURNS text AS $body$ SELECT 'it''s' $body$ LANGUAGE sql;"},
        // SQLite writes a value's line break as \n in replace()'s first argument.
        {"sqlite replace", SqlDialect::Sqlite,
         "CREATE TABLE t(a TEXT, c TEXT);\n"
         "INSERT INTO t VALUES(replace('da\\nara','\\n',char(10)),'da');",
         "CREATE TABLE t(a TEXT, c TEXT);\n"
         "INSERT INTO t VALUES(replace('და\\nარა','\\n',char(10)),'da');"},
        // Read as a string to the end: its byte that is no UTF-8 as a Windows-1252 character.
        {"an unended string", SqlDialect::MySql, "INSERT INTO t (a) VALUES ('da \xFF",
         "INSERT INTO t (a) VALUES ('და \xC3\xBF"},
        // An ENUM's values are the names its definition holds, which stay.
        {"an enum column's values", SqlDialect::MySql,
         "CREATE TABLE t (a enum('da','ara'), c text);\nINSERT INTO t VALUES ('da','da');",
         "CREATE TABLE t (a enum('da','ara'), c text);\nINSERT INTO t VALUES ('da','da');"},
        {"a blob column's bytes", SqlDialect::MySql,
         "SET NAMES latin1;\nCREATE TABLE t (a blob);\nINSERT INTO t VALUES ('\xC0\\0\xFF');",
         "SET NAMES utf8mb4;\nCREATE TABLE t (a blob);\nINSERT INTO t VALUES ('\xC0\\0\xFF');"},
        // A byte that is no UTF-8 stays where the dump says UTF-8, else it is Windows-1252's.
        {"bytes that are no utf-8 in a utf-8 dump", SqlDialect::MySql,
         "SET NAMES utf8mb4;\nINSERT INTO t (c, a, b) VALUES ('\xFF\xC3x','da\xFF"
         "da','À\xC3');\nSELECT 'caf\xE9';\n",
         "SET NAMES utf8mb4;\nINSERT INTO t (c, a, b) VALUES ('\xFF\xC3x','და\xFFდა','ა\xC3');\n"
         "SELECT 'caf\xE9';\n"},
        {"bytes that are no utf-8 where none is declared", SqlDialect::MySql,
         "INSERT INTO t (c, a, b) VALUES ('\xFF\xC3x','da\xFF"
         "da','À\xC3');\nSELECT 'caf\xE9';\n",
         "INSERT INTO t (c, a, b) VALUES ('ÿÃx','დაÿდა','ად');\nSELECT 'café';\n"},
        {"latin1 characters beyond latin-1", SqlDialect::MySql,
         "SET NAMES latin1;\nINSERT INTO t (a, b, c) VALUES "
         "('da\x84\x80','\xC0\x80\x84\xE4','\x80\x9F');",
         "SET NAMES utf8mb4;\nINSERT INTO t (a, b, c) VALUES ('და„€','ა€„ჰ','€Ÿ');"},
        // Without a tag, an entity's letters are text; with one, it stays as a page's does.
        {"entities in normal values with markup and without", SqlDialect::MySql,
         "INSERT INTO t (a) VALUES ('da &amp; ara'),('da &amp; <b>ara</b>'),('ara\\<da');",
         "INSERT INTO t (a) VALUES ('და &ამპ; არა'),('და &ამპ; <b>არა</b>'),('არა\\<და');"},
        {"postgresql escapes and doubled quotes", SqlDialect::PostgreSql,
         "INSERT INTO public.t (a, b) VALUES (E'da\\'s\\\\', 'it''s À''');",
         "INSERT INTO public.t (a, b) VALUES (E'და\\'ს\\\\', 'it''s ა''');"},
        // Past its first 64 KiB a column's text only counts its Georgian letters in Unicode:
        // here enough to keep it, though it began as Normal.
        {"a column's unicode letters past its sample", SqlDialect::MySql,
         "CREATE TABLE t (a text, b text, c text);\nINSERT INTO t VALUES ('da','À','" +
             times(normal, 300) + "');\nINSERT INTO t VALUES ('da','À','" + times(unicode, 1500) +
             "');\n",
         "CREATE TABLE t (a text, b text, c text);\nINSERT INTO t VALUES ('და','ა','" +
             times(normal, 300) + "');\nINSERT INTO t VALUES ('და','ა','" + times(unicode, 1500) +
             "');\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converted(c, true), c.expected);
        EXPECT_EQ(converted(c, false), c.expected);  // as from a pipe
        EXPECT_EQ(converted(c, true, kStreamBuffer), c.expected);
    }
}

TEST(SqlScanner, DumpsAreKnownByTheirFirstLines) {
    struct Head {
        const char* name;
        std::string head;
        bool taken;
        std::optional<SqlDialect> dialect;
    };
    const std::vector<Head> heads = {
        {"mysqldump", "-- MySQL dump 10.13  Distrib 8.0\n", false, SqlDialect::MySql},
        {"mariadb", "/*M!999999\\- enable the sandbox mode */ \n-- MariaDB dump 10.19\n", false,
         SqlDialect::MySql},
        {"phpmyadmin", "-- phpMyAdmin SQL Dump\n-- version 4.9\n", false, SqlDialect::MySql},
        {"pg_dump", "--\n-- PostgreSQL database dump\n--\n", false, SqlDialect::PostgreSql},
        {"sqlite", "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n", false, SqlDialect::Sqlite},
        {"statements in a .sql file", "CREATE TABLE `a` (x int);\n", true, SqlDialect::MySql},
        {"mysql statements without a backtick", "SET NAMES latin1;\nINSERT INTO t VALUES ('a');",
         true, SqlDialect::MySql},
        {"postgresql statements", "SET client_encoding = 'LATIN1';\n", true,
         SqlDialect::PostgreSql},
        {"statements in any other file", "CREATE TABLE `a` (x int);\n", false, std::nullopt},
        {"a page", "<html><body>INSERT INTO</body></html>", true, std::nullopt},
        {"text", "gamarjoba, rogor xar?\n", true, std::nullopt},
    };
    for (const Head& h : heads) {
        SCOPED_TRACE(h.name);
        EXPECT_EQ(sqlDumpDialect(h.head, h.taken), h.dialect);
    }
}

}  // namespace
}  // namespace telvaris
