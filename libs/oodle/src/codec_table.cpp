#include "codec.hpp"
#include "lz_quantum.hpp"

#include "bitknit.hpp"
#include "lzna.hpp"

namespace oodle {
namespace {

// One line per decoder type. A type listed without a function fails its compressed quanta; register a
// codec by giving its line the functions, e.g. {DecoderType::Lzna, {new_lzna_model, decode_lzna_quantum}}
// or {DecoderType::Kraken, {}, decode_kraken_quantum}.
constexpr CodecEntry kBuiltinCodecs[] = {
    {DecoderType::Lzna, {new_lzna_model, decode_lzna_quantum}},
    {DecoderType::Kraken, {}, decode_kraken_quantum},
    {DecoderType::Mermaid, {}, decode_mermaid_quantum},
    {DecoderType::Bitknit, {new_bitknit_model, decode_bitknit_quantum}},
    {DecoderType::Leviathan, {}, decode_leviathan_quantum},
};

constexpr CodecTable kBuiltinTable{kBuiltinCodecs};

}  // namespace

const CodecTable& builtin_codecs() { return kBuiltinTable; }

}  // namespace oodle
