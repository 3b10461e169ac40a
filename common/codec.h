#pragma once
// Windows-1251 <-> UTF-8. Every file, every C string across the libraries' exports and every
// byte on the serial line is Windows-1251; inside the programs text is UTF-8.
#include <string>
#include <string_view>

namespace kvo {

// Bytes 0x00-0x7F pass unchanged; 0x98 (unassigned) becomes U+FFFD.
std::string cp1251ToUtf8(std::string_view cp1251);

// What becomes of a character that Windows-1251 lacks.
enum class Unmappable {
    Question,           // "?" (settings, logs, exchange files)
    CharacterReference, // "&#8381;" for U+20BD (HTML report files)
};

// Malformed UTF-8 bytes become "?" in either mode.
std::string utf8ToCp1251(std::string_view utf8, Unmappable unmappable = Unmappable::Question);

// Code page 866, the DOS Cyrillic page some exchange firmware prints. Byte for byte, so a line
// keeps its columns: a character Windows-1251 lacks (box drawing) becomes "?".
std::string cp866ToCp1251(std::string_view cp866);
std::string cp866ToUtf8(std::string_view cp866);

} // namespace kvo
