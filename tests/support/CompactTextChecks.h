// Checks shared by the compact text types of the JSON model (value texts and member keys).
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

// Bytes of every kind, a NUL and bytes above 0x7F among them, so that a text cut at a NUL or
// read as signed chars shows.
inline std::string CompactTextBytes(size_t n) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>((i * 37 + 11) % 256);
    return text;
}

// `value` holds `expected`: moved out of (leaving it empty), assigned to itself, moved to itself,
// converted back and written to a stream, the text keeps its bytes. `holds` checks one holder.
template <class Text, class Holds>
void ExpectMovesAndConverts(Text& value, const std::string& expected, Holds holds) {
    Text moved(std::move(value));
    holds(moved, expected);
    holds(value, ""); // NOLINT: a moved-from text is empty
    moved = moved;    // self-assignment keeps the bytes
    holds(moved, expected);
    moved = std::move(moved); // NOLINT: so does a self-move
    holds(moved, expected);

    const std::string back = moved;
    EXPECT_EQ(back, expected);
    std::ostringstream out;
    out << moved;
    EXPECT_EQ(out.str(), expected);
}

// For every pair of lengths, a text moved and copied over one that held the other length holds
// the new bytes, and the copied one keeps its own. `more(source, to, target, copied)` checks what
// the type adds, on the two assigned texts.
template <class Text, class Holds, class More>
void ExpectAssignmentsBetweenLengths(const std::vector<size_t>& lengths, Holds holds, More more) {
    for (size_t from : lengths) {
        for (size_t to : lengths) {
            SCOPED_TRACE(std::to_string(from) + " over " + std::to_string(to));
            const std::string source = CompactTextBytes(from);
            Text target(std::string(to, 'x'));
            target = Text(source); // move over what it held
            holds(target, source);
            Text copied(std::string(to, 'y'));
            const Text original(source);
            copied = original; // copy over what it held
            holds(copied, source);
            holds(original, source);
            more(source, to, target, copied);
        }
    }
}

} // namespace tolmtest
