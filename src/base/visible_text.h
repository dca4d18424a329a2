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
//  - of valid UTF-8, the C1 controls U+0080..U+009F, the line and paragraph
//    separators U+2028 and U+2029, and the bidirectional formatting
//    characters (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069)
//    as \uNNNN (\u009b, \u202e);
//  - a byte 0x80..0x9F that is not part of valid UTF-8 as \xNN.
// Other bytes, valid UTF-8 or not, are copied as they are; a backslash
// stays one backslash: the escapes are there to be seen, not to be undone.
// A text without controls comes back byte for byte.
std::string VisibleText(std::string_view text);

// Whether VisibleText would change the text.
bool HasControls(std::string_view text);

// VisibleText for a text of several lines shown among lines of one's own (a
// daemon's banner): its line breaks stay, and each line after the first
// starts with `indent`, so that none of them passes for a line of the
// program's own. A final line break starts no line.
std::string VisibleLines(std::string_view text, std::string_view indent);

// VisibleText for a text that must stay on one line (a name in a log line,
// a line of output): line feed and tab are escaped too, as \x0a and \x09.
std::string OneLineText(std::string_view text);

}  // namespace kv

#endif  // KV_BASE_VISIBLE_TEXT_H_
