#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace standin {

// The wire carries UCS-2/UTF-16LE; everything inside the stand-in is UTF-8.
std::string utf16leToUtf8(std::span<const uint8_t> bytes);
void appendUtf16le(std::string& out, std::string_view utf8);
// Number of UTF-16 code units the UTF-8 text takes on the wire.
size_t utf16Length(std::string_view utf8);
// U+D800 written the way UTF-8 would write it if it could: appendUtf16le() puts it on the wire
// as that one unit, an unpaired surrogate, as a misbehaving server sends one. Nothing the
// client sends ever decodes to it.
inline constexpr std::string_view loneHighSurrogate = "\xED\xA0\x80";

// ASCII-only case folding, as the server's case-insensitive collation does for names.
std::string foldCase(std::string_view text);
std::string upperCase(std::string_view text); // ASCII letters only, for keywords
bool equalsNoCase(std::string_view a, std::string_view b);
bool containsNoCase(std::string_view haystack, std::string_view needle);

// FNV-1a: stable numbers derived from names, so generated ids and counts never change
// between runs.
uint32_t fnv1a(std::string_view text);

} // namespace standin
