#!/usr/bin/python3
"""Site databases dumped by their own tools, converted by the real telvaris-convert, loaded into
new databases and read back value by value.

Each database holds, in latin1 (LATIN1 for PostgreSQL, bytes as stored for SQLite), columns of
Normal text, of Dinamic text, and of Dinamic moved carelessly into UTF-8 (its bytes' Windows-1252
characters in a utf8mb4 column), beside user names, e-mail addresses, URLs, codes and English.
Each server is started here on a private socket in a temporary folder, with a time limit.

usage: sql_dump_test.py TELVARIS-CONVERT
"""
import os
import pwd
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "documents"))
from texts import SENTENCES, dinamic, normal  # noqa: E402

CONVERT = sys.argv.pop(1) if len(sys.argv) > 1 else "telvaris-convert"
START_LIMIT = 120  # seconds a server has to start
PG_BIN = "/usr/lib/postgresql/15/bin"

# The rows: each column's value as the site stored it and as the converted database must hold
# it. Longer texts than a title, so that each column's form can be told.
ROWS = []
for i in range(24):
    georgian = " ".join(SENTENCES[(i + k) % len(SENTENCES)] for k in range(3))
    ROWS.append({
        "id": i + 1,
        "title": (normal(georgian), georgian),
        "body": (dinamic(georgian), georgian),
        "moved": (dinamic(SENTENCES[i % len(SENTENCES)] + " " + SENTENCES[(i + 5) % 13]),
                  SENTENCES[i % len(SENTENCES)] + " " + SENTENCES[(i + 5) % 13]),
        "author": ("giorgi_%d" % i, "giorgi_%d" % i),
        "email": ("nino.beridze%d@example.com" % i, "nino.beridze%d@example.com" % i),
        "url": ("http://www.example.ge/news.php?id=%d&lang=ka" % i,
                "http://www.example.ge/news.php?id=%d&lang=ka" % i),
        "code": ("TB-%04d-x" % i, "TB-%04d-x" % i),
        "note": ("Posted by the webmaster, it's café night \\ no. %d" % i,
                 "Posted by the webmaster, it's café night \\ no. %d" % i),
    })
COLUMNS = ["title", "body", "moved", "author", "email", "url", "code", "note"]
KEPT = ["author", "email", "url", "code", "note"]


def run(*command, **options):
    done = subprocess.run(command, capture_output=True, **options)
    if done.returncode != 0:
        raise AssertionError("%s failed: %s" % (command[0], done.stderr.decode(errors="replace")))
    return done


def wait_for(what, ready, limit=START_LIMIT):
    deadline = time.monotonic() + limit
    while not ready():
        if time.monotonic() > deadline:
            raise AssertionError("%s did not start within %d seconds" % (what, limit))
        time.sleep(0.2)


def convert(source, target, *options):
    return run(CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode", *options, source,
               target).stderr.decode()


class Checks:
    def check_report(self, report):
        self.assertRegex(report, r"articles\.title: normal, [\d,]+ letters converted")
        self.assertRegex(report, r"articles\.body: dinamic, [\d,]+ letters converted")
        self.assertRegex(report, r"articles\.moved: dinamic, [\d,]+ letters converted")
        for column in KEPT:
            self.assertIn("articles.%s: kept (" % column, report)

    def check_rows(self, rows):
        self.assertEqual(len(rows), len(ROWS))
        for row, want in zip(rows, ROWS):
            for column, value in zip(["id"] + COLUMNS, row):
                with self.subTest(row=want["id"], column=column):
                    expected = want[column][1] if column != "id" else want["id"]
                    self.assertEqual(value, expected)


