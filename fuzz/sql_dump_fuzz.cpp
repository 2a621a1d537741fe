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

class Memory final : public ByteSource {
public:
    Memory(std::string_view bytes, bool seekable) : bytes_(bytes), seekable_(seekable) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        const std::size_t n = readAt(at_, into, most);
        at_ += n;
        return n;
    }
    std::optional<std::uint64_t> length() override {
        return seekable_ ? std::optional<std::uint64_t>(bytes_.size()) : std::nullopt;
    }
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t most) override {
        const std::size_t from = std::min<std::size_t>(offset, bytes_.size());
        const std::size_t n = std::min(most, bytes_.size() - from);
        std::copy_n(bytes_.data() + from, n, into);
        return n;
    }

private:
    std::string_view bytes_;
    bool seekable_;
    std::size_t at_ = 0;
};

class Collect final : public ByteSink {
public:
    void write(const std::uint8_t* bytes, std::size_t count) override {
        text.append(reinterpret_cast<const char*>(bytes), count);
    }
    std::string text;
};

std::string converted(std::string_view dump, const SqlDumpOptions& options, bool seekable) {
    Memory memory(dump, seekable);
    ByteInput in(memory, "dump.sql", 61);
    Collect collect;
    ByteOutput out(collect, "out.sql", 37);
    NoProgress none;
    convertSqlDump(in, out, options, none);
    return collect.text;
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
