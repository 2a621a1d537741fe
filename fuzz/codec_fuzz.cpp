// The window's byte codecs: any bytes shown as text and read back are the same bytes, with
// nothing replaced, for Normal text (Windows-1252) and Dinamic text (GEORGIAN-PS).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/byte_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const telvaris::ByteCodec* codec :
         {&telvaris::ByteCodec::windows1252(), &telvaris::ByteCodec::georgianPs()}) {
        const telvaris::MemoText back = codec->encode(codec->decode(bytes));
        if (back.bytes != bytes || back.replaced != 0) {
            std::abort();
        }
    }
    return 0;
}
