#pragma once
// Texts from outside the program (names and page titles from the network, values from the database) as
// the windows show them. No toolkit here: every window and every rule uses the same two steps.
#include <cstddef>
#include <string>
#include <string_view>

// The most characters of one piece of data that a message box or a label shows.
constexpr std::size_t MaxShownChars = 256;

// Valid UTF-8 (each invalid byte becomes U+FFFD) in which the control characters (C0, DEL and C1) are
// blanks and the bidirectional embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069) are
// dropped: a name can neither move the text around it nor reach a terminal, and it keeps its width.
std::string DisplayText(std::string_view text);

// At most maxChars (1 or more) characters: a longer text keeps its first maxChars - 1 and ends with "…". Only
// the characters kept are read, so a text of megabytes costs no more than a short one; a multi-byte
// character is never split (an invalid byte counts as one character and is left as it is).
std::string ShortText(std::string_view text, std::size_t maxChars = MaxShownChars);
