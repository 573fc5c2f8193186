#pragma once

#include <string>

// Text files the game's platform reads are in its default encoding: on Windows the ANSI code
// page, elsewhere UTF-8. The program itself holds UTF-8.
std::string to_platform_encoding(const std::string& utf8);
std::string from_platform_encoding(const std::string& bytes);
