#include "platform/text_encoding.h"

#ifdef _WIN32
#include <windows.h>

namespace {

std::string convert(const std::string& text, UINT from_page, UINT to_page) {
    if (text.empty()) return text;
    int wide_length = MultiByteToWideChar(from_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(from_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), wide_length);
    // Characters the target page cannot hold become its default character ("?").
    int length = WideCharToMultiByte(to_page, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(to_page, 0, wide.data(), wide_length, result.data(), length, nullptr, nullptr);
    return result;
}

}  // namespace

std::string to_platform_encoding(const std::string& utf8) { return convert(utf8, CP_UTF8, CP_ACP); }
std::string from_platform_encoding(const std::string& bytes) { return convert(bytes, CP_ACP, CP_UTF8); }

#else

std::string to_platform_encoding(const std::string& utf8) { return utf8; }
std::string from_platform_encoding(const std::string& bytes) { return bytes; }

#endif
