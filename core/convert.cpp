#include "convert.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "page_scanner.h"
#include "passes.h"
#include "step_progress.h"

namespace telvaris {
namespace {

// Input bytes converted at a time: the decode scanner's block, so the stages do not cut it
// further.
constexpr std::size_t kPiece = PageScanner::kBlock;

void copyPass(ByteInput& input, ByteOutput& output, std::uint64_t size, ProgressSink& sink) {
    StepProgress progress(size, sink, output);
    for (auto text = input.available(); !text.empty(); text = input.available()) {
        const std::size_t count = atMost(progress.stepsToNextChange(), text.size());
        output.write(text.first(count));
        input.consume(count);
        progress.advance(count);
    }
    output.flush();
}

// Feeds the input to a converter a piece at a time. It writes straight into the output's buffer,
// or through one of its own where that buffer is too small (as in tests). With OnProblem::Stop
// the output ends where the first problem stands.
void unicodePass(Converter& converter, ByteInput& input, ByteOutput& output, std::uint64_t size,
                 ProgressSink& sink, OnProblem onProblem) {
    const std::size_t most = kPiece * converter.maxGrowth() + converter.slack();
    const auto own = output.capacity() < most ? uninitializedBytes(most) : AlignedBytes();
    std::uint64_t written = 0;  // output bytes kept
    const auto write = [&](auto convert) {
        std::uint8_t* const to = own ? own.get() : output.room(most);
        std::size_t count = convert(to);
        const Problem* const first = converter.report().first();
        if (onProblem == OnProblem::Stop && first) {
            count = static_cast<std::size_t>(std::max(first->written, written) - written);
        }
        written += count;
        if (own) {
            output.write({to, count});
        } else {
            output.wrote(count);
        }
    };
    StepProgress progress(size, sink, output);
    for (auto text = input.available(); !text.empty(); text = input.available()) {
        const std::size_t count =
            atMost(progress.stepsToNextChange(), std::min(text.size(), kPiece));
        write([&](std::uint8_t* out) { return converter.convert(text.data(), count, out); });
        input.consume(count);
        progress.advance(count);
    }
    write([&](std::uint8_t* out) { return converter.finish(out); });
    output.flush();
}

// How an input becomes UTF-8.
enum class Read {
    AsItIs,     // Unicode text in UTF-8
    FromUtf16,  // Unicode text in UTF-16
    Mended,     // an 8-bit form's text misread as Windows-1252 and saved as UTF-8
    ByTables,   // a form's text, by its tables
};

Read readOf(Form from, Encoding encoding) {
    const FormRow& row = formRow(from);
    if (row.letters == LetterTable::Unicode) {
        return encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE ? Read::FromUtf16
                                                                              : Read::AsItIs;
    }
    return encoding == Encoding::Windows1252InUtf8 && readsMisread(row) ? Read::Mended
                                                                        : Read::ByTables;
}

// A pass of its own, between forms read by their tables: faster than going through UTF-8, and
// the window's own, byte for byte and report for report.
struct OwnPass {
    Form from;
    Form to;
    void (*pass)(ByteInput&, ByteOutput&, std::uint64_t, ProgressSink&);
};
constexpr OwnPass kOwnPasses[] = {
    {Form::Dinamic, Form::Normal, EncodePass},
    {Form::Normal, Form::Dinamic, DecodePass},
};

}  // namespace

Converter::Converter(Form from, Form to, Encoding encoding, std::size_t placing) {
    // Room per input byte through both stages: the first makes at most 3 UTF-8 bytes of each
    // (ToUnicode::kMaxGrowth; 2 from UTF-16 or mended text), and those make one byte of an 8-bit
    // form or themselves; a character is at most as long in the output as in the UTF-8, and no
    // 8-bit byte makes more than one character, of at most three bytes (a Dinamic quotation
    // mark kept in Normal text in UTF-8).
    constexpr std::size_t kThroughGrowth = 3;
    static_assert(ToUnicode::kMaxGrowth <= kThroughGrowth &&
                  FromUtf16::kMaxGrowth <= kThroughGrowth &&
                  FromMisread::kMaxGrowth <= kThroughGrowth);
    const Read how = readOf(from, encoding);
    switch (how) {
        case Read::AsItIs:
            break;
        case Read::FromUtf16:
            read_.emplace<FromUtf16>(encoding);
            break;
        case Read::Mended:
            read_.emplace<FromMisread>(from);
            break;
        case Read::ByTables:
            read_.emplace<ToUnicode>(from);
            break;
    }
    std::size_t readGrowth = 1;  // the UTF-8 bytes reading makes of each input byte, at most
    std::size_t readSlack = 0;   // and more
    std::visit(
        [&](const auto& stage) {
            using Stage = std::decay_t<decltype(stage)>;
            if constexpr (!std::is_same_v<Stage, std::monostate>) {
                readGrowth = Stage::kMaxGrowth;
                readSlack = Stage::kSlack;
            }
        },
        read_);
    if (how != Read::ByTables || formRow(to).letters != LetterTable::Unicode) {
        write_ = std::make_unique<FromUnicode>(to, placing);
    }
    if (how == Read::AsItIs) {
        growth_ = FromUnicode::kMaxGrowth;
        slack_ = FromUnicode::kSlack;
    } else if (!write_) {
        growth_ = readGrowth;
        slack_ = readSlack;
    } else {
        growth_ = kThroughGrowth;
        slack_ = readSlack + FromUnicode::kSlack;
        utf8Count_ = kPiece;
        utf8_ = uninitializedBytes(utf8Count_ * readGrowth + readSlack);
    }
}

Converter::~Converter() = default;

std::size_t Converter::read(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    return std::visit(
        [&](auto& stage) -> std::size_t {
            if constexpr (requires { stage.convert(in, count, out); }) {
                return stage.convert(in, count, out);
            } else {
                return 0;
            }
        },
        read_);
}

std::size_t Converter::readFinish(std::uint8_t* out) {
    return std::visit(
        [&](auto& stage) -> std::size_t {
            if constexpr (requires { stage.finish(out); }) {
                return stage.finish(out);
            } else {
                return 0;
            }
        },
        read_);
}

std::size_t Converter::convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    if (!write_) {
        return read(in, count, out);
    }
    if (std::holds_alternative<std::monostate>(read_)) {
        return write_->convert(in, count, out);
    }
    std::size_t written = 0;
    for (std::size_t done = 0; done < count;) {  // a piece at a time, as utf8_ holds
        const std::size_t piece = std::min(count - done, utf8Count_);
        written += write_->convert(utf8_.get(), read(in + done, piece, utf8_.get()), out + written);
        done += piece;
    }
    return written;
}

std::size_t Converter::finish(std::uint8_t* out) {
    if (!write_) {
        return readFinish(out);
    }
    std::size_t written = 0;
    if (!std::holds_alternative<std::monostate>(read_)) {
        written = write_->convert(utf8_.get(), readFinish(utf8_.get()), out);
    }
    return written + write_->finish(out + written);
}

const UnicodeReport& Converter::report() const {
    static const UnicodeReport kNothing;
    return write_ ? write_->report() : kNothing;
}

UnicodeReport ConvertPass(Form from, Form to, ByteInput& input, ByteOutput& output,
                          std::uint64_t size, ProgressSink& sink, OnProblem onProblem,
                          Encoding encoding, std::size_t placing) {
    if (readOf(from, encoding) == Read::ByTables) {
        if (from == to) {
            copyPass(input, output, size, sink);
            return {};
        }
        for (const OwnPass& own : kOwnPasses) {
            if (own.from == from && own.to == to) {
                own.pass(input, output, size, sink);
                return {};
            }
        }
    }
    Converter converter(from, to, encoding, placing);
    unicodePass(converter, input, output, size, sink, onProblem);
    return converter.report();
}

}  // namespace telvaris
