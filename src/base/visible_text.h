// Text from elsewhere (a daemon, a file, the network) made safe to show on
// a terminal or in a log: every control character is written as a visible
// escape, so that such text can neither move the cursor, change colours or
// titles, nor hide or forge what surrounds it.
#ifndef KV_BASE_VISIBLE_TEXT_H_
#define KV_BASE_VISIBLE_TEXT_H_

#include <string>
#include <string_view>

namespace kv {

// Returns the text with every control character escaped, and nothing else
// changed:
//  - the C0 controls except tab and line feed, and DEL, as \xNN (ESC is
//    \x1b);
//  - the C1 controls U+0080..U+009F of valid UTF-8 as \u0080..\u009f;
//  - a byte 0x80..0x9F that is not part of valid UTF-8 as \xNN.
// Other bytes, valid UTF-8 or not, are copied as they are; a backslash
// stays one backslash: the escapes are there to be seen, not to be undone.
// A text without controls comes back byte for byte.
std::string VisibleText(std::string_view text);

// Whether VisibleText would change the text.
bool HasControls(std::string_view text);

}  // namespace kv

#endif  // KV_BASE_VISIBLE_TEXT_H_
