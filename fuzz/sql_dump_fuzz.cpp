// The SQL dump's reader on any bytes, in each dialect: nothing may crash, and a dump read from
// a file (judged whole, then converted) and from a pipe (judged on what it read first, here
// all of it) must give the same bytes. Input: one byte choosing the dialect and the form named
// for unsure columns, then the dump.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "formats/sql_dump.h"

namespace {

using namespace telvaris;

std::string converted(std::string_view dump, const SqlDumpOptions& options, bool seekable) {
    MemorySource memory(dump, seekable);
    ByteInput in(memory, "dump.sql", 61);
    std::string text;
    StringSink collect(text);
    ByteOutput out(collect, "out.sql", 37);
    NoProgress none;
    convertSqlDump(in, out, options, none);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    SqlDumpOptions options;
    options.dialect = static_cast<SqlDialect>(data[0] % 3);
    if (data[0] & 4) {
        options.from = (data[0] & 8) ? Form::Dinamic : Form::Normal;
    }
    const std::string_view dump(reinterpret_cast<const char*>(data + 1), size - 1);
    if (converted(dump, options, true) != converted(dump, options, false)) {
        std::abort();
    }
    return 0;
}
