#pragma once
// The bodies of page calls that carry bytes (POST requests on the program's own scheme) and of their replies.
// Request: u32 length + the JSON argument object, then per byte argument u32 length + key and u32 length + bytes.
// Reply: a flag byte (0 error, 1 value, 3 value with bytes), u32 length + the JSON text or the error text, and for
// flag 3 u32 length + the byte member's key ("" for the whole result) followed by the bytes. Lengths are
// little-endian.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.hpp"

namespace bridge {

// Fills `call`'s payload and byte arguments from a request body; false when the body is malformed.
bool read_request_body(std::string_view body, Call& call);
// The same from a body of our own: a body of JSON arguments alone becomes the payload without a copy (a vault's
// entries are megabytes of it). What is not taken is wiped.
bool read_request_body(SecretText body, Call& call);

// The reply's body up to its bytes; the bytes themselves (`reply.bytes`, when `reply.ok`) follow it unchanged.
std::string reply_head(const Reply& reply);

// The reply's body in order without copying its text or bytes: the small pieces around them, and views of them.
struct ReplyPieces {
    std::string before_text;  // the flag and the text's length
    std::string_view text;
    std::string after_text;  // for flag 3: the key's length and the key
    std::string_view bytes;
};
ReplyPieces reply_pieces(const Reply& reply);

}  // namespace bridge
