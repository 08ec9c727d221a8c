#pragma once
// The web probe's page rules: which HTTP status codes count as a web server, and the page title.
#include <cstddef>
#include <string>

constexpr std::size_t MaxTitleChars = 32;

// 200, 301, 302, 303, 307 and 401.
bool IsAcceptedHttpCode(int Code);

// Finds the title of a page: the first "<TITLE>" and the first "</TITLE>" in any letter case, at most
// MaxTitleChars characters between them, trimmed of control characters and blanks. Returns false when
// either tag is missing; true with an empty title when the closing tag comes first. The page is made
// valid UTF-8 first, so the cut never splits a character.
bool ReadHtmlTitle(const std::string& Page, std::string& Title);
