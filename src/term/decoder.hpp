// Terminal input bytes to events. The decoding is pure: the same bytes give the same events
// whether they arrive at once or one by one, because an incomplete sequence at the end of the
// bytes is kept until the rest arrives (or until `flush` says that nothing more is coming).
//
// Understood: control bytes, ESC-prefixed alt, CSI and SS3 cursor and function keys with modifier
// parameters, CSI n ~ keys, back-tab, the enhanced `CSI code;mods:event u` form, SGR, urxvt and
// X10 mouse reports, bracketed paste, focus in and out, and the replies to the keyboard-flags and
// primary device-attributes queries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "term/event.hpp"

namespace velmora::term {

struct Decoded {
    std::vector<Event> events;
    std::vector<TerminalReply> replies;
};

class InputDecoder {
public:
    // Decodes everything complete in what came before plus `bytes`.
    void feed(std::string_view bytes, Decoded& out);
    // Bytes wait for the rest of an escape sequence, and the caller should give up waiting after a
    // short time and `flush`. An open paste does not count: it waits for its end marker however
    // long that takes.
    bool waiting() const { return !pending_.empty() && !in_paste_; }
    // Nothing more came: a lone ESC is the Esc key, ESC [ and ESC O are alt+[ and alt+O, and an
    // unfinished sequence is dropped rather than typed as text.
    void flush(Decoded& out);

private:
    void decode(Decoded& out, bool more_may_come);

    std::string pending_;
    // How many ESC bytes pending_ starts with, once an unfinished sequence was left there: a run
    // that arrives byte by byte is counted once, not again on every read.
    std::size_t escapes_ = 0;
    bool in_paste_ = false;
    std::string paste_;
};

}  // namespace velmora::term