class MariaDb(unittest.TestCase, Checks):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.socket = os.path.join(cls.work, "mysql.sock")
        data = os.path.join(cls.work, "data")
        run("mariadb-install-db", "--no-defaults", "--user=root", "--datadir=" + data,
            "--auth-root-authentication-method=normal", "--skip-test-db")
        cls.server = subprocess.Popen(
            ["mariadbd", "--no-defaults", "--user=root", "--datadir=" + data,
             "--socket=" + cls.socket, "--skip-networking", "--pid-file=" +
             os.path.join(cls.work, "mysql.pid"), "--log-error=" + os.path.join(cls.work, "log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("mariadbd", lambda: subprocess.run(
            ["mariadb-admin", "--no-defaults", "--socket=" + cls.socket, "-uroot", "ping"],
            capture_output=True).returncode == 0)
        cls.sql("CREATE DATABASE old; CREATE DATABASE new; CREATE DATABASE piped;"
                " CREATE DATABASE fromlatin1")
        columns = ", ".join("`%s` %s" % (c, "text CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
                                         if c == "moved" else "varchar(200)" if c in KEPT
                                         else "text") for c in COLUMNS)
        script = ("CREATE TABLE articles (id int NOT NULL PRIMARY KEY, %s, photo blob)"
                  " DEFAULT CHARSET=latin1;\n" % columns)
        for row in ROWS:
            values = ", ".join(cls.quote(row[c][0]) for c in COLUMNS)
            script += "INSERT INTO articles VALUES (%d, %s, X'C0C1E4275C00FF');\n" % (
                row["id"], values)
        # A trigger, which mysqldump writes between DELIMITER ;; lines with the character sets
        # it was made under, its body's strings SQL's own.
        script += ("CREATE TRIGGER stamp BEFORE UPDATE ON articles FOR EACH ROW"
                   " SET NEW.code = CONCAT(OLD.code, '-da');\n")
        cls.sql(script, "old")

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=60)
        shutil.rmtree(cls.work)

    @staticmethod
    def quote(text):
        return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"

    @classmethod
    def client(cls, *options):
        return ["mariadb", "--no-defaults", "--socket=" + cls.socket, "-uroot",
                "--default-character-set=utf8mb4", *options]

    @classmethod
    def sql(cls, script, database="", path=None):
        if path:
            with open(path, "rb") as f:
                return run(*cls.client(database), stdin=f)
        return run(*cls.client(database), input=script.encode())

    @classmethod
    def dump(cls, path, *options):
        with open(path, "wb") as f:
            subprocess.run(["mysqldump", "--no-defaults", "--socket=" + cls.socket, "-uroot",
                            *options, "old"], stdout=f, check=True)

    def rows(self, database):
        out = run(*self.client(database, "--batch", "--raw", "--skip-column-names", "-e",
                               "SELECT id, %s, HEX(photo) FROM articles ORDER BY id" %
                               ", ".join(COLUMNS))).stdout.decode()
        rows = [line.split("\t") for line in out.splitlines()]
        for row in rows:
            self.assertEqual(row.pop(), "C0C1E4275C00FF")  # the blob, byte for byte
        return [[int(row[0])] + row[1:] for row in rows]

    def loaded(self, dump, database, *options):
        converted = dump + ".unicode.sql"
        report = convert(dump, converted, *options)
        self.sql("", database, converted)
        return report, converted

    def test_dump_converts_column_by_column_and_loads_as_unicode(self):
        dump = os.path.join(self.work, "old.sql")
        self.dump(dump)
        report, converted = self.loaded(dump, "new")
        self.check_report(report)
        self.assertRegex(report, r"character set declarations now say so: latin1[a-z0-9, ]* -> utf8mb4")
        self.check_rows(self.rows("new"))
        with open(converted, "rb") as f:
            text = f.read().decode(errors="replace")  # the blob's bytes are no UTF-8
        self.assertNotIn("latin1", text)
        self.assertIn("DEFAULT CHARSET=utf8mb4", text)
        self.assertIn("INSERT INTO `articles` VALUES", text)
        create = run(*self.client("new", "--batch", "--raw", "-e",
                                  "SHOW CREATE TABLE articles")).stdout.decode()
        self.assertIn("CHARSET=utf8mb4", create)
        trigger = run(*self.client("new", "--batch", "--raw", "--skip-column-names", "-e",
                                   "SELECT ACTION_STATEMENT, CHARACTER_SET_CLIENT FROM"
                                   " information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = 'new'"))
        self.assertEqual(trigger.stdout.decode().split("\t")[0],
                         "SET NEW.code = CONCAT(OLD.code, '-da')")

    def test_a_dump_in_latin1_bytes_converts_the_same(self):
        dump = os.path.join(self.work, "latin1.sql")
        self.dump(dump, "--default-character-set=latin1")
        with open(dump, "rb") as f:
            self.assertIn(b"SET NAMES latin1", f.read())
        report, _ = self.loaded(dump, "fromlatin1")
        self.check_report(report)
        self.check_rows(self.rows("fromlatin1"))

    def test_the_whole_move_through_a_pipe(self):
        dump = subprocess.Popen(["mysqldump", "--no-defaults", "--socket=" + self.socket,
                                 "-uroot", "old"], stdout=subprocess.PIPE)
        conversion = subprocess.Popen([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode"],
                                      stdin=dump.stdout, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
        dump.stdout.close()
        load = subprocess.run(self.client("piped"), stdin=conversion.stdout, capture_output=True,
                              timeout=120)
        conversion.stdout.close()
        self.assertEqual(dump.wait(timeout=60), 0)
        self.assertEqual(conversion.wait(timeout=60), 0)
        self.assertEqual(load.returncode, 0, load.stderr)
        self.check_report(conversion.stderr.read().decode())
        self.check_rows(self.rows("piped"))

    def test_column_named_and_dry_run(self):
        dump = os.path.join(self.work, "named.sql")
        self.dump(dump)
        target = os.path.join(self.work, "not-written.sql")
        done = run(CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode", "--dry-run",
                   "--column", "articles.title=keep", "--column", "articles.author=normal",
                   dump, target)
        report = done.stderr.decode()
        self.assertIn("articles.title: kept (--column)", report)
        self.assertRegex(report, r"articles\.author: normal \(--column\), [\d,]+ letters")
        self.assertIn("MySQL dump, by column", done.stdout.decode())
        # detect names each column's form as the conversion finds it.
        found = run(CONVERT, "detect", dump).stdout.decode()
        self.assertIn(": MySQL dump: articles.title normal, articles.body dinamic, "
                      "articles.moved dinamic, articles.author kept (", found)
        self.assertFalse(os.path.exists(target))
        # Out of Unicode a dump would be converted as text, its SQL with it: refused.
        refused = subprocess.run([CONVERT, "-q", "convert", "-f", "normal", "-t", "dinamic", dump,
                                  target], capture_output=True, text=True)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("is converted into Unicode only", refused.stderr)
        self.assertFalse(os.path.exists(target))


class Sqlite(unittest.TestCase, Checks):
    """A latin1 site's SQLite database: its legacy text stored as the bytes the site wrote
    (TEXT that is no UTF-8), the carelessly moved column as UTF-8 characters."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.old = os.path.join(cls.work, "old.db")
        db = sqlite3.connect(cls.old)
        db.execute("CREATE TABLE articles (id INTEGER PRIMARY KEY, %s, photo BLOB)" %
                   ", ".join("%s TEXT" % c for c in COLUMNS))
        for row in ROWS:
            values = [row[c][0] for c in COLUMNS]
            # The 8-bit text as its bytes, the rest as UTF-8, a line break in each body.
            values[1] = (values[1] + "\n" + values[1]).encode("latin-1")
            db.execute("INSERT INTO articles VALUES (?, %s, ?)" % ", ".join(
                "CAST(? AS TEXT)" if i == 1 else "?" for i in range(len(COLUMNS))),
                [row["id"]] + values + [b"\xc0\xc1'\x00\xff"])
        db.commit()
        db.close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_dump_converts_and_loads(self):
        dump = os.path.join(self.work, "old.sql")
        with open(dump, "wb") as f:
            f.write(run("sqlite3", self.old, ".dump").stdout)
        converted = os.path.join(self.work, "new.sql")
        report = convert(dump, converted)
        self.check_report(report)
        new = os.path.join(self.work, "new.db")
        with open(converted, "rb") as f:
            run("sqlite3", new, stdin=f)
        db = sqlite3.connect(new)
        rows = db.execute("SELECT id, %s, photo FROM articles ORDER BY id" %
                          ", ".join(COLUMNS)).fetchall()
        for row in rows:
            self.assertEqual(row[-1], b"\xc0\xc1'\x00\xff")
        rows = [list(row[:-1]) for row in rows]
        for row in rows:
            body = row[2].split("\n")
            self.assertEqual(body[0], body[1])  # the line break came back as one
            row[2] = body[0]
        self.check_rows(rows)

    def test_folder_mode_takes_sql_files_as_dumps(self):
        source, target = os.path.join(self.work, "site"), os.path.join(self.work, "site-unicode")
        os.makedirs(os.path.join(source, "db"))
        dump = run("sqlite3", self.old, ".dump").stdout
        # Without SQLite's first lines: known as a dump by its name and its first statement.
        headless = dump[dump.index(b"BEGIN TRANSACTION"):]
        with open(os.path.join(source, "db", "site.sql"), "wb") as f:
            f.write(headless)
        done = run(CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode", "-r", source, target)
        self.check_report(done.stderr.decode())
        new = os.path.join(self.work, "from-folder.db")
        with open(os.path.join(target, "db", "site.sql"), "rb") as f:
            run("sqlite3", new, stdin=f)
        title = sqlite3.connect(new).execute("SELECT title FROM articles WHERE id = 1").fetchone()
        self.assertEqual(title[0], ROWS[0]["title"][1])


class FromAPipe(unittest.TestCase):
    """A dump larger than the part of a pipe that is judged: a column first met after it is kept,
    and said to be; one met before it converts to the end, as from the file."""

    def test_a_column_met_after_the_judged_part_is_kept(self):
        georgian = " ".join(SENTENCES)
        early = "INSERT INTO `early` VALUES ('%s');\n" % normal(georgian)
        late = "INSERT INTO `late` VALUES ('%s');\n" % normal(georgian)
        dump = ("-- MySQL dump 10.13\nCREATE TABLE `early` (`a` text);\n"
                "CREATE TABLE `late` (`b` text);\n" + early * (17 * 2**20 // len(early)) +
                late * 10 + early).encode()
        done = subprocess.run([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode"],
                              input=dump, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        report = done.stderr.decode()
        self.assertRegex(report, r"early\.a: normal, [\d,]+ letters converted")
        self.assertIn("late.b: kept (after the first 16 MiB, which were judged)", report)
        lines = done.stdout.decode().splitlines()
        self.assertEqual(lines[-1], "INSERT INTO `early` VALUES ('%s');" % georgian)
        self.assertEqual(lines[-2], late.strip())


class PostgreSql(unittest.TestCase, Checks):
    """A LATIN1 cluster, started as an ordinary user (as root: nobody), its socket in the
    temporary folder; dumped with COPY blocks and with INSERT statements."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        os.chmod(cls.work, 0o755)
        cls.data = os.path.join(cls.work, "data")
        cls.as_user = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(cls.work, nobody.pw_uid, nobody.pw_gid)
            cls.as_user = ["runuser", "-u", "nobody", "--"]
        run(*cls.as_user, PG_BIN + "/initdb", "-D", cls.data, "-E", "LATIN1", "--locale=C",
            "-U", "site", "--auth=trust")
        run(*cls.as_user, PG_BIN + "/pg_ctl", "-D", cls.data, "-w", "-t", str(START_LIMIT),
            "-l", os.path.join(cls.work, "log"), "-o",
            "-k %s -c listen_addresses= -c unix_socket_permissions=0777" % cls.work, "start")
        wait_for("postgres", lambda: subprocess.run(
            [PG_BIN + "/pg_isready", "-h", cls.work], capture_output=True).returncode == 0)
        cls.psql("postgres", "CREATE DATABASE old ENCODING 'LATIN1' TEMPLATE template0;"
                 " CREATE DATABASE new ENCODING 'UTF8' TEMPLATE template0;"
                 " CREATE DATABASE inserts ENCODING 'UTF8' TEMPLATE template0;")
        script = ("CREATE TABLE articles (id integer PRIMARY KEY, %s, photo bytea);\n" %
                  ", ".join("%s %s" % (c, "text" if c not in KEPT else "varchar(200)")
                            for c in COLUMNS))
        for row in ROWS:
            values = ", ".join("'" + row[c][0].replace("'", "''") + "'" for c in COLUMNS)
            script += ("INSERT INTO articles VALUES (%d, %s, '\\xc0c1e4275c00ff');\n" %
                       (row["id"], values))
        cls.psql("old", script)

    @classmethod
    def tearDownClass(cls):
        subprocess.run([*cls.as_user, PG_BIN + "/pg_ctl", "-D", cls.data, "-w", "-m", "fast",
                        "stop"], capture_output=True, timeout=120)
        shutil.rmtree(cls.work)

    @classmethod
    def psql(cls, database, script="", path=None, *options):
        command = [PG_BIN + "/psql", "-h", cls.work, "-U", "site", "-X", "-q",
                   "-v", "ON_ERROR_STOP=1", *options, database]
        if path:
            with open(path, "rb") as f:
                return run(*command, stdin=f)
        return run(*command, input=script.encode("utf-8"),
                   env=dict(os.environ, PGCLIENTENCODING="UTF8"))

    def dumped(self, database, *options):
        dump = os.path.join(self.work, database + ".sql")
        with open(dump, "wb") as f:
            f.write(run(PG_BIN + "/pg_dump", "-h", self.work, "-U", "site", *options,
                        "old").stdout)
        converted = os.path.join(self.work, database + ".unicode.sql")
        report = convert(dump, converted)
        self.psql(database, path=converted)
        out = self.psql(database, "SELECT id, %s, encode(photo, 'hex') FROM articles ORDER BY id"
                        % ", ".join(COLUMNS), None, "-A", "-t", "-F", "\t").stdout.decode()
        rows = [line.split("\t") for line in out.splitlines()]
        for row in rows:
            self.assertEqual(row.pop(), "c0c1e4275c00ff")
        return report, [[int(row[0])] + row[1:] for row in rows], dump

    def test_copy_blocks(self):
        report, rows, dump = self.dumped("new")
        with open(dump, "rb") as f:
            self.assertIn(b"COPY public.articles (id, title", f.read())
        self.check_report(report)
        self.check_rows(rows)

    def test_insert_statements(self):
        report, rows, _ = self.dumped("inserts", "--inserts")
        self.check_report(report)
        self.check_rows(rows)


if __name__ == "__main__":
    unittest.main()
